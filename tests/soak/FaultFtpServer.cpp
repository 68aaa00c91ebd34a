/*
 * Runs a small FTP server on the loopback address that answers properly until an armed fault comes
 * due, so that a client can be tested against broken replies and broken transfers. Each command
 * line, and the greeting itself, goes through handle(), which either applies a control fault or
 * passes the command to proper(). A transfer needs both its command and a data connection, in
 * either order; startTransfer() sends once both are there, and dataFinished() picks the closing
 * reply. Everything runs on signals and zero-interval timers in one thread, with the transfer, the
 * sockets and the outboxes as shared state.
 */
#include "soak/FaultFtpServer.h"

#include <sys/socket.h>

namespace velquin::test {

namespace {

// Counted in bytes and checked before each 16 KiB chunk: 512 chunks make exactly 8 MiB, which is
// not over the limit, so a 513th still goes out before the line stops growing.
constexpr qint64 kEndlessLineLimit = 8 * 1024 * 1024;

} // namespace

const char* FaultFtpServer::name(Fault fault)
{
    switch (fault) {
    case Fault::None: return "none";
    case Fault::Stall: return "stall";
    case Fault::DropControl: return "drop control";
    case Fault::HalfReply: return "half reply";
    case Fault::Garbage: return "garbage";
    case Fault::EndlessLine: return "endless line";
    case Fault::Refuse: return "refuse";
    case Fault::DataReset: return "data reset";
    case Fault::DataShort426: return "data short 426";
    case Fault::DataShort226: return "data short 226";
    case Fault::DataStall: return "data stall";
    case Fault::EndlessListing: return "endless listing";
    }
    return "?";
}

// Port 0 lets the system choose free ports, so several servers can run side by side; port()
// reports the control port and the passive replies report the data port.
FaultFtpServer::FaultFtpServer()
{
    m_control.listen(QHostAddress::LocalHost, 0);
    m_dataListener.listen(QHostAddress::LocalHost, 0);
    connect(&m_control, &QTcpServer::newConnection, this, &FaultFtpServer::onControlConnection);
    connect(&m_dataListener, &QTcpServer::newConnection, this, &FaultFtpServer::onDataConnection);
    // An interval of 0 fires on every pass of the event loop, so the timers progress only while
    // the test or the client's waits run that loop.
    m_dribble.setInterval(0);
    connect(&m_dribble, &QTimer::timeout, this, &FaultFtpServer::dribbleOne);
    m_endless.setInterval(0);
}

void FaultFtpServer::arm(Fault fault, int step, qint64 cut, bool dribble)
{
    m_fault = fault;
    m_step = step;
    m_cut = cut;
    m_dribbling = dribble;
    // With Fault::None the fault counts as fired already, which keeps takeControlFault() and the
    // transfer code from acting on it.
    m_fired = fault == Fault::None;
    m_dataFaultNow = false;
    // The command log starts afresh here, and disarm() comes through here too, so recent() has to
    // be read before disarming.
    m_recent.clear();
}

void FaultFtpServer::disarm()
{
    arm(Fault::None, 0, 0, false);
}

void FaultFtpServer::onControlConnection()
{
    while (m_control.hasPendingConnections()) {
        QTcpSocket* socket = m_control.nextPendingConnection();
        // One client at a time: a new connection ends the old one.
        if (m_client)
            m_client->abort();
        closeData(false);
        m_client = socket;
        m_lineBuffer.clear();
        // Reply bytes still waiting for the old client must not dribble out to the new one; the
        // buffers, pending transfer and restart offset go for the same reason.
        m_outbox.clear();
        m_transfer = Transfer();
        m_restart = 0;
        m_endless.stop();
        connect(socket, &QTcpSocket::readyRead, this, &FaultFtpServer::onControlReadyRead);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The greeting is handled as a pseudo command, so it can be faulted and counts as a step.
        // Armed with step 2 before connecting, the greeting and USER pass and PASS takes the
        // fault.
        handle("<connect>", QByteArray());
    }
}

void FaultFtpServer::onControlReadyRead()
{
    if (!m_client)
        return;
    // One read may bring several commands or only part of one; whatever follows the last newline
    // stays in the buffer for the next read.
    m_lineBuffer += m_client->readAll();
    qsizetype nl;
    while (m_client && (nl = m_lineBuffer.indexOf('\n')) >= 0) {
        QByteArray line = m_lineBuffer.left(nl);
        m_lineBuffer.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype space = line.indexOf(' ');
        // Only the verb is folded to upper case. "retr a b.txt" becomes RETR with the argument "a
        // b.txt", spaces and case kept.
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        handle(verb, space < 0 ? QByteArray() : line.mid(space + 1));
    }
}

// Decides whether the current command takes the control fault, counting m_step down on each
// command that does not. Data faults are left unfired here for proper() to consume at the next
// transfer.
bool FaultFtpServer::takeControlFault(Fault* fault)
{
    if (m_fired || onData(m_fault))
        return false;
    if (m_step > 0) {
        --m_step;
        return false;
    }
    m_fired = true;
    *fault = m_fault;
    return true;
}

void FaultFtpServer::handle(const QByteArray& verb, const QByteArray& arg)
{
    // The password is masked because this log is meant for failure reports.
    m_recent.append(verb == "PASS" ? QByteArray("PASS ****") : verb + (arg.isEmpty() ? "" : " " + arg));
    Fault fault = Fault::None;
    // A faulted command is not carried out at all: a STOR answered with "451" opens no transfer
    // and stores nothing.
    if (!takeControlFault(&fault)) {
        proper(verb, arg);
        return;
    }
    switch (fault) {
    case Fault::Stall:
        break;
    case Fault::DropControl:
        m_client->abort();
        closeData(false);
        break;
    case Fault::HalfReply:
        // A single digit without a line end leaves the client holding an unfinished reply when the
        // connection closes.
        m_client->write("2");
        m_client->flush();
        m_client->disconnectFromHost();
        closeData(false);
        break;
    case Fault::Garbage:
        send("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\n\r\n");
        break;
    case Fault::EndlessLine:
        m_endlessSent = 0;
        // endlessListing() uses the same timer, so its handler must be dropped first or both would
        // run on every tick.
        m_endless.disconnect();
        connect(&m_endless, &QTimer::timeout, this, [this] {
            if (!m_client || m_client->state() != QAbstractSocket::ConnectedState || m_endlessSent > kEndlessLineLimit) {
                m_endless.stop();
                return;
            }
            // Writing only while less than 256 KiB is queued keeps memory bounded when the client
            // reads slowly.
            if (m_client->bytesToWrite() < 256 * 1024) {
                m_client->write(QByteArray(16 * 1024, 'x'));
                m_endlessSent += 16 * 1024;
            }
        });
        m_client->write("220 ");
        m_endless.start();
        break;
    case Fault::Refuse:
        send("451 Local error in processing.\r\n");
        break;
    default:
        break;
    }
}

void FaultFtpServer::proper(const QByteArray& verb, const QByteArray& arg)
{
    const QByteArray dataPort = QByteArray::number(m_dataListener.serverPort());
    // Shared start of LIST, NLST, RETR and STOR. The transfer must be recorded before
    // startTransfer() or connectActive() runs, since those act on m_transfer.
    auto transfer = [&](Transfer::Kind kind, bool isListing) {
        // The first transfer after arming uses up the data fault; m_dataFaultNow marks that one
        // transfer, and the next one clears it.
        if (!m_fired && onData(m_fault)) {
            m_fired = true;
            m_dataFaultNow = true;
        } else {
            m_dataFaultNow = false;
        }
        m_transfer = Transfer();
        m_transfer.kind = kind;
        m_transfer.name = arg;
        m_transfer.listing = isListing;
        m_received.clear();
        if (kind == Transfer::Kind::Send)
            m_transfer.payload = isListing ? listing() : files.value(arg).mid(m_restart);
        // A restart offset serves one transfer only. After REST 4, RETR of a 10-byte file sends
        // the last 6 bytes, and a following RETR sends all 10.
        m_restart = 0;
        send(kind == Transfer::Kind::Send ? "150 Opening data connection.\r\n" : "150 Ok to send data.\r\n");
        if (m_active)
            connectActive();
        else
            startTransfer();
    };
    if (verb == "<connect>")
        send("220 fault server ready\r\n");
    else if (verb == "USER")
        send("331 Password please.\r\n");
    else if (verb == "PASS")
        send("230 Logged in.\r\n");
    else if (verb == "SYST")
        send("215 UNIX Type: L8\r\n");
    else if (verb == "FEAT")
        send("211-Features:\r\n SIZE\r\n REST STREAM\r\n UTF8\r\n211 End\r\n");
    else if (verb == "OPTS" || verb == "TYPE" || verb == "NOOP" || verb == "MODE" || verb == "STRU")
        send("200 OK.\r\n");
    else if (verb == "PWD")
        send("257 \"/\" is the current directory.\r\n");
    else if (verb == "CWD")
        send(arg == "/" || arg.isEmpty() ? "250 OK.\r\n" : "550 No such folder.\r\n");
    else if (verb == "EPRT") {
        // "|1|127.0.0.1|port|"
        const QList<QByteArray> parts = arg.split(arg.isEmpty() ? '|' : arg.at(0));
        m_active = parts.size() >= 4;
        if (m_active) {
            m_activeHost = QHostAddress(QString::fromLatin1(parts[2]));
            m_activePort = quint16(parts[3].toUInt());
        }
        send(m_active ? "200 EPRT command successful.\r\n" : "501 Bad EPRT.\r\n");
    } else if (verb == "PORT") {
        const QList<QByteArray> parts = arg.split(',');
        m_active = parts.size() == 6;
        if (m_active) {
            m_activeHost = QHostAddress(QString::fromLatin1(parts.mid(0, 4).join('.')));
            // The port comes as two bytes, high one first: "200,10" gives 200 * 256 + 10 = 51210.
            // PASV below does the reverse.
            m_activePort = quint16(parts[4].toUInt() * 256 + parts[5].toUInt());
        }
        send(m_active ? "200 PORT command successful.\r\n" : "501 Bad PORT.\r\n");
    } else if (verb == "EPSV") {
        m_active = false;
        send("229 Entering Extended Passive Mode (|||" + dataPort + "|)\r\n");
    } else if (verb == "PASV") {
        m_active = false;
        const int p = m_dataListener.serverPort();
        send("227 Entering Passive Mode (127,0,0,1," + QByteArray::number(p >> 8) + "," + QByteArray::number(p & 0xff)
             + ").\r\n");
    } else if (verb == "SIZE")
        send(files.contains(arg) ? "213 " + QByteArray::number(files.value(arg).size()) + "\r\n"
                                 : "550 No such file.\r\n");
    else if (verb == "MDTM")
        send(files.contains(arg) ? "213 20200102030405\r\n" : "550 No such file.\r\n");
    else if (verb == "REST") {
        m_restart = arg.toLongLong();
        send("350 Restarting.\r\n");
    } else if (verb == "LIST" || verb == "NLST")
        transfer(Transfer::Kind::Send, true);
    else if (verb == "RETR") {
        if (!files.contains(arg))
            send("550 No such file.\r\n");
        else
            transfer(Transfer::Kind::Send, false);
    } else if (verb == "STOR")
        transfer(Transfer::Kind::Receive, false);
    else if (verb == "ABOR") {
        closeData(false);
        m_transfer = Transfer();
        m_endless.stop();
        send("226 Aborted.\r\n");
    } else if (verb == "DELE")
        send(files.remove(arg) ? "250 Deleted.\r\n" : "550 No such file.\r\n");
    else if (verb == "QUIT") {
        send("221 Bye.\r\n");
        if (m_client)
            m_client->disconnectFromHost();
    } else
        send("502 Command not implemented.\r\n");
}

// Builds one Unix-style line per file, in name order because QMap is sorted. Sizes are padded to
// 10 columns, so 123 gets seven leading spaces.
QByteArray FaultFtpServer::listing() const
{
    QByteArray out;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        out += "-rw-r--r--   1 owner group " + QByteArray::number(it.value().size()).rightJustified(10, ' ')
            + " Jan  2  2020 " + it.key() + "\r\n";
    return out;
}

// Every normal reply goes through here so that dribbling applies to it; when dribbling, the text
// is queued behind earlier replies and keeps its order.
void FaultFtpServer::send(const QByteArray& raw)
{
    if (!m_client)
        return;
    if (m_dribbling) {
        m_outbox += raw;
        m_dribble.start();
    } else {
        m_client->write(raw);
    }
}

// Sends at most one control byte and one data byte per tick, and stops the timer once neither
// queue had anything to send.
void FaultFtpServer::dribbleOne()
{
    bool more = false;
    if (m_client && !m_outbox.isEmpty()) {
        m_client->write(m_outbox.left(1));
        m_client->flush();
        m_outbox.remove(0, 1);
        more = true;
    }
    if (m_data && !m_dataOutbox.isEmpty()) {
        m_data->write(m_dataOutbox.left(1));
        m_data->flush();
        m_dataOutbox.remove(0, 1);
        // Emptying the queue is what ends a dribbled transfer, so the closing reply is queued only
        // after the last data byte was written.
        if (m_dataOutbox.isEmpty())
            dataFinished();
        more = true;
    }
    if (!more)
        m_dribble.stop();
}

void FaultFtpServer::onDataConnection()
{
    while (m_dataListener.hasPendingConnections())
        adoptData(m_dataListener.nextPendingConnection());
}

void FaultFtpServer::connectActive()
{
    // Active mode: the server connects to the address the client named.
    auto* socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::connected, this, [this, socket] { adoptData(socket); });
    // A failed attempt never reaches adoptData(), whose handler frees connected sockets, so the
    // socket is freed here.
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            socket->deleteLater();
    });
    socket->connectToHost(m_activeHost, m_activePort);
}

// Makes a socket the current data connection, whichever side opened it, and starts a transfer that
// was waiting for it.
void FaultFtpServer::adoptData(QTcpSocket* socket)
{
    {
        closeData(false);
        m_data = socket;
        m_dataOutbox.clear();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            m_received += socket->readAll();
            // An upload is reset on the first read that brings the total to m_cut or more, so
            // somewhat more than m_cut bytes may have been taken.
            if (m_transfer.kind == Transfer::Kind::Receive && m_dataFaultNow && m_fault == Fault::DataReset
                && m_received.size() >= m_cut) {
                closeData(true);
                m_transfer = Transfer();
                send("426 Connection closed; transfer aborted.\r\n");
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_received += socket->readAll();
            // For an upload, the client closing the data connection marks the end of the file.
            // Comparing with m_data ignores sockets that were already replaced or released.
            if (m_data == socket && m_transfer.kind == Transfer::Kind::Receive)
                dataFinished();
            socket->deleteLater();
        });
        startTransfer();
    }
}

// Called both when the command arrives and when the data connection arrives; the call that comes
// too early returns, and uploads are driven by the socket's signals instead.
void FaultFtpServer::startTransfer()
{
    if (!m_data || m_transfer.kind != Transfer::Kind::Send)
        return;
    if (m_dataFaultNow && m_fault == Fault::EndlessListing && m_transfer.listing) {
        endlessListing();
        return;
    }
    QByteArray payload = m_transfer.payload;
    // At least one byte is held back so the data really is short: with 100 bytes, a cut of 40
    // sends 40 and a cut of 500 sends 99. An empty payload stays empty.
    if (m_dataFaultNow && m_fault != Fault::EndlessListing)
        payload.truncate(qsizetype(std::min<qint64>(m_cut, std::max<qint64>(payload.size() - 1, 0))));
    if (m_dribbling) {
        m_dataOutbox = payload;
        // dribbleOne() finishes a transfer only on emptying a queue, so an empty payload has to be
        // finished directly.
        if (payload.isEmpty())
            dataFinished();
        else
            m_dribble.start();
        return;
    }
    m_data->write(payload);
    dataFinished();
}

void FaultFtpServer::endlessListing()
{
    m_endlessSent = 0;
    m_endless.disconnect();
    connect(&m_endless, &QTimer::timeout, this, [this] {
        if (!m_data || m_data->state() != QAbstractSocket::ConnectedState) {
            // The client gave up on it: a real server says so.
            m_endless.stop();
            m_data = nullptr;
            m_transfer = Transfer();
            send("426 Connection closed; transfer aborted.\r\n");
            return;
        }
        // Waits while more than 1 MiB is unsent, so a client that stops reading does not make the
        // buffer grow without end.
        if (m_data->bytesToWrite() > 1024 * 1024)
            return;
        QByteArray lines;
        // Here m_endlessSent counts lines, not bytes, and carries on between ticks: the second
        // batch starts at "endless8192".
        for (int i = 0; i < 8192; ++i, ++m_endlessSent)
            lines += "-rw-r--r--   1 owner group       123 Jan  2  2020 endless" + QByteArray::number(m_endlessSent) + "\r\n";
        m_data->write(lines);
    });
    m_endless.start();
}

void FaultFtpServer::dataFinished()
{
    const bool fault = m_dataFaultNow;
    const Transfer transfer = m_transfer;
    // Cleared before any socket is closed, because closing can emit disconnected at once; a nested
    // call then finds no transfer and returns.
    m_transfer = Transfer();
    if (transfer.kind == Transfer::Kind::Send) {
        if (!fault) {
            // Qt still writes the buffered bytes before closing, and the socket deletes itself on
            // disconnected, so the pointer can be dropped right away.
            m_data->disconnectFromHost();
            m_data = nullptr;
            send("226 Transfer complete.\r\n");
            return;
        }
        switch (m_fault) {
        case Fault::DataReset:
            closeData(true);
            send("426 Connection closed; transfer aborted.\r\n");
            break;
        case Fault::DataShort426:
            closeData(false);
            send("426 Connection closed; transfer aborted.\r\n");
            break;
        case Fault::DataShort226:
            closeData(false);
            send("226 Transfer complete.\r\n");
            break;
        default: // a stall: the data connection stays open and silent
            break;
        }
        return;
    }
    if (transfer.kind != Transfer::Kind::Receive)
        return;
    // The upload's socket has disconnected by now and its own handler deletes it.
    m_data = nullptr;
    if (!fault) {
        files.insert(transfer.name, m_received);
        send("226 Transfer complete.\r\n");
    } else if (m_fault == Fault::DataShort426 || m_fault == Fault::DataShort226) {
        send("426 Failure writing file.\r\n");
    }
    // A stall after an upload: no reply at all.
}

// Lets go of the data connection, by a reset or an orderly close, and drops undribbled data so it
// cannot leak into the next connection.
void FaultFtpServer::closeData(bool reset)
{
    m_dataOutbox.clear();
    if (!m_data)
        return;
    if (reset) {
        // abort() discards what Qt still buffers, so the bytes of the cut transfer are handed to
        // the system first.
        m_data->flush();
        // Lingering switched on with a timeout of zero makes the close send a TCP reset instead of
        // the normal end of stream.
        const linger hard{1, 0};
        ::setsockopt(int(m_data->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        m_data->abort();
    } else {
        m_data->disconnectFromHost();
    }
    m_data = nullptr;
}

} // namespace velquin::test
