#pragma once

// Whole-file reads and writes for tests.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace velquin::test {

// The file's bytes, or "<missing>" when it cannot be read (never equal to real content in a test).
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
inline QByteArray readFile(const QString& path)
{
    return readAll(path);
}

// Replaces the file's content; false when it could not be written whole.
inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace velquin::test
