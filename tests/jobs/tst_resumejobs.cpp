// Stop and Resume of download jobs in the queue: the job keeps what its ".part" holds, Resume
// asks only for the rest, over the connections the options allow.
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "settings/OptionsStore.h"
#include "support/OptionsBuilder.h"
#include "support/QueueFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <memory>

namespace {

// A mebibyte; the sizes below are multiples of it, so 6 * MiB is 6291456 bytes and 2 * MiB is
// 2097152 bytes.
constexpr qint64 MiB = 1024 * 1024;

} // namespace

class tst_ResumeJobs : public QObject, private QueueFixture {
    Q_OBJECT
private:
    // Builds the queue only when the loaded options report the same connection count that was
    // asked for. A test row therefore never runs with a count the options store changed. Returns
    // false when loading fails or the count differs.
    bool makeQueue(int connections) {
        if (!loadOptions(OptionsBuilder().set(Options::Connections, connections)))
            return false;
        if (options->current().connections() != connections)
            return false;
        QueueFixture::makeQueue(QString(), false);
        return true;
    }

    // Returns the key that addDownload hands back for a request of the server path with its
    // expected size; the tests use this key for every later call on the job.
    QString add(const QString& path, qint64 size) {
        return queue->addDownload(request(path, size));
    }

private slots:
    void init() { QVERIFY(setUpQueue()); }
    void cleanup() { tearDownQueue(); }

    void stopAndResume_data() {
        QTest::addColumn<int>("connections");
        QTest::newRow("one connection") << 1;
        QTest::newRow("three connections") << 3;
    }

    // The first run is throttled and stopped at 40 %. The job must then hold a piece map with the
    // ETag and a ".part" file. The second run, unthrottled, must finish the file byte for byte. It
    // must also start its Range at or past the first piece that was missing at the stop.
    void stopAndResume() {
        QFETCH(int, connections);
        QVERIFY(makeQueue(connections));
        const qint64 size = 6 * MiB;
        TestHttpServer::Response response;
        response.generatedSize = size;
        response.ranges = true;
        response.etag = "\"a\"";
        // Each answer goes out in 32 KiB chunks 10 ms apart, so the first run is still going when
        // the 40 % mark is reached and the stop lands mid-transfer.
        response.chunkSize = 32 * 1024;
        response.chunkDelayMs = 10;
        server->setRoute("/r/clip.flv", response);

        const QString key = add("/r/clip.flv", size);
        // Integer arithmetic: 6291456 * 4 / 10 = 25165824 / 10 = 2516582 bytes must be shown as
        // done before the stop.
        QTRY_VERIFY_WITH_TIMEOUT(job(key).completedBytes >= size * 4 / 10, 20000);
        queue->stop(key);
        QCOMPARE(job(key).state, Job::State::Cancelled);
        // Copied at the stop, so the Range check after the resume compares against what was
        // missing then, not against the map the finished job holds.
        const PieceMap pieces = job(key).pieces;
        QVERIFY(!pieces.isEmpty());
        QCOMPARE(pieces.total, size);
        // The validator kept with the pieces is the ETag the server sent, and it is what the
        // resume must send back as If-Range.
        QCOMPARE(pieces.ifRange(), QByteArray("\"a\""));
        const QString target = folder + job(key).name;
        QVERIFY(QFileInfo(target + ".part").isFile());
        // Each connection asked for a range of its own.
        QSet<int> used;
        // Collects distinct connection numbers from the logged requests: with three connections
        // there must be exactly three, so each one fetched a range of its own.
        for (const auto& request : server->requests())
            used.insert(request.connection);
        QCOMPARE(used.size(), connections);

        // Clearing the log makes requests() hold only the resume's requests. Dropping the delay
        // lets the rest arrive quickly.
        server->clearRequests();
        response.chunkDelayMs = 0;
        server->setRoute("/r/clip.flv", response);
        QVERIFY(queue->start(key));
        QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Finished, 20000);
        // The whole file must equal the server's generated bytes from 0 to size, so the resumed
        // part joins the kept part without a gap or overlap.
        QCOMPARE(fileBytes(target), TestHttpServer::generatedBytes(0, size));
        QVERIFY(!QFileInfo::exists(target + ".part"));
        // A finished job keeps no piece map.
        QVERIFY(job(key).pieces.isEmpty());
        const auto requests = server->requests();
        QVERIFY(!requests.isEmpty());
        // The stopped run may have written a little more after the progress the job showed.
        const QByteArray range = requests.front().header("Range");
        QVERIFY2(range.startsWith("bytes=") && range.endsWith('-'), range.constData());
        // mid(6) drops "bytes=" and chopped(1) drops the trailing '-'. For example,
        // "bytes=2621440-" gives 2621440, which must not be before the start of the first missing
        // piece.
        QVERIFY(range.mid(6).chopped(1).toLongLong() >= pieces.missing().front().start);
        QCOMPARE(requests.front().header("If-Range"), QByteArray("\"a\""));
    }

    // Deleting a stopped job takes its ".part" along; the empty reserved file stays for the
    // reservations record to settle.
    void deleteAfterStopRemovesPart() {
        QVERIFY(makeQueue(1));
        TestHttpServer::Response response;
        response.generatedSize = 2 * MiB;
        response.chunkDelayMs = 20;
        server->setRoute("/d/clip.flv", response);
        const QString key = add("/d/clip.flv", 2 * MiB);
        // Waits only for some progress, so that the ".part" exists when the stop comes.
        QTRY_VERIFY_WITH_TIMEOUT(job(key).completedBytes > 0, 20000);
        queue->stop(key);
        const QString part = folder + job(key).name + ".part";
        QVERIFY(QFileInfo(part).isFile());
        // Only the ".part" is checked after removal.
        queue->remove(key);
        QVERIFY(!QFileInfo::exists(part));
    }
};

// Runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_ResumeJobs)
#include "tst_resumejobs.moc"
