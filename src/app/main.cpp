#include "app/StartInitial.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The window hides to the tray; only the unload ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    QApplication::setApplicationVersion(StartInitial::VersionText());
    const int code = StartInitial::Main();
    if (code >= 0)
        return code;
    return app.exec();
}
