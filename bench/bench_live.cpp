// Records a live HLS stream with the stream engine and reports the process's memory over time:
//
//   bench_live URL FOLDER SECONDS
//
// The resident size is read once a second; the baseline is taken when the first segment is in
// (the first playlist read and its segments queued), the growth is the largest size after that
// less the baseline.
#include "download/StreamEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// VmRSS of this process in KiB, or -1.
qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: bench_live URL FOLDER SECONDS\n");
        return 2;
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const qint64 before = residentKiB();
    qint64 baseline = -1, peak = 0, segments = 0, total = 0;
    // The size every 10 s and at the end, in MiB.
    QStringList series;
    int result = 0;
    StreamEngine stream;
    QObject::connect(&stream, &StreamEngine::progress, &app, [&](qint64, int done, int all) {
        segments = done;
        total = all;
        if (baseline < 0)
            baseline = residentKiB();
    });
    QObject::connect(&stream, &StreamEngine::failed, &app, [&](const QString& reason) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(reason));
        result = 1;
        app.quit();
    });
    QElapsedTimer clock;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &app, [&] {
        const qint64 now = residentKiB();
        if (baseline >= 0)
            peak = std::max(peak, now);
        if (series.size() < clock.elapsed() / 10000)
            series << QString::number(double(now) / 1024.0, 'f', 0);
    });
    clock.start();
    sampler.start(1000);
    stream.start(arguments[1], arguments[2], 0, {});
    QTimer::singleShot(arguments[3].toInt() * 1000, &app, [&] { app.quit(); });
    app.exec();
    if (result == 0 && baseline < 0) {
        std::fprintf(stderr, "no segment arrived\n");
        return 1;
    }
    peak = std::max(peak, residentKiB());
    series << QString::number(double(residentKiB()) / 1024.0, 'f', 0);
    std::printf("seconds=%.1f rss_before_mib=%.1f rss_baseline_mib=%.1f rss_peak_mib=%.1f "
                "growth_mib=%.1f segments_done=%lld segments_listed=%lld rss_every_10s_mib=%s\n",
                double(clock.elapsed()) / 1000.0, double(before) / 1024.0,
                double(baseline) / 1024.0, double(peak) / 1024.0, double(peak - baseline) / 1024.0,
                static_cast<long long>(segments), static_cast<long long>(total),
                qPrintable(series.join(u',')));
    return result;
}
