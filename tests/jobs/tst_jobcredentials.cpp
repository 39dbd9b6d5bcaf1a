// A download's request headers across a restart of the queue: Referer, User-Agent and Origin
// come back from the job list; Cookie and Authorization from the desktop's Secret Service
// (gnome-keyring on a private session bus), never from the list. Without a Secret Service they
// are gone and the row says a resume may need the page again. Real queue, real HTTP server.
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "platform/SecretKeyring.h"
#include "settings/OptionsStore.h"
#include "support/QueueFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr qint64 MiB = 1024 * 1024;

const Job::Headers kHeaders = {{"Referer", "http://127.0.0.1/page.html"},
                               {"User-Agent", "TestBrowser/1.0 (X11)"},
                               {"Origin", "http://127.0.0.1"},
                               {"Cookie", "session=s3cr3t"},
                               {"Authorization", "Bearer t0k3n"}};

} // namespace

class tst_JobCredentials : public QObject, private QueueFixture {
    Q_OBJECT
private:
    QTemporaryDir home;
    QProcess bus;
    QProcess keyring;
    // The tip of the row as the second queue restored it.
    QString restoredTip;

    void makeQueue() { QueueFixture::makeQueue(listPath(), true); }

    bool startKeyring() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        keyring.setProcessEnvironment(environment);
        keyring.setStandardOutputFile(QProcess::nullDevice());
        keyring.setStandardErrorFile(home.filePath(QStringLiteral("keyring.log")));
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {"--foreground", "--components=secrets", "--unlock"});
        if (!keyring.waitForStarted())
            return false;
        // --unlock reads the login keyring's password.
        keyring.write("test-password");
        keyring.closeWriteChannel();
        // Up once it answers a lookup.
        SecretKeyring probe(home.path());
        QSignalSpy answered(&probe, &SecretKeyring::lookedUp);
        const bool up = QTest::qWaitFor(
            [&] {
                answered.clear();
                probe.lookup(QStringLiteral("probe"));
                return answered.wait(SecretKeyring::TimeLimitMs + 2000) &&
                       answered.first().at(1).toBool();
            },
            30000);
        if (!up)
            qWarning().noquote() << fileBytes(home.filePath(QStringLiteral("keyring.log")));
        return up;
    }

    // A download stopped by the end of the queue, then started again by the next queue.
    // Returns the requests of the resumed run.
    QList<TestHttpServer::Request> interruptAndResume(QString& key) {
        TestHttpServer::Response slow;
        // Slow enough to be running still when the keyring answered (or its time limit).
        slow.generatedSize = 6 * MiB;
        slow.ranges = true;
        slow.etag = "\"c1\"";
        slow.chunkSize = 32 * 1024;
        slow.chunkDelayMs = 200;
        server->setRoute(QStringLiteral("/p/clip.flv"), slow);
        makeQueue();
        JobQueue::DownloadRequest r;
        r.address = server->url(QStringLiteral("/p/clip.flv"));
        r.requestHeaders = kHeaders;
        r.folder = folder;
        r.baseName = QStringLiteral("clip");
        r.extension = QStringLiteral("flv");
        r.format = JobTexts::noConversionCaption(r.extension);
        r.size = 6 * MiB;
        key = queue->addDownload(r);
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(job(key).pieces.doneBytes() > 0, 30000);
            // The keyring's answer (or its time limit) is in before the exit.
            QTRY_VERIFY_WITH_TIMEOUT(job(key).credentialsInKeyring ||
                                         job(key).credentialsInMemoryOnly,
                                     SecretKeyring::TimeLimitMs + 5000);
        }();
        queue->stopAll();
        endQueue();
        const QByteArray list = fileBytes(listPath());
        if (list.contains("s3cr3t") || list.contains("t0k3n"))
            qWarning("a credential reached the job list");
        slow.chunkDelayMs = 0;
        server->setRoute(QStringLiteral("/p/clip.flv"), slow);
        server->clearRequests();
        makeQueue();
        restoredTip = model->index(queue->rowOf(key), 0).data(Qt::ToolTipRole).toString();
        [&] { QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Finished, 30000); }();
        return server->requests();
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            QSKIP("gnome-keyring is not installed");
        // A session bus of the test's own, before anything connects to one; it activates no
        // service, so that only the keyring the test starts answers.
        const QString config = home.filePath(QStringLiteral("bus.conf"));
        // The desktop's own session configuration, without the folders of services to start.
        QByteArray settings = fileBytes(QStringLiteral("/usr/share/dbus-1/session.conf"));
        QVERIFY(settings.contains("<standard_session_servicedirs />"));
        settings.replace("<standard_session_servicedirs />", "");
        settings.replace("unix:tmpdir=/tmp", "unix:dir=" + QFile::encodeName(home.path()));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
        file.close();
        bus.start(QStringLiteral("dbus-daemon"),
                  {"--config-file=" + config, "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void cleanupTestCase() {
        keyring.terminate();
        keyring.waitForFinished(5000);
        bus.terminate();
        bus.waitForFinished(5000);
    }
    void init() {
        QVERIFY(setUpQueue());
        QVERIFY(loadOptions());
    }
    void cleanup() { tearDownQueue(); }

    // No Secret Service on the bus: the page's credentials lived in memory only; the resumed
    // request carries the saved headers but no credential, and the row says why.
    void withoutSecretService() {
        QString key;
        const QList<TestHttpServer::Request> asked = interruptAndResume(key);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!fileBytes(listPath()).contains("s3cr3t"));
        QVERIFY(!asked.isEmpty());
        const TestHttpServer::Request& first = asked.first();
        QVERIFY(first.header("Range").startsWith("bytes="));
        QVERIFY(first.header("Range") != "bytes=0-");
        QCOMPARE(first.header("Referer"), QByteArray("http://127.0.0.1/page.html"));
        QCOMPARE(first.header("User-Agent"), QByteArray("TestBrowser/1.0 (X11)"));
        QCOMPARE(first.header("Origin"), QByteArray("http://127.0.0.1"));
        QCOMPARE(first.header("Cookie"), QByteArray());
        QCOMPARE(first.header("Authorization"), QByteArray());
        QVERIFY(job(key).credentialsInMemoryOnly);
        QVERIFY(restoredTip.contains(JobTexts::CredentialsNotKept));
    }

    // gnome-keyring on the bus: the credentials come back from it, the list never holds them,
    // and the item goes once the job finished.
    void withSecretService() {
        QVERIFY(startKeyring());
        QString key;
        const QList<TestHttpServer::Request> asked = interruptAndResume(key);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!fileBytes(listPath()).contains("s3cr3t"));
        QVERIFY(!fileBytes(listPath()).contains("t0k3n"));
        QVERIFY(!asked.isEmpty());
        for (const TestHttpServer::Request& r : asked) {
            QCOMPARE(r.header("Cookie"), QByteArray("session=s3cr3t"));
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer t0k3n"));
            QCOMPARE(r.header("Referer"), QByteArray("http://127.0.0.1/page.html"));
            QCOMPARE(r.header("User-Agent"), QByteArray("TestBrowser/1.0 (X11)"));
        }
        QVERIFY(!job(key).credentialsInMemoryOnly);
        QVERIFY(!job(key).credentialsInKeyring);
        QVERIFY(!restoredTip.contains(JobTexts::CredentialsNotKept));
        // The finished job's item is removed.
        SecretKeyring check(listPath());
        QSignalSpy found(&check, &SecretKeyring::lookedUp);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                found.clear();
                check.lookup(key);
                return found.wait(SecretKeyring::TimeLimitMs + 2000) &&
                       found.first().at(1).toBool() && found.first().at(2).toByteArray().isEmpty();
            }(),
            20000);
    }
};

QTEST_GUILESS_MAIN(tst_JobCredentials)
#include "tst_jobcredentials.moc"
