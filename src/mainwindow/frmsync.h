#pragma once

#include "mainwindow/modSync.h"

#include <QHash>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace velquin {

// Synchronize: the direction, the comparison rule, deletion (off unless
// chosen), subfolders and name patterns; Preview lists every planned action
// with counts and bytes, folder by folder with progress and Stop; Synchronize
// queues the plan previewed.
class frmsync : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // The two top folders, as shown when the window opened.
        std::function<QString()> localFolder, remoteFolder;
        // Makes the plan over the browsing session; an empty plan, not completed, when it cannot (the user was told).
        std::function<modSync::Plan(const modSync::Options&, const std::function<void(const QString&, int, int)>& progress,
                                    const std::function<bool()>& stopped)>
            plan;
        // Queues the plan's rows and runs the queue.
        std::function<void(const modSync::Plan&)> queue;
    };
    explicit frmsync(Hooks hooks, QWidget* parent = nullptr);

    // The options as the controls say; false with the reason for bad patterns.
    bool options(modSync::Options* out, QString* why) const;
    const modSync::Plan& plan() const { return m_plan; }

    void Preview();
    void Stop() { m_stopAsked = true; }
    void Synchronize();
    // The user's word on the selected conflicts (other selected rows are left as
    // they are): each becomes the copy or deletion chosen, or stays a conflict.
    void Choose(modSync::Choice choice);

    QComboBox* CboDirection = nullptr;
    QComboBox* CboRule = nullptr;
    QCheckBox* ChkDelete = nullptr;
    QCheckBox* ChkSubfolders = nullptr;
    QLineEdit* TxtInclude = nullptr;
    QLineEdit* TxtExclude = nullptr;
    QLabel* LblFolders = nullptr;
    QLabel* LblSummary = nullptr;
    QLabel* LblProgress = nullptr;
    QTreeWidget* ListActions = nullptr;
    QPushButton* CmdPreview = nullptr;
    QPushButton* CmdStop = nullptr;
    QPushButton* CmdSynchronize = nullptr;
    QPushButton* CmdKeepLocal = nullptr;
    QPushButton* CmdKeepRemote = nullptr;
    QPushButton* CmdSkipConflict = nullptr;

private:
    void showPlan();
    void showItem(QTreeWidgetItem* item, const modSync::Action& a, const QString& choice = QString());
    void showSummary();
    void optionsChanged();

    Hooks m_hooks;
    modSync::Plan m_plan;
    QHash<int, modSync::Action> m_conflicts; // by index in the plan: each conflict as planned
    bool m_previewed = false;
    bool m_running = false;
    bool m_stopAsked = false;
};

} // namespace velquin
