#pragma once

#include "platform/ftp/FtpEntry.h"
#include "platform/ftp/FtpError.h"
#include "platform/ftp/FtpReplyParser.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

class QEventLoop;
class QTcpServer;
class QTcpSocket;

namespace velquin {

// Our RFC 959 client. Inside it is event driven (socket signals); every public
// operation is synchronous to its caller: it runs the event loop until its
// reply arrives, the connection closes, or a timeout passes, so the window
// keeps repainting meanwhile. A call that comes in while another operation
// waits is refused with TransferInProgress; close() may come at any time and
// ends the waiting operation with Cancelled.
class FtpClient : public QObject {
    Q_OBJECT
public:
    enum class TransferType { Ascii, Binary };

    explicit FtpClient(QObject* parent = nullptr);
    ~FtpClient() override;

    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    void setIdleTimeoutMs(int ms) { m_idleTimeoutMs = ms; }
    int connectTimeoutMs() const { return m_connectTimeoutMs; }
    int idleTimeoutMs() const { return m_idleTimeoutMs; }

    // Connects, reads the greeting and logs in. An open connection is closed first.
    FtpStatus open(const QString& host, quint16 port, const QString& user, const QString& password, bool passive);
    // Sends QUIT (without waiting for its reply) and drops the connection.
    void close();
    bool hasConnection() const;
    bool busy() const { return m_busy; }

    // The server's last reply, as sent, each line ended by CR LF.
    QString lastResponse() const { return m_lastResponse; }
    // Commands and replies of this connection; the password never appears.
    QStringList trace() const { return m_trace; }
    bool hasMlsd() const { return m_hasMlst; }

    FtpStatus currentDirectory(QString& dir);
    FtpStatus changeDirectory(const QString& dir);
    FtpStatus makeDirectory(const QString& dir);
    FtpStatus removeDirectory(const QString& dir);
    FtpStatus deleteFile(const QString& name);
    FtpStatus rename(const QString& from, const QString& to);

    // Lists the current directory. pattern "*.*" (or empty) means every
    // entry; other patterns filter by wildcard on our side. On failure
    // entries keeps what arrived before it.
    FtpStatus list(const QString& pattern, std::vector<FtpEntry>& entries);
    // Looks up one name; NoMoreFiles when the server lists no such entry.
    FtpStatus findFile(const QString& name, FtpEntry& entry);

    // Block transfers: open, then read or write until done, then finish.
    FtpStatus openDownload(const QString& remote, TransferType type);
    FtpStatus openUpload(const QString& remote, TransferType type);
    // Waits for data; returns the bytes read, 0 at the end of the data, -1 on failure.
    qint64 readData(char* buffer, qint64 maxSize, FtpStatus& status);
    FtpStatus writeData(const char* data, qint64 size);
    // Ends the data connection and waits for the server's confirmation.
    FtpStatus finishTransfer();
    // Drops the data connection of an unfinished transfer and reads the server's answer to it.
    void abortTransfer();
    bool transferOpen() const { return m_transfer.active; }

private:
    struct Transfer {
        bool active = false;
        bool upload = false;
        QPointer<QTcpSocket> data;
        QPointer<QTcpServer> listener;
        bool dataConnected = false;
        bool finalSeen = false;
        FtpReply finalReply;
    };

    enum class Wait { Done, TimedOut, Cancelled, ControlClosed };

    FtpStatus checkReady();
    FtpStatus encodeArgument(const QString& arg, QByteArray& out) const;
    void send(const QByteArray& verb, const QByteArray& arg = QByteArray());
    FtpStatus readReply(FtpReply& reply, int timeoutMs);
    FtpStatus command(const QByteArray& verb, const QString& arg, FtpReply& reply);
    FtpStatus simpleCommand(const QByteArray& verb, const QString& arg);
    FtpStatus statusFromWait(Wait wait);
    Wait waitFor(const std::function<bool()>& done, int timeoutMs);
    void wake();

    FtpStatus login(const QString& user, const QString& password);
    void readFeatures();
    FtpStatus setType(TransferType type);
    FtpStatus prepareDataConnection();
    FtpStatus startTransfer(const QByteArray& verb, const QString& arg, bool upload);
    FtpStatus openTransfer(const QByteArray& verb, const QString& remote, TransferType type, bool upload);
    // Reads a listing's data connection to its end, a line at a time, then takes the server's confirmation.
    FtpStatus readListingLines(const std::function<void(QByteArrayView)>& onLine);
    FtpStatus waitForDataConnection();
    FtpStatus waitForFinalReply();
    bool takeTransferReplies();
    void dropTransfer();
    void dropControl();
    void onControlReadyRead();
    void onNewDataConnection();
    void addTrace(const QString& line);
    FtpStatus serverRefused(const FtpReply& reply);

    QPointer<QTcpSocket> m_control;
    bool m_connected = false;
    bool m_passive = false;
    bool m_busy = false;
    bool m_hasMlst = false;
    bool m_hasUtf8 = false;
    bool m_noEpsv = false;
    bool m_noEprt = false;
    int m_currentType = 0;       // 'A', 'I', or 0 when not yet sent
    quint64 m_generation = 0;    // bumped by close(): what waits must give up
    int m_connectTimeoutMs = 30000;
    int m_idleTimeoutMs = 60000;
    FtpReplyParser m_parser;
    bool m_parserFailed = false;
    std::deque<FtpReply> m_replies;
    QString m_lastResponse;
    QStringList m_trace;
    QHash<QString, QByteArray> m_rawNames;
    Transfer m_transfer;
    QEventLoop* m_loop = nullptr;
};

} // namespace velquin
