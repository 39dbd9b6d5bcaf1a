// The RTMP download engine: the reading of the downloader's output, rtmp.dll's verdict on a
// saved file, and whole transfers through HttpEngine, rtmp.dll and the system's rtmpdump
// against nginx's RTMP module on 127.0.0.1.
#include "FlvTimeline.h"
#include "convert/ProcessRunner.h"
#include "download/HttpEngine.h"
#include "download/RtmpEngine.h"
#include "platform/Application.h"
#include "support/DownloadRecorder.h"
#include "support/ProcessProbe.h"
#include "support/TestEnvironment.h"
#include "support/TestRtmpPublisher.h"
#include "support/TestRtmpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first n bytes of an FLV file up to (not including) its first audio or video tag at or
// after the given time: what a server holds when the stream was cut there.
bool cutFlv(const QString& from, const QString& to, qint64 ms) {
    const QByteArray data = readAll(from);
    if (!data.startsWith("FLV"))
        return false;
    qsizetype p = 13;
    while (p + 11 <= data.size()) {
        const auto byte = [&](qsizetype i) { return quint32(quint8(data.at(p + i))); };
        const int type = int(byte(0) & 0x1f);
        const qint64 size = (byte(1) << 16) | (byte(2) << 8) | byte(3);
        const qint64 time = (byte(4) << 16) | (byte(5) << 8) | byte(6) | (byte(7) << 24);
        if ((type == 8 || type == 9) && time >= ms)
            break;
        p += 11 + size + 4;
    }
    QFile out(to);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           out.write(data.left(p)) == qMin(p, data.size());
}

// What ffprobe reads: the container's duration in seconds and the number of video frames.
struct Probe {
    double duration = -1;
    int videoFrames = -1;
};

Probe probe(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                   QStringLiteral("-select_streams"), QStringLiteral("v"),
                   QStringLiteral("-show_entries"),
                   QStringLiteral("format=duration:stream=nb_read_frames"), QStringLiteral("-of"),
                   QStringLiteral("default=noprint_wrappers=1"), path});
    Probe result;
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0)
        return result;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) {
        if (line.startsWith("duration="))
            result.duration = line.mid(9).toDouble();
        else if (line.startsWith("nb_read_frames="))
            result.videoFrames = line.mid(15).toInt();
    }
    return result;
}

using Event = DownloadRecorder::Event;
using Recorder = DownloadRecorder;

} // namespace

class TestRtmpEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void parseRtmpOutput_data();
    void parseRtmpOutput();
    void outputChunks();
    void savedWhole_data();
    void savedWhole();
    void pageAddress_data();
    void pageAddress();

    void downloadsWholeStream();
    void failedTransfers_data();
    void failedTransfers();
    void missingDownloader();
    void stopEndsDownloader();
    void resumeRightAfterStop();
    void engineGoesAwayMidTransfer_data();
    void engineGoesAwayMidTransfer();
    void killedDownloaderTakesRtmpdumpAlong();

private:
    // Skips a test that needs the server when nginx's RTMP module cannot run here.
    bool serverReady();
    QString targetFolder() const { return m_dir.path() + QStringLiteral("/down loads/"); }

    QTemporaryDir m_dir;
    // Holds rtmp.dll; the blank checks that the program path is one argument too.
    QString m_appFolder;
    std::unique_ptr<TestRtmpServer> m_server;
    QString m_serverProblem;
};

void TestRtmpEngine::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString built = TestEnvironment::builtAppFolder() + RtmpEngine::programName();
    QVERIFY2(QFileInfo(built).isExecutable(), qPrintable(built + " is not built"));
    m_appFolder = m_dir.path() + QStringLiteral("/app folder/");
    QVERIFY(QDir().mkpath(m_appFolder));
    QVERIFY(QFile::copy(built, m_appFolder + RtmpEngine::programName()));
    QVERIFY(QDir().mkpath(targetFolder()));

    m_serverProblem = TestRtmpServer::unavailableReason();
    if (!m_serverProblem.isEmpty())
        return;
    m_server = std::make_unique<TestRtmpServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    const QString vod = m_server->vodFolder();
    QVERIFY(TestRtmpServer::makeClip(vod + QStringLiteral("my clip.flv"), 5));
    QVERIFY(TestRtmpServer::makeClip(m_dir.path() + QStringLiteral("/long.flv"), 10));
    QVERIFY(
        cutFlv(m_dir.path() + QStringLiteral("/long.flv"), vod + QStringLiteral("cut.flv"), 5000));
}

void TestRtmpEngine::init() {
    Application::setFolder(m_appFolder);
    QDir folder(targetFolder());
    for (const QString& name : folder.entryList(QDir::Files))
        folder.remove(name);
}

void TestRtmpEngine::cleanupTestCase() {
    m_server.reset();
}

bool TestRtmpEngine::serverReady() {
    return m_server && m_server->port() != 0;
}

#define REQUIRE_SERVER()                                                                           \
    do {                                                                                           \
        if (!serverReady())                                                                        \
            QSKIP(qPrintable(m_serverProblem));                                                    \
    } while (false)

void TestRtmpEngine::parseRtmpOutput_data() {
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<double>("kBytes");
    QTest::addColumn<bool>("complete");

    QTest::newRow("one progress line") << "\r264.708 kb / 5.01 sec (99.8%)" << 264.708 << false;
    QTest::newRow("several lines: the last one counts")
        << "\r10.146 kb / 0.03 sec (0.5%)\r120.054 kb / 3.00 sec (15.0%)\r145.666 kb / 3.47 sec "
           "(17.3%)"
        << 145.666 << false;
    QTest::newRow("other text after the last progress line")
        << "\r12.5 kb / 1.00 sec (5.0%)\ninfo: something else\n"
        << 12.5 << false;
    QTest::newRow("begins inside a progress line: no cr before kb")
        << "708 kb / 5.01 sec (99.8%)" << 0.0 << false;
    QTest::newRow("the cr belongs to an earlier line")
        << "\rconnecting\n9.5 kb / 0.4 sec" << 0.0 << false;
    QTest::newRow("not a number") << "\rabc kb / 1.00 sec" << 0.0 << false;
    QTest::newRow("no figure at all") << "connecting ...\ninfo: connected...\n" << 0.0 << false;
    QTest::newRow("empty chunk") << "" << 0.0 << false;
    QTest::newRow("completion without a figure") << "download complete\n" << 0.0 << true;
    QTest::newRow("completion after the last figure")
        << "\r264.708 kb / 5.01 sec (100.0%)\ndownload complete\n"
        << 264.708 << true;
    QTest::newRow("rtmpdump's incomplete end is no completion")
        << "\r264.488 kb / 4.99 sec (49.7%)\ndownload may be incomplete (downloaded about "
           "49.70%), try resuming\n"
        << 264.488 << false;
    QTest::newRow("four decimal places kept") << "\r1.23456 kb" << 1.2346 << false;
    QTest::newRow("too large to round: kept as it is") << "\r1e308 kb" << 1e308 << false;
}

void TestRtmpEngine::parseRtmpOutput() {
    QFETCH(QString, chunk);
    QFETCH(double, kBytes);
    QFETCH(bool, complete);
    const RtmpEngine::Output output = RtmpEngine::parseRtmpOutput(chunk);
    QCOMPARE(output.kBytes, kBytes);
    QCOMPARE(output.complete, complete);
}

// The delegate's handling of the runner's chunks: case, completion split over two chunks, and
// nothing after a cancel.
void TestRtmpEngine::outputChunks() {
    RtmpEngine delegate;
    QList<double> progress;
    int completions = 0;
    QList<double> cancels;
    connect(&delegate, &RtmpEngine::progress, [&](double kBytes) { progress.append(kBytes); });
    connect(&delegate, &RtmpEngine::completed, [&](double) { ++completions; });
    connect(&delegate, &RtmpEngine::cancelled, [&](double kBytes) { cancels.append(kBytes); });

    ProcessRunner* runner = delegate.runner();
    emit runner->output(QStringLiteral("Connecting ...\nINFO: Connected...\n"));
    emit runner->output(QStringLiteral("\r12.5 KB / 0.03 sec (0.5%)"));
    QCOMPARE(progress, (QList<double>{0, 12.5}));
    QCOMPARE(delegate.currentKBytes(), 12.5);

    emit runner->output(QStringLiteral("\r264.708 kB / 5.01 sec (99.8%)\nDOWNLOAD COMP"));
    QVERIFY(!delegate.completeFlag());
    emit runner->output(QStringLiteral("LETE\n"));
    QVERIFY(delegate.completeFlag());
    emit runner->output(QString());
    QVERIFY(!delegate.completeFlag());
    QCOMPARE(progress, (QList<double>{0, 12.5, 264.708, 0, 0}));
    // Completion is told only once the downloader has ended and its file is in place.
    QCOMPARE(completions, 0);

    emit runner->output(QStringLiteral("\r300 kB / 6 sec"));
    delegate.cancel();
    QCOMPARE(cancels, QList<double>{300});
    // A stopped downloader's last words change nothing.
    emit runner->output(QStringLiteral("\r310 kB / 6.2 sec\nDownload complete\n"));
    QCOMPARE(progress.size(), 6);
    QCOMPARE(completions, 0);
    // Cancelling again, with nothing running, still reports.
    delegate.cancel();
    QCOMPARE(cancels, (QList<double>{300, 300}));
}

// rtmp.dll's own verdict on a file that rtmpdump called incomplete.
void TestRtmpEngine::savedWhole_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("whole");
    const QString root = m_dir.path() + QStringLiteral("/verdict/");
    QVERIFY(QDir().mkpath(root));
    QVERIFY(TestRtmpServer::makeClip(root + QStringLiteral("whole.flv"), 3));
    QVERIFY(TestRtmpServer::makeClip(root + QStringLiteral("long.flv"), 8));
    QVERIFY(cutFlv(root + QStringLiteral("long.flv"), root + QStringLiteral("cut.flv"), 4000));
    // One second short of eight: cut, even though most of it is there.
    QVERIFY(cutFlv(root + QStringLiteral("long.flv"), root + QStringLiteral("nearly.flv"), 7000));
    const QByteArray whole = readAll(root + QStringLiteral("whole.flv"));
    QFile torn(root + QStringLiteral("torn.flv"));
    QVERIFY(torn.open(QIODevice::WriteOnly));
    torn.write(whole.left(whole.size() - 6));
    torn.close();
    QVERIFY(TestRtmpServer::makeClip(root + QStringLiteral("nometa.flv"), 3,
                                     {QStringLiteral("-flvflags"), QStringLiteral("no_metadata")}));
    QFile text(root + QStringLiteral("text.flv"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("<html>not found</html>\n");
    text.close();

    QTest::newRow("whole file") << root + QStringLiteral("whole.flv") << true;
    QTest::newRow("cut at half") << root + QStringLiteral("cut.flv") << false;
    QTest::newRow("cut a second before the end") << root + QStringLiteral("nearly.flv") << false;
    QTest::newRow("last tag torn") << root + QStringLiteral("torn.flv") << false;
    QTest::newRow("no duration announced") << root + QStringLiteral("nometa.flv") << false;
    QTest::newRow("not a flash video") << root + QStringLiteral("text.flv") << false;
    QTest::newRow("no file") << root + QStringLiteral("missing.flv") << false;
}

void TestRtmpEngine::savedWhole() {
    QFETCH(QString, file);
    QFETCH(bool, whole);
    const FlvTimeline::Summary summary = FlvTimeline::Read(QFile::encodeName(file).toStdString());
    QVERIFY2(FlvTimeline::SavedWhole(summary) == whole,
             qPrintable(QStringLiteral("content to %1 s of %2 s, truncated %3")
                            .arg(summary.endSeconds)
                            .arg(summary.durationSeconds)
                            .arg(summary.truncated)));
}

// Every local user can read the downloader's command line: the page address goes on without
// what may carry a session's secrets, and only when it is a web page's address at all.
void TestRtmpEngine::pageAddress_data() {
    QTest::addColumn<QString>("referer");
    QTest::addColumn<QString>("page"); // "" when no -p is given
    QTest::newRow("none") << QString() << QString();
    QTest::newRow("plain page") << "http://www.example.com/watch/12"
                                << "http://www.example.com/watch/12";
    QTest::newRow("secrets dropped")
        << "https://user:pass@www.example.com:8443/watch?v=1&token=SECRET#t=5"
        << "https://www.example.com:8443/watch";
    QTest::newRow("not a web page") << "file:///home/user/page.html" << QString();
    QTest::newRow("no host") << "http:///watch" << QString();
    QTest::newRow("not an address") << "-o /tmp/elsewhere" << QString();
}

void TestRtmpEngine::pageAddress() {
    QFETCH(QString, referer);
    QFETCH(QString, page);
    const QStringList arguments = RtmpEngine::arguments(
        QStringLiteral("rtmp://h/app/p"), QStringLiteral("/t/f.flv"), QStringLiteral("p"), referer);
    QStringList expected{QStringLiteral("-r"), QStringLiteral("rtmp://h/app/p"),
                         QStringLiteral("-y"), QStringLiteral("p"),
                         QStringLiteral("-o"), QStringLiteral("/t/f.flv")};
    if (!page.isEmpty())
        expected << QStringLiteral("-p") << page;
    QCOMPARE(arguments, expected);
}

void TestRtmpEngine::downloadsWholeStream() {
    REQUIRE_SERVER();
    const QString playPath = QStringLiteral("my clip.flv");
    const QString url = m_server->url(QStringLiteral("vod"), playPath);
    const QString target = targetFolder() + QStringLiteral("clip file.flv");
    // An older file of the same name is replaced, and stays as it was until the stream is whole.
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("older content");
    old.close();

    HttpEngine engine;
    Recorder recorder(engine);
    bool olderKeptMeanwhile = true;
    recorder.onProgress = [&](qint64) {
        olderKeptMeanwhile = olderKeptMeanwhile && readAll(target) == "older content";
    };
    // Of the request's headers the downloader takes the page address, without its query.
    engine.start(url, target, playPath,
                 {{"Cookie", "sid=1"}, {"referer", "http://127.0.0.1/watch?v=1"}});
    QVERIFY(engine.isRtmp());
    QVERIFY(recorder.events.isEmpty());

    auto* delegate = engine.findChild<RtmpEngine*>();
    QVERIFY(delegate);
    QVERIFY(delegate->runner()->isRunning());
    QCOMPARE(delegate->runner()->program(), m_appFolder + QStringLiteral("rtmp.dll"));
    QCOMPARE(delegate->runner()->arguments(),
             (QStringList{QStringLiteral("-r"), url, QStringLiteral("-y"), playPath,
                          QStringLiteral("-o"), target + QStringLiteral(".part"),
                          QStringLiteral("-p"), QStringLiteral("http://127.0.0.1/watch")}));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 30000);
    // Completion is told once the downloader has ended.
    QVERIFY(!delegate->runner()->isRunning());
    QCOMPARE(engine.fileSize(), 0);

    QVERIFY2(recorder.events.back().kind == Event::Complete,
             qPrintable(delegate->runner()->outputs()));
    QCOMPARE(recorder.count(Event::Complete), 1);
    QCOMPARE(recorder.count(Event::Error), 0);
    QCOMPARE(recorder.count(Event::Cancelled), 0);
    QVERIFY(recorder.count(Event::Progress) > 0);
    QVERIFY(olderKeptMeanwhile);

    // nginx delivers the file verbatim and rtmpdump writes it back as it came.
    const QByteArray served = readAll(m_server->vodFolder() + playPath);
    const QByteArray saved = readAll(target);
    QVERIFY(!served.isEmpty());
    QCOMPARE(saved.size(), served.size());
    QVERIFY(saved == served);
    QCOMPARE(recorder.events.back().bytes, qint64(saved.size()));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    const Probe read = probe(target);
    QVERIFY2(qAbs(read.duration - 5.0) < 0.1, qPrintable(QString::number(read.duration)));
    QCOMPARE(read.videoFrames, 125);

    // Cancelling after the end still reports and leaves the file alone.
    recorder.events.clear();
    QVERIFY(engine.cancel(false));
    QCOMPARE(recorder.events.size(), 1);
    QCOMPARE(recorder.events.front().kind, Event::Cancelled);
    QCOMPARE(readAll(target), served);
}

void TestRtmpEngine::failedTransfers_data() {
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("playPath");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("missing stream") << "vod"
                                    << "none.flv" << true << "StreamNotFound" << 1;
    // nginx ends the stream where its file ends; rtmpdump's own verdict stands.
    QTest::newRow("cut stream") << "vod"
                                << "cut.flv" << true << "may be incomplete" << 2;
    QTest::newRow("no server") << "vod"
                               << "my clip.flv" << false << "failed to connect" << 3;
}

void TestRtmpEngine::failedTransfers() {
    REQUIRE_SERVER();
    QFETCH(QString, application);
    QFETCH(QString, playPath);
    QFETCH(bool, serverUp);
    QFETCH(QString, says);
    QFETCH(int, exitCode);

    QString url = m_server->url(application, playPath);
    if (!serverUp) {
        // A port that was free a moment ago and has no listener now.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        url = QStringLiteral("rtmp://127.0.0.1:%1/%2/%3").arg(port).arg(application, playPath);
    }
    const QString target = targetFolder() + QStringLiteral("failed.flv");

    HttpEngine engine;
    Recorder recorder(engine);
    engine.start(url, target, playPath);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 30000);
    QTest::qWait(200);

    auto* delegate = engine.findChild<RtmpEngine*>();
    QCOMPARE(delegate->runner()->exitCode(), exitCode);
    QCOMPARE(recorder.count(Event::Complete), 0);
    QCOMPARE(recorder.count(Event::Error), 1);
    const Event last = recorder.events.back();
    QCOMPARE(last.kind, Event::Error);
    QVERIFY2(last.text.contains(says) && last.text.contains(url) && last.text.contains(target),
             qPrintable(last.text));
    // Nothing of a failed stream is left under the target's name.
    QVERIFY(QFileInfo::exists(target));
    QCOMPARE(QFileInfo(target).size(), 0);
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
}

void TestRtmpEngine::missingDownloader() {
    const QString empty = m_dir.path() + QStringLiteral("/empty app/");
    QVERIFY(QDir().mkpath(empty));
    Application::setFolder(empty);
    const QString target = targetFolder() + QStringLiteral("never.flv");

    HttpEngine engine;
    Recorder recorder(engine);
    engine.start(QStringLiteral("rtmp://127.0.0.1:1/vod/clip.flv"), target,
                 QStringLiteral("clip.flv"));
    QTRY_VERIFY(recorder.ended());
    QTest::qWait(100);
    QCOMPARE(recorder.startFailures, QStringList{QStringLiteral("File or command not found")});
    QCOMPARE(recorder.events.size(), 1);
    QCOMPARE(recorder.events.front().kind, Event::Error);
    QVERIFY2(recorder.events.front().text.contains(empty + QStringLiteral("rtmp.dll")),
             qPrintable(recorder.events.front().text));
}

void TestRtmpEngine::stopEndsDownloader() {
    REQUIRE_SERVER();
    TestRtmpPublisher publisher;
    QVERIFY(publisher.start(m_server->url(QStringLiteral("live"), QStringLiteral("stop")), 60));
    const QString target = targetFolder() + QStringLiteral("stopped.flv");

    HttpEngine engine;
    Recorder recorder(engine);
    auto* delegate = engine.findChild<RtmpEngine*>();
    qint64 launcher = 0;
    QList<qint64> rtmpdump;
    recorder.onProgress = [&](qint64 bytes) {
        if (bytes <= 0 || launcher)
            return;
        launcher = delegate->runner()->processId();
        rtmpdump = ProcessProbe::ChildrenOf(launcher);
        QVERIFY(engine.cancel(true));
        // Told before cancel() returned.
        QCOMPARE(recorder.events.back().kind, Event::Cancelled);
    };
    engine.start(m_server->url(QStringLiteral("live"), QStringLiteral("stop")), target,
                 QStringLiteral("stop"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);

    QVERIFY(launcher > 0);
    QCOMPARE(rtmpdump.size(), 1);
    // The downloader and rtmpdump end soon after, and take the unfinished file along.
    QTRY_VERIFY_WITH_TIMEOUT(!delegate->runner()->isRunning(), 10000);
    QVERIFY(!ProcessProbe::Running(launcher));
    QVERIFY(!ProcessProbe::Running(rtmpdump.front()));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    QTest::qWait(200);
    QVERIFY(engine.aborted());
    QCOMPARE(recorder.count(Event::Cancelled), 1);
    QCOMPARE(recorder.events.back().kind, Event::Cancelled);
    QVERIFY(recorder.events.back().bytes > 0);
    QCOMPARE(recorder.count(Event::Complete), 0);
    QCOMPARE(recorder.count(Event::Error), 0);
    QCOMPARE(QFileInfo(target).size(), 0);
}

// A stopped transfer resumed at once: the new one waits for the stopped downloader to end, so
// that the two never share the ".part".
void TestRtmpEngine::resumeRightAfterStop() {
    REQUIRE_SERVER();
    const QString playPath = QStringLiteral("my clip.flv");
    const QString url = m_server->url(QStringLiteral("vod"), playPath);
    const QString target = targetFolder() + QStringLiteral("resumed.flv");

    HttpEngine engine;
    Recorder recorder(engine);
    bool resumed = false;
    recorder.onProgress = [&](qint64 bytes) {
        if (bytes <= 0 || resumed)
            return;
        resumed = true;
        QVERIFY(engine.cancel());
        engine.start(url, target, playPath);
    };
    engine.start(url, target, playPath);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count(Event::Complete) + recorder.count(Event::Error) > 0,
                             30000);
    QTest::qWait(200);
    QVERIFY(resumed);
    QCOMPARE(recorder.count(Event::Cancelled), 1);
    QCOMPARE(recorder.count(Event::Error), 0);
    QCOMPARE(recorder.count(Event::Complete), 1);
    QCOMPARE(recorder.events.back().kind, Event::Complete);
    QCOMPARE(readAll(target), readAll(m_server->vodFolder() + playPath));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
}

// The application may be killed outright; rtmpdump must not go on without its launcher.
void TestRtmpEngine::engineGoesAwayMidTransfer_data() {
    QTest::addColumn<bool>("later");
    QTest::newRow("deleteLater") << true;
    QTest::newRow("delete") << false;
}

// A job that goes away while its stream downloads takes the downloader and the unfinished file
// along.
void TestRtmpEngine::engineGoesAwayMidTransfer() {
    REQUIRE_SERVER();
    QFETCH(bool, later);
    const QString url = m_server->url(QStringLiteral("live"), QStringLiteral("gone"));
    TestRtmpPublisher publisher;
    QVERIFY(publisher.start(url, 60));
    const QString target = targetFolder() + QStringLiteral("gone.flv");

    auto* engine = new HttpEngine;
    const QPointer<HttpEngine> alive(engine);
    Recorder recorder(*engine);
    auto* delegate = engine->findChild<RtmpEngine*>();
    qint64 launcher = 0;
    QList<qint64> rtmpdump;
    recorder.onProgress = [&](qint64 bytes) {
        if (bytes <= 0 || launcher)
            return;
        launcher = delegate->runner()->processId();
        rtmpdump = ProcessProbe::ChildrenOf(launcher);
        if (later)
            engine->deleteLater();
        else
            delete engine;
    };
    engine->start(url, target, QStringLiteral("gone"));
    QTRY_VERIFY_WITH_TIMEOUT(!alive, 20000);

    QVERIFY(launcher > 0);
    QCOMPARE(rtmpdump.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessProbe::Running(launcher), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessProbe::Running(rtmpdump.front()), 10000);
    QCOMPARE(recorder.count(Event::Complete), 0);
    QCOMPARE(recorder.count(Event::Cancelled), 0);
    QCOMPARE(QFileInfo(target).size(), 0);
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
}

void TestRtmpEngine::killedDownloaderTakesRtmpdumpAlong() {
    REQUIRE_SERVER();
    TestRtmpPublisher publisher;
    const QString url = m_server->url(QStringLiteral("live"), QStringLiteral("kill"));
    QVERIFY(publisher.start(url, 60));
    // The orphaned rtmpdump comes to this process, which can then tell how it ended.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto noReaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
    // The output goes to a file: a closed pipe would end rtmpdump by itself.
    const QString log = m_dir.path() + QStringLiteral("/killed.log");
    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::MergedChannels);
    launcher.setStandardOutputFile(log);
    launcher.start(m_appFolder + RtmpEngine::programName(),
                   RtmpEngine::arguments(url, targetFolder() + QStringLiteral("killed.flv"),
                                         QStringLiteral("kill")));
    QVERIFY(launcher.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains(" kB"), 20000);
    const QList<qint64> rtmpdump = ProcessProbe::ChildrenOf(launcher.processId());
    QCOMPARE(rtmpdump.size(), 1);
    QVERIFY(ProcessProbe::Running(rtmpdump.front()));
    // Nothing is left behind should the check fail.
    const auto leftover = qScopeGuard([&] {
        if (ProcessProbe::Running(rtmpdump.front()))
            ::kill(pid_t(rtmpdump.front()), SIGKILL);
    });

    ::kill(pid_t(launcher.processId()), SIGKILL);
    QVERIFY(launcher.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessProbe::Running(rtmpdump.front()), 5000);
    int status = 0;
    QCOMPARE(::waitpid(pid_t(rtmpdump.front()), &status, 0), pid_t(rtmpdump.front()));
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

QTEST_GUILESS_MAIN(TestRtmpEngine)
#include "tst_rtmpengine.moc"
