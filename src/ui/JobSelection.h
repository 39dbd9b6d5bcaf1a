#pragma once

#include <QString>
#include <QStringList>

class QTreeView;
struct Job;
class JobFilterModel;
class JobListModel;
class JobQueue;

// The jobs the user selected in the list, read through the sort and filter back to the queue.
class JobSelection {
public:
    JobSelection(JobQueue& queue, JobListModel* model, JobFilterModel* filter, QTreeView* view);

    // Keys of the selected jobs, in the list's order.
    QStringList keys() const;
    // The row last chosen; it speaks for a selection of several.
    QString currentKey() const;
    const Job* currentJob() const;
    // The current job's file on disk: its folder and name.
    QString currentFile() const;
    // The selected jobs that are downloads (a conversion has no speed to limit).
    QStringList downloadKeys() const;
    // The addresses of the selected jobs as the list shows them, in its order.
    QStringList addresses() const;
    // Selects the queue's row alone and scrolls to it.
    void selectRow(int sourceRow);

private:
    JobQueue& m_queue;
    JobListModel* m_model;
    JobFilterModel* m_filter;
    QTreeView* m_view;
};
