/*
 * Maps the view's selection, which lives in the sorted and filtered proxy, to job keys and back.
 * Keys are read through the proxy with the key role, then jobs are looked up in the queue. Source
 * rows are mapped through the filter before they are selected.
 */
#include "ui/JobSelection.h"

#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "ui/JobFilterModel.h"

#include <QTreeView>

JobSelection::JobSelection(JobQueue& queue, JobListModel* model, JobFilterModel* filter,
                           QTreeView* view)
    : m_queue(queue), m_model(model), m_filter(filter), m_view(view) {}

QStringList JobSelection::keys() const {
    const QItemSelectionModel* selection = m_view->selectionModel();
    if (!selection)
        return {};
    QModelIndexList rows = selection->selectedRows();
    // selectedRows gives one index per fully selected row, in selection order. Sorting by proxy
    // row puts the keys in the order the list shows.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList selected;
    for (const QModelIndex& row : rows)
        selected << row.data(JobListModel::KeyRole).toString();
    return selected;
}

QString JobSelection::currentKey() const {
    const QItemSelectionModel* selection = m_view->selectionModel();
    if (!selection)
        return QString();
    const QModelIndex current = selection->currentIndex();
    // The current index counts only while its row is still selected. Otherwise the first selected
    // row in list order stands in, and no selection gives an empty key.
    if (current.isValid() && selection->isRowSelected(current.row(), current.parent()))
        return current.data(JobListModel::KeyRole).toString();
    const QStringList all = keys();
    return all.isEmpty() ? QString() : all.first();
}

const Job* JobSelection::currentJob() const {
    const QString key = currentKey();
    return key.isEmpty() ? nullptr : m_queue.find(key);
}

QString JobSelection::currentFile() const {
    const Job* job = currentJob();
    if (!job)
        return QString();
    QString folder = job->folder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + job->name;
}

QStringList JobSelection::downloadKeys() const {
    QStringList downloads;
    for (const QString& key : keys()) {
        const Job* job = m_queue.find(key);
        if (job && job->isDownload())
            downloads << key;
    }
    return downloads;
}

QStringList JobSelection::addresses() const {
    QStringList addresses;
    for (const QString& key : keys()) {
        const int row = m_queue.rowOf(key);
        // The queue's row is a row of the source model, so the address is read from m_model and
        // not through the filter. Keys the queue no longer has are skipped.
        if (row >= 0)
            addresses << m_model->index(row, JobListModel::ColURL).data().toString();
    }
    return addresses;
}

void JobSelection::selectRow(int sourceRow) {
    const QModelIndex index = m_filter->mapFromSource(m_model->index(sourceRow, 0));
    // A row hidden by the filter maps to an invalid index, and nothing changes.
    if (!index.isValid())
        return;
    m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    m_view->scrollTo(index);
}
