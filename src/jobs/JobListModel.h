#pragma once

#include "jobs/JobTexts.h"

#include "jobs/Job.h"

#include <QAbstractTableModel>
#include <QSet>

class JobQueue;
class QTimer;

// The job list as a table of eleven columns over the queue: every text is derived from a job's
// state. Rows follow the queue's order; the tooltip of every cell of a failed job says why it
// failed. A row tells its views of a new state at once, of progress at most every
// ProgressIntervalMs: repainting a row for every step of a fast download costs more than it tells.
class JobListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The columns are the job texts' columns: JobListModel::ColStatus and alike.
    using enum JobTexts::Column;
    enum Role {
        // The job's key (any column).
        KeyRole = Qt::UserRole,
        // The percentage to draw behind the Status text, or -1 (Status column).
        ProgressRole,
        // The mark beside the Status text: an int of JobTexts::Mark (any column).
        StateMarkRole,
        // Why the job does not run, or "" (any column): the tooltip's text.
        ReasonRole,
    };

    static constexpr int ProgressIntervalMs = 250;
    // After the job texts' columns: the time a download still needs at its current speed.
    static constexpr int ColRemaining = ColumnCount;
    static constexpr int AllColumns = ColumnCount + 1;

    // "1:02:03" or "2:03" left at the job's speed, or "" when that cannot be told.
    static QString remainingText(const Job& job);

    explicit JobListModel(JobQueue& queue, QObject* parent = nullptr);

    static QString caption(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    QString keyAt(int row) const;

private:
    void jobUpdated(const QString& key, Job::Changes what);
    void showProgress();
    void rowChanged(int row);

    JobQueue& m_queue;
    // Keys of the rows whose progress waits for the next repaint.
    QSet<QString> m_waitingProgress;
    QTimer* m_progressTimer;
};
