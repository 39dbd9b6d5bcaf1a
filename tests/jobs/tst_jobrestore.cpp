// Jobs of every kind brought to every end, the queue ended and started again over the same list:
// the restored row is of the same kind and state, and Start does what it did before the
// restart, never writing one kind's bytes over another's file. Failures that may pass keep what
// the ".part" holds and are tried again. Real queue, real HTTP server on 127.0.0.1, real ffmpeg.
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobStore.h"
#include "jobs/JobTexts.h"
#include "settings/OptionsStore.h"
#include "support/OptionsBuilder.h"
#include "support/QueueFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// Bytes in one MiB. Every file-kind job here is 3 * MiB, which is 3145728 bytes, both as the size
// add() declares and as the size the server generates.
constexpr qint64 MiB = 1024 * 1024;

// True only for more than 1000 bytes with "ftyp" at offset 4, where an ISO media file puts its
// first box type. A playlist's text or an empty reservation fails this test.
bool isJoinedVideo(const QByteArray& bytes) {
    return bytes.size() > 1000 && bytes.mid(4, 4) == "ftyp";
}

// File is a plain route without ranges. Segmented is the same route served with ranges, an ETag
// and three connections. Stream is an HLS playlist with its .ts segments.
enum class Kind { File, Segmented, Stream };
// How the first run leaves the job before the queue is ended: run to its end, stopped by key,
// failed by 503 after dropped connections, or ended with the whole queue through stopAll.
enum class End { Finished, Stopped, Failed, Interrupted };

} // namespace

// Every test function gets a fresh queue from init and cleanup. It loads options, builds the queue
// over listPath(), routes the fixture's server, and reads rows through job(key) and the model.
class tst_JobRestore : public QObject, private QueueFixture {
    Q_OBJECT
private:
    // Filled once by initTestCase with the playlist and segments that ffmpeg writes. Every test
    // function serves from it.
    QTemporaryDir fixtures;
    // Names of the .ts segments. The stream tests treat the last one as the segment that fails and
    // the ones before it as the segments fetched.
    QStringList segments;

    // Fails when the options do not load, or when the loaded retry and resume-at-start flags
    // differ from those asked for. A test therefore never runs under settings other than the ones
    // it names.
    bool loadOptions(int connections, bool retry, bool resumeAtStart) {
        return QueueFixture::loadOptions(OptionsBuilder()
                                             .set(Options::Connections, connections)
                                             .set(Options::RetryFailed, retry)
                                             .set(Options::ResumeAtStart, resumeAtStart)) &&
               options->current().retryFailed() == retry &&
               options->current().resumeAtStart() == resumeAtStart;
    }
    // Each call builds a queue over the same listPath(). A restart is played out as endQueue
    // followed by makeQueue, which reads the list the first queue left.
    void makeQueue() { QueueFixture::makeQueue(listPath(), true); }

    // The file route: slow enough to stop, failing with 503 once told to.
    void fileRoute(Kind kind, qint64 size, int chunkDelayMs, int status = 200) {
        TestHttpServer::Response r;
        r.status = status;
        // Any status other than 200 is sent bare. With 200 the server generates size bytes in 32
        // KiB chunks, waiting chunkDelayMs before each. For example, 3 MiB is 96 chunks, so at 30
        // ms a chunk the body takes about 2.9 s. That is long enough to catch the job mid-way.
        if (status == 200) {
            r.generatedSize = size;
            r.chunkSize = 32 * 1024;
            r.chunkDelayMs = chunkDelayMs;
            r.ranges = kind == Kind::Segmented;
            if (r.ranges)
                r.etag = "\"v1\"";
        }
        server->setRoute(QStringLiteral("/f/clip.flv"), r);
    }
    // The playlist is always served whole with status 200. Only the segments take the status and
    // the delay, so a failing status reaches segments but never the playlist. Each segment is sent
    // in chunks of 4096 bytes.
    void streamRoutes(int chunkDelayMs, int status = 200) {
        TestHttpServer::Response playlist;
        playlist.bodyFile = fixtures.filePath(QStringLiteral("index.m3u8"));
        server->setRoute(QStringLiteral("/s/index.m3u8"), playlist);
        for (const QString& name : segments) {
            TestHttpServer::Response r;
            r.status = status;
            if (status == 200) {
                r.bodyFile = fixtures.filePath(name);
                r.chunkSize = 4096;
                r.chunkDelayMs = chunkDelayMs;
            }
            server->setRoute(QStringLiteral("/s/") + name, r);
        }
    }
    // File kinds are always routed at 3 MiB, matching the size that add() declares.
    void routes(Kind kind, int chunkDelayMs, int status = 200) {
        if (kind == Kind::Stream)
            streamRoutes(chunkDelayMs, status);
        else
            fileRoute(kind, 3 * MiB, chunkDelayMs, status);
    }

    // Returns the queue's key for the new row. Streams are flagged as stream and declare no size;
    // file kinds declare 3 MiB. The format is the no-conversion caption for the extension.
    QString add(Kind kind) {
        JobQueue::DownloadRequest r;
        r.folder = folder;
        if (kind == Kind::Stream) {
            r.address = server->url(QStringLiteral("/s/index.m3u8"));
            r.baseName = QStringLiteral("show");
            r.extension = QStringLiteral("mp4");
            r.stream = true;
        } else {
            r.address = server->url(QStringLiteral("/f/clip.flv"));
            r.baseName = QStringLiteral("clip");
            r.extension = QStringLiteral("flv");
            r.size = 3 * MiB;
        }
        r.format = JobTexts::noConversionCaption(r.extension);
        return queue->addDownload(r);
    }

    // What the finished file of this kind must hold.
    bool rightBytes(Kind kind, const QString& path) const {
        // A stream's joined output is checked only for its shape, because ffmpeg's bytes are not
        // fixed. File kinds must equal the server's generated bytes from 0 to 3 MiB exactly.
        const QByteArray bytes = fileBytes(path);
        if (kind == Kind::Stream)
            return isJoinedVideo(bytes);
        return bytes == TestHttpServer::generatedBytes(0, 3 * MiB);
    }

private slots:
    // Without ffmpeg, every test of the class is skipped. Otherwise ffmpeg makes 4 s of a 25 fps
    // test picture in H.264 with a keyframe every 25 frames. It cuts this into 1 s HLS segments
    // named s000.ts onward, under a VOD playlist that lists all of them.
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is not installed");
        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(fixtures.path());
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner",
                                                "-loglevel",
                                                "error",
                                                "-nostdin",
                                                "-y",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "testsrc=size=320x180:rate=25:duration=4",
                                                "-c:v",
                                                "libx264",
                                                "-preset",
                                                "ultrafast",
                                                "-g",
                                                "25",
                                                "-f",
                                                "hls",
                                                "-hls_time",
                                                "1",
                                                "-hls_list_size",
                                                "0",
                                                "-hls_playlist_type",
                                                "vod",
                                                "-hls_segment_filename",
                                                "s%03d.ts",
                                                "index.m3u8"});
        // The wait allows two minutes. A non-zero exit fails with ffmpeg's merged output as the
        // message.
        QVERIFY(ffmpeg.waitForFinished(120000));
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAll().constData());
        segments = QDir(fixtures.path()).entryList({QStringLiteral("*.ts")}, QDir::Files);
        // At least three segments lets the stream tests fail the last one while others before it
        // are already fetched.
        QVERIFY(segments.size() >= 3);
    }
    void init() { QVERIFY(setUpQueue()); }
    void cleanup() { tearDownQueue(); }

    // Three kinds times four ends give 12 rows, named like "segmented failed". The enums travel as
    // ints.
    void restartEachKindAndEnd_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("end");
        const std::pair<Kind, const char*> kinds[] = {
            {Kind::File, "file"}, {Kind::Segmented, "segmented"}, {Kind::Stream, "stream"}};
        const std::pair<End, const char*> ends[] = {{End::Finished, "finished"},
                                                    {End::Stopped, "stopped"},
                                                    {End::Failed, "failed"},
                                                    {End::Interrupted, "interrupted"}};
        for (const auto& [kind, kindName] : kinds) {
            for (const auto& [end, endName] : ends)
                QTest::addRow("%s %s", kindName, endName) << int(kind) << int(end);
        }
    }
    void restartEachKindAndEnd() {
        QFETCH(int, kind);
        QFETCH(int, end);
        const auto k = Kind(kind);
        const auto e = End(end);
        // Three connections let the segmented piece map have gaps. Retry and resume at start are
        // both off, so after the restart nothing runs unless Start is called.
        QVERIFY(loadOptions(k == Kind::Segmented ? 3 : 1, false, false));
        makeQueue();
        // Only the Finished end is served at full speed. The others wait 30 ms a chunk so the job
        // can be caught downloading.
        routes(k, e == End::Finished ? 0 : 30);
        const QString key = add(k);
        if (e == End::Finished) {
            QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Finished, 60000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Downloading, 30000);
            // File kinds wait for more than 256 KiB, so the end lands with bytes on disk. A stream
            // is ended as soon as it downloads.
            if (k != Kind::Stream)
                QTRY_VERIFY_WITH_TIMEOUT(job(key).pieces.doneBytes() > 256 * 1024, 30000);
            if (e == End::Stopped) {
                queue->stop(key);
            } else if (e == End::Interrupted) {
                queue->stopAll();
            } else {
                // The routes turn to 503 and open connections are dropped, so the running request
                // breaks and any new one is refused. Retry is off, so the job stays Failed.
                routes(k, 0, 503);
                server->dropConnections();
                QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Failed, 60000);
            }
        }
        // A copy of the row, read before endQueue, along with the file's bytes. It is compared
        // against the restored row and, for a finished job, against the file after its second
        // download.
        const Job before = job(key);
        const QString file = before.folder + before.name;
        const QByteArray finishedBytes = fileBytes(file);
        endQueue();

        // Started again over the saved list.
        routes(k, 0);
        server->clearRequests();
        makeQueue();
        QCOMPARE(queue->count(), 1);
        const Job& restored = job(key);
        // A stop by key comes back Cancelled, while stopAll comes back Interrupted.
        const Job::State expected = e == End::Finished  ? Job::State::Finished
                                    : e == End::Stopped ? Job::State::Cancelled
                                    : e == End::Failed  ? Job::State::Failed
                                                        : Job::State::Interrupted;
        QCOMPARE(restored.state, expected);
        QCOMPARE(restored.stream, k == Kind::Stream);
        QCOMPARE(restored.pieces, before.pieces);
        QCOMPARE(restored.name, before.name);
        const QString completed = model->index(0, JobTexts::ColCompleted).data().toString();
        if (k == Kind::Segmented && e != End::Finished) {
            // The bytes on disk, not the empty reservation's size.
            QVERIFY(restored.pieces.doneBytes() > 0);
            QCOMPARE(completed, JobTexts::megabytesText(double(restored.pieces.doneBytes())));
            // The .part must hold at least up to the end of the last done range, so a resume has
            // the bytes its piece map claims.
            QVERIFY(QFileInfo(file + QStringLiteral(".part")).size() >=
                    restored.pieces.done.last().end);
        }

        // For a finished job, Start refuses without a request and asks once through restartAsked,
        // whose second argument names the file. restartFinished then downloads under a new name.
        if (e == End::Finished) {
            QVERIFY(rightBytes(k, file));
            QSignalSpy asked(queue.get(), &JobQueue::restartAsked);
            QVERIFY(!queue->start(key));
            QCOMPARE(asked.count(), 1);
            QVERIFY(asked.first().at(1).toString().contains(before.name));
            QCOMPARE(job(key).state, Job::State::Finished);
            QVERIFY(server->requests().isEmpty());
            // Yes: the file is downloaded again beside the one there, which stays as it was.
            QVERIFY(queue->restartFinished(key));
            QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Finished, 60000);
            QVERIFY(job(key).name != before.name);
            QVERIFY(rightBytes(k, folder + job(key).name));
            QCOMPARE(fileBytes(file), finishedBytes);
            return;
        }
        // Start resumes under the same name. The folder must end with exactly that one file,
        // leaving no .part and no second copy.
        QVERIFY(queue->start(key));
        QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Finished, 60000);
        QCOMPARE(job(key).name, before.name);
        QVERIFY2(rightBytes(k, file), qPrintable(file));
        const QList<TestHttpServer::Request> asked = server->requests();
        QVERIFY(!asked.isEmpty());
        if (k == Kind::Stream) {
            // Never the playlist fetched as the file's body.
            for (const auto& r : asked)
                QVERIFY(r.path().startsWith(QLatin1String("/s/")));
        } else if (k == Kind::Segmented) {
            // Continued from the piece map.
            QCOMPARE(asked.first().header("Range"),
                     "bytes=" + QByteArray::number(before.pieces.missing().first().start) + '-');
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{before.name});
    }

    // A list of the first version never said that a job was a stream: a finished job whose
    // address is a playlist is read as one, and Start never fetches the playlist over its file.
    void firstVersionPlaylistStaysAStream() {
        // The hand-written version-1 list has no stream field, so the queue must infer the stream
        // from the playlist address.
        QVERIFY(loadOptions(1, false, false));
        streamRoutes(0);
        const QString target = folder + QStringLiteral("show.mp4");
        QFile video(target);
        QVERIFY(video.open(QIODevice::WriteOnly));
        // The file is 4 zero bytes, then "ftyp", then 2000 'v': 2008 bytes that pass
        // isJoinedVideo. The size check at the end shows this file was left untouched.
        video.write(QByteArray(4, '\0') + "ftyp" + QByteArray(2000, 'v'));
        video.close();
        QJsonObject saved{{"key", "Key1"},
                          {"kind", "download"},
                          {"state", "finished"},
                          {"folder", folder},
                          {"name", "show.mp4"},
                          {"originalName", "show.mp4"},
                          {"requestedBase", "show"},
                          {"extension", "mp4"},
                          {"createdFile", true},
                          {"format", JobTexts::noConversionCaption(QStringLiteral("mp4"))},
                          {"address", server->url(QStringLiteral("/s/index.m3u8"))},
                          {"hasRun", true}};
        const QJsonObject root{
            {"format", "tessaly-jobs"}, {"version", 1}, {"jobs", QJsonArray{saved}}};
        const QByteArray list = QJsonDocument(root).toJson();
        QFile file(listPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(list);
        file.close();
        makeQueue();
        QCOMPARE(queue->count(), 1);
        QVERIFY(job(QStringLiteral("Key1")).stream);
        QVERIFY(!queue->start(QStringLiteral("Key1")));
        QVERIFY(queue->restartFinished(QStringLiteral("Key1")));
        // The job is waited on until it ends, and then it must be Finished. A failure prints the
        // failure reason.
        QTRY_VERIFY_WITH_TIMEOUT(job(QStringLiteral("Key1")).isEnded(), 60000);
        QVERIFY2(job(QStringLiteral("Key1")).state == Job::State::Finished,
                 qPrintable(job(QStringLiteral("Key1")).failureReason));
        QVERIFY(isJoinedVideo(fileBytes(folder + job(QStringLiteral("Key1")).name)));
        QVERIFY(!fileBytes(target).contains("#EXTM3U"));
        QCOMPARE(fileBytes(target).size(), 2008);
    }

    // The server drops the connection at 40 %: the ".part" stays, and the job tries again by
    // itself with a range past 0; the file is the server's, byte for byte.
    void droppedConnectionIsRetriedWithRange() {
        // Retry and resume at start are on, so the failed job is tried again by itself.
        QVERIFY(loadOptions(1, true, true));
        const qint64 size = 3 * MiB;
        TestHttpServer::Response r;
        r.generatedSize = size;
        r.ranges = true;
        r.etag = "\"v1\"";
        // Cut after 3145728 * 4 / 10 = 1258291 bytes, and only once, so the second attempt gets
        // the whole rest.
        r.cutAfter = size * 4 / 10;
        r.cutTimes = 1;
        server->setRoute(QStringLiteral("/f/clip.flv"), r);
        makeQueue();
        const QString key = add(Kind::File);
        // The cut first shows as Failed with a retry scheduled and the .part kept. Only then is
        // the job awaited to finish.
        QTRY_VERIFY_WITH_TIMEOUT(job(key).state == Job::State::Failed, 30000);
        QVERIFY(job(key).retryMayHelp);
        QVERIFY(job(key).retryScheduled);
        QVERIFY(job(key).pieces.doneBytes() > 0);
        QVERIFY(QFileInfo(folder + job(key).name + QStringLiteral(".part")).isFile());
        QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Finished, 60000);
        QCOMPARE(fileBytes(folder + job(key).name), TestHttpServer::generatedBytes(0, size));
        const QList<TestHttpServer::Request> asked = server->requests();
        // Exactly two requests: the first is cut, and the retry asks for a range starting past 0
        // with If-Range "v1".
        QCOMPARE(asked.size(), 2);
        const QByteArray range = asked.at(1).header("Range");
        QVERIFY2(range.startsWith("bytes=") && range.mid(6).split('-').value(0).toLongLong() > 0,
                 range.constData());
        QCOMPARE(asked.at(1).header("If-Range"), QByteArray("\"v1\""));
    }

    // What a wait cannot mend fails at once; a server error is tried again, at most three times.
    void failuresAndRetries_data() {
        // 404 and 403 are not retried. 503 is retried.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retry");
        QTest::newRow("404") << 404 << false;
        QTest::newRow("403") << 403 << false;
        QTest::newRow("503") << 503 << true;
    }
    void failuresAndRetries() {
        QFETCH(int, status);
        QFETCH(bool, retry);
        QVERIFY(loadOptions(1, true, true));
        // Only a status is routed, with no body, for every attempt.
        server->setRoute(QStringLiteral("/f/clip.flv"), status);
        makeQueue();
        const QString key = add(Kind::File);
        QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Failed, 30000);
        QCOMPARE(job(key).retryMayHelp, retry);
        QCOMPARE(job(key).retryScheduled, retry);
        QCOMPARE(model->index(0, 0).data(JobListModel::StateMarkRole).toInt(),
                 int(JobTexts::Mark::Failed));
        QVERIFY(
            model->index(0, 0).data(Qt::ToolTipRole).toString().contains(QString::number(status)));
        // A failure that will not be retried must have made exactly one request.
        if (!retry) {
            QCOMPARE(server->requests().size(), 1);
            return;
        }
        // The first automatic attempt follows after its pause, and fails the same way.
        QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(job(key).state == Job::State::Failed, 30000);
        QCOMPARE(job(key).retries, 2);
        // Deleting the row ends its attempts.
        queue->remove(key);
        // Waits one second past RetryDelaysMs[1]. The request count staying at 2 shows the removed
        // row made no further attempt.
        QTest::qWait(JobQueue::RetryDelaysMs[1] + 1000);
        QCOMPARE(server->requests().size(), 2);
    }

    // A stream's playlist or segment kept away by the network or a server error is tried again
    // by the same schedule, continuing with the segments already fetched; a 4xx fails at once.
    void streamFailuresAndRetries_data() {
        // cut means a 200 response of the last segment that stops after 100 bytes. retry is the
        // expected outcome for each row.
        QTest::addColumn<bool>("playlist");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("retry");
        QTest::newRow("segment 404") << false << 404 << false << false;
        QTest::newRow("segment 503") << false << 503 << false << true;
        QTest::newRow("segment cut") << false << 200 << true << true;
        QTest::newRow("playlist 404") << true << 404 << false << false;
        QTest::newRow("playlist 503") << true << 503 << false << true;
    }
    void streamFailuresAndRetries() {
        QFETCH(bool, playlist);
        QFETCH(int, status);
        QFETCH(bool, cut);
        QFETCH(bool, retry);
        QVERIFY(loadOptions(1, true, true));
        streamRoutes(0);
        // Either the playlist or the last segment fails. Every other route is served normally.
        const QString failing =
            QStringLiteral("/s/") + (playlist ? QStringLiteral("index.m3u8") : segments.last());
        TestHttpServer::Response broken;
        broken.status = status;
        if (cut) {
            broken.bodyFile = fixtures.filePath(segments.last());
            broken.cutAfter = 100;
        }
        server->setRoute(failing, broken);
        makeQueue();
        const QString key = add(Kind::Stream);
        QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Failed, 60000);
        QCOMPARE(job(key).retryMayHelp, retry);
        QCOMPARE(job(key).retryScheduled, retry);
        if (!retry)
            return;
        // The segments before the failing one stay fetched.
        const qint64 kept = playlist ? 0 : segments.size() - 1;
        QCOMPARE(job(key).pieces.doneBytes(), kept);
        server->clearRequests();
        // Healthy routes are restored, and the scheduled retry must finish the job.
        streamRoutes(0);
        QTRY_COMPARE_WITH_TIMEOUT(job(key).state, Job::State::Finished, 60000);
        QVERIFY(isJoinedVideo(fileBytes(folder + job(key).name)));
        // Only what was missing is asked for again.
        QStringList asked;
        for (const TestHttpServer::Request& r : server->requests())
            asked << r.path();
        // None of the kept segments may be asked for again, but the failing last segment must be.
        for (int i = 0; i < kept; ++i)
            QVERIFY2(!asked.contains(QStringLiteral("/s/") + segments.at(i)),
                     qPrintable(asked.join(u' ')));
        QVERIFY(asked.contains(QStringLiteral("/s/") + segments.last()));
    }
};

QTEST_GUILESS_MAIN(tst_JobRestore)
#include "tst_jobrestore.moc"
