#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalSocket;
class QProcess;

namespace velquin {

// The system's ssh, started for one connection as "ssh -s ... HOST sftp":
// its stdin and stdout carry the file protocol, its stderr says why it
// failed. What ssh reads applies (ssh_config, the agent, keys, ProxyJump and
// its algorithm policy); the options given here win over ssh_config where
// they matter: no shell, no terminal, no forwarding, and the host keys
// checked against our files and asked about through askpass.
class SshTransport : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString program = QStringLiteral("ssh");
        QString host;
        quint16 port = 22;        // 0: as ssh_config says (a Host alias's Port), else 22
        QString user;
        // Written by ssh when the user accepts a key for this session: first in the list.
        QString sessionKnownHosts;
        // Ours (written by us when a key is always trusted), then the user's (read only).
        QStringList knownHosts;
        QString identityFile;     // empty: ssh's own choice of keys
        bool defaultKeys = true;  // false: only identityFile and the agent's keys
        QString configFile;       // empty: the user's and the system's ssh_config
        bool useAgent = true;
        bool batchMode = false;   // no prompt can be relayed
        int connectTimeoutMs = 30000;
        // Multiplexing: a master listens on controlPath for the session's
        // other connections (and ends with this one); a client rides on the
        // master there, or logs in on its own where it cannot.
        enum class Control { None, Master, Client };
        Control control = Control::None;
        QString controlPath;
        // ssh's ProxyCommand (SshProxyRelay::proxyCommand); empty: ssh_config's choice.
        QString proxyCommand;
    };

    explicit SshTransport(QObject* parent = nullptr);
    ~SshTransport() override;

    static QStringList arguments(const Options& options);
    // The ssh options of the multiplexing asked for; none without a control path.
    static QStringList controlArguments(const Options& options);
    // An ssh_config for -F that holds our host-key rules first (so they win)
    // and then includes the configuration ssh would read otherwise (configFile,
    // or the user's and the system's). ssh hands -F to the ssh it runs for a
    // ProxyJump host, which so checks that host's key by our rules too; the
    // options of our command line never reach it. Empty when a file name
    // cannot be written into it.
    static QByteArray hostKeyRules(const Options& options);
    // A fresh control path in our private runtime folder, short enough for a
    // Unix socket (ssh binds a longer temporary name first); empty with why.
    static QString newControlPath(QString* why);

    // Starts ssh; false (with errorText()) when it cannot be run.
    bool start(const Options& options, const QProcessEnvironment& env);
    // Ends ssh at once; what it wrote to stderr stays readable.
    void kill();
    // This connection is given up, but a master goes on for the connections
    // that ride on it: our end of its channel closes (its own session ends)
    // and ssh exits by itself once the last of them has ended (ControlPersist=no),
    // still ending with us. Anything else is killed.
    void detach();
    bool running() const;
    qint64 processId() const;
    void write(const QByteArray& bytes);
    // What ssh has written to stdout and not been taken yet.
    QByteArray& incoming() { return m_in; }
    qint64 pendingWrite() const;
    // ssh's stderr so far, lines trimmed of terminal noise.
    QString errorText() const;
    // What ssh wrote on stderr since the last call, debug lines left out
    // (a keyboard-interactive login's name and instruction come before its prompts).
    QStringList takeNotices();
    // ssh's debug lines: what it said of the server's key.
    QString debugText() const;

Q_SIGNALS:
    void readable();
    void finished();

private:
    void takeChannel();

    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QLocalSocket> m_channel;
    QByteArray m_in;
    QByteArray m_err;
    qsizetype m_noticesTaken = 0;
    QString m_startError;
    QString m_masterSocket;   // removed when this master ends
};

} // namespace velquin
