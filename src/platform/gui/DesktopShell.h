#pragma once

#include "platform/Shell.h"

namespace velquin {

// The desktop's own shell: files and addresses open with their associated
// program, deletions go to the freedesktop trash, programs start detached.
class DesktopShell : public Shell {
public:
    bool open(const QString& target, const QString& workingFolder = QString()) override;
    bool moveToTrash(const QString& path, QString* error = nullptr) override;
    bool startProcess(const QString& program, const QStringList& arguments = QStringList(),
                      const QString& workingFolder = QString()) override;
    bool startCommandLine(const QString& commandLine, const QString& workingFolder = QString()) override;
};

} // namespace velquin
