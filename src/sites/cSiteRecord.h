#pragma once

#include "platform/remote/RemoteClient.h"
#include "platform/ftp/FtpTls.h"

#include <QList>
#include <QString>
#include <optional>

namespace velquin {

// A server's clock is less than a day off UTC either way.
constexpr int kMaxTimeOffsetMinutes = 23 * 60 + 59;

// A named pair of folders to jump to while connected.
struct cSiteBookmark {
    QString name;
    QString localDir;
    QString remoteDir;
    bool operator==(const cSiteBookmark&) const = default;
};

// One address book entry as the windows see it; the password is in clear here
// and only here.
struct cSiteRecord {
    int ID = 0;
    QString SiteName;
    QString FTP;
    QString Port;
    QString UserName;
    QString PassWord;
    bool binary = false; // Transfer: 1 binary, anything else ASCII
    bool active = false; // Connection: 1 active, anything else passive
    // TLS: 0 if available, 1 required, 2 plain only, 3 implicit; missing means if available.
    TlsMode tls = TlsMode::IfAvailable;
    // Protocol: 0 or missing FTP, 1 SFTP.
    RemoteProtocol protocol = RemoteProtocol::Ftp;
    // KeyFile: an SSH private key file for this site's SFTP logins; empty for none.
    QString keyFile;
    // KeepPassphrase: 1 when the key file's passphrase, once typed at a
    // connect, may be kept; missing or anything else means never.
    bool keepPassphrase = false;
    // KeyPassphrase, sealed like the password: read here in clear, empty when
    // none is kept. Saving a site never writes it (StorePassphrase does); a
    // save that unticks keepPassphrase or names another key file drops it.
    QString keyPassphrase;
    // Folder: the address book folder holding the site, "A/B" for B inside A;
    // empty (and every row of older files) is the top level. UpdateSite
    // leaves it alone; MoveSite changes it.
    QString folder;
    // Opened after the login when not empty.
    QString localDir;
    QString remoteDir;
    // Charset: how the server's names are read and written; empty is UTF-8
    // with a fallback for names that are not UTF-8.
    QString charset;
    // MaxConnections: at most this many connections to the site at once; 0 is the program's own limit.
    int maxConnections = 0;
    // TimeOffset: minutes the server's clock runs ahead of UTC (negative:
    // behind), added to LIST times only; 0 or missing leaves them as listed.
    int timeOffsetMinutes = 0;
    QList<cSiteBookmark> bookmarks;
    // Proxy: unset uses the program's (Preferences); or the site's own, which
    // may be none or the system's. Its password is in clear here, sealed in the file.
    std::optional<ProxyChoice> proxy;
    // DownloadLimit, UploadLimit: the site's own KiB/s, besides the program's; 0 is none.
    int downloadLimitKiB = 0;
    int uploadLimitKiB = 0;
    // Read: a proxy password is stored but no key at hand opens it; written:
    // an empty proxy password then keeps the stored one.
    bool proxyPasswordUnreadable = false;
    // Read: a password is stored but no key at hand opens it; PassWord is empty.
    bool passwordUnreadable = false;
    // Written: leave the stored password as it is (one that could not be read
    // and was not typed anew must not be replaced by an empty box).
    bool keepStoredPassword = false;
};

} // namespace velquin
