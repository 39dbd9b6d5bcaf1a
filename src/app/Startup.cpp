#include "app/Startup.h"

#include "platform/Application.h"
#include "platform/SingleInstance.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/OptionsWindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPlainTextEdit>

namespace Startup {

namespace {
std::function<void(int)> g_endProcess;
} // namespace

QString MonitoredFileTypes;
const QString DefaultMonitoredFileTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;"
    ".wav;");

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
    const QString folder = Application::folder();
    if (!QFileInfo(folder + QStringLiteral("Core.dll")).isFile()) {
        MessageBox::show(QStringLiteral("Missed requisite file!"), QMessageBox::Critical,
                         QMessageBox::Ok, Application::title());
        return 1;
    }
    MonitoredFileTypes = DefaultMonitoredFileTypes;
    OptionsWindow* options = OptionsWindow::instance();
    // A second start has counted its day already (the options load did); it ends quietly.
    if (SingleInstance::anotherInstanceRunning())
        return 0;
    const QString types = options->txtFileTypes->toPlainText();
    if (!types.isEmpty())
        MonitoredFileTypes = types;
    return MainWindow::instance()->Form_Load();
}

} // namespace Startup
