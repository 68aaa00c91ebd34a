// The address given at start: a server to open, or a local folder to show.
#include "mainwindow/frmmain.h"
#include "platform/Dialogs.h"
#include "platform/OutsideText.h"
#include "session/cFTP.h"
#include "sites/modLaunchAddress.h"
#include "sites/modSiteRequests.h"

namespace velquin {

void frmmain::openAddress(const LaunchAddress& address)
{
    if (address.local) {
        setLocalFolder(address.localFolder);
        return;
    }
    const bool sftp = address.protocol == RemoteProtocol::Sftp;
    int siteId = 0;
    bool ask = false;
    ConnectRequest request = LaunchRequest(address, &siteId, &ask);
    if (ask) {
        const QString prompt = sftp ? QStringLiteral("Password of %1 on %2 (leave it empty to log in with your "
                                                     "SSH keys only):")
                                    : QStringLiteral("Password of %1 on %2:");
        request.password = m_dialogs.inputBox(this, prompt.arg(request.user, address.host), QStringLiteral("Connect"),
                                              QString(), true);
        if (request.password.isEmpty() && !sftp)
            return;
    } else if (address.passwordGiven) {
        logState(QStringLiteral("The password written in the address is used for this connection only and is not "
                                "kept. Other users of this computer may have seen it in the list of running "
                                "programs."));
    }
    if (!connectWith(request))
        return;
    m_connectedSiteId = siteId;
    refreshBookmarks();
}

} // namespace velquin
