/*
 * Runs the Python SFTP script as a child process and talks to it through its output and a
 * temporary folder. start() makes the folder and host key, launches the script and waits for the
 * line that names its port. The paths, the host key and setFault() all rest on that folder, so
 * start() must come before them. The script's output gathers in m_output, which both start() and
 * output() fill.
 */
#include "support/ScriptedSftpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>

namespace velquin::test {
namespace {
const QString kPython = QStringLiteral("/usr/bin/python3");   // the one with Debian's paramiko
QString script() { return QStringLiteral(VELQUIN_TEST_SUPPORT_DIR "/sftpserver.py"); }
} // namespace

ScriptedSftpServer::ScriptedSftpServer(Mode mode) : m_mode(mode) {}

// The script is killed and waited for here, before the members go, so it has ended by the time its
// temporary folder is removed.
ScriptedSftpServer::~ScriptedSftpServer()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

bool ScriptedSftpServer::available(QString* why)
{
    QProcess probe;
    // Importing the module in the same interpreter that start() uses tests both at once: a missing
    // python3 or a failed import gives false.
    probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import paramiko")});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
        *why = QStringLiteral("python3-paramiko is not installed");
        return false;
    }
    return true;
}

QString ScriptedSftpServer::rootPath() const { return m_dir->filePath(QStringLiteral("root")); }

QByteArray ScriptedSftpServer::hostKeyBlob() const
{
    QFile f(m_dir->filePath(QStringLiteral("hostkey.pub")));
    // The public key file reads "type base64 comment", so field 1 is the key itself. A file that
    // cannot be read gives an empty result.
    return f.open(QIODevice::ReadOnly) ? QByteArray::fromBase64(f.readAll().split(' ').value(1)) : QByteArray();
}

bool ScriptedSftpServer::setFault(const QByteArray& fault)
{
    // Whole or not at all: the script may read it at any moment.
    QSaveFile f(m_dir->filePath(QStringLiteral("fault")));
    // The new content takes the file's name only at commit(). After a short write the earlier
    // fault stays in place.
    return f.open(QIODevice::WriteOnly) && f.write(fault) == fault.size() && f.commit();
}

QByteArray ScriptedSftpServer::output()
{
    // Reading empties the process's buffer, so the pieces are added up to keep the whole output.
    if (m_process)
        m_output += m_process->readAllStandardOutput();
    return m_output;
}

bool ScriptedSftpServer::start(QString* error)
{
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid() || !QDir().mkpath(rootPath())) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    QProcess keygen;
    // ssh-keygen writes the public half beside the private one as hostkey.pub, which hostKeyBlob()
    // reads.
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-f"), m_dir->filePath(QStringLiteral("hostkey"))});
    if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0) {
        *error = QStringLiteral("ssh-keygen failed");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    // Runs in the child before the script starts. The kernel then sends SIGTERM when the thread
    // that started it ends, so a crashed test leaves no server behind.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(kPython, {script(), QStringLiteral("--root"), rootPath(), QStringLiteral("--hostkey"),
                               m_dir->filePath(QStringLiteral("hostkey")), QStringLiteral("--mode"),
                               m_mode == Mode::Password ? QStringLiteral("password") : QStringLiteral("kbd"),
                               QStringLiteral("--control"), m_dir->path()});
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && m_process->state() != QProcess::NotRunning) {
        // Short waits let the loop notice the deadline or an early exit of the script.
        m_process->waitForReadyRead(100);
        output();
        const qsizetype at = m_output.indexOf("PORT ");
        const qsizetype end = m_output.indexOf('\n', at);
        // Only a finished line counts, as the number may arrive in pieces. In "PORT 40123\n" at is
        // 0 and end is 10, so five characters from position 5 are the port.
        if (at >= 0 && end > at) {
            m_port = quint16(m_output.mid(at + 5, end - at - 5).trimmed().toUInt());
            return m_port != 0;
        }
    }
    *error = QStringLiteral("the SFTP script did not start: %1")
                 .arg(QString::fromLocal8Bit(m_output + m_process->readAllStandardError()));
    return false;
}

}  // namespace velquin::test
