#pragma once

#include <QPoint>
#include <QString>
#include <Qt>

class QWidget;

// Where and how the application's windows stand on the desktop.
namespace WindowPlacement {

// Makes the window frameless: the client area is all that shows.
void clipToClientArea(QWidget* window);
// Centres the window on its screen.
void centerForm(QWidget* window);
// The edges of a frameless window that a press at pos (within border pixels of them) resizes;
// none while it is maximised.
Qt::Edges resizeEdges(const QWidget* window, const QPoint& pos, int border);
// The pointer's shape over those edges.
Qt::CursorShape resizeCursor(Qt::Edges edges);
// Opens the address in the user's default browser; failures are not reported.
void openWebPage(QWidget* owner, const QString& address);

} // namespace WindowPlacement
