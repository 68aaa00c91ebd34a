#include "platform/ftp/FtpClient.h"

#include "platform/ftp/FtpListingParser.h"
#include "platform/ftp/FtpText.h"
#include "platform/Yield.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace velquin {
namespace {

constexpr qint64 kDataReadBuffer = 4 * 1024 * 1024;
constexpr int kMaxTraceLines = 2000;

// Marks the client busy for the length of one operation. close() may end
// the operation from inside; then the flag belongs to whatever came after.
class BusyScope {
public:
    BusyScope(bool& flag, const quint64& generation)
        : m_flag(flag), m_generation(generation), m_start(generation), m_previous(flag)
    {
        m_flag = true;
    }
    ~BusyScope()
    {
        if (m_generation == m_start)
            m_flag = m_previous;
    }

private:
    bool& m_flag;
    const quint64& m_generation;
    quint64 m_start;
    bool m_previous;
};

bool sameHost(const QHostAddress& a, const QHostAddress& b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

// "229 Entering Extended Passive Mode (|||6446|)"
int parseEpsvPort(const QString& line)
{
    const qsizetype open = line.indexOf(QLatin1Char('('));
    if (open < 0 || open + 1 >= line.size())
        return -1;
    const QChar delim = line.at(open + 1);
    const QStringList parts = line.mid(open + 1).split(delim);
    // parts: "", "", "", port, ")..."
    if (parts.size() < 5)
        return -1;
    bool ok = false;
    const int port = parts.at(3).toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : -1;
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": only the port is used.
int parsePasvPort(const QString& line)
{
    static const QRegularExpression re(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
    const QRegularExpressionMatch m = re.match(line, 4);
    if (!m.hasMatch())
        return -1;
    const int hi = m.captured(5).toInt();
    const int lo = m.captured(6).toInt();
    if (hi > 255 || lo > 255)
        return -1;
    const int port = hi * 256 + lo;
    return port > 0 ? port : -1;
}

bool isAllPattern(const QString& pattern)
{
    return pattern.isEmpty() || pattern == QLatin1String("*.*") || pattern == QLatin1String("*");
}

} // namespace

FtpClient::FtpClient(QObject* parent) : QObject(parent) {}

FtpClient::~FtpClient()
{
    ++m_generation;
    dropTransfer();
    dropControl();
    wake();
}

bool FtpClient::hasConnection() const { return m_connected; }

void FtpClient::wake()
{
    if (m_loop)
        m_loop->quit();
}

FtpClient::Wait FtpClient::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    const quint64 generation = m_generation;
    if (done())
        return Wait::Done;
    QEventLoop loop;
    QEventLoop* outer = m_loop;
    m_loop = &loop;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timer.start(timeoutMs);
    Wait result;
    for (;;) {
        if (generation != m_generation) {
            result = Wait::Cancelled;
            break;
        }
        if (done()) {
            result = Wait::Done;
            break;
        }
        if (timedOut) {
            result = Wait::TimedOut;
            break;
        }
        loop.exec();
    }
    m_loop = outer;
    return result;
}

FtpStatus FtpClient::statusFromWait(Wait wait)
{
    switch (wait) {
    case Wait::Done:
        return FtpStatus::success();
    case Wait::Cancelled:
        return FtpStatus::error(FtpCode::Cancelled);
    case Wait::TimedOut:
        // A late reply would be taken for the answer to the next command:
        // the connection cannot be used any more.
        dropTransfer();
        dropControl();
        return FtpStatus::error(FtpCode::TimedOut);
    case Wait::ControlClosed:
        break;
    }
    return FtpStatus::error(FtpCode::ConnectionClosed);
}

void FtpClient::addTrace(const QString& line)
{
    if (m_trace.size() >= kMaxTraceLines)
        m_trace.removeFirst();
    m_trace.append(line);
}

void FtpClient::send(const QByteArray& verb, const QByteArray& arg)
{
    QByteArray line = verb;
    if (!arg.isEmpty()) {
        line += ' ';
        line += arg;
    }
    addTrace(QStringLiteral("> ") + (verb == "PASS" ? QStringLiteral("PASS ****") : decodeServerText(line)));
    line += "\r\n";
    m_control->write(line);
    m_control->flush();
}

FtpStatus FtpClient::encodeArgument(const QString& arg, QByteArray& out) const
{
    // A line break would let a name smuggle in a command of its own.
    if (arg.contains(QLatin1Char('\r')) || arg.contains(QLatin1Char('\n')) || arg.contains(QChar(0)))
        return FtpStatus::error(FtpCode::InvalidParameter, QStringLiteral("a name may not contain a line break"));
    const auto raw = m_rawNames.constFind(arg);
    out = raw != m_rawNames.constEnd() ? raw.value() : arg.toUtf8();
    return FtpStatus::success();
}

void FtpClient::onControlReadyRead()
{
    if (!m_control)
        return;
    const QByteArray data = m_control->readAll();
    const size_t before = m_replies.size();
    if (m_parser.feed(data, m_replies) != FtpReplyParser::Status::Ok && !m_parserFailed) {
        m_parserFailed = true;
        addTrace(QStringLiteral("! unreadable reply from the server"));
        m_control->abort();
    }
    for (size_t i = before; i < m_replies.size(); ++i) {
        for (const QString& line : m_replies[i].lines)
            addTrace(QStringLiteral("< ") + line);
    }
    wake();
}

FtpStatus FtpClient::readReply(FtpReply& reply, int timeoutMs)
{
    auto gone = [this] { return !m_control || m_control->state() != QAbstractSocket::ConnectedState; };
    const Wait wait = waitFor([&] { return !m_replies.empty() || gone(); }, timeoutMs);
    if (wait != Wait::Done)
        return statusFromWait(wait);
    if (m_replies.empty())
        return FtpStatus::error(m_parserFailed ? FtpCode::InvalidResponse : FtpCode::ConnectionClosed);
    reply = std::move(m_replies.front());
    m_replies.pop_front();
    m_lastResponse = reply.text();
    return FtpStatus::success();
}

FtpStatus FtpClient::command(const QByteArray& verb, const QString& arg, FtpReply& reply)
{
    QByteArray encoded;
    FtpStatus st = encodeArgument(arg, encoded);
    if (!st.ok())
        return st;
    m_replies.clear(); // anything unread by now came unasked
    send(verb, encoded);
    do {
        st = readReply(reply, m_idleTimeoutMs);
        if (!st.ok())
            return st;
    } while (reply.isPreliminary());
    return st;
}

FtpStatus FtpClient::serverRefused(const FtpReply& reply)
{
    m_lastResponse = reply.text();
    return FtpStatus::error(FtpCode::ExtendedError);
}

FtpStatus FtpClient::checkReady()
{
    if (!m_connected)
        return FtpStatus::error(FtpCode::NotConnected);
    if (m_busy || m_transfer.active)
        return FtpStatus::error(FtpCode::TransferInProgress);
    if (!m_control || m_control->state() != QAbstractSocket::ConnectedState || m_parserFailed)
        return FtpStatus::error(FtpCode::ConnectionClosed);
    return FtpStatus::success();
}

FtpStatus FtpClient::simpleCommand(const QByteArray& verb, const QString& arg)
{
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_busy, m_generation);
    FtpReply reply;
    st = command(verb, arg, reply);
    if (!st.ok())
        return st;
    return reply.isCompletion() ? FtpStatus::success() : serverRefused(reply);
}

// ---- connection ----

FtpStatus FtpClient::open(const QString& host, quint16 port, const QString& user, const QString& password,
                          bool passive)
{
    close();
    const quint64 generation = m_generation;
    BusyScope busy(m_busy, m_generation);
    m_passive = passive;
    m_hasMlst = m_hasUtf8 = m_noEpsv = m_noEprt = false;
    m_currentType = 0;
    m_rawNames.clear();
    m_parser.reset();
    m_parserFailed = false;
    m_replies.clear();
    m_trace.clear();

    auto* socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    m_control = socket;
    connect(socket, &QTcpSocket::readyRead, this, &FtpClient::onControlReadyRead);
    connect(socket, &QTcpSocket::connected, this, &FtpClient::wake);
    connect(socket, &QTcpSocket::disconnected, this, &FtpClient::wake);
    connect(socket, &QTcpSocket::errorOccurred, this, &FtpClient::wake);
    addTrace(QStringLiteral("connecting to %1 port %2").arg(host).arg(port));
    socket->connectToHost(host, port);

    const Wait wait = waitFor(
        [&] {
            return !m_control || m_control->state() == QAbstractSocket::ConnectedState ||
                   m_control->state() == QAbstractSocket::UnconnectedState;
        },
        m_connectTimeoutMs);
    if (wait == Wait::Cancelled)
        return FtpStatus::error(FtpCode::Cancelled);
    if (wait == Wait::TimedOut) {
        dropControl();
        return FtpStatus::error(FtpCode::TimedOut);
    }
    if (m_control->state() != QAbstractSocket::ConnectedState) {
        const bool unknownHost = m_control->error() == QAbstractSocket::HostNotFoundError;
        const QString why = m_control->errorString();
        dropControl();
        return unknownHost ? FtpStatus::error(FtpCode::NameNotResolved)
                           : FtpStatus::error(FtpCode::CannotConnect, why);
    }

    FtpReply reply;
    FtpStatus st;
    do {
        st = readReply(reply, m_connectTimeoutMs);
    } while (st.ok() && reply.isPreliminary());
    if (st.ok() && !reply.isCompletion())
        st = serverRefused(reply);
    if (st.ok())
        st = login(user, password);
    if (st.ok())
        readFeatures();
    if (generation != m_generation)
        return FtpStatus::error(FtpCode::Cancelled);
    if (!st.ok()) {
        dropControl();
        return st;
    }
    m_connected = true;
    return st;
}

FtpStatus FtpClient::login(const QString& user, const QString& password)
{
    const bool anonymous = user.isEmpty();
    FtpReply reply;
    FtpStatus st = command("USER", anonymous ? QStringLiteral("anonymous") : user, reply);
    if (!st.ok())
        return st;
    if (reply.code == 230 || reply.code == 202)
        return st;
    if (reply.code != 331)
        return serverRefused(reply);
    st = command("PASS", anonymous && password.isEmpty() ? QStringLiteral("anonymous@") : password, reply);
    if (!st.ok())
        return st;
    return reply.code == 230 || reply.code == 202 ? st : serverRefused(reply);
}

void FtpClient::readFeatures()
{
    FtpReply reply;
    if (!command("FEAT", QString(), reply).ok() || reply.code != 211)
        return;
    for (qsizetype i = 1; i + 1 < reply.lines.size(); ++i) {
        const QString feature = reply.lines.at(i).trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
        if (feature == QLatin1String("MLST"))
            m_hasMlst = true;
        else if (feature == QLatin1String("UTF8"))
            m_hasUtf8 = true;
    }
    // Names travel as UTF-8 either way; servers answer 200, 501 or 504 and all are fine.
    if (m_hasUtf8)
        command("OPTS", QStringLiteral("UTF8 ON"), reply);
}

void FtpClient::close()
{
    ++m_generation;
    m_busy = false;
    dropTransfer();
    if (m_control) {
        QTcpSocket* socket = m_control;
        m_control = nullptr;
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState && !m_parserFailed) {
            addTrace(QStringLiteral("> QUIT"));
            socket->write("QUIT\r\n");
            socket->flush();
        }
        // Let the socket flush QUIT and go away by itself.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
    }
    m_connected = false;
    m_replies.clear();
    wake();
}

void FtpClient::dropControl()
{
    if (!m_control)
        return;
    QTcpSocket* socket = m_control;
    m_control = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// ---- directory operations ----

FtpStatus FtpClient::currentDirectory(QString& dir)
{
    dir.clear();
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_busy, m_generation);
    FtpReply reply;
    st = command("PWD", QString(), reply);
    if (!st.ok())
        return st;
    if (reply.code != 257)
        return serverRefused(reply);
    // 257 "the ""quoted"" path" is created
    const QString& line = reply.lines.first();
    const qsizetype open = line.indexOf(QLatin1Char('"'));
    if (open < 0) {
        dir = line.mid(4).trimmed();
        return st;
    }
    QString path;
    for (qsizetype i = open + 1; i < line.size(); ++i) {
        if (line.at(i) == QLatin1Char('"')) {
            if (i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                path += QLatin1Char('"');
                ++i;
                continue;
            }
            break;
        }
        path += line.at(i);
    }
    dir = path;
    return st;
}

FtpStatus FtpClient::changeDirectory(const QString& dir) { return simpleCommand("CWD", dir); }
FtpStatus FtpClient::makeDirectory(const QString& dir) { return simpleCommand("MKD", dir); }
FtpStatus FtpClient::removeDirectory(const QString& dir) { return simpleCommand("RMD", dir); }
FtpStatus FtpClient::deleteFile(const QString& name) { return simpleCommand("DELE", name); }

FtpStatus FtpClient::rename(const QString& from, const QString& to)
{
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    QByteArray ignored;
    st = encodeArgument(to, ignored);
    if (!st.ok())
        return st;
    BusyScope busy(m_busy, m_generation);
    FtpReply reply;
    st = command("RNFR", from, reply);
    if (!st.ok())
        return st;
    if (!reply.isIntermediate())
        return serverRefused(reply);
    st = command("RNTO", to, reply);
    if (!st.ok())
        return st;
    return reply.isCompletion() ? st : serverRefused(reply);
}

// ---- data connections ----

FtpStatus FtpClient::setType(TransferType type)
{
    const int wanted = type == TransferType::Ascii ? 'A' : 'I';
    if (m_currentType == wanted)
        return FtpStatus::success();
    FtpReply reply;
    FtpStatus st = command("TYPE", QString(QChar(wanted)), reply);
    if (!st.ok())
        return st;
    if (!reply.isCompletion())
        return serverRefused(reply);
    m_currentType = wanted;
    return st;
}

FtpStatus FtpClient::prepareDataConnection()
{
    const QHostAddress peer = m_control->peerAddress();
    bool isV4 = false;
    peer.toIPv4Address(&isV4);
    FtpReply reply;
    FtpStatus st;

    if (m_passive) {
        int port = -1;
        if (!m_noEpsv) {
            st = command("EPSV", QString(), reply);
            if (!st.ok())
                return st;
            if (reply.code == 229)
                port = parseEpsvPort(reply.lines.first());
            else if (reply.code >= 500 && reply.code <= 504 && isV4)
                m_noEpsv = true;
            else
                return serverRefused(reply);
            if (reply.code == 229 && port < 0)
                return FtpStatus::error(FtpCode::InvalidResponse, reply.lines.first());
        }
        if (port < 0) {
            st = command("PASV", QString(), reply);
            if (!st.ok())
                return st;
            if (reply.code != 227)
                return serverRefused(reply);
            port = parsePasvPort(reply.lines.first());
            if (port < 0)
                return FtpStatus::error(FtpCode::InvalidResponse, reply.lines.first());
        }
        // Whatever address the server names, data goes to the host we are talking to.
        auto* data = new QTcpSocket(this);
        data->setProxy(QNetworkProxy::NoProxy);
        data->setReadBufferSize(kDataReadBuffer);
        connect(data, &QTcpSocket::readyRead, this, &FtpClient::wake);
        connect(data, &QTcpSocket::connected, this, [this] {
            m_transfer.dataConnected = true;
            wake();
        });
        connect(data, &QTcpSocket::disconnected, this, &FtpClient::wake);
        connect(data, &QTcpSocket::bytesWritten, this, &FtpClient::wake);
        connect(data, &QTcpSocket::errorOccurred, this, &FtpClient::wake);
        m_transfer.data = data;
        data->connectToHost(peer, quint16(port));
        return FtpStatus::success();
    }

    QHostAddress local = m_control->localAddress();
    bool localV4 = false;
    const quint32 v4 = local.toIPv4Address(&localV4);
    if (localV4)
        local = QHostAddress(v4);
    auto* listener = new QTcpServer(this);
    listener->setProxy(QNetworkProxy::NoProxy);
    if (!listener->listen(local, 0)) {
        const QString why = listener->errorString();
        delete listener;
        return FtpStatus::error(FtpCode::CannotConnect, why);
    }
    connect(listener, &QTcpServer::newConnection, this, &FtpClient::onNewDataConnection);
    m_transfer.listener = listener;
    const quint16 port = listener->serverPort();

    if (!m_noEprt) {
        const QString arg = QStringLiteral("|%1|%2|%3|").arg(localV4 ? 1 : 2).arg(local.toString()).arg(port);
        st = command("EPRT", arg, reply);
        if (!st.ok())
            return st;
        if (reply.isCompletion())
            return st;
        if (!(reply.code >= 500 && reply.code <= 504 && localV4))
            return serverRefused(reply);
        m_noEprt = true;
    }
    const QString arg = QStringLiteral("%1,%2,%3,%4,%5,%6")
                            .arg((v4 >> 24) & 0xff)
                            .arg((v4 >> 16) & 0xff)
                            .arg((v4 >> 8) & 0xff)
                            .arg(v4 & 0xff)
                            .arg(port >> 8)
                            .arg(port & 0xff);
    st = command("PORT", arg, reply);
    if (!st.ok())
        return st;
    return reply.isCompletion() ? st : serverRefused(reply);
}

void FtpClient::onNewDataConnection()
{
    QTcpServer* listener = m_transfer.listener;
    if (!listener)
        return;
    while (listener->hasPendingConnections()) {
        QTcpSocket* socket = listener->nextPendingConnection();
        // Only the server we talk to may connect back; anyone else is turned away.
        if (m_transfer.data || !m_control || !sameHost(socket->peerAddress(), m_control->peerAddress())) {
            addTrace(QStringLiteral("! refused a data connection from %1").arg(socket->peerAddress().toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        socket->setReadBufferSize(kDataReadBuffer);
        connect(socket, &QTcpSocket::readyRead, this, &FtpClient::wake);
        connect(socket, &QTcpSocket::disconnected, this, &FtpClient::wake);
        connect(socket, &QTcpSocket::bytesWritten, this, &FtpClient::wake);
        connect(socket, &QTcpSocket::errorOccurred, this, &FtpClient::wake);
        m_transfer.data = socket;
        m_transfer.dataConnected = true;
    }
    wake();
}

void FtpClient::dropTransfer()
{
    if (m_transfer.data) {
        QTcpSocket* socket = m_transfer.data;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_transfer.listener) {
        QTcpServer* listener = m_transfer.listener;
        listener->disconnect(this);
        listener->close();
        listener->deleteLater();
    }
    m_transfer = Transfer();
}

bool FtpClient::takeTransferReplies()
{
    while (!m_replies.empty()) {
        FtpReply reply = std::move(m_replies.front());
        m_replies.pop_front();
        m_lastResponse = reply.text();
        if (reply.isPreliminary())
            continue;
        if (!m_transfer.finalSeen) {
            m_transfer.finalSeen = true;
            m_transfer.finalReply = std::move(reply);
        }
    }
    return m_transfer.finalSeen;
}

FtpStatus FtpClient::startTransfer(const QByteArray& verb, const QString& arg, bool upload)
{
    QByteArray encoded;
    FtpStatus st = encodeArgument(arg, encoded);
    if (!st.ok())
        return st;
    st = prepareDataConnection();
    if (!st.ok()) {
        if (st.code != FtpCode::Cancelled)
            dropTransfer();
        return st;
    }
    m_transfer.active = true;
    m_transfer.upload = upload;

    m_replies.clear();
    send(verb, encoded);
    FtpReply reply;
    st = readReply(reply, m_idleTimeoutMs);
    if (!st.ok()) {
        if (st.code != FtpCode::Cancelled)
            dropTransfer();
        return st;
    }
    if (reply.isCompletion()) {
        // Finished before we saw a preliminary reply; the data may still be on its way.
        m_transfer.finalSeen = true;
        m_transfer.finalReply = reply;
    } else if (!reply.isPreliminary()) {
        dropTransfer();
        return serverRefused(reply);
    }
    return waitForDataConnection();
}

FtpStatus FtpClient::waitForDataConnection()
{
    auto ready = [this] {
        if (!m_transfer.active || !m_control || m_control->state() != QAbstractSocket::ConnectedState)
            return true;
        if (m_transfer.dataConnected)
            return true;
        QTcpSocket* data = m_transfer.data;
        if (data && data->state() == QAbstractSocket::UnconnectedState)
            return true; // a passive connection that failed
        if (takeTransferReplies() && !m_transfer.finalReply.isCompletion())
            return true;
        return false;
    };
    const Wait wait = waitFor(ready, m_idleTimeoutMs);
    if (wait != Wait::Done)
        return statusFromWait(wait);
    if (m_transfer.dataConnected)
        return FtpStatus::success();
    FtpStatus st;
    if (m_transfer.finalSeen && !m_transfer.finalReply.isCompletion())
        st = serverRefused(m_transfer.finalReply);
    else if (m_transfer.data && m_transfer.data->state() == QAbstractSocket::UnconnectedState)
        st = FtpStatus::error(FtpCode::CannotConnect, QStringLiteral("data connection: ") + m_transfer.data->errorString());
    else
        st = FtpStatus::error(FtpCode::ConnectionClosed);
    abortTransfer();
    return st;
}

qint64 FtpClient::readData(char* buffer, qint64 maxSize, FtpStatus& status)
{
    if (!m_transfer.active || !m_transfer.data) {
        status = FtpStatus::error(FtpCode::Cancelled);
        return -1;
    }
    for (;;) {
        QTcpSocket* data = m_transfer.data;
        if (data->bytesAvailable() > 0) {
            status = FtpStatus::success();
            return data->read(buffer, maxSize);
        }
        if (data->state() != QAbstractSocket::ConnectedState) {
            status = FtpStatus::success();
            return 0;
        }
        const Wait wait = waitFor(
            [this] {
                QTcpSocket* d = m_transfer.data;
                return !d || d->bytesAvailable() > 0 || d->state() != QAbstractSocket::ConnectedState;
            },
            m_idleTimeoutMs);
        if (wait != Wait::Done) {
            status = statusFromWait(wait);
            return -1;
        }
        if (!m_transfer.data) {
            status = FtpStatus::error(FtpCode::Cancelled);
            return -1;
        }
    }
}

FtpStatus FtpClient::writeData(const char* bytes, qint64 size)
{
    QTcpSocket* data = m_transfer.active ? m_transfer.data.data() : nullptr;
    if (!data)
        return FtpStatus::error(FtpCode::Cancelled);
    const int fd = int(data->socketDescriptor());
    if (data->state() != QAbstractSocket::ConnectedState || fd < 0)
        return FtpStatus::error(FtpCode::TransferNotCompleted, QStringLiteral("the data connection was closed"));
    // The bytes go to the kernel directly (Qt's write buffer would cost a copy
    // and an event-loop round per chunk); while the kernel has no room we wait
    // for it a few milliseconds at a time and let the window run between.
    QElapsedTimer idle;
    idle.start();
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            size -= sent;
            idle.restart();
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            takeTransferReplies();
            return FtpStatus::error(FtpCode::TransferNotCompleted, m_transfer.finalSeen
                                                                       ? m_transfer.finalReply.lines.first()
                                                                       : why);
        }
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, 5);
        Yield::slice();
        if (!m_transfer.active || m_transfer.data != data)
            return FtpStatus::error(FtpCode::Cancelled);
        if (takeTransferReplies() && !m_transfer.finalReply.isCompletion())
            return FtpStatus::error(FtpCode::TransferNotCompleted, m_transfer.finalReply.lines.first());
        if (idle.elapsed() > m_idleTimeoutMs)
            return statusFromWait(Wait::TimedOut);
    }
    return FtpStatus::success();
}

FtpStatus FtpClient::waitForFinalReply()
{
    const Wait wait = waitFor(
        [this] {
            return takeTransferReplies() || !m_control || m_control->state() != QAbstractSocket::ConnectedState;
        },
        m_idleTimeoutMs);
    if (wait != Wait::Done)
        return statusFromWait(wait);
    if (!m_transfer.finalSeen)
        return FtpStatus::error(FtpCode::ConnectionClosed);
    m_lastResponse = m_transfer.finalReply.text();
    if (!m_transfer.finalReply.isCompletion())
        return FtpStatus::error(FtpCode::TransferNotCompleted, m_transfer.finalReply.lines.first());
    return FtpStatus::success();
}

FtpStatus FtpClient::finishTransfer()
{
    if (!m_transfer.active)
        return FtpStatus::error(FtpCode::Cancelled);
    if (m_transfer.upload && m_transfer.data) {
        QTcpSocket* data = m_transfer.data;
        if (data->state() == QAbstractSocket::ConnectedState)
            data->disconnectFromHost();
        const Wait wait = waitFor(
            [this] {
                QTcpSocket* d = m_transfer.data;
                return !d || d->state() == QAbstractSocket::UnconnectedState ||
                       (takeTransferReplies() && !m_transfer.finalReply.isCompletion());
            },
            m_idleTimeoutMs);
        if (wait != Wait::Done)
            return statusFromWait(wait);
    }
    const quint64 generation = m_generation;
    const FtpStatus st = waitForFinalReply();
    if (generation == m_generation)
        dropTransfer();
    return st;
}

void FtpClient::abortTransfer()
{
    if (!m_transfer.active) {
        dropTransfer();
        return;
    }
    if (m_transfer.data) {
        m_transfer.data->disconnect(this);
        m_transfer.data->abort();
    }
    // Read the server's answer to the dropped transfer so it is not taken
    // for the reply to the next command.
    const quint64 generation = m_generation;
    if (m_control && m_control->state() == QAbstractSocket::ConnectedState)
        waitForFinalReply();
    if (generation == m_generation)
        dropTransfer();
}

FtpStatus FtpClient::openTransfer(const QByteArray& verb, const QString& remote, TransferType type, bool upload)
{
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_busy, m_generation);
    st = setType(type);
    if (!st.ok())
        return st;
    return startTransfer(verb, remote, upload);
}

FtpStatus FtpClient::openDownload(const QString& remote, TransferType type)
{
    return openTransfer("RETR", remote, type, false);
}

FtpStatus FtpClient::openUpload(const QString& remote, TransferType type)
{
    return openTransfer("STOR", remote, type, true);
}

// ---- listings ----

namespace {

// Feeds complete lines of a listing to a parser as the data arrives.
class LineSplitter {
public:
    template <typename F>
    void feed(QByteArrayView chunk, F&& onLine)
    {
        qsizetype start = 0;
        if (!m_partial.isEmpty()) {
            const qsizetype nl = chunk.indexOf('\n');
            if (nl < 0) {
                m_partial.append(chunk);
                return;
            }
            m_partial.append(chunk.first(nl));
            emitLine(m_partial, onLine);
            m_partial.clear();
            start = nl + 1;
        }
        for (;;) {
            const qsizetype nl = chunk.indexOf('\n', start);
            if (nl < 0)
                break;
            emitLine(chunk.sliced(start, nl - start), onLine);
            start = nl + 1;
        }
        if (start < chunk.size())
            m_partial.append(chunk.sliced(start));
    }
    template <typename F>
    void finish(F&& onLine)
    {
        if (!m_partial.isEmpty())
            emitLine(m_partial, onLine);
        m_partial.clear();
    }

private:
    template <typename F>
    static void emitLine(QByteArrayView line, F&& onLine)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            onLine(line);
    }
    QByteArray m_partial;
};

} // namespace

FtpStatus FtpClient::readListingLines(const std::function<void(QByteArrayView)>& onLine)
{
    LineSplitter lines;
    std::vector<char> buffer(256 * 1024);
    FtpStatus st;
    for (;;) {
        const qint64 n = readData(buffer.data(), qint64(buffer.size()), st);
        if (n < 0)
            return st;
        if (n == 0)
            break;
        lines.feed(QByteArrayView(buffer.data(), n), onLine);
    }
    lines.finish(onLine);
    return finishTransfer();
}

FtpStatus FtpClient::list(const QString& pattern, std::vector<FtpEntry>& entries)
{
    entries.clear();
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_busy, m_generation);
    const bool mlsd = m_hasMlst;
    // LIST gets no pattern: a Unix server would take "*.*" as a glob and hide names without a dot.
    st = startTransfer(mlsd ? "MLSD" : "LIST", QString(), false);
    if (!st.ok())
        return st;

    std::optional<QRegularExpression> filter;
    if (!isAllPattern(pattern)) {
        filter = QRegularExpression(
            QRegularExpression::wildcardToRegularExpression(pattern),
            QRegularExpression::CaseInsensitiveOption);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto onLine = [&](QByteArrayView line) {
        std::optional<FtpEntry> entry =
            mlsd ? FtpListingParser::parseMlsxLine(line) : FtpListingParser::parseListLine(line, now);
        if (!entry || (filter && !filter->match(entry->name).hasMatch()))
            return;
        entries.push_back(std::move(*entry));
    };

    st = readListingLines(onLine);
    for (const FtpEntry& entry : entries) {
        if (!isValidUtf8(entry.rawName))
            m_rawNames.insert(entry.name, entry.rawName);
    }
    return st;
}

FtpStatus FtpClient::findFile(const QString& name, FtpEntry& entry)
{
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_busy, m_generation);
    const QString base = name.section(QLatin1Char('/'), -1);

    if (m_hasMlst) {
        FtpReply reply;
        st = command("MLST", name, reply);
        if (!st.ok())
            return st;
        if (reply.code == 550 || reply.code == 450 || reply.code == 501)
            return FtpStatus::error(FtpCode::NoMoreFiles);
        if (!reply.isCompletion())
            return serverRefused(reply);
        for (qsizetype i = 1; i < reply.lines.size(); ++i) {
            const QString& line = reply.lines.at(i);
            if (!line.startsWith(QLatin1Char(' ')))
                continue;
            // The fact line may name the path as given; only the facts matter here.
            const qsizetype space = line.indexOf(QLatin1Char(' '), 1);
            if (space < 0)
                continue;
            const QString facts = line.left(space + 1) + (base.isEmpty() ? QStringLiteral("x") : base);
            std::optional<FtpEntry> parsed = FtpListingParser::parseMlsxLine(facts.toUtf8());
            if (parsed) {
                parsed->name = base;
                entry = *parsed;
                return st;
            }
        }
        return FtpStatus::error(FtpCode::NoMoreFiles);
    }

    // Without MLST: list the folder that holds the name and pick the entry.
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : name.left(slash));
    st = startTransfer("LIST", parent, false);
    if (!st.ok()) {
        if (st.code == FtpCode::ExtendedError && (m_lastResponse.startsWith(QLatin1String("550")) ||
                                                  m_lastResponse.startsWith(QLatin1String("450"))))
            return FtpStatus::error(FtpCode::NoMoreFiles);
        return st;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<FtpEntry> exact, caseless;
    auto onLine = [&](QByteArrayView line) {
        std::optional<FtpEntry> parsed = FtpListingParser::parseListLine(line, now);
        if (!parsed)
            return;
        if (!exact && parsed->name == base)
            exact = parsed;
        else if (!caseless && parsed->name.compare(base, Qt::CaseInsensitive) == 0)
            caseless = parsed;
    };
    st = readListingLines(onLine);
    if (!st.ok())
        return st;
    if (!exact && !caseless)
        return FtpStatus::error(FtpCode::NoMoreFiles);
    entry = exact ? *exact : *caseless;
    return st;
}

} // namespace velquin
