// Resumed and segmented HTTP downloads through the job engine, against a server that serves
// ranges.
#include "download/HttpEngine.h"
#include "download/SegmentedDownload.h"
#include "support/DownloadRecorder.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

using Event = DownloadRecorder::Event;
using Request = TestHttpServer::Request;
constexpr qint64 MiB = 1024 * 1024;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TestHttpServer::Response rangedFile(qint64 size, quint64 seed = 0, QByteArray etag = "\"v1\"") {
    TestHttpServer::Response response;
    response.generatedSize = size;
    response.ranges = true;
    response.seed = seed;
    response.etag = etag;
    return response;
}

// Slow enough that a test can stop it part way.
TestHttpServer::Response slow(TestHttpServer::Response response) {
    response.chunkSize = 32 * 1024;
    response.chunkDelayMs = 10;
    return response;
}

// First bytes of the ranges asked for, sorted ("" stands for a request without a range).
QList<qint64> rangeStarts(const QList<Request>& requests) {
    QList<qint64> starts;
    for (const Request& request : requests) {
        const QByteArray range = request.header("Range");
        starts << (range.isEmpty() ? -1 : range.mid(6).split('-').value(0).toLongLong());
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

} // namespace

Q_DECLARE_METATYPE(TestHttpServer::Response)

class TestSegmented : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        { HttpEngine first; }
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(m_server.listen());
    }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_server.clearRequests();
    }

    void resumeAfterStop_data();
    void resumeAfterStop();
    void segmentTable_data();
    void segmentTable();
    void changedFileStartsOverOnce_data();
    void changedFileStartsOverOnce();
    void failingSegmentIsAskedAgainThenFails();

private:
    QString target() const { return m_dir->filePath("file.bin"); }
    QStringList folderEntries() const {
        return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    }
    // Runs one download to its end; the recorder holds what it told.
    void run(HttpEngine& engine, DownloadRecorder& recorder, const QString& path) {
        engine.start(m_server.url(path), target());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 30000);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    TestHttpServer m_server;
};

void TestSegmented::resumeAfterStop_data() {
    QTest::addColumn<int>("connections");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("continues");

    QTest::newRow("same file") << 1 << "" << true;
    QTest::newRow("same file, told by its date") << 1 << "date" << true;
    QTest::newRow("file changed") << 1 << "new file" << false;
    QTest::newRow("server stopped serving ranges") << 1 << "no ranges" << false;
    QTest::newRow("segmented, same file") << 4 << "" << true;
    QTest::newRow("segmented, file changed") << 4 << "new file" << false;
    // A server that answers the resumed range of its new file anyway: the saved pieces' ETag
    // tells it apart.
    QTest::newRow("file changed, If-Range not heeded") << 1 << "ignores If-Range" << false;
    QTest::newRow("segmented, file changed, If-Range not heeded")
        << 4 << "ignores If-Range" << false;
}

void TestSegmented::resumeAfterStop() {
    QFETCH(int, connections);
    QFETCH(QString, change);
    QFETCH(bool, continues);

    const qint64 size = 6 * MiB;
    TestHttpServer::Response before = rangedFile(size);
    if (change == "date") {
        before.etag.clear();
        before.headers = {{"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}};
    }
    m_server.setRoute("/f.bin", slow(before));

    PieceMap pieces;
    {
        HttpEngine engine;
        engine.setConnections(connections);
        DownloadRecorder recorder(engine);
        recorder.onProgress = [&](qint64 bytes) {
            if (bytes >= size * 4 / 10 && !recorder.ended())
                engine.cancel(true);
        };
        run(engine, recorder, "/f.bin");
        QCOMPARE(recorder.events.back().kind, Event::Cancelled);
        pieces = engine.pieces();
        QCOMPARE(pieces.doneBytes(), recorder.events.back().bytes);
        QCOMPARE(pieces.total, size);
        QCOMPARE(pieces.ifRange(), change == "date" ? QByteArray("Tue, 01 Dec 2026 10:00:00 GMT")
                                                    : QByteArray("\"v1\""));
    }
    QVERIFY(QFileInfo::exists(target() + ".part"));
    // A stopped engine writes nothing more.
    const QByteArray partAtStop = readFile(target() + ".part");
    QTest::qWait(200);
    QCOMPARE(readFile(target() + ".part"), partAtStop);

    TestHttpServer::Response after = before;
    after.chunkDelayMs = 0;
    if (change == "new file" || change == "ignores If-Range") {
        after.seed = 7;
        after.etag = "\"v2\"";
        after.ignoreIfRange = change == "ignores If-Range";
    }
    if (change == "no ranges")
        after.ranges = false;
    m_server.setRoute("/f.bin", after);
    m_server.clearRequests();

    HttpEngine engine;
    engine.setConnections(connections);
    DownloadRecorder recorder(engine);
    engine.setPieces(pieces);
    run(engine, recorder, "/f.bin");
    QCOMPARE(recorder.events.back().kind, Event::Complete);
    QCOMPARE(recorder.events.back().bytes, size);
    QCOMPARE(readFile(target()), TestHttpServer::generatedBytes(0, size, after.seed));
    QCOMPARE(folderEntries(), QStringList{"file.bin"});
    QVERIFY(engine.pieces().isEmpty());

    // The first request asks from where the file stopped, naming the file it came from.
    const QList<Request> requests = m_server.requests();
    QVERIFY(!requests.isEmpty());
    const PieceMap::Range firstGap = pieces.missing().front();
    QCOMPARE(requests.front().header("Range"), "bytes=" + QByteArray::number(firstGap.start) + '-');
    QCOMPARE(requests.front().header("If-Range"), pieces.ifRange());
    if (continues) {
        // Only what was missing is asked for.
        QVERIFY(recorder.progress().front().bytes > pieces.doneBytes());
        for (qint64 start : rangeStarts(requests)) {
            const auto inside = [start](const PieceMap::Range& r) {
                return start >= r.start && start < r.end;
            };
            QVERIFY2(std::none_of(pieces.done.cbegin(), pieces.done.cend(), inside),
                     qPrintable(QString::number(start)));
        }
    } else {
        QVERIFY(recorder.progress().front().bytes <= 512 * 1024);
    }
}

void TestSegmented::segmentTable_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QString>("fault");
    // First bytes of every range asked for, sorted; -1 stands for a request without a range.
    // Empty: not compared (it depends on timing).
    QTest::addColumn<QList<qint64>>("starts");

    QTest::newRow("empty file") << qint64(0) << 4 << "" << QList<qint64>{-1, 0};
    QTest::newRow("1 byte") << qint64(1) << 4 << "" << QList<qint64>{0};
    QTest::newRow("1 MiB - 1") << MiB - 1 << 4 << "" << QList<qint64>{0};
    QTest::newRow("exactly 4 MiB") << 4 * MiB << 4 << "" << QList<qint64>{0, MiB, 2 * MiB, 3 * MiB};
    QTest::newRow("3 MiB over 8 connections")
        << 3 * MiB << 8 << "" << QList<qint64>{0, MiB, 2 * MiB};
    QTest::newRow("one connection") << 4 * MiB << 1 << "" << QList<qint64>{-1};
    QTest::newRow("server without ranges") << 4 * MiB << 4 << "no ranges" << QList<qint64>{0};
    QTest::newRow("a connection cut mid-range")
        << 4 * MiB << 4 << "cut" << QList<qint64>{0, 300 * 1024, MiB, 2 * MiB, 3 * MiB};
    QTest::newRow("a segment answered 200") << 4 * MiB << 4 << "whole" << QList<qint64>{};
}

void TestSegmented::segmentTable() {
    QFETCH(qint64, size);
    QFETCH(int, connections);
    QFETCH(QString, fault);
    QFETCH(QList<qint64>, starts);

    TestHttpServer::Response response = rangedFile(size);
    if (fault == "no ranges")
        response.ranges = false;
    if (fault == "cut") {
        response.cutAfter = 300 * 1024;
        response.cutTimes = 1;
    }
    if (fault == "whole")
        response.wholeAnswerTo = 2;
    m_server.setRoute("/f.bin", response);

    HttpEngine engine;
    engine.setConnections(connections);
    DownloadRecorder recorder(engine);
    run(engine, recorder, "/f.bin");
    QCOMPARE(recorder.events.back().kind, Event::Complete);
    QCOMPARE(recorder.events.back().bytes, size);
    QCOMPARE(engine.fileSize(), size);
    QCOMPARE(readFile(target()), TestHttpServer::generatedBytes(0, size));
    QCOMPARE(folderEntries(), QStringList{"file.bin"});

    // Progress counts every segment and never goes back (but after a fall-back to one
    // connection, which starts over).
    qint64 previous = 0;
    for (const Event& event : recorder.progress()) {
        QVERIFY(event.bytes <= size);
        QVERIFY(event.bytes >= previous || fault == "whole");
        previous = event.bytes;
    }

    const QList<Request> requests = m_server.requests();
    if (!starts.isEmpty())
        QCOMPARE(rangeStarts(requests), starts);
    // Each segment has a connection of its own.
    QSet<int> used;
    for (const Request& request : requests)
        used.insert(request.connection);
    if (fault.isEmpty() && size >= 2 * MiB)
        QCOMPARE(used.size(), requests.size());
}

void TestSegmented::changedFileStartsOverOnce_data() {
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<qint64>("size");       // of the finished file; -1: the download fails
    QTest::addColumn<quint64>("seed");      // of the finished file's bytes
    QTest::addColumn<bool>("changesAgain"); // every answer is another version
    // The first answer (bytes=0-) is one version, every later range another one of the same
    // length, and If-Range is not heeded: the ranges would make a file of two versions.
    TestHttpServer::Response etag = rangedFile(8 * MiB, 0, "\"A\"");
    etag.changesAfter = 1;
    etag.changedEtag = "\"B\"";
    etag.ignoreIfRange = true;
    QTest::newRow("ETag changes") << etag << 8 * MiB << quint64(1) << false;
    TestHttpServer::Response modified = rangedFile(8 * MiB, 0, {});
    modified.headers = {{"Last-Modified", "Mon, 07 Dec 2026 10:00:00 GMT"}};
    modified.changesAfter = 1;
    modified.changedLastModified = "Tue, 08 Dec 2026 10:00:00 GMT";
    modified.ignoreIfRange = true;
    QTest::newRow("Last-Modified changes") << modified << 8 * MiB << quint64(1) << false;
    QTest::newRow("length changes") << rangedFile(4 * MiB) << 5 * MiB << quint64(0) << false;
    // Not a change of the file, but bytes from elsewhere: taken for the range asked, they
    // would land at the wrong place.
    TestHttpServer::Response shiftedFirst = rangedFile(8 * MiB);
    shiftedFirst.shiftRangeOf = 0;
    shiftedFirst.shiftRangeBy = 4096;
    QTest::newRow("first answer starts elsewhere")
        << shiftedFirst << 8 * MiB << quint64(0) << false;
    TestHttpServer::Response shiftedSegment = rangedFile(8 * MiB);
    shiftedSegment.shiftRangeOf = 2;
    shiftedSegment.shiftRangeBy = 4096;
    QTest::newRow("a segment starts elsewhere") << shiftedSegment << 8 * MiB << quint64(0) << false;
    QTest::newRow("changes all the time") << etag << -1LL << quint64(0) << true;
}

// A file that changes on the server while its ranges are fetched starts over from byte 0 once;
// when it changes again the download fails. The target never holds bytes of two versions.
void TestSegmented::changedFileStartsOverOnce() {
    QFETCH(TestHttpServer::Response, response);
    QFETCH(qint64, size);
    QFETCH(quint64, seed);
    QFETCH(bool, changesAgain);
    if (QByteArray(QTest::currentDataTag()) == "length changes") {
        // The file grows under the same validator once the first answer went out.
        connect(&m_server, &TestHttpServer::requestReceived, this, [this] {
            if (m_server.requests().size() == 1)
                m_server.setRoute("/f.bin", rangedFile(5 * MiB));
        });
    }
    if (changesAgain) {
        connect(&m_server, &TestHttpServer::requestReceived, this, [this, response] {
            TestHttpServer::Response next = response;
            next.changesAfter = -1;
            next.seed = quint64(m_server.requests().size());
            next.etag = "\"v" + QByteArray::number(next.seed) + '"';
            m_server.setRoute("/f.bin", next);
        });
    }
    m_server.setRoute("/f.bin", response);
    HttpEngine engine;
    engine.setConnections(4);
    DownloadRecorder recorder(engine);
    run(engine, recorder, "/f.bin");
    m_server.disconnect(this);

    if (size < 0) {
        QCOMPARE(recorder.events.back().kind, Event::Error);
        QCOMPARE(recorder.count(Event::Error), 1);
        const QString text = recorder.events.back().text;
        QVERIFY2(text.contains("the file changed on the server while it was downloading"),
                 qPrintable(text));
        QCOMPARE(folderEntries(), QStringList{"file.bin"});
        QCOMPARE(QFileInfo(target()).size(), 0);
        QVERIFY(engine.pieces().isEmpty());
        return;
    }
    QCOMPARE(recorder.events.back().kind, Event::Complete);
    QVERIFY(readFile(target()) == TestHttpServer::generatedBytes(0, size, seed));
    // Asked again from byte 0 after the change, without a validator of the old version.
    int fromStart = 0;
    for (const Request& request : m_server.requests())
        fromStart += request.header("Range") == "bytes=0-" ? 1 : 0;
    QCOMPARE(fromStart, 2);
}

void TestSegmented::failingSegmentIsAskedAgainThenFails() {
    m_server.setRoute("/f.bin", rangedFile(2 * MiB));
    // Every request after the first is cut before its body.
    connect(&m_server, &TestHttpServer::requestReceived, this, [this] {
        if (m_server.requests().size() == 1) {
            TestHttpServer::Response cut = rangedFile(2 * MiB);
            cut.cutAfter = 0;
            m_server.setRoute("/f.bin", cut);
        }
    });
    HttpEngine engine;
    engine.setConnections(2);
    DownloadRecorder recorder(engine);
    QElapsedTimer clock;
    clock.start();
    run(engine, recorder, "/f.bin");
    m_server.disconnect(this);

    QCOMPARE(recorder.events.back().kind, Event::Error);
    QCOMPARE(recorder.count(Event::Error), 1);
    // The second segment was asked for once and again after each failure, with growing pauses.
    const QList<qint64> starts = rangeStarts(m_server.requests());
    QCOMPARE(starts.count(MiB), 1 + SegmentedDownload::MaxRetries);
    QVERIFY(clock.elapsed() >= SegmentedDownload::RetryDelayMs * 7);
    // A network failure may pass: what the ".part" holds stays for a later start.
    QVERIFY(engine.failureMayPass());
    QVERIFY(QFileInfo::exists(target() + ".part"));
    QVERIFY(!engine.pieces().isEmpty());
}

QTEST_GUILESS_MAIN(TestSegmented)
#include "tst_segmented.moc"
