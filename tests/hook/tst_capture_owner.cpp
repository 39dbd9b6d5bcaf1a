// The capture helper reports only the connections of the user who started it: the decoder asks
// an owner check once per connection, the kernel's sock_diag names the owner of a local socket,
// and a helper holding cap_net_raw but run by another user gets none of root's requests.
//
// The whole test runs in a network namespace of its own (when it may make one), so that its
// captures see only its own loopback traffic.
#include "CaptureDecoder.h"
#include "CapturePackets.h"
#include "SocketOwners.h"
#include "protocol/CaptureStatus.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using namespace capture;
using namespace capture::packets;

namespace {

constexpr uid_t Nobody = 65534;

// Why the test does not run in a network namespace of its own; empty when it does.
QString g_privateNetworkError;

// Moves this process into a new network namespace and brings its loopback up. Done before any
// thread exists, so that every thread and child process lives in it.
void EnterPrivateNetwork() {
    if (geteuid() != 0) {
        g_privateNetworkError = QStringLiteral("not root");
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        g_privateNetworkError =
            QStringLiteral("unshare(CLONE_NEWNET): ") + QString::fromLocal8Bit(strerror(errno));
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0 ||
        (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) != 0))
        g_privateNetworkError =
            QStringLiteral("cannot bring lo up: ") + QString::fromLocal8Bit(strerror(errno));
    if (fd >= 0)
        close(fd);
}

// One TCP connection on loopback made with plain sockets: the client's socket belongs to
// clientUid (a socket belongs to the file-system uid that made it).
struct LocalConnection {
    ~LocalConnection() {
        for (const int fd : {client, accepted, listener}) {
            if (fd >= 0)
                close(fd);
        }
    }

    bool open(int family, uid_t clientUid) {
        const bool v6 = family == AF_INET6;
        sockaddr_storage address{};
        socklen_t size = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        address.ss_family = sa_family_t(family);
        if (v6)
            reinterpret_cast<sockaddr_in6&>(address).sin6_addr = in6addr_loopback;
        else
            reinterpret_cast<sockaddr_in&>(address).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The listener on any address, as a server usually is.
        sockaddr_storage any{};
        any.ss_family = sa_family_t(family);
        listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&any), size) != 0 ||
            listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&any), &size) != 0)
            return false;
        const in_port_t port = v6 ? reinterpret_cast<sockaddr_in6&>(any).sin6_port
                                  : reinterpret_cast<sockaddr_in&>(any).sin_port;
        (v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
            : reinterpret_cast<sockaddr_in&>(address).sin_port) = port;
        const uid_t previous = uid_t(setfsuid(clientUid));
        client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setfsuid(previous);
        if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0)
            return false;
        accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0)
            return false;
        endpoints.family = v6 ? 6 : 4;
        return Name(client, true, endpoints.a, endpoints.portA) &&
               Name(client, false, endpoints.b, endpoints.portB);
    }

    static bool Name(int fd, bool local, std::uint8_t* address, std::uint16_t& port) {
        sockaddr_storage name{};
        socklen_t size = sizeof name;
        if ((local ? getsockname(fd, reinterpret_cast<sockaddr*>(&name), &size)
                   : getpeername(fd, reinterpret_cast<sockaddr*>(&name), &size)) != 0)
            return false;
        if (name.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(name);
            std::memcpy(address, &in6.sin6_addr, 16);
            port = ntohs(in6.sin6_port);
        } else {
            const auto& in = reinterpret_cast<const sockaddr_in&>(name);
            std::memcpy(address, &in.sin_addr, 4);
            port = ntohs(in.sin_port);
        }
        return true;
    }

    int listener = -1;
    int client = -1;
    int accepted = -1;
    Endpoints endpoints; // A: the client's end, B: the server's
};

// A receiver socket any user may write to, reading the helper's frames: a 4-byte big-endian
// length, one byte naming the box, the text.
class FrameReceiver : public QObject {
public:
    explicit FrameReceiver(const QString& path) {
        m_server.setSocketOptions(QLocalServer::WorldAccessOption);
        listening = m_server.listen(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
                read(socket);
            }
        });
    }
    QString path() const { return m_server.fullServerName(); }
    // The first text holding `part`; -1 if none.
    qsizetype find(const QByteArray& part) const {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (texts[i].contains(part))
                return i;
        }
        return -1;
    }

    QByteArrayList texts;
    bool listening = false;

private:
    void read(QLocalSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        while (buffer.size() >= 5) {
            const auto* p = reinterpret_cast<const unsigned char*>(buffer.constData());
            const qsizetype length = qsizetype(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
            if (buffer.size() < 5 + length)
                break;
            texts << buffer.mid(5, length);
            buffer.remove(0, 5 + length);
        }
    }

    QLocalServer m_server;
    QHash<QLocalSocket*, QByteArray> m_buffers;
};

// The helper as a child: started as `program arguments`, with its start-up line on stdout.
struct Helper {
    QProcess process;

    // The start-up line: "OK" or "ERROR <status> <reason>".
    QByteArray start(const QString& program, const QStringList& arguments) {
        process.start(program, arguments);
        QByteArray line;
        [[maybe_unused]] const bool ended = QTest::qWaitFor(
            [&] {
                line += process.readAllStandardOutput();
                return line.contains('\n') || process.state() == QProcess::NotRunning;
            },
            10000);
        return line.trimmed();
    }
    // Ends it; its counters, from --stats.
    QByteArray stop() {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        return process.readAllStandardError();
    }
    ~Helper() {
        if (process.state() != QProcess::NotRunning)
            stop();
    }
};

qint64 StatsField(const QByteArray& stats, const QString& name) {
    const QRegularExpression field(QStringLiteral("\\b%1=(\\d+)").arg(name));
    const QRegularExpressionMatch match = field.match(QString::fromLatin1(stats));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

bool Get(QNetworkAccessManager& network, const QString& url, const QByteArray& secret) {
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Cookie", "session=" + secret);
    request.setRawHeader("Authorization", "Bearer " + secret);
    QNetworkReply* reply = network.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    const bool done = finished.wait(10000);
    const bool ok = done && reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

bool Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(10000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = process.readAll();
    return ok;
}

} // namespace

class tst_CaptureOwner : public QObject {
    Q_OBJECT

private slots:
    void ownerAskedOncePerConnection_data();
    void ownerAskedOncePerConnection();
    void ownerKeptFromFirstPacket();
    void socketOwners_data();
    void socketOwners();
    void listenerIsNoOwner();
    void otherUserGetsNoneOfRoots();
    void applicationEchoAndShortClients();
};

void tst_CaptureOwner::ownerAskedOncePerConnection_data() {
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("serverPort");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("texts");
    QTest::addColumn<int>("checks");
    QTest::newRow("HTTP, the user's") << "127.0.0.1"
                                      << "127.0.0.1" << 8080 << true << 3 << 1;
    QTest::newRow("HTTP, another user's") << "10.0.0.2"
                                          << "93.184.216.34" << 8080 << false << 0 << 1;
    QTest::newRow("HTTP over IPv6, the user's") << "2001:db8::2"
                                                << "2001:db8::1" << 80 << true << 3 << 1;
    QTest::newRow("HTTP over IPv6, another user's") << "::1"
                                                    << "::1" << 80 << false << 0 << 1;
    QTest::newRow("RTMP, the user's") << "127.0.0.1"
                                      << "127.0.0.1" << 1935 << true << 2 << 1;
    QTest::newRow("RTMP, another user's") << "127.0.0.1"
                                          << "127.0.0.1" << 1935 << false << 0 << 1;
    // Asked at the first packet, before anything is known of what the connection carries.
    QTest::newRow("neither HTTP nor RTMP") << "127.0.0.1"
                                           << "127.0.0.1" << 5432 << false << 0 << 1;
}

void tst_CaptureOwner::ownerAskedOncePerConnection() {
    QFETCH(QString, client);
    QFETCH(QString, server);
    QFETCH(int, serverPort);
    QFETCH(bool, accept);
    QFETCH(int, texts);
    QFETCH(int, checks);
    QList<Endpoints> asked;
    QByteArrayList emitted;
    CaptureDecoder decoder(
        [&emitted](std::string_view text) { emitted << QByteArray(text.data(), text.size()); },
        Limits(),
        [&asked, accept](const Endpoints& connection) {
            asked << connection;
            return accept;
        });
    const auto feed = [&decoder](const std::string& ip) {
        decoder.packet(LinkRaw, reinterpret_cast<const std::uint8_t*>(ip.data()), ip.size(), 1000);
    };
    TcpFlow flow(client.toStdString(), 40000, server.toStdString(), std::uint16_t(serverPort));
    feed(flow.syn());
    feed(flow.synAck());
    if (serverPort == 1935) {
        feed(flow.client(RtmpHandshake()));
        feed(flow.client(RtmpMessage(3, 20, 0, ConnectCommand("vod", "rtmp://127.0.0.1/vod"))));
        feed(flow.client(RtmpMessage(8, 20, 1, PlayCommand("clip.flv"))));
    } else if (serverPort == 5432) {
        feed(flow.client(std::string("\0\0\0\x08\x04\xd2\x16\x2f", 8)));
        feed(flow.server("N"));
    } else {
        feed(flow.client("GET /a HTTP/1.1\r\nHost: x\r\nCookie: secret\r\n\r\n"));
        feed(flow.server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
        feed(flow.client("GET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    QCOMPARE(emitted.size(), texts);
    QCOMPARE(asked.size(), checks);
    QCOMPARE(decoder.counters().ownerChecks, std::uint64_t(checks));
    QCOMPARE(decoder.counters().foreign, std::uint64_t(checks && !accept ? 1 : 0));
    if (!asked.isEmpty()) {
        // The check gets the connection's two ends as the packets name them.
        const Address clientAddress = ParseAddress(client.toStdString());
        const Address serverAddress = ParseAddress(server.toStdString());
        const Endpoints& e = asked[0];
        QCOMPARE(int(e.family), clientAddress.v6 ? 6 : 4);
        const std::size_t size = clientAddress.v6 ? 16 : 4;
        const bool clientIsA = e.portA == 40000;
        QCOMPARE(clientIsA ? e.portB : e.portA, std::uint16_t(serverPort));
        QVERIFY(std::memcmp(clientIsA ? e.a : e.b, clientAddress.bytes.data(), size) == 0);
        QVERIFY(std::memcmp(clientIsA ? e.b : e.a, serverAddress.bytes.data(), size) == 0);
    }
    // A refused connection is not read at all: not even a first text is made of it.
    QCOMPARE(decoder.counters().withheld, std::uint64_t(0));
}

void tst_CaptureOwner::ownerKeptFromFirstPacket() {
    // The client's socket is there at the connection's first packet and gone (closed at once)
    // when its request and answer are read: the owner found first still counts.
    bool open = true;
    int asked = 0;
    QByteArrayList emitted;
    CaptureDecoder decoder(
        [&emitted](std::string_view text) { emitted << QByteArray(text.data(), text.size()); },
        Limits(),
        [&open, &asked](const Endpoints&) {
            ++asked;
            return open;
        });
    const auto feed = [&decoder](const std::string& ip) {
        decoder.packet(LinkRaw, reinterpret_cast<const std::uint8_t*>(ip.data()), ip.size(), 1000);
    };
    TcpFlow flow("127.0.0.1", 40001, "127.0.0.1", 8080);
    feed(flow.syn());
    feed(flow.synAck());
    open = false;
    feed(flow.client("GET /small.m3u8 HTTP/1.1\r\nHost: x\r\n\r\n"));
    feed(flow.server("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n#EXTM3U\n"));
    QCOMPARE(emitted.size(), 2);
    QCOMPARE(asked, 1);

    // And one turned down at its first packet stays so, though its owner shows up later.
    TcpFlow other("127.0.0.1", 40002, "127.0.0.1", 8080);
    feed(other.syn());
    open = true;
    feed(other.client("GET /other.m3u8 HTTP/1.1\r\nHost: x\r\n\r\n"));
    QCOMPARE(emitted.size(), 2);
    QCOMPARE(asked, 2);
}

void tst_CaptureOwner::socketOwners_data() {
    QTest::addColumn<int>("family");
    QTest::newRow("IPv4") << int(AF_INET);
    QTest::newRow("IPv6") << int(AF_INET6);
}

void tst_CaptureOwner::socketOwners() {
    QFETCH(int, family);
    // As root the client's socket is another user's; otherwise both ends are ours.
    const uid_t self = geteuid();
    const uid_t clientUid = self == 0 ? Nobody : self;
    SocketOwners owners;
    QVERIFY(owners.isOpen());
    auto connection = std::make_unique<LocalConnection>();
    if (!connection->open(family, clientUid))
        QSKIP(qPrintable(QStringLiteral("no loopback for this family: ") + strerror(errno)));
    const Endpoints e = connection->endpoints;

    QCOMPARE(owners.ownerOf(e.family, e.a, e.portA, e.b, e.portB), std::optional<uid_t>(clientUid));
    QCOMPARE(owners.ownerOf(e.family, e.b, e.portB, e.a, e.portA), std::optional<uid_t>(self));
    // Both ends are on this machine: either one's user owns the connection.
    QVERIFY(owners.belongsTo(e, clientUid));
    QVERIFY(owners.belongsTo(e, self));
    QVERIFY(!owners.belongsTo(e, 4242));

    // The client closes first and lingers in TIME_WAIT, which keeps no owner; once the server
    // has closed too, nobody owns the connection.
    shutdown(connection->client, SHUT_WR);
    char byte;
    QCOMPARE(read(connection->accepted, &byte, 1), ssize_t(0));
    close(connection->accepted);
    connection->accepted = -1;
    QCOMPARE(read(connection->client, &byte, 1), ssize_t(0));
    close(connection->client);
    connection->client = -1;
    QTRY_COMPARE(owners.ownerOf(e.family, e.a, e.portA, e.b, e.portB), std::optional<uid_t>());
    QTRY_COMPARE(owners.ownerOf(e.family, e.b, e.portB, e.a, e.portA), std::optional<uid_t>());
    QVERIFY(!owners.belongsTo(e, self));
    QVERIFY(!owners.belongsTo(e, clientUid));
}

void tst_CaptureOwner::listenerIsNoOwner() {
    // The user's server listens on every address at port P; someone else's connection goes from
    // a local port to port P of a remote host. Taken the wrong way round (the remote end as the
    // local one), the kernel's lookup finds no connected socket and falls back to the listener:
    // that answer must not make the connection the user's.
    LocalConnection server;
    QVERIFY(server.open(AF_INET, geteuid()));
    const std::uint16_t port = server.endpoints.portB;
    SocketOwners owners;
    QVERIFY(owners.isOpen());
    const std::uint8_t remote[4] = {192, 0, 2, 7};
    const std::uint8_t local[4] = {127, 0, 0, 1};
    QCOMPARE(owners.ownerOf(4, remote, port, local, 45678), std::optional<uid_t>());
    Endpoints e;
    e.family = 4;
    std::memcpy(e.a, local, 4);
    e.portA = 45678;
    std::memcpy(e.b, remote, 4);
    e.portB = port;
    QVERIFY(!owners.belongsTo(e, geteuid()));
}

void tst_CaptureOwner::otherUserGetsNoneOfRoots() {
    if (geteuid() != 0)
        QSKIP("needs root: it runs the helper as another user");
    if (!g_privateNetworkError.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private network namespace (") + g_privateNetworkError +
                         QStringLiteral("): capturing here would see other processes' traffic")));
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const QString setcap =
        QStandardPaths::findExecutable(QStringLiteral("setcap"), {"/usr/sbin", "/sbin"});
    if (setpriv.isEmpty() || setcap.isEmpty())
        QSKIP("needs setpriv and setcap (util-linux, libcap2-bin)");

    // A copy of the helper with the capability, in a folder every user may enter.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QFile::setPermissions(scratch.path(), QFileDevice::Permissions(0x7755));
    const QString helper = scratch.filePath(QStringLiteral("tessaly-capture"));
    QVERIFY(
        QFile::copy(TestEnvironment::builtAppFolder() + QStringLiteral("tessaly-capture"), helper));
    QByteArray output;
    QVERIFY2(Run(setcap, {QStringLiteral("cap_net_raw=eip"), helper}, &output), output);
    const QStringList helperArguments = {QStringLiteral("-i"),          QStringLiteral("lo"),
                                         QStringLiteral("--status-fd"), QStringLiteral("1"),
                                         QStringLiteral("--stats"),     QStringLiteral("--socket")};

    TestHttpServer server;
    QVERIFY(server.listen());
    server.setRoute(QStringLiteral("/private/account"), 200, {{"Content-Type", "text/plain"}},
                    QByteArray("root's page"));
    server.setRoute(QStringLiteral("/nobody.flv"), 200, {{"Content-Type", "video/x-flv"}},
                    QByteArray(100, 'n'));

    // The other user's helper.
    FrameReceiver nobodyReceiver(scratch.filePath(QStringLiteral("nobody")));
    QVERIFY(nobodyReceiver.listening);
    Helper nobodyHelper;
    const QByteArray started = nobodyHelper.start(
        setpriv, QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups"), helper} +
                     helperArguments + QStringList{nobodyReceiver.path()});
    if (started.startsWith("ERROR " + QByteArray::number(StatusNoPermission)))
        QSKIP(qPrintable(QStringLiteral("file capabilities do not take effect in ") +
                         scratch.path() + QStringLiteral(": ") + QString::fromUtf8(started)));
    QCOMPARE(started, QByteArray("OK"));

    // Root's request, with its secrets.
    auto network = std::make_unique<QNetworkAccessManager>();
    QVERIFY(Get(*network, server.url(QStringLiteral("/private/account")), "root-secret"));
    // The other user's own request, on a socket of theirs: it must arrive, so that the helper is
    // shown to work while it reports nothing of root's.
    const uid_t previous = uid_t(setfsuid(Nobody));
    const int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setfsuid(previous);
    QVERIFY(own >= 0);
    const auto closeOwn = qScopeGuard([own] { close(own); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port());
    QCOMPARE(::connect(own, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray request = "GET /nobody.flv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QCOMPARE(send(own, request.constData(), size_t(request.size()), 0), ssize_t(request.size()));
    QTRY_VERIFY_WITH_TIMEOUT(nobodyReceiver.find("GET /nobody.flv ") >= 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(nobodyReceiver.find("video/x-flv") >= 0, 5000);
    QTest::qWait(300);
    const QByteArray stats = nobodyHelper.stop();
    for (const QByteArray& text : nobodyReceiver.texts) {
        QVERIFY2(!text.contains("root-secret") && !text.contains("/private/") &&
                     !text.contains("root's page"),
                 text.constData());
    }
    QCOMPARE(nobodyReceiver.texts.size(), 2);
    // It did see root's connection, and turned it down.
    QVERIFY2(StatsField(stats, QStringLiteral("foreign")) >= 1, stats.constData());

    // The same helper started by root gets root's request.
    FrameReceiver rootReceiver(scratch.filePath(QStringLiteral("root")));
    QVERIFY(rootReceiver.listening);
    Helper rootHelper;
    QCOMPARE(rootHelper.start(helper, helperArguments + QStringList{rootReceiver.path()}),
             QByteArray("OK"));
    network = std::make_unique<QNetworkAccessManager>();
    QVERIFY(Get(*network, server.url(QStringLiteral("/private/account")), "root-secret"));
    QTRY_VERIFY_WITH_TIMEOUT(rootReceiver.find("\r\nCookie: session=root-secret\r\n") >= 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(rootReceiver.find("\r\nContent-Type: text/plain\r\n") >= 0, 5000);
}

void tst_CaptureOwner::applicationEchoAndShortClients() {
    if (geteuid() != 0)
        QSKIP("needs root: it runs the helper with its capture privilege");
    if (!g_privateNetworkError.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private network namespace (") + g_privateNetworkError +
                         QStringLiteral("): capturing here would see other processes' traffic")));
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (curl.isEmpty() || setpriv.isEmpty() || bash.isEmpty())
        QSKIP("needs curl, setpriv and bash");
    // Another user's server, as a site's is: only the client's end can make a connection ours.
    TestHttpServer server;
    const uid_t previous = uid_t(setfsuid(Nobody));
    const bool listening = server.listen();
    setfsuid(previous);
    QVERIFY(listening);
    server.setRoute(QStringLiteral("/own.m3u8"), 200,
                    {{"Content-Type", "application/vnd.apple.mpegurl"}}, QByteArray("#EXTM3U\n"));
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    FrameReceiver receiver(scratch.filePath(QStringLiteral("receiver")));
    QVERIFY(receiver.listening);

    // The application: a process of the user's without privileges, as the real one is, that
    // fetches a playlist itself once told to.
    QProcess application;
    application.start(setpriv,
                      {QStringLiteral("--bounding-set=-all"), QStringLiteral("--inh-caps=-all"),
                       bash, QStringLiteral("-c"),
                       QStringLiteral("read -r go; exec 3<>/dev/tcp/127.0.0.1/%1; printf 'GET "
                                      "/own.m3u8 HTTP/1.1\\r\\nHost: x\\r\\nCookie: "
                                      "session=own-secret\\r\\n\\r\\n' >&3; read -r status <&3; "
                                      "echo \"$status\"; read -r end")
                           .arg(server.port())});
    QVERIFY(application.waitForStarted(10000));
    const auto endApplication = qScopeGuard([&application] {
        application.kill();
        application.waitForFinished(5000);
    });
    Helper helper;
    QCOMPARE(
        helper.start(TestEnvironment::builtAppFolder() + QStringLiteral("tessaly-capture"),
                     {QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("--status-fd"),
                      QStringLiteral("1"), QStringLiteral("--stats"), QStringLiteral("--pid"),
                      QString::number(application.processId()), QStringLiteral("--socket"),
                      receiver.path()}),
        QByteArray("OK"));
    application.write("\n");
    QByteArray answer;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (answer += application.readAllStandardOutput()).startsWith("HTTP/1.1 200"),
        application.readAllStandardError().constData(), 10000);

    // Another client of the user's: each fetches a small playlist and closes at once.
    constexpr int Clients = 5;
    for (int i = 0; i < Clients; ++i) {
        const QString path = QStringLiteral("/short%1.m3u8").arg(i);
        server.setRoute(path, 200, {{"Content-Type", "application/vnd.apple.mpegurl"}},
                        QByteArray("#EXTM3U\n"));
        QProcess client;
        client.start(curl, {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                            server.url(path)});
        QVERIFY(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(client.exitCode(), 0);
    }
    (void)QTest::qWaitFor([&] { return receiver.texts.size() >= 2 * Clients; }, 10000);
    QTest::qWait(300);
    const QByteArray stats = helper.stop();
    for (int i = 0; i < Clients; ++i) {
        const QByteArray request = "GET /short" + QByteArray::number(i) + ".m3u8 HTTP/1.1";
        QVERIFY2(receiver.find(request) >= 0, stats.constData());
    }
    for (const QByteArray& text : receiver.texts)
        QVERIFY2(!text.contains("own.m3u8") && !text.contains("own-secret"), text.constData());
    // Each client's request and answer, once.
    QCOMPARE(receiver.texts.size(), 2 * Clients);
    QVERIFY2(StatsField(stats, QStringLiteral("foreign")) >= 1, stats.constData());
}

int main(int argc, char** argv) {
    EnterPrivateNetwork();
    QCoreApplication app(argc, argv);
    tst_CaptureOwner test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_owner.moc"
