#pragma once

#include <QDialog>
#include <QStringList>

class QSpinBox;
class JobQueue;

// The speed limit of the chosen downloads, in KiB/s (0: none). On OK every one of them takes
// the value, running or not; a running one slows down or speeds up at once.
class SpeedLimitDialog : public QDialog {
    Q_OBJECT
public:
    // keys: downloads (other jobs are left out by the caller); the form shows the first one's
    // limit.
    SpeedLimitDialog(JobQueue& queue, const QStringList& keys, QWidget* parent = nullptr);

    int value() const;
    void setValue(int kibPerSecond);

private:
    void accept() override;

    JobQueue& m_queue;
    QStringList m_keys;
    QSpinBox* spnJobSpeedLimit;
};
