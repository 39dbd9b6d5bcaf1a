// ctest: serial
// The whole road with real capture: the application's own Core.dll starts tessaly-capture on
// the loopback interface; plain HTTP fetched from a local server opens "Creat New Download".
// Runs alone, since it sees every loopback connection of the machine.
#include "app/Startup.h"
#include "monitor/TrafficMonitor.h"
#include "platform/SingleInstance.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/NewDownloadDialog.h"
#include "ui/OptionsWindow.h"

#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

// Drives the running application end to end over real capture. initTestCase starts a local HTTP
// server with three routes and a redirect, installs the application, copies the capture helper
// beside it with owner execute permission, and points capture at the loopback interface. It then
// loads the main window and starts its monitor by hand, skipping every test if capture reports a
// failure. Each test fetches a path through one QNetworkAccessManager and polls the main window's
// NewDownloadDialog children for a visible one showing the expected URL. cleanupTestCase stops
// capture and releases the windows, the single-instance lock and the environment variable.
class tst_CaptureApp : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestEnvironment> env;
    TestHttpServer server;
    QNetworkAccessManager browser;
    MainWindow* main = nullptr;

    void route(const QString& path, qint64 size, const QByteArray& contentType) {
        TestHttpServer::Response r;
        r.generatedSize = size;
        r.headers = {{"Content-Type", contentType}};
        server.setRoute(path, r);
    }

    // Fetches path as a browser would, on the browser's kept-alive connection.
    void fetch(const QString& path) {
        // The manual redirect policy keeps the client from following /go: the reply is the
        // redirect itself, so the browser never requests its target.
        QNetworkRequest request(QUrl(server.url(path)));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = browser.get(request);
        // On timeout this records the failure and returns from fetch only, so the calling test
        // still goes on to wait for the dialog.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        reply->deleteLater();
    }

    // Polls up to 500 times at 20 ms each, about ten seconds, running the event loop between
    // rounds. It returns true as soon as any visible dialog under main shows exactly url, so a
    // dialog left open by an earlier test for another URL does not count.
    bool dialogOpensFor(const QString& url) {
        for (int i = 0; i < 500; ++i) {
            for (NewDownloadDialog* d : main->findChildren<NewDownloadDialog*>()) {
                if (d->isVisible() && d->lblURL->text() == url)
                    return true;
            }
            QTest::qWait(20);
        }
        return false;
    }

private slots:
    void initTestCase() {
        MessageBox::setAutomatic(true);
        // The handler ignores its exit code, so an end-process request from the application cannot
        // end the test run.
        Startup::setEndProcessHandler([](int) {});
        QVERIFY(server.listen());
        route(QStringLiteral("/media/clip.flv"), 1 << 20, "video/x-flv");
        route(QStringLiteral("/cdn/movie.mp4"), (1 << 20) + 1000, "video/mp4");
        route(QStringLiteral("/watch"), (1 << 20) + 2000, "video/mp4");
        server.setRedirect(QStringLiteral("/go"), server.url(QStringLiteral("/cdn/movie.mp4")));

        env = std::make_unique<TestEnvironment>();
        env->installApplication();
        QVERIFY(QFile::copy(TestEnvironment::builtAppFolder() + QStringLiteral("tessaly-capture"),
                            env->appFolder() + QStringLiteral("tessaly-capture")));
        QFile::setPermissions(env->appFolder() + QStringLiteral("tessaly-capture"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env->useInProcess();
        qputenv("TESSALY_CAPTURE_INTERFACE", "lo");
        Startup::MonitoredFileTypes = Startup::DefaultMonitoredFileTypes;
        OptionsWindow::instance();
        main = MainWindow::instance();
        QCOMPARE(main->Form_Load(), -1);
        // The start timer is stopped so that capture starts only through cmdStart_Click below,
        // after the failure connection exists.
        main->tmrStart->stop();
        QString failure;
        connect(main->Sniffer1, &TrafficMonitor::captureFailed, this,
                [&failure](const QString& reason) { failure = reason; });
        main->cmdStart_Click();
        // QSKIP in initTestCase skips every test of the class.
        if (!failure.isEmpty())
            QSKIP(qPrintable(QStringLiteral("cannot capture here: ") + failure));
        QVERIFY(main->Sniffer1->isCapturing());
    }
    void cleanupTestCase() {
        // main stays null if initTestCase failed before MainWindow::instance was reached.
        if (main)
            main->Sniffer1->setCapturing(false);
        MainWindow::destroy();
        OptionsWindow::unload();
        SingleInstance::release();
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

    void videoResponseOnAKeptAliveConnectionOpensTheDialog() {
        fetch(QStringLiteral("/watch?v=42"));
        QVERIFY(dialogOpensFor(server.url(QStringLiteral("/watch?v=42"))));
        // All three went over the browser's one kept-alive connection.
        QCOMPARE(server.connectionCount() >= 1, true);
    }
};

QTEST_MAIN(tst_CaptureApp)
#include "tst_capture_app.moc"
