/*
 * Each call creates a new window on the heap, shows it, and returns at once with a pointer to the
 * open form.
 */
#include "archive/modArchiveWindows.h"

#include "archive/frmunzip.h"
#include "archive/frmzip.h"

namespace velquin {

frmzip* ShowZipBuilder(Dialogs& dialogs, QWidget* parent)
{
    auto* form = new frmzip(dialogs, parent);
    form->show();
    return form;
}

frmunzip* ShowUnzip(Dialogs& dialogs, Shell& shell, QWidget* parent)
{
    auto* form = new frmunzip(dialogs, shell, parent);
    form->show();
    return form;
}

} // namespace velquin
