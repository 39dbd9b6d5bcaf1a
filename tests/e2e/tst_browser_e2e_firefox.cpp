// ctest: serial
// The whole road from Debian's firefox-esr (BrowserEndToEnd), driven over WebDriver BiDi by
// tests/browser/drive-firefox.mjs (puppeteer-core), with the extension installed as a temporary
// add-on, on an account laid out as a new one: Firefox keeps its profiles in
// ~/.config/mozilla/firefox and has made no ~/.mozilla.
#include "support/BrowserEndToEnd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class tst_BrowserEndToEndFirefox : public BrowserEndToEnd {
    Q_OBJECT
public:
    tst_BrowserEndToEndFirefox()
        : BrowserEndToEnd({QStringLiteral("firefox-esr"), QStringLiteral("/usr/bin/firefox-esr"),
                           QStringLiteral("TESSALY_FIREFOX"), QStringLiteral("drive-firefox.mjs"),
                           QStringLiteral("puppeteer-core"), QStringLiteral("firefox"),
                           QStringLiteral("browser@tessaly.net")},
                          QStringLiteral(TESSALY_BROWSER_TEST_DIR)) {}

protected:
    QString prepareAccount(QProcessEnvironment& env) override {
        const QString home = app().env().home();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        const QString profiles = home + QStringLiteral("/.config/mozilla/firefox");
        if (QFileInfo::exists(home + QStringLiteral("/.mozilla")) || !QDir().mkpath(profiles))
            return QString();
        return profiles + QStringLiteral("/tessaly.default-esr");
    }

    // Where Firefox reads the user's host manifests, whatever its profiles' place.
    QString expectedManifest() override {
        return app().env().home() +
               QStringLiteral("/.mozilla/native-messaging-hosts/net.tessaly.native_host.json");
    }

private slots:
    // A host that goes away is tried again after 5 s, then ever more rarely, with one note in
    // the console; once it is back, the extension finds it again.
    void lostHostIsTriedLessOften() {
        const QString connected = QStringLiteral("Tessaly: connected");
        QCOMPARE(waitForBadge(connected), connected);
        QByteArray said;
        QVERIFY2(runTessaly(QStringLiteral("--uninstall-browser-integration"), &said),
                 said.constData());
        QVERIFY2(said.contains("removed " + QFile::encodeName(expectedManifest())),
                 said.constData());
        send("kill-host");
        QTRY_VERIFY_WITH_TIMEOUT(
            lastEvent(QStringLiteral("killed")).value(QLatin1String("count")).toInt() > 0, 10000);
        const QString noHost =
            QStringLiteral("Tessaly: not connected (is the browser integration installed?)");
        QCOMPARE(waitForBadge(noHost), noHost);
        // Two attempts have failed once the next one waits 20 s.
        const auto badge = [this](const char* key) {
            send("badge");
            return lastEvent(QStringLiteral("badge")).value(QLatin1String(key)).toInt();
        };
        QTRY_VERIFY_WITH_TIMEOUT(badge("delay") >= 40000, 90000);
        QCOMPARE(badge("notes"), 1);

        QVERIFY2(runTessaly(QStringLiteral("--install-browser-integration"), &said),
                 said.constData());
        QTRY_COMPARE_WITH_TIMEOUT(waitForBadge(connected), connected, 120000);
        QTRY_COMPARE_WITH_TIMEOUT(badge("delay"), 5000, 10000);
    }

    // A user who takes the extension's access to all sites away sees it on the badge.
    void badgeShowsNoSiteAccess() {
        const QString connected = QStringLiteral("Tessaly: connected");
        QCOMPARE(waitForBadge(connected), connected);
        send("revoke");
        const QString noAccess =
            QStringLiteral("Tessaly: no site access (click to allow access to all sites)");
        QCOMPARE(waitForBadge(noAccess), noAccess);
    }
};

QTEST_MAIN(tst_BrowserEndToEndFirefox)
#include "tst_browser_e2e_firefox.moc"
