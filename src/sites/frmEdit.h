#pragma once

#include "sites/cSiteEntryForm.h"

namespace velquin {

// Overwrites the site chosen in the site manager; every Save writes it again.
class frmEdit : public cSiteEntryForm {
    Q_OBJECT
public:
    // siteId: the entry selected in the site manager when the window loads.
    frmEdit(cSiteManagerHost& host, int siteId, QWidget* parent = nullptr);
    int siteId() const { return m_id; }

protected:
    void Save() override;

private:
    int m_id = 0;
    bool m_passwordUnreadable = false;
};

} // namespace velquin
