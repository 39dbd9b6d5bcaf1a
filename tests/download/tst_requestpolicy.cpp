// The one request rule of the transfer core, against real loopback servers: the page's
// credentials reach only the origin they were captured on (127.0.0.1:port; "localhost:port" is
// another host), whatever member of a stream or redirect leads elsewhere; only http(s) addresses
// are read; https never falls back to http; every read is bounded before it is buffered.
#include "download/FileFetch.h"
#include "download/HttpEngine.h"
#include "download/RequestPolicy.h"
#include "download/SizeProbe.h"
#include "download/StreamEngine.h"
#include "support/TestHttpServer.h"
#include "support/TestHttpsServer.h"

#include <QDir>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>

#include <memory>

namespace {

const QByteArray Key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray Iv = QByteArray(15, '\0') + '\x01';

QByteArray encrypt(const QByteArray& plain) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(Key.constData()),
                       reinterpret_cast<const unsigned char*>(Iv.constData()));
    QByteArray out(plain.size() + 16, '\0');
    int written = 0;
    int last = 0;
    EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                      reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                        &last);
    out.truncate(written + last);
    return out;
}

const RequestHeaders PageHeaders = {{"User-Agent", "TestBrowser/7.1"},
                                    {"Referer", "http://127.0.0.1/page"},
                                    {"Cookie", "sid=COOKIE-SECRET"},
                                    {"Authorization", "Bearer AUTHORIZATION-SECRET"}};

} // namespace

class TestRequestPolicy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void streamCredentialsStayOnTheirOrigin_data();
    void streamCredentialsStayOnTheirOrigin();
    void httpsNeverFallsBackToHttp_data();
    void httpsNeverFallsBackToHttp();
    void schemesRefused_data();
    void schemesRefused();
    void redirectHops();
    void boundedReads_data();
    void boundedReads();
    void headerOrderOfPolicy();

private:
    // "http://127.0.0.1:port/path" (the page's origin) or "http://localhost:port/path".
    QString home(const QString& path) const { return m_server.url(path); }
    QString other(const QString& path) const {
        return QStringLiteral("http://localhost:%1%2").arg(m_server.port()).arg(path);
    }
    // Runs the stream engine on url with the page's headers; "" when it completed, else why not.
    QString stream(const QString& url);

    TestHttpServer m_server;
    TestHttpsServer m_https;
    QTemporaryDir m_out;
    int m_count = 0;
};

void TestRequestPolicy::initTestCase() {
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_server.listen());
    QVERIFY(m_https.listen());
    m_https.trustTestCa();
}

void TestRequestPolicy::init() {
    m_server.clearRequests();
}

QString TestRequestPolicy::stream(const QString& url) {
    StreamEngine downloader;
    downloader.setRetryDelay(20);
    QSignalSpy completed(&downloader, &StreamEngine::completed);
    QSignalSpy failed(&downloader, &StreamEngine::failed);
    downloader.start(url, m_out.filePath(QStringLiteral("s%1").arg(++m_count)), 0, PageHeaders);
    if (!QTest::qWaitFor([&] { return !completed.isEmpty() || !failed.isEmpty(); }, 60000))
        return QStringLiteral("timed out");
    return failed.isEmpty() ? QString() : failed.front().front().toString();
}

void TestRequestPolicy::streamCredentialsStayOnTheirOrigin_data() {
    QTest::addColumn<QString>("elsewhere"); // the member that lives on another host
    QTest::newRow("media playlist") << "media";
    QTest::newRow("key") << "key";
    QTest::newRow("init section") << "init";
    QTest::newRow("segment") << "segment";
    QTest::newRow("segment redirected to another host") << "redirect";
    QTest::newRow("segment redirected on its origin") << "same";
}

// Every request to the page's origin carries its credentials, none to another host does, and
// Referer and User-Agent go to both.
void TestRequestPolicy::streamCredentialsStayOnTheirOrigin() {
    QFETCH(QString, elsewhere);
    const QByteArray plain(4000, 'p');
    m_server.setRoute("/s/seg0.ts", 200, {}, plain);
    m_server.setRoute("/s/init.mp4", 200, {}, "INIT");
    m_server.setRoute("/s/enc.ts", 200, {}, encrypt(plain));
    m_server.setRoute("/s/key.bin", 200, {}, Key);
    m_server.setRoute("/b/seg0.ts", 200, {}, plain);
    m_server.setRoute("/b/init.mp4", 200, {}, "INIT");
    m_server.setRoute("/b/key.bin", 200, {}, Key);
    m_server.setRedirect("/s/moved.ts", other("/b/seg0.ts"));
    m_server.setRedirect("/s/here.ts", home("/s/seg0.ts"));
    const QByteArray ivText = "0x" + Iv.toHex();
    auto media = [](const QByteArray& lines) {
        return "#EXTM3U\n#EXT-X-TARGETDURATION:2\n" + lines + "#EXT-X-ENDLIST\n";
    };
    QByteArray top;
    if (elsewhere == u"media") {
        m_server.setRoute("/b/media.m3u8", 200, {}, media("#EXTINF:2,\nseg0.ts\n"));
        top = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n" + other("/b/media.m3u8").toUtf8() +
              "\n";
    } else if (elsewhere == u"key") {
        top = media("#EXT-X-KEY:METHOD=AES-128,URI=\"" + other("/b/key.bin").toUtf8() +
                    "\",IV=" + ivText + "\n#EXTINF:2,\nenc.ts\n");
    } else if (elsewhere == u"init") {
        top = media("#EXT-X-MAP:URI=\"" + other("/b/init.mp4").toUtf8() +
                    "\"\n#EXTINF:2,\nseg0.ts\n");
    } else if (elsewhere == u"segment") {
        top = media("#EXTINF:2,\n" + other("/b/seg0.ts").toUtf8() + "\n");
    } else if (elsewhere == u"redirect") {
        top = media("#EXTINF:2,\nmoved.ts\n");
    } else {
        top = media("#EXTINF:2,\nhere.ts\n");
    }
    m_server.setRoute("/s/top.m3u8", 200, {}, top);

    const QString error = stream(home("/s/top.m3u8"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray homeHost = "127.0.0.1:" + QByteArray::number(m_server.port());
    bool reachedOther = false;
    for (const TestHttpServer::Request& request : m_server.requests()) {
        const bool atHome = request.header("Host") == homeHost;
        reachedOther = reachedOther || !atHome;
        const QByteArray what = request.header("Host") + request.target;
        QVERIFY2(request.header("Referer") == "http://127.0.0.1/page", what.constData());
        QVERIFY2(request.header("User-Agent") == "TestBrowser/7.1", what.constData());
        QVERIFY2(request.header("Cookie") == (atHome ? "sid=COOKIE-SECRET" : ""), what.constData());
        QVERIFY2(request.header("Authorization") == (atHome ? "Bearer AUTHORIZATION-SECRET" : ""),
                 what.constData());
    }
    QCOMPARE(reachedOther, elsewhere != u"same");
}

void TestRequestPolicy::httpsNeverFallsBackToHttp_data() {
    QTest::addColumn<QString>("engine");
    QTest::newRow("file download") << "file";
    QTest::newRow("stream segment") << "segment";
    QTest::newRow("file fetch") << "fetch";
}

void TestRequestPolicy::httpsNeverFallsBackToHttp() {
    QFETCH(QString, engine);
    m_server.setRoute("/plain.ts", 200, {}, QByteArray(1000, 'x'));
    TestHttpsServer::Response down;
    down.status = 302;
    down.location = home("/plain.ts").toUtf8();
    m_https.setRoute("/down.ts", down);
    m_https.setRoute("/p.m3u8",
                     "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ndown.ts\n#EXT-X-ENDLIST\n");
    QString error;
    if (engine == u"file") {
        HttpEngine downloader;
        QSignalSpy failed(&downloader, &HttpEngine::failed);
        QSignalSpy completed(&downloader, &HttpEngine::completed);
        downloader.start(m_https.url("/down.ts"), m_out.filePath("down.ts"), {}, PageHeaders);
        QVERIFY(QTest::qWaitFor([&] { return !failed.isEmpty() || !completed.isEmpty(); }, 30000));
        QVERIFY(completed.isEmpty());
        error = failed.front().front().toString();
    } else if (engine == u"segment") {
        error = stream(m_https.url("/p.m3u8"));
    } else {
        FileFetch fetch(m_out.path());
        QSignalSpy finished(&fetch, &FileFetch::finished);
        fetch.start(m_https.url("/down.ts"), m_out.filePath("fetched.ts"));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.front().front().toString(), QString());
    }
    if (engine != u"fetch")
        QVERIFY2(error.contains("insecure address"), qPrintable(error));
    QVERIFY(m_server.requests().isEmpty());
}

void TestRequestPolicy::schemesRefused_data() {
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("address");
    const QString secret = QDir::temp().filePath(QStringLiteral("tessaly-policy-secret.ts"));
    QTest::newRow("file segment in a playlist") << "stream"
                                                << "file://" + secret;
    QTest::newRow("data segment in a playlist")
        << "stream" << QStringLiteral("data:video/mp2t;base64,AAAA");
    QTest::newRow("file key in a playlist") << "key"
                                            << "file://" + secret;
    QTest::newRow("ftp typed address") << "file" << QStringLiteral("ftp://127.0.0.1/clip.mp4");
    QTest::newRow("file typed address") << "file"
                                        << "file://" + secret;
    QTest::newRow("redirect to a file") << "redirect"
                                        << "file://" + secret;
}

// Nothing but http(s) is read: a local file named by a playlist or a redirect never reaches the
// output, and the reason is told.
void TestRequestPolicy::schemesRefused() {
    QFETCH(QString, engine);
    QFETCH(QString, address);
    QFile secret(QDir::temp().filePath(QStringLiteral("tessaly-policy-secret.ts")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write(QByteArray(1880, 'S'));
    secret.close();
    const QString out = m_out.filePath(QStringLiteral("scheme%1").arg(++m_count));

    QString error;
    if (engine == u"stream" || engine == u"key") {
        const QByteArray line = engine == u"key" ? "#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                                                       address.toUtf8() + "\"\n#EXTINF:2,\nok.ts\n"
                                                 : "#EXTINF:2,\n" + address.toUtf8() + "\n";
        m_server.setRoute("/ok.ts", 200, {}, QByteArray(1880, 'o'));
        m_server.setRoute("/scheme.m3u8", 200, {},
                          "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nok.ts\n" + line +
                              "#EXT-X-ENDLIST\n");
        error = stream(home("/scheme.m3u8"));
    } else {
        QString url = address;
        if (engine == u"redirect") {
            m_server.setRedirect("/to-file.mp4", address);
            url = home("/to-file.mp4");
        }
        HttpEngine downloader;
        QSignalSpy failed(&downloader, &HttpEngine::failed);
        downloader.start(url, out, {}, PageHeaders);
        QVERIFY(failed.wait(30000));
        error = failed.front().front().toString();
        QVERIFY(!QFileInfo(out).size());
    }
    QVERIFY2(error.contains("unsupported address scheme"), qPrintable(error));
    // No segment file holds the local file's bytes.
    QDirIterator files(m_out.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains("SSSS"), qPrintable(file.fileName()));
    }
}

// A chain of redirects on one origin ends after ten hops with a reason.
void TestRequestPolicy::redirectHops() {
    for (int i = 0; i < 12; ++i)
        m_server.setRedirect(QStringLiteral("/hop%1").arg(i),
                             home(QStringLiteral("/hop%1").arg(i + 1)));
    m_server.setRoute("/hop12", 200, {}, "end");
    m_server.setRoute("/hop10", 200, {}, "end");
    m_server.setRedirect("/hop9", home("/hop10"));
    HttpEngine downloader;
    QSignalSpy failed(&downloader, &HttpEngine::failed);
    QSignalSpy completed(&downloader, &HttpEngine::completed);
    // Ten hops are followed.
    downloader.start(home("/hop0"), m_out.filePath("hops10"), {}, PageHeaders);
    QVERIFY(QTest::qWaitFor([&] { return !failed.isEmpty() || !completed.isEmpty(); }, 30000));
    QVERIFY2(failed.isEmpty(),
             failed.isEmpty() ? "" : qPrintable(failed.front().front().toString()));
    // Eleven are not.
    m_server.setRedirect("/hop10", home("/hop11"));
    downloader.start(home("/hop0"), m_out.filePath("hops11"), {}, PageHeaders);
    QVERIFY(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 30000));
    QVERIFY2(failed.front().front().toString().contains("redirect"),
             qPrintable(failed.front().front().toString()));
}

void TestRequestPolicy::boundedReads_data() {
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("expected"); // in the error; "" when it completes
    QTest::newRow("playlist probe") << "probe"
                                    << "larger than 16777216 bytes";
    QTest::newRow("playlist download") << "playlist"
                                       << "larger than 16777216 bytes";
    QTest::newRow("key") << "key"
                         << "key: the answer is larger than 16 bytes";
    QTest::newRow("byte range of an endless file") << "range"
                                                   << "";
    QTest::newRow("size probe") << "size"
                                << "";
}

// A body that never ends (1 TiB, sent as fast as it goes) is given up at its bound: the read
// ends, and with it the server's connection.
void TestRequestPolicy::boundedReads() {
    QFETCH(QString, reader);
    QFETCH(QString, expected);
    TestHttpServer::Response endless;
    endless.generatedSize = qint64(1) << 40;
    endless.framing = TestHttpServer::Framing::Close;
    m_server.setRoute("/endless", endless);
    m_server.setRoute("/endless.m3u8", endless);
    m_server.setRoute("/bounded.m3u8", 200, {},
                      reader == u"key"
                          ? "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI="
                            "\"endless\"\n#EXTINF:2,\nendless\n#EXT-X-ENDLIST\n"
                          : "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-BYTERANGE:1000@500\n"
                            "#EXTINF:2,\nendless\n#EXT-X-ENDLIST\n");
    if (reader == u"probe") {
        StreamEngine probe;
        QSignalSpy probed(&probe, &StreamEngine::probed);
        probe.probe(home("/endless.m3u8"), PageHeaders);
        QVERIFY(probed.wait(60000));
        const QString error = probed.front().front().value<StreamInfo>().error;
        QVERIFY2(error.contains(expected), qPrintable(error));
        return;
    }
    if (reader == u"size") {
        SizeProbe probe;
        QSignalSpy answered(&probe, &SizeProbe::answered);
        probe.probe(home("/endless"), {}, PageHeaders);
        QVERIFY(answered.wait(30000));
        QCOMPARE(answered.front().at(1).toLongLong(), 0);
        // Nothing more comes: the read is over.
        QVERIFY(!answered.wait(500));
        QCOMPARE(answered.size(), 1);
        return;
    }
    const QString error = stream(home(reader == u"playlist" ? "/endless.m3u8" : "/bounded.m3u8"));
    QVERIFY2(expected.isEmpty() ? error.isEmpty() : error.contains(expected), qPrintable(error));
    if (reader == u"range") {
        const QString segment = m_out.filePath(QStringLiteral("s%1/t0-000000.seg").arg(m_count));
        QFile file(segment);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), TestHttpServer::generatedBytes(500, 1000));
    }
}

// Which captured headers go where, by the rule alone.
void TestRequestPolicy::headerOrderOfPolicy() {
    const RequestPolicy policy(QUrl("https://a.test/v.m3u8"),
                               {{"Referer", "https://a.test/page"}, {"Cookie", "c=1"}});
    QCOMPARE(policy.headersFor(QUrl("https://a.test:443/x")).size(), 2);
    QCOMPARE(policy.headersFor(QUrl("https://b.test/x")),
             RequestHeaders({{"Referer", "https://a.test/page"}}));
    QCOMPARE(policy.headersFor(QUrl("http://a.test/x")), RequestHeaders());
    QCOMPARE(policy.headersFor(QUrl("https://a.test:8443/x")).size(), 1);
    const QNetworkRequest asked = policy.request(QUrl("https://a.test/v.m3u8"), 1000);
    QCOMPARE(policy.redirect(asked, QUrl("https://a.test/w")).kind,
             RequestPolicy::Redirect::Kind::Follow);
    const RequestPolicy::Redirect away = policy.redirect(asked, QUrl("https://b.test/w"));
    QCOMPARE(away.kind, RequestPolicy::Redirect::Kind::Afresh);
    QVERIFY(!away.request.hasRawHeader("Cookie"));
    QCOMPARE(policy.redirect(asked, QUrl("http://a.test/w")).kind,
             RequestPolicy::Redirect::Kind::Refuse);
    QCOMPARE(policy.redirect(asked, QUrl("file:///etc/passwd")).kind,
             RequestPolicy::Redirect::Kind::Refuse);
}

QTEST_MAIN(TestRequestPolicy)
#include "tst_requestpolicy.moc"
