// ctest: serial
// The whole road from Debian's firefox-esr (BrowserEndToEnd), driven over WebDriver BiDi by
// tests/browser/drive-firefox.mjs (puppeteer-core), with the extension installed as a temporary
// add-on, on an account laid out as a new one: Firefox keeps its profiles in
// ~/.config/mozilla/firefox and has made no ~/.mozilla.
#include "support/BrowserEndToEnd.h"

#include <QDir>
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
