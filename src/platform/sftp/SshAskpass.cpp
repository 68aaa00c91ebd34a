#include "platform/sftp/SshAskpass.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace velquin {
namespace {

constexpr char kSocketVar[] = "VELQUIN_ASKPASS_SOCKET";
constexpr char kTokenVar[] = "VELQUIN_ASKPASS_TOKEN";
// A prompt or an answer longer than this is no prompt.
constexpr qint64 kLongest = 64 * 1024;

QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return raw.toHex();
}

QString shellQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Reads one line ending in '\n' from a blocking local socket.
bool readLine(QLocalSocket& socket, QByteArray& line, int timeoutMs)
{
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > kLongest || !socket.waitForReadyRead(timeoutMs))
            return false;
    }
    line = socket.readLine(kLongest);
    line.chop(1);
    return true;
}

} // namespace

SshAskpassPrompt SshAskpassPrompt::classify(const QString& text, const QByteArray& hint)
{
    SshAskpassPrompt p;
    p.text = text;
    static const QRegularExpression fingerprint(QStringLiteral("(\\S+) key fingerprint is (SHA256:\\S+?)\\.?\\s*$"),
                                                QRegularExpression::MultilineOption);
    static const QRegularExpression passphrase(QStringLiteral("^Enter passphrase for (?:key )?'?(.*?)'?:\\s*$"));
    static const QRegularExpression password(QStringLiteral("'s password:\\s*$"));
    if (text.contains(QLatin1String("authenticity of host"))) {
        p.kind = Kind::HostKey;
        static const QRegularExpression named(QStringLiteral("authenticity of host '([^' ]+)"));
        const QString host = named.match(text).captured(1);
        static const QRegularExpression withPort(QStringLiteral("^\\[(.+)\\]:(\\d+)$"));
        if (const auto hp = withPort.match(host); hp.hasMatch()) {
            p.host = hp.captured(1);
            p.port = quint16(hp.captured(2).toUInt());
        } else {
            p.host = host;
        }
        const auto m = fingerprint.match(text);
        if (m.hasMatch()) {
            p.keyType = m.captured(1);
            p.fingerprint = m.captured(2);
        }
        return p;
    }
    if (hint == "none") {
        p.kind = Kind::Notice;
        return p;
    }
    if (hint == "confirm") {
        p.kind = Kind::Confirm;
        return p;
    }
    if (const auto m = passphrase.match(text); m.hasMatch()) {
        p.kind = Kind::Passphrase;
        p.keyFile = m.captured(1);
        return p;
    }
    p.kind = password.match(text).hasMatch() ? Kind::Password : Kind::Other;
    return p;
}

QString askpassRuntimeFolder(QString* why)
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString folder = base + QStringLiteral("/velquin-%1").arg(::geteuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (why)
            *why = QStringLiteral("no private folder for ssh's prompts: %1").arg(folder);
        return QString();
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

SshAskpassRelay::SshAskpassRelay(QObject* parent) : QObject(parent) {}
SshAskpassRelay::~SshAskpassRelay() { stop(); }

bool SshAskpassRelay::listening() const { return m_server && m_server->isListening(); }

bool SshAskpassRelay::start(const QString& program, Answer answer, QString* why)
{
    stop();
    const QString folder = askpassRuntimeFolder(why);
    if (folder.isEmpty())
        return false;
    // One launcher per program: ssh runs the askpass program with the prompt as its only argument.
    m_launcher = folder + QStringLiteral("/askpass-%1").arg(QString::fromLatin1(
                             QByteArray::number(qHash(program), 16)));
    const QByteArray script =
        QStringLiteral("#!/bin/sh\nexec %1 --askpass \"$@\"\n").arg(shellQuoted(program)).toLocal8Bit();
    QFile launcher(m_launcher);
    if (!launcher.exists() || !launcher.open(QIODevice::ReadOnly) || launcher.readAll() != script) {
        launcher.close();
        const QString partial = m_launcher + QStringLiteral(".new");
        QFile out(partial);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(script) != script.size()) {
            if (why)
                *why = QStringLiteral("cannot write %1").arg(partial);
            return false;
        }
        out.close();
        ::chmod(QFile::encodeName(partial).constData(), 0700);
        ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(m_launcher).constData());
    }
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = folder + QStringLiteral("/prompt-") + QString::fromLatin1(randomHex(8));
    if (!m_server->listen(name)) {
        if (why)
            *why = QStringLiteral("cannot listen for ssh's prompts: %1").arg(m_server->errorString());
        m_server.reset();
        return false;
    }
    ::chmod(QFile::encodeName(name).constData(), 0600);
    m_token = randomHex(32);
    m_answer = std::move(answer);
    m_asked = 0;
    connect(m_server.get(), &QLocalServer::newConnection, this, &SshAskpassRelay::serve);
    return true;
}

void SshAskpassRelay::stop()
{
    if (m_server)
        m_server->close();
    m_server.reset();
    m_token.fill('\0');
    m_token.clear();
}

void SshAskpassRelay::addTo(QProcessEnvironment& env) const
{
    if (!listening())
        return;
    env.insert(QStringLiteral("SSH_ASKPASS"), m_launcher);
    // force: askpass even without a display, and never the terminal ssh might have.
    env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    env.insert(QLatin1String(kSocketVar), m_server->fullServerName());
    env.insert(QLatin1String(kTokenVar), QString::fromLatin1(m_token));
}

void SshAskpassRelay::serve()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        socket->setParent(nullptr);
        std::unique_ptr<QLocalSocket> owned(socket);
        // The helper writes its three lines at once; a peer that does not is not ours.
        QByteArray token, hint, prompt;
        if (!readLine(*socket, token, 5000) || !readLine(*socket, hint, 5000) || !readLine(*socket, prompt, 5000))
            continue;
        if (m_token.isEmpty() || token != m_token)
            continue;
        ++m_asked;
        const SshAskpassPrompt asked =
            SshAskpassPrompt::classify(QString::fromUtf8(QByteArray::fromBase64(prompt)), hint);
        QString answer;
        const bool given = m_answer && m_answer(asked, answer);
        QByteArray reply = given ? "1 " + answer.toUtf8().toBase64() + "\n" : QByteArray("0\n");
        socket->write(reply);
        reply.fill('\0');
        socket->waitForBytesWritten(5000);
        socket->disconnectFromServer();
    }
}

int runAskpassHelper(const QString& prompt)
{
    const QByteArray name = qgetenv(kSocketVar);
    QByteArray token = qgetenv(kTokenVar);
    if (name.isEmpty() || token.isEmpty())
        return 1;
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(name));
    if (!socket.waitForConnected(10000))
        return 1;
    socket.write(token + "\n" + qgetenv("SSH_ASKPASS_PROMPT") + "\n" + prompt.toUtf8().toBase64() + "\n");
    token.fill('\0');
    if (!socket.waitForBytesWritten(10000))
        return 1;
    // The user may take their time over a dialog.
    QByteArray line;
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
            return 1;
        socket.waitForReadyRead(-1);
        if (socket.bytesAvailable() > kLongest)
            return 1;
    }
    line = socket.readLine(kLongest);
    if (!line.startsWith("1 "))
        return 1;
    QByteArray answer = QByteArray::fromBase64(line.mid(2).trimmed());
    line.fill('\0');
    answer.append('\n');
    const bool written = ::write(STDOUT_FILENO, answer.constData(), size_t(answer.size())) == answer.size();
    answer.fill('\0');
    return written ? 0 : 1;
}

} // namespace velquin
