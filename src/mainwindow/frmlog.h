#pragma once

#include "platform/remote/RemoteClient.h"
#include "mainwindow/cEditedFiles.h"
#include "transfer/cQueue.h"

#include <QDateTime>
#include <deque>
#include <functional>

#include <QHash>
#include <QList>
#include <QWidget>

class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace velquin {

// The message log beside the main window: the session's state log and the
// program's own notes, the transfers that finished and those that failed with
// their error texts. Failed rows can be queued again. The session's trace
// (commands, replies, notes, each with its time) shows as far as the level
// chosen asks: at first the states alone.
class frmlog : public QWidget {
    Q_OBJECT
public:
    explicit frmlog(QWidget* owner);

    // A line of the log; anything that looks like a password command is masked.
    void addLine(const QString& line);
    void addFinished(const QueueRow& row);
    void addFailed(const QueueRow& row, const QString& error);
    // A line of the session's trace; kept, and shown when the level takes its kind.
    void addTrace(TraceKind kind, const QString& line);

    // What the messages show besides the states and the program's notes: the
    // trace's commands and the replies that end them, or everything.
    enum Level { StatesOnly = 0, Commands = 1, Everything = 2 };
    Level level() const;
    void setLevel(Level level);
    // The time of day each line and row is stamped with; tests set it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // The failed rows chosen in the list leave it and go to retryRows.
    void retrySelected();

    // The messages as the page shows them (lines kept while the window was hidden included).
    QString messagesText();

    // What a login line may never show: the argument of a PASS command.
    static QString masked(const QString& line);

    QTabWidget* tabs = nullptr;
    QComboBox* cboLevel = nullptr;
    QPlainTextEdit* txtMessages = nullptr;
    QTreeWidget* lstFinished = nullptr;
    QTreeWidget* lstFailed = nullptr;
    QPushButton* cmdRetry = nullptr;
    // Remote files viewed or edited in place, each with what last happened to it.
    QTreeWidget* lstEdited = nullptr;
    QPushButton* cmdUploadEdited = nullptr;
    void showEdited(const QList<cEditedFiles::Copy>& copies);

Q_SIGNALS:
    void retryRows(const QList<QueueRow>& rows);
    // The edited files chosen in their list, to upload again.
    void uploadEdited(const QList<int>& ids);
    // The user closed the window (not the program hiding it).
    void closedByUser();
    void levelChanged(int level);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Line {
        bool trace = false;
        TraceKind kind = TraceKind::Detail;
        QDateTime time;
        QString text; // as shown: masked, its hidden characters drawn
    };
    QString rendered(const Line& line) const;
    void addEntry(Line line);
    bool shows(const Line& line) const;
    void writeLine(const QString& shown);
    void rebuildMessages();
    std::deque<Line> m_lines;
    bool m_messagesStale = false; // lines kept that the page does not show yet
    void buildEditedPage();
    QHash<quint64, QueueRow> m_failed; // by the item's key
    quint64 m_nextKey = 1;
};

} // namespace velquin
