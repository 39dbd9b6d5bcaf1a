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

// The manifest's file name with a leading slash, appended to host folder paths; the manifest
// checks pick entries by this suffix.
const QString kManifest = QStringLiteral("/net.tessaly.native_host.json");

// Every file and folder under root, relative to it; files end in nothing, folders in "/".
QSet<QString> tree(const QString& root) {
    QSet<QString> entries;
    // Hidden is needed because everything lives in dot folders; QFileInfo::isDir follows links, so
    // a link to a folder is listed with a trailing "/".
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = QDir(root).relativeFilePath(it.filePath());
        // The trailing "/" lets set differences match the rows' folder entries.
        entries.insert(it.fileInfo().isDir() ? relative + u'/' : relative);
    }
    return entries;
}

QJsonObject readJson(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives an empty object, so the value comparisons fail instead of
    // the test crashing.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                          : QJsonObject();
}

} // namespace

class tst_BrowserIntegration : public QObject {
    Q_OBJECT
private:
    // code stays -1 for a timeout or crash, which fails every exit code comparison.
    struct Run {
        int code = -1;
        QString output;
    };

    // Runs the built program with the flag in the scratch home.
    Run run(const QString& home, const QString& flag, const QString& configHome = QString()) {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only HOME is replaced in the real environment, so the program's writes land under the
        // scratch folder.
        env.insert(QStringLiteral("HOME"), home);
        // Without XDG_CONFIG_HOME the program falls back to .config under the scratch home; rows
        // with configHome point it at home/xdg.
        if (configHome.isEmpty())
            env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        else
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        // Neither flag needs a display.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        app.setProcessEnvironment(env);
        app.start(TestEnvironment::builtAppFolder() + QStringLiteral("tessaly"), {flag});
        // After 20 seconds the process is killed and the default Run with code -1 is returned.
        if (!app.waitForFinished(20000)) {
            app.kill();
            app.waitForFinished();
            return {};
        }
        // Both streams are joined, so the "contains" checks see messages from either, though not
        // their interleaving.
        const QString output =
            QString::fromUtf8(app.readAllStandardOutput() + app.readAllStandardError());
        if (app.exitStatus() != QProcess::NormalExit)
            return {-1, output};
        return {app.exitCode(), output};
    }

    // Entries ending in "/" are made with mkpath, parents included; a file's folder must already
    // exist, so rows list folders before the files in them.
    static void makeEntries(const QString& home, const QStringList& entries) {
        for (const QString& entry : entries) {
            if (entry.endsWith(u'/'))
                QVERIFY(QDir(home).mkpath(entry));
            else
                QVERIFY(QFile(home + u'/' + entry).open(QIODevice::WriteOnly));
        }
    }

private slots:
    void installAndUninstall_data() {
        // present: entries made before install; configHome: whether XDG_CONFIG_HOME points at
        // home/xdg.
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<bool>("configHome");
        // New entries relative to the home, folders ending in "/".
        QTest::addColumn<QStringList>("written");

        // The record appears in every row that installs anything.
        const QString record = QStringLiteral(".config/tessaly/browser-integration.list");
        // ".mozilla-not" must not be taken for a Firefox folder, and ".config" alone holds no
        // browser.
        QTest::newRow("no browser: nothing written")
            << QStringList{QStringLiteral(".config/"), QStringLiteral(".mozilla-not/")} << false
            << QStringList();
        // A profile folder is enough for install to make the host folder, the manifest, its own
        // config folder and the record.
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
        // Each browser folder gets its own host folder and manifest, while all of them share one
        // record.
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
        // Firefox keeps a new account's profiles in ~/.config/mozilla but reads host manifests
        // from ~/.mozilla only.
        QTest::newRow("firefox on a new account")
            << QStringList{QStringLiteral(".config/mozilla/firefox/")} << false
            << QStringList{QStringLiteral(".mozilla/"),
                           QStringLiteral(".mozilla/native-messaging-hosts/"),
                           QStringLiteral(".mozilla/native-messaging-hosts") + kManifest,
                           QStringLiteral(".config/tessaly/"), record};
        QTest::newRow("firefox on a new account, XDG_CONFIG_HOME elsewhere")
            << QStringList{QStringLiteral("xdg/mozilla/firefox/")} << true
            << QStringList{QStringLiteral(".mozilla/"),
                           QStringLiteral(".mozilla/native-messaging-hosts/"),
                           QStringLiteral(".mozilla/native-messaging-hosts") + kManifest,
                           QStringLiteral("xdg/tessaly/"),
                           QStringLiteral("xdg/tessaly/browser-integration.list")};
        // With XDG_CONFIG_HOME set, only xdg/chromium gets a manifest, though .config/chromium
        // exists too.
        QTest::newRow("XDG_CONFIG_HOME elsewhere")
            << QStringList{QStringLiteral("xdg/chromium/"), QStringLiteral(".config/chromium/")}
            << true
            << QStringList{QStringLiteral("xdg/chromium/NativeMessagingHosts/"),
                           QStringLiteral("xdg/chromium/NativeMessagingHosts") + kManifest,
                           QStringLiteral("xdg/tessaly/"),
                           QStringLiteral("xdg/tessaly/browser-integration.list")};
        const QString chromiumApp = QStringLiteral(".var/app/org.chromium.Chromium/");
        const QString firefoxApp = QStringLiteral(".var/app/org.mozilla.firefox/");
        // The manifests in sandboxed browsers point at a wrapper under the app's data folder;
        // ".config/" is new here because the scratch home had none.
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
        makeEntries(home, present);
        const QString xdg = configHome ? home + QStringLiteral("/xdg") : QString();
        // All later checks are set differences against this snapshot, so entries made beforehand
        // never count as written.
        const QSet<QString> before = tree(home);

        const Run install = run(home, QStringLiteral("--install-browser-integration"), xdg);
        QCOMPARE(install.code, 0);
        const QSet<QString> expected = QSet<QString>(written.cbegin(), written.cend());
        // Exactly the expected entries appear, no more and no fewer.
        QCOMPARE(tree(home) - before, expected);
        // Every written file except the record is announced as "wrote <absolute path>".
        for (const QString& entry : std::as_const(written)) {
            if (!entry.endsWith(u'/') && !entry.endsWith(QLatin1String(".list")))
                QVERIFY2(install.output.contains(QStringLiteral("wrote ") + home + u'/' + entry),
                         qPrintable(install.output));
        }
        // The no-browser message appears exactly when nothing is written.
        QCOMPARE(
            install.output.contains(QLatin1String("No browser folder found; nothing written.")),
            written.isEmpty());
        // Install removed nothing that was there before.
        QVERIFY((before - tree(home)).isEmpty());

        const QString host =
            TestEnvironment::builtAppFolder() + QStringLiteral("tessaly-native-host");
        for (const QString& entry : std::as_const(written)) {
            if (!entry.endsWith(kManifest))
                continue;
            const QJsonObject manifest = readJson(home + u'/' + entry);
            QCOMPARE(manifest.value(QLatin1String("name")).toString(),
                     BrowserIntegration::HostName);
            QCOMPARE(manifest.value(QLatin1String("type")).toString(), QStringLiteral("stdio"));
            const QString path = manifest.value(QLatin1String("path")).toString();
            // entry.section(u'/', 0, 2) keeps the first three parts, e.g.
            // ".var/app/org.chromium.Chromium".
            if (entry.startsWith(QLatin1String(".var/app/"))) {
                // The wrapper lies inside the sandbox's own folder and starts the real host.
                const QString appRoot = home + u'/' + entry.section(u'/', 0, 2);
                QCOMPARE(path, appRoot + QStringLiteral("/data/tessaly/tessaly-native-host"));
                QFile wrapper(path);
                QVERIFY(wrapper.open(QIODevice::ReadOnly));
                const QByteArray script = wrapper.readAll();
                // The wrapper must run the real host, quoted, through flatpak-spawn --host.
                QVERIFY(script.contains("flatpak-spawn --host '" + host.toUtf8() + "'"));
                // The browser has to run the wrapper, so the owner must be able to execute it.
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

        // A second install changes nothing; uninstall then leaves the home as it was, and says
        // so; a second uninstall finds nothing.
        QCOMPARE(run(home, QStringLiteral("--install-browser-integration"), xdg).code, 0);
        // A repeated install adds nothing more.
        QCOMPARE(tree(home) - before, expected);
        const Run uninstall = run(home, QStringLiteral("--uninstall-browser-integration"), xdg);
        QCOMPARE(uninstall.code, 0);
        // Uninstall restores the exact tree, folders included.
        QCOMPARE(tree(home), before);
        const QString nothing = QStringLiteral("No browser integration found; nothing to remove.");
        // Output checks apply only when something was installed; each removed file, not folder, is
        // announced with its absolute path.
        if (!written.isEmpty()) {
            QVERIFY2(uninstall.output.endsWith(QLatin1String("Browser integration removed.\n")),
                     qPrintable(uninstall.output));
            for (const QString& entry : std::as_const(written)) {
                if (!entry.endsWith(u'/'))
                    QVERIFY2(
                        uninstall.output.contains(QStringLiteral("removed ") + home + u'/' + entry),
                        qPrintable(uninstall.output));
            }
        }
        const Run again = run(home, QStringLiteral("--uninstall-browser-integration"), xdg);
        QCOMPARE(again.code, 0);
        // The output must be exactly this one line.
        QCOMPARE(again.output, nothing + u'\n');
        QCOMPARE(tree(home), before);
    }

    // The record is a hint: uninstall removes only our own manifests and wrappers at the places
    // install writes them, and only empty folders install could have made.
    void uninstallObeysNoCraftedRecord_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("recorded");
        // Entries uninstall must leave.
        QTest::addColumn<QStringList>("kept");

        const QString hosts = QStringLiteral(".config/chromium/NativeMessagingHosts");
        // Record lines are "<kind> <path>"; the test below turns each path into an absolute one
        // under the scratch home.
        QTest::newRow("a file outside the manifest folders")
            << QStringList{QStringLiteral(".config/chromium/"), QStringLiteral("notes.txt")}
            << QStringList{QStringLiteral("file notes.txt")}
            << QStringList{QStringLiteral("notes.txt")};
        QTest::newRow("another host's manifest")
            << QStringList{hosts + u'/', hosts + QStringLiteral("/other.json")}
            << QStringList{QStringLiteral("file ") + hosts + QStringLiteral("/other.json")}
            << QStringList{hosts + QStringLiteral("/other.json")};
        QTest::newRow("a file at our name that is not our manifest")
            << QStringList{hosts + u'/', hosts + kManifest}
            << QStringList{QStringLiteral("file ") + hosts + kManifest}
            << QStringList{hosts + kManifest};
        QTest::newRow("a wrapper's name holding something else")
            << QStringList{QStringLiteral(".var/app/org.chromium.Chromium/data/tessaly/"),
                           QStringLiteral(".var/app/org.chromium.Chromium/data/tessaly/"
                                          "tessaly-native-host")}
            << QStringList{QStringLiteral("file .var/app/org.chromium.Chromium/data/tessaly/"
                                          "tessaly-native-host")}
            << QStringList{QStringLiteral(".var/app/org.chromium.Chromium/data/tessaly/"
                                          "tessaly-native-host")};
        // Folder lines naming folders install never makes, or that are not empty, must not be
        // removed.
        QTest::newRow("empty folders install never makes")
            << QStringList{QStringLiteral("empty/"), QStringLiteral(".config/chromium/")}
            << QStringList{QStringLiteral("folder empty"), QStringLiteral("folder .config")}
            << QStringList{QStringLiteral("empty/"), QStringLiteral(".config/chromium/")};
    }

    void uninstallObeysNoCraftedRecord() {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, recorded);
        QFETCH(QStringList, kept);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString home = scratch.path();
        makeEntries(home, entries);
        // makeEntries left the files empty; each gets the 9 bytes "precious\n" so kept files can
        // be proven unchanged.
        for (const QString& entry : std::as_const(entries)) {
            QFile file(home + u'/' + entry);
            if (!entry.endsWith(u'/'))
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write("precious\n") == 9);
        }
        QVERIFY(QDir(home).mkpath(QStringLiteral(".config/tessaly")));
        QFile record(home + QStringLiteral("/.config/tessaly/browser-integration.list"));
        QVERIFY(record.open(QIODevice::WriteOnly));
        for (const QString& line : std::as_const(recorded))
            record.write(
                (line.section(u' ', 0, 0) + u' ' + home + u'/' + line.section(u' ', 1)).toUtf8() +
                '\n');
        record.close();

        const Run uninstall = run(home, QStringLiteral("--uninstall-browser-integration"));
        QCOMPARE(uninstall.code, 0);
        for (const QString& entry : std::as_const(kept)) {
            QFileInfo info(home + u'/' + entry);
            QVERIFY2(entry.endsWith(u'/') ? info.isDir() : info.isFile(), qPrintable(entry));
            if (!entry.endsWith(u'/')) {
                QFile file(info.filePath());
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), QByteArray("precious\n"));
                // Each kept file is reported as "left <absolute path>".
                QVERIFY2(uninstall.output.contains(QStringLiteral("left ") + info.filePath()),
                         qPrintable(uninstall.output));
            }
        }
        // The record itself goes, even though nothing it listed was removed.
        QVERIFY(!record.exists());
    }

    // Install writes a whole new file in place of the old one and never through a link.
    void installRefusesLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("folder");
        QTest::newRow("link at the manifest's name")
            << QStringLiteral(".config/chromium/NativeMessagingHosts") + kManifest << false;
        QTest::newRow("host folder is a link")
            << QStringLiteral(".config/chromium/NativeMessagingHosts") << true;
        QTest::newRow("link at the record's name")
            << QStringLiteral(".config/tessaly/browser-integration.list") << false;
    }

    void installRefusesLinks() {
        QFETCH(QString, link);
        QFETCH(bool, folder);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString home = scratch.path();
        makeEntries(home, {QStringLiteral(".config/chromium/NativeMessagingHosts/"),
                           QStringLiteral(".config/tessaly/"), QStringLiteral("elsewhere/")});
        // The link points at elsewhere/target for file rows and at the elsewhere folder itself for
        // the folder row.
        const QString target =
            home + QStringLiteral("/elsewhere") + (folder ? QString() : QStringLiteral("/target"));
        if (!folder) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("precious\n") == 9);
        }
        // Removes what makeEntries made at the link's place, or returns true when nothing is
        // there, so the link can take that place.
        QVERIFY(QDir(home + u'/' + link).removeRecursively());
        QVERIFY(QFile::link(target, home + u'/' + link));
        // Snapshot proving install wrote nothing through the link.
        const QSet<QString> elsewhere = tree(home + QStringLiteral("/elsewhere"));

        const Run install = run(home, QStringLiteral("--install-browser-integration"));
        // Install must fail with exit code 1 and say which file it cannot write.
        QCOMPARE(install.code, 1);
        QVERIFY2(install.output.contains(QStringLiteral("cannot write ")),
                 qPrintable(install.output));
        // The link itself is left in place, not replaced.
        QVERIFY(QFileInfo(home + u'/' + link).isSymLink());
        QCOMPARE(tree(home + QStringLiteral("/elsewhere")), elsewhere);
        if (!folder) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("precious\n"));
        }
    }

    // The extension's Chromium ID comes from the public key of its manifest: the host manifests
    // must name the ID that the browser computes.
    void chromiumIdMatchesTheManifestKey() {
        const QJsonObject manifest = readJson(TestEnvironment::builtAppFolder() +
                                              QStringLiteral("extension/chromium/manifest.json"));
        const QByteArray key =
            QByteArray::fromBase64(manifest.value(QLatin1String("key")).toString().toLatin1());
        QVERIFY(!key.isEmpty());
        // Only the first 32 hex digits of the key's SHA-256 are used.
        const QByteArray hash =
            QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
        QString id;
        for (const char c : hash)
            id += QChar(u'a' + QByteArray(1, c).toInt(nullptr, 16));
        QCOMPARE(id, BrowserIntegration::ChromiumExtensionId);
        const QJsonObject firefox = readJson(TestEnvironment::builtAppFolder() +
                                             QStringLiteral("extension/firefox/manifest.json"));
        // The Firefox ID is read from browser_specific_settings.gecko.id.
        QCOMPARE(firefox.value(QLatin1String("browser_specific_settings"))
                     .toObject()
                     .value(QLatin1String("gecko"))
                     .toObject()
                     .value(QLatin1String("id"))
                     .toString(),
                 BrowserIntegration::FirefoxExtensionId);
    }

    // The store packages hold the unpacked folder's files at their root, byte for byte.
    void storePackagesHoldTheExtension_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("package");
        QTest::newRow("chromium") << QStringLiteral("chromium")
                                  << QStringLiteral("tessaly-chromium.zip");
        QTest::newRow("firefox") << QStringLiteral("firefox")
                                 << QStringLiteral("tessaly-firefox.xpi");
    }

    void storePackagesHoldTheExtension() {
        QFETCH(QString, family);
        QFETCH(QString, package);
        const QString folder = TestEnvironment::builtAppFolder() + QStringLiteral("extension/");
        QProcess list;
        // The script prints each zip entry, sorted by name, with its SHA-256 hex digest, one "name
        // digest" line per entry.
        list.start(QStringLiteral("python3"),
                   {QStringLiteral("-c"),
                    QStringLiteral("import hashlib, sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1])\n"
                                   "for n in sorted(z.namelist()):\n"
                                   "    print(n, hashlib.sha256(z.read(n)).hexdigest())\n"),
                    folder + package});
        QVERIFY(list.waitForFinished(20000));
        QCOMPARE(list.exitCode(), 0);
        QByteArray expected;
        // Built in sorted order, so the package must hold exactly these two files at its root,
        // with the same bytes as the unpacked folder.
        for (const char* name : {"background.js", "manifest.json"}) {
            QFile file(folder + family + u'/' + QLatin1String(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            expected +=
                QByteArray(name) + ' ' +
                QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() + '\n';
        }
        QCOMPARE(list.readAllStandardOutput(), expected);
    }
};

QTEST_GUILESS_MAIN(tst_BrowserIntegration)
#include "tst_browserintegration.moc"
