#pragma once

#include "jobs/Job.h"

#include <QWidget>

class QLabel;
class QTimer;
class JobQueue;

// The panel under the job list: the current job's whole address, its file, its state with the
// reason, its speed and time left, its own speed limit, the pieces it holds drawn as a bar, and the
// names of the request headers it carries (never their values: they may hold credentials).
class JobDetails : public QWidget {
    Q_OBJECT
public:
    explicit JobDetails(JobQueue& queue, QWidget* parent = nullptr);

    // The job shown; "" shows nothing.
    void showJob(const QString& key);
    QString key() const { return m_key; }
    // The parts of the file held, as fractions [start, end) of the whole; empty when unknown.
    QList<QPair<double, double>> pieceFractions() const;

private:
    void refresh();
    void jobUpdated(const QString& key, Job::Changes what);

    JobQueue& m_queue;
    QString m_key;
    QLabel* lblAddress;
    QLabel* lblFile;
    QLabel* lblState;
    QLabel* lblSpeed;
    QLabel* lblLimit;
    QLabel* lblHeaders;
    QWidget* m_bar;
    QTimer* m_progressTimer;
};
