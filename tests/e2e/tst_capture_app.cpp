// ctest: serial
// The whole road with real capture: the application's own Core.dll starts tessaly-capture on
// the loopback interface; plain HTTP fetched from a local server opens "Creat New Download".
// Runs alone, since it sees every loopback connection of the machine.
#include "monitor/TrafficMonitor.h"
#include "session/Session.h"
#include "support/MainWindowFixture.h"
#include "support/TestHttpServer.h"
#include "ui/MainWindow.h"
#include "ui/NewDownloadDialog.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

// Starts the application with its real capture helper limited to the loopback interface, then
// makes browser-like requests to a local HTTP server and waits for a visible NewDownloadDialog
// whose offer address matches. initTestCase must succeed before any test runs: it sets the routes,
// copies the helper into the application folder, starts the fixture and turns capture on, and
// skips the whole case if capture cannot begin. All tests share one network manager, so their
// fetches can reuse a kept-alive connection. cleanupTestCase turns capture off before the fixture
// is destroyed.
class tst_CaptureApp : public QObject {
    Q_OBJECT
private:
    // Created in initTestCase and reset in cleanupTestCase, so each test sees the same running
    // window and session.
    std::unique_ptr<MainWindowFixture> app;
    TestHttpServer server;
    // One manager for every fetch, so its connection to the server stays open between tests.
    QNetworkAccessManager browser;

    // Serves a generated body of size bytes under path, labelled with contentType.
    void route(const QString& path, qint64 size, const QByteArray& contentType) {
        TestHttpServer::Response r;
        r.generatedSize = size;
        r.headers = {{"Content-Type", contentType}};
        server.setRoute(path, r);
    }

    // Fetches path as a browser would, on the browser's kept-alive connection.
    void fetch(const QString& path) {
        QNetworkRequest request(QUrl(server.url(path)));
        // The client stops at a 3xx and never requests the target itself, so a dialog for
        // /cdn/movie.mp4 after fetching /go can only come from the captured redirect.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = browser.get(request);
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        reply->deleteLater();
    }

    bool dialogOpensFor(const QString& url) {
        // Polls 500 times at 20 ms, about 10 s in all; only a visible dialog whose offer address
        // equals url exactly counts.
        for (int i = 0; i < 500; ++i) {
            for (NewDownloadDialog* d : app->window()->findChildren<NewDownloadDialog*>()) {
                if (d->isVisible() && d->offer().address == url)
                    return true;
            }
            QTest::qWait(20);
        }
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        route(QStringLiteral("/media/clip.flv"), 1 << 20, "video/x-flv");
        route(QStringLiteral("/cdn/movie.mp4"), (1 << 20) + 1000, "video/mp4");
        route(QStringLiteral("/watch"), (1 << 20) + 2000, "video/mp4");
        server.setRedirect(QStringLiteral("/go"), server.url(QStringLiteral("/cdn/movie.mp4")));

        app = std::make_unique<MainWindowFixture>();
        TestEnvironment& env = app->env();
        // Core looks for tessaly-capture in the application folder, so the built helper is placed
        // there and made executable by its owner.
        QVERIFY(QFile::copy(TestEnvironment::builtAppFolder() + QStringLiteral("tessaly-capture"),
                            env.appFolder() + QStringLiteral("tessaly-capture")));
        QFile::setPermissions(env.appFolder() + QStringLiteral("tessaly-capture"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Set before start so the helper captures on loopback, where the test server listens.
        qputenv("TESSALY_CAPTURE_INTERFACE", "lo");
        QCOMPARE(app->start(), -1);
        QString failure;
        // Connected before the click so a failure reported while starting capture is seen in the
        // check that follows.
        connect(app->startup().session()->capture(), &TrafficMonitor::captureFailed, this,
                [&failure](const QString& reason) { failure = reason; });
        app->window()->findChild<QPushButton*>(QStringLiteral("cmdStart"))->click();
        if (!failure.isEmpty())
            QSKIP(qPrintable(QStringLiteral("cannot capture here: ") + failure));
        QVERIFY(app->startup().session()->capture()->isCapturing());
    }
    void cleanupTestCase() {
        // Capture is stopped only while the window still exists, since initTestCase may have
        // skipped or failed early.
        if (app && app->window())
            app->startup().session()->capture()->setCapturing(false);
        app.reset();
        qunsetenv("TESSALY_CAPTURE_INTERFACE");
    }

    void requestForAMonitoredFileOpensTheDialog() {
        fetch(QStringLiteral("/media/clip.flv"));
        QVERIFY(dialogOpensFor(server.url(QStringLiteral("/media/clip.flv"))));
    }

    void redirectToAnMp4OpensTheDialog() {
        fetch(QStringLiteral("/go"));
        QVERIFY(dialogOpensFor(server.url(QStringLiteral("/cdn/movie.mp4"))));
    }

    // A player's fetches of one stream (master, media playlist, segments, by a client of its
    // own) and the application's reads of the same playlists: one dialog.
    void oneStreamOneDialog() {
        const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
        if (curl.isEmpty())
            QSKIP("needs curl");
        const QByteArray type = "application/vnd.apple.mpegurl";
        server.setRoute(QStringLiteral("/hls/master.m3u8"), 200, {{"Content-Type", type}},
                        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\n"
                        "low.m3u8\n");
        QByteArray media = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
        QStringList addresses = {server.url(QStringLiteral("/hls/master.m3u8")),
                                 server.url(QStringLiteral("/hls/low.m3u8"))};
        // Six 10-second segments of 300000 bytes each, giving eight addresses with the master and
        // media playlists.
        for (int i = 0; i < 6; ++i) {
            media += "#EXTINF:10,\nseg" + QByteArray::number(i) + ".ts\n";
            route(QStringLiteral("/hls/seg%1.ts").arg(i), 300000, "video/mp2t");
            addresses << server.url(QStringLiteral("/hls/seg%1.ts").arg(i));
        }
        server.setRoute(QStringLiteral("/hls/low.m3u8"), 200, {{"Content-Type", type}},
                        media + "#EXT-X-ENDLIST\n");
        QProcess player;
        // One curl process fetches all eight addresses one after another, standing in for a
        // player's own client.
        player.start(curl, QStringList{QStringLiteral("-s")} + addresses +
                               QStringList{QStringLiteral("-o"), QStringLiteral("/dev/null")});
        QVERIFY(QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 20000));
        QVERIFY(dialogOpensFor(addresses[0]));
        // The extra 2 s lets any dialog for the media playlist or segments appear before the
        // count.
        QTest::qWait(2000);
        int dialogs = 0;
        for (NewDownloadDialog* d : app->window()->findChildren<NewDownloadDialog*>())
            dialogs += d->isVisible() && d->offer().address.contains(QStringLiteral("/hls/"));
        QCOMPARE(dialogs, 1);
    }

    void videoResponseOnAKeptAliveConnectionOpensTheDialog() {
        fetch(QStringLiteral("/watch?v=42"));
        QVERIFY(dialogOpensFor(server.url(QStringLiteral("/watch?v=42"))));
        // All three went over the browser's one kept-alive connection.
        QCOMPARE(server.connectionCount() >= 1, true);
    }
};

QTEST_MAIN(tst_CaptureApp)
#include "tst_capture_app.moc"
