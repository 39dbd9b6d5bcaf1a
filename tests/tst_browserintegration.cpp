// "tessaly --install-browser-integration" and "--uninstall-browser-integration" in a scratch home:
// exactly the expected files appear, and uninstall leaves the home as it found it.
#include "platform/BrowserIntegration.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The leading slash lets each host folder be joined to the manifest name directly, as in
// ".config/chromium/NativeMessagingHosts" + kManifest.
const QString kManifest = QStringLiteral("/net.tessaly.native_host.json");

// Every file and folder under root, relative to it; files end in nothing, folders in "/".
QSet<QString> tree(const QString& root) {
    // Collects hidden entries too, since every folder the rows care about (.config, .mozilla,
    // .var) starts with a dot. Folders carry a trailing "/", so a file and a folder of the same
    // name count as different entries.
    QSet<QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Paths are relative to root so the sets match the rows' entries, which are written
        // relative to the home.
        const QString relative = QDir(root).relativeFilePath(it.filePath());
        entries.insert(it.fileInfo().isDir() ? relative + u'/' : relative);
    }
    return entries;
}

// An unreadable or non-object file gives an empty object, so the comparisons that follow fail
// instead of stopping the test.
QJsonObject readJson(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

} // namespace

// Runs the built program with each flag against a scratch home and compares the home's full tree
// before and after, so any entry that is made or left behind shows up.
class tst_BrowserIntegration : public QObject {
    Q_OBJECT
private:
    // Runs the installed program with the flag in the scratch home.
    bool run(const QString& home, const QString& flag, const QString& configHome = QString()) {
        // Returns false on a timeout, a crash or a non-zero exit, so the callers' QVERIFY stops
        // the row.
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        // With no configHome the variable is removed rather than left as it is in the calling
        // environment, so the rows that expect entries under .config in the scratch home do not
        // depend on the machine running the test.
        if (configHome.isEmpty())
            env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        else
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        // Neither flag needs a display.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Removing the display variables as well means the run still works if the program tries to
        // reach a display.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        app.setProcessEnvironment(env);
        app.start(TestEnvironment::builtAppFolder() + QStringLiteral("tessaly"), {flag});
        // After 20 seconds the process is killed and waited on again so it is reaped before the
        // call returns false.
        if (!app.waitForFinished(20000)) {
            app.kill();
            app.waitForFinished();
            return false;
        }
        // The program's standard error is printed only on failure, so the reason for the failure
        // shows in the test log.
        if (app.exitStatus() != QProcess::NormalExit || app.exitCode() != 0) {
            qWarning() << app.readAllStandardError();
            return false;
        }
        return true;
    }

private slots:
    // Each row lists entries to create first (folders end in "/", anything else becomes an empty
    // file), whether XDG_CONFIG_HOME points at home/xdg, and the exact set of entries the install
    // must add.
    void installAndUninstall_data() {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<bool>("configHome");
        // New entries relative to the home, folders ending in "/".
        QTest::addColumn<QStringList>("written");

        // The record lies in the program's own config folder; every row that writes any manifest
        // also expects this file.
        const QString record = QStringLiteral(".config/tessaly/browser-integration.list");
        // A .config folder and a folder whose name only begins like .mozilla: nothing matches a
        // browser, so the written set is empty and not even the record is written.
        QTest::newRow("no browser: nothing written")
            << QStringList{QStringLiteral(".config/"), QStringLiteral(".mozilla-not/")} << false
            << QStringList();
        // .config already exists from mkpath, so only the host folder, its manifest, the tessaly
        // folder and the record are new.
        QTest::newRow("chromium")
            << QStringList{QStringLiteral(".config/chromium/Default/")} << false
            << QStringList{QStringLiteral(".config/chromium/NativeMessagingHosts/"),
                           QStringLiteral(".config/chromium/NativeMessagingHosts") + kManifest,
                           QStringLiteral(".config/tessaly/"), record};
        // Another program's host stays, and so does the folder that holds it.
        QTest::newRow("host folder with another host present")
            << QStringList{QStringLiteral(".config/google-chrome/NativeMessagingHosts/"),
                           QStringLiteral(".config/google-chrome/NativeMessagingHosts/other.json"),
                           QStringLiteral(".config/tessaly/")}
            << false
            << QStringList{QStringLiteral(".config/google-chrome/NativeMessagingHosts") + kManifest,
                           record};
        // Firefox's manifest goes to .mozilla/native-messaging-hosts beside the firefox folder,
        // while each Chromium-family browser gets a NativeMessagingHosts folder inside its own
        // config folder; Google Chrome, absent here, gets nothing.
        QTest::newRow("every system browser")
            << QStringList{QStringLiteral(".config/BraveSoftware/Brave-Browser/"),
                           QStringLiteral(".config/microsoft-edge/"),
                           QStringLiteral(".config/vivaldi/"), QStringLiteral(".mozilla/firefox/")}
            << false
            << QStringList{
                   QStringLiteral(".config/BraveSoftware/Brave-Browser/NativeMessagingHosts/"),
                   QStringLiteral(".config/BraveSoftware/Brave-Browser/NativeMessagingHosts") +
                       kManifest,
                   QStringLiteral(".config/microsoft-edge/NativeMessagingHosts/"),
                   QStringLiteral(".config/microsoft-edge/NativeMessagingHosts") + kManifest,
                   QStringLiteral(".config/vivaldi/NativeMessagingHosts/"),
                   QStringLiteral(".config/vivaldi/NativeMessagingHosts") + kManifest,
                   QStringLiteral(".mozilla/native-messaging-hosts/"),
                   QStringLiteral(".mozilla/native-messaging-hosts") + kManifest,
                   QStringLiteral(".config/tessaly/"),
                   record};
        // The browser folder under .config is also present but receives nothing once
        // XDG_CONFIG_HOME points at home/xdg, and the record moves there too.
        QTest::newRow("XDG_CONFIG_HOME elsewhere")
            << QStringList{QStringLiteral("xdg/chromium/"), QStringLiteral(".config/chromium/")}
            << true
            << QStringList{QStringLiteral("xdg/chromium/NativeMessagingHosts/"),
                           QStringLiteral("xdg/chromium/NativeMessagingHosts") + kManifest,
                           QStringLiteral("xdg/tessaly/"),
                           QStringLiteral("xdg/tessaly/browser-integration.list")};
        const QString chromiumApp = QStringLiteral(".var/app/org.chromium.Chromium/");
        const QString firefoxApp = QStringLiteral(".var/app/org.mozilla.firefox/");
        // Each sandboxed app gets its manifest plus a wrapper under its own data/tessaly folder.
        // The record still goes to .config outside the sandboxes, and .config is new here because
        // no row entry created it.
        QTest::newRow("flatpak browsers get a wrapper")
            << QStringList{chromiumApp + QStringLiteral("config/chromium/"),
                           firefoxApp + QStringLiteral(".mozilla/firefox/")}
            << false
            << QStringList{
                   chromiumApp + QStringLiteral("config/chromium/NativeMessagingHosts/"),
                   chromiumApp + QStringLiteral("config/chromium/NativeMessagingHosts") + kManifest,
                   chromiumApp + QStringLiteral("data/"),
                   chromiumApp + QStringLiteral("data/tessaly/"),
                   chromiumApp + QStringLiteral("data/tessaly/tessaly-native-host"),
                   firefoxApp + QStringLiteral(".mozilla/native-messaging-hosts/"),
                   firefoxApp + QStringLiteral(".mozilla/native-messaging-hosts") + kManifest,
                   firefoxApp + QStringLiteral("data/"),
                   firefoxApp + QStringLiteral("data/tessaly/"),
                   firefoxApp + QStringLiteral("data/tessaly/tessaly-native-host"),
                   QStringLiteral(".config/"),
                   QStringLiteral(".config/tessaly/"),
                   record};
    }

    void installAndUninstall() {
        QFETCH(QStringList, present);
        QFETCH(bool, configHome);
        QFETCH(QStringList, written);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString home = scratch.path();
        // Creating an empty file needs its parent folder; no row lists a file without also listing
        // that file's folder first.
        for (const QString& entry : std::as_const(present)) {
            if (entry.endsWith(u'/'))
                QVERIFY(QDir(home).mkpath(entry));
            else
                QVERIFY(QFile(home + u'/' + entry).open(QIODevice::WriteOnly));
        }
        // An empty string means run() removes XDG_CONFIG_HOME instead of setting it.
        const QString xdg = configHome ? home + QStringLiteral("/xdg") : QString();
        const QSet<QString> before = tree(home);

        QVERIFY(run(home, QStringLiteral("--install-browser-integration"), xdg));
        const QSet<QString> expected = QSet<QString>(written.cbegin(), written.cend());
        // Set difference in both directions: the install must add exactly the row's entries and
        // remove none of the entries that were there before.
        QCOMPARE(tree(home) - before, expected);
        QVERIFY((before - tree(home)).isEmpty());

        const QString host =
            TestEnvironment::builtAppFolder() + QStringLiteral("tessaly-native-host");
        // Only the manifests are opened; folders, the record and the wrappers are skipped here,
        // and the wrappers are checked through the manifest that names them.
        for (const QString& entry : std::as_const(written)) {
            if (!entry.endsWith(kManifest))
                continue;
            const QJsonObject manifest = readJson(home + u'/' + entry);
            QCOMPARE(manifest.value(QLatin1String("name")).toString(),
                     BrowserIntegration::HostName);
            QCOMPARE(manifest.value(QLatin1String("type")).toString(), QStringLiteral("stdio"));
            const QString path = manifest.value(QLatin1String("path")).toString();
            // section(u'/', 0, 2) keeps the first three path parts, so
            // ".var/app/org.chromium.Chromium/config/..." gives the root
            // ".var/app/org.chromium.Chromium" under the home.
            if (entry.startsWith(QLatin1String(".var/app/"))) {
                // The wrapper lies inside the sandbox's own folder and starts the real host.
                const QString appRoot = home + u'/' + entry.section(u'/', 0, 2);
                QCOMPARE(path, appRoot + QStringLiteral("/data/tessaly/tessaly-native-host"));
                QFile wrapper(path);
                QVERIFY(wrapper.open(QIODevice::ReadOnly));
                const QByteArray script = wrapper.readAll();
                // The wrapper must start the real host on the outside system through flatpak-spawn
                // --host, with the host's path in single quotes.
                QVERIFY(script.contains("flatpak-spawn --host '" + host.toUtf8() + "'"));
                // The wrapper is the manifest's path, so the owner must be able to run it.
                QVERIFY(wrapper.permissions() & QFileDevice::ExeOwner);
            } else {
                QCOMPARE(path, host);
            }
            const bool firefox = entry.contains(QLatin1String("mozilla"));
            const QJsonArray allowed =
                manifest.value(QLatin1String(firefox ? "allowed_extensions" : "allowed_origins"))
                    .toArray();
            QCOMPARE(allowed.size(), 1);
            QCOMPARE(allowed.first().toString(),
                     firefox ? BrowserIntegration::FirefoxExtensionId
                             : QStringLiteral("chrome-extension://") +
                                   BrowserIntegration::ChromiumExtensionId + u'/');
        }

        // A second install changes nothing; uninstall then leaves the home as it was.
        QVERIFY(run(home, QStringLiteral("--install-browser-integration"), xdg));
        // The second install must leave the same difference, so a repeat neither duplicates nor
        // moves anything.
        QCOMPARE(tree(home) - before, expected);
        QVERIFY(run(home, QStringLiteral("--uninstall-browser-integration"), xdg));
        // Exact equality after uninstall: every folder the install created, the record and its
        // folder included, must be gone, and every entry that was there before must remain.
        QCOMPARE(tree(home), before);
    }

    // The extension's Chromium ID comes from the public key of its manifest: the host manifests
    // must name the ID that the browser computes.
    void chromiumIdMatchesTheManifestKey() {
        const QJsonObject manifest = readJson(TestEnvironment::builtAppFolder() +
                                              QStringLiteral("extension/chromium/manifest.json"));
        const QByteArray key =
            QByteArray::fromBase64(manifest.value(QLatin1String("key")).toString().toLatin1());
        // An empty key would still hash, so its absence is caught here before the comparison.
        QVERIFY(!key.isEmpty());
        // Only the first 32 hex digits of the SHA-256 of the decoded key are used.
        const QByteArray hash =
            QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
        QString id;
        // Each hex digit from 0 to f becomes a letter from a to p, so "3" gives "d" and "f" gives
        // "p".
        for (const char c : hash)
            id += QChar(u'a' + QByteArray(1, c).toInt(nullptr, 16));
        QCOMPARE(id, BrowserIntegration::ChromiumExtensionId);
        // The Firefox ID is not derived from anything; it must match the manifest's
        // browser_specific_settings.gecko.id word for word.
        const QJsonObject firefox = readJson(TestEnvironment::builtAppFolder() +
                                             QStringLiteral("extension/firefox/manifest.json"));
        QCOMPARE(firefox.value(QLatin1String("browser_specific_settings"))
                     .toObject()
                     .value(QLatin1String("gecko"))
                     .toObject()
                     .value(QLatin1String("id"))
                     .toString(),
                 BrowserIntegration::FirefoxExtensionId);
    }
};

QTEST_GUILESS_MAIN(tst_BrowserIntegration)
#include "tst_browserintegration.moc"
