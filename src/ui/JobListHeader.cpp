/*
 * Replaces the painting and mouse handling of a QTreeView's column header with a flat coloured
 * bar, and adds two item delegates for the list's cells. A HeaderSkin object, found by its object
 * name among the header's direct children, holds the colours, the hovered section and the press
 * state. The setters create it on demand. install attaches it as an event filter on the header's
 * viewport and saves what it changes; uninstall puts those values back. While active, the filter
 * paints every visible section itself and follows the mouse to pick the hot section.
 */
#include "ui/JobListHeader.h"
#include "jobs/JobListModel.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace JobListHeader {

namespace {

// The skin of one header: its colours and what the mouse does over it. It lives on the header
// from the first skin call on; SubclassListView makes it paint.
class HeaderSkin : public QObject {
public:
    // Parented to the header, so it is deleted with it. The fixed object name is what skinOf looks
    // up, and skinOf only creates a skin when none is found.
    explicit HeaderSkin(QHeaderView* header) : QObject(header), m_header(header) {
        setObjectName(QStringLiteral("HeaderSkin"));
    }

    // Fills the whole bar, and so every idle section. It is also the left edge of a hovered
    // section and the right edge of an idle one.
    QColor colorA{227, 235, 245};
    // Fill and right edge of the hovered section; left edge of a pressed one.
    QColor colorB{227, 235, 245};
    // Fill and right edge of the section held down with the left button.
    QColor colorC{227, 235, 245};
    // Height in pixels that install gives the header; a change made after install takes effect
    // only at the next install.
    int size = 20;
    QColor TextNormalColor{0, 0, 0};
    QColor TextResalteColor{255, 0, 0};
    // Logical index of the hovered section, -1 when there is none; paint compares each section's
    // logical index with it.
    int Indice = -1;
    // True between a left press and its release on the viewport. paint only uses it for the hot
    // section.
    bool MouseDownd = false;
    // Set by install and cleared by uninstall. While false the filter passes every event on, so a
    // skin that only holds colours draws nothing.
    bool active = false;
    // The header's viewport while installed, null otherwise. setHot and paint only run from the
    // filter, which checks active first.
    QWidget* viewport = nullptr;
    // What SubclassListView changed, to be put back.
    int previousMinimumHeight = 0;
    // Defaults describe a header with no limits; install overwrites them before uninstall reads
    // them.
    int previousMaximumHeight = QWIDGETSIZE_MAX;
    bool previousTracking = false;
    Qt::ScrollBarPolicy previousScrollPolicy = Qt::ScrollBarAsNeeded;

    // Only Paint is consumed, which keeps the header's own painting from running. Mouse events are
    // observed and then passed on, so sorting, resizing and dragging still work as the header does
    // them.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared with the viewport kept at subclassing: the header may be half destroyed
        // while its viewport still receives events.
        if (!active || watched != viewport)
            return false;
        switch (event->type()) {
        case QEvent::Paint:
            paint();
            return true;
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // logicalIndexAt gives -1 over the empty area right of the last section, which clears
            // the hot state there.
            setHot(m_header->logicalIndexAt(mouse->position().toPoint()));
            return false;
        }
        case QEvent::Leave:
            setHot(-1);
            return false;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                MouseDownd = true;
                // Repaints so the hot section switches to colorC at once. A press off every
                // section sets the flag, but paint ignores it there.
                viewport->update();
            }
            return false;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                MouseDownd = false;
                viewport->update();
            }
            return false;
        default:
            return false;
        }
    }

private:
    // Repaints only when the hot section really changes, so moves within one section cost nothing.
    void setHot(int index) {
        if (index == Indice)
            return;
        Indice = index;
        viewport->update();
    }

    // A one-pixel column of the skin: the picture's own colour in its top row where the skin
    // leaves it undrawn.
    void edge(QPainter& p, int x, int height, const QColor& color, bool topRowBlank) {
        // The blank top pixel takes the palette's Button colour, the same colour paint gives the
        // bar's top row, so the top line reads as one gap.
        const QColor back = m_header->palette().color(QPalette::Button);
        if (topRowBlank) {
            p.fillRect(x, 0, 1, 1, back);
            p.fillRect(x, 1, 1, height - 1, color);
        } else {
            p.fillRect(x, 0, 1, height, color);
        }
    }

    // Walks visual positions, so moved sections are drawn in their moved order. The bar's top row
    // stays in the Button colour. Each visible section then gets its fill, two one-pixel edges and
    // its caption.
    void paint() {
        QPainter p(viewport);
        const int height = viewport->height();
        const QColor back = m_header->palette().color(QPalette::Button);
        // Skin column 1 over the whole bar.
        edge(p, 0, height, colorA, true);
        p.fillRect(0, 0, viewport->width(), 1, back);
        p.fillRect(0, 1, viewport->width(), height - 1, colorA);

        QFont font = QApplication::font();
        // A cell 14 pixels high, normal weight.
        font.setPixelSize(12);
        font.setBold(false);
        p.setFont(font);
        const QFontMetrics metrics(font);
        QAbstractItemModel* model = m_header->model();
        for (int visual = 0; visual < m_header->count(); ++visual) {
            const int logical = m_header->logicalIndex(visual);
            // logicalIndex gives -1 for a visual index out of range.
            if (logical < 0 || m_header->isSectionHidden(logical))
                continue;
            const int x = m_header->sectionViewportPosition(logical);
            const int width = m_header->sectionSize(logical);
            // Skips zero-width sections and those wholly outside the scrolled viewport. For
            // example, x = -120 with width 100 ends at -20 and is skipped.
            if (width <= 0 || x + width < 0 || x > viewport->width())
                continue;
            // An idle section keeps the bar's colorA fill and only gets its two edges.
            const bool hot = logical == Indice;
            const bool pressed = hot && MouseDownd;
            if (pressed) {
                p.fillRect(x, 0, width, height, colorC);
                edge(p, x, height, colorB, false);
                edge(p, x + width - 1, height, colorC, false);
            } else if (hot) {
                p.fillRect(x, 0, width, height, colorB);
                edge(p, x, height, colorA, true);
                edge(p, x + width - 1, height, colorB, false);
            } else {
                edge(p, x, height, back, false);
                edge(p, x + width - 1, height, colorA, true);
            }
            // The captions carry blanks that once widened their columns; cut with them, a caption
            // that fits would still end in dots.
            const QString caption =
                model ? model->headerData(logical, Qt::Horizontal, Qt::DisplayRole)
                            .toString()
                            .trimmed()
                      : QString();
            // The caption is fitted to 5 pixels less than the section and drawn in a rect starting
            // at x+5. For example, a 100-pixel section allows 95 pixels of caption in a rect 90
            // wide.
            const QString shown = fitTextWithEllipsis(caption, width - 5, metrics);
            // The alignment is reduced to right, centre or left; anything else, including no data,
            // draws left-aligned.
            const Qt::Alignment align = Qt::Alignment(
                model ? model->headerData(logical, Qt::Horizontal, Qt::TextAlignmentRole).toInt()
                      : 0);
            QRect textRect(x + 5, 0, width - 10, height);
            int flags = Qt::AlignVCenter | Qt::TextSingleLine;
            if (align & Qt::AlignRight)
                flags |= Qt::AlignRight;
            else if (align & Qt::AlignHCenter)
                flags |= Qt::AlignHCenter;
            else
                flags |= Qt::AlignLeft;
            // The pressed caption moves one pixel right and down so it looks pushed in.
            if (pressed)
                textRect.translate(1, 1);
            p.setPen(hot ? TextResalteColor : TextNormalColor);
            p.drawText(textRect, flags, shown);
        }
    }

    QHeaderView* m_header;
};

// Searches only the header's direct children. create is true for the setters and install and false
// for the queries and uninstall, so those never add a skin. A null list, or a list without a
// header, gives null.
HeaderSkin* skinOf(const QTreeView* list, bool create) {
    if (!list || !list->header())
        return nullptr;
    auto* skin = list->header()->findChild<HeaderSkin*>(QStringLiteral("HeaderSkin"),
                                                        Qt::FindDirectChildrenOnly);
    if (!skin && create)
        skin = new HeaderSkin(list->header());
    return skin;
}

class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // A missing ProgressRole value becomes -1 and the cell draws as usual. Values of 0 or more
        // draw the bar, and values over 100 count as 100.
        const QVariant progress = index.data(JobListModel::ProgressRole);
        const int percent = progress.isValid() ? progress.toInt() : -1;
        if (percent < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        // Lets the style draw the background, the selection and any icon with the text removed, so
        // the bar can go over the background and the text over the bar.
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

        // The bar is inset 2 pixels on every side of the cell.
        const QRect bar = opt.rect.adjusted(2, 2, -2, -2);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->save();
        if (selected) {
            // Over the highlight the bar shrinks to a strip under the text, which keeps the
            // highlight's contrast.
            const QRect strip(bar.left(), bar.bottom() - 2, bar.width(), 3);
            // The strip is the bottom 3 pixels of the inset rect, filled light first and then
            // darker for the done part.
            painter->fillRect(strip, QColor(200, 235, 180));
            // The right edge moves in by the share not yet done. For example, a 200-pixel strip at
            // 30 percent moves in by 200*70/100 = 140, leaving 60 pixels filled.
            painter->fillRect(
                strip.adjusted(0, 0, -(strip.width() * (100 - qMin(percent, 100)) / 100), 0),
                QColor(60, 170, 60));
        } else {
            // Same cut as the strip, but semi-transparent (alpha 140) over the cell background.
            painter->fillRect(
                bar.adjusted(0, 0, -(bar.width() * (100 - qMin(percent, 100)) / 100), 0),
                QColor(150, 210, 120, 140));
            painter->setPen(QColor(150, 170, 190));
            // Shrunk by one pixel so the outline lies inside the bar rect.
            painter->drawRect(bar.adjusted(0, 0, -1, -1));
        }
        // The text rect comes from the style with the same option, so the text sits where the
        // style would have put it, next to any icon.
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(opt.font);
        // Elided with the view's own elide mode to the text rect's width.
        painter->drawText(textRect, int(opt.displayAlignment) | Qt::TextSingleLine,
                          opt.fontMetrics.elidedText(text, opt.textElideMode, textRect.width()));
        painter->restore();
    }
};

// A disc per state, drawn for 1x and 2x screens: red with "!" for a failure, grey with a pause
// sign for a stop, amber with three dots for a download cut off by an exit or a crash.
QIcon stateMark(JobTexts::Mark mark) {
    // Both pixmaps are 14 logical pixels. The 28-pixel one carries a device pixel ratio of 2, so
    // QIcon can use it on high-density screens. The painter follows that ratio, which keeps every
    // coordinate below in logical pixels.
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(14 * scale, 14 * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        switch (mark) {
        case JobTexts::Mark::Stopped:
            p.setBrush(QColor(120, 128, 140));
            p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4.5, 4, 1.8, 6));
            p.drawRect(QRectF(7.7, 4, 1.8, 6));
            break;
        case JobTexts::Mark::Interrupted:
            p.setBrush(QColor(220, 150, 20));
            p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
            p.setBrush(Qt::white);
            for (qreal x : {3.5, 6.25, 9.0})
                p.drawEllipse(QRectF(x, 6.1, 1.8, 1.8));
            break;
        // Every other mark, Failed included, gets the red disc.
        default:
            p.setBrush(QColor(210, 40, 40));
            p.drawEllipse(QRectF(0.5, 0.5, 13, 13));
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(6, 3, 2, 5.5), 1, 1);
            p.drawEllipse(QRectF(6, 9.5, 2, 2));
            break;
        }
        // Ends painting before the icon takes the pixmap.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

JobTexts::Mark markOf(const QModelIndex& index) {
    // The role's value is converted to Mark without a range check.
    return JobTexts::Mark(index.data(JobListModel::StateMarkRole).toInt());
}

// Marks the cell of a job that does not run as it should: stopped, failed or interrupted; the
// tooltip says why.
class ErrorMarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A cell is marked when the model gives a mark other than None. It is also marked when the
    // model gives no mark at all but a non-empty tooltip, so a model that only sets a failure
    // tooltip still gets the failed icon.
    static bool marked(const QModelIndex& index) {
        const JobTexts::Mark mark = markOf(index);
        return mark != JobTexts::Mark::None || (index.data(JobListModel::StateMarkRole).isNull() &&
                                                !index.data(Qt::ToolTipRole).toString().isEmpty());
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!marked(index))
            return;
        // Built once, on first use, and shared by every instance of the delegate.
        static const QIcon failed = stateMark(JobTexts::Mark::Failed);
        static const QIcon stopped = stateMark(JobTexts::Mark::Stopped);
        static const QIcon interrupted = stateMark(JobTexts::Mark::Interrupted);
        const JobTexts::Mark mark = markOf(index);
        option->features |= QStyleOptionViewItem::HasDecoration;
        // Any mark other than Stopped and Interrupted, including a tooltip-only cell, shows the
        // failed icon.
        option->icon = mark == JobTexts::Mark::Stopped       ? stopped
                       : mark == JobTexts::Mark::Interrupted ? interrupted
                                                             : failed;
        // Matches the 14-pixel logical size of the pixmaps.
        option->decorationSize = QSize(14, 14);
    }
};

} // namespace

// Only stores the values. An installed skin shows new colours at its next repaint; size waits for
// the next install.
void skinHeader(QTreeView* list, const QColor& a, const QColor& b, const QColor& c, int size) {
    HeaderSkin* skin = skinOf(list, true);
    if (!skin)
        return;
    skin->colorA = a;
    skin->colorB = b;
    skin->colorC = c;
    skin->size = size;
}

// Creates the skin if needed, so colours can be set before install.
void setTextColor(QTreeView* list, const QColor& color) {
    if (HeaderSkin* skin = skinOf(list, true))
        skin->TextNormalColor = color;
}

void setHotTextColor(QTreeView* list, const QColor& color) {
    if (HeaderSkin* skin = skinOf(list, true))
        skin->TextResalteColor = color;
}

// Does nothing when already active, so a second call cannot overwrite the saved values. It saves
// the header's height limits, the viewport's mouse tracking and the list's horizontal scroll
// policy before changing them. Mouse tracking delivers MouseMove without a pressed button, and
// that drives the hot section.
void install(QTreeView* list) {
    HeaderSkin* skin = skinOf(list, true);
    if (!skin || skin->active)
        return;
    QHeaderView* header = list->header();
    skin->previousMinimumHeight = header->minimumHeight();
    skin->previousMaximumHeight = header->maximumHeight();
    skin->previousTracking = header->viewport()->hasMouseTracking();
    skin->previousScrollPolicy = list->horizontalScrollBarPolicy();
    // Clears any hover or press state left from an earlier install.
    skin->Indice = -1;
    skin->MouseDownd = false;
    skin->active = true;
    skin->viewport = header->viewport();
    // setFixedHeight sets both the minimum and the maximum, which is why both are saved.
    header->setFixedHeight(skin->size);
    header->viewport()->setMouseTracking(true);
    header->viewport()->installEventFilter(skin);
    // Eleven columns are wider than the page: the last ones are reached by scrolling.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header->viewport()->update();
}

// The filter is removed first, so no event reaches the skin while it is being restored. The skin
// stays on the header with its colours, so a later install reuses them.
void uninstall(QTreeView* list) {
    HeaderSkin* skin = skinOf(list, false);
    if (!skin || !skin->active)
        return;
    QHeaderView* header = list->header();
    header->viewport()->removeEventFilter(skin);
    header->viewport()->setMouseTracking(skin->previousTracking);
    header->setMinimumHeight(skin->previousMinimumHeight);
    header->setMaximumHeight(skin->previousMaximumHeight);
    list->setHorizontalScrollBarPolicy(skin->previousScrollPolicy);
    skin->active = false;
    skin->viewport = nullptr;
    skin->Indice = -1;
    header->viewport()->update();
}

// Also -1 when no skin exists or it is not installed.
int hotIndex(const QTreeView* list) {
    const HeaderSkin* skin = skinOf(list, false);
    return skin && skin->active ? skin->Indice : -1;
}

bool isInstalled(const QTreeView* list) {
    const HeaderSkin* skin = skinOf(list, false);
    return skin && skin->active;
}

// Chops one character at a time until the rest is strictly narrower than the limit. For example,
// width 50 with dots 9 wide gives a limit of 41, so a 60-pixel text is cut until it is under 41
// pixels.
QString fitTextWithEllipsis(const QString& text, int width, const QFontMetrics& metrics) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // A limit of 0 or less, as in a very narrow column, always ends in an empty result.
    const int limit = width - metrics.horizontalAdvance(QStringLiteral("..."));
    QString cut = text;
    while (cut.size() > 1 && metrics.horizontalAdvance(cut) >= limit)
        cut.chop(1);
    if (cut.size() <= 1)
        return QString();
    return cut + QStringLiteral("...");
}

void showProgressInColumn(QTreeView* list, int column) {
    // The delegate is parented to the list and freed with it.
    list->setItemDelegateForColumn(column, new ProgressDelegate(list));
}

void showErrorMarkInColumn(QTreeView* list, int column) {
    list->setItemDelegateForColumn(column, new ErrorMarkDelegate(list));
}

bool showsErrorMark(const QTreeView* list, const QModelIndex& index) {
    // True only when that column's delegate is an ErrorMarkDelegate and the cell is marked, which
    // is exactly when the icon is drawn.
    return dynamic_cast<ErrorMarkDelegate*>(list->itemDelegateForColumn(index.column())) &&
           ErrorMarkDelegate::marked(index);
}

QString cellToolTip(const QTreeView* list, const QModelIndex& index) {
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString failure = index.data(Qt::ToolTipRole).toString();
    const QStyle* style = list->style();
    // The item's text margins, and the mark's room where one is drawn.
    int room = list->visualRect(index).width() -
               2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    if (showsErrorMark(list, index))
        room -= 14 + 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    // A trimmed text wider than the room comes first, in full. The failure text follows on its own
    // line.
    const bool cut = list->fontMetrics().horizontalAdvance(text.trimmed()) > room;
    QStringList lines;
    if (cut)
        lines << text.trimmed();
    if (!failure.isEmpty())
        lines << failure;
    // Empty when neither applies, which showCellToolTip treats as no tip.
    return lines.join(u'\n');
}

} // namespace JobListHeader
