#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QTemporaryDir>
#include <QtGlobal>

namespace velquin {

// Points HOME and the XDG folders at a fresh temporary folder for one test;
// the XDG folders are named but not created, as on a new account.
class TempHome {
public:
    TempHome()
    {
        set("HOME", m_dir.path().toUtf8());
        set("XDG_DATA_HOME", m_dir.path().toUtf8() + "/.local/share");
        set("XDG_CONFIG_HOME", m_dir.path().toUtf8() + "/.config");
        set("XDG_CACHE_HOME", m_dir.path().toUtf8() + "/.cache");
    }
    ~TempHome()
    {
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    void set(const char* name, const QByteArray& value)
    {
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
        qputenv(name, value);
    }

    QTemporaryDir m_dir;
    QList<QPair<const char*, QByteArray>> m_saved;
};

} // namespace velquin
