#include "platform/ftp/FtpClient.h"

#include "platform/ftp/FtpText.h"


namespace velquin {
namespace {

bool isKnownPath(const QByteArray& folder) { return folder.startsWith('/'); }

// "/a/b/../c/./d" -> "/a/c/d"; only for slash-separated paths.
QByteArray normalizePath(const QByteArray& path)
{
    QList<QByteArray> parts;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    QByteArray result = "/";
    result += parts.join('/');
    return result;
}

} // namespace

FtpClient::FtpClient(QObject* parent) : QObject(parent)
{
    connect(&m_control, &FtpControlChannel::activity, this, &FtpClient::wake);
    connect(&m_data, &FtpDataChannel::activity, this, &FtpClient::wake);
    connect(&m_data, &FtpDataChannel::refused, this, [this](const QString& address) {
        m_control.addTrace(QStringLiteral("! refused a data connection from %1").arg(address));
    });
}

FtpClient::~FtpClient()
{
    m_wait.cancel();
    m_data.close();
    m_control.abort();
}

bool FtpClient::hasConnection() const { return m_session.loggedIn && m_control.isOpen(); }

void FtpClient::applyOptions(const RemoteOptions& options)
{
    m_connectTimeoutMs = options.connectTimeoutMs;
    m_idleTimeoutMs = options.idleTimeoutMs;
    m_listHidden = options.listHidden;
    m_linksAsLinks = options.linksAsLinks;
    m_tlsMode = options.tlsMode;
    // A name no codec knows reads as the default rather than not at all.
    m_names = NameCodec::forCharset(options.nameCharset).value_or(NameCodec());
    m_certificateQuery = options.certificateQuery;
    m_downgradeQuery = options.downgradeQuery;
    m_plainQuery = options.plainQuery;
    m_trustStore = options.trustStore;
    m_proxyChoice = options.proxy;
    m_siteLimits = options.siteLimits;
    m_control.setTraceListener(options.traceListener);
}

FtpStatus FtpClient::connectionLost() const
{
    if (m_control.unreadable())
        return FtpStatus::error(FtpCode::InvalidResponse, m_control.unreadableReason());
    return FtpStatus::error(FtpCode::ConnectionClosed);
}

FtpStatus FtpClient::statusFromWait(Wait wait)
{
    switch (wait) {
    case Wait::Done:
        return FtpStatus::success();
    case Wait::Cancelled:
        return FtpStatus::error(FtpCode::Cancelled);
    case Wait::TimedOut:
        break;
    }
    // A late reply would be taken for the answer to the next command:
    // the connection cannot be used any more.
    dropTransfer();
    m_control.abort();
    return FtpStatus::error(FtpCode::TimedOut);
}

FtpStatus FtpClient::checkReady()
{
    if (!m_session.loggedIn)
        return FtpStatus::error(FtpCode::NotConnected);
    if (m_wait.busy() || m_transfer.active)
        return FtpStatus::error(FtpCode::TransferInProgress);
    if (!m_control.isOpen())
        return connectionLost();
    return FtpStatus::success();
}

FtpStatus FtpClient::encodeArgument(const QString& arg, NameUse use, QByteArray& out) const
{
    // A line break would let a name smuggle in a command of its own.
    if (arg.contains(QLatin1Char('\r')) || arg.contains(QLatin1Char('\n')) || arg.contains(QChar(0)))
        return FtpStatus::error(FtpCode::InvalidParameter, QStringLiteral("a name may not contain a line break"));
    out = m_names.encode(arg);
    // A name the user typed is encoded as the server's names are; a listed or reported one goes back as it came.
    if (use == NameUse::New || arg.isEmpty())
        return FtpStatus::success();
    if (const QByteArray path = m_session.rawNames.path(arg); !path.isEmpty()) {
        out = path;
        return FtpStatus::success();
    }
    const qsizetype slash = arg.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        const QByteArray raw = m_session.rawNames.nameIn(m_session.folder, arg);
        if (!raw.isEmpty())
            out = raw;
        return FtpStatus::success();
    }
    // A path: the folder part as reported or listed, the last part as listed in that folder.
    const QString parent = slash == 0 ? QStringLiteral("/") : arg.left(slash);
    const QString base = arg.mid(slash + 1);
    QByteArray parentRaw = m_session.rawNames.path(parent);
    if (parentRaw.isEmpty() && !parent.contains(QLatin1Char('/')))
        parentRaw = m_session.rawNames.nameIn(m_session.folder, parent);
    if (parentRaw.isEmpty())
        parentRaw = m_names.encode(parent);
    QByteArray key;
    if (parentRaw.startsWith('/'))
        key = normalizePath(parentRaw);
    else if (isKnownPath(m_session.folder))
        key = normalizePath(m_session.folder + '/' + parentRaw);
    QByteArray baseRaw = key.isEmpty() ? QByteArray() : m_session.rawNames.nameIn(key, base);
    if (baseRaw.isEmpty())
        baseRaw = m_names.encode(base);
    out = parentRaw + (parentRaw.endsWith('/') ? QByteArray() : QByteArray("/")) + baseRaw;
    return FtpStatus::success();
}

void FtpClient::enterFolder(const QByteArray& rawArg)
{
    QByteArray next;
    if (rawArg.startsWith('/'))
        next = normalizePath(rawArg);
    else if (isKnownPath(m_session.folder))
        next = normalizePath(m_session.folder + '/' + rawArg);
    else
        next = "\x01" + QByteArray::number(++m_session.unknownFolders);
    m_session.folder = next;
    m_session.atLoginFolder = false;
    if (isKnownPath(next))
        m_session.rawNames.addPath(next, m_names);
}

void FtpClient::learnFolder(const QByteArray& rawPath)
{
    const QByteArray key = isKnownPath(rawPath) ? normalizePath(rawPath) : rawPath;
    // Names listed before we knew where we were belong to this path.
    if (!isKnownPath(m_session.folder))
        m_session.rawNames.moveFolder(m_session.folder, key);
    m_session.folder = key;
    m_session.rawNames.addPath(rawPath, m_names);
}

FtpStatus FtpClient::readReply(FtpReply& reply, int timeoutMs)
{
    const Wait wait = waitFor([&] { return m_control.hasReply() || m_control.isGone(); }, timeoutMs);
    if (wait != Wait::Done)
        return statusFromWait(wait);
    if (!m_control.hasReply())
        return connectionLost();
    reply = m_control.takeReply();
    return FtpStatus::success();
}

FtpStatus FtpClient::settleKeepAlive()
{
    if (!m_session.noopPending)
        return FtpStatus::success();
    m_session.noopPending = false;
    FtpReply reply;
    do {
        const FtpStatus st = readReply(reply, m_idleTimeoutMs);
        if (!st.ok())
            return st;
    } while (reply.isPreliminary());
    return FtpStatus::success();
}

void FtpClient::keepAlive()
{
    if (!m_session.loggedIn || m_wait.busy() || m_transfer.active || m_session.noopPending || !m_control.isOpen())
        return;
    m_control.discardReplies();
    m_control.send("NOOP");
    m_session.noopPending = true;
}

FtpStatus FtpClient::sendRaw(const QByteArray& verb, const QByteArray& arg, FtpReply& reply)
{
    if (!m_control.isOpen())
        return connectionLost();
    if (m_session.markerLeft && verb != "REST") {
        const FtpStatus cleared = clearMarker();
        if (!cleared.ok())
            return cleared;
    }
    FtpStatus settled = settleKeepAlive();
    if (!settled.ok())
        return settled;
    m_control.discardReplies(); // anything unread by now came unasked
    FtpStatus st;
    if (!m_aheadVerb.isEmpty()) {
        // Both lines in one write; the replies come back in order.
        m_control.send(m_aheadVerb, m_aheadArg, false);
        m_aheadVerb.clear();
        m_aheadArg.clear();
        m_control.send(verb, arg);
        FtpReply ahead;
        do {
            st = readReply(ahead, m_idleTimeoutMs);
            if (!st.ok())
                return st;
        } while (ahead.isPreliminary());
        m_aheadReply = ahead;
    } else {
        m_control.send(verb, arg);
    }
    do {
        st = readReply(reply, m_idleTimeoutMs);
        if (!st.ok())
            return st;
    } while (reply.isPreliminary());
    return st;
}

FtpStatus FtpClient::command(const QByteArray& verb, const QString& arg, NameUse use, FtpReply& reply)
{
    QByteArray encoded;
    const FtpStatus st = encodeArgument(arg, use, encoded);
    if (!st.ok())
        return st;
    return sendRaw(verb, encoded, reply);
}

FtpStatus FtpClient::simpleCommand(const QByteArray& verb, const QString& arg, NameUse use)
{
    FtpStatus st = checkReady();
    if (!st.ok())
        return st;
    BusyScope busy(m_wait);
    FtpReply reply;
    st = command(verb, arg, use, reply);
    if (!st.ok())
        return st;
    return reply.isCompletion() ? FtpStatus::success() : FtpStatus::refused(reply.text());
}

void FtpClient::close()
{
    m_wait.cancel();
    dropTransfer();
    m_control.quit();
    m_session.loggedIn = false;
}

} // namespace velquin
