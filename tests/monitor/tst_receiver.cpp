/*
 * Tests a Unix-socket message receiver end to end. Frames are built here byte for byte, sent in
 * chosen pieces, and the texts the receiver emits are recorded as tagged events and compared in
 * order. Helpers in the anonymous namespace build frames (a big-endian length, a box letter, then
 * the text), write them through QLocalSocket or raw non-blocking sockets, leave stale socket files
 * behind and run a writer as another user using only plain system calls. The tests cover framing
 * across any split, the size limit, memory held for unfinished frames, faulty frames, many
 * writers, socket permissions and takeover, peer user checks, the relay through TrafficMonitor and
 * the tessaly-send command-line tool.
 */
#include "monitor/MessageReceiver.h"
#include "monitor/TrafficMonitor.h"
#include "platform/Application.h"
#include "platform/PeerCredentials.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writes the length big-endian into the first four bytes and the box letter into byte 4; for
// example, header(6, 'M') gives 00 00 00 06 'M'. Tests that call it directly can claim a length
// that differs from what follows.
QByteArray header(quint32 length, char box) {
    QByteArray bytes(ReceiverFrame::HeaderLength, Qt::Uninitialized);
    qToBigEndian<quint32>(length, bytes.data());
    bytes[4] = box;
    return bytes;
}

// Frames written here byte for byte, so that a change of the shared format shows.
QByteArray frame(char box, const QByteArray& text) {
    // The length is taken from the text, so header and body always agree here.
    return header(quint32(text.size()), box) + text;
}

QByteArray frameM(const QByteArray& text) {
    return frame('M', text);
}

// Every byte value from 0 to 255 once, so the Latin-1 decoding of each one is checked.
QByteArray allBytes() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    return bytes;
}

// n bytes that do not repeat with a short period, so that a shifted or reordered piece shows.
QByteArray pattern(qsizetype n) {
    // Steps of 7 run through byte values, and i/251 adds one more every 251 bytes, so the period
    // is not 256. For example, i=0 gives 0, i=1 gives 7 and i=251 gives (1757+1) & 0xFF = 222.
    QByteArray bytes(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Returns null unless connected within 2 seconds; callers QVERIFY the result.
std::unique_ptr<QLocalSocket> connectWriter(const QString& path) {
    auto writer = std::make_unique<QLocalSocket>();
    writer->connectToServer(path);
    if (!writer->waitForConnected(2000))
        return nullptr;
    return writer;
}

// Writes data in pieces of `piece` bytes, letting the receiver read after each one.
void send(QLocalSocket& writer, const QByteArray& data, qsizetype piece = -1) {
    // A piece of zero or less means one write of everything.
    if (piece <= 0)
        piece = data.size();
    for (qsizetype at = 0; at < data.size(); at += piece) {
        writer.write(data.mid(at, piece));
        writer.flush();
        // The receiver runs on this thread, so events are processed after each flushed piece to
        // let it read that piece before the next arrives; otherwise the pieces could merge and
        // splits inside frames would go untested.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
}

// A socket file that nobody accepts on: bound, then its socket closed without removing it.
bool makeStaleSocket(const QString& path) {
    // Binding creates the socket file and closing the socket leaves the file in place with nobody
    // accepting, so connecting to it fails. The strncpy copies at most one byte less than the path
    // field into a zeroed address, which keeps a terminating zero.
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, encoded.constData(), sizeof address.sun_path - 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(fd, 1) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

// Returns 0 when stat fails. Comparing inodes shows whether the socket file was removed and
// created again.
ino_t inodeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_ino;
}

// Exit codes of the writer that runs as another user.
enum ForeignResult { ConnectRefused = 3, ClosedByReceiver = 4 };

// Runs in a forked child: becomes "nobody", connects, sends a frame and waits for the
// receiver to close the connection. Only plain system calls: the child of a Qt process.
int foreignWriter(const char* path, const char* frame, size_t frameLength) {
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE was ignored above so a write to a closed connection returns EPIPE instead of killing
    // the child. Supplementary groups and the group are dropped before the user, since after
    // setuid the process can no longer change them. Codes 10 to 14 name the system call that
    // failed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        return 10;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return errno == EACCES ? ConnectRefused : 11;
    if (::write(fd, frame, frameLength) < 0)
        return errno == EPIPE || errno == ECONNRESET ? ClosedByReceiver : 12;
    // Waits up to 5 s for the receiver to close. End of file or a reset counts as
    // ClosedByReceiver, and data arriving counts as 14.
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 5000) <= 0)
        return 13;
    char byte;
    const ssize_t got = ::read(fd, &byte, 1);
    return got == 0 || (got < 0 && errno == ECONNRESET) ? ClosedByReceiver : 14;
}

// The process's resident memory in KiB, as the kernel counts it.
qint64 residentKiB() {
    // A line such as "VmRSS:   12345 kB" becomes "12345 kB" after the prefix is cut and trimmed,
    // and its first word gives 12345. Returns -1 if the file or the line is missing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A writer on a plain non-blocking socket: what it sends stays in the kernel's buffers, not in
// this process, and it never waits on the receiver that runs on the same thread.
struct RawWriter {
    // Owned by the writer: the destructor closes it.
    int fd = -1;
    // Sent first, then `body`; `body` is shared, so a thousand writers cost no more memory.
    QByteArray prefix;
    // Not owned; it must outlive every writer that points to it.
    const QByteArray* body = nullptr;
    // Counts bytes across prefix and body together, so a value beyond prefix.size() is an offset
    // into the body plus the prefix length.
    qsizetype sent = 0;
    bool closedByReceiver = false;

    qsizetype total() const { return prefix.size() + (body ? body->size() : 0); }
    // Finished once everything is sent or the receiver has hung up; pump stops in either case.
    bool done() const { return closedByReceiver || sent == total(); }

    // Sends what the socket takes now.
    void pump() {
        // While still in the prefix, a send reaches only to its end, because prefix and body are
        // separate buffers. Afterwards the body offset is sent − prefix.size(). MSG_NOSIGNAL turns
        // a closed connection into EPIPE instead of a signal. A full socket buffer (EAGAIN) or a
        // zero return ends this pump, to be resumed on a later call.
        while (!done()) {
            const bool inPrefix = sent < prefix.size();
            const char* from =
                inPrefix ? prefix.constData() + sent : body->constData() + (sent - prefix.size());
            const qsizetype left = inPrefix ? prefix.size() - sent : total() - sent;
            const ssize_t n = ::send(fd, from, size_t(left), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
            } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                closedByReceiver = true;
            } else {
                return;
            }
        }
    }
    // Whether the receiver has closed the connection, seen from this end.
    bool closedAtReceiver() {
        // The zero timeout means the check never blocks. A readable socket that yields end of file
        // or a reset shows the receiver closed it.
        pollfd wait{fd, POLLIN, 0};
        if (closedByReceiver)
            return true;
        if (::poll(&wait, 1, 0) <= 0)
            return false;
        char byte;
        const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }
    ~RawWriter() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Connects without blocking, letting the receiver accept while its queue is full.
std::unique_ptr<RawWriter> connectRaw(const QString& path) {
    // A connect on a non-blocking Unix socket fails with EAGAIN while the listen queue is full.
    // Each try uses a new socket, whose destructor closes the failed one, and processes events in
    // between so the receiver can accept. It gives up after 10 seconds or on any other error.
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, encoded.constData(), sizeof address.sun_path - 1);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        auto writer = std::make_unique<RawWriter>();
        writer->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (writer->fd < 0)
            return nullptr;
        if (::connect(writer->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return writer;
        if (errno != EAGAIN)
            return nullptr;
        QCoreApplication::processEvents();
    }
    return nullptr;
}

QString toolPath() {
    // The tool is looked up in the folder the built application lands in.
    return TestEnvironment::builtAppFolder() + QStringLiteral("tessaly-send");
}

} // namespace

// Each test builds its own receivers; init only clears the events left by the previous test.
class tst_Receiver : public QObject {
    Q_OBJECT

    TestEnvironment env;
    // What the receivers under test delivered, in order: the box letter, ":", the text.
    QStringList events;

    // The tag tells two receivers' events apart, as in "first M:one" and "second M:one".
    void record(MessageReceiver& receiver, const QString& tag = QString()) {
        connect(&receiver, &MessageReceiver::headerTextReceived, this,
                [this, tag](const QString& text) { events << tag + QStringLiteral("M:") + text; });
        connect(&receiver, &MessageReceiver::contentTypeReceived, this,
                [this, tag](const QString& text) { events << tag + QStringLiteral("C:") + text; });
    }

    // Compares without printing megabytes when a long text differs.
    static bool sameEvents(const QStringList& got, const QStringList& expected) {
        // On a mismatch it prints the counts and, for each differing event, its length and first
        // 80 characters.
        if (got == expected)
            return true;
        qWarning("got %lld events, expected %lld", qlonglong(got.size()),
                 qlonglong(expected.size()));
        for (qsizetype i = 0; i < qMin(got.size(), expected.size()); ++i) {
            if (got[i] != expected[i])
                qWarning("event %lld differs: %lld characters, expected %lld: %s", qlonglong(i),
                         qlonglong(got[i].size()), qlonglong(expected[i].size()),
                         qPrintable(got[i].left(80)));
        }
        return false;
    }

    // Runs tessaly-send, feeding it `input`, while this thread keeps receiving.
    bool runTool(QProcess& tool, const QStringList& arguments, const QByteArray& input) {
        // Closing the write channel lets the tool see the end of standard input. Polling with
        // qWait keeps this thread's event loop running so the receiver here can take the tool's
        // frame; a blocking wait would stall both. Returns false if the tool does not start, runs
        // past 20 s or crashes. Exit codes are left to the callers.
        tool.start(toolPath(), arguments);
        if (!tool.waitForStarted(5000))
            return false;
        tool.write(input);
        tool.closeWriteChannel();
        QElapsedTimer clock;
        clock.start();
        while (tool.state() != QProcess::NotRunning && clock.elapsed() < 20000)
            QTest::qWait(5);
        return tool.state() == QProcess::NotRunning && tool.exitStatus() == QProcess::NormalExit;
    }

private slots:
    void initTestCase() { env.useInProcess(); }
    void init() { events.clear(); }

    void framesArriveWhole_data() {
        QTest::addColumn<qsizetype>("piece");
        QTest::newRow("byte by byte") << qsizetype(1);
        QTest::newRow("odd pieces") << qsizetype(7);
        QTest::newRow("all in one write") << qsizetype(-1);
    }
    // The frames include an empty text and all 256 byte values, each delivered as Latin-1, so 0xE9
    // becomes U+00E9. The second comparison, 50 ms later, shows nothing extra arrived after the
    // expected events.
    void framesArriveWhole() {
        QFETCH(qsizetype, piece);
        MessageReceiver receiver;
        record(receiver);
        QVERIFY(receiver.listen());
        QCOMPARE(receiver.listeningPath(),
                 env.runtimeFolder() + "/tessaly/PSnifferVC_SnifferVC_frmMessage");
        auto writer = connectWriter(MessageReceiver::socketPath());
        QVERIFY(writer);

        const QByteArray request =
            "GET /a.flv HTTP/1.1\r\nHost: example.com\r\n\r\nsocketHandle: 1";
        const QByteArray contentType = "http://example.com/v.mp4\r\nvideo/mp4";
        QString latin1;
        for (int i = 0; i < 256; ++i)
            latin1 += QChar(char16_t(i));
        send(*writer,
             frameM(request) + frameM(QByteArray()) + frame('C', contentType) + frameM(allBytes()) +
                 frameM("last"),
             piece);

        const QStringList expected{QStringLiteral("M:") + QString::fromLatin1(request),
                                   QStringLiteral("M:"),
                                   QStringLiteral("C:") + QString::fromLatin1(contentType),
                                   QStringLiteral("M:") + latin1, QStringLiteral("M:last")};
        QTRY_COMPARE(events, expected);
        QTest::qWait(50);
        QCOMPARE(events, expected);
    }

    void largestFrameIsDelivered() {
        MessageReceiver receiver;
        record(receiver);
        QVERIFY(receiver.listen());
        auto writer = connectWriter(MessageReceiver::socketPath());
        QVERIFY(writer);
        // Exactly MaxTextLength bytes is accepted. The following "after" frame and the
        // still-connected writer show the stream goes on past the largest frame.
        const QByteArray big = pattern(ReceiverFrame::MaxTextLength);
        send(*writer, frameM(big) + frameM("after"));
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2, 10000);
        QVERIFY(sameEvents(
            events, {QStringLiteral("M:") + QString::fromLatin1(big), QStringLiteral("M:after")}));
        QCOMPARE(writer->state(), QLocalSocket::ConnectedState);
    }

    // A thousand writers each leave a frame of nearly 1 MiB unfinished: what the receiver holds
    // for them stays bounded, the earliest unfinished frames give way, and every complete frame
    // still arrives in order, as do a well-behaved writer's afterwards.
    void unfinishedFramesAreBounded() {
        constexpr int Flooders = 1000;
        MessageReceiver receiver;
        record(receiver);
        QVERIFY(receiver.listen());
        const QString path = MessageReceiver::socketPath();
        // The memory baseline, taken before any flooder connects.
        const qint64 residentBefore = residentKiB();

        // The earliest unfinished frame of all: the first to give way.
        auto early = connectRaw(path);
        QVERIFY(early);
        // One complete frame, then a header claiming 1000 bytes followed by only the five of
        // "begun", which leaves this connection's frame unfinished.
        early->prefix = frameM("early") + header(1000, 'M') + "begun";
        early->pump();
        QTRY_COMPARE(events, QStringList{"M:early"});

        // A header for MaxTextLength followed by one byte fewer, so no flooder's last frame ever
        // completes. All flooders share this one buffer.
        const QByteArray body =
            header(ReceiverFrame::MaxTextLength, 'M') + pattern(ReceiverFrame::MaxTextLength - 1);
        std::vector<std::unique_ptr<RawWriter>> flooders;
        qint64 mostPending = 0;
        for (int i = 0; i < Flooders; ++i) {
            flooders.push_back(connectRaw(path));
            QVERIFY(flooders.back());
            flooders.back()->prefix = frameM("flood " + QByteArray::number(i));
            flooders.back()->body = &body;
            flooders.back()->pump();
            QCoreApplication::processEvents();
            // The peak of pendingBytes is sampled after every connect and pump.
            mostPending = qMax(mostPending, receiver.pendingBytes());
        }
        QElapsedTimer clock;
        clock.start();
        bool allSent = false;
        // Keeps pumping until every flooder has sent everything or been closed, for at most 120
        // seconds.
        while (!allSent && clock.elapsed() < 120000) {
            allSent = true;
            for (auto& flooder : flooders) {
                flooder->pump();
                allSent = allSent && flooder->done();
            }
            QCoreApplication::processEvents();
            mostPending = qMax(mostPending, receiver.pendingBytes());
        }
        QVERIFY(allSent);
        QTest::qWait(100);
        mostPending = qMax(mostPending, receiver.pendingBytes());
        const qint64 residentAfter = residentKiB();
        qInfo("resident memory before the flood %lld KiB, after %lld KiB; most pending %lld bytes",
              residentBefore, residentAfter, mostPending);
        // The peak never passed the limit, yet came within one frame (plus 10 bytes) of it, so the
        // test really filled the limit.
        QVERIFY2(mostPending <= MessageReceiver::MaxPendingBytes,
                 qPrintable(QString::number(mostPending)));
        QVERIFY(mostPending > MessageReceiver::MaxPendingBytes - ReceiverFrame::MaxTextLength - 10);
        // 256 × 1024 KiB is 256 MiB, far below the roughly 1 GiB of unfinished frames the flooders
        // sent.
        QVERIFY(residentAfter - residentBefore < 256 * 1024);
        QVERIFY(early->closedAtReceiver());
        // The latest flooder's frame is among the few the bound leaves room for.
        QVERIFY(!flooders.back()->closedAtReceiver());

        auto writer = connectWriter(path);
        QVERIFY(writer);
        const QByteArray big = pattern(ReceiverFrame::MaxTextLength);
        send(*writer, frameM(big) + frameM("last"));
        // One early event, one per flooder, then the big frame and "last".
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1 + Flooders + 2, 20000);
        QVERIFY(receiver.pendingBytes() <= MessageReceiver::MaxPendingBytes);
        QCOMPARE(writer->state(), QLocalSocket::ConnectedState);

        // Each flood text must appear exactly once. The order across different flooders is not
        // checked.
        QStringList floods = events.mid(1, Flooders);
        QCOMPARE(floods.filter(QRegularExpression(QStringLiteral("^M:flood \\d+$"))).size(),
                 Flooders);
        floods.removeDuplicates();
        QCOMPARE(floods.size(), Flooders);
        QVERIFY(
            sameEvents(events.mid(1 + Flooders), {QStringLiteral("M:") + QString::fromLatin1(big),
                                                  QStringLiteral("M:last")}));
    }

    void badFrameClosesOnlyItsConnection_data() {
        QTest::addColumn<QByteArray>("bad");
        // The inner frames must never surface: nothing of a refused frame is read as text.
        const QByteArray inner = frameM("inside");
        QTest::newRow("one byte over 1 MiB")
            << header(ReceiverFrame::MaxTextLength + 1, 'M') + inner +
                   pattern(ReceiverFrame::MaxTextLength + 1 - inner.size());
        // Rows cover: one byte over the limit, the largest 32-bit length, over the limit for the C
        // box, an unknown letter, a lower-case letter, and a zero box with zero length.
        QTest::newRow("largest length") << header(0xFFFFFFFFu, 'M') + inner;
        QTest::newRow("over 1 MiB for the content-type box")
            << header(ReceiverFrame::MaxTextLength + 1, 'C') + inner;
        QTest::newRow("unknown box") << header(6, 'X') + "inside" + inner;
        QTest::newRow("lower-case box") << header(6, 'm') + "inside" + inner;
        QTest::newRow("zero box") << header(0, '\0') + inner;
    }
    void badFrameClosesOnlyItsConnection() {
        QFETCH(QByteArray, bad);
        MessageReceiver receiver;
        record(receiver);
        QVERIFY(receiver.listen());
        auto faulty = connectWriter(MessageReceiver::socketPath());
        auto other = connectWriter(MessageReceiver::socketPath());
        QVERIFY(faulty && other);

        // The other writer is in the middle of a frame when the faulty one is closed.
        const QByteArray otherFrame = frameM("other 1");
        // The first seven bytes leave the other writer's frame unfinished while the faulty
        // connection is closed.
        send(*other, otherFrame.left(7));
        send(*faulty, frameM("before") + bad);
        // Waiting for the close before finishing the other frame shows that closing one connection
        // leaves another's partial frame intact.
        QTRY_COMPARE(faulty->state(), QLocalSocket::UnconnectedState);
        send(*other, otherFrame.mid(7) + frameM("other 2"));

        const QStringList expected{"M:before", "M:other 1", "M:other 2"};
        QTRY_COMPARE(events, expected);
        QTest::qWait(50);
        QCOMPARE(events, expected);
        QCOMPARE(other->state(), QLocalSocket::ConnectedState);
    }

    void severalWritersAtOnce() {
        MessageReceiver receiver;
        record(receiver);
        QVERIFY(receiver.listen());
        constexpr int Writers = 5;
        constexpr int Frames = 40;
        std::vector<std::unique_ptr<QLocalSocket>> writers;
        for (int w = 0; w < Writers; ++w) {
            writers.push_back(connectWriter(MessageReceiver::socketPath()));
            QVERIFY(writers.back());
        }
        // Every writer leaves a frame half written while the others write theirs.
        for (int f = 0; f < Frames; ++f) {
            // First halves from all writers, then second halves, so the receiver holds five
            // partial frames at once.
            std::vector<QByteArray> frames;
            for (int w = 0; w < Writers; ++w)
                frames.push_back(frameM(QByteArray::number(w) + " " + QByteArray::number(f)));
            for (int w = 0; w < Writers; ++w)
                send(*writers[w], frames[w].left(frames[w].size() / 2));
            for (int w = 0; w < Writers; ++w)
                send(*writers[w], frames[w].mid(frames[w].size() / 2));
        }
        QTRY_COMPARE(events.size(), Writers * Frames);
        for (int w = 0; w < Writers; ++w) {
            QStringList expected;
            for (int f = 0; f < Frames; ++f)
                expected << QStringLiteral("M:%1 %2").arg(w).arg(f);
            // Filtering by writer checks each writer's own order; interleaving across writers is
            // free.
            QCOMPARE(events.filter(QRegularExpression(QStringLiteral("^M:%1 ").arg(w))), expected);
        }
    }

    // A handler that yields to the event loop lets later texts in; none is lost or reordered,
    // even when the writer hangs up meanwhile.
    void handlerThatYields() {
        MessageReceiver receiver;
        QVERIFY(receiver.listen());
        // The handler runs the event loop again while handling a text. The writer hangs up right
        // after writing, so the disconnect can be handled inside the handler.
        connect(&receiver, &MessageReceiver::headerTextReceived, this, [this](const QString& text) {
            events << text;
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
        });
        auto writer = connectWriter(MessageReceiver::socketPath());
        QVERIFY(writer);
        writer->write(frameM("1") + frameM("2") + frameM("3"));
        writer->flush();
        writer->disconnectFromServer();
        QTRY_COMPARE(events, QStringList({"1", "2", "3"}));
        QTest::qWait(50);
        QCOMPARE(events, QStringList({"1", "2", "3"}));
    }

    void socketFileIsTheUsersAlone() {
        // Even a permissive umask leaves no access to group or others.
        const mode_t oldMask = ::umask(0);
        // With a umask of 0 nothing is masked off at creation, so the expected 0600 must come from
        // the receiver itself. The old mask is restored straight after listen.
        MessageReceiver receiver;
        const bool listening = receiver.listen();
        ::umask(oldMask);
        QVERIFY(listening);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(MessageReceiver::socketPath()).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }

    void staleSocketIsReplaced() {
        const QString path = MessageReceiver::socketPath();
        // A stale socket file already sits on the path before listen; the receiver must replace
        // it.
        QVERIFY(makeStaleSocket(path));
        MessageReceiver receiver;
        record(receiver);
        QVERIFY(receiver.listen());
        auto writer = connectWriter(path);
        QVERIFY(writer);
        send(*writer, frameM("through"));
        QTRY_COMPARE(events, QStringList{"M:through"});
    }

    void liveReceiverIsNotTakenOver() {
        const QString path = MessageReceiver::socketPath();
        MessageReceiver first;
        record(first, QStringLiteral("first "));
        QVERIFY(first.listen());
        // The inode taken while the first receiver listens; an unchanged inode later shows the
        // file was neither removed nor created again.
        const ino_t inode = inodeOf(path);
        {
            MessageReceiver second;
            record(second, QStringLiteral("second "));
            // Listening fails because a live receiver accepts on the path. Only the first receiver
            // gets the frame, as the "first " tag shows.
            QVERIFY(!second.listen());
            QVERIFY(!second.isListening());
            QCOMPARE(inodeOf(path), inode);
            auto writer = connectWriter(path);
            QVERIFY(writer);
            send(*writer, frameM("one"));
            QTRY_COMPARE(events, QStringList{"first M:one"});
        }
        // The refused receiver left the socket file in place as it went.
        QCOMPARE(inodeOf(path), inode);
        auto writer = connectWriter(path);
        QVERIFY(writer);
        send(*writer, frameM("two"));
        QTRY_COMPARE(events, QStringList({"first M:one", "first M:two"}));
    }

    void peerUserId() {
        int pair[2];
        // Both ends of a socket pair belong to this process, so the peer is this user and trusted.
        // An unconnected socket and -1 give -1 and are not trusted.
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        QCOMPARE(SystemIntegration::peerUserId(pair[0]), qint64(::getuid()));
        QVERIFY(SystemIntegration::isTrustedPeer(pair[1]));
        ::close(pair[0]);
        ::close(pair[1]);

        const int unconnected = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QCOMPARE(SystemIntegration::peerUserId(unconnected), qint64(-1));
        QVERIFY(!SystemIntegration::isTrustedPeer(unconnected));
        ::close(unconnected);
        QCOMPARE(SystemIntegration::peerUserId(-1), qint64(-1));
    }

    void otherUsersAreRefused_data() {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("socketMode");
        QTest::addColumn<int>("result");
        // A folder at 0700 blocks others from looking up the path. A folder at 0711 lets them pass
        // through, so a socket at 0600 still gives EACCES. A socket at 0666 lets the connection
        // through, and the receiver then closes it.
        QTest::newRow("private folder") << 0700 << 0600 << int(ConnectRefused);
        QTest::newRow("socket file mode") << 0711 << 0600 << int(ConnectRefused);
        QTest::newRow("socket opened to all") << 0711 << 0666 << int(ClosedByReceiver);
    }
    void otherUsersAreRefused() {
        QFETCH(int, folderMode);
        QFETCH(int, socketMode);
        QFETCH(int, result);
        // Only root can switch the child to another user.
        if (::getuid() != 0)
            QSKIP("only root can run a writer as another user");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.path() + QStringLiteral("/receiver");
        MessageReceiver receiver;
        record(receiver);
        QVERIFY(receiver.listen(path));
        QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), mode_t(folderMode)), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(socketMode)), 0);

        const QByteArray encodedPath = QFile::encodeName(path);
        const QByteArray frame = frameM("foreign");
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child leaves with _exit, which skips exit handlers and destructors of the Qt state
        // copied by fork.
        if (child == 0)
            ::_exit(foreignWriter(encodedPath.constData(), frame.constData(), frame.size()));
        int status = 0;
        pid_t done = 0;
        QElapsedTimer clock;
        clock.start();
        // Non-blocking waitpid with qWait keeps the receiver on this thread serving the child. A
        // child still running after 15 s is killed and reaped.
        while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && clock.elapsed() < 15000)
            QTest::qWait(5);
        if (done == 0)
            ::kill(child, SIGKILL), ::waitpid(child, &status, 0);
        QCOMPARE(done, child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), result);

        // The user's own writer still gets through, and the foreign text never did.
        auto writer = connectWriter(path);
        // Events hold only "M:own", so the foreign frame never arrived.
        QVERIFY(writer);
        send(*writer, frameM("own"));
        QTRY_COMPARE(events, QStringList{"M:own"});
    }

    void sourceRelaysBothBoxes() {
        QTemporaryDir app;
        TrafficMonitor source(app.path() + u'/');
        // A monitor built with only the app folder listens on the default socket path. Its signals
        // are recorded as P for header texts and T for content types.
        QVERIFY(source.receiver() && source.receiver()->isListening());
        QCOMPARE(source.receiver()->listeningPath(), MessageReceiver::socketPath());
        connect(&source, &TrafficMonitor::headerTextReceived, this,
                [this](const QString& t) { events << "P:" + t; });
        connect(&source, &TrafficMonitor::contentTypeReceived, this,
                [this](const QString& t) { events << "T:" + t; });
        auto writer = connectWriter(MessageReceiver::socketPath());
        QVERIFY(writer);
        send(*writer, frameM("header text") + frame('C', "u\r\nvideo/x-flv") + frameM("next"));
        QTRY_COMPARE(events, QStringList({"P:header text", "T:u\r\nvideo/x-flv", "P:next"}));

        // A second source in the same session cannot take the socket; the first keeps it.
        QTemporaryDir other;
        // Given its own socket path, this monitor listens; `refused` uses the default path the
        // first monitor holds.
        TrafficMonitor elsewhere(app.path() + u'/', other.path() + QStringLiteral("/socket"),
                                 nullptr);
        QVERIFY(elsewhere.receiver()->isListening());
        TrafficMonitor refused(app.path() + u'/');
        QVERIFY(!refused.receiver()->isListening());
        send(*writer, frameM("still"));
        // A fourth event shows the first monitor still receives after both others were built.
        QTRY_COMPARE(events.size(), 4);
        QCOMPARE(events.last(), QStringLiteral("P:still"));
    }

    void toolSends_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<QString>("box");
        // The header text ends with all byte values, and the content type holds byte 0xE9, so the
        // tool's bytes are checked to arrive as Latin-1 unchanged.
        const QByteArray headers = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n"
                                   "socketHandle: 12\r\n" +
                                   allBytes();
        const QByteArray contentType = "http://example.com/a\xe9.flv\r\nvideo/x-flv";
        QTest::newRow("file") << QStringList{"%FILE"} << headers << true << "M";
        QTest::newRow("standard input") << QStringList{} << headers << false << "M";
        QTest::newRow("standard input as -") << QStringList{"-"} << headers << false << "M";
        QTest::newRow("content type from a file")
            << QStringList{"--content-type", "%FILE"} << contentType << true << "C";
        QTest::newRow("content type from standard input")
            << QStringList{"--content-type"} << contentType << false << "C";
        QTest::newRow("empty text") << QStringList{"%FILE"} << QByteArray() << true << "M";
        QTest::newRow("exactly 1 MiB")
            << QStringList{"%FILE"} << pattern(ReceiverFrame::MaxTextLength) << true << "M";
    }
    void toolSends() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, text);
        QFETCH(bool, fromFile);
        QFETCH(QString, box);
        QVERIFY2(QFileInfo(toolPath()).isExecutable(), "tessaly-send is not built");
        MessageReceiver receiver;
        record(receiver);
        QVERIFY(receiver.listen());

        const QString file = env.root() + QStringLiteral("/text to send");
        if (fromFile) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(text);
        }
        // The %FILE placeholder becomes the file's path. Standard input gets the text only when it
        // was not written to a file.
        arguments.replaceInStrings(QStringLiteral("%FILE"), file);
        QProcess tool;
        QVERIFY(runTool(tool, arguments, fromFile ? QByteArray() : text));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
        QTRY_COMPARE(events.size(), 1);
        // Exactly one event: the box letter, ":" and the text decoded as Latin-1.
        QVERIFY(sameEvents(events, {box + u':' + QString::fromLatin1(text)}));
    }

    void toolFailures_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("message");
        // One byte over the limit; the standard input row sends twice that.
        const QByteArray tooLong = pattern(ReceiverFrame::MaxTextLength + 1);
        QTest::newRow("no receiver")
            << QStringList{"%FILE"} << QByteArray("x") << false << "no receiver";
        QTest::newRow("stale socket file, no receiver")
            << QStringList{"%STALE", "%FILE"} << QByteArray("x") << false << "no receiver";
        QTest::newRow("missing file")
            << QStringList{"%MISSING"} << QByteArray("x") << true << "cannot read";
        QTest::newRow("folder as file")
            << QStringList{"%FOLDER"} << QByteArray("x") << true << "cannot read";
        QTest::newRow("file over 1 MiB") << QStringList{"%FILE"} << tooLong << true << "1 MiB";
        QTest::newRow("standard input over 1 MiB")
            << QStringList{} << tooLong + tooLong << true << "1 MiB";
        QTest::newRow("unknown option")
            << QStringList{"--bogus", "%FILE"} << QByteArray("x") << true << "unknown option";
        QTest::newRow("two files")
            << QStringList{"%FILE", "%FILE"} << QByteArray("x") << true << "only one FILE";
    }
    void toolFailures() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(bool, listening);
        QFETCH(QString, message);
        QVERIFY2(QFileInfo(toolPath()).isExecutable(), "tessaly-send is not built");
        MessageReceiver receiver;
        record(receiver);
        if (listening)
            QVERIFY(receiver.listen());
        // removeAll returns how many it removed, so %STALE drops out of the arguments and a stale
        // socket file is made instead.
        if (arguments.removeAll(QStringLiteral("%STALE")))
            QVERIFY(makeStaleSocket(MessageReceiver::socketPath()));

        const QString file = env.root() + QStringLiteral("/text to send");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(input);
        out.close();
        arguments.replaceInStrings(QStringLiteral("%FILE"), file);
        arguments.replaceInStrings(QStringLiteral("%MISSING"), env.root() + "/no such file");
        arguments.replaceInStrings(QStringLiteral("%FOLDER"), env.root());
        QProcess tool;
        // Input is fed on standard input only when no arguments remain; every other row reads the
        // file or fails on its arguments first.
        QVERIFY(runTool(tool, arguments, arguments.isEmpty() ? input : QByteArray()));
        const QString error = QString::fromLocal8Bit(tool.readAllStandardError());
        QVERIFY(tool.exitCode() != 0);
        QVERIFY2(error.contains(message), qPrintable(error));
        QTest::qWait(50);
        // No failure may deliver any event.
        QCOMPARE(events, QStringList());
        if (!listening)
            QFile::remove(MessageReceiver::socketPath());
    }

    void toolHelp() {
        QProcess tool;
        QVERIFY(runTool(tool, {QStringLiteral("--help")}, QByteArray()));
        QCOMPARE(tool.exitCode(), 0);
        // Help goes to standard output with exit code 0, starting with the usage line.
        QVERIFY(tool.readAllStandardOutput().startsWith(
            "Usage: tessaly-send [--content-type] [FILE]\n"));
    }
};

QTEST_MAIN(tst_Receiver)
#include "tst_receiver.moc"
