#include "transfer/cQueue.h"

#include <algorithm>

namespace velquin {

QStringList QueueRow::cells() const
{
    return {FileName, LocalPath, RemotePath, Host, QString::number(Size), Command};
}

quint64 AddedOrder::append(const QStringList&)
{
    m_ids.push_back(m_next);
    return m_next++;
}

void AddedOrder::remove(quint64 id)
{
    const auto it = std::find(m_ids.begin(), m_ids.end(), id);
    if (it != m_ids.end())
        m_ids.erase(it);
    if (m_selected == id)
        m_selected = 0;
}

void AddedOrder::clear()
{
    m_ids.clear();
    m_selected = 0;
}

quint64 AddedOrder::idAt(int position)
{
    return position >= 0 && position < int(m_ids.size()) ? m_ids[size_t(position)] : 0;
}

void AddedOrder::select(quint64 id)
{
    m_selected = std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end() ? id : 0;
}

quint64 cQueue::add(QueueRow row)
{
    row.id = m_order->append(row.cells());
    const quint64 id = row.id;
    const auto it = m_rows.emplace(id, std::move(row));
    if (m_listener)
        m_listener->rowAdded(it.value());
    return id;
}

bool cQueue::update(const QueueRow& row)
{
    const auto it = m_rows.find(row.id);
    if (it == m_rows.end())
        return false;
    it.value() = row;
    if (m_listener)
        m_listener->rowChanged(row);
    return true;
}

bool cQueue::remove(quint64 id)
{
    if (!m_rows.remove(id))
        return false;
    m_order->remove(id);
    if (m_listener)
        m_listener->rowRemoved(id);
    return true;
}

void cQueue::clear()
{
    m_rows.clear();
    m_order->clear();
    if (m_listener)
        m_listener->rowsCleared();
}

int cQueue::count() const { return int(m_rows.size()); }

QList<QueueRow> cQueue::rows() const
{
    QList<QueueRow> out;
    const int n = m_order->count();
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        const auto it = m_rows.constFind(m_order->idAt(i));
        if (it != m_rows.constEnd())
            out << it.value();
    }
    return out;
}

QList<QueueRow> cQueue::head(int limit) const
{
    QList<QueueRow> out;
    const int n = m_order->count();
    for (int i = 0; i < n && out.size() < limit; ++i) {
        const auto it = m_rows.constFind(m_order->idAt(i));
        if (it != m_rows.constEnd())
            out << it.value();
    }
    return out;
}

std::optional<QueueRow> cQueue::top() const
{
    const int n = m_order->count();
    for (int i = 0; i < n; ++i) {
        if (auto row = find(m_order->idAt(i)))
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
    const quint64 id = m_order->selectedId();
    return id == 0 ? std::nullopt : find(id);
}

void cQueue::select(quint64 id) { m_order->select(id); }

} // namespace velquin
