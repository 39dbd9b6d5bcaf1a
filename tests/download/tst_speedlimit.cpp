// Speed limits against a local server: the global limit and a download's own hold over all its
// connections and over several downloads, which share what passes; the switch lifts the global
// one. Only lower bounds of time are checked (a limit must never let more through); how close
// the rate comes to the limit is the benchmarks' business.
#include "download/HttpEngine.h"
#include "download/SpeedLimit.h"
#include "download/StreamEngine.h"
#include "settings/Options.h"
#include "support/TestHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr qint64 KiB = 1024;

TestHttpServer::Response rangedFile(qint64 size, quint64 seed = 0) {
    TestHttpServer::Response response;
    response.generatedSize = size;
    response.ranges = true;
    response.seed = seed;
    response.etag = "\"s" + QByteArray::number(seed) + '"';
    return response;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The least time size bytes take at rate, less the bucket's first burst and some slack for the
// clock.
qint64 leastMs(qint64 size, qint64 rate) {
    return (size - rate / 10) * 1000 / rate * 9 / 10;
}

} // namespace

class TestSpeedLimit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(m_server.listen());
    }
    void cleanup() {
        SpeedLimit::global().setRate(0);
        SpeedLimit::global().setEnabled(true);
    }
    void downloadLimits_data();
    void downloadLimits();
    void jobsShareTheGlobalLimit();
    void switchLiftsTheGlobalLimit();
    void streamSegmentsLimited();
    void settingKey();

private:
    TestHttpServer m_server;
    QTemporaryDir m_dir;
};

void TestSpeedLimit::downloadLimits_data() {
    QTest::addColumn<int>("connections");
    QTest::addColumn<qint64>("global");
    QTest::addColumn<qint64>("own");
    QTest::newRow("global, one connection") << 1 << 512 * KiB << 0LL;
    QTest::newRow("global, four connections") << 4 << 512 * KiB << 0LL;
    QTest::newRow("own, four connections") << 4 << 0LL << 512 * KiB;
    QTest::newRow("own below global") << 2 << 4096 * KiB << 384 * KiB;
}

// Whatever the connections, the file takes at least its size over the tighter limit, and
// arrives whole.
void TestSpeedLimit::downloadLimits() {
    QFETCH(int, connections);
    QFETCH(qint64, global);
    QFETCH(qint64, own);
    const qint64 size = 3 * 1024 * KiB;
    m_server.setRoute("/f.bin", rangedFile(size));
    SpeedLimit::global().setRate(global);
    HttpEngine engine;
    engine.setConnections(connections);
    engine.setSpeedLimit(own);
    QSignalSpy completed(&engine, &HttpEngine::completed);
    QSignalSpy failed(&engine, &HttpEngine::failed);
    const QString target = m_dir.filePath(QStringLiteral("%1.bin").arg(QTest::currentDataTag()));
    QElapsedTimer clock;
    clock.start();
    engine.start(m_server.url("/f.bin"), target);
    QVERIFY(QTest::qWaitFor([&] { return !completed.isEmpty() || !failed.isEmpty(); }, 120000));
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed[0][0].toString()));
    const qint64 rate = own > 0 ? std::min(own, global > 0 ? global : own) : global;
    QVERIFY2(elapsed >= leastMs(size, rate), qPrintable(QString::number(elapsed)));
    QVERIFY(readFile(target) == TestHttpServer::generatedBytes(0, size));
}

// Two downloads under one global limit take at least their sum over it, and share it: when the
// first ends, the second has most of its file too.
void TestSpeedLimit::jobsShareTheGlobalLimit() {
    const qint64 size = 1536 * KiB;
    const qint64 rate = 512 * KiB;
    m_server.setRoute("/a.bin", rangedFile(size, 1));
    m_server.setRoute("/b.bin", rangedFile(size, 2));
    SpeedLimit::global().setRate(rate);
    HttpEngine a;
    HttpEngine b;
    a.setConnections(2);
    b.setConnections(2);
    QSignalSpy aDone(&a, &HttpEngine::completed);
    QSignalSpy bDone(&b, &HttpEngine::completed);
    qint64 otherAtFirstEnd = -1;
    connect(&a, &HttpEngine::completed, this, [&] {
        if (otherAtFirstEnd < 0)
            otherAtFirstEnd = b.pieces().doneBytes();
    });
    connect(&b, &HttpEngine::completed, this, [&] {
        if (otherAtFirstEnd < 0)
            otherAtFirstEnd = a.pieces().doneBytes();
    });
    QElapsedTimer clock;
    clock.start();
    a.start(m_server.url("/a.bin"), m_dir.filePath("a.bin"));
    b.start(m_server.url("/b.bin"), m_dir.filePath("b.bin"));
    QVERIFY(QTest::qWaitFor([&] { return !aDone.isEmpty() && !bDone.isEmpty(); }, 120000));
    QVERIFY2(clock.elapsed() >= leastMs(2 * size, rate),
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(otherAtFirstEnd >= size * 7 / 10, qPrintable(QString::number(otherAtFirstEnd)));
    QVERIFY(readFile(m_dir.filePath("a.bin")) == TestHttpServer::generatedBytes(0, size, 1));
    QVERIFY(readFile(m_dir.filePath("b.bin")) == TestHttpServer::generatedBytes(0, size, 2));
}

// Switched off, the global limit holds nothing back: a file far larger than the limit allows
// in the test's time arrives; switched on again, the limit holds.
void TestSpeedLimit::switchLiftsTheGlobalLimit() {
    const qint64 size = 32 * 1024 * KiB;
    m_server.setRoute("/big.bin", rangedFile(size, 3));
    SpeedLimit::global().setRate(16 * KiB);
    QSignalSpy switched(&SpeedLimit::global(), &SpeedLimit::enabledChanged);
    SpeedLimit::global().setEnabled(false);
    QCOMPARE(switched.size(), 1);
    QVERIFY(!SpeedLimit::global().isLimiting());
    HttpEngine engine;
    engine.setConnections(2);
    QSignalSpy completed(&engine, &HttpEngine::completed);
    engine.start(m_server.url("/big.bin"), m_dir.filePath("big.bin"));
    // At the limit this would take over half an hour.
    QVERIFY(completed.wait(120000));
    SpeedLimit::global().setEnabled(true);
    QVERIFY(SpeedLimit::global().isLimiting());
    QVERIFY(SpeedLimit::global().take(1024 * KiB) <= 16 * KiB / 10);
}

// A stream's segments draw from its own limit as they arrive.
void TestSpeedLimit::streamSegmentsLimited() {
    const qint64 segment = 256 * KiB;
    QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 4; ++i) {
        TestHttpServer::Response body;
        body.generatedSize = segment;
        body.seed = quint64(10 + i);
        m_server.setRoute(QStringLiteral("/s/%1.ts").arg(i), body);
        playlist += "#EXTINF:2,\n" + QByteArray::number(i) + ".ts\n";
    }
    m_server.setRoute("/s/index.m3u8", 200, {}, playlist + "#EXT-X-ENDLIST\n");
    const qint64 rate = 384 * KiB;
    StreamEngine downloader;
    downloader.setSpeedLimit(rate);
    QSignalSpy completed(&downloader, &StreamEngine::completed);
    QSignalSpy failed(&downloader, &StreamEngine::failed);
    QElapsedTimer clock;
    clock.start();
    downloader.start(m_server.url("/s/index.m3u8"), m_dir.filePath("stream"), 0, {});
    QVERIFY(QTest::qWaitFor([&] { return !completed.isEmpty() || !failed.isEmpty(); }, 120000));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed[0][0].toString()));
    QVERIFY2(clock.elapsed() >= leastMs(4 * segment, rate),
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(readFile(m_dir.filePath("stream/t0-000002.seg")),
             TestHttpServer::generatedBytes(0, segment, 12));
}

void TestSpeedLimit::settingKey() {
    const Options::KeyInfo& info = Options::keyInfo(Options::SpeedLimit);
    QCOMPARE(info.section, QStringLiteral("Download"));
    QCOMPARE(info.name, QStringLiteral("Limit download speed to"));
    QCOMPARE(Options::resetValue(Options::SpeedLimit).toInt(), 0);
    Options options;
    options.set(Options::SpeedLimit, Options::fromStored(Options::SpeedLimit, "512"));
    QCOMPARE(options.speedLimitBytes(), 512 * KiB);
    QCOMPARE(Options::fromStored(Options::SpeedLimit, "-5").toInt(), 0);
}

QTEST_GUILESS_MAIN(TestSpeedLimit)
#include "tst_speedlimit.moc"
