// Stream downloads end to end: ffmpeg-made HLS and DASH fixtures served on loopback by a small
// server of this test, downloaded by the stream engine and joined by ffmpeg, the result checked
// with ffprobe.
#include "support/PrivateNetwork.h"

#include "convert/StreamJoiner.h"
#include "download/StreamEngine.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "jobs/StreamRun.h"
#include "settings/OptionsStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Serves a folder over HTTP/1.1 (one request per connection), with the faults the tests need:
// a Referer every segment must carry, answers that fail a number of times, a pause per answer,
// and a live playlist that grows with time.
class FolderServer : public QObject {
public:
    // Served paths are appended to root as they come.
    QString root;
    QByteArray requiredReferer;   // segments (.ts, .m4s) without it get 403
    QHash<QString, int> failures; // path -> 503 answers still to give
    int delayMs = 0;              // before every segment's answer
    QStringList requests;         // paths, in order
    QList<QByteArray> referers;   // the Referer of every request
    // Live: "/live.m3u8" lists the segments of liveSource as time goes on, without an end.
    QString liveSource;
    // Seconds of clock time per newly listed segment.
    double liveSegment = 1;
    QElapsedTimer liveClock;
    // Sliding: "/slide.m3u8" lists slideWindow segments never listed before at every request.
    int slideWindow = 0;
    // Counts the windows served; the next window starts at slideReloads * slideWindow.
    int slideReloads = 0;
    // The request of "/slide.m3u8" with this number (from 0) gets a page that is no playlist.
    int slideBroken = -1;

    // Each new connection is read on readyRead, and its socket deletes itself on disconnect. The
    // server takes any free port on loopback.
    bool listen() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    // How many requests named exactly this path, with the query already cut.
    int count(const QString& path) const { return int(requests.count(path)); }

private:
    // Buffers until the blank line that ends the head; a request body is never read. The buffer is
    // dropped once the head is parsed, and the answer closes the connection, so each connection
    // gets one answer.
    void read(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> lines = buffer.left(buffer.indexOf("\r\n\r\n")).split('\n');
        m_buffers.remove(socket);
        // The request line's second word with its query cut: "GET /a.ts?x=1 HTTP/1.1" gives
        // "/a.ts".
        const QString path = QString::fromUtf8(lines[0].split(' ').value(1)).section(u'?', 0, 0);
        QByteArray referer;
        QByteArray range;
        for (const QByteArray& line : lines) {
            // Header names are matched without regard to case; mid(8) and mid(6) skip "referer:"
            // and "range:".
            if (line.toLower().startsWith("referer:"))
                referer = line.mid(8).trimmed();
            if (line.toLower().startsWith("range:"))
                range = line.mid(6).trimmed();
        }
        // Every request is logged, including those answered 403 or 503.
        requests.append(path);
        referers.append(referer);
        const bool segment = path.endsWith(u".ts") || path.endsWith(u".m4s");
        int status = 200;
        QByteArray body;
        // The Referer check comes before the failure count, so a 403 does not use up a planned
        // 503.
        if (segment && !requiredReferer.isEmpty() && referer != requiredReferer) {
            status = 403;
        } else if (failures.value(path) > 0) {
            // After the given number of 503 answers, the path is served normally.
            --failures[path];
            status = 503;
        } else if (path == u"/live.m3u8") {
            body = livePlaylist();
        } else if (path == u"/slide.m3u8" && count(path) - 1 == slideBroken) {
            body = "<html>busy</html>";
        } else if (path == u"/slide.m3u8") {
            // With a window of 2, reloads list s0 and s1, then s2 and s3, and so on, with a
            // matching media sequence. There is no end tag, so the playlist stays live.
            const int first = slideReloads++ * slideWindow;
            body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                   QByteArray::number(first) + '\n';
            for (int n = first; n < first + slideWindow; ++n)
                body += "#EXTINF:1.0,\ns" + QByteArray::number(n) + ".ts\n";
        } else if (path.startsWith(u"/s") && path.endsWith(u".ts") && slideWindow > 0) {
            // Sliding segments are 188 bytes of 'x', not read from disk.
            body = QByteArray(188, 'x');
        } else {
            QFile file(root + path);
            if (!file.open(QIODevice::ReadOnly))
                status = 404;
            else
                body = file.readAll();
        }
        QByteArray extra;
        // "bytes=100-" takes everything from offset 100; "bytes=0-99" takes the first 100 bytes.
        // The answer becomes 206 with a Content-Range over the full size.
        if (status == 200 && range.startsWith("bytes=")) {
            const QList<QByteArray> ends = range.mid(6).split('-');
            const qint64 first = ends[0].toLongLong();
            const qint64 last = ends.value(1).isEmpty() ? body.size() - 1 : ends[1].toLongLong();
            extra = "Content-Range: bytes " + QByteArray::number(first) + '-' +
                    QByteArray::number(last) + '/' + QByteArray::number(body.size()) + "\r\n";
            body = body.mid(first, last - first + 1);
            status = 206;
        }
        // Connection: close matches one request per connection. Content-Length is the body's size
        // after any range cut.
        const QByteArray head =
            "HTTP/1.1 " + QByteArray::number(status) +
            " X\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n" + extra + "\r\n";
        // Writes head and body, then disconnects; the disconnection triggers the socket's
        // deleteLater.
        auto send = [socket, head, body] {
            socket->write(head + body);
            socket->disconnectFromHost();
        };
        // Only segments are delayed. The timer's context is the socket, so the send is dropped if
        // the socket is gone first.
        if (segment && delayMs > 0)
            QTimer::singleShot(delayMs, socket, send);
        else
            send();
    }

    // Copies the source playlist's EXTINF lines and segment names, stopping after shown names.
    // There is no end tag and the sequence stays 0, so each reload looks like the same live list
    // grown.
    QByteArray livePlaylist() const {
        QFile file(root + liveSource);
        file.open(QIODevice::ReadOnly);
        QByteArray out = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
        // After 2500 ms with 1 s segments: 1 + int(2500 / 1000) = 3 segments listed.
        const int shown = 1 + int(liveClock.elapsed() / (liveSegment * 1000));
        int segments = 0;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("#EXTINF"))
                out += line + '\n';
            else if (!line.startsWith('#') && !line.isEmpty()) {
                out += line + '\n';
                if (++segments >= shown)
                    break;
            }
        }
        return out;
    }

    QTcpServer m_server;
    // The partial head of each socket still waiting for its blank line.
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// The container duration and which stream kinds exist. The size is that of the last video stream,
// and errors is ffprobe's standard error.
struct Probe {
    double duration = 0;
    int width = 0;
    int height = 0;
    bool video = false;
    bool audio = false;
    QString errors;
};

// With -v error only errors reach standard error, so an empty errors string means ffprobe read the
// file without complaint.
Probe ffprobe(const QString& file) {
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "stream=codec_type,width,height:format=duration",
                   "-of", "json", file});
    process.waitForFinished(60000);
    Probe probe;
    probe.errors = QString::fromUtf8(process.readAllStandardError());
    const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    probe.duration = json["format"].toObject()["duration"].toString().toDouble();
    for (const QJsonValue& value : json["streams"].toArray()) {
        const QJsonObject stream = value.toObject();
        if (stream["codec_type"].toString() == u"video") {
            probe.video = true;
            probe.width = stream["width"].toInt();
            probe.height = stream["height"].toInt();
        } else if (stream["codec_type"].toString() == u"audio") {
            probe.audio = true;
        }
    }
    return probe;
}

// Blocks in waitForFinished, unlike the join test's helper, since the fixtures are made from local
// sources while the server does not yet listen. A timeout or nonzero exit logs the output and
// gives false.
bool run(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning().noquote() << process.readAll();
        return false;
    }
    return true;
}

// A few seconds of test picture and tone, one key frame a second.
QStringList source(const QString& size, int seconds = 4) {
    return {"-f",
            "lavfi",
            "-i",
            QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size).arg(seconds),
            "-f",
            "lavfi",
            "-i",
            QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-g",
            "25",
            "-keyint_min",
            "25",
            "-sc_threshold",
            "0",
            "-c:a",
            "aac",
            "-shortest"};
}

// One-second segments, all listed, marked VOD. A four-second source gives s000.ts to s003.ts.
QStringList hls(const QString& playlist, const QString& segments) {
    return {"-f",
            "hls",
            "-hls_time",
            "1",
            "-hls_list_size",
            "0",
            "-hls_playlist_type",
            "vod",
            "-hls_segment_filename",
            segments,
            playlist};
}

} // namespace

class TestStreams : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void masterQualities();
    void encrypted();
    void dashSeparateTracks();
    void referer();
    void retries_data();
    void retries();
    void stopAndResume();
    void liveRecording();
    void liveBacklogBounded();
    void liveBadReloadTriedAgain();
    void protectedStream();
    void joinerListFile();
    void streamJob();

private:
    // Downloads url in the chosen quality and joins it; the joined file's path, or "" (with
    // the reason in m_error).
    QString download(const QString& url, qint64 bandwidth = 0, const RequestHeaders& headers = {});

    QTemporaryDir m_fixtures;
    QTemporaryDir m_out;
    FolderServer m_server;
    QString m_error;
    // Numbers the output files: out1.mp4, out2.mp4 and on.
    int m_count = 0;
};

void TestStreams::initTestCase() {
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty())
        QSKIP("ffmpeg is not installed");
    const QString root = m_fixtures.path();
    for (const char* name : {"v180", "v360", "v720", "aes", "dash"})
        QDir(root).mkpath(QString::fromLatin1(name));
    QVERIFY(run(root + "/v180", source("320x180") + hls("index.m3u8", "s%03d.ts")));
    QVERIFY(run(root + "/v360", source("640x360") + hls("index.m3u8", "s%03d.ts")));
    QVERIFY(run(root + "/v720", source("1280x720") + hls("index.m3u8", "s%03d.ts")));
    QFile master(root + "/master.m3u8");
    QVERIFY(master.open(QIODevice::WriteOnly));
    // The master lists variants lowest first; masterQualities expects the probe to list them
    // highest first.
    master.write(
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x180,CODECS=\"avc1.42c00d,mp4a.40.2\"\n"
        "v180/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360,CODECS=\"avc1.42c01e,mp4a.40.2\"\n"
        "v360/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS=\"avc1.42c01f,mp4a.40.2\"\n"
        "v720/index.m3u8\n");
    master.close();

    // AES-128: the key behind its own address, the IV from the sequence numbers.
    QFile key(root + "/aes/key.bin");
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    key.close();
    QFile info(root + "/aes/key.info");
    QVERIFY(info.open(QIODevice::WriteOnly));
    // The key info file's first line is the key address written into the playlist, relative so it
    // is fetched from /aes/key.bin. The second line is the local path ffmpeg reads the key from.
    info.write("key.bin\n" + (root + "/aes/key.bin").toUtf8() + "\n");
    info.close();
    QVERIFY(run(root + "/aes", source("320x180") + QStringList{"-hls_key_info_file", "key.info"} +
                                   hls("index.m3u8", "s%03d.ts")));

    QVERIFY(run(root + "/dash",
                source("320x240") + QStringList{"-map", "0:v", "-map", "1:a", "-f", "dash",
                                                "-seg_duration", "1", "-use_template", "1",
                                                "-use_timeline", "1", "-adaptation_sets",
                                                "id=0,streams=v id=1,streams=a", "manifest.mpd"}));

    // A SAMPLE-AES playlist with an skd key address. Its only segment is v180/s000.ts, which
    // protectedStream checks is never fetched.
    QFile drm(root + "/drm.m3u8");
    QVERIFY(drm.open(QIODevice::WriteOnly));
    drm.write("#EXTM3U\n#EXT-X-TARGETDURATION:1\n"
              "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://"
              "key\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
              "#EXTINF:1,\nv180/s000.ts\n#EXT-X-ENDLIST\n");
    drm.close();

    // The root is set before listening so the first request already finds the fixtures.
    m_server.root = root;
    QVERIFY(m_server.listen());
}

// Clears the fault settings and the request logs, so each test starts with a server that answers
// everything.
void TestStreams::init() {
    m_server.requiredReferer.clear();
    m_server.failures.clear();
    m_server.delayMs = 0;
    m_server.slideWindow = m_server.slideReloads = 0;
    m_server.slideBroken = -1;
    m_server.requests.clear();
    m_server.referers.clear();
}

// Each call writes to a new numbered target. "timed out" is set after 60 s, but a failure's own
// message overrides it. Returns completed's first argument, or "" when there was no completion.
QString TestStreams::download(const QString& url, qint64 bandwidth, const RequestHeaders& headers) {
    const QString target = m_out.filePath(QStringLiteral("out%1.mp4").arg(++m_count));
    StreamRun transfer;
    QSignalSpy completed(&transfer, &StreamRun::completed);
    QSignalSpy failed(&transfer, &StreamRun::failed);
    transfer.start(url, target, bandwidth, headers, {}, 4);
    if (!QTest::qWaitFor([&] { return !completed.isEmpty() || !failed.isEmpty(); }, 60000))
        m_error = QStringLiteral("timed out");
    if (!failed.isEmpty())
        m_error = failed.front().front().toString();
    return completed.isEmpty() ? QString() : completed.front().front().toString();
}

void TestStreams::masterQualities() {
    StreamEngine probe;
    QSignalSpy probed(&probe, &StreamEngine::probed);
    probe.probe(m_server.url("/master.m3u8"), {});
    QVERIFY(probed.wait(10000));
    const StreamInfo info = probed.front().front().value<StreamInfo>();
    QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
    // A label is "WxH, kbps", so 2500000 bps shows as "2500 kbps".
    QCOMPARE(info.qualities.size(), 3);
    QCOMPARE(info.qualities[0].label(), QStringLiteral("1280x720, 2500 kbps"));
    QCOMPARE(info.qualities[2].label(), QStringLiteral("320x180, 400 kbps"));
    QVERIFY(qAbs(info.duration - 4.0) < 0.2);

    // qualities[1] is the middle variant, 900000 bps, so the result must be 640x360.
    const QString file = download(m_server.url("/master.m3u8"), info.qualities[1].bandwidth);
    QVERIFY2(!file.isEmpty(), qPrintable(m_error));
    QVERIFY(file.endsWith(".mp4"));
    const Probe result = ffprobe(file);
    QCOMPARE(result.width, 640);
    QCOMPARE(result.height, 360);
    QVERIFY(result.audio);
    QVERIFY2(qAbs(result.duration - 4.0) < 0.2, qPrintable(QString::number(result.duration)));
    QVERIFY(result.errors.isEmpty());
    // Only the chosen variant was fetched; the segments are gone after the join.
    QCOMPARE(m_server.count("/v720/s000.ts"), 0);
    QVERIFY(!QFileInfo::exists(StreamRun::workFolder(file)));
}

void TestStreams::encrypted() {
    const QString file = download(m_server.url("/aes/index.m3u8"));
    QVERIFY2(!file.isEmpty(), qPrintable(m_error));
    const Probe result = ffprobe(file);
    QCOMPARE(result.width, 320);
    QVERIFY(qAbs(result.duration - 4.0) < 0.2);
    QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors));
    // One key request serves all four segments.
    QCOMPARE(m_server.count("/aes/key.bin"), 1);
}

void TestStreams::dashSeparateTracks() {
    const QString file = download(m_server.url("/dash/manifest.mpd"));
    QVERIFY2(!file.isEmpty(), qPrintable(m_error));
    const Probe result = ffprobe(file);
    QVERIFY(result.video);
    QVERIFY(result.audio);
    QCOMPARE(result.width, 320);
    QVERIFY2(qAbs(result.duration - 4.0) < 0.3, qPrintable(QString::number(result.duration)));
}

void TestStreams::referer() {
    // Without the header every segment gets 403, and the failure text must carry that status.
    m_server.requiredReferer = "http://site.test/page";
    QVERIFY(download(m_server.url("/v180/index.m3u8")).isEmpty());
    QVERIFY2(m_error.contains("403"), qPrintable(m_error));

    m_server.requests.clear();
    m_server.referers.clear();
    const QString file =
        download(m_server.url("/v180/index.m3u8"), 0,
                 {{"Referer", "http://site.test/page"}, {"Origin", "http://site.test"}});
    QVERIFY2(!file.isEmpty(), qPrintable(m_error));
    // The playlist's request carries it as well as the segments'.
    QVERIFY(!m_server.referers.contains(QByteArray()));
}

void TestStreams::retries_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("fails twice") << 2 << true;
    // With as many 503 answers as MaxAttempts every attempt fails, so the segment is asked for
    // MaxAttempts times. With 2 failures it is asked for 3 times and then served.
    QTest::newRow("fails every time") << StreamEngine::MaxAttempts << false;
}

void TestStreams::retries() {
    QFETCH(int, failures);
    QFETCH(bool, succeeds);
    m_server.failures.insert("/v180/s002.ts", failures);
    StreamEngine downloader;
    downloader.setRetryDelay(50);
    QSignalSpy completed(&downloader, &StreamEngine::completed);
    QSignalSpy failed(&downloader, &StreamEngine::failed);
    downloader.start(m_server.url("/v180/index.m3u8"), m_out.filePath("retries"), 0, {});
    QVERIFY(QTest::qWaitFor([&] { return !completed.isEmpty() || !failed.isEmpty(); }, 30000));
    QCOMPARE(completed.size(), succeeds ? 1 : 0);
    QCOMPARE(m_server.count("/v180/s002.ts"), succeeds ? failures + 1 : StreamEngine::MaxAttempts);
    if (!succeeds)
        QVERIFY2(failed.front().front().toString().contains("503"),
                 qPrintable(failed.front().front().toString()));
}

void TestStreams::stopAndResume() {
    // A 150 ms pause per segment over one connection gives time to stop after two of the four
    // segments.
    m_server.delayMs = 150;
    const QString folder = m_out.filePath("resume");
    StreamEngine downloader;
    downloader.setConnections(1);
    QSignalSpy progress(&downloader, &StreamEngine::progress);
    QSignalSpy stopped(&downloader, &StreamEngine::stopped);
    downloader.start(m_server.url("/v360/index.m3u8"), folder, 0, {});
    QVERIFY(QTest::qWaitFor([&] { return downloader.segmentsDone() >= 2; }, 20000));
    downloader.stop();
    QCOMPARE(stopped.size(), 1);
    const PieceMap pieces = downloader.pieces();
    const int done = int(pieces.doneBytes());
    // The stopped run must have kept some segments but not all four.
    QVERIFY(done >= 2 && done < 4);
    m_server.requests.clear();

    StreamEngine again;
    QSignalSpy completed(&again, &StreamEngine::completed);
    // The kept pieces are passed to the new engine, so it fetches only what is missing into the
    // same folder.
    again.start(m_server.url("/v360/index.m3u8"), folder, 0, {}, pieces);
    QVERIFY(completed.wait(20000));
    // Only the missing segments were fetched again.
    QCOMPARE(m_server.count("/v360/s000.ts"), 0);
    // s000 was kept and s003 was still missing.
    QCOMPARE(m_server.count("/v360/s003.ts"), 1);
    const auto tracks = completed.front().front().value<QList<StreamJoiner::Track>>();
    QCOMPARE(tracks.size(), 1);
    // One track that lists all four segment files, the kept ones and the new ones.
    QCOMPARE(tracks[0].files.size(), 4);

    StreamJoiner joiner;
    QSignalSpy joined(&joiner, &StreamJoiner::finished);
    joiner.start(tracks, m_out.filePath("resumed.mp4"), folder);
    QVERIFY(joined.wait(60000));
    // finished's first argument is the target's path when the join succeeds.
    QCOMPARE(joined.front()[0].toString(), m_out.filePath("resumed.mp4"));
    QVERIFY(qAbs(ffprobe(m_out.filePath("resumed.mp4")).duration - 4.0) < 0.2);
}

void TestStreams::liveRecording() {
    // The clock starts now, so one more segment of the v180 playlist is listed each second.
    m_server.liveSource = "/v180/index.m3u8";
    m_server.liveClock.start();
    const QString target = m_out.filePath("live.mp4");
    StreamRun transfer;
    QSignalSpy completed(&transfer, &StreamRun::completed);
    QSignalSpy failed(&transfer, &StreamRun::failed);
    // The live playlist names its segments relative to itself.
    for (const QString& name : QDir(m_fixtures.path() + "/v180").entryList({"*.ts"}))
        QFile::copy(m_fixtures.path() + "/v180/" + name, m_fixtures.path() + "/" + name);
    // The request names in "/live.m3u8" resolve against the server's root, so the v180 segments
    // are copied there.
    transfer.start(m_server.url("/live.m3u8"), target, 0, {}, {}, 2);
    // After 2.5 s up to three segments are listed.
    QTest::qWait(2500);
    QVERIFY(failed.isEmpty());
    // Stopping a live recording still ends in completed, with what was fetched.
    transfer.stop();
    QVERIFY(QTest::qWaitFor([&] { return !completed.isEmpty() || !failed.isEmpty(); }, 30000));
    QVERIFY2(failed.isEmpty(),
             failed.isEmpty() ? "" : qPrintable(failed.front().front().toString()));
    const Probe result = ffprobe(target);
    QVERIFY(result.video);
    // It was reloaded: more than the first window's single segment.
    QVERIFY2(result.duration >= 1.9, qPrintable(QString::number(result.duration)));
    QVERIFY(m_server.count("/live.m3u8") >= 2);
}

// A live stream that brings more segments at every reload than can be fetched: those that left
// the playlist before they were asked for are not held, so the list stays one window long.
void TestStreams::liveBacklogBounded() {
    // Fifty new segments each reload, and each segment's answer held 20 s over one connection, so
    // almost none finish while the reloads go on.
    m_server.slideWindow = 50;
    m_server.delayMs = 20000;
    StreamEngine stream;
    stream.setConnections(1);
    QSignalSpy failed(&stream, &StreamEngine::failed);
    stream.start(m_server.url("/slide.m3u8"), m_out.filePath("slide"), 0, {});
    // A reload is asked for a target duration after the last one was taken in: four are in.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.count("/slide.m3u8") >= 5, 30000);
    QVERIFY(failed.isEmpty());
    QVERIFY(stream.isLive());
    // Asked for, finished, or still listed by the server.
    QVERIFY2(stream.segmentsTotal() - stream.segmentsDone() <= 1 + 50 * 2,
             qPrintable(QString::number(stream.segmentsTotal())));
    stream.stop();
}

// A reload answered with something that is not a playlist does not end the reloads: the
// recording goes on with the next one.
void TestStreams::liveBadReloadTriedAgain() {
    // Two segments per reload; the reload numbered 1, the second, gets an HTML page.
    m_server.slideWindow = 2;
    m_server.slideBroken = 1;
    StreamEngine stream;
    QSignalSpy failed(&stream, &StreamEngine::failed);
    QSignalSpy completed(&stream, &StreamEngine::completed);
    stream.start(m_server.url("/slide.m3u8"), m_out.filePath("slide"), 0, {});
    // Four reloads means at least two good ones after the broken one.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.count("/slide.m3u8") >= 4, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(stream.segmentsDone() >= 4, 30000);
    QVERIFY(failed.isEmpty());
    stream.stop();
    // The recording must still end in completed, not failed.
    QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty() || !failed.isEmpty(), 30000);
    QVERIFY(failed.isEmpty());
}

void TestStreams::protectedStream() {
    StreamEngine downloader;
    QSignalSpy probed(&downloader, &StreamEngine::probed);
    downloader.probe(m_server.url("/drm.m3u8"), {});
    QVERIFY(probed.wait(10000));
    // The probe's error for a SAMPLE-AES playlist with an skd key is "protected stream".
    QCOMPARE(probed.front().front().value<StreamInfo>().error, QStringLiteral("protected stream"));

    QVERIFY(download(m_server.url("/drm.m3u8")).isEmpty());
    QCOMPARE(m_error, QStringLiteral("protected stream"));
    // The download gives up before asking for the segment.
    QCOMPARE(m_server.count("/v180/s000.ts"), 0);
}

void TestStreams::joinerListFile() {
    // A path with a quote in it reaches ffmpeg intact, and the list is the user's alone.
    QTemporaryDir work;
    // The apostrophe tests the quoting in the list file given to ffmpeg.
    const QString odd = work.filePath("it's.ts");
    QVERIFY(QFile::copy(m_fixtures.path() + "/v180/s000.ts", odd));
    StreamJoiner joiner;
    QSignalSpy joined(&joiner, &StreamJoiner::finished);
    joiner.start({{{odd, m_fixtures.path() + "/v180/s001.ts"}, false}}, m_out.filePath("j.mp4"),
                 work.path());
    QVERIFY(joined.wait(60000));
    QVERIFY2(!joined.front()[0].toString().isEmpty(), qPrintable(joined.front()[1].toString()));
    QVERIFY(qAbs(ffprobe(m_out.filePath("j.mp4")).duration - 2.0) < 0.2);
    QVERIFY(!QFileInfo::exists(work.path())); // the work folder goes after a join

    // A join that fails leaves an existing target alone.
    QTemporaryDir second;
    QFile target(second.filePath("keep.mp4"));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("old");
    target.close();
    QFile junk(second.filePath("junk.ts"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a video");
    junk.close();
    joined.clear();
    // Joining a file that is not video must fail, with an empty first argument in finished.
    joiner.start({{{second.filePath("junk.ts")}, false}}, target.fileName(), second.path());
    QVERIFY(joined.wait(60000));
    QVERIFY(joined.front()[0].toString().isEmpty());
    QVERIFY(target.open(QIODevice::ReadOnly));
    // The old contents are still there, so the failed join never wrote to the target.
    QCOMPARE(target.readAll(), QByteArray("old"));
}

void TestStreams::streamJob() {
    // A job of the list: the chosen quality fetched, joined into its ".mp4" and finished.
    OptionsStore options(m_out.filePath("setting.ini"));
    JobQueue queue(options);
    JobQueue::DownloadRequest request;
    request.address = m_server.url("/master.m3u8");
    request.folder = m_out.path() + u'/';
    request.baseName = QStringLiteral("site_master");
    request.extension = QStringLiteral("mp4");
    request.format = JobTexts::noConversionCaption(QStringLiteral("mp4"));
    request.stream = true;
    // 400000 bps picks the 320x180 variant, which the width check confirms.
    request.streamBandwidth = 400000;
    const QString key = queue.addDownload(request);
    QVERIFY(!key.isEmpty());
    // Polls until the job has ended, finished or failed; the state is checked next.
    QVERIFY(QTest::qWaitFor([&] { return queue.find(key)->isEnded(); }, 60000));
    const Job& job = *queue.find(key);
    QVERIFY2(job.state == Job::State::Finished, qPrintable(job.failureReason));
    const Probe result = ffprobe(job.folder + job.name);
    QCOMPARE(result.width, 320);
    QVERIFY(qAbs(result.duration - 4.0) < 0.2);
    // A finished stream job keeps no piece map.
    QVERIFY(job.pieces.isEmpty());
}

QTEST_GUILESS_MAIN(TestStreams)
#include "tst_streams.moc"
