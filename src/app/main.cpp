#include "app/Startup.h"
#include "platform/Application.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before any display is needed: installers and launchers ask it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Tessaly %s\n", qPrintable(Application::versionText()));
            return 0;
        }
    }
    QApplication app(argc, argv);
    // The window hides to the tray; only the unload ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    QApplication::setApplicationVersion(Application::versionText());
    Startup startup;
    QObject::connect(&startup, &Startup::exitRequested, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    const int code = startup.run();
    if (code >= 0)
        return code;
    return app.exec();
}
