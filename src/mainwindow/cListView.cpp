/*
 * Keeps a flat table of rows and shows it through a tree view for details and a list view for the
 * icon and list layouts, both on one model and one selection. New rows wait in a pending list and
 * join the shown rows when the event loop next runs, while rows removed later are marked and taken
 * out together by a timer. Calls such as count() and rowAt() settle that waiting work first,
 * whereas rowCount() and data(), which the views use, read the rows as they stand. A row's id
 * stays the same while its number changes, so the selection is saved and restored by id around a
 * resort.
 */
#include "mainwindow/cListView.h"

#include "platform/OutsideText.h"
#include "platform/widgets/OutsideTextDelegate.h"

#include <QEvent>
#include <QKeyEvent>
#include <QHeaderView>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

namespace velquin {

// ---- model ----

cListModel::cListModel(QObject* parent) : QAbstractTableModel(parent) {}

void cListModel::setHeaders(const QStringList& headers, const QList<Qt::Alignment>& alignments)
{
    // The number of columns follows from the headers, so the views have to start afresh rather
    // than just repaint.
    beginResetModel();
    m_headers = headers;
    m_alignments = alignments;
    endResetModel();
}

void cListModel::scheduleFlush()
{
    // One timer serves a whole burst: later appends find the flag set and only add to m_pending.
    // flush() clears the flag, also when it is called directly; a timer still under way then finds
    // nothing or places newer rows a little early.
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QTimer::singleShot(0, this, &cListModel::flush);
}

quint64 cListModel::append(QStringList cells, int image)
{
    // The id is given out at once, though the row has no number until flush() places it. Ids start
    // at 1 and are not reused, not even after clearRows(), so 0 can stand for no row.
    const quint64 id = m_nextId++;
    m_pending.push_back(Row{std::move(cells), image, id});
    scheduleFlush();
    return id;
}

QString cListModel::cellText(const Row& row, int column) const
{
    // A row with no cells of its own asks the source by id. A row with cells never does, and a
    // column past its last cell gives an empty text.
    if (row.cells.isEmpty() && m_cellSource)
        return m_cellSource(row.id, column);
    return row.cells.value(column);
}

quint64 cListModel::appendBlank(int rows)
{
    // With m_nextId at 10 and three rows, the ids are 10, 11 and 12 and the result is 10. With no
    // rows the result is the id the next appended row will get.
    const quint64 first = m_nextId;
    m_pending.reserve(m_pending.size() + size_t(rows));
    for (int i = 0; i < rows; ++i)
        m_pending.push_back(Row{QStringList(), 0, m_nextId++});
    if (rows > 0)
        scheduleFlush();
    return first;
}

bool cListModel::lessThan(const Row& a, const Row& b) const
{
    // Values decide first when value order is on and a key function is set. Two rows with equal
    // values, or both without one, fall through to the text comparison below.
    if (m_byValue && m_valueKey) {
        const std::optional<qint64> va = m_valueKey(a, m_sortKey), vb = m_valueKey(b, m_sortKey);
        // Rows without a value (folders, empty dates) come before those with one.
        if (va.has_value() != vb.has_value())
            return m_order == Qt::AscendingOrder ? !va.has_value() : !vb.has_value();
        // The test on va is enough: at this point either both rows have a value or neither has.
        if (va && *va != *vb)
            return m_order == Qt::AscendingOrder ? *va < *vb : *va > *vb;
    }
    const int c = cellText(a, m_sortKey).compare(cellText(b, m_sortKey), Qt::CaseInsensitive);
    // Equal texts give false in both directions, as the standard sort and merge require of a
    // strict ordering.
    return m_order == Qt::AscendingOrder ? c < 0 : c > 0;
}

// Must give the same order as lessThan(), because flush() later merges new rows into the result
// with lessThan(). A change to the comparison in one has to be made in the other.
void cListModel::sortRows()
{
    if (!m_byValue || !m_valueKey) {
        // A stable sort leaves rows that compare equal in their previous order, whichever
        // direction is chosen.
        std::stable_sort(m_rows.begin(), m_rows.end(), [this](const Row& a, const Row& b) { return lessThan(a, b); });
        return;
    }
    // A key may cost a lookup: each row's is taken once, not at every comparison.
    struct Keyed {
        std::optional<qint64> value;
        QString text;
        // The row's index before sorting, by which the row itself is fetched once the keys are in
        // order.
        size_t at;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i)
        keyed.push_back({m_valueKey(m_rows[i], m_sortKey), cellText(m_rows[i], m_sortKey), i});
    const bool ascending = m_order == Qt::AscendingOrder;
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const Keyed& a, const Keyed& b) {
        // Ascending puts rows without a value first, descending puts them last. Values 5, none, 2
        // become none, 2, 5 or 5, 2, none.
        if (a.value.has_value() != b.value.has_value())
            return ascending ? !a.value.has_value() : !b.value.has_value();
        if (a.value && *a.value != *b.value)
            return ascending ? *a.value < *b.value : *a.value > *b.value;
        const int c = a.text.compare(b.text, Qt::CaseInsensitive);
        return ascending ? c < 0 : c > 0;
    });
    // Each old index occurs once in keyed, so every row can be moved out rather than copied.
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    for (const Keyed& k : keyed)
        sorted.push_back(std::move(m_rows[k.at]));
    m_rows.swap(sorted);
}

void cListModel::resort()
{
    // Listeners must note what they want to keep before the reset, since a model reset clears the
    // views' selection and changes the row numbers.
    Q_EMIT aboutToResort();
    beginResetModel();
    sortRows();
    endResetModel();
    // The id lookup has to be dropped before resorted() goes out, because its listeners look rows
    // up by id and would otherwise get their old places.
    m_placeValid = false;
    Q_EMIT resorted();
}

void cListModel::setValueOrder(bool byValue)
{
    if (byValue == m_byValue)
        return;
    // Pending rows are merged while the old order still holds. Merging needs the shown rows sorted
    // by the same comparison, which would no longer be so once m_byValue has changed.
    sync();
    m_byValue = byValue;
    if (!m_sorted)
        return;
    resort();
}

void cListModel::moveRowTo(int from, int to)
{
    sync();
    const int n = int(m_rows.size());
    // A move that is out of range or goes nowhere returns before m_sorted is cleared, so a sorted
    // list stays sorted. Qt also refuses a move of a row onto its own place.
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    m_sorted = false;
    // Qt's destination is the place before which the row lands, counted before the move.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    // Moving row 1 to 3 announces destination 4 and rotates rows 1 to 3 left by one, so rows 2 and
    // 3 step up and the moved row ends at 3. Moving row 3 to 1 announces 1 and rotates the same
    // range right by one.
    if (to > from)
        std::rotate(m_rows.begin() + from, m_rows.begin() + from + 1, m_rows.begin() + to + 1);
    else
        std::rotate(m_rows.begin() + to, m_rows.begin() + from, m_rows.begin() + from + 1);
    endMoveRows();
    m_placeValid = false;
    Q_EMIT resorted();
}

void cListModel::flush()
{
    m_flushScheduled = false;
    if (m_pending.empty())
        return;
    m_placeValid = false;
    // The pending rows are taken into a local list before any signal goes out. A listener that
    // calls back into sync() then finds m_pending empty and cannot place the same rows twice.
    std::vector<Row> pending;
    pending.swap(m_pending);
    if (!m_sorted) {
        const int first = int(m_rows.size());
        // Qt counts both ends of the range: three rows added to a list of ten are announced as 10
        // to 12.
        beginInsertRows(QModelIndex(), first, first + int(pending.size()) - 1);
        if (m_rows.empty())
            m_rows.swap(pending);
        else
            std::move(pending.begin(), pending.end(), std::back_inserter(m_rows));
        endInsertRows();
        return;
    }
    // Each new row takes its place in the current order.
    auto less = [this](const Row& a, const Row& b) { return lessThan(a, b); };
    // Only the new rows are sorted here; the shown ones are in order already, so one merge
    // finishes the work. On a tie the merge keeps shown rows before new ones.
    std::stable_sort(pending.begin(), pending.end(), less);
    Q_EMIT aboutToResort();
    beginResetModel();
    // Measured after aboutToResort(), because a listener that calls rowAt() runs sync(), which may
    // take out rows waiting for removal and so shorten m_rows.
    const auto middle = std::ptrdiff_t(m_rows.size());
    std::move(pending.begin(), pending.end(), std::back_inserter(m_rows));
    std::inplace_merge(m_rows.begin(), m_rows.begin() + middle, m_rows.end(), less);
    endResetModel();
    Q_EMIT resorted();
}

void cListModel::removeAt(int row)
{
    sync();
    if (row < 0 || row >= int(m_rows.size()))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    m_placeValid = false;
}

void cListModel::removeLater(quint64 id)
{
    // placeOf() is used rather than rowOfId(), which would sync and take out the earlier removals
    // at once, undoing the batching.
    const int row = placeOf(id);
    if (row < 0) {
        // Not shown yet: it never will be.
        const auto it = std::find_if(m_pending.begin(), m_pending.end(), [id](const Row& r) { return r.id == id; });
        if (it != m_pending.end())
            m_pending.erase(it);
        return;
    }
    Row& gone = m_rows[size_t(row)];
    // Its texts as they were: the source forgets the row now.
    if (gone.cells.isEmpty() && m_cellSource) {
        for (int column = 0; column < columnCount(); ++column)
            gone.cells << m_cellSource(id, column);
    }
    m_gone.insert(id);
    // The first removal starts the timer and later ones join it, so a row leaves the views at most
    // about one delay after its removal, as soon as the event loop runs.
    if (!m_removalScheduled) {
        m_removalScheduled = true;
        QTimer::singleShot(kRemovalDelayMs, this, &cListModel::flushRemovals);
    }
}

void cListModel::flushRemovals()
{
    m_removalScheduled = false;
    if (m_gone.isEmpty())
        return;
    // From the end, a run of neighbours at a time.
    int i = int(m_rows.size()) - 1;
    // Working backwards keeps the numbers of rows not yet looked at valid after an erase. With
    // rows 1, 2 and 4 of six marked, row 4 goes first, then 1 to 2 in one step, so the views hear
    // of two removals rather than three.
    while (i >= 0) {
        if (!m_gone.contains(m_rows[size_t(i)].id)) {
            --i;
            continue;
        }
        const int last = i;
        while (i > 0 && m_gone.contains(m_rows[size_t(i - 1)].id))
            --i;
        beginRemoveRows(QModelIndex(), i, last);
        m_rows.erase(m_rows.begin() + i, m_rows.begin() + last + 1);
        endRemoveRows();
        --i;
    }
    m_gone.clear();
    m_placeValid = false;
}

// New rows are placed before marked ones are taken out. Afterwards the row numbers agree with what
// the program has added and removed.
void cListModel::sync()
{
    flush();
    flushRemovals();
}

void cListModel::clearRows()
{
    // Timers already started are left to run; they find both lists empty and do nothing, or serve
    // rows added since.
    m_pending.clear();
    m_gone.clear();
    beginResetModel();
    m_rows.clear();
    endResetModel();
    m_placeValid = false;
}

// Unlike rowCount(), this settles waiting rows first and may therefore signal the views. It is not
// a plain read.
int cListModel::count()
{
    sync();
    return int(m_rows.size());
}

const cListModel::Row& cListModel::rowAt(int row)
{
    sync();
    // The reference points into m_rows and holds only until the rows next change. A row number out
    // of range throws, so callers check against count() first.
    return m_rows.at(size_t(row));
}

int cListModel::rowOfId(quint64 id)
{
    sync();
    return placeOf(id);
}

int cListModel::shownRowOfId(quint64 id)
{
    // Leaves out flushRemovals(), so a row marked for removal still has a number here, while
    // rowOfId() gives -1 for it.
    flush();
    return placeOf(id);
}

int cListModel::orderCount()
{
    flush();
    return int(m_rows.size());
}

quint64 cListModel::orderIdAt(int row)
{
    flush();
    // An id of 0 means there is no such row.
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].id : 0;
}

int cListModel::placeOf(quint64 id)
{
    // The lookup is rebuilt on the first question after a change, not at the change itself. Many
    // changes in a row then cost one pass over the rows, and further lookups until the next change
    // cost no scan.
    if (!m_placeValid) {
        m_place.clear();
        m_place.reserve(qsizetype(m_rows.size()));
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_place.insert(m_rows[i].id, int(i));
        m_placeValid = true;
    }
    return m_place.value(id, -1);
}

void cListModel::setSorting(bool sorted, int key, Qt::SortOrder order)
{
    // Rows still pending must be merged under the old key and direction, before those are replaced
    // below.
    sync();
    // Turning sorting off leaves the rows where they are. A key or direction set while unsorted is
    // only stored, and takes effect when sorting is turned on.
    const bool changed = sorted && (!m_sorted || key != m_sortKey || order != m_order);
    m_sorted = sorted;
    m_sortKey = key;
    m_order = order;
    if (!changed)
        return;
    resort();
}

void cListModel::setItemSize(const QSize& size)
{
    if (size == m_itemSize)
        return;
    // The layout signals make the views ask again for size hints, which data() answers from
    // m_itemSize.
    Q_EMIT layoutAboutToBeChanged();
    m_itemSize = size;
    Q_EMIT layoutChanged();
}

int cListModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent gives 0; otherwise the tree view would see rows
    // nested under rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int cListModel::columnCount(const QModelIndex& parent) const
{
    // At least one column, so that a list without headers still shows its row texts.
    return parent.isValid() ? 0 : int(std::max<qsizetype>(1, m_headers.size()));
}

void cListModel::noteChanged(quint64 id)
{
    // A row marked for removal is not worth repainting, and one still pending has no place yet. It
    // asks for its note when it is first painted.
    const int row = m_noteColumn < 0 || m_gone.contains(id) ? -1 : placeOf(id);
    if (row >= 0)
        Q_EMIT dataChanged(index(row, m_noteColumn), index(row, m_noteColumn), {Qt::DisplayRole});
}

QVariant cListModel::data(const QModelIndex& index, int role) const
{
    // Guards against a view asking with an index from before the rows shrank.
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return QVariant();
    const Row& row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // The note column replaces the row's own cell there. Sorting by that column still goes by
        // cellText() or the value key, not by the note.
        if (index.column() == m_noteColumn && m_note)
            return m_note(row.id);
        return cellText(row, index.column());
    case kProgressRole:
        if (index.column() == m_noteColumn && m_progress) {
            const int percent = m_progress(row.id);
            // A negative share becomes an empty value, which differs from 0 percent.
            return percent >= 0 ? QVariant(percent) : QVariant();
        }
        return QVariant();
    case Qt::SizeHintRole:
        return index.column() == 0 && m_itemSize.isValid() ? QVariant(m_itemSize) : QVariant();
    case Qt::ToolTipRole:
        // The whole name, where a view has to shorten it.
    {
        if (index.column() != 0)
            return QVariant();
        const QString name = cellText(row, 0);
        if (name.isEmpty())
            return QVariant();
        return OutsideText::toolTip(name);
    }
    case Qt::DecorationRole:
        if (index.column() == 0 && row.image > 0 && m_images)
            return m_images(row.image);
        return QVariant();
    case Qt::TextAlignmentRole:
        if (index.column() < m_alignments.size())
            return QVariant::fromValue(m_alignments.at(index.column()) | Qt::AlignVCenter);
        return QVariant();
    case Qt::BackgroundRole:
    case Qt::ForegroundRole:
        return m_rowStyle ? m_rowStyle(row, role) : QVariant();
    default:
        return QVariant();
    }
}

QVariant cListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section >= m_headers.size())
        return QVariant();
    if (role == Qt::DisplayRole)
        return m_headers.at(section);
    if (role == Qt::TextAlignmentRole && section < m_alignments.size())
        return QVariant::fromValue(m_alignments.at(section) | Qt::AlignVCenter);
    return QVariant();
}

// ---- view ----

void cListModel::setDragDrop(std::function<QMimeData*(const QList<int>&)> provider, const QStringList& accepted)
{
    m_dragProvider = std::move(provider);
    m_accepted = accepted;
}

Qt::ItemFlags cListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Drops are allowed on an invalid index too, which is what the free space beside the rows has.
    // Dragging needs an actual row.
    if (!m_accepted.isEmpty())
        flags |= Qt::ItemIsDropEnabled;
    if (index.isValid() && m_dragProvider)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList cListModel::mimeTypes() const { return m_accepted; }

QMimeData* cListModel::mimeData(const QModelIndexList& indexes) const
{
    if (!m_dragProvider)
        return nullptr;
    // A selected row arrives once for each of its columns, so repeats are dropped: two rows in a
    // table of four columns come as eight indexes and leave as two numbers.
    QList<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && !rows.contains(index.row()))
            rows << index.row();
    }
    return rows.isEmpty() ? nullptr : m_dragProvider(rows);
}

// With copying as the sole action, a view does not remove the dragged rows when the drag ends.
Qt::DropActions cListModel::supportedDragActions() const { return Qt::CopyAction; }
Qt::DropActions cListModel::supportedDropActions() const { return Qt::CopyAction; }

bool cListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const
{
    if (!data)
        return false;
    for (const QString& type : m_accepted) {
        if (data->hasFormat(type))
            return true;
    }
    return false;
}

bool cListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                              const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    // A drop on a row names it as parent; one between rows is beside them.
    Q_EMIT dropped(data, parent.isValid() ? parent.row() : -1);
    // Nothing of this list moves: the drop's receiver acts on the data.
    return false;
}

cListView::cListView(QWidget* parent) : QWidget(parent), m_model(new cListModel(this))
{
    m_details = new QTreeView(this);
    m_details->setObjectName(QStringLiteral("details"));
    m_details->setRootIsDecorated(false);
    m_details->setUniformRowHeights(true);
    m_details->setItemsExpandable(false);
    m_details->setAllColumnsShowFocus(true);
    m_details->setSelectionMode(QAbstractItemView::SingleSelection);
    m_details->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_details->setModel(m_model);
    m_details->header()->setSectionsMovable(false);
    m_details->header()->setStretchLastSection(false);
    m_details->header()->setSectionsClickable(true);

    m_icons = new QListView(this);
    m_icons->setObjectName(QStringLiteral("icons"));
    m_icons->setModel(m_model);
    // Must follow setModel(), which gives the view a selection model of its own. Sharing one keeps
    // the chosen rows the same when the view is switched, and lets the code below ask the details
    // view alone.
    m_icons->setSelectionModel(m_details->selectionModel());
    m_icons->setSelectionMode(QAbstractItemView::SingleSelection);
    m_icons->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_icons->setUniformItemSizes(true);
    // Lays items out in portions, so a long list does not block the window until its last item has
    // a place.
    m_icons->setLayoutMode(QListView::Batched);
    m_icons->setResizeMode(QListView::Adjust);
    m_icons->setMovement(QListView::Static);

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_details);
    m_stack->addWidget(m_icons);

    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_details), static_cast<QAbstractItemView*>(m_icons)}) {
        // Names come from servers and disks: shown with their hidden characters visible.
        OutsideTextDelegate::install(view);
        // Mouse events arrive at the viewport and key presses at the view itself, so the filter
        // has to sit on both.
        view->viewport()->installEventFilter(this);
        view->installEventFilter(this);
        connect(view, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
            if (index.isValid())
                Q_EMIT itemClicked(index.row());
        });
    }
    connect(m_details->header(), &QHeaderView::sectionClicked, this, &cListView::columnClicked);
    connect(m_model, &cListModel::dropped, this, &cListView::dropped);
    connect(m_model, &cListModel::aboutToResort, this, [this] {
        QItemSelectionModel* selection = m_details->selectionModel();
        m_keptSelection.clear();
        // Stays 0 when the current row is not selected; the first kept row then becomes the
        // current one.
        m_keptCurrent = 0;
        const int count = m_model->rowCount();
        for (const QModelIndex& index : selection->selectedRows()) {
            if (index.row() < count)
                m_keptSelection << m_model->rowAt(index.row()).id;
        }
        const QModelIndex current = selection->currentIndex();
        if (current.isValid() && current.row() < count && selection->isRowSelected(current.row()))
            m_keptCurrent = m_model->rowAt(current.row()).id;
    });
    connect(m_model, &cListModel::resorted, this, [this] {
        // Hidden rows are remembered by the views, not the model, and a reset drops them, so the
        // filter is applied anew.
        if (m_rowFilter)
            applyRowFilter();
        // The same rows stay chosen at their new places, the keyboard's row among them.
        if (m_keptSelection.isEmpty())
            return;
        QItemSelection rows;
        for (const quint64 id : std::as_const(m_keptSelection)) {
            const int row = m_model->rowOfId(id);
            // The whole width is selected, because Qt counts a row as selected only when all its
            // columns are.
            if (row >= 0)
                rows.select(m_model->index(row, 0), m_model->index(row, m_model->columnCount() - 1));
        }
        QItemSelectionModel* selection = m_details->selectionModel();
        const int current = m_model->rowOfId(m_keptCurrent ? m_keptCurrent : m_keptSelection.first());
        // Moves the keyboard's row without touching the selection, which is then set in one step
        // by the next call.
        if (current >= 0)
            selection->setCurrentIndex(m_model->index(current, 0), QItemSelectionModel::NoUpdate);
        selection->select(rows, QItemSelectionModel::ClearAndSelect);
    });
    setView(Details);
}

void cListView::setColumns(const QList<Column>& columns)
{
    QStringList captions;
    QList<Qt::Alignment> alignments;
    for (const Column& c : columns) {
        captions << c.caption;
        alignments << c.alignment;
    }
    m_headers = captions;
    // The columns have to exist in the model before their widths can be set.
    m_model->setHeaders(captions, alignments);
    for (int i = 0; i < columns.size(); ++i)
        m_details->setColumnWidth(i, columns.at(i).width);
}

void cListView::setStretchColumn(int column)
{
    QHeaderView* header = m_details->header();
    // The minimum holds for all columns of the header, not just the stretched one. The column
    // itself must exist by now, so setColumns() comes first.
    header->setMinimumSectionSize(fontMetrics().horizontalAdvance(QStringLiteral("Name")) + 16);
    header->setSectionResizeMode(column, QHeaderView::Stretch);
}

void cListView::setImageSource(std::function<QIcon(int)> source) { m_model->setImageSource(std::move(source)); }

quint64 cListView::addRow(const QString& text, const QStringList& subItems, int image)
{
    QStringList cells;
    cells.reserve(subItems.size() + 1);
    // The text is cell 0 and the sub-items follow from column 1. There is thus at least one cell,
    // and the row never draws on the cell source.
    cells << text << subItems;
    return m_model->append(std::move(cells), image);
}

void cListView::removeRow(int row) { m_model->removeAt(row); }
void cListView::clear() { m_model->clearRows(); }
int cListView::rowCount() { return m_model->count(); }

QString cListView::text(int row, int column)
{
    if (row < 0 || row >= m_model->count())
        return QString();
    return m_model->cellText(m_model->rowAt(row), column);
}

int cListView::image(int row)
{
    if (row < 0 || row >= m_model->count())
        return 0;
    return m_model->rowAt(row).image;
}

quint64 cListView::rowId(int row)
{
    if (row < 0 || row >= m_model->count())
        return 0;
    return m_model->rowAt(row).id;
}

int cListView::selectedRow()
{
    m_model->sync();
    QItemSelectionModel* selection = m_details->selectionModel();
    const QModelIndex current = selection->currentIndex();
    // The current row can be unselected, for example after Ctrl and a click on it, so it counts
    // only while it is selected.
    if (current.isValid() && selection->isRowSelected(current.row()))
        return current.row();
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty())
        return -1;
    return std::min_element(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) {
               return a.row() < b.row();
           })->row();
}

QList<int> cListView::selectedRows()
{
    m_model->sync();
    QList<int> rows;
    for (const QModelIndex& index : m_details->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model lists rows in no promised order, so they are sorted here.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void cListView::setMultiSelect(bool multi)
{
    const auto mode = multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
    m_details->setSelectionMode(mode);
    m_icons->setSelectionMode(mode);
}

bool cListView::multiSelect() const { return m_details->selectionMode() == QAbstractItemView::ExtendedSelection; }

void cListView::selectAll()
{
    m_model->sync();
    if (!multiSelect() || m_model->rowCount() == 0)
        return;
    QItemSelectionModel* selection = m_details->selectionModel();
    // Gives the keyboard a row to start from if it has none; a current row already set is kept.
    if (!selection->currentIndex().isValid())
        selection->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
    selection->select(QItemSelection(m_model->index(0, 0),
                                     m_model->index(m_model->rowCount() - 1, m_model->columnCount() - 1)),
                      QItemSelectionModel::ClearAndSelect);
}

void cListView::selectRow(int row)
{
    m_model->sync();
    QItemSelectionModel* selection = m_details->selectionModel();
    if (row < 0 || row >= m_model->rowCount()) {
        // Clears the selection but leaves the current index, so selectedRow() gives -1 afterwards.
        // Passing -1 is thus a way to select nothing.
        selection->clearSelection();
        return;
    }
    const QModelIndex index = m_model->index(row, 0);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void cListView::selectId(quint64 id)
{
    m_model->flush();
    QItemSelectionModel* selection = m_details->selectionModel();
    // A row marked for removal can still be selected here, since its number is the one the views
    // use now.
    const int row = m_model->shownRowOfId(id);
    if (row < 0) {
        selection->clearSelection();
        return;
    }
    selection->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void cListView::setView(int view)
{
    if (view < LargeIcons || view > Details)
        return;
    m_view = view;
    if (view == Details) {
        // An invalid size makes data() give no size hint, so the details view sizes its own rows.
        m_model->setItemSize(QSize());
        m_stack->setCurrentWidget(m_details);
        return;
    }
    const int small = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const int large = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    const QFontMetrics metrics = fontMetrics();
    // Every cell gets the same room, set here: with uniform sizes the view would
    // otherwise size all cells after the first row (".."), leaving no room for names.
    // Longer names are elided in the middle (the extension stays); the tooltip has them whole.
    m_icons->setTextElideMode(Qt::ElideMiddle);
    if (view == LargeIcons) {
        m_icons->setViewMode(QListView::IconMode);
        m_icons->setFlow(QListView::LeftToRight); // across, then down, whatever view came before
        m_icons->setWrapping(true);
        m_icons->setIconSize(QSize(large, large));
        const int width = std::max(large * 3, metrics.averageCharWidth() * 16);
        const QSize cell(width, large + metrics.lineSpacing() * 3 + 10);
        m_model->setItemSize(cell - QSize(4, 4));
        m_icons->setGridSize(cell);
        m_icons->setWordWrap(true);
    } else {
        m_icons->setViewMode(QListView::ListMode);
        m_icons->setIconSize(QSize(small, small));
        m_icons->setWordWrap(false);
        // Example: a 16 pixel icon with characters 7 wide and 15 high gives 16 + 12 + 196 = 224 by
        // 16 + 6 = 22.
        const int width = small + 12 + metrics.averageCharWidth() * 28;
        const QSize cell(width, std::max(small, metrics.height()) + 6);
        m_model->setItemSize(cell);
        m_icons->setGridSize(cell);
        // Small icons run across, then down; the list runs down, then across.
        m_icons->setFlow(view == SmallIcons ? QListView::LeftToRight : QListView::TopToBottom);
        m_icons->setWrapping(true);
        m_icons->setSpacing(0);
    }
    m_icons->setMovement(QListView::Static);
    m_stack->setCurrentWidget(m_icons);
}

void cListView::sortBy(int key, Qt::SortOrder order)
{
    m_model->setSorting(true, key, order);
    // The header shows which column orders the list, and which way.
    m_details->header()->setSortIndicatorShown(true);
    m_details->header()->setSortIndicator(key, order);
}
void cListView::moveRow(int from, int to)
{
    m_model->moveRowTo(from, to);
    // The model ignores a move that is out of range or goes nowhere and stays sorted, so the arrow
    // goes only if the order was really given up.
    if (!m_model->sorted())
        m_details->header()->setSortIndicatorShown(false);
}

// These three change one part of the sorting and pass the other two on unchanged. The header's
// arrow is left as it is; sortBy() sets that too.
void cListView::setSortKey(int key) { m_model->setSorting(m_model->sorted(), key, m_model->sortOrder()); }
void cListView::setSortOrder(Qt::SortOrder order) { m_model->setSorting(m_model->sorted(), m_model->sortKey(), order); }
void cListView::setSorted(bool sorted) { m_model->setSorting(sorted, m_model->sortKey(), m_model->sortOrder()); }

bool cListView::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_details || watched == m_icons) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // With nothing selected, Enter is not used up here and goes on to the view.
            if (selectedRow() >= 0) {
                Q_EMIT doubleClicked();
                return true;
            }
            break;
        case Qt::Key_Backspace:
            Q_EMIT upPressed();
            return true;
        case Qt::Key_Delete:
            Q_EMIT deletePressed();
            return true;
        default:
            break;
        }
    }
    if (watched == m_details->viewport() || watched == m_icons->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Sent before the view handles the press, so a listener still sees the selection from
            // before the click. The event then goes on and the view selects as usual.
            Q_EMIT mouseDown(mouse->button(), mouse->globalPosition().toPoint());
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            // The first press of the double click has already selected the row. The view
            // does not see the event: after a rebuild it would take it for a press on
            // whatever row of the new list is under the pointer and choose that row.
            Q_EMIT doubleClicked();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velquin

namespace velquin {

void cListView::enableDragDrop(std::function<QMimeData*(const QList<int>& rows)> provider,
                               const QStringList& accepted)
{
    // Both views ask the model for flags and dragged data, so the provider and the accepted kinds
    // are kept there.
    m_model->setDragDrop(std::move(provider), accepted);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_details), static_cast<QAbstractItemView*>(m_icons)}) {
        view->setDragEnabled(true);
        view->setAcceptDrops(true);
        view->setDropIndicatorShown(true);
        view->setDragDropMode(QAbstractItemView::DragDrop);
        view->setDefaultDropAction(Qt::CopyAction);
    }
}

void cListModel::setRowStyle(RowStyle style)
{
    m_rowStyle = std::move(style);
    restyle();
}

void cListModel::restyle()
{
    // An empty list has no last row to name. The signal carries just the two colour roles, as
    // texts and sizes have not changed.
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, columnCount() - 1),
                           {Qt::BackgroundRole, Qt::ForegroundRole});
}

void cListView::setRowFilter(std::function<bool(const cListModel::Row&)> shown)
{
    m_rowFilter = std::move(shown);
    applyRowFilter();
}

void cListView::applyRowFilter()
{
    // count() settles waiting rows once before the loop, so the row numbers hold still while the
    // rows are read one by one.
    const int rows = m_model->count();
    for (int r = 0; r < rows; ++r) {
        const bool hide = m_rowFilter && !m_rowFilter(m_model->rowAt(r));
        // Set only where it differs, because each change makes a view lay out its rows again.
        if (m_details->isRowHidden(r, QModelIndex()) != hide)
            m_details->setRowHidden(r, QModelIndex(), hide);
        if (m_icons->isRowHidden(r) != hide)
            m_icons->setRowHidden(r, hide);
    }
}

// Asking one view is enough, since applyRowFilter() hides the same rows in both.
bool cListView::rowHidden(int row) const { return m_details->isRowHidden(row, QModelIndex()); }

} // namespace velquin
