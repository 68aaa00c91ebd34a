#pragma once

#include <QWidget>

class QComboBox;
class QFileSystemModel;
class QListWidget;
class QTreeView;

namespace velquin {

// What the zip and unzip windows share: design sizes in twips, opening
// centred, the drive list, the folder tree and the file list, and closing
// that waits for a running operation to end.
class cArchiveForm : public QWidget {
    Q_OBJECT
public:
    explicit cArchiveForm(QWidget* parent = nullptr);
    ~cArchiveForm() override;

    int tw(int twips) const;
    int toTwips(int pixels) const;
    // The folder the tree shows.
    QString folder() const { return m_folder; }
    // Moves the tree to a folder; a missing folder leaves it where it was.
    bool setFolder(const QString& path);

protected:
    void place(QWidget* widget, int x, int y, int w, int h);
    // Applies a width or height in twips unless it would be negative.
    void setWidthTw(QWidget* widget, int twips);
    void setHeightTw(QWidget* widget, int twips);
    // Builds Drive1 and Dir1 and ties them together; folderChanged runs on each new folder.
    void buildBrowser(QComboBox*& drive, QTreeView*& tree);
    virtual void folderChanged(const QString& path) { Q_UNUSED(path) }
    virtual bool busy() const = 0;
    void fillFiles(QListWidget* list, const QString& pattern);
    void finishWhenIdle(); // called after a long operation returns

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    virtual void stopForClose() {}

private:
    QComboBox* m_drive = nullptr;
    QTreeView* m_tree = nullptr;
    QFileSystemModel* m_model = nullptr;
    QString m_folder;
    bool m_centred = false;
    bool m_closeWhenIdle = false;
};

} // namespace velquin
