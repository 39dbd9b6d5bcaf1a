#include "app/Startup.h"
#include "platform/Application.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The window hides to the tray; only the unload ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    QApplication::setApplicationVersion(Application::versionText());
    QApplication::setWindowIcon(QIcon(Application::folder() + QStringLiteral("skin/tessaly.png")));
    Startup startup;
    QObject::connect(&startup, &Startup::exitRequested, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    const int code = startup.run();
    if (code >= 0)
        return code;
    return app.exec();
}
