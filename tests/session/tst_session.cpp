// The core object as start-up builds it, without a window: its parts are wired to each other
// and to nothing else, and they go with it.
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "monitor/MediaOffers.h"
#include "monitor/OwnAddresses.h"
#include "monitor/PlaylistDetection.h"
#include "monitor/RequestAnalysis.h"
#include "monitor/SocketTable.h"
#include "session/Session.h"
#include "settings/OptionsStore.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QNetworkProxy>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class tst_Session : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<OptionsStore> options;

    std::unique_ptr<Session> makeSession() {
        return std::make_unique<Session>(Session::Setup{env->appFolder(), false, false}, *options);
    }

    int requestsFor(const QString& path) const {
        int n = 0;
        for (const TestHttpServer::Request& r : server->requests())
            n += r.path() == path;
        return n;
    }

    // The browser's request for path, as the capture hands it in.
    QString browserRequest(const QString& path, int socket) const {
        return QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\nAccept: */*\r\n\r\n"
                              "socketHandle: %3\r\n")
            .arg(path)
            .arg(server->port())
            .arg(socket);
    }

private slots:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    void init() {
        env = std::make_unique<TestEnvironment>();
        // One connection per download: a download's requests can be counted.
        env->writeSetting(TestEnvironment::deliveredSetting().replace(
            "[Download]", "[Download]\nConnections per download=1"));
        QVERIFY(QDir().mkpath(env->home() + QStringLiteral("/Downloads")));
        env->useInProcess();
        options = std::make_unique<OptionsStore>(env->settingPath());
        QCOMPARE(options->load(), OptionsStore::LoadResult::Loaded);
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->listen());
    }
    void cleanup() {
        server.reset();
        options.reset();
        env.reset();
    }

    // A request the analysis recognises reaches the session's own offers, and is probed once.
    void analysisFeedsItsOffers() {
        TestHttpServer::Response clip;
        clip.generatedSize = 3 * 1024 * 1024;
        server->setRoute(QStringLiteral("/v/clip.flv"), clip);
        auto session = makeSession();
        session->analysis().enabled = true;
        QSignalSpy offered(&session->offers(), &MediaOffers::offered);
        session->analysis().analyseHeaderText(browserRequest(QStringLiteral("/v/clip.flv"), 7));
        QVERIFY(offered.wait(10000));
        QCOMPARE(offered.first().first().value<Offer>().address,
                 server->url(QStringLiteral("/v/clip.flv")));
        QCOMPARE(requestsFor(QStringLiteral("/v/clip.flv")), 1);
    }

    // While a download of the session's queue runs, the capture's report of its own request
    // is no offer; another session (another window's core) knows nothing of it.
    void runningDownloadIsNoOffer() {
        TestHttpServer::Response slow;
        slow.generatedSize = 4 * 1024 * 1024;
        slow.stallAfter = 64 * 1024;
        server->setRoute(QStringLiteral("/own/movie.flv"), slow);
        auto session = makeSession();
        auto other = makeSession();

        JobQueue::DownloadRequest r;
        r.address = server->url(QStringLiteral("/own/movie.flv"));
        r.folder = env->home() + QStringLiteral("/Downloads/");
        r.baseName = QStringLiteral("movie");
        r.extension = QStringLiteral("flv");
        r.format = JobTexts::noConversionCaption(r.extension);
        const QString key = session->queue().addDownload(r);
        QTRY_COMPARE_WITH_TIMEOUT(requestsFor(QStringLiteral("/own/movie.flv")), 1, 10000);
        QVERIFY(session->queue().find(key)->isActive());
        QVERIFY(session->ownAddresses().contains(r.address));
        QVERIFY(!other->ownAddresses().contains(r.address));

        session->offers().candidate(r.address, QString());
        QTest::qWait(300);
        QCOMPARE(requestsFor(QStringLiteral("/own/movie.flv")), 1);

        // Stopped, it stays the application's own a moment longer: the capture's report of its
        // last request may come late.
        session->queue().stopAll();
        QTRY_VERIFY_WITH_TIMEOUT(!session->queue().find(key)->isActive(), 10000);
        QVERIFY(session->ownAddresses().contains(r.address));
    }

    // The session's parts live and die with it: the playlist reads and their network access go
    // while the application object still stands, and nothing it built stays behind.
    void partsGoWithTheSession() {
        auto session = makeSession();
        QPointer<PlaylistDetection> playlists = &session->playlists();
        QPointer<MediaOffers> offers = &session->offers();
        QPointer<JobQueue> queue = &session->queue();
        session->playlists().candidate(server->url(QStringLiteral("/p/index.m3u8")));
        session->sockets().addSocketUrl(5, QStringLiteral("http://a.example/x"));

        session.reset();
        QVERIFY(!playlists && !offers && !queue);
        auto fresh = makeSession();
        QCOMPARE(fresh->sockets().socketUrl(5), QString());
    }
};

QTEST_GUILESS_MAIN(tst_Session)
#include "tst_session.moc"
