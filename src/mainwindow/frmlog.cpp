#include "mainwindow/frmlog.h"

#include "platform/OutsideText.h"
#include "platform/widgets/OutsideTextDelegate.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace velquin {

namespace {
constexpr int kKeyRole = Qt::UserRole + 1;
// The log is for reading back what just happened; old lines go first.
constexpr int kMaxLines = 5000;
constexpr int kMaxRows = 2000;
// What the log keeps to show again at another level: the trace comes many lines a file.
constexpr size_t kMaxKept = 20000;
// The rows' own columns, after those the queue shows; placed first on the screen.
const QStringList kStamps = {QStringLiteral("Time"), QStringLiteral("Size (Bytes)"), QStringLiteral("Folder")};

// Time first, then the name, its size and where it went, then the rest.
void stampsFirst(QTreeWidget* list, int firstStamp)
{
    QHeaderView* header = list->header();
    header->moveSection(header->visualIndex(firstStamp), 0);
    header->moveSection(header->visualIndex(firstStamp + 1), 2);
    header->moveSection(header->visualIndex(firstStamp + 2), 3);
}

QString stamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("HH:mm:ss"));
}

// Where the file went: a download into its local folder, an upload into the remote one.
QString folderOf(const QueueRow& row)
{
    return row.Command.startsWith(QLatin1String("Download")) ? row.LocalPath : row.RemotePath;
}

QTreeWidget* makeList(QWidget* parent, const char* name, const QStringList& headers)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setHeaderLabels(headers);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->header()->setStretchLastSection(true);
    // Its names, paths and errors come from servers: hidden characters show.
    OutsideTextDelegate::install(list);
    return list;
}

// Keeps a view at its last line as lines come, shown or hidden, until the user
// scrolls away from the end; back at the end, it follows again. The range
// changes once per layout of the view, not once per line.
void followEnd(QAbstractScrollArea* view)
{
    // Judged when the range grows, against the end as it was: the text view moves
    // its bar without a signal when paged, so no signal of the value is relied on.
    QScrollBar* bar = view->verticalScrollBar();
    auto lastEnd = std::make_shared<int>(bar->maximum());
    QObject::connect(bar, &QScrollBar::rangeChanged, view, [bar, lastEnd](int, int maximum) {
        const bool atEnd = bar->value() >= *lastEnd;
        *lastEnd = maximum;
        if (atEnd)
            bar->setValue(maximum);
    });
}

void trim(QTreeWidget* list)
{
    while (list->topLevelItemCount() > kMaxRows)
        delete list->takeTopLevelItem(0);
}
} // namespace

frmlog::frmlog(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("frmlog"));
    setWindowTitle(QStringLiteral("Message Log"));
    resize(640, 320);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    txtMessages = new QPlainTextEdit(tabs);
    txtMessages->setObjectName(QStringLiteral("txtMessages"));
    txtMessages->setReadOnly(true);
    txtMessages->setMaximumBlockCount(kMaxLines);
    txtMessages->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* messagesPage = new QWidget(tabs);
    txtMessages->setParent(messagesPage);
    cboLevel = new QComboBox(messagesPage);
    cboLevel->setObjectName(QStringLiteral("cboLevel"));
    cboLevel->addItems({QStringLiteral("States only"), QStringLiteral("Commands"), QStringLiteral("Everything")});
    cboLevel->setToolTip(QStringLiteral("What the messages show of the session's talk with the server"));
    connect(cboLevel, &QComboBox::currentIndexChanged, this, [this](int level) {
        rebuildMessages();
        Q_EMIT levelChanged(level);
    });
    auto* levelRow = new QHBoxLayout;
    auto* levelLabel = new QLabel(QStringLiteral("Show:"), messagesPage);
    levelLabel->setTextFormat(Qt::PlainText);
    levelLabel->setBuddy(cboLevel);
    levelRow->addWidget(levelLabel);
    levelRow->addWidget(cboLevel);
    levelRow->addStretch(1);
    auto* messagesLayout = new QVBoxLayout(messagesPage);
    messagesLayout->setContentsMargins(0, 0, 0, 0);
    messagesLayout->addLayout(levelRow);
    messagesLayout->addWidget(txtMessages);
    tabs->addTab(messagesPage, QStringLiteral("Messages"));

    const QStringList where = {QStringLiteral("Local Path"), QStringLiteral("Remote Path"), QStringLiteral("Host")};
    lstFinished =
        makeList(tabs, "lstFinished", QStringList{QStringLiteral("File Name"), QStringLiteral("Command")} + where + kStamps);
    stampsFirst(lstFinished, 5);
    tabs->addTab(lstFinished, QStringLiteral("Finished"));

    auto* failedPage = new QWidget(tabs);
    lstFailed =
        makeList(failedPage, "lstFailed",
                 QStringList{QStringLiteral("File Name"), QStringLiteral("Command"), QStringLiteral("Error")} + where +
                     kStamps);
    stampsFirst(lstFailed, 6);
    cmdRetry = new QPushButton(QStringLiteral("Retry"), failedPage);
    cmdRetry->setObjectName(QStringLiteral("cmdRetry"));
    cmdRetry->setToolTip(QStringLiteral("Queue the chosen failed transfers again"));
    auto* retry = new QAction(QStringLiteral("Retry"), lstFailed);
    retry->setObjectName(QStringLiteral("mnuretry"));
    lstFailed->addAction(retry);
    lstFailed->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(retry, &QAction::triggered, this, &frmlog::retrySelected);
    connect(cmdRetry, &QPushButton::clicked, this, &frmlog::retrySelected);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdRetry);
    auto* failedLayout = new QVBoxLayout(failedPage);
    failedLayout->setContentsMargins(0, 0, 0, 0);
    failedLayout->addWidget(lstFailed);
    failedLayout->addLayout(buttons);
    tabs->addTab(failedPage, QStringLiteral("Failed"));
    buildEditedPage();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    for (QAbstractScrollArea* view : {static_cast<QAbstractScrollArea*>(txtMessages),
                                      static_cast<QAbstractScrollArea*>(lstFinished),
                                      static_cast<QAbstractScrollArea*>(lstFailed),
                                      static_cast<QAbstractScrollArea*>(lstEdited)})
        followEnd(view);
}

void frmlog::buildEditedPage()
{
    auto* page = new QWidget(tabs);
    lstEdited = makeList(page, "lstEdited",
                         {QStringLiteral("Remote File"), QStringLiteral("State"), QStringLiteral("Host"),
                          QStringLiteral("Local Copy"), QStringLiteral("Last")});
    cmdUploadEdited = new QPushButton(QStringLiteral("Upload"), page);
    cmdUploadEdited->setObjectName(QStringLiteral("cmdUploadEdited"));
    cmdUploadEdited->setToolTip(QStringLiteral("Upload the chosen local copies to their servers"));
    connect(cmdUploadEdited, &QPushButton::clicked, this, [this] {
        QList<int> ids;
        for (QTreeWidgetItem* item : lstEdited->selectedItems())
            ids << item->data(0, kKeyRole).toInt();
        if (!ids.isEmpty())
            Q_EMIT uploadEdited(ids);
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdUploadEdited);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lstEdited);
    layout->addLayout(buttons);
    tabs->addTab(page, QStringLiteral("Edited files"));
}

void frmlog::showEdited(const QList<cEditedFiles::Copy>& copies)
{
    QSet<int> chosen;
    for (QTreeWidgetItem* item : lstEdited->selectedItems())
        chosen << item->data(0, kKeyRole).toInt();
    lstEdited->clear();
    for (const cEditedFiles::Copy& c : copies) {
        auto* item = new QTreeWidgetItem(lstEdited, {c.remote, cEditedFiles::StateText(c.state), c.site, c.local, c.note});
        item->setData(0, kKeyRole, c.id);
        item->setSelected(chosen.contains(c.id));
    }
}

QString frmlog::masked(const QString& line)
{
    static const QRegularExpression pass(QStringLiteral("\\bPASS\\s+\\S.*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out = line;
    out.replace(pass, QStringLiteral("PASS ********"));
    return out;
}

void frmlog::addLine(const QString& line)
{
    addEntry({false, TraceKind::Detail, now(), line});
}

void frmlog::addTrace(TraceKind kind, const QString& line)
{
    addEntry({true, kind, now(), line});
}

void frmlog::addEntry(Line line)
{
    QString text = masked(line.text);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    // Server replies and names: plain text, with their hidden characters shown.
    line.text = OutsideText::shown(text, OutsideText::Breaks::Keep);
    m_lines.push_back(std::move(line));
    while (m_lines.size() > kMaxKept)
        m_lines.pop_front();
    if (!shows(m_lines.back()))
        return;
    // Laying out a line costs more than a small file's transfer: a hidden log is
    // written when it is shown (or read), a shown one at once.
    if (isVisible() && !m_messagesStale)
        writeLine(rendered(m_lines.back()));
    else
        m_messagesStale = true;
}

QString frmlog::messagesText()
{
    if (m_messagesStale)
        rebuildMessages();
    return txtMessages->toPlainText();
}

void frmlog::showEvent(QShowEvent* event)
{
    if (m_messagesStale)
        rebuildMessages();
    QWidget::showEvent(event);
}

frmlog::Level frmlog::level() const { return Level(std::clamp(cboLevel->currentIndex(), 0, 2)); }

void frmlog::setLevel(Level level) { cboLevel->setCurrentIndex(int(level)); }

bool frmlog::shows(const Line& line) const
{
    if (!line.trace)
        return true;
    switch (level()) {
    case StatesOnly:
        return false;
    case Commands:
        return line.kind != TraceKind::Detail;
    case Everything:
        break;
    }
    return true;
}

QString frmlog::rendered(const Line& line) const
{
    // With the trace shown, every line carries its time; the states alone read as they always have.
    return level() == StatesOnly ? line.text : stamp(line.time) + QLatin1Char(' ') + line.text;
}

void frmlog::writeLine(const QString& shown)
{
    // Written at the document's end without moving the view: appendPlainText would
    // jump to the end also while the user reads further up.
    QTextCursor end(txtMessages->document());
    end.movePosition(QTextCursor::End);
    if (!txtMessages->document()->isEmpty())
        end.insertBlock();
    end.insertText(shown);
}

void frmlog::rebuildMessages()
{
    m_messagesStale = false;
    QStringList shown;
    for (const Line& line : m_lines) {
        if (shows(line))
            shown.append(rendered(line));
    }
    if (shown.size() > kMaxLines)
        shown.erase(shown.begin(), shown.end() - kMaxLines);
    txtMessages->setPlainText(shown.join(QLatin1Char('\n')));
    txtMessages->verticalScrollBar()->setValue(txtMessages->verticalScrollBar()->maximum());
}

namespace {
// The same transfer, whether the engine retried its row or the user queued it again.
bool sameTransfer(const QueueRow& a, const QueueRow& b)
{
    return a.id == b.id || (a.FileName == b.FileName && a.Command == b.Command && a.LocalPath == b.LocalPath &&
                            a.RemotePath == b.RemotePath && a.Host == b.Host && a.Site == b.Site);
}
} // namespace

void frmlog::addFinished(const QueueRow& row)
{
    // A transfer that failed before and has now finished is no longer a failure.
    for (int i = lstFailed->topLevelItemCount() - 1; i >= 0; --i) {
        const quint64 key = lstFailed->topLevelItem(i)->data(0, kKeyRole).toULongLong();
        if (sameTransfer(m_failed.value(key), row)) {
            m_failed.remove(key);
            delete lstFailed->takeTopLevelItem(i);
        }
    }
    new QTreeWidgetItem(lstFinished, QStringList{row.FileName, row.Command, row.LocalPath, row.RemotePath, row.Host,
                                                 stamp(now()), row.cell(4), folderOf(row)});
    trim(lstFinished);
}

void frmlog::addFailed(const QueueRow& row, const QString& error)
{
    const QString oneLine = masked(error).simplified();
    auto* item = new QTreeWidgetItem(
        lstFailed, QStringList{row.FileName, row.Command, oneLine, row.LocalPath, row.RemotePath, row.Host,
                               stamp(now()), row.cell(4), folderOf(row)});
    item->setToolTip(2, OutsideText::toolTip(oneLine));
    const quint64 key = m_nextKey++;
    item->setData(0, kKeyRole, key);
    m_failed.insert(key, row);
    while (lstFailed->topLevelItemCount() > kMaxRows) {
        QTreeWidgetItem* old = lstFailed->takeTopLevelItem(0);
        m_failed.remove(old->data(0, kKeyRole).toULongLong());
        delete old;
    }
}

void frmlog::retrySelected()
{
    QList<QueueRow> rows;
    // In the list's order, whatever order they were chosen in.
    for (int i = 0; i < lstFailed->topLevelItemCount();) {
        QTreeWidgetItem* item = lstFailed->topLevelItem(i);
        if (!item->isSelected()) {
            ++i;
            continue;
        }
        rows.append(m_failed.take(item->data(0, kKeyRole).toULongLong()));
        delete lstFailed->takeTopLevelItem(i);
    }
    if (!rows.isEmpty())
        Q_EMIT retryRows(rows);
}

void frmlog::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closedByUser();
}

} // namespace velquin
