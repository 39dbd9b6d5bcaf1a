/*
 * Confirms deleting jobs: the dialog copies their keys, asks with their count and offers a box for
 * deleting files, which starts unticked. Delete emits deleteConfirmed with the keys and the box's
 * state, then accepts; Cancel rejects without a signal.
 */
#include "ui/DeleteJobsDialog.h"

#include "platform/Application.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DeleteJobsDialog::DeleteJobsDialog(const QStringList& keys, QWidget* parent)
    : QDialog(parent), m_keys(keys) {
    setObjectName(QStringLiteral("DeleteJobsDialog"));
    setWindowTitle(Application::title());
    // Deleted once closed, so each confirmation needs a new dialog and the pointer must not be
    // kept.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(question(int(keys.size())), this);
    text->setObjectName(QStringLiteral("lblQuestion"));
    layout->addWidget(text);
    checkFiles = new QCheckBox(QStringLiteral("Also delete the downloaded files"), this);
    checkFiles->setObjectName(QStringLiteral("checkFiles"));
    layout->addWidget(checkFiles);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    CmdDelete = new QPushButton(QStringLiteral("Delete"), this);
    CmdDelete->setObjectName(QStringLiteral("CmdDelete"));
    // Default button, so Enter confirms.
    CmdDelete->setDefault(true);
    CmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    CmdCancel->setObjectName(QStringLiteral("CmdCancel"));
    buttons->addWidget(CmdDelete);
    buttons->addWidget(CmdCancel);
    layout->addLayout(buttons);
    connect(CmdDelete, &QPushButton::clicked, this, [this] {
        emit deleteConfirmed(m_keys, checkFiles->isChecked());
        accept();
    });
    connect(CmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString DeleteJobsDialog::question(int count) {
    // Example: 1 gives "Delete 1 job?", 3 gives "Delete 3 jobs?", and 0 the plural form.
    return count == 1 ? QStringLiteral("Delete 1 job?")
                      : QStringLiteral("Delete %1 jobs?").arg(count);
}
