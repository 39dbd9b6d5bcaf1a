#pragma once

#include "jobs/JobTexts.h"

#include <QAbstractTableModel>

class JobQueue;

// The job list as a table of eleven columns over the queue: every text is derived from a job's
// state. Rows follow the queue's order; the tooltip of every cell of a failed job says why it
// failed.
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
    };

    explicit JobListModel(JobQueue& queue, QObject* parent = nullptr);

    static QString caption(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    QString keyAt(int row) const;

private:
    JobQueue& m_queue;
};
