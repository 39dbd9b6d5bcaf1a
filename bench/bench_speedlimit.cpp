// Runs downloads under the speed limits and reports the rate they held once past the start:
//
//   bench_speedlimit URL FOLDER JOBS GLOBAL_KIB JOB_KIB SECONDS [CONNECTIONS]
//
// JOBS downloads of URL (4 connections each unless told) into FOLDER, all together under
// GLOBAL_KIB KiB/s and each under JOB_KIB KiB/s (0: none). The first 2 s are left out (the
// connections open, the bucket fills); the rate is what arrived over the SECONDS after that.
#include "download/HttpEngine.h"
#include "download/SpeedLimit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 7 && arguments.size() != 8) {
        std::fprintf(stderr, "usage: bench_speedlimit URL FOLDER JOBS GLOBAL_KIB JOB_KIB SECONDS "
                             "[CONNECTIONS]\n");
        return 2;
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const int jobs = arguments[3].toInt();
    const qint64 seconds = arguments[6].toLongLong();
    constexpr qint64 warmUpMs = 2000;
    SpeedLimit::global().setRate(arguments[4].toLongLong() * 1024);

    std::vector<std::unique_ptr<HttpEngine>> downloads;
    std::vector<qint64> bytes(size_t(jobs), 0), atStart(size_t(jobs), 0);
    int result = 0;
    for (int i = 0; i < jobs; ++i) {
        auto d = std::make_unique<HttpEngine>();
        d->setConnections(arguments.value(7, QStringLiteral("4")).toInt());
        d->setSpeedLimit(arguments[5].toLongLong() * 1024);
        QObject::connect(d.get(), &HttpEngine::progress, &app,
                         [&bytes, i](qint64 b) { bytes[size_t(i)] = b; });
        QObject::connect(d.get(), &HttpEngine::completed, &app, [&app, &result] {
            std::fprintf(stderr, "a download completed before the end: the file is too small\n");
            result = 1;
            app.quit();
        });
        QObject::connect(d.get(), &HttpEngine::failed, &app, [&app, &result](const QString& text) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
            result = 1;
            app.quit();
        });
        d->start(arguments[0 + 1], arguments[2] + QStringLiteral("/job%1.bin").arg(i));
        downloads.push_back(std::move(d));
    }

    QElapsedTimer clock;
    clock.start();
    qint64 startNs = 0;
    QTimer::singleShot(warmUpMs, &app, [&] {
        atStart = bytes;
        startNs = clock.nsecsElapsed();
    });
    QTimer::singleShot(warmUpMs + seconds * 1000, &app, [&] {
        const double elapsed = double(clock.nsecsElapsed() - startNs) / 1e9;
        qint64 total = 0;
        QString each;
        for (int i = 0; i < jobs; ++i) {
            const qint64 got = bytes[size_t(i)] - atStart[size_t(i)];
            total += got;
            each += QStringLiteral("%1%2")
                        .arg(i ? QStringLiteral(",") : QString())
                        .arg(double(got) / 1024.0 / elapsed, 0, 'f', 1);
        }
        std::printf("seconds=%.3f kib_per_s=%.1f each_kib_per_s=%s\n", elapsed,
                    double(total) / 1024.0 / elapsed, qPrintable(each));
        app.quit();
    });
    app.exec();
    for (auto& d : downloads)
        d->cancel();
    return result;
}
