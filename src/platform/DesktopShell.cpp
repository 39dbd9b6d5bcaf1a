/*
 * Carries out desktop requests (show a folder, select a file, open a file or a local page) either
 * through a handler installed by setHandler() or through the desktop itself. The desktop paths use
 * the FileManager1 D-Bus service, $BROWSER, and Qt's desktop services with xdg-open behind them.
 * File associations are checked with the xdg-mime or gio tools. Bus calls and tools are never
 * waited on; their results come back through callbacks as an error text or an empty string.
 */
#include "platform/DesktopShell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace DesktopShell {

namespace {

// A desktop query tool that hangs is ended after this long.
constexpr int QueryTimeoutMs = 3000;

// A function-local static is constructed on first use; it stays empty until setHandler() sets it.
std::function<bool(Action, const QString&)>& handler() {
    static std::function<bool(Action, const QString&)> h;
    return h;
}

// Platforms without desktop services (offscreen, minimal) cannot open anything themselves;
// xdg-open still reaches the user's applications there.
bool openLocal(const QString& path) {
    // True as soon as either opener reports a start; xdg-open counts as success once started,
    // whatever it does afterwards.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path)) ||
           QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

// Asks the file manager to show the file selected; its folder is opened when no file manager
// answers. The bus is never waited on; shown learns whether anything could show the file.
void selectInFileManager(const QString& file, std::function<void(bool)> shown) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        shown(openLocal(QFileInfo(file).absolutePath()));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; the empty string passes none.
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // The watcher has no parent and deletes itself in its own finished handler, so the connection
    // lives exactly as long as the pending call.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [file, shown](QDBusPendingCallWatcher* w) {
                         // Any non-error reply counts as shown; only on error is the folder
                         // opened, so shown is false only when both fail.
                         shown(!w->isError() || openLocal(QFileInfo(file).absolutePath()));
                         w->deleteLater();
                     });
}

QString noFileManagerText(const QString& path) {
    return QStringLiteral("No file manager is available to show \"%1\".").arg(path);
}

// The browser commands of $BROWSER, as the convention has them: alternatives separated by ":".
bool startBrowserFromEnvironment(const QString& address) {
    const QString variable = qEnvironmentVariable("BROWSER");
    // Example: BROWSER="firefox %s:chromium" tries firefox with the address in place of %s, then
    // chromium with the address appended.
    for (const QString& command : variable.split(u':', Qt::SkipEmptyParts)) {
        QStringList words = QProcess::splitCommand(command);
        if (words.isEmpty())
            continue;
        const QString program = QStandardPaths::findExecutable(words.takeFirst());
        if (program.isEmpty())
            continue;
        bool placed = false;
        for (QString& word : words) {
            if (word.contains(QLatin1String("%s"))) {
                word.replace(QLatin1String("%s"), address);
                placed = true;
            }
        }
        if (!placed)
            words << address;
        // A failed start moves on to the next alternative; the result is false when all fail or
        // $BROWSER is unset.
        if (QProcess::startDetached(program, words))
            return true;
    }
    return false;
}

// Runs a desktop query tool without waiting for it; done learns whether it ran to its end and
// what it wrote.
void queryTool(const QString& program, const QStringList& arguments, QObject* context,
               std::function<void(bool ran, const QString& output)> done) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        QMetaObject::invokeMethod(
            context, [done] { done(false, QString()); }, Qt::QueuedConnection);
        return;
    }
    auto* tool = new QProcess(context);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL=C keeps the tools' messages untranslated, which the match on gio's text depends on.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    tool->setProcessEnvironment(env);
    // The timer is a child of the process and dies with it; a kill makes finished report a crash
    // exit, so done gets ran as false.
    auto* deadline = new QTimer(tool);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, tool, [tool] { tool->kill(); });
    QObject::connect(
        tool, &QProcess::finished, tool, [tool, done](int, QProcess::ExitStatus status) {
            const QString output = QString::fromLocal8Bit(tool->readAllStandardOutput()).trimmed();
            tool->deleteLater();
            done(status == QProcess::NormalExit, output);
        });
    // Only FailedToStart is handled here, because after a start finished still arrives; handling
    // other errors too would call done twice.
    QObject::connect(tool, &QProcess::errorOccurred, tool, [tool, done](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        tool->deleteLater();
        done(false, QString());
    });
    deadline->start(QueryTimeoutMs);
    tool->start(path, arguments);
}

// done(false) only when the desktop says that no application handles files of this type.
void findAssociatedApplication(const QString& file, QObject* context,
                               std::function<void(bool)> done) {
    const QString mime = QMimeDatabase().mimeTypeForFile(file).name();
    queryTool(
        QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mime},
        context, [mime, context, done](bool ran, const QString& xdg) {
            // An xdg-mime that ran decides alone, and empty output means no default. gio is asked
            // only when xdg-mime is missing, failed to start or was killed.
            if (ran) {
                done(!xdg.isEmpty());
                return;
            }
            queryTool(QStringLiteral("gio"), {QStringLiteral("mime"), mime}, context,
                      [done](bool gioRan, const QString& gio) {
                          // When gio cannot answer either, the file is assumed associated; only
                          // gio's own message gives false.
                          done(!gioRan || !gio.startsWith(QLatin1String("No default application")));
                      });
        });
}

QString noApplicationText(const QString& file) {
    return QStringLiteral("No application is associated with the type of the file \"%1\".")
        .arg(file);
}

} // namespace

void showInExplorer(const QString& path) {
    showInExplorer(path, nullptr, {});
}

void showInExplorer(const QString& path, QObject* context,
                    std::function<void(const QString&)> done) {
    // With a context, QPointer drops the report once context is destroyed, since the file manager
    // may answer late; without one, done is always called.
    const bool guarded = context != nullptr;
    QPointer<QObject> alive(context);
    auto report = [done, alive, guarded](const QString& target, bool shown) {
        if (done && (!guarded || alive))
            done(shown ? QString() : noFileManagerText(target));
    };
    const QFileInfo info(path);
    if (!info.exists()) {
        report(path, true);
        return;
    }
    // cleanPath removes "." and ".." parts, so the handler and the file manager get a canonical
    // absolute path.
    const QString target = QDir::cleanPath(info.absoluteFilePath());
    const Action action = info.isDir() ? Action::ShowFolder : Action::SelectFile;
    if (handler()) {
        report(target, handler()(action, target));
        return;
    }
    if (action == Action::ShowFolder)
        report(target, openLocal(target));
    else
        selectInFileManager(target, [report, target](bool shown) { report(target, shown); });
}

bool openWebPage(const QString& path) {
    const QString target = QFileInfo(path).absoluteFilePath();
    if (handler())
        return handler()(Action::OpenPage, target);
    const QString address = QUrl::fromLocalFile(target).toString();
    if (startBrowserFromEnvironment(address))
        return true;
    return openLocal(target);
}

void playFile(const QString& path, QObject* context, std::function<void(const QString&)> done) {
    const QFileInfo info(path);
    if (!info.exists()) {
        done(QString());
        return;
    }
    const QString file = info.absoluteFilePath();
    if (handler()) {
        done(handler()(Action::OpenFile, file) ? QString() : noApplicationText(file));
        return;
    }
    // The query's process and queued calls belong to context, so done runs only while it lives.
    // openLocal is tried only when an association was found.
    findAssociatedApplication(file, context, [file, done](bool associated) {
        done(associated && openLocal(file) ? QString() : noApplicationText(file));
    });
}

// Replaces any earlier handler; an empty function makes handler() test false, restoring the
// desktop paths.
void setHandler(std::function<bool(Action, const QString&)> h) {
    handler() = std::move(h);
}

} // namespace DesktopShell
