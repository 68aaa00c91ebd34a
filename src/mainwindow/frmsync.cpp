#include "mainwindow/frmsync.h"

#include "platform/OutsideText.h"
#include "platform/Yield.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velquin {

using modSync::Act;

frmsync::frmsync(Hooks hooks, QWidget* parent) : QWidget(parent, Qt::Window), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("frmsync"));
    setWindowTitle(QStringLiteral("Synchronize"));
    auto* form = new QFormLayout;
    LblFolders = new QLabel(this);
    LblFolders->setObjectName(QStringLiteral("LblFolders"));
    form->addRow(QStringLiteral("Folders:"), LblFolders);
    CboDirection = new QComboBox(this);
    CboDirection->setObjectName(QStringLiteral("CboDirection"));
    CboDirection->addItems({QStringLiteral("Local to remote"), QStringLiteral("Remote to local"),
                            QStringLiteral("Both ways, by newest")});
    form->addRow(QStringLiteral("&Direction:"), CboDirection);
    CboRule = new QComboBox(this);
    CboRule->setObjectName(QStringLiteral("CboRule"));
    // In the order of the comparison's rules.
    CboRule->addItems({QStringLiteral("Size only"), QStringLiteral("Size and time"), QStringLiteral("Time only")});
    CboRule->setCurrentIndex(int(modCompare::Rule::SizeAndTime));
    form->addRow(QStringLiteral("&Compare by:"), CboRule);
    ChkDelete = new QCheckBox(QStringLiteral("D&elete files that are not on the source side (local ones go to the trash)"),
                              this);
    ChkDelete->setObjectName(QStringLiteral("ChkDelete"));
    form->addRow(ChkDelete);
    ChkSubfolders = new QCheckBox(QStringLiteral("Include &subfolders"), this);
    ChkSubfolders->setObjectName(QStringLiteral("ChkSubfolders"));
    ChkSubfolders->setChecked(true);
    form->addRow(ChkSubfolders);
    TxtInclude = new QLineEdit(this);
    TxtInclude->setObjectName(QStringLiteral("TxtInclude"));
    TxtInclude->setPlaceholderText(QStringLiteral("every file; or patterns like *.html;*.css"));
    form->addRow(QStringLiteral("&Include files:"), TxtInclude);
    TxtExclude = new QLineEdit(this);
    TxtExclude->setObjectName(QStringLiteral("TxtExclude"));
    TxtExclude->setPlaceholderText(QStringLiteral("nothing; or patterns like *.tmp;.git"));
    form->addRow(QStringLiteral("E&xclude:"), TxtExclude);

    ListActions = new QTreeWidget(this);
    ListActions->setObjectName(QStringLiteral("ListActions"));
    ListActions->setHeaderLabels({QStringLiteral("Action"), QStringLiteral("Path"), QStringLiteral("Bytes"),
                                  QStringLiteral("Why")});
    ListActions->setRootIsDecorated(false);
    ListActions->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListActions->setUniformRowHeights(true);
    ListActions->header()->setStretchLastSection(true);
    LblSummary = new QLabel(this);
    LblSummary->setObjectName(QStringLiteral("LblSummary"));
    LblSummary->setWordWrap(true);
    LblSummary->setTextFormat(Qt::PlainText);
    LblProgress = new QLabel(this);
    LblProgress->setObjectName(QStringLiteral("LblProgress"));

    CmdPreview = new QPushButton(QStringLiteral("&Preview"), this);
    CmdPreview->setObjectName(QStringLiteral("CmdPreview"));
    CmdStop = new QPushButton(QStringLiteral("S&top"), this);
    CmdStop->setObjectName(QStringLiteral("CmdStop"));
    CmdStop->setEnabled(false);
    CmdSynchronize = new QPushButton(QStringLiteral("Synchronize"), this);
    CmdSynchronize->setObjectName(QStringLiteral("CmdSynchronize"));
    CmdSynchronize->setEnabled(false);
    // A conflict is never decided for the user: each stays one until chosen.
    CmdKeepLocal = new QPushButton(QStringLiteral("Keep &local"), this);
    CmdKeepLocal->setObjectName(QStringLiteral("CmdKeepLocal"));
    CmdKeepLocal->setToolTip(QStringLiteral("The selected conflicts: the local file replaces the server's"));
    CmdKeepRemote = new QPushButton(QStringLiteral("Keep &remote"), this);
    CmdKeepRemote->setObjectName(QStringLiteral("CmdKeepRemote"));
    CmdKeepRemote->setToolTip(QStringLiteral("The selected conflicts: the server's file replaces the local one"));
    CmdSkipConflict = new QPushButton(QStringLiteral("S&kip"), this);
    CmdSkipConflict->setObjectName(QStringLiteral("CmdSkipConflict"));
    CmdSkipConflict->setToolTip(QStringLiteral("The selected conflicts: both sides are left as they are"));
    auto* choices = new QHBoxLayout;
    choices->addWidget(new QLabel(QStringLiteral("Selected conflicts:"), this));
    for (QPushButton* b : {CmdKeepLocal, CmdKeepRemote, CmdSkipConflict}) {
        b->setEnabled(false);
        choices->addWidget(b);
    }
    choices->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LblProgress, 1);
    buttons->addWidget(CmdPreview);
    buttons->addWidget(CmdStop);
    buttons->addWidget(CmdSynchronize);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(ListActions, 1);
    layout->addLayout(choices);
    layout->addWidget(LblSummary);
    layout->addLayout(buttons);
    resize(720, 520);

    connect(CmdPreview, &QPushButton::clicked, this, &frmsync::Preview);
    connect(CmdStop, &QPushButton::clicked, this, &frmsync::Stop);
    connect(CmdSynchronize, &QPushButton::clicked, this, &frmsync::Synchronize);
    connect(CmdKeepLocal, &QPushButton::clicked, this, [this] { Choose(modSync::Choice::KeepLocal); });
    connect(CmdKeepRemote, &QPushButton::clicked, this, [this] { Choose(modSync::Choice::KeepRemote); });
    connect(CmdSkipConflict, &QPushButton::clicked, this, [this] { Choose(modSync::Choice::Skip); });
    // A plan holds for the options it was made with only.
    connect(CboDirection, &QComboBox::currentIndexChanged, this, &frmsync::optionsChanged);
    connect(CboRule, &QComboBox::currentIndexChanged, this, &frmsync::optionsChanged);
    connect(ChkDelete, &QCheckBox::toggled, this, &frmsync::optionsChanged);
    connect(ChkSubfolders, &QCheckBox::toggled, this, &frmsync::optionsChanged);
    connect(TxtInclude, &QLineEdit::textChanged, this, &frmsync::optionsChanged);
    connect(TxtExclude, &QLineEdit::textChanged, this, &frmsync::optionsChanged);
}

void frmsync::optionsChanged()
{
    if (m_running)
        return;
    m_previewed = false;
    CmdSynchronize->setEnabled(false);
}

bool frmsync::options(modSync::Options* out, QString* why) const
{
    out->direction = modSync::Direction(CboDirection->currentIndex());
    out->rule = modCompare::Rule(CboRule->currentIndex());
    out->deleteMissing = ChkDelete->isChecked();
    out->subfolders = ChkSubfolders->isChecked();
    return modSync::PatternFilter(TxtInclude->text(), TxtExclude->text(), &out->filter, why);
}

void frmsync::Preview()
{
    if (m_running)
        return;
    modSync::Options chosen;
    QString why;
    if (!options(&chosen, &why)) {
        LblSummary->setText(why);
        return;
    }
    LblFolders->setText(OutsideText::shown(m_hooks.localFolder()) + QStringLiteral("  \u21c4  ") +
                        OutsideText::shown(m_hooks.remoteFolder()));
    m_running = true;
    m_stopAsked = false;
    m_previewed = false;
    m_conflicts.clear();
    for (QPushButton* b : {CmdKeepLocal, CmdKeepRemote, CmdSkipConflict})
        b->setEnabled(false);
    ListActions->clear();
    LblSummary->clear();
    CmdPreview->setEnabled(false);
    CmdSynchronize->setEnabled(false);
    CmdStop->setEnabled(true);
    m_plan = m_hooks.plan(
        chosen,
        [this](const QString& folder, int folders, int actions) {
            LblProgress->setText(QStringLiteral("%1 folders listed, %2 actions: %3")
                                     .arg(folders)
                                     .arg(actions)
                                     .arg(OutsideText::shown(folder.isEmpty() ? QStringLiteral("/") : folder)));
            Yield::now();
        },
        [this] {
            Yield::now();
            return m_stopAsked;
        });
    m_running = false;
    CmdStop->setEnabled(false);
    CmdPreview->setEnabled(true);
    LblProgress->clear();
    showPlan();
}

void frmsync::showItem(QTreeWidgetItem* item, const modSync::Action& a, const QString& choice)
{
    item->setText(0, choice.isEmpty() ? modSync::ActText(a.act)
                                      : QStringLiteral("%1 (%2)").arg(modSync::ActText(a.act), choice));
    item->setText(1, OutsideText::shown(a.path()));
    item->setText(2, a.bytes > 0 || a.act == Act::Upload || a.act == Act::Download ? QString::number(a.bytes)
                                                                                    : QString());
    item->setText(3, a.reason);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}

void frmsync::showPlan()
{
    QList<QTreeWidgetItem*> items;
    items.reserve(int(m_plan.actions.size()));
    for (size_t i = 0; i < m_plan.actions.size(); ++i) {
        const modSync::Action& a = m_plan.actions[i];
        auto* item = new QTreeWidgetItem;
        showItem(item, a);
        item->setData(0, Qt::UserRole, int(i));
        if (a.act == Act::Conflict)
            m_conflicts.insert(int(i), a);
        items << item;
    }
    ListActions->addTopLevelItems(items);
    for (int c = 0; c < 3; ++c)
        ListActions->resizeColumnToContents(c);
    m_previewed = m_plan.completed;
    for (QPushButton* b : {CmdKeepLocal, CmdKeepRemote, CmdSkipConflict})
        b->setEnabled(m_previewed && !m_conflicts.isEmpty());
    showSummary();
}

void frmsync::showSummary()
{
    QString text = modSync::SummaryText(m_plan);
    for (const QString& note : std::as_const(m_plan.notes))
        text += QLatin1Char('\n') + note;
    if (m_plan.counts[size_t(Act::Conflict)] > 0)
        text += QStringLiteral("\nConflicts are left alone until you choose: select them, then Keep local, Keep "
                               "remote or Skip.");
    LblSummary->setText(text);
    int rows = 0;
    for (int a = 0; a < int(Act::Conflict); ++a)
        rows += m_plan.counts[size_t(a)];
    CmdSynchronize->setEnabled(m_previewed && rows > 0);
}

void frmsync::Choose(modSync::Choice choice)
{
    if (!m_previewed || m_running)
        return;
    const QString said = choice == modSync::Choice::KeepLocal    ? QStringLiteral("kept local")
                         : choice == modSync::Choice::KeepRemote ? QStringLiteral("kept remote")
                                                                 : QString();
    for (QTreeWidgetItem* item : ListActions->selectedItems()) {
        const int index = item->data(0, Qt::UserRole).toInt();
        const auto conflict = m_conflicts.constFind(index);
        if (conflict == m_conflicts.cend())
            continue;
        modSync::Action chosen = modSync::Resolved(*conflict, choice);
        m_plan.replace(size_t(index), chosen);
        showItem(item, chosen, said);
    }
    showSummary();
}

void frmsync::Synchronize()
{
    if (!m_previewed || m_running)
        return;
    m_hooks.queue(m_plan);
    CmdSynchronize->setEnabled(false);
    m_previewed = false;
    LblProgress->setText(QStringLiteral("Queued: the queue runs the plan."));
}

} // namespace velquin
