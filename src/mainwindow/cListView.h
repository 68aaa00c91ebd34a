#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QIcon>
#include <QWidget>

#include <QMimeData>
#include <functional>
#include <optional>
#include <vector>

class QListView;
class QStackedLayout;
class QTreeView;

namespace velquin {

// Rows of a list view: a text, sub-items and an image number. Rows added in a
// burst are collected and handed to the views in batches, so a listing of
// 100,000 names costs a few model updates instead of one per row.
class cListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        QStringList cells; // cell 0 is the row text
        int image = 0;     // 1-based image number; 0 for none
        quint64 id = 0;
    };

    explicit cListModel(QObject* parent = nullptr);

    void setHeaders(const QStringList& headers, const QList<Qt::Alignment>& alignments);
    void setImageSource(std::function<QIcon(int)> source) { m_images = std::move(source); }
    // Where the texts of rows appended without cells come from, by row identity:
    // a list over rows kept elsewhere holds no copy of their texts.
    void setCellSource(std::function<QString(quint64 id, int column)> source) { m_cellSource = std::move(source); }
    // Colours of whole rows (the marks of a comparison): asked for the
    // background and text roles of each painted cell; null for the view's own.
    using RowStyle = std::function<QVariant(const Row& row, int role)>;
    void setRowStyle(RowStyle style);
    // The style's answers changed: the views paint the rows again.
    void restyle();
    QString cellText(const Row& row, int column) const;
    // A column shown from outside the rows' cells (a transfer's progress), by row identity.
    void setNoteSource(int column, std::function<QString(quint64 id)> note)
    {
        m_noteColumn = column;
        m_note = std::move(note);
    }
    void noteChanged(quint64 id);
    // The note column's share in percent (kProgressRole), by row identity; below 0: none.
    static constexpr int kProgressRole = Qt::UserRole + 1;
    void setProgressSource(std::function<int(quint64 id)> percent) { m_progress = std::move(percent); }

    quint64 append(QStringList cells, int image);
    // Rows whose texts come from the cell source, with consecutive identities; returns the first.
    quint64 appendBlank(int rows);
    void removeAt(int row);
    // The row goes from the program's view of the list at once and from the
    // views a moment later, with others removed meanwhile: each removal made
    // the views lay out the whole list again, and a run removes thousands.
    void removeLater(quint64 id);
    void clearRows();
    // Rows appended are placed; sync() also takes out the rows removed later.
    void flush();
    void sync();

    int count();
    const Row& rowAt(int row);
    int rowOfId(quint64 id);
    // The row of id as the views show it now (rows removed later still in it).
    int shownRowOfId(quint64 id);
    // The order as a queue reads it, rows removed later included (the queue
    // no longer knows them); appended rows are placed first.
    int orderCount();
    quint64 orderIdAt(int row);

    void setSorting(bool sorted, int key, Qt::SortOrder order);
    // A cell's value for sorting by value (a size in bytes, a time in ms); none
    // where the cell has none (a folder's size, an empty date, a name).
    using ValueKey = std::function<std::optional<qint64>(const Row& row, int column)>;
    void setValueKey(ValueKey key) { m_valueKey = std::move(key); }
    // On: cells with values compare by them, rows without one first; off (the
    // default): every cell compares as text. A sorted list is sorted again.
    void setValueOrder(bool byValue);
    bool valueOrder() const { return m_byValue; }
    // The user moves a row to another place: the list keeps the order as shown
    // from now on, unsorted, and the queue reads it so.
    void moveRowTo(int from, int to);
    // The size of every cell in the icon views; an invalid size leaves it to the view.
    void setItemSize(const QSize& size);
    bool sorted() const { return m_sorted; }
    int sortKey() const { return m_sortKey; }
    Qt::SortOrder sortOrder() const { return m_order; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Dragging rows out (what provider makes of them) and dropping the accepted
    // kinds in, on a row or beside the rows; a drop only copies, never moves rows.
    void setDragDrop(std::function<QMimeData*(const QList<int>& rows)> provider, const QStringList& accepted);
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

Q_SIGNALS:
    void aboutToResort();
    void resorted();
    // Something was dropped on a row (its number) or beside the rows (-1).
    void dropped(const QMimeData* data, int row);

private:
    bool lessThan(const Row& a, const Row& b) const;
    // The rows in the current order, each key worked out once.
    void sortRows();
    // The rows in the sort order as it is now, told to the views and listeners.
    void resort();
    void scheduleFlush();
    void flushRemovals();
    static constexpr int kRemovalDelayMs = 100;
    // Where a row is, without placing appended rows or taking out removed ones.
    int placeOf(quint64 id);

    std::vector<Row> m_rows;
    std::vector<Row> m_pending;
    QStringList m_headers;
    int m_noteColumn = -1;
    std::function<QString(quint64)> m_note;
    std::function<int(quint64)> m_progress;
    QList<Qt::Alignment> m_alignments;
    std::function<QIcon(int)> m_images;
    std::function<QString(quint64, int)> m_cellSource;
    RowStyle m_rowStyle;
    QSize m_itemSize;
    bool m_flushScheduled = false;
    QSet<quint64> m_gone;
    bool m_removalScheduled = false;
    QHash<quint64, int> m_place;
    bool m_placeValid = false;
    bool m_sorted = false;
    bool m_byValue = false;
    ValueKey m_valueKey;
    std::function<QMimeData*(const QList<int>&)> m_dragProvider;
    QStringList m_accepted;
    int m_sortKey = 0;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    quint64 m_nextId = 1;
};

// A list view with the four classic views (large icons, small icons, list,
// details), one selected row at most unless several are allowed, and sorting
// by a column's text.
class cListView : public QWidget {
    Q_OBJECT
public:
    enum View { LargeIcons = 0, SmallIcons = 1, List = 2, Details = 3 };
    struct Column {
        QString caption;
        Qt::Alignment alignment = Qt::AlignLeft;
        int width = 100; // pixels
    };

    explicit cListView(QWidget* parent = nullptr);

    void setColumns(const QList<Column>& columns);
    void setImageSource(std::function<QIcon(int)> source);
    // The column that gives way when the list is narrower than its columns.
    void setStretchColumn(int column);

    // Returns the new row's identity.
    quint64 addRow(const QString& text, const QStringList& subItems = QStringList(), int image = 0);
    void removeRow(int row);
    void clear();
    int rowCount();
    QString text(int row, int column = 0);
    int image(int row);
    QStringList headers() const { return m_headers; }

    // A row's identity stays with the row while other rows come and go.
    quint64 rowId(int row);
    int rowOfId(quint64 id) { return m_model->rowOfId(id); }
    // Makes the row of id the current one, rows removed later still in place:
    // a run selects every row it starts, and taking the removals out each time
    // laid out the whole list again per row.
    void selectId(quint64 id);
    void setNoteSource(int column, std::function<QString(quint64 id)> note)
    {
        m_model->setNoteSource(column, std::move(note));
    }
    void noteChanged(quint64 id) { m_model->noteChanged(id); }

    // With several rows selected: the one the keyboard stands on, else the top one.
    int selectedRow();
    void selectRow(int row);
    // Ctrl and Shift with clicks and arrows, and Ctrl+A, choose several rows.
    void setMultiSelect(bool multi);
    bool multiSelect() const;
    // The selected rows, top first.
    QList<int> selectedRows();
    void selectAll();

    void setView(int view);
    int view() const { return m_view; }

    // Sets key and order together and keeps the list sorted from now on.
    void sortBy(int key, Qt::SortOrder order);
    void setSortKey(int key);
    void setSortOrder(Qt::SortOrder order);
    void setSorted(bool sorted);
    int sortKey() const { return m_model->sortKey(); }
    Qt::SortOrder sortOrder() const { return m_model->sortOrder(); }
    bool sorted() const { return m_model->sorted(); }
    // Moves a row to another place; the list is unsorted from then on.
    void moveRow(int from, int to);

    QTreeView* detailsView() const { return m_details; }
    QListView* iconView() const { return m_icons; }
    cListModel* model() const { return m_model; }
    // Rows for which shown gives false are hidden in every view, also after a
    // sort; null shows every row.
    void setRowFilter(std::function<bool(const cListModel::Row& row)> shown);
    void applyRowFilter();
    bool rowHidden(int row) const;
    // Rows can be dragged out as provider makes them, and the accepted kinds dropped in.
    void enableDragDrop(std::function<QMimeData*(const QList<int>& rows)> provider, const QStringList& accepted);

Q_SIGNALS:
    void itemClicked(int row);
    // Any double click in the list, on a row or not.
    void doubleClicked();
    void columnClicked(int column);
    // Keys on the list: Enter opens the selected row (as a double click does),
    // Backspace asks to go up, Delete asks to delete the selected row.
    void upPressed();
    void deletePressed();
    void mouseDown(Qt::MouseButton button, const QPoint& globalPos);
    // A drop on a row (its number) or beside the rows (-1).
    void dropped(const QMimeData* data, int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    cListModel* m_model;
    QTreeView* m_details;
    QListView* m_icons;
    QStackedLayout* m_stack;
    QStringList m_headers;
    int m_view = Details;
    std::function<bool(const cListModel::Row&)> m_rowFilter;
    // The selection by row identity while the rows are sorted again.
    QList<quint64> m_keptSelection;
    quint64 m_keptCurrent = 0;
};

} // namespace velquin
