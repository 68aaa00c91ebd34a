#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QProcess;
class QTemporaryDir;

namespace velquin::test {

// tests/support/sftpserver.py (paramiko) on 127.0.0.1: user "tester" with the
// password "secret", by password or by two keyboard-interactive prompts
// ("Password: " hidden, "Favourite colour: " shown, answered "blue").
class ScriptedSftpServer {
public:
    enum class Mode { Password, KeyboardInteractive };
    explicit ScriptedSftpServer(Mode mode);
    ~ScriptedSftpServer();
    ScriptedSftpServer(const ScriptedSftpServer&) = delete;
    ScriptedSftpServer& operator=(const ScriptedSftpServer&) = delete;

    static bool available(QString* why);
    bool start(QString* error);
    quint16 port() const { return m_port; }
    QString rootPath() const;
    QByteArray hostKeyBlob() const;
    // The fault the script plays from now on (see sftpserver.py: "drop-read
    // 300000", "stall-auth" ...); empty for none.
    bool setFault(const QByteArray& fault);
    // Everything the script printed so far ("AUTH tester" when a client named its user).
    QByteArray output();

private:
    Mode m_mode;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

}  // namespace velquin::test
