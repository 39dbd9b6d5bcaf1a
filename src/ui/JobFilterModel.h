#pragma once

#include <QSortFilterProxyModel>
#include <QString>

class JobQueue;
struct Job;

// The job list as the user arranges it: sorted by the column whose header was clicked (sizes,
// speeds and times by their numbers, not their texts) and cut down to one group of jobs and to
// those whose name or address holds a text. Rows keep the queue's order until a sort is chosen.
class JobFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum class Group { All, Running, Finished, Failed };

    explicit JobFilterModel(JobQueue& queue, QObject* parent = nullptr);

    void setGroup(Group group);
    Group group() const { return m_group; }
    void setText(const QString& text);
    QString text() const { return m_text; }

    static bool inGroup(const Job& job, Group group);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    JobQueue& m_queue;
    Group m_group = Group::All;
    QString m_text;
};
