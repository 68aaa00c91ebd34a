#include "session/ConnectRequest.h"

#include "session/cFTP.h"

namespace velquin {

bool ConnectRequest::openOn(cFTP& session) const
{
    if (active) {
        if (*active)
            session.SetModeActive();
        else
            session.SetModePassive();
    }
    if (binary) {
        if (*binary)
            session.SetTransferBinary();
        else
            session.SetTransferASCII();
    }
    if (tls)
        session.SetTlsMode(*tls);
    // Always set: a connect that names none must not inherit the last site's.
    session.setSiteProxy(proxy);
    session.setSiteLimits(limits);
    session.SetProtocol(protocol);
    // One no codec knows leaves the default: the site's window refuses such names when saved.
    session.SetNameCharset(charset);
    // Always set: a connect that names no offset must not inherit the last site's.
    session.SetServerTimeOffset(timeOffsetMinutes);
    session.setSshKeyFile(keyFile, keyPassphrase);
    session.setPassphraseAccepted(passphraseAccepted);
    session.setSessionHostKey(sessionHostKey);
    session.setSshControlPath(sshControlPath);
    return session.OpenConnection(host, port, user, password);
}

} // namespace velquin
