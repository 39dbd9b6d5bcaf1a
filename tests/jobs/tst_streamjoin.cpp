// A joined stream keeps the stream's own timing: ffmpeg-made streams served on loopback are
// downloaded and joined, and each joined track lasts as long as in what `ffmpeg -i URL -c copy`
// makes of the same address, within one frame.
#include "support/TestHttpServer.h"

#include "jobs/StreamRun.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// duration keeps -1 only in an entry that timings never filled; a stream without a duration string
// gets 0. frame stays 0 for kinds other than video and audio, which leaves a tolerance of only
// 1e-6.
struct StreamTiming {
    QString codec;
    double duration = -1;
    double frame = 0; // one frame's length
};

// Per track kind ("video", "audio"): how long it lasts and how long a frame is.
QHash<QString, StreamTiming> timings(const QString& file) {
    // Asks ffprobe for each stream's kind, codec, duration, frame rate and sample rate as JSON.
    // Unreadable output gives an empty hash.
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries",
                   "stream=codec_type,codec_name,duration,avg_frame_rate,sample_rate", "-of",
                   "json", file});
    process.waitForFinished(60000);
    QHash<QString, StreamTiming> out;
    const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    for (const QJsonValue& value : json["streams"].toArray()) {
        const QJsonObject stream = value.toObject();
        StreamTiming timing;
        timing.codec = stream["codec_name"].toString();
        timing.duration = stream["duration"].toString().toDouble();
        const QString kind = stream["codec_type"].toString();
        if (kind == u"video") {
            const QStringList rate = stream["avg_frame_rate"].toString().split(u'/');
            // "25/1" gives 25 fps and a frame of 1/25 = 0.04 s. The denominator is at least 1, so
            // "0/0" gives 0 fps and a frame of 0.
            const double fps = rate.value(0).toDouble() / qMax(1.0, rate.value(1).toDouble());
            timing.frame = fps > 0 ? 1 / fps : 0;
        } else if (kind == u"audio") {
            // AAC: 1024 samples a frame.
            timing.frame = 1024 / qMax(1.0, stream["sample_rate"].toString().toDouble());
        }
        // The first stream of each kind wins; later ones of that kind are dropped.
        if (!out.contains(kind))
            out.insert(kind, timing);
    }
    return out;
}

// Runs ffmpeg without holding the event loop, which serves the test's addresses.
bool ffmpeg(const QString& folder, const QStringList& arguments) {
    // qWaitFor keeps the event loop running while ffmpeg works. m_server lives in this process and
    // answers ffmpeg's requests, so a blocking wait would stall them. After 180 s the process is
    // killed and false returned.
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 180000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // A crash or a nonzero exit logs ffmpeg's merged output and gives false.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << process.readAll();
        return false;
    }
    return true;
}

// Twenty seconds of picture and tone, a key frame every two seconds. B-frames, as most
// streams have them: a segment's presentation then starts after its decoding, and a join that
// takes each segment's length for its place in time leaves gaps.
const QStringList Source = {"-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=320x180:rate=25:duration=20",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:sample_rate=44100:duration=20",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "veryfast",
                            "-bf",
                            "2",
                            "-g",
                            "50",
                            "-keyint_min",
                            "50",
                            "-sc_threshold",
                            "0",
                            "-c:a",
                            "aac",
                            "-shortest"};

} // namespace

class TestStreamJoin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void ownTiming_data();
    void ownTiming();

private:
    // m_fixtures holds the generated streams; m_out holds the ffmpeg reference and the joined
    // files. Both are temporary folders removed with the test object.
    QTemporaryDir m_fixtures;
    QTemporaryDir m_out;
    TestHttpServer m_server;
};

void TestStreamJoin::initTestCase() {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty() ||
        QStandardPaths::findExecutable("ffprobe").isEmpty())
        QSKIP("ffmpeg is not installed");
    const QString root = m_fixtures.path();
    for (const char* name : {"ts", "fmp4", "dash"})
        QDir(root).mkpath(QString::fromLatin1(name));
    // Two-second segments, all kept in one VOD playlist (list size 0).
    const QStringList hls = {
        "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type", "vod"};
    QVERIFY(ffmpeg(root + "/ts",
                   Source + hls + QStringList{"-hls_segment_filename", "s%03d.ts", "index.m3u8"}));
    // The same source as fragmented MP4 segments named f000.m4s and on.
    QVERIFY(
        ffmpeg(root + "/fmp4", Source + hls +
                                   QStringList{"-hls_segment_type", "fmp4", "-hls_segment_filename",
                                               "f%03d.m4s", "index.m3u8"}));
    // DASH with the picture and the sound in separate adaptation sets, so the download has two
    // tracks to join.
    QVERIFY(ffmpeg(root + "/dash",
                   Source + QStringList{"-map", "0:v", "-map", "1:a", "-f", "dash", "-seg_duration",
                                        "2", "-use_template", "1", "-use_timeline", "1",
                                        "-adaptation_sets", "id=0,streams=v id=1,streams=a",
                                        "manifest.mpd"}));
    // Every generated file gets a route of its path below root: root + "/ts/index.m3u8" is served
    // at "/ts/index.m3u8".
    QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        TestHttpServer::Response response;
        response.bodyFile = path;
        m_server.setRoute(path.mid(root.size()), response);
    }
    // Listening starts only after every route is set.
    QVERIFY(m_server.listen());
}

void TestStreamJoin::ownTiming_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("transport-stream segments") << "/ts/index.m3u8";
    QTest::newRow("fragmented MP4 segments") << "/fmp4/index.m3u8";
    QTest::newRow("DASH, separate picture and sound") << "/dash/manifest.mpd";
}

void TestStreamJoin::ownTiming() {
    QFETCH(QString, path);
    const QString url = m_server.url(path);
    // The data tag's first word names the files: "fragmented MP4 segments" gives "fragmented", and
    // "DASH, separate picture and sound" gives "DASH,".
    const QString name = QString::fromLatin1(QTest::currentDataTag()).section(u' ', 0, 0);
    const QString reference = m_out.filePath(name + "-ffmpeg.mp4");
    // The reference is what ffmpeg's stream copy makes of the same served address.
    QVERIFY(ffmpeg(m_out.path(), {"-i", url, "-c", "copy", reference}));

    StreamRun transfer;
    QSignalSpy completed(&transfer, &StreamRun::completed);
    QSignalSpy failed(&transfer, &StreamRun::failed);
    transfer.start(url, m_out.filePath(name + ".mp4"), 0, {}, {}, 4);
    QVERIFY(QTest::qWaitFor([&] { return !completed.isEmpty() || !failed.isEmpty(); }, 120000));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    // completed's first argument is the joined file's path.
    const QString joined = completed.front().front().toString();

    const QHash<QString, StreamTiming> expected = timings(reference);
    const QHash<QString, StreamTiming> actual = timings(joined);
    // The reference must have exactly one video and one audio entry, and the joined file the same
    // kinds.
    QCOMPARE(expected.size(), 2);
    QCOMPARE(actual.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const StreamTiming& ours = actual[it.key()];
        QCOMPARE(ours.codec, it->codec);
        // The tolerance is one reference frame plus 1e-6. At 25 fps that is 0.04 s, so 20.00 s
        // against 20.04 s passes and 20.05 s fails. Audio at 44100 Hz allows about 0.0232 s.
        QVERIFY2(qAbs(ours.duration - it->duration) <= it->frame + 1e-6,
                 qPrintable(QStringLiteral("%1: joined %2 s, ffmpeg %3 s")
                                .arg(it.key())
                                .arg(ours.duration)
                                .arg(it->duration)));
    }
}

QTEST_GUILESS_MAIN(TestStreamJoin)
#include "tst_streamjoin.moc"
