#pragma once

#include "sites/cSiteEntryForm.h"

namespace velquin {

// Adds a site to the address book; stays open for the next entry.
class frmAdd : public cSiteEntryForm {
    Q_OBJECT
public:
    frmAdd(cSiteManagerHost& host, QWidget* parent = nullptr);

protected:
    void Save() override;
};

} // namespace velquin
