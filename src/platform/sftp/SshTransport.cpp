#include "platform/sftp/SshTransport.h"

#include "platform/sftp/SshAskpass.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace velquin {
namespace {

// ssh_config's quoting: each file in double quotes, so folders with spaces stay whole.
QString fileList(const QStringList& files)
{
    QStringList quoted;
    for (const QString& f : files)
        if (!f.isEmpty())
            quoted << QLatin1Char('"') + f + QLatin1Char('"');
    return quoted.join(QLatin1Char(' '));
}

constexpr qint64 kLongestError = 64 * 1024;
constexpr int kSocketBytes = 1024 * 1024;
// sun_path holds 108 bytes; ssh first binds the path with "." and 16 characters added.
constexpr qsizetype kLongestControlPath = 108 - 1 - 17;

} // namespace

SshTransport::SshTransport(QObject* parent) : QObject(parent) {}

SshTransport::~SshTransport() { kill(); }

QStringList SshTransport::arguments(const Options& o)
{
    QStringList known;
    known << o.sessionKnownHosts << o.knownHosts;
    // -v: ssh names the server's key as it checks it (debug lines are kept out of failure texts).
    QStringList args{QStringLiteral("-s"),
                     QStringLiteral("-v"),
                     QStringLiteral("-T"),
                     QStringLiteral("-oClearAllForwardings=yes"),
                     QStringLiteral("-oForwardX11=no"),
                     QStringLiteral("-oForwardAgent=no"),
                     QStringLiteral("-oPermitLocalCommand=no"),
                     QStringLiteral("-oRequestTTY=no"),
                     QStringLiteral("-oStrictHostKeyChecking=ask"),
                     QStringLiteral("-oUpdateHostKeys=no"),
                     QStringLiteral("-oUserKnownHostsFile=") + fileList(known),
                     QStringLiteral("-oConnectTimeout=%1").arg(std::max(1, (o.connectTimeoutMs + 999) / 1000)),
                     QStringLiteral("-oServerAliveInterval=15"),
                     QStringLiteral("-oServerAliveCountMax=4")};
    if (o.batchMode)
        args << QStringLiteral("-oBatchMode=yes");
    if (!o.useAgent)
        args << QStringLiteral("-oIdentityAgent=none");
    // A key file given or "none" keeps ssh from adding its default files; the agent's keys are tried either way.
    if (o.identityFile.isEmpty() && !o.defaultKeys) {
        args << QStringLiteral("-oIdentityFile=none");
    } else if (o.identityFile.isEmpty()) {
        // The usual key files of the home we run in (ssh itself would look in the account's).
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            const QString file = QDir::homePath() + QStringLiteral("/.ssh/") + QLatin1String(name);
            if (QFileInfo::exists(file))
                args << QStringLiteral("-i") << file;
        }
    }
    if (!o.configFile.isEmpty())
        args << QStringLiteral("-F") << o.configFile;
    args << controlArguments(o);
    if (!o.identityFile.isEmpty())
        args << QStringLiteral("-i") << o.identityFile;
    if (o.port != 0)
        args << QStringLiteral("-p") << QString::number(o.port);
    if (!o.user.isEmpty())
        args << QStringLiteral("-l") << o.user;
    // Through a proxy: given here, it wins over a ProxyCommand or ProxyJump of ssh_config.
    if (!o.proxyCommand.isEmpty())
        args << QStringLiteral("-oProxyCommand=") + o.proxyCommand;
    // A host that starts with '-' is a name here, never an option.
    args << QStringLiteral("--") << o.host << QStringLiteral("sftp");
    return args;
}

QStringList SshTransport::controlArguments(const Options& o)
{
    if (o.control == Options::Control::None || o.controlPath.isEmpty())
        return {};
    // ssh expands '%' tokens in the path: ours has none of its own.
    QString path = o.controlPath;
    path.replace(QLatin1Char('%'), QStringLiteral("%%"));
    QStringList args{QStringLiteral("-oControlPath=\"%1\"").arg(path)};
    if (o.control == Options::Control::Master)
        args << QStringLiteral("-oControlMaster=yes") << QStringLiteral("-oControlPersist=no");
    else
        args << QStringLiteral("-oControlMaster=no");
    return args;
}

QByteArray SshTransport::hostKeyRules(const Options& o)
{
    QStringList known;
    known << o.sessionKnownHosts << o.knownHosts;
    QStringList included;
    if (!o.configFile.isEmpty())
        included << o.configFile;
    else
        // ssh reads '~' as the account's home, as it finds its own file.
        included << QStringLiteral("~/.ssh/config") << QStringLiteral("/etc/ssh/ssh_config");
    for (const QString& f : known + included)
        if (f.contains(QLatin1Char('"')) || f.contains(QLatin1Char('\n')) || f.contains(QLatin1Char('\r')))
            return QByteArray();
    QString text = QStringLiteral("Host *\n"
                                  "  StrictHostKeyChecking ask\n"
                                  "  UpdateHostKeys no\n"
                                  "  UserKnownHostsFile %1\n"
                                  "Host *\n")
                       .arg(fileList(known));
    // ssh reads a missing file of an Include as none.
    for (const QString& f : included)
        text += QStringLiteral("Include \"%1\"\n").arg(f);
    return text.toUtf8();
}

QString SshTransport::newControlPath(QString* why)
{
    const QString folder = askpassRuntimeFolder(why);
    if (folder.isEmpty())
        return QString();
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QStringLiteral("/cm-");
    for (int i = 0; i < 10; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    const QString path = folder + name;
    if (QFile::encodeName(path).size() > kLongestControlPath) {
        if (why)
            *why = QStringLiteral("the runtime folder %1 is too long a path for ssh's shared connection").arg(folder);
        return QString();
    }
    return path;
}

bool SshTransport::start(const Options& options, const QProcessEnvironment& env)
{
    kill();
    m_in.clear();
    m_err.clear();
    m_noticesTaken = 0;
    m_startError.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    // The file protocol runs over a socket pair, not QProcess's pipes: ssh moves
    // data through a Unix socket with far fewer wake-ups than through a pipe,
    // and ssh's own sftp talks to it the same way.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        m_startError = QStringLiteral("ssh could not be started (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int childEnd = pair[1];
    for (int fd : pair) {
        const int bytes = kSocketBytes;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // A session of its own: ssh finds no terminal to ask on, and ends with us.
    m_process->setChildProcessModifier([childEnd] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(childEnd, STDIN_FILENO);
        ::dup2(childEnd, STDOUT_FILENO);
    });
    m_channel = std::make_unique<QLocalSocket>();
    if (!m_channel->setSocketDescriptor(pair[0], QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(pair[0]);
        ::close(pair[1]);
        m_channel.reset();
        m_startError = QStringLiteral("ssh could not be started (no channel)");
        return false;
    }
    connect(m_channel.get(), &QLocalSocket::readyRead, this, [this] {
        takeChannel();
        Q_EMIT readable();
    });
    connect(m_channel.get(), &QLocalSocket::bytesWritten, this, &SshTransport::readable);
    connect(m_process.get(), &QProcess::readyReadStandardError, this, [this] {
        m_err.append(m_process->readAllStandardError());
        if (m_err.size() > kLongestError) {
            m_noticesTaken = std::max<qsizetype>(0, m_noticesTaken - (m_err.size() - kLongestError));
            m_err = m_err.right(kLongestError);
        }
    });
    connect(m_process.get(), &QProcess::finished, this, [this] {
        // What ssh wrote before it ended is still read: the socket is no pipe QProcess drains.
        if (m_channel) {
            while (m_channel->waitForReadyRead(0)) {
            }
            takeChannel();
        }
        m_err.append(m_process->readAllStandardError());
        Q_EMIT finished();
    });
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            m_startError = QStringLiteral("ssh could not be started (%1): install openssh-client")
                               .arg(m_process->errorString());
            Q_EMIT finished();
        }
    });
    m_masterSocket = options.control == Options::Control::Master ? options.controlPath : QString();
    m_process->start(options.program, arguments(options));
    ::close(childEnd);
    if (!m_process->waitForStarted(10000)) {
        if (m_startError.isEmpty())
            m_startError = QStringLiteral("ssh could not be started (%1)").arg(m_process->errorString());
        return false;
    }
    return true;
}

void SshTransport::takeChannel()
{
    // Read straight onto the end of what is waiting: one copy less than readAll's.
    const qint64 available = m_channel->bytesAvailable();
    if (available <= 0)
        return;
    const qsizetype had = m_in.size();
    m_in.resize(had + available);
    const qint64 n = m_channel->read(m_in.data() + had, available);
    m_in.resize(had + std::max<qint64>(n, 0));
}

void SshTransport::kill()
{
    if (!m_process)
        return;
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_err.append(m_process->readAllStandardError());
    m_process.reset();
    if (m_channel) {
        m_channel->disconnect(this);
        m_channel->abort();
        m_channel.reset();
    }
    // Killed, ssh leaves its socket behind; the session's other connections then log in on their own.
    if (!m_masterSocket.isEmpty())
        QFile::remove(m_masterSocket);
    m_masterSocket.clear();
}

void SshTransport::detach()
{
    if (!m_process || m_masterSocket.isEmpty() || m_process->state() != QProcess::Running) {
        kill();
        return;
    }
    if (m_channel) {
        m_channel->disconnect(this);
        m_channel->abort();
        m_channel.reset();
    }
    m_process->disconnect(this);
    m_err.append(m_process->readAllStandardError());
    // Nobody reads it any more, but a full stderr pipe would stop ssh: it is drained until ssh ends.
    QProcess* lingering = m_process.release();
    connect(lingering, &QProcess::readyReadStandardError, lingering, [lingering] { lingering->readAllStandardError(); });
    connect(lingering, &QProcess::finished, lingering, &QObject::deleteLater);
    m_masterSocket.clear();
}

qint64 SshTransport::processId() const { return m_process ? m_process->processId() : 0; }

bool SshTransport::running() const { return m_process && m_process->state() == QProcess::Running; }

void SshTransport::write(const QByteArray& bytes)
{
    if (running() && m_channel)
        m_channel->write(bytes);
}

qint64 SshTransport::pendingWrite() const { return m_channel ? m_channel->bytesToWrite() : 0; }

QString SshTransport::errorText() const
{
    if (!m_startError.isEmpty())
        return m_startError;
    QStringList lines;
    for (const QByteArray& line : m_err.split('\n')) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        // ssh's own notices about the known_hosts file it wrote are no reason for anything.
        if (text.isEmpty() || text.startsWith(QLatin1String("Warning: Permanently added")) ||
            text.startsWith(QLatin1String("debug1:")) || text.startsWith(QLatin1String("OpenSSH_")))
            continue;
        lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

QStringList SshTransport::takeNotices()
{
    if (m_process)
        m_err.append(m_process->readAllStandardError());
    QStringList lines;
    for (const QByteArray& line : m_err.mid(m_noticesTaken).split('\n')) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (!text.isEmpty() && !text.startsWith(QLatin1String("debug1:")) && !text.startsWith(QLatin1String("OpenSSH_")))
            lines << text;
    }
    m_noticesTaken = m_err.size();
    return lines;
}

QString SshTransport::debugText() const
{
    QStringList lines;
    for (const QByteArray& line : m_err.split('\n'))
        if (line.startsWith("debug1:"))
            lines << QString::fromLocal8Bit(line).trimmed();
    return lines.join(QLatin1Char('\n'));
}

} // namespace velquin
