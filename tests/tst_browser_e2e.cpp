// ctest: serial
// The whole road from a real browser: Debian's Chromium, under Xvfb, with the extension loaded
// from the application folder and the native host registered by
// "tessaly --install-browser-integration", plays an .mp4 on an HTTPS page (and on a plain HTTP
// one). "Creat New Download" opens with the page's own address, and the download, which the
// server allows only with the page's Referer and cookie, arrives byte for byte.
// The browser and the pages are driven by tests/browser/drive.mjs (playwright-core).
#include "jobs/JobQueue.h"
#include "monitor/TrafficMonitor.h"
#include "support/MainWindowFixture.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/NewDownloadDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTest>

class tst_BrowserEndToEnd : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<MainWindowFixture> app;
    QProcess driver;
    QByteArray driverOutput;
    QList<QJsonObject> events;
    QString downloads;
    QStringList received;

    static QString chromium() {
        const QString given = qEnvironmentVariable("TESSALY_CHROMIUM");
        return given.isEmpty() ? QStringLiteral("/usr/bin/chromium") : given;
    }

    void readDriver() {
        driverOutput += driver.readAllStandardOutput();
        for (qsizetype end; (end = driverOutput.indexOf('\n')) >= 0;) {
            const QJsonObject event = QJsonDocument::fromJson(driverOutput.left(end)).object();
            driverOutput.remove(0, end + 1);
            if (!event.isEmpty())
                events << event;
        }
    }

    QJsonObject lastEvent(const QString& name) const {
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (it->value(QLatin1String("event")).toString() == name)
                return *it;
        }
        return {};
    }

    QPointer<NewDownloadDialog> dialogFor(const QString& address) const {
        for (NewDownloadDialog* d : app->window()->findChildren<NewDownloadDialog*>()) {
            if (d->isVisible() && d->offer().address == address)
                return d;
        }
        return nullptr;
    }

    int jobFor(const QString& address) const {
        for (int i = 0; i < app->queue()->count(); ++i) {
            if (app->queue()->at(i).address == address)
                return i;
        }
        return -1;
    }

    // What the application offered and what the server answered, for a failure's message.
    QString seen() const {
        QStringList lines;
        for (NewDownloadDialog* d : app->window()->findChildren<NewDownloadDialog*>())
            lines << QStringLiteral("dialog: ") + d->offer().address;
        for (const QString& text : received)
            lines << QStringLiteral("received: ") +
                         QString(text).replace(QLatin1String("\r\n"), QLatin1String(" | "));
        for (const QString& text : MessageBox::shownTexts())
            lines << QStringLiteral("message: ") + text;
        for (const QJsonObject& e : events) {
            if (e.value(QLatin1String("event")).toString() == QLatin1String("request"))
                lines << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
        }
        return lines.join(u'\n');
    }

private slots:
    void initTestCase() {
        // No browser is a failure of the set-up, not a reason to skip.
        QVERIFY2(QFileInfo(chromium()).isExecutable(),
                 "chromium is missing: scripts/deps.sh test installs it");
        const QString driverFolder = QStringLiteral(TESSALY_BROWSER_TEST_DIR);
        QVERIFY2(QFile::exists(driverFolder + QStringLiteral("/node_modules/playwright-core")),
                 "playwright-core is missing: the browser_node_modules test installs it");

        app = std::make_unique<MainWindowFixture>();
        TestEnvironment& env = app->env();
        downloads = env.root() + QStringLiteral("/downloads/");
        QVERIFY(QDir().mkpath(downloads));
        QCOMPARE(app->start(MainWindowFixture::withLocation(downloads.toUtf8())), -1);
        connect(app->startup().capture(), &TrafficMonitor::packetReceived, this,
                [this](const QString& text) { received << text; });

        // The browser's profile lies where Chromium looks by default, so the host manifest
        // that the install writes is the one the browser reads.
        const QString profile = env.configHome() + QStringLiteral("/chromium");
        QVERIFY(QDir().mkpath(profile));
        QProcessEnvironment processEnv = env.processEnvironment(QString());
        processEnv.remove(QStringLiteral("TESSALY_MESSAGE_LOG"));
        QProcess install;
        install.setProcessEnvironment(processEnv);
        install.start(TestEnvironment::builtAppFolder() + QStringLiteral("tessaly"),
                      {QStringLiteral("--install-browser-integration")});
        QVERIFY(install.waitForFinished(20000));
        QCOMPARE(install.exitCode(), 0);
        QVERIFY(QFile::exists(
            profile + QStringLiteral("/NativeMessagingHosts/net.tessaly.native_host.json")));

        processEnv.remove(QStringLiteral("QT_QPA_PLATFORM"));
        processEnv.insert(QStringLiteral("TESSALY_CHROMIUM"), chromium());
        driver.setProcessEnvironment(processEnv);
        driver.setWorkingDirectory(driverFolder);
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&driver, &QProcess::readyReadStandardOutput, this, [this] { readDriver(); });
        driver.start(QStringLiteral("node"),
                     {driverFolder + QStringLiteral("/drive.mjs"),
                      env.root() + QStringLiteral("/web"), profile,
                      TestEnvironment::builtAppFolder() + QStringLiteral("extension/chromium")});
        QVERIFY(driver.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!lastEvent(QStringLiteral("ready")).isEmpty() ||
                                     driver.state() == QProcess::NotRunning,
                                 120000);
        QVERIFY2(!lastEvent(QStringLiteral("ready")).isEmpty(), "the browser did not start");
        QVERIFY(
            lastEvent(QStringLiteral("ready"))
                .value(QLatin1String("extension"))
                .toString()
                .startsWith(QLatin1String("chrome-extension://eodgedilgakpggomdmkbdgakcllojkad/")));
        // The application's own requests (probe, download) trust the page's test CA as the
        // browser does; Qt reads no CA file from the environment.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        QVERIFY(ssl.addCaCertificates(
            lastEvent(QStringLiteral("ready")).value(QLatin1String("ca")).toString()));
        QSslConfiguration::setDefaultConfiguration(ssl);
    }

    void cleanupTestCase() {
        if (driver.state() != QProcess::NotRunning) {
            driver.write("quit\n");
            driver.closeWriteChannel();
            QTRY_VERIFY_WITH_TIMEOUT(driver.state() == QProcess::NotRunning, 20000);
        }
        app.reset();
    }

    // The extension reaches the running application through its host.
    void badgeShowsConnected() {
        const QString connected = QStringLiteral("Tessaly: connected");
        for (int i = 0;
             i < 30 &&
             lastEvent(QStringLiteral("badge")).value(QLatin1String("title")).toString() !=
                 connected;
             ++i) {
            driver.write("badge\n");
            QTest::qWait(500);
        }
        QCOMPARE(lastEvent(QStringLiteral("badge")).value(QLatin1String("title")).toString(),
                 connected);
    }

    void pageVideoIsDownloaded_data() {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("https page") << QStringLiteral("https");
        QTest::newRow("http page") << QStringLiteral("http");
    }

    void pageVideoIsDownloaded() {
        QFETCH(QString, scheme);
        const QJsonObject ready = lastEvent(QStringLiteral("ready"));
        const QString address = ready.value(scheme).toString() + QStringLiteral("/media/clip.mp4");
        QVERIFY(address.startsWith(scheme + QStringLiteral("://127.0.0.1:")));

        driver.write("visit " + scheme.toLatin1() + '\n');
        QPointer<NewDownloadDialog> dialog;
        QTRY_VERIFY2_WITH_TIMEOUT((dialog = dialogFor(address)), qPrintable(seen()), 30000);
        // The offer may come before the driver has told that the page loaded.
        QTRY_COMPARE_WITH_TIMEOUT(
            lastEvent(QStringLiteral("visited")).value(QLatin1String("status")).toInt(), 200,
            30000);

        dialog->findChild<QPushButton*>(QStringLiteral("CmdStartDownload"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(jobFor(address) >= 0, 10000);
        const int job = jobFor(address);
        QTRY_VERIFY_WITH_TIMEOUT(app->queue()->at(job).state == Job::State::Finished ||
                                     app->queue()->at(job).state == Job::State::Failed,
                                 60000);
        QVERIFY2(app->queue()->at(job).state == Job::State::Finished,
                 qPrintable(app->queue()->at(job).failureReason));

        QFile expected(ready.value(QLatin1String("clips")).toObject().value(scheme).toString());
        QFile saved(app->queue()->at(job).folder + app->queue()->at(job).name);
        QVERIFY(expected.open(QIODevice::ReadOnly));
        QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(saved.fileName()));
        QVERIFY(saved.size() > 1000);
        QVERIFY(saved.readAll() == expected.readAll());
    }
};

QTEST_MAIN(tst_BrowserEndToEnd)
#include "tst_browser_e2e.moc"
