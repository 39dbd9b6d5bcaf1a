#pragma once

#include <QString>

class QWidget;

// Where and how the application's windows stand on the desktop.
namespace WindowPlacement {

// Makes the window frameless: the client area is all that shows.
void clipToClientArea(QWidget* window);
// Centres the window on its screen.
void centerForm(QWidget* window);
// Opens the address in the user's default browser; failures are not reported.
void openWebPage(QWidget* owner, const QString& address);

} // namespace WindowPlacement
