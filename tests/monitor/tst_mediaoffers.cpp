// The offer pipeline without a window: candidates are probed against a real local HTTP server,
// judged by size with the options, named, and offered once.
#include "monitor/ContentTypeTables.h"
#include "monitor/MediaNames.h"
#include "monitor/MediaOffers.h"
#include "monitor/OwnAddresses.h"
#include "monitor/SocketTable.h"
#include "session/Session.h"
#include "settings/OptionsStore.h"
#include "support/TestHttpServer.h"
#include "support/TestHttpServerThread.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// The fixture is rebuilt around each test by init and cleanup: new options, server and session
// every time. The temporary directory and the naming-only tables live as long as the test object.
class tst_MediaOffers : public QObject {
    Q_OBJECT
private:
    // Each init opens the options file at the same path in this directory, and each session is set
    // up on this directory too.
    QTemporaryDir dir;
    std::unique_ptr<OptionsStore> options;
    std::unique_ptr<TestHttpServer> server;
    // For the naming rule alone.
    SocketTable sockets;
    // Used only by fileNameFromUrl, which reads it without a session.
    const ContentTypeTables tables;
    std::unique_ptr<Session> session;
    // Points into the current session, so it is invalid once cleanup resets the session.
    MediaOffers* offers = nullptr;
    // Every offer of the current session, in emission order, filled by the connection made in
    // init.
    QList<Offer> offered;

    // Serves a body of the given generated size at the path, so a probe reads that size.
    void route(const QString& path, qint64 size) {
        TestHttpServer::Response r;
        r.generatedSize = size;
        server->setRoute(path, r);
    }

    // Counts the recorded requests with exactly this path. A count that does not grow shows the
    // candidate was never probed.
    int requestsFor(const QString& path) const {
        int n = 0;
        for (const TestHttpServer::Request& r : server->requests())
            n += r.path() == path;
        return n;
    }

    // Hands the address in and waits until its probe has been answered and judged: true when
    // that offered it.
    bool candidate(const QString& path) {
        // Counts taken before handing in the address, so only this call's request and offer are
        // seen.
        const int requests = requestsFor(path);
        const qsizetype before = offered.size();
        offers->candidate(server->url(path), QString());
        // No request within 5 s means the address was not probed at all, which counts as not
        // offered.
        if (!QTest::qWaitFor([&] { return requestsFor(path) > requests; }, 5000))
            return false;
        (void)QTest::qWaitFor([&] { return offered.size() > before; }, 300);
        // The 300 ms wait above only gives a judged offer time to arrive; this comparison decides
        // the answer, so a probe that reached the server but offered nothing gives false.
        return offered.size() > before;
    }

private slots:
    // Each test starts with the advertising filter on and an eight-second minimum, set live on a
    // fresh store.
    void init() {
        QVERIFY(dir.isValid());
        options = std::make_unique<OptionsStore>(dir.filePath(QStringLiteral("setting.ini")));
        options->setLive(Options::AdFilter, true);
        options->setLive(Options::MinimumSeconds, 8);
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->listen());
        // Clears socket records left by earlier fileNameFromUrl rows.
        sockets = SocketTable();
        session = std::make_unique<Session>(Session::Setup{dir.path(), false, false}, *options);
        offers = &session->offers();
        offered.clear();
        // The connection is made again each time because every session has its own offers object.
        connect(offers, &MediaOffers::offered, this,
                [this](const Offer& offer) { offered << offer; });
    }
    // Tears down in the reverse order of init, so the session goes before the server and options
    // it was built with.
    void cleanup() {
        session.reset();
        offers = nullptr;
        server.reset();
        options.reset();
    }

    // Every probe reads in the transfer thread: it reaches the server while this thread runs no
    // event loop, and only its result waits for it.
    void probesDoNotWaitForTheWindow_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("asked"); // by the user rather than seen in the traffic
        QTest::newRow("size probe") << "/busy/clip.flv" << false;
        QTest::newRow("playlist") << "/busy/clip.m3u8" << false;
        QTest::newRow("address the user gave") << "/busy/asked.flv" << true;
    }
    void probesDoNotWaitForTheWindow() {
        QFETCH(QString, path);
        QFETCH(bool, asked);
        // The server runs in its own thread, so it can answer while this thread is blocked; call
        // runs the setup on that server.
        TestHttpServerThread busy;
        QVERIFY(busy.isListening());
        busy.call([](TestHttpServer& s) {
            TestHttpServer::Response file;
            // A 4 MiB file passes the size judgement in every row.
            file.generatedSize = 4 * 1024 * 1024;
            s.setRoute(QStringLiteral("/busy/clip.flv"), file);
            s.setRoute(QStringLiteral("/busy/asked.flv"), file);
            // The list has two ten-second segments and an end tag, a fixed twenty seconds.
            s.setRoute(QStringLiteral("/busy/clip.m3u8"), 200, {},
                       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\na.ts\n#EXTINF:10,\nb.ts\n"
                       "#EXT-X-ENDLIST\n");
        });
        QSignalSpy failed(offers, &MediaOffers::requestFailed);
        if (asked)
            offers->request(busy.url(path));
        else
            offers->candidate(busy.url(path), QString());
        // Passes only if a request reaches the busy server while this thread waits here, so
        // reaching it cannot depend on this thread's event loop.
        QVERIFY(busy.waitBusyFor(1, 30000));
        // The result is delivered through this thread's events, so nothing has been offered yet.
        QVERIFY(offered.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(offered.size(), 1, 20000);
        QCOMPARE(offered.front().address, busy.url(path));
        // The address the user asked for is offered without also reporting a failure.
        QCOMPARE(failed.size(), 0);
    }

    // With the advertising filter a file must last longer than the seconds option at the
    // rate of its kind; without it, exceed 200 KiB.
    void sizeJudgementDecidesOffer_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("adFilter");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("expected");
        // With the filter the video limit is 8 s times 59733 bytes per second, which is 477864
        // bytes. A size equal to the limit is refused and one byte more is offered.
        QTest::newRow("video at the limit") << "/a/at.flv" << qint64(477864) << true << 8 << false;
        QTest::newRow("video above the limit")
            << "/a/above.flv" << qint64(477865) << true << 8 << true;
        // MP3 has its own rate: 57344 bytes over 8 s is 7168 bytes per second, so 57345 passes and
        // 57344 does not.
        QTest::newRow("mp3 above its limit") << "/a/song.mp3" << qint64(57345) << true << 8 << true;
        QTest::newRow("mp3 at its limit") << "/a/song2.mp3" << qint64(57344) << true << 8 << false;
        // With five seconds the video limit is 5 × 59733 = 298665, so 298666 is one byte above it.
        QTest::newRow("seconds option") << "/a/short.flv" << qint64(298666) << true << 5 << true;
        // Without the filter the only rule is more than 204800 bytes (200 KiB), whatever the
        // seconds option says.
        QTest::newRow("no filter, at 200 KiB")
            << "/a/small.flv" << qint64(204800) << false << 8 << false;
        QTest::newRow("no filter, above")
            << "/a/small2.flv" << qint64(204801) << false << 8 << true;
    }
    void sizeJudgementDecidesOffer() {
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(bool, adFilter);
        QFETCH(int, seconds);
        QFETCH(bool, expected);
        options->setLive(Options::AdFilter, adFilter);
        options->setLive(Options::MinimumSeconds, seconds);
        // The options are set live before the candidate, so the judgement reads the new values.
        route(path, size);
        QCOMPARE(candidate(path), expected);
        if (!expected)
            return;
        QCOMPARE(offered.size(), 1);
        QCOMPARE(offered[0].address, server->url(path));
        QCOMPARE(offered[0].size, size);
        // HTTP offers carry no play path; only RTMP candidates set one.
        QCOMPARE(offered[0].rtmpPlayPath, QString());
    }

    void defaultNames_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("contentType");    // recorded for the address by the traffic
        QTest::addColumn<QByteArray>("disposition"); // the probed server's Content-Disposition
        QTest::addColumn<QString>("name");           // a pattern
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("audio");
        // Site "0" (the host 127.0.0.1) and the name part of the last ten characters.
        QTest::newRow("known suffix")
            << "/media/videoplayback.flv" << QString() << QByteArray() << "0_ayback"
            << "flv" << false;
        QTest::newRow("mp3") << "/a/song.mp3" << QString() << QByteArray() << "0_song"
                             << "mp3" << true;
        QTest::newRow("wma in capitals") << "/a/Track.WMA" << QString() << QByteArray() << "0_Track"
                                         << "wma" << true;
        // "/watch" has no suffix, so the recorded content type supplies "mp4".
        QTest::newRow("extension from the content type") << "/watch"
                                                         << "video/mp4" << QByteArray() << "0_watch"
                                                         << "mp4" << false;
        // With neither a suffix nor a recorded type the address yields no name. The default
        // becomes four to six digits of the time of day with the extension "flv".
        QTest::newRow("no name: the time of day")
            << "/watch" << QString() << QByteArray() << "0_\\d{4,6}"
            << "flv" << false;
        // The server's proposed name wins over the address, through the same rules.
        QTest::newRow("server's name")
            << "/media/videoplayback.flv" << QString()
            << QByteArray("attachment; filename=\"Trip.mp4\"") << "0_Trip"
            << "mp4" << false;
        // The encoded filename* is taken over the plain filename. It is percent-decoded from
        // UTF-8, and its ".MP3" gives the lowercase extension "mp3" and marks the offer as audio.
        QTest::newRow("server's encoded audio name")
            << "/get2" << QString()
            << QByteArray("attachment; filename*=UTF-8''%C3%A9t%C3%A9.MP3; filename=x.flv")
            << "0_\u00e9t\u00e9"
            << "mp3" << true;
        // The folder part "../" is dropped, and ':' and '*' each become '_'.
        QTest::newRow("server's name with folders and file characters")
            << "/get3" << QString() << QByteArray("attachment; filename=\"../a:b*c.flv\"")
            << "0_a_b_c"
            << "flv" << false;
        // The server's name has no extension, so the recorded type supplies one.
        QTest::newRow("server's name takes the content type's extension")
            << "/watch2"
            << "video/mp4" << QByteArray("inline; filename=movie") << "0_movie"
            << "mp4" << false;
        // A server's name with no extension and no recorded type is ignored entirely, so both the
        // name and the extension come from the address.
        QTest::newRow("server's name without any extension leaves the address's")
            << "/v/clip.flv" << QString() << QByteArray("inline; filename=movie") << "0_clip"
            << "flv" << false;
        // A name ending in '/' has no file part, so the address supplies the name.
        QTest::newRow("server names only a folder")
            << "/v/clip2.flv" << QString() << QByteArray("attachment; filename=\"a/\"") << "0_clip2"
            << "flv" << false;
    }
    void defaultNames() {
        QFETCH(QString, path);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, disposition);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(bool, audio);
        TestHttpServer::Response response;
        response.generatedSize = 900000;
        if (!disposition.isEmpty())
            response.headers.append({"Content-Disposition", disposition});
        server->setRoute(path, response);
        if (!contentType.isEmpty()) {
            // Records the address and its type under one socket number, as seen traffic would; any
            // number serves here.
            session->sockets().addSocketUrl(31, server->url(path));
            session->sockets().addSocketContentType(31, contentType);
        }
        QVERIFY(candidate(path));
        const Offer offer = offered.first();
        // Anchored, so the whole default name must match, not just a part of it.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(name));
        QVERIFY2(pattern.match(offer.defaultName).hasMatch(), qPrintable(offer.defaultName));
        QCOMPARE(offer.extension, extension);
        QCOMPARE(offer.audio, audio);
    }

    // An RTMP candidate is not probed over HTTP: its size is unknown and always passes.
    void rtmpIsOfferedWithUnknownSize() {
        // The second argument is the RTMP play path that the offer must carry.
        offers->candidate(QStringLiteral("rtmp://10.0.0.1/vod/clip"), QStringLiteral("clip"));
        // The offer arrives from a later event, never during this call.
        QVERIFY(offered.isEmpty()); // judged after the probe's event, not inside it
        QTRY_COMPARE(offered.size(), 1);
        QCOMPARE(offered[0].address, QStringLiteral("rtmp://10.0.0.1/vod/clip"));
        QCOMPARE(offered[0].rtmpPlayPath, QStringLiteral("clip"));
        // Minus one marks a size that is not known.
        QCOMPARE(offered[0].size, qint64(-1));
        QCOMPARE(offered[0].extension, QStringLiteral("flv"));
        // Nothing reached the HTTP server, since this candidate is not probed over HTTP.
        QVERIFY(server->requests().isEmpty());
    }

    // ".flv.js" is judged by its last suffix, and "JPG" shows the check ignores case.
    void pageTypesAreNeverProbed_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("flash player") << "/p/player.swf";
        QTest::newRow("page") << "/p/index.html";
        QTest::newRow("script") << "/p/video.flv.js";
        QTest::newRow("picture") << "/p/thumb.JPG";
    }
    void pageTypesAreNeverProbed() {
        QFETCH(QString, path);
        route(path, 900000);
        offers->candidate(server->url(path), QString());
        // Nothing signals a skipped probe, so the test waits a fixed 200 ms before checking for
        // requests.
        QTest::qWait(200);
        QCOMPARE(requestsFor(path), 0);
        QVERIFY(offered.isEmpty());
    }

    // Another address of a size offered a moment ago is taken for the same file.
    void repeatedSizeIsOfferedOnce() {
        // Two files of 600000 bytes and one that is a single byte larger.
        route(QStringLiteral("/r/one.flv"), 600000);
        route(QStringLiteral("/r/two.flv"), 600000);
        route(QStringLiteral("/r/three.flv"), 600001);
        QVERIFY(candidate(QStringLiteral("/r/one.flv")));
        // Probed, since candidate saw its request, yet not offered, because its size matches the
        // offer just made.
        QVERIFY(!candidate(QStringLiteral("/r/two.flv")));
        // One byte of difference is enough to count as another file.
        QVERIFY(candidate(QStringLiteral("/r/three.flv")));
    }

    // The capture reports the application's own requests too: an address it is fetching (a
    // download, or the probe itself) is no offer, not even a probe.
    void ownFetchesAreNoOffers() {
        const QString path = QStringLiteral("/own/clip.flv");
        const QString url = server->url(path);
        TestHttpServer::Response slow;
        slow.generatedSize = 800000;
        // The 300 ms delay keeps the first probe waiting while the same address is reported again.
        slow.delayMs = 300;
        server->setRoute(path, slow);
        offers->candidate(url, QString());
        QTRY_COMPARE(requestsFor(path), 1);
        // The probe's own request, reported back while the probe waits for its answer.
        offers->candidate(url, QString());
        // Only the first probe's offer arrives.
        QTRY_COMPARE_WITH_TIMEOUT(offered.size(), 1, 5000);
        QTest::qWait(200);
        // Still one request, so the report made during the probe was not probed again.
        QCOMPARE(requestsFor(path), 1);

        // A download of the list: its address, however written, is held while it runs and a
        // moment after.
        const QString job = server->url(QStringLiteral("/own/movie.flv"));
        route(QStringLiteral("/own/movie.flv"), 900000);
        // Held with a fragment, yet the plain address below is still recognised, so matching goes
        // through the key form.
        session->ownAddresses().hold(QStringLiteral("job test"), job + QStringLiteral("#t=1"));
        offers->candidate(job, QString());
        QTest::qWait(200);
        QCOMPARE(requestsFor(QStringLiteral("/own/movie.flv")), 0);
        // After release with true the address stays held, which covers the "moment after" the
        // download.
        session->ownAddresses().release(QStringLiteral("job test"), true);
        QVERIFY(session->ownAddresses().contains(job));
        // The key lowercases the host, drops the default port 80, resolves ".." and drops the
        // fragment.
        QCOMPARE(OwnAddresses::key(QStringLiteral("http://Site.test:80/a/../b.mp4#x")),
                 QStringLiteral("http://site.test/b.mp4"));
        // Only the held address matches; a different file on another host does not.
        QVERIFY(!session->ownAddresses().contains(QStringLiteral("http://site.test/b.mp4")));
    }

    // While its dialog is open an address is not even probed; once closed it is again.
    void noSecondOfferWhileItsDialogIsOpen() {
        const QString path = QStringLiteral("/d/clip.flv");
        const QString url = server->url(path);
        route(path, 700000);
        QVERIFY(candidate(path));
        offers->setDialogOpen(url, true);
        offers->candidate(url, QString());
        QTest::qWait(200);
        // Still the single request from the first candidate: the report made while the dialog was
        // open was never probed.
        QCOMPARE(requestsFor(path), 1);
        offers->setDialogOpen(url, false);
        // A new size, so the repeated-size rule cannot be what decides the second offer.
        route(path, 710000);
        QVERIFY(candidate(path));
        QCOMPARE(offered.size(), 2);
    }

    // The receiver of an offer may run the event loop (building its dialog) before it says
    // that the dialog is open: a report for that address meanwhile offers nothing.
    void noSecondOfferWhileTheFirstIsBeingTaken() {
        const QString path = QStringLiteral("/b/clip.flv");
        const QString url = server->url(path);
        route(path, 720000);
        // Replaces the collecting connection from init with a receiver that runs the event loop
        // before marking the dialog open.
        disconnect(offers, &MediaOffers::offered, this, nullptr);
        connect(offers, &MediaOffers::offered, this, [&](const Offer& offer) {
            offered << offer;
            if (offered.size() > 1)
                return;
            // The second sighting arrives, and is probed, while the first offer is still being
            // taken.
            route(path, 730000); // a size the repeat rule would let through
            offers->candidate(url, QString());
            (void)QTest::qWaitFor([&] { return requestsFor(path) == 2; }, 5000);
            QTest::qWait(200);
            offers->setDialogOpen(url, true);
        });
        QVERIFY(candidate(path));
        // Two requests but one offer: the second probe ran yet offered nothing, since its address
        // was still being taken.
        QCOMPARE(requestsFor(path), 2);
        QCOMPARE(offered.size(), 1);
    }

    // A hundred candidates within a second, each offered address asked about once while its
    // dialog stays open, a second sighting of each address among them.
    void offerFlood() {
        // Each offer opens its dialog at once, in addition to the collecting connection from init.
        connect(offers, &MediaOffers::offered, this,
                [this](const Offer& offer) { offers->setDialogOpen(offer.address, true); });
        QHash<QString, qint64> sizes;
        for (int i = 0; i < 100; ++i) {
            const QString path = QStringLiteral("/flood/clip%1.flv").arg(i);
            // Sizes 100 bytes apart (500000 for clip0 up to 509900 for clip99), so the
            // repeated-size rule keeps them apart.
            route(path, 500000 + i * 100);
            sizes.insert(server->url(path), 500000 + i * 100);
            const QString url = server->url(path);
            // The first sighting comes at i × 10 ms and the second 15 ms later, so all 200 reports
            // fall within about a second.
            QTimer::singleShot(i * 10, this, [this, url] { offers->candidate(url, QString()); });
            QTimer::singleShot(i * 10 + 15, this,
                               [this, url] { offers->candidate(url, QString()); });
        }
        QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 10000);
        // Waits until a 500 ms pause brings no new offer.
        for (qsizetype before = -1; before != offered.size();) {
            before = offered.size();
            QTest::qWait(500);
        }
        QSet<QString> addresses;
        for (const Offer& offer : std::as_const(offered)) {
            QVERIFY(sizes.contains(offer.address));
            QCOMPARE(offer.size, sizes.value(offer.address));
            addresses.insert(offer.address);
            QVERIFY(offers->isDialogOpen(offer.address));
        }
        // No address was offered twice. The test asks only for at least one offer, not an offer
        // for every address.
        QCOMPARE(addresses.size(), offered.size());
    }

    void fileNameFromUrl_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("recordedUrl"); // "" records nothing
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("removed");

        const QString flv = QStringLiteral("video/flv");
        // A name that already has a suffix is kept as written, and the recorded entry is left in
        // place.
        QTest::newRow("suffix kept") << QStringLiteral("http://h.example/movie.MP4")
                                     << QStringLiteral("http://h.example/movie.MP4") << flv
                                     << QStringLiteral("movie.MP4") << false;
        QTest::newRow("suffix without dot")
            << QStringLiteral("http://h.example/clipflv") << QString() << QString()
            << QStringLiteral("clipflv") << false;
        // '?' becomes '_', and the suffix in the query counts as the name's suffix.
        QTest::newRow("suffix in query")
            << QStringLiteral("http://h.example/get?f=a.mp3") << QString() << QString()
            << QStringLiteral("get_f=a.mp3") << false;
        // No suffix, so ".flv" comes from the recorded type, and the entry is removed once it has
        // been used.
        QTest::newRow("type recorded") << QStringLiteral("http://h.example/get_video?id=7")
                                       << QStringLiteral("http://h.example/get_video?id=7") << flv
                                       << QStringLiteral("get_video_id=7.flv") << true;
        // The recorded address and the content type both match regardless of case.
        QTest::newRow("type and url in other case")
            << QStringLiteral("http://h.example/watch") << QStringLiteral("HTTP://H.EXAMPLE/WATCH")
            << QStringLiteral("Video/X-MP4") << QStringLiteral("watch.mp4") << true;
        // Without any slash, the whole address is the name.
        QTest::newRow("no slash") << QStringLiteral("clip") << QStringLiteral("clip")
                                  << QStringLiteral("video/mp4") << QStringLiteral("clip.mp4")
                                  << true;
        // A type with no known extension gives no name and leaves the record alone.
        QTest::newRow("unknown type")
            << QStringLiteral("http://h.example/page") << QStringLiteral("http://h.example/page")
            << QStringLiteral("text/html") << QString() << false;
        QTest::newRow("no record") << QStringLiteral("http://h.example/page") << QString()
                                   << QString() << QString() << false;
        // Only a record of the same address is used.
        QTest::newRow("record of another url")
            << QStringLiteral("http://h.example/page") << QStringLiteral("http://h.example/other")
            << flv << QString() << false;
        // A bare "." or ".." becomes "_" before the type's extension is added.
        QTest::newRow("dot name") << QStringLiteral("http://h.example/.")
                                  << QStringLiteral("http://h.example/.") << flv
                                  << QStringLiteral("_.flv") << true;
        QTest::newRow("dot-dot name")
            << QStringLiteral("http://h.example/..") << QStringLiteral("http://h.example/..") << flv
            << QStringLiteral("_.flv") << true;
        QTest::newRow("dot-dot name, no record") << QStringLiteral("http://h.example/..")
                                                 << QString() << QString() << QString() << false;
    }
    void fileNameFromUrl() {
        QFETCH(QString, address);
        QFETCH(QString, recordedUrl);
        QFETCH(QString, contentType);
        QFETCH(QString, expected);
        QFETCH(bool, removed);

        // Any socket number serves, as long as the record and the checks below use the same one.
        const qint64 socket = 512;
        if (!recordedUrl.isEmpty()) {
            sockets.addSocketUrl(socket, recordedUrl);
            sockets.addSocketContentType(socket, contentType);
        }

        QCOMPARE(MediaNames::fileNameFromUrl(address, sockets, tables), expected);

        if (recordedUrl.isEmpty())
            return;
        if (removed) {
            // Removal clears both the socket's address and that address's type.
            QCOMPARE(sockets.socketUrl(socket), QString());
            QCOMPARE(sockets.urlContentType(recordedUrl), QString());
            // The socket is free for the next request.
            sockets.addSocketUrl(socket, QStringLiteral("http://h.example/next"));
            // The freed socket takes a new address without interference from the old entry.
            QCOMPARE(sockets.socketUrl(socket), QStringLiteral("http://h.example/next"));
        } else {
            QCOMPARE(sockets.socketUrl(socket), recordedUrl);
            QCOMPARE(sockets.urlContentType(recordedUrl), contentType);
        }
    }
};

QTEST_GUILESS_MAIN(tst_MediaOffers)
#include "tst_mediaoffers.moc"
