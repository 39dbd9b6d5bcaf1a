#pragma once

#include <QColor>
#include <QString>

class QFontMetrics;
class QTreeView;

// The skinned column header of the job list: a flat coloured bar of fixed height whose captions
// are drawn in one colour, the caption under the mouse in another, each cut to its column with
// "...". The list also gets a Status column that shows a progress bar behind its text.
namespace JobListHeader {

// Colour a fills the bar and normal items, b the item under the mouse, c that item while a
// button is held on it; size is the header's height in pixels.
void SkinListViewHeader(QTreeView* list, const QColor& a, const QColor& b, const QColor& c,
                        int size);
void SetHeaderTextColor(QTreeView* list, const QColor& color);
void SetHeaderHotTextColor(QTreeView* list, const QColor& color);
// Puts the skin in place (after the three calls above) and hides the horizontal scroll bar.
void SubclassListView(QTreeView* list);
// Restores the header and the list as they were before SubclassListView.
void UnsubclassListView(QTreeView* list);

// The logical index of the header item under the mouse, or -1.
int HotIndex(const QTreeView* list);
bool IsSubclassed(const QTreeView* list);

// The text as it fits into width pixels: unchanged when it fits, else cut at its end until it is
// narrower than width less the width of "...", followed by "..."; a text cut down to one
// character gives "".
QString FitTextWithEllipsis(const QString& text, int width, const QFontMetrics& metrics);

// Shows the percentage the model gives for a cell of that column (JobListModel::ProgressRole)
// as a bar behind its text; the text is drawn unchanged.
void ShowProgressInColumn(QTreeView* list, int column);

} // namespace JobListHeader
