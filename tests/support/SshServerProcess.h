#pragma once

#include <QList>

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace velquin::test {

// A real OpenSSH server on 127.0.0.1 for SFTP tests: a host key and a user key
// made by ssh-keygen in a temporary folder, public-key login for the account
// running the tests, and the login folder a fresh "root" folder there.
class SshServerProcess {
public:
    SshServerProcess();
    ~SshServerProcess();
    SshServerProcess(const SshServerProcess&) = delete;
    SshServerProcess& operator=(const SshServerProcess&) = delete;

    // One started server for a test suite (its to delete), or null: where sshd
    // cannot run here (the suite's tests skip), or it would not start (failure says why).
    static SshServerProcess* startForSuite(QString* failure);

    // False with a reason (for GTEST_SKIP) when sshd or ssh-keygen is missing.
    static bool available(QString* why);
    bool start(QString* error);
    // sshd_config lines of a test's own (algorithms ...), set before start().
    void setExtraConfig(const QByteArray& lines) { m_extraConfig = lines; }
    void stop();
    // Password and keyboard-interactive logins (through PAM) for the account
    // running the tests, with this password, set before start(). sshd then
    // runs in a mount namespace of its own that sees a shadow file and a PAM
    // service of the test's: nothing of the machine's is changed. Needs root.
    static bool canCheckPasswords(QString* why);
    void setPassword(const QString& password) { m_password = password; }
    // sshd's log so far (LogLevel VERBOSE: one "Accepted ..." line per login).
    QByteArray log();
    // How many logins sshd accepted so far, of any method.
    int acceptedLogins();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString user() const;
    QString privateKeyFile() const;
    QString hostPublicKeyFile() const;   // "type base64 comment"
    QString rootPath() const;            // the login folder, on this machine
    QString createFile(const QString& relPath, const QByteArray& content);
    // Stops (or lets go on) every connection's processes: a server that stalls.
    void pauseSessions(bool pause);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    // Session processes stopped by pauseSessions: they may lose their parent
    // while stopped, so they are ended by their own ids.
    QList<pid_t> m_paused;
    quint16 m_port = 0;
    QByteArray m_extraConfig;
    QString m_password;
    QByteArray m_log;
};

}  // namespace velquin::test
