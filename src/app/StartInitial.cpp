/*
 * Holds the application's start-up state: its folder, the monitored file types and a replaceable
 * way to end the process. Main checks for Core.dll in that folder, loads the options, and returns
 * quietly when another instance runs. It then takes the monitored types from the options text when
 * that text is not empty, and hands over to the main window's Form_Load.
 */
#include "app/StartInitial.h"

#include "app/frmOptions.h"
#include "platform/SingleInstance.h"
#include "ui/MsgBox.h"
#include "ui/frmMain.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPlainTextEdit>

namespace StartInitial {

namespace {
QString g_appFolder;
std::function<void(int)> g_endProcess;
} // namespace

QString MonitoredFileTypes;
const QString DefaultMonitoredFileTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;"
    ".wav;");

// The folder is computed once, with a trailing slash because callers append file names directly.
// setAppFolder replaces the cached value.
QString AppFolder() {
    if (g_appFolder.isEmpty()) {
        QString folder = QCoreApplication::applicationDirPath();
        if (!folder.endsWith(u'/'))
            folder += u'/';
        g_appFolder = folder;
    }
    return g_appFolder;
}

void setAppFolder(const QString& folder) {
    g_appFolder = folder.endsWith(u'/') ? folder : folder + u'/';
}

QString AppTitle() {
    return QStringLiteral("Tessaly");
}

QString VersionText() {
    return QStringLiteral("%1.%2.%3")
        .arg(TESSALY_VERSION_MAJOR)
        .arg(TESSALY_VERSION_MINOR)
        .arg(TESSALY_VERSION_PATCH);
}

// A handler set through setEndProcessHandler takes precedence; otherwise QCoreApplication::exit
// asks the event loop to return with the code.
void EndProcess(int code) {
    if (g_endProcess)
        g_endProcess(code);
    else
        QCoreApplication::exit(code);
}

void setEndProcessHandler(std::function<void(int)> handler) {
    g_endProcess = std::move(handler);
}

int Main() {
    const QString folder = AppFolder();
    if (!QFileInfo(folder + QStringLiteral("Core.dll")).isFile()) {
        MsgBox::show(QStringLiteral("Missed requisite file!"), QMessageBox::Critical,
                     QMessageBox::Ok, AppTitle());
        return 1;
    }
    MonitoredFileTypes = DefaultMonitoredFileTypes;
    frmOptions* options = frmOptions::instance();
    // A second start has counted its day already (the options load did); it ends quietly.
    if (SingleInstance::AnotherInstanceRunning())
        return 0;
    // An empty options text keeps the default list.
    const QString types = options->txtFileTypes->toPlainText();
    if (!types.isEmpty())
        MonitoredFileTypes = types;
    return frmMain::instance()->Form_Load();
}

} // namespace StartInitial
