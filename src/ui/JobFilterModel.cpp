/*
 * Sorts and filters the job list on top of the queue's rows, reading each row's Job straight from
 * the JobQueue by source row. A row is kept only if its job is in the chosen group and, when a
 * text is set, its name, address or original name contains that text, ignoring case. Sorting
 * compares the per-column numbers from sortNumber where they exist and falls back to the shown
 * text otherwise. The source row breaks ties, so equal rows keep the queue's order.
 */
#include "ui/JobFilterModel.h"

#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"

namespace {
// A number per column that orders as the user reads the column; -1 sorts unknowns first.
qint64 sortNumber(const Job& job, int column) {
    switch (column) {
    case JobListModel::ColSize:
    case JobListModel::ColSizeSave:
        return job.size;
    case JobListModel::ColCompleted:
        return job.completedBytes;
    case JobListModel::ColStatus:
        // State dominates and percent orders rows within a state. For example, a state value of 2
        // at 40 percent sorts as 2040, after every row with state value 1.
        return qint64(job.state) * 1000 + job.percent;
    case JobListModel::ColSpeed:
        return job.isActive() ? job.speed : -1;
    case JobListModel::ColRemaining:
        if (job.state != Job::State::Downloading || job.speed <= 0 || job.size <= 0)
            return -1;
        // Time left comes from integer division. For example, size 12000 with 2000 completed and
        // speed 2000 gives 5.
        return (job.size - job.completedBytes) / job.speed;
    default:
        // -2 marks a column with no number, which sends lessThan to the text comparison.
        return -2;
    }
}
} // namespace

JobFilterModel::JobFilterModel(JobQueue& queue, QObject* parent)
    : QSortFilterProxyModel(parent), m_queue(queue) {
    setDynamicSortFilter(true);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

bool JobFilterModel::inGroup(const Job& job, Group group) {
    switch (group) {
    case Group::All:
        return true;
    case Group::Running:
        // Pending jobs count as running along with active ones.
        return job.state == Job::State::Pending || job.isActive();
    case Group::Finished:
        return job.state == Job::State::Finished;
    case Group::Failed:
        return job.state == Job::State::Failed;
    }
    return true;
}

void JobFilterModel::setGroup(Group group) {
    if (group == m_group)
        return;
    m_group = group;
    invalidateRowsFilter();
}

void JobFilterModel::setText(const QString& text) {
    const QString trimmed = text.trimmed();
    // Texts are compared after trimming, so added surrounding spaces do not refilter.
    if (trimmed == m_text)
        return;
    m_text = trimmed;
    invalidateRowsFilter();
}

bool JobFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // A source row outside the queue is hidden rather than read.
    if (sourceRow < 0 || sourceRow >= m_queue.count())
        return false;
    const Job& job = m_queue.at(sourceRow);
    if (!inGroup(job, m_group))
        return false;
    return m_text.isEmpty() || job.name.contains(m_text, Qt::CaseInsensitive) ||
           job.address.contains(m_text, Qt::CaseInsensitive) ||
           job.originalName.contains(m_text, Qt::CaseInsensitive);
}

bool JobFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (left.row() < m_queue.count() && right.row() < m_queue.count()) {
        const qint64 a = sortNumber(m_queue.at(left.row()), left.column());
        const qint64 b = sortNumber(m_queue.at(right.row()), right.column());
        // During a sort both indexes are in the sort column, so b is -2 whenever a is. Equal
        // numbers fall back to source order.
        if (a != -2 && a != b)
            return a < b;
        if (a != -2)
            return left.row() < right.row();
    }
    // Columns without numbers compare their trimmed display texts in the user's locale, and the
    // source row breaks ties.
    const int byText = QString::localeAwareCompare(left.data().toString().trimmed(),
                                                   right.data().toString().trimmed());
    return byText != 0 ? byText < 0 : left.row() < right.row();
}
