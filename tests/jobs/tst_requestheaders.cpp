// The headers of a detected request (Referer, Cookie, User-Agent, Origin, Authorization) go with
// its offer to the size probe and to the job's download, as a real local server records them,
// and nowhere else: not into setting.ini or any file beside it, not into any message.
#include "jobs/Job.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "monitor/MediaOffers.h"
#include "monitor/RequestAnalysis.h"
#include "session/Session.h"
#include "settings/OptionsStore.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QDirIterator>
#include <QFile>
#include <QNetworkProxy>
#include <QTest>

#include <memory>

namespace {

using Headers = RequestAnalysis::RequestHeaders;

constexpr qint64 ClipSize = 3 * 1024 * 1024;

// Everything told through Qt's message handler while a test runs.
QStringList messages;
QtMessageHandler previousHandler = nullptr;
void keepMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    messages << text;
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

class tst_RequestHeaders : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<OptionsStore> options;
    // The route of the running application: analysis, offers and queue of one session.
    std::unique_ptr<Session> session;
    JobQueue* queue = nullptr;
    MediaOffers* offers = nullptr;
    RequestAnalysis* analysis = nullptr;
    QList<Offer> offered;
    QStringList queueMessages;

    // The browser's request for path, as the extension hands it in.
    QString browserRequest(const QString& path) const {
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server->port());
        return QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2\r\nUser-Agent: TestBrowser/7.1\r\n"
                              "Referer: http://%2/page?session=REFERER-SECRET\r\n"
                              "Cookie: sid=COOKIE-SECRET\r\n"
                              "Authorization: Bearer AUTHORIZATION-SECRET\r\nOrigin: http://%2\r\n"
                              "Accept: */*\r\n\r\nsocketHandle: 41\r\n")
            .arg(path, host);
    }
    Headers expectedHeaders() const {
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server->port());
        return {{"User-Agent", "TestBrowser/7.1"},
                {"Referer", "http://" + host + "/page?session=REFERER-SECRET"},
                {"Cookie", "sid=COOKIE-SECRET"},
                {"Authorization", "Bearer AUTHORIZATION-SECRET"},
                {"Origin", "http://" + host}};
    }
    // Every carried header arrived as the browser sent it.
    static bool carried(const TestHttpServer::Request& request, const Headers& headers) {
        for (const auto& [name, value] : headers) {
            if (request.header(name) != value)
                return false;
        }
        return true;
    }
    QList<TestHttpServer::Request> requestsFor(const QString& path) const {
        QList<TestHttpServer::Request> found;
        for (const TestHttpServer::Request& r : server->requests()) {
            if (r.path() == path)
                found << r;
        }
        return found;
    }
    // The browser asks for path; the offer it leads to, probed with its headers.
    bool detect(const QString& path) {
        const qsizetype before = offered.size();
        analysis->analyseHeaderText(browserRequest(path));
        return QTest::qWaitFor([&] { return offered.size() > before; }, 5000);
    }
    QString download(const Offer& offer) {
        JobQueue::DownloadRequest request;
        request.address = offer.address;
        request.requestHeaders = offer.requestHeaders;
        request.folder = env->home();
        request.baseName = offer.defaultName;
        request.extension = offer.extension;
        request.format = JobTexts::noConversionCaption(offer.extension);
        request.size = offer.size;
        return queue->addDownload(request);
    }
    bool waitUntilEnded(const QString& key) {
        return QTest::qWaitFor([&] { return queue->find(key) && queue->find(key)->isEnded(); },
                               20000);
    }

private slots:
    void initTestCase() {
        previousHandler = qInstallMessageHandler(keepMessage);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }
    void init() {
        messages.clear();
        queueMessages.clear();
        env = std::make_unique<TestEnvironment>();
        env->writeSetting(TestEnvironment::deliveredSetting());
        QVERIFY(QDir().mkpath(env->home()));
        options = std::make_unique<OptionsStore>(env->settingPath());
        QCOMPARE(options->load(), OptionsStore::LoadResult::Loaded);
        // The job list is kept beside setting.ini, where the search for secrets looks.
        session =
            std::make_unique<Session>(Session::Setup{env->appFolder(), true, false}, *options);
        queue = &session->queue();
        offers = &session->offers();
        analysis = &session->analysis();
        connect(queue, &JobQueue::message, this,
                [this](const QString& text) { queueMessages << text; });
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->listen());
        offered.clear();
        connect(offers, &MediaOffers::offered, this,
                [this](const Offer& offer) { offered << offer; });
        analysis->setFileTypes(QStringLiteral(".flv;.mp4;.mp3;"), true);
    }
    void cleanup() {
        session.reset();
        queue = nullptr;
        offers = nullptr;
        analysis = nullptr;
        options.reset();
        server.reset();
        env.reset();
    }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void headersGoWithTheProbeAndTheDownload() {
        TestHttpServer::Response clip;
        clip.generatedSize = ClipSize;
        server->setRoute(QStringLiteral("/media/clip.mp4"), clip);

        QVERIFY(detect(QStringLiteral("/media/clip.mp4")));
        const Offer offer = offered.last();
        QCOMPARE(offer.address, server->url(QStringLiteral("/media/clip.mp4")));
        QCOMPARE(offer.requestHeaders, expectedHeaders());
        const auto probes = requestsFor(QStringLiteral("/media/clip.mp4"));
        QCOMPARE(probes.size(), 1);
        QVERIFY(carried(probes[0], expectedHeaders()));

        const QString key = download(offer);
        QVERIFY(waitUntilEnded(key));
        const Job& job = *queue->find(key);
        QCOMPARE(job.state, Job::State::Finished);
        const auto requests = requestsFor(QStringLiteral("/media/clip.mp4"));
        QCOMPARE(requests.size(), 2);
        QVERIFY(carried(requests[1], expectedHeaders()));
        QFile saved(job.folder + job.name);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll() == TestHttpServer::generatedBytes(0, ClipSize));
    }

    // A redirect takes the page's headers along; the credentials only go to the same host.
    void redirectsKeepCredentialsOnTheirHost_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("credentials");
        QTest::newRow("same host") << "127.0.0.1" << true;
        QTest::newRow("another host") << "localhost" << false;
    }
    void redirectsKeepCredentialsOnTheirHost() {
        QFETCH(QString, host);
        QFETCH(bool, credentials);
        TestHttpServer::Response clip;
        clip.generatedSize = ClipSize;
        const QString target =
            QStringLiteral("http://%1:%2/cdn/clip.mp4").arg(host).arg(server->port());
        server->setRedirect(QStringLiteral("/media/moved.mp4"), target);
        server->setRoute(QStringLiteral("/cdn/clip.mp4"), clip);
        QVERIFY(detect(QStringLiteral("/media/moved.mp4")));
        const QString key = download(offered.last());
        QVERIFY(waitUntilEnded(key));
        QCOMPARE(queue->find(key)->state, Job::State::Finished);
        const auto moved = requestsFor(QStringLiteral("/cdn/clip.mp4"));
        QCOMPARE(moved.size(), 2); // the probe's and the download's
        const Headers expected = expectedHeaders();
        for (const TestHttpServer::Request& request : moved) {
            QCOMPARE(request.header("Host"),
                     QStringLiteral("%1:%2").arg(host).arg(server->port()).toLatin1());
            QCOMPARE(request.header("Referer"), expected[1].second);
            QCOMPARE(request.header("User-Agent"), expected[0].second);
            QCOMPARE(request.header("Cookie"), credentials ? expected[2].second : QByteArray());
            QCOMPARE(request.header("Authorization"),
                     credentials ? expected[3].second : QByteArray());
        }
    }

    // A download the server refuses fails with its reason, and neither the reason, the queue's
    // messages, Qt's messages nor any file of the application's folders (setting.ini and the
    // records beside it) holds a header value.
    void headersAreToldToNoOne() {
        TestHttpServer::Response clip;
        clip.generatedSize = ClipSize;
        server->setRoute(QStringLiteral("/media/denied.flv"), clip);
        QVERIFY(detect(QStringLiteral("/media/denied.flv")));
        server->setRoute(QStringLiteral("/media/denied.flv"), 403, {}, "Forbidden");
        const QString key = download(offered.last());
        QVERIFY(waitUntilEnded(key));
        QCOMPARE(queue->find(key)->state, Job::State::Failed);
        QVERIFY(
            carried(requestsFor(QStringLiteral("/media/denied.flv")).value(1), expectedHeaders()));
        const QString reason = queue->find(key)->failureReason;
        QVERIFY(reason.contains(QLatin1String("403")));
        session.reset();
        queue = nullptr;

        // The Referer is kept with the job so that a resume after a restart is let in; the
        // credentials never reach a file, and no header reaches a message.
        const QStringList secrets = {QStringLiteral("COOKIE-SECRET"),
                                     QStringLiteral("AUTHORIZATION-SECRET")};
        QStringList told = messages + queueMessages;
        told << reason;
        for (const QString& text : std::as_const(told))
            QVERIFY(!text.contains(QLatin1String("REFERER-SECRET")));
        QDirIterator files(env->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int settingFiles = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.fileName().startsWith(env->home()))
                continue; // the download's own folder
            QVERIFY(file.open(QIODevice::ReadOnly));
            settingFiles += file.fileName() == env->settingPath();
            told << QString::fromLatin1(file.readAll());
        }
        QCOMPARE(settingFiles, 1);
        QVERIFY(QFile::exists(env->appFolder() + QStringLiteral("jobs")));
        for (const QString& secret : secrets) {
            for (const QString& text : std::as_const(told))
                QVERIFY2(!text.contains(secret), qPrintable(secret));
        }
    }
};

QTEST_GUILESS_MAIN(tst_RequestHeaders)
#include "tst_requestheaders.moc"
