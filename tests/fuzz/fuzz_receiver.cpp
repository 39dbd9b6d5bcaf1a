// libFuzzer target over the receiver's frame reader, through a real listening socket. The input
// is a run of records, each a control byte and up to 63 bytes: the control's low 6 bits give
// the number of bytes, bit 6 the connection (one of two) they are written to, and bit 7 closes
// that connection after them (the next record for it opens a new one). The receiver reads
// between any two records, so frames arrive split at every possible point. Rule: the texts
// raised are exactly the complete frames of every connection up to its first refused header,
// as read here by a reading of the format of its own.
#include "FuzzRequire.h"
#include "monitor/MessageReceiver.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr quint32 MaxTextLength = 1048576;

QTemporaryDir* folder = nullptr;
MessageReceiver* receiver = nullptr;
QByteArray socketPath;
// Every text raised, its box's letter first.
QList<QString> received;

int connectToReceiver() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_REQUIRE(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    FUZZ_REQUIRE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    return fd;
}

// The texts of the complete frames of one connection's bytes, up to its first refused header.
QList<QString> framesIn(const QByteArray& stream) {
    QList<QString> frames;
    qsizetype at = 0;
    while (stream.size() - at >= 5) {
        const auto byte = [&](qsizetype i) { return quint32(quint8(stream[at + i])); };
        const quint32 length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        const char box = stream[at + 4];
        if (length > MaxTextLength || (box != 'M' && box != 'C'))
            break;
        if (stream.size() - at - 5 < qsizetype(length))
            break;
        frames.append(QChar(box) + QString::fromLatin1(stream.mid(at + 5, length)));
        at += 5 + length;
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    new QCoreApplication(*argc, *argv);
    folder = new QTemporaryDir;
    FUZZ_REQUIRE(folder->isValid());
    std::atexit([] {
        delete receiver;
        delete folder;
    });
    const QString path = folder->filePath(QStringLiteral("receiver"));
    socketPath = path.toLocal8Bit();
    receiver = new MessageReceiver;
    FUZZ_REQUIRE(receiver->listen(path));
    QObject::connect(receiver, &MessageReceiver::headerTextReceived,
                     [](const QString& text) { received.append(u'M' + text); });
    QObject::connect(receiver, &MessageReceiver::contentTypeReceived,
                     [](const QString& text) { received.append(u'C' + text); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    received.clear();
    int fds[2] = {-1, -1};
    QByteArray streams[2];
    QList<QString> expected;
    const auto close = [&](int connection) {
        ::close(fds[connection]);
        fds[connection] = -1;
        expected += framesIn(streams[connection]);
        streams[connection].clear();
    };

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t control = data[at++];
        const std::size_t length = std::min<std::size_t>(control & 0x3F, size - at);
        const int connection = (control >> 6) & 1;
        if (fds[connection] < 0)
            fds[connection] = connectToReceiver();
        // A connection the receiver has dropped refuses further bytes; they count for nothing.
        if (length > 0)
            (void)::send(fds[connection], data + at, length, MSG_NOSIGNAL);
        streams[connection].append(reinterpret_cast<const char*>(data + at), qsizetype(length));
        at += length;
        if (control & 0x80)
            close(connection);
        QCoreApplication::processEvents();
    }
    for (int connection = 0; connection < 2; ++connection) {
        if (fds[connection] >= 0)
            close(connection);
    }

    QElapsedTimer waited;
    waited.start();
    while (received.size() < expected.size() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Anything raised beyond the frames would come now.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();

    std::sort(expected.begin(), expected.end());
    std::sort(received.begin(), received.end());
    FUZZ_REQUIRE(received == expected);
    return 0;
}
