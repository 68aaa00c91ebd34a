#pragma once

#include "platform/remote/RemoteEntry.h"
#include "platform/remote/RemoteOptions.h"
#include "platform/remote/RemoteStatus.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

namespace velquin {

// The protocols a site can speak; the numbers are what the address book keeps.
enum class RemoteProtocol { Ftp = 0, Sftp = 1 };
inline quint16 defaultPort(RemoteProtocol protocol) { return protocol == RemoteProtocol::Sftp ? 22 : 21; }
inline QString protocolName(RemoteProtocol protocol)
{
    return protocol == RemoteProtocol::Sftp ? QStringLiteral("SFTP") : QStringLiteral("FTP");
}
// The URL scheme of a site identity ("ftp", "sftp").
inline QString protocolScheme(RemoteProtocol protocol) { return protocolName(protocol).toLower(); }

// What the session asks of a file-transfer connection, whatever the protocol
// (FTP or SFTP). Every call is synchronous to its caller and keeps the window
// responsive while it waits; close() may come at any time and ends a waiting
// call with Cancelled. Names of existing entries go back to the server as the
// bytes they were listed with.
class RemoteClient {
public:
    enum class TransferType { Ascii, Binary };

    virtual ~RemoteClient() = default;

    virtual void setConnectTimeoutMs(int ms) = 0;
    virtual void setIdleTimeoutMs(int ms) = 0;
    // Takes what concerns this protocol; read at the next open() unless said otherwise.
    virtual void applyOptions(const RemoteOptions& options) = 0;

    // Connects and logs in; an open connection is closed first. passive means nothing to SFTP.
    virtual RemoteStatus open(const QString& host, quint16 port, const QString& user, const QString& password,
                           bool passive) = 0;
    virtual void close() = 0;
    virtual bool hasConnection() const = 0;
    virtual bool busy() const = 0;
    // Logged in until the server itself closed the connection.
    virtual bool closedByServer() const = 0;
    // The server's last answer (or our text for it); never a secret.
    virtual QString lastResponse() const = 0;
    virtual QStringList trace() const = 0;
    virtual bool isEncrypted() const = 0;
    // Still in the folder the login put us in.
    virtual bool atLoginFolder() const = 0;

    virtual RemoteStatus currentDirectory(QString& dir) = 0;
    virtual RemoteStatus changeDirectory(const QString& dir) = 0;
    virtual RemoteStatus makeDirectory(const QString& dir) = 0;
    virtual RemoteStatus removeDirectory(const QString& dir) = 0;
    virtual RemoteStatus deleteFile(const QString& name) = 0;
    virtual RemoteStatus rename(const QString& from, const QString& to) = 0;
    // The current folder; pattern "*.*" or empty means every entry.
    virtual RemoteStatus list(const QString& pattern, std::vector<RemoteEntry>& entries) = 0;
    // NoMoreFiles when there is no such name.
    virtual RemoteStatus findFile(const QString& name, RemoteEntry& entry) = 0;
    // NoMoreFiles when there is no such file; offered false when the server cannot tell.
    virtual RemoteStatus exactSize(const QString& name, qint64& size, bool& offered) = 0;
    // The bytes the user may still write in folder; offered false when the server cannot tell.
    virtual RemoteStatus freeSpace(const QString& folder, qint64& bytes, bool& offered)
    {
        Q_UNUSED(folder);
        bytes = 0;
        offered = false;
        return RemoteStatus::success();
    }
    virtual QStringList hashCommands() const = 0;
    virtual RemoteStatus remoteHash(const QString& name, const QString& how, QByteArray& hex, bool& offered) = 0;

    // Block transfers: open, read or write until done, then finish (or abort).
    virtual RemoteStatus openDownload(const QString& remote, TransferType type, qint64 offset = 0) = 0;
    virtual RemoteStatus openUpload(const QString& remote, TransferType type, qint64 offset = 0) = 0;
    virtual RemoteStatus openAppend(const QString& remote, TransferType type) = 0;
    virtual bool canResume() const = 0;
    // Bytes arrive and leave unchanged in either type: no line-end conversion is wanted.
    virtual bool transfersBytesAsIs() const = 0;
    // Returns the bytes read, 0 at the end of the file, -1 on failure.
    virtual qint64 readData(char* buffer, qint64 maxSize, RemoteStatus& status) = 0;
    virtual RemoteStatus writeData(const char* data, qint64 size) = 0;
    virtual RemoteStatus finishTransfer() = 0;
    virtual void abortTransfer() = 0;
    virtual bool transferOpen() const = 0;

    // Keeps an idle connection alive; returns at once.
    virtual void keepAlive() = 0;
    // The current folder as the server spells it, when known.
    virtual QByteArray folderPath() const = 0;
    virtual RemoteStatus changeToFolderPath(const QByteArray& rawPath) = 0;

    // What a protocol may not offer: by default it cannot tell or set a
    // file's time, lists what it lists, and shows no certificate.
    virtual RemoteStatus modificationTime(const QString& name, QDateTime& utc, bool& offered)
    {
        Q_UNUSED(name);
        utc = QDateTime();
        offered = false;
        return RemoteStatus::success();
    }
    virtual RemoteStatus setModificationTime(const QString& name, const QDateTime& utc, bool& offered)
    {
        Q_UNUSED(name);
        Q_UNUSED(utc);
        offered = false;
        return RemoteStatus::success();
    }
    virtual bool canSetModificationTime() const { return false; }
    // Sets a file's or folder's permission bits (07777); offered false where the protocol has no way to.
    virtual RemoteStatus setPermissions(const QString& name, quint32 mode, bool& offered)
    {
        Q_UNUSED(name);
        Q_UNUSED(mode);
        offered = false;
        return RemoteStatus::success();
    }
    virtual void setListHidden(bool all) { Q_UNUSED(all); }
    // What the last list() left out of the entries it gave, and why.
    virtual ListingOmissions listingOmissions() const { return {}; }
    // Listings that show a link as a link (a server's MLSD may list the folder it
    // leads to instead): for walking a tree without leaving it.
    virtual void setListLinksAsLinks(bool on) { Q_UNUSED(on); }
    // A line of our own in the trace: something that went wrong without failing anything.
    virtual void addNote(const QString& line) { Q_UNUSED(line); }
    virtual TlsCertificateInfo peerCertificate() const { return {}; }
    // The file's length as the server stated it while the open download was
    // set up, counted from its first byte; -1 when not stated.
    virtual qint64 announcedSize() const { return -1; }
    // Asks for the file's length with a binary download's set-up, where that costs no round trip.
    virtual void setSizeWithDownload(bool on) { Q_UNUSED(on); }

    // What another connection to the same server needs of this login: the
    // host key accepted (SFTP), the key file that logged in and its
    // passphrase (memory only); empty where the protocol has none.
    virtual SshHostKeyInfo hostKey() const { return {}; }
    virtual QByteArray hostKeyBlob() const { return {}; }
    virtual QString loginKeyFile() const { return {}; }
    virtual QString loginKeyPassphrase() const { return {}; }
    // SFTP: the control socket other connections of the session ride on
    // while this one is logged in; empty where there is none.
    virtual QString controlPath() const { return {}; }
    // The login needed answers only the user could give (a second factor): others riding on it are spared them.
    virtual bool loginAskedUser() const { return false; }
    // SFTP: why this connection, asked to ride on the session's shared
    // connection, logged in on its own; empty when it rode on it (or was not asked).
    virtual QString ownLoginReason() const { return {}; }
    // The port the last open() went to when it was asked for none (0): SFTP
    // goes where the ssh configuration says; 0 where the protocol's own was used.
    virtual quint16 serverPort() const { return 0; }
};

} // namespace velquin
