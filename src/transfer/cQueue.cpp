/*
 * Keeps the transfer queue's rows, finds them by identity, and works out which planned rows must
 * wait for others. Rows sit in slots reached through an index from identity to slot, while their
 * sequence and the selection live in a separate order object that hands out the identities.
 * Reading in displayed order therefore walks the order's identities and looks each one up. Gate
 * keys built from a row's folder are counted as rows come, change and go, and a planned row is
 * held while a key it waits on still has a count. Changes to rows update the queue's own records
 * first and tell the listener last.
 */
#include "transfer/cQueue.h"

#include "platform/Paths.h"
#include "transfer/cRemoteTree.h"

#include <QDir>
#include <algorithm>

namespace velquin {

// The first four texts are compared directly; the rest are matched through RowCommand, so their
// wording stands in one place. Unknown or empty text gives Other.
RowKind RowKindOf(const QString& command)
{
    if (command == QLatin1String("Download"))
        return RowKind::Download;
    if (command == QLatin1String("Upload"))
        return RowKind::Upload;
    if (command == kDownloadFolder)
        return RowKind::DownloadFolder;
    if (command == kUploadFolder)
        return RowKind::UploadFolder;
    for (const RowKind kind : {RowKind::MakeRemoteFolder, RowKind::MakeLocalFolder, RowKind::DeleteRemote,
                               RowKind::DeleteLocal, RowKind::DeleteRemoteFolder, RowKind::DeleteLocalFolder}) {
        if (command == RowCommand(kind))
            return kind;
    }
    return RowKind::Other;
}

// Other has no text of its own and gives an empty string, which RowKindOf turns back into Other.
QString RowCommand(RowKind kind)
{
    switch (kind) {
    case RowKind::Download:
        return QStringLiteral("Download");
    case RowKind::Upload:
        return QStringLiteral("Upload");
    case RowKind::DownloadFolder:
        return kDownloadFolder;
    case RowKind::UploadFolder:
        return kUploadFolder;
    case RowKind::MakeRemoteFolder:
        return QStringLiteral("Make Folder");
    case RowKind::MakeLocalFolder:
        return QStringLiteral("Make Local Folder");
    case RowKind::DeleteRemote:
        return QStringLiteral("Delete");
    case RowKind::DeleteLocal:
        return QStringLiteral("Delete Local");
    case RowKind::DeleteRemoteFolder:
        return QStringLiteral("Delete Folder");
    case RowKind::DeleteLocalFolder:
        return QStringLiteral("Delete Local Folder");
    case RowKind::Other:
        break;
    }
    return QString();
}

namespace {

// A folder and every folder above it, the folder first.
QStringList selfAndAbove(const QString& folder)
{
    // "/a/b" gives "/a/b", "/a", "/"; a relative "a/b" gives "a/b", "a". The root is tested by
    // name because cutting it at its slash would yield "/" again without end.
    QStringList out;
    QString at = QDir::cleanPath(folder);
    for (;;) {
        out << at;
        const int slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || at == QLatin1String("/"))
            break;
        at = slash == 0 ? QStringLiteral("/") : at.left(slash);
    }
    return out;
}

QString key(char what, bool local, const QString& folder)
{
    // Two letters, then the cleaned path: a transfer into the local folder "/a/b/" gives "TL/a/b".
    // Cleaning makes two spellings of a folder meet in one key, and GateText relies on the prefix
    // being two characters long.
    return QString(QLatin1Char(what)) + QLatin1Char(local ? 'L' : 'R') + QDir::cleanPath(folder);
}

} // namespace

RowGates GateKeysOf(const QueueRow& row)
{
    RowGates g;
    if (!row.Planned)
        return g;
    const RowKind kind = row.kind();
    // The side the row changes, not the side it reads: a download is gated by local folders, an
    // upload by remote ones.
    const bool local = kind == RowKind::Download || kind == RowKind::MakeLocalFolder ||
                       kind == RowKind::DeleteLocal || kind == RowKind::DeleteLocalFolder;
    const QString folder = kind == RowKind::Upload ? row.RemotePath : local ? row.LocalPath : row.RemotePath;
    const auto made = [&] { return local ? Paths::join(row.LocalPath, row.FileName) : cRemoteTree::Join(row.RemotePath, row.FileName); };
    switch (kind) {
    case RowKind::Upload:
    case RowKind::Download:
    case RowKind::MakeRemoteFolder:
    case RowKind::MakeLocalFolder:
        g.counts << key('T', local, folder);
        for (const QString& above : selfAndAbove(folder))
            g.waitsOn << key('M', local, above);
        // A folder made counts under its own path but waits only on its parent and above, so it
        // never waits on itself. Making remote "/a/b" counts under "TR/a" and "MR/a/b" and waits
        // on "MR/a" and "MR/".
        if (kind == RowKind::MakeRemoteFolder || kind == RowKind::MakeLocalFolder)
            g.counts << key('M', local, made());
        break;
    case RowKind::DeleteRemote:
    case RowKind::DeleteLocal:
    case RowKind::DeleteRemoteFolder:
    case RowKind::DeleteLocalFolder:
        // Counting under every folder above lets a folder's deletion see deletions at any depth: a
        // file deleted in "/a/b/c" also counts under "DR/a/b", which the deletion of "/a/b" waits
        // on. That deletion itself counts from "/a" upwards, so it does not block itself.
        for (const QString& above : selfAndAbove(folder))
            g.counts << key('D', local, above);
        g.waitsOn << key('T', local, folder);
        if (kind == RowKind::DeleteRemoteFolder || kind == RowKind::DeleteLocalFolder)
            g.waitsOn << key('D', local, made());
        break;
    default:
        break;
    }
    return g;
}

QString GateText(const QString& key)
{
    const QString folder = key.mid(2);
    // An empty key has no first character to read; the space sends it to the default and an empty
    // text.
    switch (key.isEmpty() ? ' ' : key.at(0).toLatin1()) {
    case 'T':
        return QStringLiteral("the transfers into %1").arg(folder);
    case 'M':
        return QStringLiteral("the making of the folder %1").arg(folder);
    case 'D':
        return QStringLiteral("the deletions in %1").arg(folder);
    default:
        return QString();
    }
}

// Returns the first key still counted, in the order GateKeysOf lists them, so the nearest folder
// is named before those above it. The result is a key; GateText turns it into words.
QString cQueue::waitsFor(const QueueRow& row) const
{
    if (!row.Planned || m_gates.isEmpty())
        return QString();
    for (const QString& k : GateKeysOf(row).waitsOn) {
        if (m_gates.value(k) > 0)
            return k;
    }
    return QString();
}

void cQueue::countGates(const QueueRow& row, int by)
{
    if (!row.Planned)
        return;
    // The keys are worked out anew from the row's texts, so a row must be taken off with the same
    // texts it was counted with.
    for (const QString& k : GateKeysOf(row).counts) {
        int& n = m_gates[k];
        n += by;
        // Spent keys are dropped, which lets waitsFor stop early on an empty table. n refers into
        // the hash and must not be used after this.
        if (n <= 0)
            m_gates.remove(k);
    }
}

QString QueueRow::cell(int column) const
{
    switch (column) {
    case 0:
        return FileName;
    case 1:
        return LocalPath;
    case 2:
        return RemotePath;
    case 3:
        return Host;
    case 4:
        return QString::number(Size);
    case 5:
        return Command;
    default:
        return QString();
    }
}

std::vector<quint64> QueueOrder::appendAll(const std::vector<QueueRow>& rows)
{
    std::vector<quint64> ids;
    ids.reserve(rows.size());
    for (const QueueRow& row : rows)
        ids.push_back(append(row));
    return ids;
}

// Identities start at 1, leaving 0 to mean no row. clear() does not set the counter back, so an
// old identity never comes to name a new row.
quint64 AddedOrder::append(const QueueRow&)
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

// An identity that is not in the order clears the selection.
void AddedOrder::select(quint64 id)
{
    m_selected = std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end() ? id : 0;
}

void cQueue::reserve(int rows)
{
    m_slots.reserve(size_t(rows));
    m_slotOfId.reserve(rows);
}

quint64 cQueue::add(QueueRow row)
{
    // The order gives the identity, replacing whatever the caller had set.
    row.id = m_order->append(row);
    const quint64 id = row.id;
    quint32 slot;
    if (!m_freeSlots.empty()) {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
        m_slots[slot] = std::move(row);
    } else {
        slot = quint32(m_slots.size());
        m_slots.push_back(std::move(row));
    }
    m_slotOfId.insert(id, slot);
    countGates(m_slots[slot], 1);
    // Told last, when the row can already be found and its gates are counted.
    if (m_listener)
        m_listener->rowAdded(m_slots[slot]);
    return id;
}

std::vector<quint64> cQueue::addAll(std::vector<QueueRow> rows)
{
    std::vector<quint64> ids;
    ids.reserve(rows.size());
    // The test is on slots, not rows: a queue whose rows were all removed still has free slots,
    // and add() fills those. A listener needs a call for each row.
    if (!m_slots.empty() || m_listener) {
        for (QueueRow& row : rows)
            ids.push_back(add(std::move(row)));
        return ids;
    }
    // An empty queue takes the rows where they are.
    ids = m_order->appendAll(rows);
    m_slotOfId.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].id = ids[i];
        // The whole vector becomes the slots below, so a row's index here is its slot number.
        m_slotOfId.insert(ids[i], quint32(i));
        countGates(rows[i], 1);
    }
    m_slots = std::move(rows);
    return ids;
}

// The pointer goes into the vector and may dangle once an added row makes it grow.
QueueRow* cQueue::slotOf(quint64 id)
{
    const auto it = m_slotOfId.constFind(id);
    return it == m_slotOfId.constEnd() ? nullptr : &m_slots[it.value()];
}

const QueueRow* cQueue::peek(quint64 id) const { return const_cast<cQueue*>(this)->slotOf(id); }

bool cQueue::update(const QueueRow& row)
{
    QueueRow* kept = slotOf(row.id);
    if (!kept)
        return false;
    // Must come before the overwrite: the old texts name the keys to take off, and the new ones
    // may name others.
    countGates(*kept, -1);
    *kept = row;
    countGates(*kept, 1);
    if (m_listener)
        m_listener->rowChanged(row);
    return true;
}

bool cQueue::remove(quint64 id)
{
    const auto it = m_slotOfId.constFind(id);
    if (it == m_slotOfId.constEnd())
        return false;
    // Copied out, as the iterator does not outlive the removal from the index.
    const quint32 slot = it.value();
    // The order first: a list may keep the row's texts on show a moment longer.
    m_order->remove(id);
    m_slotOfId.remove(id);
    m_paused.remove(id);
    // Needs the row still whole; a blank row is not planned, and its counts would stay behind and
    // hold other rows back.
    countGates(m_slots[slot], -1);
    // The slot's texts are freed now, not when it is taken again.
    m_slots[slot] = QueueRow();
    m_freeSlots.push_back(slot);
    if (m_listener)
        m_listener->rowRemoved(id);
    return true;
}

void cQueue::clear()
{
    m_slots.clear();
    m_freeSlots.clear();
    m_slotOfId.clear();
    m_paused.clear();
    m_gates.clear();
    m_order->clear();
    if (m_listener)
        m_listener->rowsCleared();
}

// Taken from the index, since the slots include freed ones.
int cQueue::count() const { return int(m_slotOfId.size()); }

QList<QueueRow> cQueue::rows() const
{
    QList<QueueRow> out;
    const int n = m_order->count();
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        // An identity from the order that the queue does not know is passed over.
        if (const QueueRow* row = peek(m_order->idAt(i)))
            out << *row;
    }
    return out;
}

QList<QueueRow> cQueue::head(int limit) const
{
    QList<QueueRow> out;
    const int n = m_order->count();
    // Passed-over identities do not use up the limit; a limit of 0 or less gives an empty list.
    for (int i = 0; i < n && out.size() < limit; ++i) {
        if (const QueueRow* row = peek(m_order->idAt(i)))
            out << *row;
    }
    return out;
}

std::optional<QueueRow> cQueue::top() const
{
    const int n = m_order->count();
    for (int i = 0; i < n; ++i) {
        if (const QueueRow* row = peek(m_order->idAt(i)))
            return *row;
    }
    return std::nullopt;
}

std::optional<QueueRow> cQueue::firstUnpaused() const
{
    if (m_paused.isEmpty())
        return top();
    const int n = m_order->count();
    for (int i = 0; i < n; ++i) {
        const quint64 id = m_order->idAt(i);
        if (m_paused.contains(id))
            continue;
        if (const QueueRow* row = peek(id))
            return *row;
    }
    return std::nullopt;
}

void cQueue::setPaused(quint64 id, bool paused)
{
    // Resuming works for any identity, but only a queued row can be paused, so no pause is noted
    // for a row that is gone.
    if (!paused)
        m_paused.remove(id);
    else if (m_slotOfId.contains(id))
        m_paused.insert(id);
}

std::optional<QueueRow> cQueue::find(quint64 id) const
{
    const QueueRow* row = peek(id);
    return row ? std::optional<QueueRow>(*row) : std::nullopt;
}

std::optional<QueueRow> cQueue::selected() const
{
    const quint64 id = m_order->selectedId();
    return id == 0 ? std::nullopt : find(id);
}

void cQueue::select(quint64 id) { m_order->select(id); }

} // namespace velquin
