/*
 * Drives a real browser through a node script and checks that a video on a served page reaches the
 * running application, first as a new-download dialog and then as a finished file identical to the
 * served clip. initTestCase starts the application fixture and keeps the header text its traffic
 * monitor reports. It then installs the browser integration in the account the subclass lays out,
 * starts the driver and waits for its "ready" report, whose addresses, clip paths and CA the test
 * slots rely on. The driver writes one JSON object per line, which readDriver collects into
 * m_events, and takes one-line commands through send. cleanupTestCase asks the driver to quit
 * before the fixture goes.
 */
#include "support/BrowserEndToEnd.h"

#include "jobs/JobQueue.h"
#include "monitor/TrafficMonitor.h"
#include "session/Session.h"
#include "support/MessageAnswers.h"
#include "ui/MainWindow.h"
#include "ui/NewDownloadDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTest>

BrowserEndToEnd::BrowserEndToEnd(Browser browser, QString driverFolder)
    : m_browser(std::move(browser)), m_driverFolder(std::move(driverFolder)) {}

QString BrowserEndToEnd::program() const {
    // A non-empty value in the browser's environment variable wins over the default program;
    // initTestCase hands this same resolved path back to the driver under that variable.
    const QString given = qEnvironmentVariable(qPrintable(m_browser.programVariable));
    return given.isEmpty() ? m_browser.program : given;
}

void BrowserEndToEnd::readDriver() {
    m_driverOutput += m_driver.readAllStandardOutput();
    // Output arrives in arbitrary chunks, so only complete lines are parsed and an unfinished tail
    // stays in m_driverOutput for the next read. For example, a buffer holding {"event":"ready"}
    // then a newline then {"ev yields one event and keeps {"ev. A line that is not a JSON object
    // parses to an empty object and is dropped.
    for (qsizetype end; (end = m_driverOutput.indexOf('\n')) >= 0;) {
        const QJsonObject event = QJsonDocument::fromJson(m_driverOutput.left(end)).object();
        m_driverOutput.remove(0, end + 1);
        if (!event.isEmpty())
            m_events << event;
    }
}

bool BrowserEndToEnd::runTessaly(const QString& flag, QByteArray* output) {
    // Uses m_env, so it must be set first; initTestCase sets it before the install. Output
    // channels are merged so the returned text shows errors too. After 30 s the process is killed
    // and reaped, and the call reports failure even though output is still returned.
    QProcess tessaly;
    tessaly.setProcessEnvironment(m_env);
    tessaly.setProcessChannelMode(QProcess::MergedChannels);
    tessaly.start(TestEnvironment::builtAppFolder() + QStringLiteral("tessaly"), {flag});
    const bool finished = tessaly.waitForFinished(30000);
    if (!finished) {
        tessaly.kill();
        tessaly.waitForFinished();
    }
    if (output)
        *output = tessaly.readAll();
    return finished && tessaly.exitStatus() == QProcess::NormalExit && tessaly.exitCode() == 0;
}

void BrowserEndToEnd::send(const QByteArray& command) {
    m_driver.write(command + '\n');
}

QJsonObject BrowserEndToEnd::lastEvent(const QString& name) const {
    // Scans from the newest event back, so a repeated event such as "badge" gives the latest
    // answer. An empty object means no event of that name has arrived yet.
    for (auto it = m_events.crbegin(); it != m_events.crend(); ++it) {
        if (it->value(QLatin1String("event")).toString() == name)
            return *it;
    }
    return {};
}

QString BrowserEndToEnd::waitForBadge(const QString& title) {
    const auto badge = [this] {
        return lastEvent(QStringLiteral("badge")).value(QLatin1String("title")).toString();
    };
    // Polls at most 120 times at 500 ms, about a minute, and stops early if the driver exits.
    // qWait keeps the event loop running so that readDriver can record the answer to each "badge"
    // command.
    for (int i = 0; i < 120 && badge() != title && m_driver.state() == QProcess::Running; ++i) {
        send("badge");
        QTest::qWait(500);
    }
    return badge();
}

QPointer<NewDownloadDialog> BrowserEndToEnd::dialogFor(const QString& address) const {
    // Only visible dialogs count, so a dialog closed earlier does not match. Null means no visible
    // dialog offers this exact address.
    for (NewDownloadDialog* d : m_app->window()->findChildren<NewDownloadDialog*>()) {
        if (d->isVisible() && d->offer().address == address)
            return d;
    }
    return nullptr;
}

int BrowserEndToEnd::jobFor(const QString& address) const {
    // Returns the index of the first queued job with this exact address, or -1; the test polls
    // this after clicking start.
    for (int i = 0; i < m_app->queue()->count(); ++i) {
        if (m_app->queue()->at(i).address == address)
            return i;
    }
    return -1;
}

// What the application offered and what the server answered, for a failure's message.
QString BrowserEndToEnd::seen() const {
    QStringList lines;
    for (NewDownloadDialog* d : m_app->window()->findChildren<NewDownloadDialog*>())
        lines << QStringLiteral("dialog: ") + d->offer().address;
    for (const QString& text : m_received)
        lines << QStringLiteral("received: ") +
                     QString(text).replace(QLatin1String("\r\n"), QLatin1String(" | "));
    for (const QString& text : MessageAnswers::shownTexts())
        lines << QStringLiteral("message: ") + text;
    // Only the driver's "request" events are listed, as compact JSON, so the message shows what
    // the server was asked.
    for (const QJsonObject& e : m_events) {
        if (e.value(QLatin1String("event")).toString() == QLatin1String("request"))
            lines << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
    }
    return lines.join(u'\n');
}

// Order matters: the application is started before the browser, and m_env is set before the
// install runs. A failed check returns from here and leaves every later step undone.
void BrowserEndToEnd::initTestCase() {
    // No browser is a failure of the set-up, not a reason to skip.
    QVERIFY2(QFileInfo(program()).isExecutable(),
             qPrintable(m_browser.name + QStringLiteral(" is missing: scripts/deps.sh test "
                                                        "installs it")));
    QVERIFY2(QFile::exists(m_driverFolder + QStringLiteral("/node_modules/") + m_browser.package),
             qPrintable(m_browser.package +
                        QStringLiteral(" is missing: the browser_node_modules test installs it")));

    m_app = std::make_unique<MainWindowFixture>();
    TestEnvironment& env = m_app->env();
    const QString downloads = env.root() + QStringLiteral("/downloads/");
    QVERIFY(QDir().mkpath(downloads));
    QCOMPARE(m_app->start(MainWindowFixture::withLocation(downloads.toUtf8())), -1);
    // Keeps every header text the session's traffic monitor reports, so that seen() can show what
    // the server answered when a wait fails.
    connect(m_app->startup().session()->capture(), &TrafficMonitor::headerTextReceived, this,
            [this](const QString& text) { m_received << text; });

    QProcessEnvironment processEnv = env.processEnvironment(QString());
    processEnv.remove(QStringLiteral("TESSALY_MESSAGE_LOG"));
    const QString profile = prepareAccount(processEnv);
    QVERIFY2(!profile.isEmpty(), "the account could not be laid out");
    // Copied after prepareAccount has adjusted it, so runTessaly uses the laid-out account. The
    // driver's environment below is changed further without touching this copy.
    m_env = processEnv;
    QByteArray said;
    QVERIFY2(runTessaly(QStringLiteral("--install-browser-integration"), &said), said.constData());
    // The install's own output must name the manifest path the subclass expects, and the file must
    // exist there.
    QVERIFY2(said.contains("wrote " + QFile::encodeName(expectedManifest())), said.constData());
    QVERIFY(QFileInfo(expectedManifest()).isFile());

    // QT_QPA_PLATFORM is dropped only for the driver and browser, not for the install runs, and
    // the resolved browser program is passed under its variable.
    processEnv.remove(QStringLiteral("QT_QPA_PLATFORM"));
    processEnv.insert(m_browser.programVariable, program());
    m_driver.setProcessEnvironment(processEnv);
    m_driver.setWorkingDirectory(m_driverFolder);
    m_driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_driver, &QProcess::readyReadStandardOutput, this, [this] { readDriver(); });
    // The arguments are the driver script, the web folder it serves, the profile folder and the
    // extension's folder inside the built application.
    m_driver.start(
        QStringLiteral("node"),
        {m_driverFolder + u'/' + m_browser.script, env.root() + QStringLiteral("/web"), profile,
         TestEnvironment::builtAppFolder() + QStringLiteral("extension/") + m_browser.extension});
    QVERIFY(m_driver.waitForStarted());
    // Waits up to 180 s for "ready", stopping early if the driver exits; the check after tells
    // these two cases apart.
    QTRY_VERIFY_WITH_TIMEOUT(!lastEvent(QStringLiteral("ready")).isEmpty() ||
                                 m_driver.state() == QProcess::NotRunning,
                             180000);
    const QJsonObject ready = lastEvent(QStringLiteral("ready"));
    QVERIFY2(!ready.isEmpty(), qPrintable(m_browser.name + QStringLiteral(" did not start")));
    QVERIFY2(
        ready.value(QLatin1String("extension")).toString().startsWith(m_browser.extensionPrefix),
        qPrintable(ready.value(QLatin1String("extension")).toString()));
    // The application's own requests (probe, download) trust the page's test CA as the browser
    // does; Qt reads no CA file from the environment.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The "ready" report carries a path to the CA in PEM form, and the call fails when no
    // certificate loads from it. The new default applies to configurations made afterwards.
    QVERIFY(ssl.addCaCertificates(ready.value(QLatin1String("ca")).toString()));
    QSslConfiguration::setDefaultConfiguration(ssl);
}

void BrowserEndToEnd::cleanupTestCase() {
    // The driver gets "quit" and end of input first and is killed only after 30 s. The fixture is
    // reset last, after the browser side is gone.
    if (m_driver.state() != QProcess::NotRunning) {
        send("quit");
        m_driver.closeWriteChannel();
        if (!m_driver.waitForFinished(30000)) {
            m_driver.kill();
            m_driver.waitForFinished();
        }
    }
    m_app.reset();
}

void BrowserEndToEnd::badgeShowsConnected() {
    const QString connected = QStringLiteral("Tessaly: connected");
    QCOMPARE(waitForBadge(connected), connected);
}

void BrowserEndToEnd::pageVideoIsDownloaded_data() {
    // Each row selects the "ready" report's base address for that scheme and the matching clip
    // file.
    QTest::addColumn<QString>("scheme");
    QTest::newRow("https page") << QStringLiteral("https");
    QTest::newRow("http page") << QStringLiteral("http");
}

void BrowserEndToEnd::pageVideoIsDownloaded() {
    QFETCH(QString, scheme);
    const QJsonObject ready = lastEvent(QStringLiteral("ready"));
    const QString address = ready.value(scheme).toString() + QStringLiteral("/media/clip.mp4");
    QVERIFY(address.startsWith(scheme + QStringLiteral("://127.0.0.1:")));

    send("visit " + scheme.toLatin1());
    QPointer<NewDownloadDialog> dialog;
    // The assignment inside the check keeps the dialog it finds. On timeout, seen() lists the
    // dialogs, received headers, messages and requests.
    QTRY_VERIFY2_WITH_TIMEOUT((dialog = dialogFor(address)), qPrintable(seen()), 30000);
    // The offer may come before the driver has told that the page loaded.
    QTRY_COMPARE_WITH_TIMEOUT(
        lastEvent(QStringLiteral("visited")).value(QLatin1String("status")).toInt(), 200, 30000);

    dialog->findChild<QPushButton*>(QStringLiteral("CmdStartDownload"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(jobFor(address) >= 0, 10000);
    const int job = jobFor(address);
    // Waits up to 60 s for either end state, so a failure ends the wait early and its reason
    // becomes the message below.
    QTRY_VERIFY_WITH_TIMEOUT(m_app->queue()->at(job).state == Job::State::Finished ||
                                 m_app->queue()->at(job).state == Job::State::Failed,
                             60000);
    QVERIFY2(m_app->queue()->at(job).state == Job::State::Finished,
             qPrintable(m_app->queue()->at(job).failureReason));

    // The saved file must be over 1000 bytes and equal byte for byte to the driver's copy of the
    // clip for this scheme.
    QFile expected(ready.value(QLatin1String("clips")).toObject().value(scheme).toString());
    QFile saved(m_app->queue()->at(job).folder + m_app->queue()->at(job).name);
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(saved.fileName()));
    QVERIFY(saved.size() > 1000);
    QVERIFY(saved.readAll() == expected.readAll());
}
