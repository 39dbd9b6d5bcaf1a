// The update check against a local HTTPS server whose certificate comes from a test CA, and the
// wizard as start-up and the options window show it. Installing goes through the desktop's real
// handler lookup, which finds a stub application that records what it was asked to open.
#include "app/UpdateOffer.h"
#include "download/UpdateCheck.h"
#include "platform/Application.h"
#include "support/MainWindowFixture.h"
#include "support/MessageAnswers.h"
#include "support/OptionsBuilder.h"
#include "support/TestHttpsServer.h"
#include "ui/FileDialogs.h"
#include "ui/MainWindow.h"
#include "ui/OptionsWindow.h"
#include "ui/UpdateWizard.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Starts like a Debian package, so that the desktop takes it for one by its content too.
const QByteArray kInstaller = [] {
    // The archive header comes first, then bytes from the repeating pattern i*7 mod 251 until the
    // data reaches 400*1024 = 409600 bytes. That makes a download large enough to arrive in many
    // chunks, so the progress bar has values between 0 and 100.
    QByteArray data = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
    for (int i = 0; data.size() < 400 * 1024; ++i)
        data += char(i * 7 % 251);
    return data;
}();

// The hex digest is lower case, which is how the version file states it here. The parse test shows
// that an upper-case SHA256 value is lowered on reading.
QByteArray sha256Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Scans the top-level widgets for the first visible UpdateWizard. A hidden or closed wizard counts
// as none, so callers can use nullptr to mean that no wizard is showing.
UpdateWizard* openWizard() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* wizard = qobject_cast<UpdateWizard*>(w); wizard && wizard->isVisible())
            return wizard;
    }
    return nullptr;
}

} // namespace

// One HTTPS server and one desktop folder serve every test function. Routes set on the server stay
// in place until they are replaced, so the installer route served in initTestCase is still there
// for each later test.
class tst_Update : public QObject {
    Q_OBJECT
private:
    // Serves the version files and installers under routes that the tests set. requestedPaths()
    // records every path asked for, which lets tests check whether a request reached it at all.
    TestHttpsServer server;
    // Holds the stub script, its desktop entry, the XDG data folder and opened.txt. All of it is
    // removed when the test object is destroyed.
    QTemporaryDir desktop;
    // The stub appends each path it is asked to open to this file, one per line.
    QString opened() const { return desktop.filePath(QStringLiteral("opened.txt")); }

    // Version file text naming version and, when given, a SHA-256.
    QByteArray versionFile(const QByteArray& version, const QByteArray& sha256,
                           const QString& installerPath = QStringLiteral("/files/tessaly_9.deb")) {
        // For example, versionFile("9.0.0", "") gives an [Update] section with version, download
        // address and description, and no SHA256 line. That is the "no checksum" case.
        QByteArray text = "[Update]\nversion=" + version +
                          "\nDownloadURLKRM=" + server.url(installerPath).toUtf8() +
                          "\nDescription=Faster downloads, fewer faults.\n";
        if (!sha256.isEmpty())
            text += "SHA256=" + sha256 + "\n";
        return text;
    }
    // setting.ini whose start today is due for the weekly check, reading address.
    static QByteArray settingWithUpdate(const QString& address) {
        // RunDay is far in the past, RunDays is 6 and the interval is 1, so the check is due at
        // start. The application fetches the version file as soon as it starts.
        return OptionsBuilder(MainWindowFixture::setting())
            .set(Options::UpdateInterval, 1)
            .set(QStringLiteral("General"), QStringLiteral("RunDay"), QStringLiteral("01-01-2020"))
            .set(QStringLiteral("General"), QStringLiteral("RunDays"), QStringLiteral("6"))
            .set(Options::UpdateAddress, address)
            .content();
    }
    // A missing opened.txt reads as an empty list. That means the stub has not run since
    // registerStubHandler removed the file.
    QStringList openedLines() const {
        QFile f(opened());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // The stub becomes the desktop's default application for installers and for folders. The
    // fixture sets XDG_CONFIG_HOME, so this runs after it.
    void registerStubHandler() {
        // The desktop entry goes under data/applications, and XDG_DATA_HOME is pointed at the data
        // folder further down. This lets the desktop's handler lookup find the stub by its entry
        // name.
        const QString apps = desktop.filePath(QStringLiteral("data/applications"));
        QDir().mkpath(apps);
        const QString stub = desktop.filePath(QStringLiteral("stub.sh"));
        QFile script(stub);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script appends its first argument, quoted, as one line to opened.txt. A path with
        // blanks therefore stays one record.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened().toUtf8() + "'\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        QFile entry(apps + QStringLiteral("/tessaly-test-stub.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // %f passes a single local file path, and the MimeType line makes the stub able to open
        // both installers and folders.
        entry.write("[Desktop Entry]\nType=Application\nName=Stub\nExec=" + stub.toUtf8() +
                    " %f\nMimeType=application/vnd.debian.binary-package;inode/directory;\n");
        entry.close();
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        QDir().mkpath(QString::fromLocal8Bit(config));
        // mimeapps.list in the configuration folder makes the stub the default for both MIME
        // types. Without it, the lookup might pick some other installed application.
        QFile list(QString::fromLocal8Bit(config) + QStringLiteral("/mimeapps.list"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\n"
                   "application/vnd.debian.binary-package=tessaly-test-stub.desktop\n"
                   "inode/directory=tessaly-test-stub.desktop\n");
        list.close();
        qputenv("XDG_DATA_HOME", desktop.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
        // xdg-open asks the desktop's applications only when it believes a display exists.
        qputenv("DISPLAY", ":77");
        // Removes the records left by an earlier test, so openedLines() shows only what this test
        // opened.
        QFile::remove(opened());
    }
    // Starts the application due for a check of the version file at path; the wizard is open.
    UpdateWizard* startWithWizard(MainWindowFixture& app, const QByteArray& versionText) {
        // The route is set before start, because the application requests the version file during
        // start-up.
        server.setRoute(QStringLiteral("/krmdata/version.ini"), versionText);
        // Any return value other than -1 is treated as a failed start, and the helper returns
        // nullptr.
        if (app.start(settingWithUpdate(server.url(QStringLiteral("/krmdata/version.ini")))) != -1)
            return nullptr;
        registerStubHandler();
        // Waits up to 10 seconds for the wizard to appear, then looks it up again to return it. A
        // timeout returns nullptr, which the caller's QVERIFY rejects.
        return QTest::qWaitFor([] { return openWizard() != nullptr; }, 10000) ? openWizard()
                                                                              : nullptr;
    }
    // 409600 bytes in 16 KiB chunks make 25 chunks, with a 5 ms pause after each. The download
    // therefore takes at least about 125 ms, which gives valueChanged room to report values
    // between 0 and 100.
    void serveInstaller() {
        TestHttpsServer::Response r;
        r.body = kInstaller;
        r.chunkSize = 16 * 1024;
        r.chunkDelayMs = 5;
        server.setRoute(QStringLiteral("/files/tessaly_9.deb"), r);
    }

private slots:
    // The test CA is trusted before any request is made, so that the checks accept the server's
    // certificate.
    void initTestCase() {
        QVERIFY(desktop.isValid());
        QVERIFY(server.listen());
        server.trustTestCa();
        // No file manager on a session bus: revealing a file opens its folder's handler.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        // Served once for the whole run; the tests that install or refuse it all use this route.
        serveInstaller();
    }
    // Clears queued file-chooser answers, so that an answer left over by a failing test cannot
    // answer a dialog in the next one.
    void cleanup() { FileDialogs::clearAnswers(); }

    void parsesTheUpdateSectionOnly() {
        // [Other] is skipped. "[update]" matches without regard to case. Keys are matched without
        // regard to case and trimmed, and the first value of a key wins, so the later "version=7"
        // and the second section's Description are ignored.
        const UpdateCheck::Info info = UpdateCheck::parse(
            "[Other]\nversion=0.1\n[update]\n VERSION = 3.4.9 \ndownloadurlkrm=https://h/a.deb\n"
            "Description=one line\nSHA256=ABCDEF\nversion=7\n[Update]\nDescription=later\n");
        QCOMPARE(info.version, QStringLiteral("3.4.9"));
        QCOMPARE(info.downloadUrl, QStringLiteral("https://h/a.deb"));
        QCOMPARE(info.description, QStringLiteral("one line"));
        // The checksum is stored in lower case: ABCDEF becomes abcdef.
        QCOMPARE(info.sha256, QStringLiteral("abcdef"));
    }

    void checkOutcome_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reasonPart");
        // Rows whose address starts with '/' become full HTTPS addresses on the test server.
        // "http:" becomes the same route with the scheme downgraded, and the empty row stays
        // empty.
        const QString path = QStringLiteral("/v/version.ini");
        // 0.0.1 is lower than the application's version, yet the check reports it as new. This
        // shows that any version differing from the running one is offered.
        QTest::newRow("lower version is new") << path << versionFile("0.0.1", "") << "new"
                                              << "";
        QTest::newRow("same version")
            << path << versionFile(Application::versionText().toUtf8(), "") << "latest"
            << "";
        // The reasonPart column must appear, ignoring case, in the checkFailed message. An empty
        // reasonPart accepts any message.
        QTest::newRow("no version") << path << QByteArray("[Update]\nversion=\n") << "failed"
                                    << "no version";
        QTest::newRow("not found") << QStringLiteral("/missing.ini") << QByteArray() << "failed"
                                   << "";
        QTest::newRow("plain http refused") << QStringLiteral("http:") << QByteArray() << "failed"
                                            << "https://";
        QTest::newRow("no address") << QString() << QByteArray() << "failed"
                                    << "No update address";
    }
    void checkOutcome() {
        QFETCH(QString, address);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QFETCH(QString, reasonPart);
        server.setRoute(QStringLiteral("/v/version.ini"), body);
        if (address.startsWith(u'/'))
            address = server.url(address);
        else if (address == u"http:")
            address = server.url(QStringLiteral("/v/version.ini")).replace("https:", "http:");
        // Counted first, so that the end of the test can show that a refused or empty address
        // never reached the server.
        const int requestsBefore = server.requestedPaths().size();
        // Built with an empty string. Further down, the same constructor is given the application
        // folder, and downloads into that folder fail.
        UpdateCheck check{QString()};
        QSignalSpy available(&check, &UpdateCheck::updateAvailable);
        QSignalSpy latest(&check, &UpdateCheck::upToDate);
        QSignalSpy failed(&check, &UpdateCheck::checkFailed);
        check.check(address, Application::versionText());
        // Waits for the first of the three signals.
        QTRY_COMPARE_WITH_TIMEOUT(available.size() + latest.size() + failed.size(), 1, 10000);
        // The 50 ms pause lets a second, late signal arrive, so that the next comparison proves
        // exactly one outcome was reported.
        QTest::qWait(50);
        QCOMPARE(available.size() + latest.size() + failed.size(), 1);
        if (outcome == u"new")
            QCOMPARE(available.size(), 1);
        else if (outcome == u"latest")
            QCOMPARE(latest.size(), 1);
        else
            QVERIFY2(failed.size() == 1 &&
                         failed.at(0).at(0).toString().contains(reasonPart, Qt::CaseInsensitive),
                     qPrintable(failed.value(0).value(0).toString()));
        // Plain http and empty addresses must fail before any request is sent. Only https
        // addresses may add to requestedPaths().
        if (!address.startsWith(QLatin1String("https:")))
            QCOMPARE(server.requestedPaths().size(), requestsBefore);
    }

    void matchingChecksumInstallsThroughTheDesktopAndEnds() {
        MainWindowFixture app;
        // The checksum is computed from the same bytes the server sends, so the downloaded file
        // matches it.
        UpdateWizard* wizard = startWithWizard(app, versionFile("9.0.0", sha256Hex(kInstaller)));
        QVERIFY(wizard);
        QVERIFY(wizard->findChild<QLabel*>(QStringLiteral("lblNewVersion"))
                    ->text()
                    .endsWith(QLatin1String("9.0.0")));
        // The chooser is answered with a path under the fixture's root folder, and the OK answer
        // is queued for the message shown once the install is handed over.
        const QString target = app.env().root() + QStringLiteral("/tessaly_9.deb");
        FileDialogs::queueAnswer(target);
        MessageAnswers::queueAnswer(QMessageBox::Ok);
        auto* bar = wizard->findChild<QProgressBar*>(QStringLiteral("ProgressBarCtl1"));
        QList<int> values;
        // Records every value the progress bar takes. The checks below need at least one value
        // strictly between 0 and 100 and a last value of 100.
        connect(bar, &QProgressBar::valueChanged, this, [&values](int v) { values << v; });
        QTest::mouseClick(wizard->findChild<QPushButton*>(QStringLiteral("btnDownload")),
                          Qt::LeftButton);
        // Once Download is pressed, the progress bar shows and Remind is disabled, so the offer
        // cannot be put off in the middle of a download.
        QVERIFY(bar->isVisible());
        QVERIFY(!wizard->findChild<QPushButton*>(QStringLiteral("btnRemind"))->isEnabled());
        // The application exits with code 0 once the install has been handed to the desktop. Exit
        // code 0 is the one signal that the test waits for.
        QTRY_COMPARE_WITH_TIMEOUT(app.exitCodes, QList<int>{0}, 20000);
        QVERIFY2(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }),
                 "no progress between 0 and 100");
        QCOMPARE(values.last(), 100);
        const auto records = MessageAnswers::shown();
        // The completion message offers OK and Cancel. Its answer was queued as Ok above.
        QCOMPARE(records.last().text, UpdateWizard::CompletedText);
        QCOMPARE(records.last().buttons, QMessageBox::Ok | QMessageBox::Cancel);
        // The stub received exactly the saved installer's path, so the desktop's handler lookup
        // opened the file itself.
        QTRY_COMPARE_WITH_TIMEOUT(openedLines(), QStringList{target}, 10000);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kInstaller);
        // Opened by its handler, never made runnable.
        QVERIFY(!(file.permissions() & QFileDevice::ExeOwner));
        // No ".part" file remains next to the target once the download is complete.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    }

    void unverifiedInstallerIsOnlyShown_data() {
        QTest::addColumn<QByteArray>("sha256");
        QTest::addColumn<QString>("why");
        // 64 'a' characters have the length of a SHA-256 hex digest but do not match the
        // installer. The "no checksum" row sends no SHA256 line at all.
        QTest::newRow("mismatch") << QByteArray(64, 'a') << "differs";
        QTest::newRow("no checksum") << QByteArray() << "no SHA-256";
    }
    void unverifiedInstallerIsOnlyShown() {
        QFETCH(QByteArray, sha256);
        QFETCH(QString, why);
        MainWindowFixture app;
        UpdateWizard* wizard = startWithWizard(app, versionFile("9.0.0", sha256));
        QVERIFY(wizard);
        const QString target = app.env().root() + QStringLiteral("/tessaly_9.deb");
        FileDialogs::queueAnswer(target);
        QTest::mouseClick(wizard->findChild<QPushButton*>(QStringLiteral("btnDownload")),
                          Qt::LeftButton);
        // Both rows end the application with code 0, like an accepted install.
        QTRY_COMPARE_WITH_TIMEOUT(app.exitCodes, QList<int>{0}, 20000);
        const MessageAnswers::Record said = MessageAnswers::shown().last();
        QVERIFY2(said.text.contains(why), qPrintable(said.text));
        // Only OK is offered here, while a verified install's message offers OK and Cancel.
        QCOMPARE(said.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Its folder opens; the installer itself is never handed to its handler.
        QTRY_COMPARE_WITH_TIMEOUT(openedLines(), QStringList{app.env().root()}, 10000);
    }

    // An installer address naming one of the program's files, with a wrong checksum and a
    // cancelled chooser: nothing lands in the application folder, nothing unverified is kept.
    void installerNeverLandsAmongProgramFiles() {
        // Core.dll is served as a download whose checksum can never match the 64 'a' characters.
        TestHttpsServer::Response r;
        r.body = "a library that must never be loaded";
        server.setRoute(QStringLiteral("/files/Core.dll"), r);
        MainWindowFixture app;
        // The path inside the application folder that a download named after Core.dll would
        // overwrite.
        const QString core = app.env().appFolder() + QStringLiteral("Core.dll");
        UpdateWizard* wizard = startWithWizard(
            app, versionFile("9.0.0", QByteArray(64, 'a'), QStringLiteral("/files/Core.dll")));
        QVERIFY(wizard);
        const QByteArray coreBefore = QFileInfo::exists(core) ? [&] {
            QFile f(core);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }()
                                                              : QByteArray("<none>");
        // A listing of the folder's entries, taken before the download, to compare with the
        // listing after it.
        const QStringList before = QDir(app.env().appFolder()).entryList(QDir::AllEntries);
        FileDialogs::queueAnswer(QString()); // the chooser is cancelled
        QTest::mouseClick(wizard->findChild<QPushButton*>(QStringLiteral("btnDownload")),
                          Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(app.exitCodes, QList<int>{0}, 20000);
        // The same entries remain after the download, so nothing was added to or removed from the
        // application folder.
        QCOMPARE(QDir(app.env().appFolder()).entryList(QDir::AllEntries), before);
        QFile f(core);
        QCOMPARE(QFileInfo::exists(core) && f.open(QIODevice::ReadOnly) ? f.readAll()
                                                                        : QByteArray("<none>"),
                 coreBefore);
        // The last message states that the unverified file was not kept.
        const QString said = MessageAnswers::shown().last().text;
        QVERIFY2(said.contains("not kept"), qPrintable(said));

        // Asked for directly, the application folder is refused.
        UpdateCheck check(app.env().appFolder());
        QSignalSpy failed(&check, &UpdateCheck::downloadFailed);
        UpdateCheck::Info info;
        info.downloadUrl = server.url(QStringLiteral("/files/Core.dll"));
        check.download(info, core);
        QVERIFY(failed.wait(10000));
        QVERIFY(failed.first().first().toString().contains("application folder"));
        // The chooser's proposed name puts "tessaly-update-" before the address's file name, so
        // the proposal never takes a program file's name: Core.dll becomes
        // tessaly-update-Core.dll.
        QCOMPARE(UpdateCheck::proposedFileName(info.downloadUrl),
                 QStringLiteral("tessaly-update-Core.dll"));
    }

    void failedDownloadSaysWhyAndCanBeLeft() {
        MainWindowFixture app;
        UpdateWizard* wizard = startWithWizard(
            app, versionFile("9.0.0", sha256Hex(kInstaller), QStringLiteral("/files/gone.deb")));
        QVERIFY(wizard);
        const QString target = app.env().root() + QStringLiteral("/gone.deb");
        FileDialogs::queueAnswer(target);
        auto* download = wizard->findChild<QPushButton*>(QStringLiteral("btnDownload"));
        QTest::mouseClick(download, Qt::LeftButton);
        // Download is enabled again once the failure is shown, so the user can retry. The wizard
        // stays open.
        QTRY_VERIFY_WITH_TIMEOUT(download->isEnabled(), 10000);
        QVERIFY(wizard->findChild<QPushButton*>(QStringLiteral("btnRemind"))->isEnabled());
        QVERIFY(wizard->findChild<QLabel*>(QStringLiteral("lblTip1"))->text().contains("404"));
        // The 404 left no file at the chosen path.
        QVERIFY(!QFileInfo::exists(target));
        // The close box leaves like Cancel: back to the main window, the application runs on.
        app.window()->hide();
        wizard->close();
        QVERIFY(app.window()->isVisible());
        QVERIFY(!openWizard());
        // The pause gives a delayed exit time to happen; none must be recorded.
        QTest::qWait(100);
        QVERIFY(app.exitCodes.isEmpty());
    }

    void failedCheckAtStartIsSilent() {
        MainWindowFixture app;
        // The count before start, so that exactly one request for the missing version file can be
        // seen.
        const int before = server.requestedPaths().size();
        QCOMPARE(app.start(settingWithUpdate(server.url(QStringLiteral("/nothing/version.ini")))),
                 -1);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestedPaths().size(), before + 1, 10000);
        // Gives the failure time to bring up a wizard or message before the checks below.
        QTest::qWait(300);
        QVERIFY(app.window()->isVisible());
        QVERIFY(!openWizard());
        // A failed check at start shows no message at all.
        QCOMPARE(MessageAnswers::shownTexts(), QStringList());
    }

    void checkFromOptionsAnswers_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("same version") << "/krmdata/version.ini" << UpdateOffer::LatestVersionText;
        // A failed fetch from the options window gets the same answer as an up-to-date version.
        // Only a missing address has its own text.
        QTest::newRow("fetch fails") << "/nothing/version.ini" << UpdateOffer::LatestVersionText;
        QTest::newRow("no address") << "" << UpdateOffer::NoAddressText;
    }
    void checkFromOptionsAnswers() {
        QFETCH(QString, address);
        QFETCH(QString, text);
        // Sets the route to the running version, so the "same version" row finds no update.
        server.setRoute(QStringLiteral("/krmdata/version.ini"),
                        versionFile(Application::versionText().toUtf8(), ""));
        MainWindowFixture app;
        OptionsBuilder ini(MainWindowFixture::setting());
        if (!address.isEmpty())
            ini.set(Options::UpdateAddress, server.url(address));
        QCOMPARE(app.start(ini.content()), -1);
        // Clears the messages shown during start, so the comparison sees only the answer to Check
        // Now.
        MessageAnswers::clearShown();
        OptionsWindow* options = app.window()->optionsWindow();
        options->show();
        QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("cmdCheckNow")),
                          Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(MessageAnswers::shownTexts(), QStringList{text}, 10000);
        // No wizard opens from the options window in any of these rows.
        QVERIFY(!openWizard());
    }
};

// QTEST_MAIN builds a QApplication, which the widgets and top-level window scans need.
QTEST_MAIN(tst_Update)
#include "tst_update.moc"
