#include "app/Startup.h"
#include "platform/Application.h"
#include "platform/BrowserIntegration.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>

namespace {

// "--install-browser-integration" and "--uninstall-browser-integration" do their work and end
// the program before any window, so they also run without a display. -1: neither was given.
int browserIntegration(int argc, char** argv) {
    bool install = false;
    bool uninstall = false;
    for (int i = 1; i < argc; ++i) {
        install = install || std::strcmp(argv[i], "--install-browser-integration") == 0;
        uninstall = uninstall || std::strcmp(argv[i], "--uninstall-browser-integration") == 0;
    }
    if (!install && !uninstall)
        return -1;
    QCoreApplication app(argc, argv);
    BrowserIntegration integration = BrowserIntegration::forCurrentUser();
    QString error;
    if (uninstall) {
        const bool ok = integration.uninstall(&error);
        for (const QString& path : integration.removedFiles())
            std::printf("removed %s\n", qPrintable(path));
        for (const QString& path : integration.leftFiles())
            std::printf("left %s: not a file Tessaly wrote\n", qPrintable(path));
        if (!ok) {
            std::fprintf(stderr, "tessaly: %s\n", qPrintable(error));
            return 1;
        }
        std::printf(integration.removedFiles().isEmpty()
                        ? "No browser integration found; nothing to remove.\n"
                        : "Browser integration removed.\n");
        return 0;
    }
    const bool ok = integration.install(&error);
    for (const QString& path : integration.writtenFiles())
        std::printf("wrote %s\n", qPrintable(path));
    for (const BrowserIntegration::Browser& b : integration.presentBrowsers()) {
        if (!b.flatpakId.isEmpty())
            std::printf("%s needs, once: %s\n", qPrintable(b.name),
                        qPrintable(BrowserIntegration::flatpakOverrideCommand(b.flatpakId)));
    }
    if (integration.presentBrowsers().isEmpty())
        std::printf("No browser folder found; nothing written.\n");
    if (!ok) {
        std::fprintf(stderr, "tessaly: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before any display is needed: installers and launchers ask it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Tessaly %s\n", qPrintable(Application::versionText()));
            return 0;
        }
    }
    if (const int code = browserIntegration(argc, argv); code >= 0)
        return code;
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
