// The size probe of the offers: it reads only until the server has told the length, stores
// nothing, and ends each probe with exactly one report.
#include "download/SizeProbe.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Framing = TestHttpServer::Framing;

// A slow body: the read is still running while the test looks at it.
TestHttpServer::Response slowBody(qint64 size, Framing framing = Framing::ContentLength) {
    TestHttpServer::Response response;
    response.generatedSize = size;
    response.framing = framing;
    response.chunkSize = 16 * 1024;
    response.chunkDelayMs = 20;
    return response;
}

// Lets the event loop run for a while, to see that nothing more arrives.
void settle(int ms = 400) {
    QTest::qWait(ms);
}

// Every report of a probe, in order.
struct Reports {
    explicit Reports(SizeProbe& probe)
        : answered(&probe, &SizeProbe::answered), failed(&probe, &SizeProbe::failed) {}
    int count() const { return int(answered.size() + failed.size()); }
    QSignalSpy answered;
    QSignalSpy failed;
};

} // namespace

class TestSizeProbe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void probe_data();
    void probe();
    void probeWithoutLength_data();
    void probeWithoutLength();
    void probeThatFails_data();
    void probeThatFails();
    void newProbeReplacesRunningOne();
    void rtmpProbe();

private:
    QStringList folderEntries() const {
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QString refusedUrl() {
        QTcpServer closed;
        if (!closed.listen(QHostAddress::LocalHost))
            return {};
        return QStringLiteral("http://127.0.0.1:%1/file.bin").arg(closed.serverPort());
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    TestHttpServer m_server;
};

void TestSizeProbe::initTestCase() {
    // The probe turns the system proxy settings on once; the server on 127.0.0.1 is reached
    // directly whatever the environment says about proxies.
    { SizeProbe first; }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_server.listen());
}

void TestSizeProbe::init() {
    // Nothing of a probe is stored: a fresh current folder shows it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_server.clearRequests();
}

void TestSizeProbe::probe_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("redirected");
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("large, slow") << qint64(8 * 1024 * 1024) << false << QByteArray() << "";
    QTest::newRow("small, named") << qint64(1000) << false
                                  << QByteArray("attachment; filename=\"clip one.flv\"")
                                  << "clip one.flv";
    QTest::newRow("redirected") << qint64(8 * 1024 * 1024) << true << QByteArray() << "";
}

void TestSizeProbe::probe() {
    QFETCH(qint64, size);
    QFETCH(bool, redirected);
    QFETCH(QByteArray, disposition);
    QFETCH(QString, fileName);

    TestHttpServer::Response body = slowBody(size);
    if (!disposition.isEmpty())
        body.headers.append({"Content-Disposition", disposition});
    m_server.setRoute("/video.flv", body);
    m_server.setRedirect("/watch", "/video.flv");
    const QString url = m_server.url(redirected ? "/watch" : "/video.flv");

    SizeProbe probe;
    Reports reports(probe);
    probe.probe(url, "");
    QCOMPARE(reports.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(reports.count() > 0, 20000);
    settle(600);

    // One report, with the length and the proposed name; then the read stops.
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.answered.size(), 1);
    const QList<QVariant> answer = reports.answered.front();
    QCOMPARE(answer.at(0).toString(), url);
    QCOMPARE(answer.at(1).toLongLong(), size);
    QCOMPARE(answer.at(2).toString(), fileName);
    QCOMPARE(m_server.requests().back().path(), "/video.flv");
    // Nothing is stored anywhere.
    QVERIFY(folderEntries().isEmpty());
}

void TestSizeProbe::probeWithoutLength_data() {
    QTest::addColumn<int>("framing");

    QTest::newRow("closed at the end") << int(Framing::Close);
    QTest::newRow("chunked") << int(Framing::Chunked);
}

void TestSizeProbe::probeWithoutLength() {
    QFETCH(int, framing);

    const qint64 size = 300 * 1024;
    m_server.setRoute("/live", slowBody(size, Framing(framing)));

    SizeProbe probe;
    Reports reports(probe);
    probe.probe(m_server.url("/live"), "");
    // The header block tells no length: one report of 0, and the body is not read on.
    QTRY_VERIFY_WITH_TIMEOUT(reports.count() > 0, 20000);
    settle();
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.answered.size(), 1);
    QCOMPARE(reports.answered.front().at(1).toLongLong(), 0);
    QVERIFY(folderEntries().isEmpty());
}

void TestSizeProbe::probeThatFails_data() {
    QTest::addColumn<QString>("url");

    QTest::newRow("not found") << "/missing";
    QTest::newRow("server error") << "/error";
    QTest::newRow("refused") << "refused";
    QTest::newRow("empty") << "";
    QTest::newRow("not an address") << "http://";
    QTest::newRow("not HTTP") << "file:///etc/hostname";
}

void TestSizeProbe::probeThatFails() {
    QFETCH(QString, url);

    // Error pages have a length too; it is not the size of the media.
    m_server.setRoute("/error", 500, {}, QByteArray(5000, 'e'));
    if (url.startsWith('/'))
        url = m_server.url(url);
    else if (url == "refused")
        url = refusedUrl();

    SizeProbe probe;
    Reports reports(probe);
    probe.probe(url, "");
    QCOMPARE(reports.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(reports.count() > 0, 20000);
    settle();
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.failed.size(), 1);
    QCOMPARE(reports.failed.front().at(0).toString(), url);
}

void TestSizeProbe::newProbeReplacesRunningOne() {
    m_server.setRoute("/endless", slowBody(2 * 1024 * 1024, Framing::Chunked));
    TestHttpServer::Response sized;
    sized.generatedSize = 4321;
    m_server.setRoute("/sized", sized);

    SizeProbe probe;
    Reports reports(probe);
    probe.probe(m_server.url("/endless"), "");
    QTRY_VERIFY_WITH_TIMEOUT(reports.count() > 0, 20000);
    reports.answered.clear();

    // The probe is reused for the next candidates: a replaced one never reports.
    probe.probe("rtmp://127.0.0.1/live", "mp4:clip");
    probe.probe(m_server.url("/sized"), "");
    QTRY_VERIFY_WITH_TIMEOUT(reports.count() > 0, 20000);
    settle();
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.answered.front().at(0).toString(), m_server.url("/sized"));
    QCOMPARE(reports.answered.front().at(1).toLongLong(), 4321);
}

void TestSizeProbe::rtmpProbe() {
    SizeProbe probe;
    Reports reports(probe);
    probe.probe("rtmp://127.0.0.1/live", "mp4:clip");
    QCOMPARE(reports.count(), 0);
    // The size of a stream is never known: told at once, without reading anything.
    QTRY_COMPARE(reports.count(), 1);
    QCOMPARE(reports.answered.front().at(0).toString(), "rtmp://127.0.0.1/live");
    QCOMPARE(reports.answered.front().at(1).toLongLong(), -1);
    settle(100);
    QCOMPARE(reports.count(), 1);
    QVERIFY(m_server.requests().isEmpty());
}

QTEST_GUILESS_MAIN(TestSizeProbe)
#include "tst_sizeprobe.moc"
