#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace velquin {

// What a queue row does. The list and the kept queue name it by its text
// (RowCommand), which stays as users and kept files know it.
enum class RowKind {
    Download,
    Upload,
    DownloadFolder,
    UploadFolder,
    // A synchronization's steps besides its transfers: a folder made, a file or
    // folder deleted (local ones to the trash).
    MakeRemoteFolder,
    MakeLocalFolder,
    DeleteRemote,
    DeleteLocal,
    DeleteRemoteFolder,
    DeleteLocalFolder,
    Other
};
RowKind RowKindOf(const QString& command);
QString RowCommand(RowKind kind);
inline bool IsFolderRow(RowKind kind) { return kind == RowKind::DownloadFolder || kind == RowKind::UploadFolder; }
// A step that moves no bytes: folders made, entries deleted.
inline bool IsPlainStep(RowKind kind) { return kind >= RowKind::MakeRemoteFolder && kind <= RowKind::DeleteLocalFolder; }
// Such a step on this machine: it needs no remote folder.
inline bool IsLocalStep(RowKind kind)
{
    return kind == RowKind::MakeLocalFolder || kind == RowKind::DeleteLocal || kind == RowKind::DeleteLocalFolder;
}

// A queue row's Command for a whole tree; its files become "Download" and "Upload" rows.
inline const QString kDownloadFolder = QStringLiteral("Download Folder");
inline const QString kUploadFolder = QStringLiteral("Upload Folder");

// One file waiting in the transfer queue. The identity stays with the row
// while other rows come and go or the list is re-sorted.
struct QueueRow {
    quint64 id = 0;
    QString FileName;
    QString LocalPath;  // downloads: a folder; uploads: the full path of the file
    QString RemotePath; // the remote folder shown when the row was queued
    QString Host;
    qint64 Size = 0;
    QString Command; // RowCommand(kind()): "Download", "Upload", "Download Folder", "Upload Folder"
    RowKind kind() const { return RowKindOf(Command); }
    // The server the row was queued from (protocol, user, host and port): it runs there only.
    QString Site;
    // Size is a listing's estimate, not a byte count.
    bool SizeApproximate = false;
    // A kept row's source as its transfer first found it, so a transfer cut off
    // (a crash, a kill, a lost connection) goes on at its byte only onto an
    // unchanged source. Times are UTC milliseconds; -1: not known.
    bool Started = false;
    // The address book entry the row's site was connected from; 0 for a quick
    // connect, which the Site text alone names.
    int SiteId = 0;
    // Restored from the kept queue: the run may connect to its site.
    bool Restored = false;
    qint64 SourceSize = -1;
    qint64 SourceTimeMs = -1;
    // Planned by a synchronization: it replaces its target without asking, and
    // waits for the rows its folder depends on (a folder made before what goes
    // into it, every transfer into a folder before a deletion there).
    bool Planned = false;

    // One of the six cells the list shows, in column order; empty past the last.
    QString cell(int column) const;
    static constexpr int kCells = 6;
};

// The order a synchronization's rows keep, as keys of their folders: the keys
// a row counts under while it is queued, and those it waits on while any row
// counts under them. A transfer or a folder made waits for the folders made
// above it; a deletion waits for every transfer and folder made into its
// folder; a folder's deletion also for every deletion inside it.
struct RowGates {
    QStringList counts;
    QStringList waitsOn;
};
RowGates GateKeysOf(const QueueRow& row);
// What a key says to the user: "the transfers into /a", "the making of /a/b".
QString GateText(const QString& key);

// Where the queue's order and selection live. The window's list keeps them
// (the user sorts it, and the run takes the top row as shown); without a
// window, rows keep the order they were added in.
class QueueOrder {
public:
    virtual ~QueueOrder() = default;
    // Places a row and returns its identity.
    virtual quint64 append(const QueueRow& row) = 0;
    // Places many rows in a row; returns their identities in order.
    virtual std::vector<quint64> appendAll(const std::vector<QueueRow>& rows);
    virtual void remove(quint64 id) = 0;
    virtual void clear() = 0;
    virtual int count() = 0;
    virtual quint64 idAt(int position) = 0;
    // 0 when no row is selected.
    virtual quint64 selectedId() = 0;
    virtual void select(quint64 id) = 0;
};

// Told of every change of the queue's rows, in the order they happen.
class QueueListener {
public:
    virtual ~QueueListener() = default;
    virtual void rowAdded(const QueueRow& row) = 0;
    virtual void rowChanged(const QueueRow& row) = 0;
    virtual void rowRemoved(quint64 id) = 0;
    virtual void rowsCleared() = 0;
};

// Rows in the order they were added; the queue's order when no list shows it.
class AddedOrder : public QueueOrder {
public:
    quint64 append(const QueueRow& row) override;
    void remove(quint64 id) override;
    void clear() override;
    int count() override { return int(m_ids.size()); }
    quint64 idAt(int position) override;
    quint64 selectedId() override { return m_selected; }
    void select(quint64 id) override;

private:
    std::vector<quint64> m_ids;
    quint64 m_next = 1;
    quint64 m_selected = 0;
};

// The transfer queue: typed rows in the order the list shows them. The list
// displays the rows; the code reads them here, never from its cells.
class cQueue {
public:
    cQueue() : cQueue(std::make_unique<AddedOrder>()) {}
    explicit cQueue(std::unique_ptr<QueueOrder> order) : m_order(std::move(order)) {}

    // Appends a row (at its place in the sort order once sorted); returns its identity.
    quint64 add(QueueRow row);
    // Appends many rows at once, in their order; returns their identities.
    std::vector<quint64> addAll(std::vector<QueueRow> rows);
    // False when no row has that identity (already removed).
    bool remove(quint64 id);
    void clear();
    // Room for this many rows, before adding many at once.
    void reserve(int rows);
    // Replaces the row of the same identity; false when it is gone.
    bool update(const QueueRow& row);
    // One listener at most; nullptr to stop.
    void setListener(QueueListener* listener) { m_listener = listener; }

    int count() const;
    bool isEmpty() const { return m_slotOfId.isEmpty(); }
    // Rows in displayed order, the top first.
    QList<QueueRow> rows() const;
    // The first rows in displayed order, at most limit of them.
    QList<QueueRow> head(int limit) const;
    std::optional<QueueRow> top() const;
    std::optional<QueueRow> find(quint64 id) const;
    // The row itself, valid until the queue next changes; nullptr when gone.
    const QueueRow* peek(quint64 id) const;

    std::optional<QueueRow> selected() const;
    void select(quint64 id);

    // A paused row keeps its place and is passed over by every run until it is
    // resumed; removing it ends the pause. The pause is not kept with the row.
    void setPaused(quint64 id, bool paused);
    bool paused(quint64 id) const { return m_paused.contains(id); }
    const QSet<quint64>& pausedRows() const { return m_paused; }
    // The first row in displayed order that is not paused.
    std::optional<QueueRow> firstUnpaused() const;

    // A planned row's first step still in the queue (modRunDecisions::GateKeys):
    // empty when it may run now.
    QString waitsFor(const QueueRow& row) const;

private:
    QueueRow* slotOf(quint64 id);

    std::unique_ptr<QueueOrder> m_order;
    // Rows sit in a flat array of slots (a removed row's slot is taken by the
    // next one), found by identity through a small index: 100,000 restored
    // rows cost one move each rather than a hash node each.
    std::vector<QueueRow> m_slots;
    std::vector<quint32> m_freeSlots;
    QHash<quint64, quint32> m_slotOfId;
    QSet<quint64> m_paused;
    QueueListener* m_listener = nullptr;
    // How many planned rows in the queue count under each gate key.
    QHash<QString, int> m_gates;
    void countGates(const QueueRow& row, int by);
};

} // namespace velquin
