#pragma once

#include <QList>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace velquin {

class cListView;

// One file waiting in the transfer queue. The identity stays with the row
// while other rows come and go or the list is re-sorted.
struct QueueRow {
    quint64 id = 0;
    QString FileName;
    QString LocalPath;  // downloads: a folder; uploads: the full path of the file
    QString RemotePath; // the remote folder shown when the row was queued
    QString Host;
    qint64 Size = 0;
    QString Command; // "Download" or "Upload"
    // The server the row was queued from (protocol, user, host and port): it runs there only.
    QString Site;
    // Size is a listing's estimate, not a byte count.
    bool SizeApproximate = false;

    // The six cells the list shows, in column order.
    QStringList cells() const;
};

// The transfer queue: typed rows in the order the list shows them. The list
// view displays the rows; the code reads them here, never from its cells.
class cQueue {
public:
    explicit cQueue(cListView* view) : m_view(view) {}

    // Appends a row (at its place in the sort order once sorted); returns its identity.
    quint64 add(QueueRow row);
    // False when no row has that identity (already removed).
    bool remove(quint64 id);
    void clear();

    int count() const;
    bool isEmpty() const { return m_rows.isEmpty(); }
    // Rows in displayed order, the top first.
    QList<QueueRow> rows() const;
    std::optional<QueueRow> top() const;
    std::optional<QueueRow> find(quint64 id) const;

    std::optional<QueueRow> selected() const;
    void select(quint64 id);

private:
    cListView* m_view;
    QHash<quint64, QueueRow> m_rows;
};

} // namespace velquin
