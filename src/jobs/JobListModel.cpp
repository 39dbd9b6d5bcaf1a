/*
 * Presents the JobQueue as a table. The queue's paired before/after signals are relayed as
 * begin/end row calls, so the views' rows follow the queue's. Every text, tooltip and mark is
 * computed from JobTexts when data() asks, and the model stores none. jobUpdated() repaints a row
 * at once for a state report and otherwise adds its key to m_waitingProgress, which a single-shot
 * timer flushes.
 */
#include "jobs/JobListModel.h"

#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"

#include <QTimer>

#include <utility>

JobListModel::JobListModel(JobQueue& queue, QObject* parent)
    : QAbstractTableModel(parent), m_queue(queue), m_progressTimer(new QTimer(this)) {
    // The timer is single-shot and is not restarted while it runs, so the first progress report
    // fixes the deadline and steady reports still repaint every 250 ms instead of being put off.
    m_progressTimer->setSingleShot(true);
    m_progressTimer->setInterval(ProgressIntervalMs);
    connect(m_progressTimer, &QTimer::timeout, this, &JobListModel::showProgress);
    connect(&queue, &JobQueue::jobAboutToBeAdded, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(&queue, &JobQueue::jobAdded, this, [this] { endInsertRows(); });
    connect(&queue, &JobQueue::jobAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(&queue, &JobQueue::jobRemoved, this, [this](const QString& key) {
        // A removed key leaves the pending set before the rows are closed, so the next flush does
        // not look it up.
        m_waitingProgress.remove(key);
        endRemoveRows();
    });
    connect(&queue, &JobQueue::jobUpdated, this, &JobListModel::jobUpdated);
}

void JobListModel::rowChanged(int row) {
    // Every column is repainted, Remaining included.
    emit dataChanged(index(row, 0), index(row, AllColumns - 1));
}

void JobListModel::jobUpdated(const QString& key, Job::Changes what) {
    if (what.testFlag(Job::Change::State)) {
        // A report carrying State repaints now, even when it also carries Progress, and that
        // repaint makes the key's pending progress redundant.
        m_waitingProgress.remove(key);
        if (const int row = m_queue.rowOf(key); row >= 0)
            rowChanged(row);
        return;
    }
    m_waitingProgress.insert(key);
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

void JobListModel::showProgress() {
    // The set is taken and left empty, so reports arriving during the loop wait for the next
    // round.
    const QSet<QString> keys = std::exchange(m_waitingProgress, {});
    for (const QString& key : keys) {
        // Rows are looked up by key at flush time because rows may have moved since the report; a
        // key no longer in the queue gives -1 and is skipped.
        const int row = m_queue.rowOf(key);
        if (row >= 0)
            rowChanged(row);
    }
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
    // ColRemaining equals ColumnCount, past the caption table, so it is answered before the range
    // check.
    if (column == ColRemaining)
        return QStringLiteral("Remaining");
    if (column < 0 || column >= ColumnCount)
        return QString();
    // The captions' trailing blanks are kept as they are.
    return QString::fromLatin1(captions[column]);
}

int JobListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_queue.count();
}

int JobListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : AllColumns;
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
    // An invalid index, or one with a parent, gets an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const Job& job = m_queue.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == ColRemaining)
            return remainingText(job);
        return JobTexts::columnText(job, index.column());
    case Qt::ToolTipRole: {
        const QString tip = JobTexts::toolTip(job);
        // An empty tip becomes a null variant so no tooltip appears; ReasonRole still returns the
        // text, even when empty.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case KeyRole:
        return job.key;
    case ProgressRole:
        return JobTexts::progressPercent(job);
    case StateMarkRole:
        return int(JobTexts::stateMark(job));
    case ReasonRole:
        return JobTexts::toolTip(job);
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

QString JobListModel::remainingText(const Job& job) {
    // An estimate needs a download in progress with positive speed and size, and a completed count
    // within that size.
    if (job.state != Job::State::Downloading || job.speed <= 0 || job.size <= 0 ||
        job.completedBytes < 0 || job.completedBytes > job.size)
        return QString();
    // speed is in bytes per millisecond.
    const qint64 seconds = (job.size - job.completedBytes) / (qint64(job.speed) * 1000);
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    // Hours appear only when there is at least one: 3,723 seconds gives "1:02:03".
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QChar(u'0'))
            .arg(s, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar(u'0'));
}
