#include "download/FileFetch.h"
#include "support/TestHttpServer.h"
#include "support/TestHttpServerThread.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFileFetch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fetch_data();
    void fetch();
    void fetchFailure_data();
    void fetchFailure();
    void fetchToUnwritableTarget();
    void fetchToAppFolder();
    void abortAndRestart();
    void fetchEndsWhileTheCallerIsBusy();

private:
    // Starts a fetch and waits for its one answer, which never comes before start() returns.
    QString fetchNow(const QString& url, const QString& target = QString());
    QString filePath(const QString& name) const { return m_dir->filePath(name); }
    QStringList folderEntries() const {
        return QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Where fetches without a local name land.
    QString m_appFolder;
    TestHttpServer m_server;
};

void TestFileFetch::initTestCase() {
    // The server on 127.0.0.1 is reached directly whatever the environment says about proxies.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_server.listen());
}

void TestFileFetch::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_server.clearRequests();
    m_appFolder = m_dir->path() + QStringLiteral("/app/");
}

QString TestFileFetch::fetchNow(const QString& url, const QString& target) {
    FileFetch fetch(m_appFolder);
    QSignalSpy finished(&fetch, &FileFetch::finished);
    fetch.start(url, target);
    if (finished.count() != 0) {
        qWarning("finished() came from within start()");
        return QStringLiteral("<synchronous>");
    }
    if (!finished.wait(20000) || finished.count() != 1)
        return QStringLiteral("<no single answer>");
    // Nothing more comes after the answer.
    QTest::qWait(20);
    if (finished.count() != 1 || fetch.isRunning())
        return QStringLiteral("<more than one answer>");
    return finished.first().first().toString();
}

void TestFileFetch::fetch_data() {
    QTest::addColumn<int>("framing");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("redirects");

    const int length = int(TestHttpServer::Framing::ContentLength);
    QTest::newRow("small body") << length << qint64(300) << 0;
    QTest::newRow("empty body") << length << qint64(0) << 0;
    QTest::newRow("large body") << length << qint64(3 * 1024 * 1024 + 17) << 0;
    QTest::newRow("no length, ended by closing")
        << int(TestHttpServer::Framing::Close) << qint64(200000) << 0;
    QTest::newRow("chunked") << int(TestHttpServer::Framing::Chunked) << qint64(200000) << 0;
    QTest::newRow("redirects followed") << length << qint64(1000) << 2;
}

void TestFileFetch::fetch() {
    QFETCH(int, framing);
    QFETCH(qint64, size);
    QFETCH(int, redirects);

    TestHttpServer::Response response;
    response.generatedSize = size;
    response.framing = TestHttpServer::Framing(framing);
    response.chunkSize = 50000;
    m_server.setRoute("/krmdata/version.ini", response);
    QString path = "/krmdata/version.ini";
    for (int i = 0; i < redirects; ++i) {
        const QString from = QStringLiteral("/hop%1").arg(i);
        m_server.setRedirect(from, i == 0 ? path : m_server.url(path));
        path = from;
    }
    // An older copy is replaced.
    writeFile(filePath("version.ini"), "old copy");

    QCOMPARE(fetchNow(m_server.url(path), filePath("version.ini")), filePath("version.ini"));
    QCOMPARE(readFile(filePath("version.ini")), TestHttpServer::generatedBytes(0, size));
    QCOMPARE(folderEntries(), QStringList{"version.ini"});

    const QList<TestHttpServer::Request> requests = m_server.requests();
    // Qt may send a request again on a fresh connection when a kept-alive one closes.
    QVERIFY(requests.size() >= redirects + 1);
    QCOMPARE(requests.back().method, QByteArray("GET"));
    QCOMPARE(requests.back().path(), "/krmdata/version.ini");
    // Asks for the newest version, past any cache on the way.
    QVERIFY(requests.front().header("Cache-Control").contains("no-cache"));
}

void TestFileFetch::fetchFailure_data() {
    QTest::addColumn<QString>("path");

    QTest::newRow("not found") << "/missing.ini";
    QTest::newRow("server error") << "/error.ini";
    QTest::newRow("cut before the announced length") << "/cut.ini";
    QTest::newRow("redirect loop") << "/loop.ini";
    QTest::newRow("refused connection") << "refused";
    QTest::newRow("not an address") << "::::";
}

void TestFileFetch::fetchFailure() {
    QFETCH(QString, path);

    m_server.setRoute("/error.ini", 500, {}, "failure page");
    m_server.setRoute("/missing.ini", 404, {}, "not found page");
    TestHttpServer::Response cut;
    cut.generatedSize = 100000;
    cut.cutAfter = 40000;
    cut.chunkSize = 10000;
    m_server.setRoute("/cut.ini", cut);
    m_server.setRedirect("/loop.ini", "/loop.ini");

    QString url = m_server.url(path);
    if (path == "refused") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/v.ini").arg(closed.serverPort());
    } else if (path == "::::") {
        url = path;
    }

    const QString target = filePath("version.ini");
    QCOMPARE(fetchNow(url, target), QString());
    QVERIFY(folderEntries().isEmpty());

    // An earlier copy survives a failed fetch.
    writeFile(target, "earlier copy");
    QCOMPARE(fetchNow(url, target), QString());
    QCOMPARE(readFile(target), QByteArray("earlier copy"));
    QCOMPARE(folderEntries(), QStringList{"version.ini"});
}

void TestFileFetch::fetchToUnwritableTarget() {
    m_server.setRoute("/v.ini", 200, {}, "content");
    QCOMPARE(fetchNow(m_server.url("/v.ini"), filePath("missing/v.ini")), QString());
    QCOMPARE(fetchNow(m_server.url("/v.ini"), m_dir->path()), QString());
    QVERIFY(folderEntries().isEmpty());
}

void TestFileFetch::fetchToAppFolder() {
    m_appFolder = m_dir->path();
    const QByteArray notice = "[Update]\nVersion=2.0.0\n";
    m_server.setRoute("/krmdata/version.ini", 200, {}, notice);

    const QString expected = m_dir->path() + "/version.ini";
    QCOMPARE(fetchNow(m_server.url("/krmdata/version.ini")), expected);
    QCOMPARE(readFile(expected), notice);

    // An address without a name after its last "/" gives no file name.
    QCOMPARE(fetchNow(m_server.url("/krmdata/")), QString());
    QCOMPARE(folderEntries(), QStringList{"version.ini"});
}

void TestFileFetch::abortAndRestart() {
    TestHttpServer::Response stalled;
    stalled.generatedSize = 100000;
    stalled.stallAfter = 1000;
    m_server.setRoute("/stalled.ini", stalled);
    m_server.setRoute("/v.ini", 200, {}, "content");
    const QString target = filePath("version.ini");
    writeFile(target, "earlier copy");

    FileFetch fetch(m_appFolder);
    QSignalSpy finished(&fetch, &FileFetch::finished);
    fetch.start(m_server.url("/stalled.ini"), target);
    QVERIFY(fetch.isRunning());
    QVERIFY(QTest::qWaitFor([&] { return !m_server.requests().isEmpty(); }, 10000));
    fetch.abort();
    QVERIFY(!fetch.isRunning());
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.takeFirst().first().toString(), QString());
    QCOMPARE(readFile(target), QByteArray("earlier copy"));
    QCOMPARE(folderEntries(), QStringList{"version.ini"});

    // A start while a fetch runs ends that one first: one answer for each start, in order.
    fetch.start(m_server.url("/stalled.ini"), target);
    fetch.start(m_server.url("/v.ini"), target);
    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 2; }, 10000));
    QCOMPARE(finished.at(0).first().toString(), QString());
    QCOMPARE(finished.at(1).first().toString(), target);
    QCOMPARE(readFile(target), QByteArray("content"));
    QCOMPARE(folderEntries(), QStringList{"version.ini"});
}

// The reading and writing do not wait for the caller's thread: the file arrives while that thread
// runs no event loop at all (the server has a thread of its own), and only the answer waits.
void TestFileFetch::fetchEndsWhileTheCallerIsBusy() {
    const QByteArray body(1000, 'v');
    const QString target = filePath("version.ini");
    TestHttpServerThread server;
    QVERIFY(server.isListening());
    server.call([&](TestHttpServer& s) { s.setRoute("/busy.ini", 200, {}, body); });

    FileFetch fetch(m_appFolder);
    QSignalSpy finished(&fetch, &FileFetch::finished);
    fetch.start(server.url("/busy.ini"), target);
    QDeadlineTimer deadline(30000);
    while (readFile(target) != body && !deadline.hasExpired())
        QThread::msleep(10);
    QCOMPARE(readFile(target), body);
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toString(), target);
}

QTEST_GUILESS_MAIN(TestFileFetch)
#include "tst_filefetch.moc"
