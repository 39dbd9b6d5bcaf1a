/*
 * Entry point. --version and --help are answered from the raw arguments first, and the
 * browser-integration flags run next with a console-only QCoreApplication. Only then is the
 * QApplication made, the command-line addresses checked and handed to Startup before run(). The
 * exit code is 0 for an answered query, 1 for a failed integration step, and 2 for a bad argument.
 * Otherwise it is whatever Startup::run() or the event loop returns.
 */
#include "app/Startup.h"
#include "platform/Application.h"
#include "platform/BrowserIntegration.h"
#include "platform/InstanceChannel.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>

namespace {

// "--install-browser-integration" and "--uninstall-browser-integration" do their work and end
// the program before any window, so they also run without a display. -1: neither was given.
int browserIntegration(int argc, char** argv) {
    // Every argument is scanned, so the flags may stand anywhere. When both are given, only the
    // uninstall branch runs.
    bool install = false;
    bool uninstall = false;
    for (int i = 1; i < argc; ++i) {
        install = install || std::strcmp(argv[i], "--install-browser-integration") == 0;
        uninstall = uninstall || std::strcmp(argv[i], "--uninstall-browser-integration") == 0;
    }
    if (!install && !uninstall)
        return -1;
    // No QApplication here: nothing in this path needs a display.
    QCoreApplication app(argc, argv);
    BrowserIntegration integration = BrowserIntegration::forCurrentUser(Application::folder());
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
        // Success with an empty removed list means no registration was found.
        std::printf(integration.removedFiles().isEmpty()
                        ? "No browser integration found; nothing to remove.\n"
                        : "Browser integration removed.\n");
        return 0;
    }
    const bool ok = integration.install(&error);
    for (const QString& path : integration.writtenFiles())
        std::printf("wrote %s\n", qPrintable(path));
    // Each browser found with a Flatpak id gets the override command printed for the user to run
    // once.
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

const char kUsage[] =
    "Usage: tessaly [ADDRESS...]\n"
    "Watches your browsers for video and music files and downloads them.\n"
    "\n"
    "  ADDRESS                          an http:// or https:// address to download; the\n"
    "                                   running Tessaly offers it (started if need be)\n"
    "  --help                           show this text and end\n"
    "  --version                        show the version and end\n"
    "  --install-browser-integration    register the browser extension's helper and end\n"
    "  --uninstall-browser-integration  remove that registration and end\n";

// The addresses given on the command line. Anything else is refused before a window exists:
// the running instance is only ever handed plain web addresses.
bool commandLineAddresses(const QStringList& arguments, QStringList* addresses) {
    // mid(1) skips the program name. A lone "-" also counts as an unknown option.
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(u'-')) {
            std::fprintf(stderr, "tessaly: unknown option %s (see --help)\n", qPrintable(argument));
            return false;
        }
        // An empty result means the argument is not passed on, and the start ends with exit code
        // 2.
        const QString address = InstanceChannel::webAddress(argument);
        if (address.isEmpty()) {
            std::fprintf(stderr, "tessaly: not an http or https address: %s\n",
                         qPrintable(argument));
            return false;
        }
        addresses->append(address);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before any display is needed: installers and launchers ask it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("Tessaly %s\n", qPrintable(Application::versionText()));
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Any code of zero or more means an integration flag was handled.
    if (const int code = browserIntegration(argc, argv); code >= 0)
        return code;
    QApplication app(argc, argv);
    // Qt has taken its own options (-platform and alike) out of the arguments by now.
    QStringList addresses;
    if (!commandLineAddresses(QCoreApplication::arguments(), &addresses))
        return 2;
    // The window hides to the tray; only the unload ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    QApplication::setApplicationVersion(Application::versionText());
    const QString folder = Application::folder();
    QApplication::setWindowIcon(QIcon(folder + QStringLiteral("skin/tessaly.png")));
    Startup startup(folder);
    startup.setAddresses(addresses);
    // Queued because QCoreApplication::exit does nothing before exec() runs. A request made during
    // run() is delivered once the loop has started.
    QObject::connect(&startup, &Startup::exitRequested, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    const int code = startup.run();
    // -1 means the start asked for the event loop.
    if (code >= 0)
        return code;
    return app.exec();
}
