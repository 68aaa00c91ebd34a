#include "support/SshServerProcess.h"

#include "support/FreePort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velquin::test {
namespace {

const QString kSshd = QStringLiteral("/usr/sbin/sshd");
const QString kKeygen = QStringLiteral("/usr/bin/ssh-keygen");

QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent)
            found.append(pid);
    }
    return found;
}

bool keygen(const QString& file, QString* error)
{
    QProcess p;
    p.start(kKeygen, {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                      QString(), QStringLiteral("-f"), file});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        *error = QStringLiteral("ssh-keygen failed: %1").arg(QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

// A shadow file like the machine's with the account's password hash replaced.
bool writeShadow(const QString& file, const QString& user, const QString& password, QString* error)
{
    QProcess hash;
    hash.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")});
    hash.write(password.toUtf8() + '\n');
    hash.closeWriteChannel();
    if (!hash.waitForFinished(30000) || hash.exitCode() != 0) {
        *error = QStringLiteral("openssl passwd failed");
        return false;
    }
    const QByteArray crypted = hash.readAllStandardOutput().trimmed();
    QFile machine(QStringLiteral("/etc/shadow"));
    if (!machine.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read /etc/shadow");
        return false;
    }
    QByteArray out;
    bool found = false;
    for (const QByteArray& line : machine.readAll().split('\n')) {
        QList<QByteArray> fields = line.split(':');
        if (fields.size() > 2 && fields[0] == user.toLocal8Bit()) {
            fields[1] = crypted;
            found = true;
        }
        if (!line.isEmpty())
            out += fields.join(':') + '\n';
    }
    QFile shadow(file);
    if (!found || !shadow.open(QIODevice::WriteOnly) || shadow.write(out) != out.size()) {
        *error = QStringLiteral("cannot write the test's shadow file");
        return false;
    }
    shadow.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

} // namespace

SshServerProcess* SshServerProcess::startForSuite(QString* failure)
{
    failure->clear();
    QString why;
    if (!available(&why))
        return nullptr;
    auto server = std::make_unique<SshServerProcess>();
    if (!server->start(&why)) {
        *failure = why;
        return nullptr;
    }
    return server.release();
}

SshServerProcess::SshServerProcess() = default;
SshServerProcess::~SshServerProcess() { stop(); }

bool SshServerProcess::available(QString* why)
{
    if (!QFileInfo(kSshd).isExecutable() || !QFileInfo(kKeygen).isExecutable()) {
        *why = QStringLiteral("openssh-server is not installed");
        return false;
    }
    return true;
}

bool SshServerProcess::canCheckPasswords(QString* why)
{
    if (!available(why))
        return false;
    if (::geteuid() != 0) {
        *why = QStringLiteral("password logins need sshd to run as root");
        return false;
    }
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0 ||
        !QFileInfo::exists(QStringLiteral("/etc/pam.d/sshd")) || !QFileInfo::exists(QStringLiteral("/usr/bin/openssl"))) {
        *why = QStringLiteral("no mount namespace (unshare -m), PAM service or openssl for a test's own passwords");
        return false;
    }
    return true;
}

QByteArray SshServerProcess::log()
{
    if (m_process)
        m_log += m_process->readAll();
    return m_log;
}

int SshServerProcess::acceptedLogins()
{
    // "Accepted publickey for root from ...", not "Accepted key ... found at" (a key offered).
    static const QRegularExpression accepted(QStringLiteral("^Accepted \\S+ for "),
                                             QRegularExpression::MultilineOption);
    int n = 0;
    for (auto it = accepted.globalMatch(QString::fromLocal8Bit(log())); it.hasNext(); it.next())
        ++n;
    return n;
}

QString SshServerProcess::user() const
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

QString SshServerProcess::privateKeyFile() const { return m_dir->filePath(QStringLiteral("userkey")); }
QString SshServerProcess::hostPublicKeyFile() const { return m_dir->filePath(QStringLiteral("hostkey.pub")); }
QString SshServerProcess::rootPath() const { return m_dir->filePath(QStringLiteral("root")); }

QString SshServerProcess::createFile(const QString& relPath, const QByteArray& content)
{
    const QString path = rootPath() + QLatin1Char('/') + relPath;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

bool SshServerProcess::start(QString* error)
{
    if (!available(error))
        return false;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid() || !QDir().mkpath(rootPath())) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString dir = m_dir->path();
    if (!keygen(dir + QStringLiteral("/hostkey"), error) || !keygen(dir + QStringLiteral("/userkey"), error))
        return false;
    if (!QFile::copy(dir + QStringLiteral("/userkey.pub"), dir + QStringLiteral("/authorized_keys"))) {
        *error = QStringLiteral("cannot write authorized_keys");
        return false;
    }
    // Run as root, sshd wants its privilege-separation folder (made at boot on a normal system).
    if (::geteuid() == 0)
        ::mkdir("/run/sshd", 0755);
    const bool passwords = !m_password.isEmpty();
    if (passwords) {
        if (!canCheckPasswords(error) || !writeShadow(dir + QStringLiteral("/shadow"), user(), m_password, error))
            return false;
        QFile pam(dir + QStringLiteral("/pam"));
        if (!pam.open(QIODevice::WriteOnly) ||
            pam.write("auth required pam_unix.so\n"
                      "account required pam_permit.so\n"
                      "session required pam_permit.so\n"
                      "password required pam_deny.so\n") < 0) {
            *error = QStringLiteral("cannot write the test's PAM service");
            return false;
        }
    }
    m_log.clear();
    const QString config = dir + QStringLiteral("/sshd_config");
    QFile conf(config);
    if (!conf.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write the sshd configuration");
        return false;
    }
    conf.write(QStringLiteral("HostKey %1/hostkey\n"
                              "ListenAddress 127.0.0.1\n"
                              "AuthorizedKeysFile %1/authorized_keys\n"
                              "StrictModes no\n"
                              "PubkeyAuthentication yes\n"
                              "PasswordAuthentication %2\n"
                              "KbdInteractiveAuthentication %2\n"
                              "UsePAM %2\n"
                              "PermitRootLogin yes\n"
                              "PidFile none\n"
                              "LogLevel VERBOSE\n"
                              "MaxStartups 100\n"
                              "Subsystem sftp internal-sftp -d %1/root\n")
                   .arg(dir, passwords ? QStringLiteral("yes") : QStringLiteral("no"))
                   .toLocal8Bit());
    conf.write(m_extraConfig);
    conf.close();

    for (int attempt = 0; attempt < 3; ++attempt) {
        QTcpServer probe;
        if (!listenOnFreePort(probe)) {
            *error = QStringLiteral("cannot find a free port");
            return false;
        }
        m_port = probe.serverPort();
        probe.close();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        const QStringList sshd{kSshd, QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config,
                               QStringLiteral("-p"), QString::number(m_port)};
        if (!passwords) {
            m_process->start(sshd.first(), sshd.mid(1));
        } else {
            // The binds are seen by this sshd alone; sh and then sshd take unshare's process id.
            m_process->start(QStringLiteral("unshare"),
                             QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                         QStringLiteral("mount --bind \"$0\" /etc/shadow && mount --bind \"$1\" "
                                                        "/etc/pam.d/sshd && shift && exec \"$@\""),
                                         dir + QStringLiteral("/shadow"), dir + QStringLiteral("/pam")} +
                                 sshd);
        }
        if (!m_process->waitForStarted(10000)) {
            *error = QStringLiteral("sshd did not start");
            return false;
        }
        // Ready once it greets a connection with its version line.
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
            QTcpSocket probeSocket;
            probeSocket.connectToHost(host(), m_port);
            if (probeSocket.waitForConnected(1000) && probeSocket.waitForReadyRead(5000) &&
                probeSocket.readAll().startsWith("SSH-2.0"))
                return true;
            m_process->waitForFinished(50);
        }
        *error = QStringLiteral("sshd did not answer: %1").arg(QString::fromLocal8Bit(log()));
        stop();
    }
    return false;
}

void SshServerProcess::pauseSessions(bool pause)
{
    if (!pause) {
        for (const pid_t pid : std::as_const(m_paused))
            ::kill(pid, SIGCONT);
        m_paused.clear();
    }
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    QList<pid_t> pending = childrenOf(::pid_t(m_process->processId()));
    while (!pending.isEmpty()) {
        const pid_t pid = pending.takeFirst();
        ::kill(pid, pause ? SIGSTOP : SIGCONT);
        if (pause)
            m_paused.append(pid);
        pending += childrenOf(pid);
    }
}

void SshServerProcess::stop()
{
    // Sessions paused earlier end too, even when their parent is gone.
    for (const pid_t pid : std::as_const(m_paused))
        ::kill(pid, SIGTERM);
    pauseSessions(false);
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Each connection has processes of its own that outlive the listener.
        const auto pid = ::pid_t(m_process->processId());
        ::kill(pid, SIGSTOP);
        for (pid_t child : childrenOf(pid)) {
            for (pid_t grandchild : childrenOf(child))
                ::kill(grandchild, SIGTERM);
            ::kill(child, SIGTERM);
        }
        m_process->terminate();
        ::kill(pid, SIGCONT);
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
    }
    m_process.reset();
}

}  // namespace velquin::test
