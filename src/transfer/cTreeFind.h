#pragma once

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace velquin {

class cFTP;
class cDirList;

// Finds entries under a folder, walking its tree folder by folder: by name
// (wildcards or a regular expression, with or without case), size, date and
// type. A folder that cannot be read is told of and the walk goes on; a link is
// an entry of its own, never entered; the tree guard's rules apply to every
// folder entered.
class cTreeFind {
public:
    enum class Type { Any, Files, Folders };
    struct Criteria {
        QString pattern = QStringLiteral("*"); // empty: every name
        bool caseSensitive = false;
        bool regularExpression = false;
        qint64 minSize = -1, maxSize = -1; // -1: no bound
        QDateTime from, to;                // invalid: no bound
        Type type = Type::Any;
    };
    struct Entry {
        QString name;
        bool folder = false;
        bool link = false;
        qint64 size = 0;
        QDateTime modified;
    };
    struct Found {
        QString folder; // as the walk entered it
        Entry entry;
    };

    // What a find walks: a server over a session, or the local disk.
    class Source {
    public:
        virtual ~Source() = default;
        // Enters folder: its own name for it (the server's word after the change, a
        // canonical local path), or empty with the reason.
        virtual QString enter(const QString& folder, QString* why) = 0;
        virtual bool list(const QString& folder, std::vector<Entry>& out, QString* why) = 0;
        virtual QString join(const QString& folder, const QString& name) const = 0;
    };

    struct Report {
        std::function<void(const Found&)> found;
        std::function<void(const QString& folder, const QString& why)> unreadable;
        // After each folder: how many were read, how many matches so far.
        std::function<void(const QString& folder, int folders, int matches)> progress;
        std::function<bool()> stopped; // asked between folders
    };

    // The name test of the criteria; invalid (reason in *why) for a bad regular expression.
    static QRegularExpression NameTest(const Criteria& criteria, QString* why);
    static bool Matches(const Criteria& criteria, const QRegularExpression& nameTest, const Entry& entry);
    // Enters folder, reached from parent (empty for the top), under the tree
    // guard's rules: the folder's own name for it, or empty with the reason.
    static QString Enter(Source& source, const QString& folder, const QString& parent, QString* why);
    // The number of folders read; false in *completed when stopped.
    static int Walk(Source& source, const QString& top, const Criteria& criteria, const Report& report,
                    bool* completed = nullptr);
};

// The server the session is connected to; the session is left in some folder of the tree.
class cRemoteFindSource : public cTreeFind::Source {
public:
    explicit cRemoteFindSource(cFTP& ftp) : m_ftp(ftp) {}
    QString enter(const QString& folder, QString* why) override;
    bool list(const QString& folder, std::vector<cTreeFind::Entry>& out, QString* why) override;
    QString join(const QString& folder, const QString& name) const override;
    // The listing of the folder the session is in, links shown as links; null
    // with the server's text when it failed or was cut short. *refused: names
    // the listing parser could not read.
    std::shared_ptr<cDirList> listing(QString* why, int* refused = nullptr);

private:
    cFTP& m_ftp;
};

class cLocalFindSource : public cTreeFind::Source {
public:
    QString enter(const QString& folder, QString* why) override;
    bool list(const QString& folder, std::vector<cTreeFind::Entry>& out, QString* why) override;
    QString join(const QString& folder, const QString& name) const override;
};

} // namespace velquin
