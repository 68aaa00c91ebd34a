/*
 * Stores the queue's rows by identity while the list view holds their texts and their order. The
 * view issues each identity, so a row is added there first, and reading the queue in order means
 * walking the view and looking each identity up here.
 */
#include "mainwindow/cQueue.h"

#include "mainwindow/cListView.h"

namespace velquin {

QStringList QueueRow::cells() const
{
    return {FileName, LocalPath, RemotePath, Host, QString::number(Size), Command};
}

quint64 cQueue::add(QueueRow row)
{
    const QStringList cells = row.cells();
    row.id = m_view->addRow(cells.first(), cells.mid(1));
    const quint64 id = row.id;
    m_rows.insert(id, std::move(row));
    return id;
}

bool cQueue::remove(quint64 id)
{
    // An unknown identity leaves the view untouched.
    if (!m_rows.remove(id))
        return false;
    m_view->removeRow(m_view->rowOfId(id));
    return true;
}

void cQueue::clear()
{
    m_rows.clear();
    m_view->clear();
}

int cQueue::count() const { return int(m_rows.size()); }

QList<QueueRow> cQueue::rows() const
{
    QList<QueueRow> out;
    const int n = m_view->rowCount();
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        const auto it = m_rows.constFind(m_view->rowId(i));
        // Identities the view holds but the queue does not are skipped.
        if (it != m_rows.constEnd())
            out << it.value();
    }
    return out;
}

// The first row as displayed, so sorting the view changes which one is next.
std::optional<QueueRow> cQueue::top() const
{
    const int n = m_view->rowCount();
    for (int i = 0; i < n; ++i) {
        if (auto row = find(m_view->rowId(i)))
            return row;
    }
    return std::nullopt;
}

std::optional<QueueRow> cQueue::find(quint64 id) const
{
    const auto it = m_rows.constFind(id);
    if (it == m_rows.constEnd())
        return std::nullopt;
    return it.value();
}

std::optional<QueueRow> cQueue::selected() const
{
    const int row = m_view->selectedRow();
    return row < 0 ? std::nullopt : find(m_view->rowId(row));
}

// An unknown identity clears the selection.
void cQueue::select(quint64 id) { m_view->selectRow(m_view->rowOfId(id)); }

} // namespace velquin
