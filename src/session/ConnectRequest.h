#pragma once

#include "platform/remote/RemoteClient.h"

#include <QString>
#include <optional>

namespace velquin {

class cFTP;

// Everything one connect needs, whoever asks for it (the site manager, an
// address given at start, a queued row, a worker of a run): made where the
// facts are, opened on a session by one function. The password lives in
// memory only.
struct ConnectRequest {
    RemoteProtocol protocol = RemoteProtocol::Ftp;
    QString host;
    QString port;   // as typed: empty or 0 means the protocol's own
    QString user;
    QString password;
    // Unset leaves the session's own: a queued row names no TLS mode, a quick
    // connect no transfer modes.
    std::optional<TlsMode> tls;
    std::optional<bool> active;
    std::optional<bool> binary;
    // The proxy the connections go through; unset is the program's (Preferences).
    std::optional<ProxyChoice> proxy;
    // The site's own speed limits, shared by every connection opened with
    // this request or a copy of it (a run's workers); none by default.
    SiteLimits limits;
    // SFTP: the key file tried before the password and its passphrase, who
    // hears of a passphrase typed at the login, and a host key accepted by
    // another connection of this run.
    QString keyFile;
    QString keyPassphrase;
    SshPassphraseAccepted passphraseAccepted;
    QByteArray sessionHostKey;
    // SFTP: the shared ssh connection of the session this request derives
    // from (its control socket); empty: the connection's ssh is a master itself.
    QString sshControlPath;
    // How the window names the connection ("Velquin - Connected To - ..."),
    // and the folder shown after the login (empty: "/" over FTP, the login's
    // own folder over SFTP).
    QString caption;
    QString folder;
    // FTP: the character set of the server's names (empty: UTF-8 with a
    // fallback), and the local folder to show after the login (empty: as it is).
    QString charset;
    QString localFolder;
    // FTP: minutes the server's clock runs ahead of UTC, added to LIST times.
    int timeOffsetMinutes = 0;

    // Sets the session up as asked and logs in; false with the session's
    // error (GetLastErrorMessage).
    bool openOn(cFTP& session) const;
};

} // namespace velquin
