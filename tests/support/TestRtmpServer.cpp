/*
 * Runs nginx with its RTMP module as a child process, in a temporary prefix folder holding vod,
 * logs and conf. start() first checks that nginx and the module exist. tryStart() then writes a
 * configuration for one port, starts nginx in the foreground and polls the port until it accepts a
 * connection. stop() ends the process and clears m_port. makeClip() encodes a test clip with
 * ffmpeg at a given path.
 */
#include "support/TestRtmpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

// Used both for the process to start and for its port to open.
constexpr int StartTimeoutMs = 10000;

// With a list of folders given, only those are searched; this returns an empty string when nginx
// is not in any of them.
QString nginxProgram() {
    return QStandardPaths::findExecutable(
        QStringLiteral("nginx"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/sbin")});
}

// Debian builds the RTMP module as a dynamic module (package libnginx-mod-rtmp).
const QString ModulePath = QStringLiteral("/usr/lib/nginx/modules/ngx_rtmp_module.so");

// nginx -V prints its build options, which name a built-in RTMP module. A timeout counts as no
// module.
bool nginxHasRtmpBuiltIn(const QString& nginx) {
    QProcess version;
    version.setProcessChannelMode(QProcess::MergedChannels);
    version.start(nginx, {QStringLiteral("-V")});
    if (!version.waitForFinished(10000))
        return false;
    return version.readAll().contains("rtmp-module");
}

// Binds port 0 to learn a free port and releases it on return; the port is only free at that
// moment. Returns 0 when binding fails.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

TestRtmpServer::TestRtmpServer() {
    QDir(m_dir.path()).mkpath(QStringLiteral("vod"));
    QDir(m_dir.path()).mkpath(QStringLiteral("logs"));
    QDir(m_dir.path()).mkpath(QStringLiteral("conf"));
    m_nginx.setProcessChannelMode(QProcess::MergedChannels);
}

TestRtmpServer::~TestRtmpServer() {
    stop();
}

// An empty result means nginx and an RTMP module were found, as a module file or built in.
QString TestRtmpServer::unavailableReason() {
    const QString nginx = nginxProgram();
    if (nginx.isEmpty())
        return QStringLiteral("nginx is not installed (Debian package nginx-light)");
    if (!QFileInfo::exists(ModulePath) && !nginxHasRtmpBuiltIn(nginx))
        return QStringLiteral("nginx's RTMP module is not installed (Debian package "
                              "libnginx-mod-rtmp)");
    return QString();
}

QString TestRtmpServer::url(const QString& application, const QString& name) const {
    return QStringLiteral("rtmp://127.0.0.1:%1/%2/%3").arg(m_port).arg(application, name);
}

bool TestRtmpServer::start(quint16 port) {
    const QString reason = unavailableReason();
    if (!reason.isEmpty()) {
        m_error = reason;
        return false;
    }
    // A free port may be taken by someone else before nginx binds it: another one is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A given port is tried once. Port 0 tries up to five fresh free ports, and a freePort()
        // of 0 fails in tryStart with "no free port".
        if (tryStart(port ? port : freePort()))
            return true;
        if (port)
            break;
    }
    return false;
}

bool TestRtmpServer::tryStart(quint16 port) {
    // Ends any earlier nginx first so that it does not hold the port.
    stop();
    if (port == 0) {
        m_error = QStringLiteral("no free port");
        return false;
    }
    const QString prefix = m_dir.path() + u'/';
    const QString errorLog = prefix + QStringLiteral("logs/error.log");
    QString config;
    // The dynamic module is loaded only when its file exists; otherwise the configuration relies
    // on a built-in module.
    if (QFileInfo::exists(ModulePath))
        config += QStringLiteral("load_module %1;\n").arg(ModulePath);
    // daemon off and master_process off keep nginx as this one foreground process, so stop() ends
    // the server itself. %1 and %2 take the log and prefix, %3 the port and %4 the vod folder that
    // the vod application plays from.
    config += QStringLiteral("daemon off;\n"
                             "master_process off;\n"
                             "error_log %1 info;\n"
                             "pid %2logs/nginx.pid;\n"
                             "events { worker_connections 64; }\n"
                             "rtmp {\n"
                             "    server {\n"
                             "        listen 127.0.0.1:%3;\n"
                             "        application vod { play %4; }\n"
                             "        application live { live on; }\n"
                             "    }\n"
                             "}\n")
                  .arg(errorLog, prefix)
                  .arg(port)
                  .arg(prefix + QStringLiteral("vod"));
    QFile file(prefix + QStringLiteral("conf/nginx.conf"));
    // A short write also counts as failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(config.toUtf8()) != config.toUtf8().size()) {
        m_error = QStringLiteral("cannot write the nginx configuration");
        return false;
    }
    file.close();
    // Removed so that a failure message shows only this attempt's log.
    QFile::remove(errorLog);

    // -e sends errors from before the configuration is read to the same log, and -p makes paths
    // relative to the temporary folder.
    m_nginx.start(nginxProgram(), {QStringLiteral("-p"), prefix, QStringLiteral("-e"), errorLog,
                                   QStringLiteral("-c"), file.fileName()});
    if (!m_nginx.waitForStarted(StartTimeoutMs)) {
        m_error = QStringLiteral("nginx did not start: ") + m_nginx.errorString();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // Each try waits up to 200 ms to connect, then sleeps 50 ms. The loop ends early if nginx
    // exits, for example when it cannot bind.
    while (clock.elapsed() < StartTimeoutMs) {
        if (m_nginx.state() == QProcess::NotRunning)
            break;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200)) {
            // The connection only probes that the port is open.
            socket.abort();
            m_port = port;
            m_error.clear();
            return true;
        }
        QThread::msleep(50);
    }
    // The error message quotes nginx's output and the log; a log that cannot be opened reads as
    // empty.
    QFile log(errorLog);
    log.open(QIODevice::ReadOnly);
    m_error =
        QStringLiteral("nginx did not come up on port %1: %2 %3")
            .arg(port)
            .arg(QString::fromLocal8Bit(m_nginx.readAll()), QString::fromLocal8Bit(log.readAll()));
    // Ends a process that is still running but never opened the port.
    stop();
    return false;
}

void TestRtmpServer::stop() {
    if (m_nginx.state() != QProcess::NotRunning) {
        // terminate asks nginx to stop; kill follows if it has not exited after 5 s.
        m_nginx.terminate();
        if (!m_nginx.waitForFinished(5000)) {
            m_nginx.kill();
            m_nginx.waitForFinished(5000);
        }
    }
    // url() shows port 0 until the next successful start.
    m_port = 0;
}

bool TestRtmpServer::makeClip(const QString& path, double seconds,
                              const QStringList& extraArguments) {
    const QString duration = QString::number(seconds);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    // Uses the same sources as the publisher but without -re, so the clip is encoded as fast as
    // ffmpeg can. -y overwrites path. extraArguments come just before path, so they act as output
    // options.
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                    QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc=size=320x240:rate=25:duration=") + duration,
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:sample_rate=44100:duration=") + duration,
                    QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-c:a"),
                    QStringLiteral("libmp3lame")} +
            extraArguments + QStringList{path});
    // A clip gets up to 120 s to encode; a timeout, a crash or a nonzero exit logs ffmpeg's
    // output.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", ffmpeg.readAll().constData());
        return false;
    }
    return true;
}
