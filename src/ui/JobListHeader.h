#pragma once

#include <QColor>
#include <QString>

class QFontMetrics;
class QModelIndex;
class QTreeView;

// The skinned column header of the job list: a flat coloured bar of fixed height whose captions
// are drawn in one colour, the caption under the mouse in another, each cut to its column with
// "...". The list also gets a Status column that shows a progress bar behind its text.
namespace JobListHeader {

// Colour a fills the bar and normal items, b the item under the mouse, c that item while a
// button is held on it; size is the header's height in pixels.
void skinHeader(QTreeView* list, const QColor& a, const QColor& b, const QColor& c, int size);
void setTextColor(QTreeView* list, const QColor& color);
void setHotTextColor(QTreeView* list, const QColor& color);
// Puts the skin in place (after the three calls above); the list scrolls sideways as needed.
void install(QTreeView* list);
// Restores the header and the list as they were before SubclassListView.
void uninstall(QTreeView* list);

// The logical index of the header item under the mouse, or -1.
int hotIndex(const QTreeView* list);
bool isInstalled(const QTreeView* list);

// The text as it fits into width pixels: unchanged when it fits, else cut at its end until it is
// narrower than width less the width of "...", followed by "..."; a text cut down to one
// character gives "".
QString fitTextWithEllipsis(const QString& text, int width, const QFontMetrics& metrics);

// Shows the percentage the model gives for a cell of that column (JobListModel::ProgressRole)
// as a bar behind its text; the text is drawn unchanged.
void showProgressInColumn(QTreeView* list, int column);
// Draws an error mark in the cells of that column whose job failed (the model gives those a
// tooltip: the failure).
void showErrorMarkInColumn(QTreeView* list, int column);
bool showsErrorMark(const QTreeView* list, const QModelIndex& index);
// What a cell's tooltip says: its whole text when the column cuts it, then the job's failure;
// "" when there is nothing to add.
QString cellToolTip(const QTreeView* list, const QModelIndex& index);

} // namespace JobListHeader
