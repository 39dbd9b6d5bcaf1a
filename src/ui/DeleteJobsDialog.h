#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QPushButton;

// Asks before jobs leave the list: "Delete N jobs?", with the choice to delete their finished
// files as well (off unless ticked: a file the user downloaded stays unless they say so).
class DeleteJobsDialog : public QDialog {
    Q_OBJECT
public:
    DeleteJobsDialog(const QStringList& keys, QWidget* parent = nullptr);

    static QString question(int count);

signals:
    void deleteConfirmed(const QStringList& keys, bool withFiles);

private:
    QStringList m_keys;
    QCheckBox* checkFiles;
    QPushButton* CmdDelete;
    QPushButton* CmdCancel;
};
