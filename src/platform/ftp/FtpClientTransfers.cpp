// Data connections and the transfers over them.
#include "platform/ftp/FtpClient.h"

#include "platform/Yield.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace velquin {
namespace {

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

// Only these say the data arrived whole.
bool confirmsTransfer(const FtpReply& reply) { return reply.code == 226 || reply.code == 250; }

} // namespace

FtpStatus FtpClient::setType(TransferType type)
{
    const int wanted = type == TransferType::Ascii ? 'A' : 'I';
    if (m_session.currentType == wanted)
        return FtpStatus::success();
    FtpReply reply;
    FtpStatus st = command("TYPE", QString(QChar(wanted)), NameUse::New, reply);
    if (!st.ok())
        return st;
    if (!reply.isCompletion())
        return FtpStatus::refused(reply.text());
    m_session.currentType = wanted;
    return st;
}

FtpStatus FtpClient::prepareDataConnection()
{
    const QHostAddress peer = m_control.peerAddress();
    bool isV4 = false;
    peer.toIPv4Address(&isV4);
    FtpReply reply;
    FtpStatus st;
    // Through an HTTP proxy the data goes through a socket object that speaks
    // to it; through SOCKS5 it is a descriptor of its own, like a direct one.
    m_data.setDirect(m_directData && m_proxy.type() != QNetworkProxy::HttpProxy);
    // Each data connection resumes the control connection's TLS session; the
    // ticket is read now, since a TLS 1.3 server sends a resumable one only
    // after its handshake.
    if (m_session.protectedData)
        m_data.setTls(m_control.sslConfiguration(), m_session.host, m_session.controlDigest);
    else
        m_data.clearTls();
    m_data.setTlsOnRequest(!m_session.passive);

    if (m_session.passive) {
        int port = -1;
        if (!m_session.noEpsv) {
            st = command("EPSV", QString(), NameUse::New, reply);
            if (!st.ok())
                return st;
            if (reply.code == 229)
                port = parseEpsvPort(reply.lines.first());
            else if (reply.code >= 500 && reply.code <= 504 && (isV4 || proxied()))
                m_session.noEpsv = true;
            else
                return FtpStatus::refused(reply.text());
            if (reply.code == 229 && port < 0)
                return FtpStatus::error(FtpCode::InvalidResponse, reply.lines.first());
        }
        if (port < 0) {
            st = command("PASV", QString(), NameUse::New, reply);
            if (!st.ok())
                return st;
            if (reply.code != 227)
                return FtpStatus::refused(reply.text());
            port = parsePasvPort(reply.lines.first());
            if (port < 0)
                return FtpStatus::error(FtpCode::InvalidResponse, reply.lines.first());
        }
        // Whatever address the server names, data goes to the host we are
        // talking to; through a proxy, to the name the proxy resolved.
        if (proxied())
            m_data.connectThrough(m_proxy, m_session.host, quint16(port));
        else
            m_data.connectTo(peer, quint16(port));
        return FtpStatus::success();
    }

    QHostAddress local = m_control.localAddress();
    bool localV4 = false;
    const quint32 v4 = local.toIPv4Address(&localV4);
    if (localV4)
        local = QHostAddress(v4);
    quint16 port = 0;
    QString why;
    if (!m_data.listen(local, peer, port, why))
        return FtpStatus::error(FtpCode::CannotConnect, why);

    if (!m_session.noEprt) {
        const QString arg = QStringLiteral("|%1|%2|%3|").arg(localV4 ? 1 : 2).arg(local.toString()).arg(port);
        st = command("EPRT", arg, NameUse::New, reply);
        if (!st.ok())
            return st;
        if (reply.isCompletion())
            return st;
        if (!(reply.code >= 500 && reply.code <= 504 && localV4))
            return FtpStatus::refused(reply.text());
        m_session.noEprt = true;
    }
    const QString arg = QStringLiteral("%1,%2,%3,%4,%5,%6")
                            .arg((v4 >> 24) & 0xff)
                            .arg((v4 >> 16) & 0xff)
                            .arg((v4 >> 8) & 0xff)
                            .arg(v4 & 0xff)
                            .arg(port >> 8)
                            .arg(port & 0xff);
    st = command("PORT", arg, NameUse::New, reply);
    if (!st.ok())
        return st;
    return reply.isCompletion() ? st : FtpStatus::refused(reply.text());
}

void FtpClient::dropTransfer()
{
    m_data.close();
    m_transfer = Transfer();
}

FtpStatus FtpClient::clearMarker()
{
    // Some servers forget a marker only once a transfer succeeds; a refused
    // or broken one leaves it for whatever comes next, an upload included.
    if (!m_session.markerLeft || m_transfer.active || !m_control.isOpen())
        return FtpStatus::success();
    m_session.markerLeft = false;
    FtpReply reply;
    return sendRaw("REST", "0", reply);
}

bool FtpClient::takeTransferReplies()
{
    while (m_control.hasReply()) {
        FtpReply reply = m_control.takeReply();
        if (reply.isPreliminary())
            continue;
        if (!m_transfer.finalSeen) {
            m_transfer.finalSeen = true;
            m_transfer.finalReply = std::move(reply);
        }
    }
    return m_transfer.finalSeen;
}

FtpStatus FtpClient::refusedDuringTransfer()
{
    m_control.setLastResponse(m_transfer.finalReply.text());
    return FtpStatus::error(FtpCode::TransferNotCompleted, m_transfer.finalReply.lines.value(0));
}

FtpStatus FtpClient::waitForPassiveConnect()
{
    if (!m_session.passive)
        return FtpStatus::success();
    // Only the TCP connection: a server starts its TLS end once it has the command.
    auto settled = [this] { return !m_data.tcpConnecting() || m_control.isGone(); };
    const Wait wait = waitFor(settled, m_idleTimeoutMs);
    if (wait != Wait::Done)
        return statusFromWait(wait);
    if (m_data.state() == FtpDataChannel::State::Failed)
        return FtpStatus::error(FtpCode::CannotConnect, QStringLiteral("data connection: ") + m_data.errorString());
    if (m_control.isGone())
        return connectionLost();
    return FtpStatus::success();
}

qint64 FtpClient::statedLength(const FtpReply& reply)
{
    // Only the reply's own last words: a file name may hold anything.
    const QString text = reply.lines.value(reply.lines.size() - 1).trimmed();
    static const QRegularExpression length(QStringLiteral("\\((\\d{1,18}) bytes\\)\\.?$"));
    const QRegularExpressionMatch match = length.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

FtpStatus FtpClient::startTransfer(const QByteArray& verb, const QByteArray& rawArg, bool upload, qint64 offset)
{
    // SIZE has no effect on the server's state, so it may ride along with the
    // data connection's set-up; a server that never answers it is not asked.
    m_aheadReply.reset();
    m_announcedSize = -1;
    // A server whose reply to RETR states the file's length says it there: no SIZE.
    const bool statedInReply = m_session.statesLength && offset == 0;
    if (verb == "RETR" && m_sizeWithDownload && !m_session.noSize && m_session.currentType == 'I' && !statedInReply) {
        m_aheadVerb = "SIZE";
        m_aheadArg = rawArg;
    }
    FtpStatus st = prepareDataConnection();
    m_aheadVerb.clear();
    m_aheadArg.clear();
    if (m_aheadReply) {
        const FtpReply& sized = *m_aheadReply;
        const qint64 value = sizeInReply(sized);
        if (value >= 0)
            m_announcedSize = value;
        else if (sized.code == 500 || sized.code == 502)
            m_session.noSize = true;
        m_aheadReply.reset();
    }
    // A refused data connection is said now: sent anyway, the command would
    // leave the server waiting for it until the idle timeout.
    if (st.ok())
        st = waitForPassiveConnect();
    // The restart marker goes right before the command it is for: a server
    // may forget it on PASV or PORT.
    if (st.ok() && offset > 0) {
        FtpReply reply;
        st = sendRaw("REST", QByteArray::number(offset), reply);
        if (st.ok() && reply.code != 350)
            st = FtpStatus::refused(reply.text());
        m_session.markerLeft = st.ok();
        if (st.ok() && m_data.state() == FtpDataChannel::State::Failed)
            st = FtpStatus::error(FtpCode::CannotConnect, QStringLiteral("data connection: ") + m_data.errorString());
    }
    // Every way out before the transfer runs: no data connection, no marker left.
    auto failed = [this](const FtpStatus& status) {
        if (status.code != FtpCode::Cancelled) {
            dropTransfer();
            (void)clearMarker();
        }
        return status;
    };
    if (!st.ok())
        return failed(st);
    st = settleKeepAlive();
    if (!st.ok())
        return failed(st);
    m_transfer = Transfer();
    m_transfer.active = true;
    m_transfer.upload = upload;

    m_control.discardReplies();
    m_control.send(verb, rawArg);
    FtpReply reply;
    st = readReply(reply, m_idleTimeoutMs);
    if (!st.ok())
        return failed(st);
    if (reply.isCompletion()) {
        // Finished before we saw a preliminary reply; the data may still be on its way.
        m_transfer.finalSeen = true;
        m_transfer.finalReply = reply;
    } else if (!reply.isPreliminary()) {
        return failed(FtpStatus::refused(reply.text()));
    } else if (verb == "RETR" && offset == 0 && m_session.currentType == 'I') {
        // "150 Opening BINARY mode data connection for a.txt (1234 bytes)": the
        // file's length as the transfer starts, the same word SIZE would give.
        const qint64 stated = statedLength(reply);
        if (stated >= 0) {
            if (m_announcedSize < 0)
                m_announcedSize = stated;
            m_session.statesLength = true;
        }
    }
    m_data.startTls();
    return waitForDataConnection();
}

FtpStatus FtpClient::waitForDataConnection()
{
    auto ready = [this] {
        if (!m_transfer.active || m_control.isGone())
            return true;
        const FtpDataChannel::State state = m_data.state();
        if (state == FtpDataChannel::State::Connected || state == FtpDataChannel::State::Failed)
            return true;
        return takeTransferReplies() && !m_transfer.finalReply.isCompletion();
    };
    const Wait wait = waitFor(ready, m_idleTimeoutMs);
    if (wait != Wait::Done)
        return statusFromWait(wait);
    if (m_data.isConnected())
        return FtpStatus::success();
    FtpStatus st;
    if (m_transfer.finalSeen && !m_transfer.finalReply.isCompletion())
        st = FtpStatus::refused(m_transfer.finalReply.text());
    else if (m_data.state() == FtpDataChannel::State::Failed)
        st = FtpStatus::error(FtpCode::CannotConnect, QStringLiteral("data connection: ") + m_data.errorString());
    else
        st = connectionLost();
    abortTransfer();
    return st;
}

FtpStatus FtpClient::awaitActivity(const QElapsedTimer& idle)
{
    // The idle clock runs from the last progress, not from this wait.
    const qint64 left = m_idleTimeoutMs - idle.elapsed();
    if (left <= 0)
        return statusFromWait(Wait::TimedOut);
    const quint64 wakes = m_wait.wakes();
    const Wait wait = waitFor([&] { return m_wait.wakes() != wakes; }, int(left));
    // A wait that ran out is the idle timeout, never a sign of progress.
    if (wait != Wait::Done)
        return statusFromWait(wait);
    return FtpStatus::success();
}

qint64 FtpClient::limitedBlock(qint64 want)
{
    if (!m_transfer.limit)
        return want;
    const quint64 generation = m_wait.generation();
    return TokenBucket::acquire(*m_transfer.limit, m_transfer.siteLimit, want, [&](int ms) {
        // A pause is no wait for the server: a timed-out wait is its end.
        (void)waitFor([] { return false; }, ms);
        return !m_wait.cancelledSince(generation) && m_transfer.active;
    });
}

qint64 FtpClient::readData(char* buffer, qint64 maxSize, FtpStatus& status)
{
    // What the limit granted and the read did not fill goes back to it.
    TokenBucket* const limit = m_transfer.limit;
    TokenBucket* const siteLimit = m_transfer.siteLimit;
    const qint64 granted = limitedBlock(maxSize);
    if (granted <= 0) {
        status = FtpStatus::error(FtpCode::Cancelled);
        return -1;
    }
    const qint64 n = readGranted(buffer, granted, status);
    for (TokenBucket* bucket : {limit, siteLimit})
        if (bucket)
            bucket->giveBack(granted - std::max<qint64>(n, 0));
    return n;
}

qint64 FtpClient::readGranted(char* buffer, qint64 maxSize, FtpStatus& status)
{
    QElapsedTimer idle;
    idle.start();
    for (;;) {
        if (!m_transfer.active) {
            status = FtpStatus::error(FtpCode::Cancelled);
            return -1;
        }
        const qint64 n = m_data.read(buffer, maxSize);
        if (n >= 0) {
            status = FtpStatus::success();
            return n;
        }
        if (n == FtpDataChannel::kFailed) {
            takeTransferReplies();
            status = m_transfer.finalSeen && !m_transfer.finalReply.isCompletion()
                         ? refusedDuringTransfer()
                         : FtpStatus::error(FtpCode::TransferNotCompleted, m_data.errorString());
            return -1;
        }
        // Nothing yet: the server may have given up on the control connection meanwhile.
        if (takeTransferReplies() && !m_transfer.finalReply.isCompletion()) {
            status = refusedDuringTransfer();
            return -1;
        }
        if (m_control.isGone()) {
            status = connectionLost();
            return -1;
        }
        m_data.watchReadable();
        status = awaitActivity(idle);
        if (!status.ok())
            return -1;
    }
}

FtpStatus FtpClient::writeData(const char* bytes, qint64 size)
{
    while (size > 0) {
        const qint64 granted = limitedBlock(size);
        if (granted <= 0)
            return FtpStatus::error(FtpCode::Cancelled);
        const FtpStatus st = writeGranted(bytes, granted);
        if (!st.ok())
            return st;
        bytes += granted;
        size -= granted;
    }
    return FtpStatus::success();
}

FtpStatus FtpClient::writeGranted(const char* bytes, qint64 size)
{
    QElapsedTimer idle;
    idle.start();
    while (size > 0) {
        if (!m_transfer.active)
            return FtpStatus::error(FtpCode::Cancelled);
        const qint64 n = m_data.write(bytes, size);
        if (n > 0) {
            bytes += n;
            size -= n;
            idle.restart();
            continue;
        }
        if (n == FtpDataChannel::kFailed) {
            takeTransferReplies();
            return m_transfer.finalSeen && !m_transfer.finalReply.isCompletion()
                       ? refusedDuringTransfer()
                       : FtpStatus::error(FtpCode::TransferNotCompleted, m_data.errorString());
        }
        if (takeTransferReplies() && !m_transfer.finalReply.isCompletion())
            return refusedDuringTransfer();
        if (m_control.isGone())
            return connectionLost();
        if (m_data.direct()) {
            // A few milliseconds for the kernel to take more, then the window
            // runs (close() may come from there).
            const quint64 generation = m_wait.generation();
            m_data.waitWritable(5);
            Yield::slice();
            if (m_wait.cancelledSince(generation))
                return FtpStatus::error(FtpCode::Cancelled);
            if (idle.elapsed() > m_idleTimeoutMs)
                return statusFromWait(Wait::TimedOut);
            continue;
        }
        m_data.watchWritable();
        const FtpStatus st = awaitActivity(idle);
        if (!st.ok())
            return st;
    }
    return FtpStatus::success();
}

FtpStatus FtpClient::waitForFinalReply()
{
    const Wait wait = waitFor([this] { return takeTransferReplies() || m_control.isGone(); }, m_idleTimeoutMs);
    if (wait != Wait::Done)
        return statusFromWait(wait);
    if (!m_transfer.finalSeen)
        return connectionLost();
    m_control.setLastResponse(m_transfer.finalReply.text());
    if (!confirmsTransfer(m_transfer.finalReply))
        return refusedDuringTransfer();
    return FtpStatus::success();
}

FtpStatus FtpClient::waitForDataSent()
{
    // A socket object keeps what it was given; the file is whole on our side
    // only once all of it has gone.
    QElapsedTimer idle;
    idle.start();
    qint64 pending = m_data.pendingWrite();
    while (pending > 0) {
        if (!m_transfer.active)
            return FtpStatus::error(FtpCode::Cancelled);
        if (m_data.state() == FtpDataChannel::State::Failed)
            return FtpStatus::error(FtpCode::TransferNotCompleted, m_data.errorString());
        if (takeTransferReplies() && !m_transfer.finalReply.isCompletion())
            return refusedDuringTransfer();
        if (m_control.isGone())
            return connectionLost();
        const FtpStatus st = awaitActivity(idle);
        if (!st.ok())
            return st;
        const qint64 now = m_data.pendingWrite();
        if (now < pending)
            idle.restart();
        pending = now;
    }
    return FtpStatus::success();
}

FtpStatus FtpClient::waitForDataEnd()
{
    QElapsedTimer idle;
    idle.start();
    char sink[4096];
    for (;;) {
        if (!m_transfer.active)
            return FtpStatus::error(FtpCode::Cancelled);
        const qint64 n = m_data.read(sink, sizeof sink);
        if (n == 0)
            return FtpStatus::success();
        if (n > 0)
            continue;
        const bool refused = takeTransferReplies() && !m_transfer.finalReply.isCompletion();
        if (n == FtpDataChannel::kFailed || refused) {
            return refused ? refusedDuringTransfer()
                           : FtpStatus::error(FtpCode::TransferNotCompleted, m_data.errorString());
        }
        // Confirmed while the connection is still open: the server has the file.
        if (m_transfer.finalSeen)
            return FtpStatus::success();
        if (m_control.isGone())
            return connectionLost();
        m_data.watchReadable();
        const FtpStatus st = awaitActivity(idle);
        if (!st.ok())
            return st;
    }
}

FtpStatus FtpClient::finishTransfer()
{
    if (!m_transfer.active)
        return FtpStatus::error(FtpCode::Cancelled);
    const quint64 generation = m_wait.generation();
    FtpStatus st;
    if (m_transfer.upload) {
        // The server learns the end of the file from our close, then closes
        // its side and confirms. A reset instead of that close means it did
        // not take everything.
        st = waitForDataSent();
        if (st.ok())
            m_data.finishWriting();
        if (st.ok())
            st = waitForDataEnd();
        if (st.ok())
            st = waitForFinalReply();
        else if (st.code != FtpCode::Cancelled && !m_transfer.finalSeen && m_control.isOpen())
            // The server still answers STOR after a broken data connection;
            // unread, that answer would be taken for the next command's.
            (void)waitForFinalReply();
    } else if (m_data.state() != FtpDataChannel::State::Ended) {
        st = FtpStatus::error(FtpCode::TransferNotCompleted, QStringLiteral("the data did not end"));
    } else {
        // Everything came: our close now acknowledges the server's last bytes at
        // once. A server that waits for that before it confirms (vsftpd) would
        // otherwise wait out our delayed acknowledgement, 40 ms a file.
        m_data.close();
        st = waitForFinalReply();
    }
    if (m_wait.cancelledSince(generation))
        return st;
    dropTransfer();
    // Confirmed: the server has used its marker. Otherwise it may keep it.
    if (st.ok())
        m_session.markerLeft = false;
    else
        (void)clearMarker();
    return st;
}

void FtpClient::abortTransfer()
{
    if (!m_transfer.active) {
        dropTransfer();
        (void)clearMarker();
        return;
    }
    m_data.close();
    // Read the server's answer to the dropped transfer so it is not taken
    // for the reply to the next command.
    const quint64 generation = m_wait.generation();
    if (m_control.isOpen())
        (void)waitForFinalReply();
    if (!m_wait.cancelledSince(generation)) {
        dropTransfer();
        (void)clearMarker();
    }
}

FtpStatus FtpClient::openTransfer(const QByteArray& verb, const QString& remote, NameUse use, TransferType type,
                                  bool upload, qint64 offset)
{
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    QByteArray raw;
    st = encodeArgument(remote, use, raw);
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    st = setType(type);
    if (!st.ok())
        return st;
    st = startTransfer(verb, raw, upload, offset);
    if (st.ok()) {
        m_transfer.limit = upload ? &TokenBucket::uploads() : &TokenBucket::downloads();
        m_transfer.siteLimit = (upload ? m_siteLimits.uploads : m_siteLimits.downloads).get();
    }
    return st;
}

FtpStatus FtpClient::openDownload(const QString& remote, TransferType type, qint64 offset)
{
    return openTransfer("RETR", remote, NameUse::Existing, type, false, offset);
}

FtpStatus FtpClient::openUpload(const QString& remote, TransferType type, qint64 offset)
{
    // Continuing a file names an existing one; a new upload names a new one.
    return openTransfer("STOR", remote, offset > 0 ? NameUse::Existing : NameUse::New, type, true, offset);
}

FtpStatus FtpClient::openAppend(const QString& remote, TransferType type)
{
    return openTransfer("APPE", remote, NameUse::Existing, type, true, 0);
}

} // namespace velquin
