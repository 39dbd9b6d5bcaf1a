/*
 * Edits one speed limit for every download whose key it is given, and writes it into the JobQueue
 * on OK. The spin box starts at the first key's limit when the queue finds that job. accept first
 * commits any half-typed text, then calls setSpeedLimit with the same value for each key, then
 * closes. The dialog deletes itself when closed.
 */
#include "ui/SpeedLimitDialog.h"

#include "jobs/JobQueue.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

SpeedLimitDialog::SpeedLimitDialog(JobQueue& queue, const QStringList& keys, QWidget* parent)
    : QDialog(parent), m_queue(queue), m_keys(keys) {
    setObjectName(QStringLiteral("SpeedLimitDialog"));
    setWindowTitle(QStringLiteral("Speed limit"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* form = new QFormLayout(this);
    auto* what = new QLabel(
        keys.size() == 1 ? QStringLiteral("Limit this download to:")
                         : QStringLiteral("Limit each of the %1 downloads to:").arg(keys.size()),
        this);
    what->setObjectName(QStringLiteral("lblSpeedLimitFor"));
    spnJobSpeedLimit = new QSpinBox(this);
    spnJobSpeedLimit->setObjectName(QStringLiteral("spnJobSpeedLimit"));
    // The same range as the global limit.
    spnJobSpeedLimit->setRange(0, 1048576);
    spnJobSpeedLimit->setSuffix(QStringLiteral(" KiB/s"));
    // The special value text replaces the minimum, so 0 is shown as No limit.
    spnJobSpeedLimit->setSpecialValueText(QStringLiteral("No limit"));
    spnJobSpeedLimit->setAccelerated(true);
    // With no keys, or a first key the queue does not find, the box keeps 0.
    if (const Job* first = keys.isEmpty() ? nullptr : m_queue.find(keys.first()))
        spnJobSpeedLimit->setValue(first->speedLimit);
    form->addRow(what, spnJobSpeedLimit);
    form->addRow(
        new QLabel(QStringLiteral("0: no limit of its own (the global limit still holds)"), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &SpeedLimitDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Selecting the number lets a typed value replace it at once.
    spnJobSpeedLimit->selectAll();
}

int SpeedLimitDialog::value() const {
    return spnJobSpeedLimit->value();
}

void SpeedLimitDialog::setValue(int kibPerSecond) {
    spnJobSpeedLimit->setValue(kibPerSecond);
}

void SpeedLimitDialog::accept() {
    // interpretText takes in text still being typed, so a value entered without leaving the box is
    // used.
    spnJobSpeedLimit->interpretText();
    // A job deleted while the form was open is skipped by the queue.
    for (const QString& key : std::as_const(m_keys))
        m_queue.setSpeedLimit(key, spnJobSpeedLimit->value());
    QDialog::accept();
}
