#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <random>

namespace velquin::test {

// An FTP server on 127.0.0.1 that misbehaves on request: one fault at a time,
// armed by the test, at a step chosen by the test's seeded generator, so a
// failing run can be replayed from its seed. One folder ("/") of files;
// passive mode only. It runs in the test's own thread; the client's waits
// drive it.
class FaultFtpServer : public QObject {
    Q_OBJECT
public:
    enum class Fault {
        None,
        // On the reply to a control command.
        Stall,         // no reply, the connection stays open
        DropControl,   // the connection closes instead of a reply
        HalfReply,     // part of the reply, then the connection closes
        Garbage,       // a line that is no FTP reply
        EndlessLine,   // a line that never ends
        Refuse,        // "451" instead of the proper reply
        // On the next data transfer.
        DataReset,     // part of the data, then a reset; "426" follows
        DataShort426,  // part of the data, an orderly close, then "426"
        DataShort226,  // part of the data, an orderly close, then "226" (a lie)
        DataStall,     // part of the data, then nothing at all
        EndlessListing // listing lines that never end
    };
    static const char* name(Fault fault);
    static bool onData(Fault fault) { return fault >= Fault::DataReset; }

    FaultFtpServer();
    quint16 port() const { return m_control.serverPort(); }

    // The files the server holds, by name.
    QMap<QByteArray, QByteArray> files;

    // Arms one fault. A control fault hits the reply to the command `step`
    // commands from now (0: the next one); a data fault hits the next
    // transfer, cut after `cut` bytes. `dribble` sends every byte of every
    // reply and of all data on its own until disarm().
    void arm(Fault fault, int step, qint64 cut, bool dribble);
    void disarm();
    // The fault has been applied (or was None).
    bool fired() const { return m_fired; }
    // Commands the server received, for a failure's report.
    QList<QByteArray> recent() const { return m_recent; }
    // Since arm(): the client asked for a file's size after an upload's data,
    // the check that follows a confirmed transfer.
    bool askedForSizeAfterData() const
    {
        bool stored = false;
        for (const QByteArray& command : m_recent) {
            stored = stored || command.startsWith("STOR") || command.startsWith("APPE");
            if (stored && command.startsWith("SIZE"))
                return true;
        }
        return false;
    }

private:
    struct Transfer {
        enum class Kind { None, Send, Receive } kind = Kind::None;
        QByteArray name;
        QByteArray payload;
        bool listing = false;
    };

    void onControlConnection();
    void onControlReadyRead();
    void onDataConnection();
    void connectActive();
    void adoptData(QTcpSocket* socket);
    void handle(const QByteArray& verb, const QByteArray& arg);
    void proper(const QByteArray& verb, const QByteArray& arg);
    void send(const QByteArray& raw);
    void dribbleOne();
    void startTransfer();
    void sendData();
    void endlessListing();
    void dataFinished();
    bool takeControlFault(Fault* fault);
    void closeData(bool reset);
    QByteArray listing() const;

    QTcpServer m_control;
    QTcpServer m_dataListener;
    QPointer<QTcpSocket> m_client;
    QPointer<QTcpSocket> m_data;
    QByteArray m_lineBuffer;
    QByteArray m_outbox; // control bytes waiting to dribble out
    QByteArray m_dataOutbox;
    QTimer m_dribble;
    QTimer m_endless;
    QByteArray m_typeBinary = "I";
    qint64 m_restart = 0;
    QByteArray m_renameFrom;
    Transfer m_transfer;
    Fault m_fault = Fault::None;
    int m_step = 0;
    qint64 m_cut = 0;
    bool m_dribbling = false;
    bool m_fired = true;
    bool m_dataFaultNow = false;
    QByteArray m_received;
    qint64 m_endlessSent = 0;
    QList<QByteArray> m_recent;
    bool m_active = false;
    QHostAddress m_activeHost;
    quint16 m_activePort = 0;
};

} // namespace velquin::test
