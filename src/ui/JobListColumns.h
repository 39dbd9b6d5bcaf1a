#pragma once

#include <QByteArray>

class QPoint;
class QTreeView;
class QWidget;

// The job list's columns as the user arranges them: widths, order, which are shown, the sort,
// and the header's menu to show or hide them.
namespace JobListColumns {

// First widths; the internal columns hidden, time left beside the speed, rows in the queue's
// order until a header is clicked.
void setUp(QTreeView* list);
// The header's menu at pos (header coordinates): one checkable entry per column.
void showMenu(QTreeView* list, const QPoint& pos, QWidget* parent);
// The columns and the filter's group as bytes, and back; false (nothing changed) for bytes of
// another version or column count.
QByteArray saveState(const QTreeView* list, int group);
bool restoreState(QTreeView* list, const QByteArray& state, int* group);

} // namespace JobListColumns
