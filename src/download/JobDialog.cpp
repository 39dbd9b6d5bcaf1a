#include "download/JobDialog.h"

#include "ui/frmMain.h"

JobDialog::JobDialog(QWidget* parent) : QDialog(parent) {}

void JobDialog::Unload() {
    if (m_unloaded)
        return;
    m_unloaded = true;
    frmMain* main = frmMain::existing();
    // Only this dialog's own registration goes: a restart may have put a newer one there.
    if (main && !FileKey.isEmpty() && main->WorkingForms.Item(FileKey) == this)
        main->WorkingForms.Remove(FileKey);
    hide();
    deleteLater();
}
