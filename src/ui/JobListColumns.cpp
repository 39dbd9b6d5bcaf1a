/*
 * Sets up, saves and restores the job list's header. setUp sets the first widths, hides the
 * internal columns, puts time left after speed, and turns sorting on with no column chosen.
 * showMenu lists every column as a checkable entry whose toggle hides or shows that column.
 * saveState writes a version number, the header's own state and the filter group into one byte
 * array. restoreState reads them back in that order and leaves the header unchanged when the
 * version or the column count does not match.
 */
#include "ui/JobListColumns.h"

#include "jobs/JobListModel.h"

#include <QAction>
#include <QDataStream>
#include <QHeaderView>
#include <QIODevice>
#include <QMenu>
#include <QTreeView>

namespace JobListColumns {

namespace {
// Shown only when the user asks for them from the header's menu.
constexpr int kInternalColumns[] = {JobListModel::ColOrignalName, JobListModel::ColConvertType,
                                    JobListModel::ColActionType, JobListModel::ColSizeSave};
// Written first in every saved state; restoreState refuses any other value.
constexpr quint32 kStateVersion = 1;
} // namespace

void setUp(QTreeView* list) {
    // The list's own default width decides the two wide columns.
    const int defaultWidth = list->header()->defaultSectionSize();
    for (int i = 0; i < JobListModel::AllColumns; ++i)
        list->setColumnWidth(i, defaultWidth);
    // For example, a default width of 100 pixels gives the name column 150 and the status column
    // 160.
    list->setColumnWidth(JobListModel::ColName, int(defaultWidth * 1.5));
    list->setColumnWidth(JobListModel::ColStatus, int(defaultWidth * 1.6));
    for (int column : kInternalColumns)
        list->setColumnHidden(column, true);
    QHeaderView* header = list->header();
    // moveSection works on visual positions, so the speed column's current position is looked up
    // and time left lands right after it.
    header->moveSection(header->visualIndex(JobListModel::ColRemaining),
                        header->visualIndex(JobListModel::ColSpeed) + 1);
    header->setSectionsMovable(true);
    // An indicator on column -1 means no column is sorted, so rows start in the source order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    list->setSortingEnabled(true);
}

void showMenu(QTreeView* list, const QPoint& pos, QWidget* parent) {
    QMenu menu(parent);
    menu.setObjectName(QStringLiteral("mnuColumns"));
    QHeaderView* header = list->header();
    for (int column = 0; column < JobListModel::AllColumns; ++column) {
        const QString caption = JobListModel::caption(column).trimmed();
        QAction* a = menu.addAction(caption);
        a->setCheckable(true);
        a->setChecked(!header->isSectionHidden(column));
        // The name column stays: a list without it names nothing.
        a->setEnabled(column != JobListModel::ColName);
        QObject::connect(a, &QAction::toggled, list, [list, column](bool shown) {
            list->setColumnHidden(column, !shown);
            // A column shown again at under 20 pixels would look missing, so it gets the default
            // width.
            if (shown && list->columnWidth(column) < 20)
                list->setColumnWidth(column, list->header()->defaultSectionSize());
        });
    }
    menu.exec(header->mapToGlobal(pos));
}

QByteArray saveState(const QTreeView* list, int group) {
    QByteArray state;
    QDataStream out(&state, QIODevice::WriteOnly);
    out << kStateVersion << list->header()->saveState() << group;
    return state;
}

bool restoreState(QTreeView* list, const QByteArray& state, int* group) {
    QDataStream in(state);
    quint32 version = 0;
    QByteArray header;
    in >> version >> header >> *group;
    if (in.status() != QDataStream::Ok || version != kStateVersion)
        return false;
    // A state of another column count would misplace every column.
    QHeaderView* view = list->header();
    // The current header is saved first, so a restore that fails or leaves another column count
    // can be undone.
    const QByteArray before = view->saveState();
    if (!view->restoreState(header) || view->count() != JobListModel::AllColumns) {
        view->restoreState(before);
        return false;
    }
    return true;
}

} // namespace JobListColumns
