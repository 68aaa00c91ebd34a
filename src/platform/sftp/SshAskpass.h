#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QProcessEnvironment;

namespace velquin {

// What ssh asked through its askpass program, sorted by what the user is shown.
struct SshAskpassPrompt {
    enum class Kind { HostKey, Password, Passphrase, Other, Confirm, Notice };
    Kind kind = Kind::Other;
    QString text;       // the prompt as ssh wrote it
    QString keyFile;    // Passphrase: the key file named
    QString keyType;    // HostKey: "ED25519", "ECDSA", "RSA" as ssh names them
    QString fingerprint;  // HostKey: "SHA256:..."
    QString host;       // HostKey: the host ssh names ("[127.0.0.1]:2222" is 127.0.0.1 and 2222)
    quint16 port = 22;

    static SshAskpassPrompt classify(const QString& text, const QByteArray& askpassPromptHint);
};

// The window's side of ssh's prompts: ssh runs our program in its askpass mode,
// which hands the prompt over a private local socket (user-only, in a 0700
// folder, with a secret of this connection that ssh's environment carries)
// and prints the answer the window gave. Nothing is written to disk but the
// socket itself and a launcher script that holds no secret.
class SshAskpassRelay : public QObject {
    Q_OBJECT
public:
    // The answer (accepted) or a cancel (false); called inside the waiting event loop.
    using Answer = std::function<bool(const SshAskpassPrompt& prompt, QString& answer)>;

    explicit SshAskpassRelay(QObject* parent = nullptr);
    ~SshAskpassRelay() override;

    // Listens; false with a reason when no private folder or socket can be made.
    bool start(const QString& program, Answer answer, QString* why);
    void stop();
    bool listening() const;
    // SSH_ASKPASS and the rest that ssh needs to reach this relay.
    void addTo(QProcessEnvironment& env) const;
    // Prompts answered so far on this connection.
    int asked() const { return m_asked; }

private:
    void serve();

    std::unique_ptr<QLocalServer> m_server;
    QByteArray m_token;
    QString m_launcher;
    Answer m_answer;
    int m_asked = 0;
};

// The askpass mode of the program: asks the relay named in the environment
// and prints the answer; 1 when there is none (ssh then gives up the prompt).
int runAskpassHelper(const QString& prompt);

// The private folder for sockets and launchers (0700).
QString askpassRuntimeFolder(QString* why);

} // namespace velquin
