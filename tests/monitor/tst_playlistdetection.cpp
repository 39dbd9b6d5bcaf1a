// Streaming playlists among the candidates: recognised by address or content type, judged by
// their playing time rather than their size, offered with their qualities, and the addresses
// they are made of never offered on their own.
#include "monitor/MediaOffers.h"
#include "monitor/PlaylistDetection.h"
#include "monitor/RequestAnalysis.h"
#include "session/Session.h"
#include "settings/OptionsStore.h"
#include "support/TestHttpServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Each test gets a new options store, test server and session from init and loses them in cleanup;
// `offered` collects every Offer that the session's MediaOffers emits, in the order emitted.
class TestPlaylistDetection : public QObject {
    Q_OBJECT
private:
    // One folder serves the whole run. Each init builds a new OptionsStore and Session inside it.
    QTemporaryDir dir;
    std::unique_ptr<OptionsStore> options;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<Session> session;
    // Points into the current session without owning it, so cleanup sets it back to null when the
    // session goes.
    MediaOffers* offers = nullptr;
    QList<Offer> offered;

    // Counts the requests the test server received for exactly this path. Tests use it to tell
    // whether a playlist or segment was fetched at all.
    int requestsFor(const QString& path) const {
        int n = 0;
        for (const TestHttpServer::Request& r : server->requests())
            n += r.path() == path;
        return n;
    }
    // Builds a media playlist of `segments` entries of `length` seconds each, so its playing time
    // is segments × length; for example, media(4, 8) lasts 32 seconds. With `ended` false it has
    // no end tag and reads as a live window.
    static QByteArray media(int segments, double length, bool ended = true) {
        QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
        for (int i = 0; i < segments; ++i)
            text += "#EXTINF:" + QByteArray::number(length) + ",\nseg" + QByteArray::number(i) +
                    ".ts\n";
        return ended ? text + "#EXT-X-ENDLIST\n" : text;
    }

private slots:
    void recognition_data();
    void recognition();
    void init();
    void cleanup();
    void judgedByDuration_data();
    void judgedByDuration();
    void masterAndSegmentsNotOfferedAgain();
    void mediaReadBeforeItsMasterIsNoOffer();
    void contentTypeMarksPlaylist();
    void addressDetectedPlaylistCarriesPageHeaders();
};

// Each row's string is fed to both checks. Address detection looks at the path's extension,
// ignoring case and any query after it, but not at a ".m3u8" that appears only in the query. Type
// detection ignores case and parameters after ";".
void TestPlaylistDetection::recognition_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("address");
    QTest::addColumn<bool>("type");
    QTest::newRow("m3u8") << "http://a.test/v/index.m3u8?token=1" << true << false;
    QTest::newRow("mpd upper") << "https://a.test/MANIFEST.MPD" << true << false;
    QTest::newRow("m3u8 in query only") << "http://a.test/page?x=a.m3u8" << false << false;
    QTest::newRow("apple") << "application/vnd.apple.mpegurl" << false << true;
    QTest::newRow("x-mpegurl with charset")
        << "application/x-mpegURL; charset=utf-8" << false << true;
    QTest::newRow("audio") << "audio/mpegurl" << false << true;
    QTest::newRow("dash") << "application/dash+xml" << false << true;
    QTest::newRow("video") << "video/mp2t" << false << false;
}

void TestPlaylistDetection::recognition() {
    QFETCH(QString, text);
    QFETCH(bool, address);
    QFETCH(bool, type);
    QCOMPARE(PlaylistDetection::isPlaylistAddress(text), address);
    QCOMPARE(PlaylistDetection::isPlaylistType(text), type);
}

void TestPlaylistDetection::init() {
    QVERIFY(dir.isValid());
    options = std::make_unique<OptionsStore>(dir.filePath(QStringLiteral("setting.ini")));
    options->setLive(Options::AdFilter, true);
    // The 30-second limit is what the judgedByDuration rows are built around.
    options->setLive(Options::MinimumSeconds, 30);
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->listen());
    session = std::make_unique<Session>(Session::Setup{dir.path(), false, false}, *options);
    offers = &session->offers();
    offered.clear();
    // Each emitted offer is copied into `offered`; the list was cleared just above so it holds
    // only this test's offers.
    connect(offers, &MediaOffers::offered, this, [this](const Offer& offer) { offered << offer; });
}

void TestPlaylistDetection::cleanup() {
    // The session goes first because `offers` points into it.
    session.reset();
    offers = nullptr;
    server.reset();
    options.reset();
}

void TestPlaylistDetection::judgedByDuration_data() {
    QTest::addColumn<QByteArray>("playlist");
    QTest::addColumn<bool>("adFilter");
    QTest::addColumn<bool>("expected");
    // A playlist of a few hundred bytes is offered on its playing time.
    QTest::newRow("long enough") << media(4, 8) << true << true;
    // With the 30-second limit from init: 4×8 = 32 s and 3×10 = 30 s are offered, so the limit is
    // inclusive, and 2×10 = 20 s is not. With the ad filter off, even 1×5 = 5 s is offered, and an
    // unended live playlist is offered despite lasting 5 s.
    QTest::newRow("exactly the limit") << media(3, 10) << true << true;
    QTest::newRow("too short") << media(2, 10) << true << false;
    QTest::newRow("short without filter") << media(1, 5) << false << true;
    QTest::newRow("live window") << media(1, 5, false) << true << true;
}

void TestPlaylistDetection::judgedByDuration() {
    QFETCH(QByteArray, playlist);
    QFETCH(bool, adFilter);
    QFETCH(bool, expected);
    options->setLive(Options::AdFilter, adFilter);
    // The data tag gives each row its own route, for example "/too-short/index.m3u8", so
    // requestsFor counts only this row's fetch.
    const QString path = QStringLiteral("/%1/index.m3u8")
                             .arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    server->setRoute(path, 200, {{"Content-Type", "application/vnd.apple.mpegurl"}}, playlist);
    offers->candidate(server->url(path), {});
    // The fetch must happen. After it, an offer gets up to 500 ms to appear; that wait's result is
    // ignored because rejected rows never produce one.
    QVERIFY(QTest::qWaitFor([&] { return requestsFor(path) > 0; }, 5000));
    (void)QTest::qWaitFor([&] { return !offered.isEmpty(); }, 500);
    QCOMPARE(offered.size(), expected ? 1 : 0);
    if (expected) {
        QVERIFY(offered[0].stream);
        QCOMPARE(offered[0].extension, QStringLiteral("mp4"));
        // A playlist is offered as an mp4 stream whose size stays -1, since its playing time, not
        // a byte count, judged it.
        QCOMPARE(offered[0].size, -1);
    }
}

void TestPlaylistDetection::masterAndSegmentsNotOfferedAgain() {
    // The master lists two variants, but only high.m3u8 has a route. The checks below expect the
    // qualities highest first and a duration of 60 s (10 segments × 6 s), which can only come from
    // reading the best variant.
    server->setRoute("/m/master.m3u8", 200, {},
                     "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\nlow.m3u8\n"
                     "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720\nhigh.m3u8\n");
    server->setRoute("/m/high.m3u8", 200, {}, media(10, 6));
    server->setRoute("/m/seg0.ts", 200, {}, QByteArray(300000, 'x'));
    offers->candidate(server->url("/m/master.m3u8"), {});
    QVERIFY(QTest::qWaitFor([&] { return !offered.isEmpty(); }, 5000));
    QCOMPARE(offered[0].qualities.size(), 2);
    QCOMPARE(offered[0].qualities[0].resolution, QSize(1280, 720));
    QCOMPARE(offered[0].duration, 60.0);

    // The media playlists and the segments the player fetches next are part of the offer.
    offers->candidate(server->url("/m/low.m3u8"), {});
    offers->candidate(server->url("/m/high.m3u8"), {});
    offers->candidate(server->url("/m/seg0.ts"), {});
    QTest::qWait(300);
    QCOMPARE(offered.size(), 1);
    // Neither the low variant nor the segment is ever requested: they are recognised as parts of
    // the offer without being fetched.
    QCOMPARE(requestsFor("/m/low.m3u8"), 0);
    QCOMPARE(requestsFor("/m/seg0.ts"), 0);
}

void TestPlaylistDetection::mediaReadBeforeItsMasterIsNoOffer() {
    // The player asks for the master and at once for its media playlist; the master's read
    // (master, then its best variant) ends after the media playlist's. One stream, one offer.
    TestHttpServer::Response master;
    // The 400 ms delay makes the low.m3u8 read finish before the master's, so the single offer
    // must still carry the master's address.
    master.body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\nlow.m3u8\n";
    master.delayMs = 400;
    server->setRoute("/p/master.m3u8", master);
    server->setRoute("/p/low.m3u8", 200, {}, media(10, 6));
    offers->candidate(server->url("/p/master.m3u8"), {});
    offers->candidate(server->url("/p/low.m3u8"), {});
    QVERIFY(QTest::qWaitFor([&] { return !offered.isEmpty(); }, 5000));
    // The extra wait gives a late second offer time to show.
    QTest::qWait(500);
    QCOMPARE(offered.size(), 1);
    QCOMPARE(offered[0].address, server->url("/p/master.m3u8"));
}

void TestPlaylistDetection::contentTypeMarksPlaylist() {
    // An address that names no playlist, answered with a playlist type.
    server->setRoute("/play", 200, {}, media(5, 10));
    // The text handed to analyseContentType is the address and the type joined by CRLF; the
    // playlist's 5 × 10 s gives the 50-second duration.
    RequestAnalysis& analysis = session->analysis();
    analysis.enabled = true;
    analysis.analyseContentType(server->url("/play") + "\r\napplication/x-mpegurl");
    QVERIFY(QTest::qWaitFor([&] { return !offered.isEmpty(); }, 5000));
    QVERIFY(offered[0].stream);
    QCOMPARE(offered[0].duration, 50.0);
}

// A playlist recognised by its address is read with the page request's headers, as one
// recognised by its content type is, and its offer keeps them for the download.
void TestPlaylistDetection::addressDetectedPlaylistCarriesPageHeaders() {
    server->setRoute("/h/index.m3u8", 200, {}, media(5, 10));
    RequestAnalysis& analysis = session->analysis();
    analysis.enabled = true;
    // The Host header carries the server's port, so the request line resolves to the test server.
    // The header block ends with a blank line, followed by the socketHandle line.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server->port());
    analysis.analyseHeaderText(QStringLiteral("GET /h/index.m3u8 HTTP/1.1\r\nHost: %1\r\n"
                                              "Referer: http://%1/page\r\nCookie: sid=PAGE\r\n"
                                              "Accept: */*\r\n\r\nsocketHandle: 41\r\n")
                                   .arg(host));
    QVERIFY(QTest::qWaitFor([&] { return !offered.isEmpty(); }, 5000));
    const QList<TestHttpServer::Request> requests = server->requests();
    // The playlist is read exactly once, and that read carries the page's Referer and Cookie.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].header("Referer"), "http://" + host.toLatin1() + "/page");
    QCOMPARE(requests[0].header("Cookie"), QByteArray("sid=PAGE"));
    // The offer keeps the Cookie pair so the later download sends it too.
    QVERIFY(offered[0].requestHeaders.contains(
        qMakePair(QByteArray("Cookie"), QByteArray("sid=PAGE"))));
}

// A main without a GUI, since no widgets take part.
QTEST_GUILESS_MAIN(TestPlaylistDetection)
#include "tst_playlistdetection.moc"
