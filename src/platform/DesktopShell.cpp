#include "platform/DesktopShell.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace DesktopShell {

namespace {

std::function<bool(Action, const QString&)>& handler() {
    static std::function<bool(Action, const QString&)> h;
    return h;
}

bool openLocal(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool selectInFileManager(const QString& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusInterface manager(QStringLiteral("org.freedesktop.FileManager1"),
                               QStringLiteral("/org/freedesktop/FileManager1"),
                               QStringLiteral("org.freedesktop.FileManager1"), bus);
        if (manager.isValid()) {
            const QDBusMessage reply =
                manager.call(QStringLiteral("ShowItems"),
                             QStringList{QUrl::fromLocalFile(file).toString()}, QString());
            if (reply.type() == QDBusMessage::ReplyMessage)
                return true;
        }
    }
    return openLocal(QFileInfo(file).absolutePath());
}

// The output of a desktop query tool, or nothing when the tool is missing or fails.
QString queryTool(const QString& program, const QStringList& arguments, bool* ran) {
    *ran = false;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return QString();
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    tool.setProcessEnvironment(env);
    tool.start(path, arguments);
    if (!tool.waitForFinished(3000)) {
        tool.kill();
        tool.waitForFinished(1000);
        return QString();
    }
    *ran = tool.exitStatus() == QProcess::NormalExit;
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// False only when the desktop says that no application handles files of this type.
bool hasAssociatedApplication(const QString& file) {
    const QString mime = QMimeDatabase().mimeTypeForFile(file).name();
    bool ran = false;
    const QString xdg = queryTool(QStringLiteral("xdg-mime"),
                                  {QStringLiteral("query"), QStringLiteral("default"), mime}, &ran);
    if (ran)
        return !xdg.isEmpty();
    const QString gio = queryTool(QStringLiteral("gio"), {QStringLiteral("mime"), mime}, &ran);
    if (ran)
        return !gio.startsWith(QLatin1String("No default application"));
    return true;
}

bool carryOut(Action action, const QString& path) {
    if (handler())
        return handler()(action, path);
    switch (action) {
    case Action::ShowFolder:
        return openLocal(path);
    case Action::SelectFile:
        return selectInFileManager(path);
    case Action::OpenFile:
        return hasAssociatedApplication(path) && openLocal(path);
    }
    return false;
}

} // namespace

void showInExplorer(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return;
    carryOut(info.isDir() ? Action::ShowFolder : Action::SelectFile,
             QDir::cleanPath(info.absoluteFilePath()));
}

QString playFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (carryOut(Action::OpenFile, info.absoluteFilePath()))
        return {};
    return QStringLiteral("No application is associated with the type of the file \"%1\".")
        .arg(info.absoluteFilePath());
}

void setHandler(std::function<bool(Action, const QString&)> h) {
    handler() = std::move(h);
}

} // namespace DesktopShell
