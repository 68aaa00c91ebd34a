/*
 * Small helpers for archive tests: they make files with repeatable content, run command line tools
 * on them and read back what came out. A test writes its input with writeFile, filling it from
 * noise or prose, hands the path to runTool, and compares the result through readFile or treeOf.
 * Nothing is kept between calls, and failures come back as values instead of exceptions.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <ostream>

// Readable strings in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace velquin::test {

struct ToolRun {
    int exitCode = -1;
    QString output; // stdout and stderr together
};

// Runs an outside tool (unzip, 7z, zip) to the end.
inline ToolRun runTool(const QString& program, const QStringList& arguments, const QString& folder = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(60000)) {
        run.output = QStringLiteral("cannot start %1").arg(program);
        return run;
    }
    // The tool sees end of input at once, so one that asks for a password or a confirmation cannot
    // sit waiting for an answer.
    process.closeWriteChannel();
    process.waitForFinished(600000);
    run.output = QString::fromLocal8Bit(process.readAll());
    // A crashed tool gives -1, the same as one that could not be started, so comparing with 0
    // catches both.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    // QFile::open does not create missing folders, so a path such as pack/sub/c.txt needs them
    // made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes that do not compress, from a fixed seed so a run can be repeated.
inline QByteArray noise(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

// Text that compresses well but not trivially.
inline QByteArray prose(int lines, quint32 seed)
{
    static const char* words[] = {"archive", "folder", "transfer", "queue", "server", "listing",
                                  "session", "window",  "progress", "backup", "remote", "local"};
    QRandomGenerator random(seed);
    QByteArray text;
    for (int line = 0; line < lines; ++line) {
        for (int w = 0; w < 12; ++w) {
            text += words[random.bounded(12)];
            text += ' ';
        }
        text += QByteArray::number(random.bounded(100000)) + '\n';
    }
    return text;
}

// Every file and folder under `root`, relative, sorted; links included.
inline QStringList treeOf(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order; sorting lets callers compare with a fixed list.
    found.sort();
    return found;
}

} // namespace velquin::test
