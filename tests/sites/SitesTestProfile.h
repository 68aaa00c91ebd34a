/*
 * Gives the tests a second view of an address book, through SQL on a connection separate from the
 * store's and through the raw bytes on disk. RawDb keeps just its connection's name and looks the
 * connection up for each statement. Failures go to gtest, so callers get no error code.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include "support/TempHome.h"

#include <iterator>

namespace velquin::test {

using TempProfile = TempHome;

// Plain SQL on the address book file, the way another program would see it.
class RawDb {
public:
    explicit RawDb(const QString& file) : m_name(QStringLiteral("raw-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~RawDb()
    {
        // The temporary handle dies with this statement, so removeDatabase below finds no copy of
        // the connection in use.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    void exec(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        ASSERT_TRUE(query.prepare(sql)) << query.lastError().text().toStdString();
        for (const QVariant& value : values)
            query.addBindValue(value);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
    // The first column of every row.
    QVariantList column(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        // EXPECT here, because ASSERT returns from the function without a value and compiles only
        // in void ones such as exec.
        EXPECT_TRUE(query.prepare(sql)) << query.lastError().text().toStdString();
        for (const QVariant& value : values)
            query.addBindValue(value);
        EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
        QVariantList out;
        while (query.next())
            out.append(query.value(0));
        return out;
    }
    QVariant value(const QString& sql, const QVariantList& values = {})
    {
        const QVariantList all = column(sql, values);
        // No row gives an invalid QVariant, which toInt() turns into 0.
        return all.isEmpty() ? QVariant() : all.first();
    }

private:
    // Numbers the connections, as addDatabase replaces one whose name is already taken.
    static inline int s_count = 0;
    QString m_name;
};

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace velquin::test
