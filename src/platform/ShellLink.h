#pragma once

#include <QString>

namespace velquin {

class Shell;

// The platform's per-user shortcut facility.
class ShellLinks {
public:
    struct Result {
        bool written = false;
        QString path;    // the shortcut file, when written
        QString failure; // set when the facility itself cannot work here
    };

    virtual ~ShellLinks() = default;

    // Puts a shortcut named linkName, starting target with arguments, into
    // folder, a path relative to the folder that the parent token names
    // ("$(Programs)", "$(StartMenu)" or "$(Desktop)"; "\" or "/" separate).
    // isPrivate: the current user's folders; all users' folders need
    // privileges and are not written.
    virtual Result fCreateShellLink(const QString& folder, const QString& linkName, const QString& target,
                                    const QString& arguments, bool isPrivate, const QString& parent) = 0;
};

// Shortcuts as freedesktop desktop entries: the user's start-menu programs are
// the per-user applications folder, the desktop is the XDG desktop folder.
class DesktopEntryLinks : public ShellLinks {
public:
    // The shell starts the helper that marks a desktop launcher trusted.
    explicit DesktopEntryLinks(Shell& shell);

    Result fCreateShellLink(const QString& folder, const QString& linkName, const QString& target,
                            const QString& arguments, bool isPrivate, const QString& parent) override;

    // The Icon= value: the program's icon file where one is installed beside
    // it, else the icon's theme name.
    QString icon;

    enum class Place { None, Desktop, Programs };
    // Where folder under parent leads: the place and the path below it.
    static Place resolve(const QString& folder, const QString& parent, QString* below);
    static QString programIcon();
    // The entry's text; empty when target is not an absolute program path.
    static QString entryText(const QString& name, const QString& target, const QString& arguments,
                             const QString& icon);
    // One Exec argument, quoted as the desktop entry rules ask.
    static QString execArgument(const QString& argument);
    // True when nobody but its owner (this user or the system) may change the
    // program at path: the file and every folder on the way to it, links
    // followed, are neither group- nor world-writable nor owned by another user.
    static bool programIsProtected(const QString& path);
    // The line that marks the launchers this program wrote.
    static const char* const ownMark;

private:
    void markTrusted(const QString& path, const QByteArray& content);
    // Whether the file at path is a launcher this program may replace: none
    // there, or a plain file of ours that carries our mark.
    static bool mayReplace(const QString& path);

    Shell& m_shell;
};

} // namespace velquin
