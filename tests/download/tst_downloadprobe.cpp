// The download engine as a size probe: it reads only until the server has told the length, and
// a probe that fails ends without a word.
#include "download/HttpDownloader.h"
#include "support/DownloadRecorder.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Framing = TestHttpServer::Framing;
using Event = DownloadRecorder::Event;
using Recorder = DownloadRecorder;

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

} // namespace

class TestDownloadProbe : public QObject {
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

void TestDownloadProbe::initTestCase() {
    // The engine turns the system proxy settings on once; the server on 127.0.0.1 is reached
    // directly whatever the environment says about proxies.
    { HttpDownloader first; }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_server.listen());
}

void TestDownloadProbe::init() {
    // Nothing of a probe is stored: a fresh current folder shows it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_server.clearRequests();
}

void TestDownloadProbe::probe_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("redirected");

    QTest::newRow("large, slow") << qint64(8 * 1024 * 1024) << false;
    QTest::newRow("small") << qint64(1000) << false;
    QTest::newRow("redirected") << qint64(8 * 1024 * 1024) << true;
}

void TestDownloadProbe::probe() {
    QFETCH(qint64, size);
    QFETCH(bool, redirected);

    m_server.setRoute("/video.flv", slowBody(size));
    m_server.setRedirect("/watch", "/video.flv");
    const QString url = m_server.url(redirected ? "/watch" : "/video.flv");

    HttpDownloader downloader;
    Recorder recorder(downloader);
    downloader.probe(url, "");
    QCOMPARE(downloader.url(), url);
    // "temp" and the time of day without ":".
    QVERIFY2(QRegularExpression("^temp\\d{6}$").match(downloader.fileName()).hasMatch(),
             qPrintable(downloader.fileName()));
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.isEmpty(), 20000);
    settle(600);

    // One report, with the length; then the read stops and nothing follows.
    QCOMPARE(recorder.events.size(), 1);
    QCOMPARE(recorder.events.front().kind, Event::Progress);
    QCOMPARE(recorder.events.front().fileSize, size);
    QVERIFY(recorder.events.front().bytes <= size);
    QCOMPARE(downloader.fileSize(), size);
    QCOMPARE(m_server.requests().back().path(), "/video.flv");
    // Nothing is stored anywhere.
    QVERIFY(!QFileInfo::exists(downloader.fileName()));
    QVERIFY(folderEntries().isEmpty());
}

void TestDownloadProbe::probeWithoutLength_data() {
    QTest::addColumn<int>("framing");

    QTest::newRow("closed at the end") << int(Framing::Close);
    QTest::newRow("chunked") << int(Framing::Chunked);
}

void TestDownloadProbe::probeWithoutLength() {
    QFETCH(int, framing);

    const qint64 size = 300 * 1024;
    m_server.setRoute("/live", slowBody(size, Framing(framing)));

    HttpDownloader downloader;
    Recorder recorder(downloader);
    downloader.probe(m_server.url("/live"), "");
    // The header block tells no length: one report, and the body is not read on.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.isEmpty(), 20000);
    settle();
    QCOMPARE(recorder.events.size(), 1);
    QVERIFY(recorder.events.front().bytes < size);
    for (const Event& event : recorder.events) {
        QCOMPARE(event.kind, Event::Progress);
        QCOMPARE(event.fileSize, 0);
    }
    QCOMPARE(downloader.fileSize(), 0);
    QVERIFY(!QFileInfo::exists(downloader.fileName()));
}

void TestDownloadProbe::probeThatFails_data() {
    QTest::addColumn<QString>("url");

    QTest::newRow("not found") << "/missing";
    QTest::newRow("server error") << "/error";
    QTest::newRow("refused") << "refused";
    QTest::newRow("empty") << "";
    QTest::newRow("not an address") << "http://";
    QTest::newRow("not HTTP") << "file:///etc/hostname";
}

void TestDownloadProbe::probeThatFails() {
    QFETCH(QString, url);

    // Error pages have a length too; it is not the size of the media.
    m_server.setRoute("/error", 500, {}, QByteArray(5000, 'e'));
    if (url.startsWith('/'))
        url = m_server.url(url);
    else if (url == "refused")
        url = refusedUrl();

    HttpDownloader downloader;
    Recorder recorder(downloader);
    downloader.probe(url, "");
    settle(800);
    QVERIFY(recorder.events.isEmpty());
    QCOMPARE(downloader.fileSize(), 0);
}

void TestDownloadProbe::newProbeReplacesRunningOne() {
    m_server.setRoute("/endless", slowBody(2 * 1024 * 1024, Framing::Chunked));
    TestHttpServer::Response sized;
    sized.generatedSize = 4321;
    m_server.setRoute("/sized", sized);

    HttpDownloader downloader;
    Recorder recorder(downloader);
    downloader.probe(m_server.url("/endless"), "");
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.isEmpty(), 20000);
    recorder.events.clear();

    // The engine is reused for the next candidate: its reports are about that one alone.
    downloader.probe(m_server.url("/sized"), "");
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.events.isEmpty(), 20000);
    settle();
    QCOMPARE(recorder.events.size(), 1);
    QCOMPARE(recorder.events.front().fileSize, 4321);
    QCOMPARE(downloader.url(), m_server.url("/sized"));
}

void TestDownloadProbe::rtmpProbe() {
    HttpDownloader downloader;
    Recorder recorder(downloader);
    downloader.probe("rtmp://127.0.0.1/live", "mp4:clip");
    QCOMPARE(downloader.fileSize(), -1);
    QCOMPARE(downloader.url(), "rtmp://127.0.0.1/live");
    QVERIFY(recorder.events.isEmpty());
    // The size of a stream is never known: told at once, without reading anything.
    QTRY_COMPARE(recorder.events.size(), 1);
    QCOMPARE(recorder.events.front().kind, Event::Progress);
    QCOMPARE(recorder.events.front().bytes, -1);
    QCOMPARE(recorder.events.front().fileSize, -1);
    settle(100);
    QCOMPARE(recorder.events.size(), 1);
}

QTEST_GUILESS_MAIN(TestDownloadProbe)
#include "tst_downloadprobe.moc"
