#pragma once

#include "archive/frmunzip.h"
#include "archive/frmzip.h"

namespace velquin {

class Dialogs;
class Shell;

// Opens the zip builder, not modally; it deletes itself when closed.
frmzip* ShowZipBuilder(Dialogs& dialogs, QWidget* parent = nullptr);
// Opens the unzip window, not modally; it deletes itself when closed.
frmunzip* ShowUnzip(Dialogs& dialogs, Shell& shell, QWidget* parent = nullptr);

} // namespace velquin
