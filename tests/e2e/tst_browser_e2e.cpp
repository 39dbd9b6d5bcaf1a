// ctest: serial
// The whole road from Debian's Chromium (BrowserEndToEnd), driven by tests/browser/drive.mjs
// (playwright-core), with the extension loaded unpacked.
#include "support/BrowserEndToEnd.h"

#include <QDir>
#include <QTest>

class tst_BrowserEndToEnd : public BrowserEndToEnd {
    Q_OBJECT
public:
    tst_BrowserEndToEnd()
        : BrowserEndToEnd({QStringLiteral("chromium"), QStringLiteral("/usr/bin/chromium"),
                           QStringLiteral("TESSALY_CHROMIUM"), QStringLiteral("drive.mjs"),
                           QStringLiteral("playwright-core"), QStringLiteral("chromium"),
                           QStringLiteral("chrome-extension://eodgedilgakpggomdmkbdgakcllojkad/")},
                          QStringLiteral(TESSALY_BROWSER_TEST_DIR)) {}

protected:
    // The profile lies where Chromium looks by default, so the host manifest that the install
    // writes is the one the browser reads.
    QString prepareAccount(QProcessEnvironment&) override {
        const QString profile = app().env().configHome() + QStringLiteral("/chromium");
        return QDir().mkpath(profile) ? profile : QString();
    }

    QString expectedManifest() override {
        return app().env().configHome() +
               QStringLiteral("/chromium/NativeMessagingHosts/net.tessaly.native_host.json");
    }
};

QTEST_MAIN(tst_BrowserEndToEnd)
#include "tst_browser_e2e.moc"
