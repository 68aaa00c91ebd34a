#pragma once

#include "support/FreePort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

namespace velquin::test {

// A real proxy on 127.0.0.1, started by the test on a free port with its
// configuration in a temporary folder (no system service): dante's danted
// (SOCKS5, no login), microsocks (SOCKS5 with a login) or tinyproxy (HTTP
// CONNECT with Basic authentication).
class ProxyProcess {
public:
    enum class Kind { Dante, MicroSocks, Tinyproxy };
    explicit ProxyProcess(Kind kind) : m_kind(kind) {}
    ~ProxyProcess() { stop(); }

    static QString program(Kind kind)
    {
        switch (kind) {
        case Kind::Dante: return QStringLiteral("danted");
        case Kind::MicroSocks: return QStringLiteral("microsocks");
        case Kind::Tinyproxy: return QStringLiteral("tinyproxy");
        }
        return {};
    }
    bool withLogin() const { return m_kind != Kind::Dante; }
    QString user() const { return withLogin() ? QStringLiteral("proxyuser") : QString(); }
    QString password() const { return withLogin() ? QStringLiteral("pr0xy-pass") : QString(); }
    quint16 port() const { return m_port; }
    // All the proxy has written so far (microsocks and danted: a line for each connection it makes).
    QString output()
    {
        if (m_process)
            m_output += QString::fromLocal8Bit(m_process->readAll());
        return m_output;
    }

    // Waits until what the proxy wrote satisfies done (it logs a connection
    // around the time it makes it, not before the client sees it).
    bool waitForOutput(const std::function<bool(const QString&)>& done, int ms = 15000)
    {
        QDeadlineTimer deadline(ms);
        while (!done(output())) {
            if (!m_process || deadline.hasExpired())
                return false;
            m_process->waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
        }
        return true;
    }

    // False with the reason when the proxy cannot run here.
    bool start(QString* why)
    {
        const QString path = QStandardPaths::findExecutable(program(m_kind), {"/usr/sbin", "/usr/bin", "/sbin"});
        if (path.isEmpty()) {
            *why = program(m_kind) + QStringLiteral(" is not installed");
            return false;
        }
        m_dir = std::make_unique<QTemporaryDir>();
        // A port the kernel just handed out may be taken meanwhile: a few tries.
        for (int attempt = 0; attempt < 3; ++attempt) {
            {
                QTcpServer probe;
                if (!listenOnFreePort(probe)) {
                    *why = QStringLiteral("no free port");
                    return false;
                }
                m_port = probe.serverPort();
            }
            m_process = std::make_unique<QProcess>();
            m_process->setProcessChannelMode(QProcess::MergedChannels);
            m_process->start(path, arguments());
            if (!m_process->waitForStarted(10000)) {
                *why = program(m_kind) + QStringLiteral(" did not start: ") + m_process->errorString();
                return false;
            }
            if (listening())
                return true;
            *why = program(m_kind) + QStringLiteral(" did not listen: ") +
                   QString::fromLocal8Bit(m_process->readAll()).trimmed();
            stop();
        }
        return false;
    }

    void stop()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

private:
    QStringList arguments()
    {
        const QString conf = m_dir->filePath(QStringLiteral("proxy.conf"));
        QFile file(conf);
        QString text;
        switch (m_kind) {
        case Kind::Dante:
            text = QStringLiteral("logoutput: stderr\n"
                                  "internal: 127.0.0.1 port = %1\n"
                                  "external: 127.0.0.1\n"
                                  "clientmethod: none\n"
                                  "socksmethod: none\n"
                                  "user.privileged: root\n"
                                  "user.unprivileged: nobody\n"
                                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect }\n")
                       .arg(m_port);
            break;
        case Kind::Tinyproxy:
            text = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                                  "User nobody\nGroup nogroup\nBasicAuth %2 %3\n")
                       .arg(m_port)
                       .arg(user(), password());
            break;
        case Kind::MicroSocks:
            return {"-i", "127.0.0.1", "-p", QString::number(m_port), "-u", user(), "-P", password()};
        }
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
        file.close();
        if (m_kind == Kind::Dante)
            return {"-f", conf, "-N", "1", "-p", m_dir->filePath(QStringLiteral("danted.pid"))};
        return {"-d", "-c", conf};
    }

    bool listening()
    {
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (m_process->state() != QProcess::Running)
                return false;
            QTcpSocket probe;
            probe.setProxy(QNetworkProxy::NoProxy);
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(500))
                return true;
            m_process->waitForReadyRead(50);
        }
        return false;
    }

    Kind m_kind;
    quint16 m_port = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_output;
};

} // namespace velquin::test
