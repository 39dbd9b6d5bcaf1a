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
    window->move(available.x() + (available.width() - size.width()) / 2,
                 available.y() + (available.height() - size.height()) / 2);
}

void openWebPage(QWidget* owner, const QString& address) {
    Q_UNUSED(owner);
    if (address.trimmed().isEmpty())
        return;
    QDesktopServices::openUrl(QUrl::fromUserInput(address));
}

} // namespace WindowPlacement
