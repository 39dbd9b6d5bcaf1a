// The receiving end of the capture benchmark: the application's own receiver (MessageReceiver) at a
// given socket path, counting the texts that arrive. Prints "ready" once it listens; on SIGTERM
// or SIGINT it prints its counts and ends.
//
//   bench_capture SOCKET_PATH REQUEST_PREFIX
//
// Output: "texts=N requests=M" where M counts the texts that start with REQUEST_PREFIX.
#include "monitor/MessageReceiver.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_capture SOCKET_PATH REQUEST_PREFIX\n");
        return 2;
    }
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    const QString prefix = QString::fromLocal8Bit(argv[2]);
    quint64 texts = 0;
    quint64 requests = 0;
    MessageReceiver receiver;
    QObject::connect(&receiver, &MessageReceiver::headerTextReceived, [&](const QString& text) {
        ++texts;
        if (text.startsWith(prefix))
            ++requests;
    });
    if (!receiver.listen(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "bench_capture: cannot listen at %s\n", argv[1]);
        return 1;
    }
    QSocketNotifier stop(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, [&] {
        std::printf("texts=%llu requests=%llu\n", static_cast<unsigned long long>(texts),
                    static_cast<unsigned long long>(requests));
        std::fflush(stdout);
        app.quit();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
