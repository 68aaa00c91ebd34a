#include "platform/sftp/SshConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

namespace velquin::SshConfig {
namespace {

// Larger files are no client configuration anyone wrote.
constexpr qint64 kLargestFile = 8 * 1024 * 1024;

// ssh_config's words: separated by blanks, a word in double quotes may hold them.
QStringList words(const QString& value)
{
    QStringList out;
    QString word;
    bool quoted = false, any = false;
    for (const QChar c : value) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (!quoted && c.isSpace()) {
            if (any)
                out << word;
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        out << word;
    return out;
}

} // namespace

Hosts read(const QByteArray& data, int maxHosts)
{
    Hosts result;
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(data);
    if (decode.hasError()) {
        result.error = QStringLiteral("The file is not valid UTF-8 text.");
        return result;
    }
    QList<qsizetype> block;   // the entries the current Host line names
    bool inMatch = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // "Keyword value" or "Keyword=value"; keywords ignore case.
        static const QRegularExpression split(QStringLiteral("^(\\S+?)\\s*(?:=|\\s)\\s*(.*)$"));
        const auto match = split.match(line);
        if (!match.hasMatch())
            continue;
        const QString key = match.captured(1).toLower();
        const QStringList values = words(match.captured(2).trimmed());
        if (key == QLatin1String("host") || key == QLatin1String("match")) {
            block.clear();
            inMatch = key == QLatin1String("match");
            if (inMatch)
                continue;
            for (const QString& name : values) {
                if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')) ||
                    name.startsWith(QLatin1Char('!')))
                    continue;
                // Named again further down: ssh takes the first value of each keyword.
                qsizetype at = -1;
                for (qsizetype i = 0; i < result.hosts.size() && at < 0; ++i)
                    if (result.hosts[i].alias == name)
                        at = i;
                if (at < 0) {
                    if (result.hosts.size() >= maxHosts) {
                        result.hosts.clear();
                        result.error = QStringLiteral("The file holds more than %1 hosts.").arg(maxHosts);
                        return result;
                    }
                    result.hosts.append(SshConfigHost{name, {}, {}, {}, {}});
                    at = result.hosts.size() - 1;
                }
                if (!block.contains(at))
                    block.append(at);
            }
            continue;
        }
        if (inMatch || values.isEmpty())
            continue;
        const QString& value = values.first();
        for (const qsizetype i : std::as_const(block)) {
            SshConfigHost& h = result.hosts[i];
            QString* field = key == QLatin1String("hostname")       ? &h.hostName
                             : key == QLatin1String("port")         ? &h.port
                             : key == QLatin1String("user")         ? &h.user
                             : key == QLatin1String("identityfile") ? &h.identityFile
                                                                    : nullptr;
            if (field && field->isEmpty())
                *field = value;
        }
    }
    return result;
}

Hosts readFile(const QString& path, int maxHosts)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return Hosts{{}, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString())};
    if (file.size() > kLargestFile)
        return Hosts{{}, QStringLiteral("%1 is too large to be an ssh configuration").arg(path)};
    return read(file.read(kLargestFile), maxHosts);
}

QString userFile() { return QDir::homePath() + QStringLiteral("/.ssh/config"); }

bool resolve(const QString& alias, const QString& configFile, SshConfigHost& resolved, QString* why,
             const QString& sshProgram)
{
    QStringList args;
    if (!configFile.isEmpty())
        args << QStringLiteral("-F") << configFile;
    // A name that starts with '-' is a name here, never an option.
    args << QStringLiteral("-G") << QStringLiteral("--") << alias;
    QProcess ssh;
    ssh.setStandardInputFile(QProcess::nullDevice());
    ssh.start(sshProgram, args);
    if (!ssh.waitForFinished(10000) || ssh.exitStatus() != QProcess::NormalExit || ssh.exitCode() != 0) {
        if (ssh.state() != QProcess::NotRunning) {
            ssh.kill();
            ssh.waitForFinished(2000);
        }
        if (why)
            *why = QStringLiteral("ssh cannot tell what %1 is: %2")
                       .arg(alias, QString::fromLocal8Bit(ssh.readAllStandardError()).trimmed());
        return false;
    }
    resolved = SshConfigHost{alias, {}, {}, {}, {}};
    for (const QByteArray& line : ssh.readAllStandardOutput().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        const QByteArray key = line.left(space);
        const QString value = QString::fromLocal8Bit(line.mid(space + 1)).trimmed();
        if (key == "hostname")
            resolved.hostName = value;
        else if (key == "user")
            resolved.user = value;
        else if (key == "port")
            resolved.port = value;
        else if (key == "identityfile" && resolved.identityFile.isEmpty())
            resolved.identityFile = value;
    }
    return !resolved.hostName.isEmpty();
}

} // namespace velquin::SshConfig
