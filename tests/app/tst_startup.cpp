// The start-up road of the real program, run as a child process in a private application
// folder. Messages are written to a log instead of being shown.
#include "platform/InstanceChannel.h"
#include "support/OptionsBuilder.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <unistd.h>

// Each test gets a fresh TestEnvironment from init, installs the application into it and runs the
// real program as a child process. Results are judged from three things: the message log, the
// setting file and the child's exit code.
class tst_Startup : public QObject {
    Q_OBJECT
private:
    // Replaced before every test function and data row by init, so no test sees the files, lock or
    // log another one left behind.
    std::unique_ptr<TestEnvironment> env;
    // The log lives inside the environment's root and is handed to processEnvironment, so each
    // test reads only the messages of its own children.
    QString messageLog() const { return env->root() + QStringLiteral("/messages.log"); }

    // A failing QVERIFY here returns only from this helper, not from the calling test. Standard
    // error is forwarded so the child's complaints show up in the test output.
    void start(QProcess& p, const QStringList& arguments = {}) {
        p.setProcessEnvironment(env->processEnvironment(messageLog()));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(env->appFolder() + QStringLiteral("tessaly"), arguments);
        QVERIFY(p.waitForStarted());
    }
    // How often the server was asked for path.
    static int asked(const TestHttpServer& server, const QString& path) {
        // Each matching request adds one, because the bool converts to 0 or 1.
        int n = 0;
        for (const TestHttpServer::Request& r : server.requests())
            n += r.path() == path;
        return n;
    }
    QStringList messages() const {
        QFile f(messageLog());
        // No log yet means nothing was said, so the result is an empty list rather than a failure.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // One message per line. Skipping empty parts keeps a trailing newline from adding an empty
        // entry.
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // The program is up once its lock is taken and its window has loaded the folder.
    bool waitUntilRunning(QProcess& p, const QString& folder) {
        // Polls at most 200 times with 50 ms waits, about ten seconds. It gives up early with
        // false once the child has exited.
        for (int i = 0; i < 200; ++i) {
            if (p.state() != QProcess::Running)
                return false;
            // Both signs must hold: the download folder exists and the lock file is in the runtime
            // folder's tessaly subfolder.
            if (QFileInfo(folder).isDir() &&
                QFile::exists(env->runtimeFolder() + "/tessaly/tessaly.lock"))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    // The test folder holds no capture helper: two seconds after the load the program says
    // once that capture cannot start.
    QString captureWarning() const {
        // The "caption|text" form matches every other expected message, for example
        // "Tessaly|Missed requisite file!".
        return QStringLiteral("Tessaly|the capture helper ") + env->appFolder() +
               QStringLiteral("tessaly-capture is missing");
    }
    static void stop(QProcess& p) {
        // Asks politely first. If the child has not ended after five seconds it is killed, and the
        // test waits for that too.
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished();
        }
    }

private slots:
    void init() { env = std::make_unique<TestEnvironment>(); }

    void missingCoreDllOnlyTellsSo() {
        // Installed with false as the first argument. The expectations below are exit code 1, a
        // single message, an untouched setting file and no Downloads folder.
        env->installApplication(false);
        const QByteArray before = env->readSetting();
        QProcess p;
        start(p);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(messages(), QStringList{QStringLiteral("Tessaly|Missed requisite file!")});
        // Compared byte for byte with the copy read before the start.
        QCOMPARE(env->readSetting(), before);
        QVERIFY(!QFileInfo::exists(env->home() + QStringLiteral("/Downloads")));
    }

    // A runtime folder someone else made first is a clear error for the program and for
    // tessaly-send alike, never a reason to go elsewhere.
    void runtimeFolderOfAnotherUserIsAnError_data() {
        QTest::addColumn<bool>("xdg");
        QTest::newRow("in XDG_RUNTIME_DIR") << true;
        QTest::newRow("in the temporary folder") << false;
    }
    void runtimeFolderOfAnotherUserIsAnError() {
        QFETCH(bool, xdg);
        env->installApplication(true);
        QProcessEnvironment environment = env->processEnvironment(messageLog());
        // TMPDIR points into the root so the fallback folder's name is predictable and its entries
        // can be listed afterwards.
        const QString temp = env->root() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(temp));
        environment.insert(QStringLiteral("TMPDIR"), temp);
        if (!xdg)
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // With XDG the folder is runtimeFolder/tessaly. Without it the program falls back to the
        // temporary folder plus the user id; for uid 1000 that is temp/tessaly-1000.
        const QString squatted =
            xdg ? env->runtimeFolder() + QStringLiteral("/tessaly")
                : temp + QStringLiteral("/tessaly-") + QString::number(::getuid());
        QVERIFY(QDir().mkpath(squatted));
        // chown to 65534 succeeds only for root; otherwise the case is skipped, not failed.
        if (::chown(QFile::encodeName(squatted).constData(), 65534, 65534) != 0)
            QSKIP("handing a folder to another user needs root");

        // Started directly rather than through start(), because this environment differs from the
        // default one.
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(env->appFolder() + QStringLiteral("tessaly"), {});
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), 1);
        const QStringList said = messages();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(squatted) && said.first().contains("another user"),
                 qPrintable(said.first()));
        // No folder of another name was made in its place.
        QCOMPARE(QDir(temp).entryList({QStringLiteral("tessaly*")},
                                      QDir::AllEntries | QDir::NoDotAndDotDot),
                 xdg ? QStringList() : QStringList{QFileInfo(squatted).fileName()});

        // tessaly-send comes from the built folder, not the test's app folder. It gets one request
        // on standard input, and closing the write channel gives it end of input.
        QProcess send;
        send.setProcessEnvironment(environment);
        send.start(TestEnvironment::builtAppFolder() + QStringLiteral("tessaly-send"), {});
        QVERIFY(send.waitForStarted());
        send.write("GET /a.flv HTTP/1.1\r\n\r\n");
        send.closeWriteChannel();
        QVERIFY(send.waitForFinished(20000));
        // It must fail and name the folder of another user on standard error, just as the program
        // did in its message.
        QVERIFY(send.exitCode() != 0);
        const QString error = QString::fromLocal8Bit(send.readAllStandardError());
        QVERIFY2(error.contains(squatted) && error.contains("another user"), qPrintable(error));
    }

    void secondInstanceEndsAfterCountingTheDay() {
        env->installApplication();
        QProcess first;
        // The first instance is fully up, and has said its single capture warning, before the day
        // counters are changed.
        start(first);
        QVERIFY(waitUntilRunning(first, env->home() + QStringLiteral("/Downloads")));
        QTRY_COMPARE_WITH_TIMEOUT(messages(), QStringList{captureWarning()}, 10000);

        QByteArray ini = env->readSetting();
        // The same MM-dd-yyyy form the program writes for RunDay.
        const QByteArray today = QDate::currentDate().toString("MM-dd-yyyy").toLatin1();
        QVERIFY(ini.contains("RunDay=" + today));
        // Moves RunDay into the past and sets RunDays to 6. A start on a new day must then write
        // today's date and count 6 to 7.
        QVERIFY(OptionsBuilder(ini)
                    .set(QStringLiteral("General"), QStringLiteral("RunDay"),
                         QStringLiteral("01-01-2020"))
                    .set(QStringLiteral("General"), QStringLiteral("RunDays"), QStringLiteral("6"))
                    .write(env->settingPath()));

        QProcess second;
        start(second);
        QVERIFY(second.waitForFinished(20000));
        // The second instance ends normally with code 0 even though another one holds the lock.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(messages(), QStringList{captureWarning()}); // the second said nothing
        const QByteArray after = env->readSetting();
        QVERIFY(after.contains("RunDay=" + today));
        QVERIFY(after.contains("RunDays=7"));
        // Handing over and ending the second instance must leave the first one running.
        QCOMPARE(first.state(), QProcess::Running);
        stop(first);
    }

    // Only complete web addresses travel to the running instance, each as one line.
    void webAddresses_data() {
        QTest::addColumn<QString>("given");
        // An empty taken value means the input is refused.
        QTest::addColumn<QString>("taken");
        QTest::newRow("http") << "http://example.org/a.flv"
                              << "http://example.org/a.flv";
        QTest::newRow("blanks around") << "  https://example.org/v.mp4\n"
                                       << "https://example.org/v.mp4";
        // The space becomes %20, and é becomes its UTF-8 bytes %C3%A9.
        QTest::newRow("inner blank and unicode") << "https://example.org/my clip/é.mp4"
                                                 << "https://example.org/my%20clip/%C3%A9.mp4";
        // A line break anywhere refuses the whole input; it is not split into two addresses.
        QTest::newRow("line break inside") << "https://example.org/a\nopen http://x/"
                                           << "";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("no host") << "http:///path"
                                 << "";
        QTest::newRow("not an address") << "--verbose"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void webAddresses() {
        QFETCH(QString, given);
        QFETCH(QString, taken);
        QCOMPARE(InstanceChannel::webAddress(given), taken);
    }

    // Answered without any display and without touching the application's files.
    void helpAndVersionNeedNoDisplay_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("output");
        QTest::newRow("help") << "--help"
                              << "Usage: tessaly [ADDRESS...]";
        QTest::newRow("version") << "--version"
                                 << "Tessaly 1.";
    }
    void helpAndVersionNeedNoDisplay() {
        QFETCH(QString, option);
        QFETCH(QString, output);
        env->installApplication();
        const QByteArray before = env->readSetting();
        // With every display variable removed, any attempt to open a window would fail the run.
        QProcessEnvironment e = env->processEnvironment(messageLog());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            e.remove(QString::fromLatin1(name));
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(env->appFolder() + QStringLiteral("tessaly"), {option});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // Only the start of the output is checked, for example "Tessaly 1." for any 1.x version.
        QVERIFY2(p.readAllStandardOutput().startsWith(output.toUtf8()), qPrintable(option));
        QVERIFY(p.readAllStandardError().isEmpty());
        QCOMPARE(env->readSetting(), before);
        QVERIFY(!QFile::exists(env->runtimeFolder() + "/tessaly.lock"));
    }

    // "tessaly URL" hands the address to the running program, which reads it; a start with an
    // address and none running reads it itself. Anything but an http(s) address is refused.
    void addressesReachTheRunningInstance() {
        TestHttpServer server;
        QVERIFY(server.listen());
        TestHttpServer::Response clip;
        // Every route answers with the same 200000-byte body, so each address is a plausible
        // candidate.
        clip.generatedSize = 200000;
        for (const char* path : {"/first.flv", "/second.mp4", "/third.mp4"})
            server.setRoute(QString::fromLatin1(path), clip);
        env->installApplication();

        QProcess first;
        start(first, {server.url(QStringLiteral("/first.flv"))});
        QVERIFY(waitUntilRunning(first, env->home() + QStringLiteral("/Downloads")));
        // With no instance running before it, the first start reads its own address, so the server
        // sees exactly one request for it.
        QTRY_COMPARE_WITH_TIMEOUT(asked(server, QStringLiteral("/first.flv")), 1, 20000);

        QProcess second;
        // Two addresses in one start: both must reach the running instance, each asked for once.
        start(second, {server.url(QStringLiteral("/second.mp4")),
                       server.url(QStringLiteral("/third.mp4"))});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(asked(server, QStringLiteral("/second.mp4")), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(asked(server, QStringLiteral("/third.mp4")), 1, 20000);

        QProcess refused;
        start(refused, {QStringLiteral("file:///etc/passwd")});
        QVERIFY(refused.waitForFinished(20000));
        // A refused address ends the start with code 2 and leaves the first instance untouched.
        QCOMPARE(refused.exitCode(), 2);
        QCOMPARE(first.state(), QProcess::Running);
        stop(first);
    }

    void missingSettingFileIsReportedAndNotCreated() {
        // The second false leaves the setting file out of the installation.
        env->installApplication(true, false);
        QProcess p;
        start(p);
        QVERIFY(waitUntilRunning(p, env->home() + QStringLiteral("/Downloads")));
        QTRY_COMPARE_WITH_TIMEOUT(
            messages(),
            (QStringList{QStringLiteral("Tessaly|missed Setting file!"), captureWarning()}), 10000);
        // The program reports the missing file but runs on without writing one.
        QVERIFY(!QFile::exists(env->settingPath()));
        stop(p);
    }

    // The message log answers Yes: the default folder is taken and the program runs on.
    void invalidDownloadFolderOffersTheDefault() {
        env->installApplication();
        // The option ends with a slash; chopped(1) in the expected message shows it is reported
        // without that slash.
        const QString option = env->root() + QStringLiteral("/missing/dl/");
        QVERIFY(OptionsBuilder().set(Options::DownloadFolder, option).write(env->settingPath()));
        QProcess p;
        start(p);
        QVERIFY(waitUntilRunning(p, env->home() + QStringLiteral("/Downloads")));
        QTRY_COMPARE_WITH_TIMEOUT(
            messages(),
            (QStringList{QStringLiteral("Load|'") + option.chopped(1) +
                             QStringLiteral("' is Invalid Save Directory!"),
                         QStringLiteral("Load|Use the default folder %1/Downloads/ instead?")
                             .arg(env->home()),
                         captureWarning()}),
            10000);
        // The invalid folder is not created. The default takes its place and is saved as the
        // option.
        QVERIFY(!QFileInfo::exists(env->root() + QStringLiteral("/missing")));
        QVERIFY(env->readSetting().contains("Default location=" + env->home().toUtf8() +
                                            "/Downloads/"));
        stop(p);
    }
};

// The test runner needs no display; each program under test runs in its own process with its own
// environment.
QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
