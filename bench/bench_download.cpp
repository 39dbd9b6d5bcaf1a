// Downloads one address into a file with the job engine and reports the wall time of the
// transfer and the peak memory of the process.
//
//   bench_download URL FILE [CONNECTIONS]     (connections per download, default 1)
#include "download/HttpEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>

#include <cstdio>

namespace {

// VmHWM of this process in KiB, or -1.
qint64 peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 && arguments.size() != 4) {
        std::fprintf(stderr, "usage: bench_download URL FILE [CONNECTIONS]\n");
        return 2;
    }

    HttpEngine downloader;
    downloader.setConnections(arguments.value(3, QStringLiteral("1")).toInt());
    // The server is local: no proxy on the way, whatever the environment says.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    int result = 1;
    qint64 bytes = 0;
    QObject::connect(&downloader, &HttpEngine::completed, &app, [&](qint64 total) {
        bytes = total;
        result = 0;
        app.quit();
    });
    QObject::connect(&downloader, &HttpEngine::failed, &app, [&](const QString& text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        app.quit();
    });

    QElapsedTimer timer;
    timer.start();
    downloader.start(arguments[1], arguments[2]);
    app.exec();
    const qint64 elapsed = timer.elapsed();
    if (result == 0) {
        std::printf("bytes=%lld ms=%lld peak_rss_kib=%lld\n", static_cast<long long>(bytes),
                    static_cast<long long>(elapsed), static_cast<long long>(peakResidentKiB()));
    }
    return result;
}
