#include "jobs/JobListModel.h"

#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"

JobListModel::JobListModel(JobQueue& queue, QObject* parent)
    : QAbstractTableModel(parent), m_queue(queue) {
    connect(&queue, &JobQueue::jobAboutToBeAdded, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(&queue, &JobQueue::jobAdded, this, [this] { endInsertRows(); });
    connect(&queue, &JobQueue::jobAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(&queue, &JobQueue::jobRemoved, this, [this] { endRemoveRows(); });
    connect(&queue, &JobQueue::jobChanged, this,
            [this](int row) { emit dataChanged(index(row, 0), index(row, ColumnCount - 1)); });
}

QString JobListModel::caption(int column) {
    // The list's designed captions; their blanks widen Name and Status.
    static const char* const captions[ColumnCount] = {
        "Name               ",
        "Size",
        "Completed",
        "Status                                        ",
        "Speed",
        "Path",
        "URL",
        "OrignalName",
        "ConvertType",
        "ActionType",
        "SizeSave",
    };
    if (column < 0 || column >= ColumnCount)
        return QString();
    return QString::fromLatin1(captions[column]);
}

int JobListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_queue.count();
}

int JobListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(ColumnCount);
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const Job& job = m_queue.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return JobTexts::columnText(job, index.column());
    case Qt::ToolTipRole: {
        const QString tip = JobTexts::toolTip(job);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case KeyRole:
        return job.key;
    case ProgressRole:
        return JobTexts::progressPercent(job);
    default:
        return QVariant();
    }
}

QVariant JobListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return caption(section);
}

QString JobListModel::keyAt(int row) const {
    return row >= 0 && row < m_queue.count() ? m_queue.at(row).key : QString();
}
