#include "ui/JobDialog.h"

#include "ui/MainWindow.h"

JobDialog::JobDialog(QWidget* parent) : QDialog(parent) {}

void JobDialog::Unload() {
    if (m_unloaded)
        return;
    m_unloaded = true;
    MainWindow* main = MainWindow::existing();
    // Only this dialog's own registration goes: a restart may have put a newer one there.
    if (main && !FileKey.isEmpty() && main->WorkingForms.Item(FileKey) == this)
        main->WorkingForms.Remove(FileKey);
    hide();
    deleteLater();
}
