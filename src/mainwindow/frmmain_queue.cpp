// The transfer queue, its run, and the progress strip's figures.
#include "mainwindow/frmmain.h"

#include "mainwindow/modQueue.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/Yield.h"
#include "sites/frmconnect.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>

namespace velquin {

namespace {
constexpr int kColumnName = 0;
constexpr int kColumnLocal = 1;
constexpr int kColumnRemote = 2;
constexpr int kColumnSize = 4;
constexpr int kColumnCommand = 5;
// The strip is repainted at most this often while a file moves, and always when it completes.
constexpr qint64 kStripRefreshMs = 40;
} // namespace

// ---- adding and removing rows ----

void frmmain::appendQueueRow(const QString& name, const QString& localPath, qint64 size, const QString& command)
{
    ListView3->addRow(name, {localPath, mFTP->GetFTPDirectory(), TxtConnectedTo, QString::number(size), command});
    TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, double(size));
    Text1 = QueueFigures::AddToTotal(Text1, double(size));
}

void frmmain::QueueDownload()
{
    const int row = ListView2->selectedRow();
    if (row < 0)
        return;
    const qint64 size = ListView2->text(row, 1).toLongLong();
    appendQueueRow(ListView2->text(row), RichTextBox10, size, QStringLiteral("Download"));
}

void frmmain::AddFilesForUpload()
{
    const QStringList files = m_dialogs.openFiles(this, QStringLiteral("Select File(s)...  (Multi Select)"),
                                                  QStringLiteral("All files (*)"));
    for (const QString& path : files) {
        const QFileInfo info(path);
        appendQueueRow(info.fileName(), path, info.exists() ? info.size() : 0, QStringLiteral("Upload"));
    }
}

void frmmain::Command1_Click()
{
    const QFileInfo info(Text5);
    appendQueueRow(Text4, Text5, info.exists() ? info.size() : 0, QStringLiteral("Upload"));
}

void frmmain::RemoveFromQueue()
{
    const int row = ListView3->selectedRow();
    if (row < 0)
        return;
    const quint64 id = ListView3->rowId(row);
    TxtTotalBytesQueued =
        QueueFigures::AddToTotal(TxtTotalBytesQueued, -ListView3->text(row, kColumnSize).toDouble());
    Yield::now();
    ListView3->removeRow(ListView3->rowOfId(id));
}

void frmmain::RemoveAllFromQueue()
{
    ListView3->clear();
    TxtTotalBytesQueued = QStringLiteral("0");
}

void frmmain::ListView3_ColumnClick(int column)
{
    const QString caption = ListView3->headers().value(column).toLower();
    int key;
    if (caption == QLatin1String("file name"))
        key = kColumnName;
    else if (caption == QLatin1String("size (bytes)"))
        key = kColumnSize;
    else
        return;
    ListView3->sortBy(key, ListView3->sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void frmmain::Timer1_Timer()
{
    Label2->setText(QStringLiteral("Total Files Queued - ") + QString::number(ListView3->rowCount()));
    const QString total = QueueFigures::TotalSizeText(TxtTotalBytesQueued);
    if (!total.isEmpty())
        Label5->setText(total);
}

// ---- the run ----

QString frmmain::downloadTarget(const QString& folder, const QString& name, QString* error) const
{
    // A row without a folder goes to the work folder's downloads, not to the root.
    const QString base = folder.isEmpty() ? Paths::downloadsFolder() : folder;
    // A name is one path component: nothing a server lists may lead out of the folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        *error = QStringLiteral("The file name \"%1\" cannot be saved in \"%2\".\r\n").arg(name, base);
        return QString();
    }
    return Paths::join(base, name);
}

void frmmain::TransferQueue()
{
    if (m_queueRunning) {
        m_dialogs.messageBox(this, QStringLiteral("The queue is already being transferred."), Dialogs::Ok);
        return;
    }
    if (ListView3->rowCount() == 0) {
        m_dialogs.messageBox(this, QStringLiteral("The are no files queued."), Dialogs::Ok);
        return;
    }
    m_queueRunning = true;
    struct RunningFlag {
        bool& flag;
        ~RunningFlag() { flag = false; }
    } running{m_queueRunning};

    while (ListView3->rowCount() > 0) {
        ListView3->selectRow(0);
        const quint64 id = ListView3->rowId(0);
        const QString name = ListView3->text(0, kColumnName);
        const QString local = ListView3->text(0, kColumnLocal);
        const QString remote = ListView3->text(0, kColumnRemote);
        const double size = ListView3->text(0, kColumnSize).toDouble();
        const QString command = ListView3->text(0, kColumnCommand);

        frmconnect* settings = siteManager();
        if (settings->optActive->isChecked())
            mFTP->SetModeActive();
        else
            mFTP->SetModePassive();
        Yield::now();
        if (settings->optBin->isChecked())
            mFTP->SetTransferBinary();
        else
            mFTP->SetTransferASCII();
        Yield::now();
        m_startTime.start();
        if (!Timer2->isActive())
            Timer2->start();
        Yield::now();
        Label7->setText(QStringLiteral("Current File: ") + name);
        Yield::now();
        if (TxtRemotePath->text() != remote) {
            mFTP->SetFTPDirectory(remote);
            Yield::now();
            RefreshDirectoryListing();
            Yield::now();
        }

        bool ok = false;
        QString failure;
        if (command == QLatin1String("Download")) {
            const QString target = downloadTarget(local, name, &failure);
            if (!target.isEmpty())
                ok = mFTP->FTPDownloadFile(target, name);
        } else if (command == QLatin1String("Upload")) {
            QString sLocal = local;
            QString sRemote = name;
            ok = mFTP->FTPUploadFile(sLocal, sRemote);
        }
        if (!ok) {
            const QString text = failure.isEmpty() ? mFTP->GetLastErrorMessage() : failure;
            m_dialogs.messageBox(this, text + QStringLiteral("Unable To Complete Request."), Dialogs::Ok);
            return;
        }
        Yield::now();
        RefreshDirectoryListing();
        Yield::now();
        // The row may have been removed meanwhile; then its size already left the total.
        const int row = ListView3->rowOfId(id);
        if (row >= 0) {
            TxtTotalBytesQueued = QueueFigures::AddToTotal(TxtTotalBytesQueued, -size);
            ListView3->removeRow(row);
        }
        Yield::now();
        RefreshDirectoryListing();
    }
    Timer2->stop();
    Label10->setText(QStringLiteral("Elapsed Time: 00:00:00"));
    m_elapsedHours = m_elapsedMinutes = m_elapsedSeconds = 0;
    Text1 = QStringLiteral("0");
    Yield::now();
}

// ---- progress ----

void frmmain::mFTP_FileTransferProgress(qint64 lCurrentBytes, qint64 lTotalBytes)
{
    // Every block comes here: keep the numbers exact, repaint now and then.
    m_pbMax = double(lTotalBytes);
    m_pbPrevious = std::round(m_pbValue);
    m_pbValue = double(lCurrentBytes);
    const bool complete = lCurrentBytes == lTotalBytes;
    if (!complete && (++m_eventsSinceCheck & 63) != 0)
        return;
    if (!complete && m_stripRefreshed.isValid() && m_stripRefreshed.elapsed() < kStripRefreshMs)
        return;
    refreshProgressStrip();
}

void frmmain::refreshProgressStrip()
{
    m_stripRefreshed.start();
    const double seconds = m_startTime.isValid() ? m_startTime.nsecsElapsed() / 1e9 : 0;
    if (seconds > 0)
        TransferSpeed = QueueFigures::SpeedFromBytesPerSecond(m_pbValue / seconds);

    // The widget takes ints: show the bar in ten-thousandths of the file.
    PB->setRange(0, 10000);
    PB->setValue(m_pbMax > 0 ? int(std::min(1.0, m_pbValue / m_pbMax) * 10000) : 0);
    PB->setToolTip(QueueFigures::TooltipText(m_pbValue, m_pbMax));
    Label11->setText(QueueFigures::TransferedText(m_pbValue, m_pbMax));
    const QString percent = QueueFigures::PercentText(m_pbPrevious, m_pbMax);
    if (!percent.isEmpty())
        Label4->setText(percent);
    Label8->setText(QStringLiteral("Speed: ") + QueueFigures::SpeedText(TransferSpeed) + QStringLiteral(" Kbps"));
    if (const qint64 left = QueueFigures::SecondsAt(m_pbMax - m_pbValue, TransferSpeed); left >= 0)
        Label3->setText(QStringLiteral("Time Left: ") + ConvertTime(double(left)));
    if (const qint64 all = QueueFigures::SecondsAt(Text1.toDouble(), TransferSpeed); all >= 0)
        Label9->setText(QStringLiteral("Estimated Time: ") + ConvertTime(double(all)));
    if (m_pbMax == m_pbValue)
        Label4->setText(QStringLiteral("100%"));
}

void frmmain::Timer2_Timer()
{
    if (m_pbMax != m_pbValue) {
        if (++m_elapsedSeconds == 60) {
            m_elapsedSeconds = 0;
            if (++m_elapsedMinutes == 60) {
                m_elapsedMinutes = 0;
                ++m_elapsedHours;
            }
        }
    }
    Label10->setText(QStringLiteral("Elapsed Time: ") +
                     ConvertTime(m_elapsedHours * 3600.0 + m_elapsedMinutes * 60.0 + m_elapsedSeconds));
}

void frmmain::StopTransfer()
{
    const int answer = m_dialogs.messageBox(
        this,
        QStringLiteral("This will stop your current transfer and disconnect you from the site, are you sure you want "
                       "to continue?"),
        Dialogs::YesNo);
    if (answer != Dialogs::AnswerYes)
        return;
    mFTP->CloseConnection();
    ListView2->clear();
    Timer2->stop();
    m_dialogs.messageBox(this, QStringLiteral("  Proccess Stopped"), Dialogs::Ok);
}

} // namespace velquin
