// Downloads one HLS or DASH stream through the stream transfer (segments in parallel, then the
// join) and prints the wall time: bench_hls URL TARGET CONNECTIONS.
#include "jobs/StreamRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_hls URL TARGET CONNECTIONS\n");
        return 2;
    }
    StreamRun transfer;
    QElapsedTimer clock;
    int status = 1;
    QObject::connect(&transfer, &StreamRun::completed, [&](const QString& output) {
        std::printf("seconds=%.3f output=%s\n", clock.nsecsElapsed() / 1e9, qPrintable(output));
        status = 0;
        app.quit();
    });
    QObject::connect(&transfer, &StreamRun::failed, [&](const QString& reason) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(reason));
        app.quit();
    });
    clock.start();
    transfer.start(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), 0, {}, {},
                   atoi(argv[3]));
    app.exec();
    return status;
}
