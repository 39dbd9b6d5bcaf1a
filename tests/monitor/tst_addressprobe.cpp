// The probe of an address the user gave, against a real local server: what it reports, and the
// redirects it follows by the transfer core's rule.
#include "monitor/AddressProbe.h"
#include "support/TestHttpServer.h"

#include <QSignalSpy>
#include <QTest>

class tst_AddressProbe : public QObject {
    Q_OBJECT
private slots:
    // Each row gives either a path on the local server or a whole address. It also gives the text
    // the failure message must contain; an empty text means the probe must answer instead.
    void answers_data() {
        QTest::addColumn<QString>("path");
        // Empty when the probe must answer.
        QTest::addColumn<QString>("failure");
        QTest::newRow("the file") << "/clip.mp4"
                                  << "";
        QTest::newRow("a redirect to it") << "/go"
                                          << "";
        QTest::newRow("a missing file") << "/missing.mp4"
                                        << "404";
        // "/loop" redirects to itself, so the probe keeps following it until its limit and must
        // report that it was redirected more than ten times.
        QTest::newRow("endless redirects") << "/loop"
                                           << "redirected more than 10 times";
        // The address does not start with '/', so it is passed on unchanged and never reaches the
        // local server.
        QTest::newRow("no web address") << "ftp://127.0.0.1/clip.mp4"
                                        << "unsupported address scheme";
    }

    void answers() {
        QFETCH(QString, path);
        QFETCH(QString, failure);
        TestHttpServer server;
        QVERIFY(server.listen());
        // The type is sent in mixed case with a parameter, but the answer must carry plain
        // "video/mp4". The name must come from the disposition, not the path.
        server.setRoute(QStringLiteral("/clip.mp4"), 200,
                        {{"Content-Type", "video/MP4; codecs=x"},
                         {"Content-Disposition", "attachment; filename=\"movie.mp4\""}},
                        QByteArray(300, 'm'));
        server.setRoute(QStringLiteral("/missing.mp4"), 404);
        server.setRedirect(QStringLiteral("/go"), server.url(QStringLiteral("/clip.mp4")));
        server.setRedirect(QStringLiteral("/loop"), server.url(QStringLiteral("/loop")));
        // Paths become addresses on this server; anything else is probed as written.
        const QString address = path.startsWith(u'/') ? server.url(path) : path;

        AddressProbe probe;
        QSignalSpy answered(&probe, &AddressProbe::answered);
        QSignalSpy failed(&probe, &AddressProbe::failed);
        probe.probe(address);
        // Waits up to 30 s for the first report of either kind.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size() + failed.size(), 1, 30000);
        if (failure.isEmpty()) {
            QCOMPARE(answered.size(), 1);
            // For "/go" the reported address is the one handed in, not the redirect's target.
            QCOMPARE(answered[0][0].toString(), address);
            QCOMPARE(answered[0][1].toLongLong(), 300);
            QCOMPARE(answered[0][2].toString(), QStringLiteral("video/mp4"));
            QCOMPARE(answered[0][3].toString(), QStringLiteral("movie.mp4"));
        } else {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed[0][0].toString(), address);
            QVERIFY2(failed[0][1].toString().contains(failure),
                     qPrintable(failed[0][1].toString()));
        }
        // Each probe reports exactly once.
        QTest::qWait(200);
        // Still one report after a further 200 ms, so no second signal followed the first.
        QCOMPARE(answered.size() + failed.size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_AddressProbe)
#include "tst_addressprobe.moc"
