/*
 * Free helpers that act on a top-level widget. They remove its frame, centre it on the screen's
 * available area, map a pointer position to the resize edges and cursor of a frameless window, and
 * open a web address. Each one does nothing when given a null widget, except openWebPage, which
 * ignores the widget.
 */
#include "ui/WindowPlacement.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QWidget>

namespace WindowPlacement {

void clipToClientArea(QWidget* window) {
    if (!window)
        return;
    // Changing the flags re-creates the native window and hides it.
    const bool visible = window->isVisible();
    window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint);
    if (visible)
        window->show();
}

void centerForm(QWidget* window) {
    if (!window)
        return;
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize size = window->frameGeometry().size();
    // For a 1920 by 1040 available area at 0,0 and an 800 by 500 frame, this moves to 560, 270. A
    // frame larger than the area gives negative offsets.
    window->move(available.x() + (available.width() - size.width()) / 2,
                 available.y() + (available.height() - size.height()) / 2);
}

Qt::Edges resizeEdges(const QWidget* window, const QPoint& pos, int border) {
    Qt::Edges edges;
    if (!window || window->isMaximized() || window->isFullScreen())
        return edges;
    if (pos.x() < border)
        edges |= Qt::LeftEdge;
    // For width 800 and border 4, x from 796 to 799 counts as the right edge.
    if (pos.x() >= window->width() - border)
        edges |= Qt::RightEdge;
    if (pos.y() < border)
        edges |= Qt::TopEdge;
    if (pos.y() >= window->height() - border)
        edges |= Qt::BottomEdge;
    return edges;
}

Qt::CursorShape resizeCursor(Qt::Edges edges) {
    const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
    // Diagonals come first, since a corner press sets two flags. With no edges at all this returns
    // SizeVerCursor.
    if ((left && top) || (right && bottom))
        return Qt::SizeFDiagCursor;
    if ((right && top) || (left && bottom))
        return Qt::SizeBDiagCursor;
    return left || right ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

void openWebPage(QWidget* owner, const QString& address) {
    Q_UNUSED(owner);
    if (address.trimmed().isEmpty())
        return;
    // fromUserInput also accepts a bare host name or a local path.
    QDesktopServices::openUrl(QUrl::fromUserInput(address));
}

} // namespace WindowPlacement
