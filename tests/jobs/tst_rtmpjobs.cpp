// RTMP streams as jobs of the queue, without any window: saved through rtmp.dll and the
// system's rtmpdump from nginx's RTMP module on 127.0.0.1, stopped, deleted and restarted while
// the transfer runs.
#include "convert/ProcessRunner.h"
#include "download/RtmpEngine.h"
#include "download/TransferThread.h"
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "settings/OptionsStore.h"
#include "support/ProcessProbe.h"
#include "support/TestEnvironment.h"
#include "support/TestRtmpServer.h"
#include "support/TransferThreadCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

using namespace JobTexts;

// Gives the file's whole contents, or an empty array when it cannot be opened. The served bytes
// are checked to be non-empty first, so a missing saved file fails the comparison.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The container ffprobe reads from the file, or empty when it reads none.
QString probedFormat(const QString& path) {
    // With format=format_name and default=nw=1:nk=1, ffprobe prints only the format name, with no
    // section wrapper and no key.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=format_name"), QStringLiteral("-of"),
                 QStringLiteral("default=nw=1:nk=1"), path});
    // A timeout of 20 s or a nonzero exit gives an empty string, which then fails the comparison
    // with "flv".
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        return QString();
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

// A live stream published in real time by ffmpeg, so that its download runs until stopped.
class LivePublisher {
public:
    // The ffmpeg test picture runs for the given seconds. -re paces it at real time, and the
    // output goes as FLV to url. Returns true once the process has started, which is before the
    // stream is published.
    bool start(const QString& url, int seconds) {
        const QString duration = QString::number(seconds);
        m_ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        m_ffmpeg.start(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                        QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-re"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=size=160x120:rate=25:duration=") + duration,
                        QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-f"),
                        QStringLiteral("flv"), url});
        return m_ffmpeg.waitForStarted(10000);
    }
    // Kills ffmpeg if it is still publishing and waits up to 5 s, so the live stream ends with the
    // test function that owns the publisher.
    ~LivePublisher() {
        if (m_ffmpeg.state() != QProcess::NotRunning) {
            m_ffmpeg.kill();
            m_ffmpeg.waitForFinished(5000);
        }
    }

private:
    QProcess m_ffmpeg;
};

} // namespace

class tst_RtmpJobs : public QObject {
    Q_OBJECT
private:
    // Made anew in init for each test, together with options, queue and model.
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<TestRtmpServer> server;
    // The reason unavailableReason gave. When it is non-empty, server stays null and every init
    // skips with this text.
    QString serverProblem;
    std::unique_ptr<OptionsStore> options;
    std::unique_ptr<JobQueue> queue;
    std::unique_ptr<JobListModel> model;
    QString folder;

    // Builds a request for an RTMP address with its play path. Files are named "0_stream" with the
    // "flv" extension and no conversion. Returns the job's key.
    QString add(const QString& url, const QString& playPath) {
        JobQueue::DownloadRequest r;
        r.address = url;
        r.rtmpPlayPath = playPath;
        r.folder = folder;
        r.baseName = QStringLiteral("0_stream");
        r.extension = QStringLiteral("flv");
        r.format = noConversionCaption(r.extension);
        return queue->addDownload(r);
    }

    // The display text of row 0 in the given column; each test keeps at most one job, so row 0 is
    // that job.
    QString text(int column) const { return model->index(0, column).data().toString(); }

    // launcher is the engine runner's process id, and downloader holds that process's child ids.
    // arguments is what the runner was started with.
    struct Transfer {
        qint64 launcher = 0;
        QList<qint64> downloader;
        QStringList arguments;
    };

    // Runs start; once the job shows received data, notes rtmp.dll and its rtmpdump and runs
    // command. Returns when the command has run.
    // The jobs' RTMP engines; looked at in the transfer thread only.
    static QList<RtmpEngine*> engines() {
        // Gathers every RtmpEngine below each root object of the transfer thread, so it must be
        // called from that thread.
        QList<RtmpEngine*> found;
        for (QObject* root : TransferThread::roots())
            found += root->findChildren<RtmpEngine*>();
        return found;
    }
    static int engineCount() {
        int count = 0;
        // The search runs through TransferThreadCall::run; the count returned is whatever the
        // lambda stored before run returned.
        TransferThreadCall::run([&] { count = int(engines().size()); });
        return count;
    }

    // A 50 ms poll runs while the test waits. Once the job's row shows "Downloading" with some
    // completed text and exactly one engine exists, the poll stops. It records that engine
    // runner's id and arguments plus the runner's children, then runs command once. The poll
    // starts before start() so the first qualifying tick is not missed.
    Transfer runAndCommand(const std::function<void()>& start,
                           const std::function<void()>& command) {
        Transfer seen;
        bool done = false;
        QTimer poll;
        poll.setInterval(50);
        connect(&poll, &QTimer::timeout, this, [&] {
            // Waits for a row, a Downloading status and a non-empty Completed column before
            // looking at engines.
            if (queue->count() == 0 || !text(ColStatus).startsWith(QLatin1String("Downloading")) ||
                text(ColCompleted).isEmpty())
                return;
            bool one = false;
            // The engines run in the transfer thread: they are looked at there.
            TransferThreadCall::run([&] {
                const QList<RtmpEngine*> found = engines();
                // Zero engines, or more than one, means try again on the next tick.
                if (found.size() != 1)
                    return;
                one = true;
                const ProcessRunner* runner = found.first()->runner();
                seen.launcher = runner->processId();
                seen.arguments = runner->arguments();
            });
            if (!one)
                return;
            // The launcher's children are read after the thread call returns; verifyEnded expects
            // exactly one of them.
            seen.downloader = ProcessProbe::ChildrenOf(seen.launcher);
            // The poll stops before command runs, so command runs only once even if it spins the
            // event loop.
            poll.stop();
            command();
            done = true;
        });
        poll.start();
        start();
        // QTRY macros return from the enclosing function on failure. The void lambda lets this
        // function, which returns a Transfer, still use one. On a timeout the test is already
        // failed and seen comes back as filled so far.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 20000); }();
        return seen;
    }

    // Both the launcher and its single child must have been seen and must then end; each QTRY
    // waits until its process is gone.
    void verifyEnded(const Transfer& t) {
        QVERIFY(t.launcher > 0);
        QCOMPARE(t.downloader.size(), 1);
        QTRY_VERIFY(!ProcessProbe::Running(t.launcher));
        QTRY_VERIFY(!ProcessProbe::Running(t.downloader.front()));
    }

private slots:
    void initTestCase() {
        serverProblem = TestRtmpServer::unavailableReason();
        if (!serverProblem.isEmpty())
            return;
        server = std::make_unique<TestRtmpServer>();
        QVERIFY2(server->start(), qPrintable(server->error()));
        // Puts clip.flv in the VOD folder; the first test plays it and compares the saved file
        // with it byte for byte.
        QVERIFY(TestRtmpServer::makeClip(server->vodFolder() + QStringLiteral("clip.flv"), 3));
    }
    void init() {
        // Without a server every test is skipped with the reason recorded in initTestCase.
        if (!server)
            QSKIP(qPrintable(serverProblem));
        env = std::make_unique<TestEnvironment>();
        env->installApplication(false);
        // The application folder of the test environment gets a copy of the built program named by
        // RtmpEngine::programName.
        const QString built = TestEnvironment::builtAppFolder() + RtmpEngine::programName();
        QVERIFY2(QFile::copy(built, env->appFolder() + RtmpEngine::programName()),
                 qPrintable(built));
        env->useInProcess();
        folder = env->root() + QStringLiteral("/downloads/");
        QVERIFY(QDir().mkpath(folder));
        options = std::make_unique<OptionsStore>(env->settingPath());
        QCOMPARE(options->load(), OptionsStore::LoadResult::Loaded);
        queue = std::make_unique<JobQueue>(*options);
        model = std::make_unique<JobListModel>(*queue);
    }
    // Teardown runs in the reverse order of creation: model, then queue, then options. Posted
    // deferred deletions are delivered before the options go, so objects queued with deleteLater
    // are gone first.
    void cleanup() {
        model.reset();
        queue.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        options.reset();
    }
    void cleanupTestCase() { server.reset(); }

    // A stream is saved whole; Start on the finished job asks first, then fetches the same
    // stream again by its play path.
    void streamDownloadsAndRestarts() {
        const QString playPath = QStringLiteral("clip.flv");
        const QString url = server->url(QStringLiteral("vod"), playPath);
        const QString key = add(url, playPath);
        // Right after adding, an RTMP job's size is not known.
        QCOMPARE(text(ColSize), QStringLiteral("unknown"));
        // On failure the message shows the status and the job's tooltip.
        QTRY_VERIFY2_WITH_TIMEOUT(text(ColStatus) == Finished,
                                  qPrintable(text(ColStatus) + u' ' + toolTip(queue->at(0))),
                                  20000);
        QCOMPARE(queue->runningCount(), 0);
        const QString saved = folder + text(ColName);
        const QByteArray served = readAll(server->vodFolder() + playPath);
        QVERIFY(!served.isEmpty());
        QVERIFY(readAll(saved) == served);
        QCOMPARE(probedFormat(saved), QStringLiteral("flv"));

        // With the saved file removed, a second fetch must write it again; start refuses a
        // finished job, and restartFinished fetches it.
        QVERIFY(QFile::remove(saved));
        QVERIFY(!queue->start(key));
        QVERIFY(queue->restartFinished(key));
        QTRY_COMPARE_WITH_TIMEOUT(text(ColStatus), Finished, 20000);
        QVERIFY(readAll(saved) == served);
        // The restart reuses the same job rather than adding one.
        QCOMPARE(queue->count(), 1);
    }

    // Stop and Delete reach a transfer that runs; Start plays the stream again. A stream shows
    // no percentage, so the commands do not take it for running.
    void runningStreamStopsRestartsAndDeletes() {
        // A live application with the play path "running"; the publisher runs for 60 s, longer
        // than the test needs.
        const QString playPath = QStringLiteral("running");
        const QString url = server->url(QStringLiteral("live"), playPath);
        LivePublisher publisher;
        QVERIFY(publisher.start(url, 60));

        QString key;
        const Transfer first =
            runAndCommand([&] { key = add(url, playPath); },
                          [&] {
                              // A stream shows no percentage, and the job is neither counted by
                              // commandsRunning nor among unfinished jobs.
                              QCOMPARE(text(ColStatus), QStringLiteral("Downloading (unknown)"));
                              QVERIFY(!commandsRunning(queue->at(0)));
                              QCOMPARE(queue->unfinishedCount(), 0);
                              queue->stop(key);
                          });
        verifyEnded(first);
        // The downloader was started with the play path among its arguments.
        QVERIFY(first.arguments.contains(playPath));
        QCOMPARE(text(ColStatus), Cancelled);
        QCOMPARE(queue->runningCount(), 0);

        // The stop is over once the downloader has ended; Start plays the stream again.
        const Transfer second = runAndCommand(
            [&] {
                // The QTRY condition is re-evaluated until start returns true. Once it does,
                // restarted stays true and start is not called again. Until then start is retried
                // while the stopped downloader is still ending.
                bool restarted = false;
                QTRY_VERIFY(restarted || (restarted = queue->start(key)));
            },
            [&] { queue->remove(key); });
        verifyEnded(second);
        // A new launcher process, not the stopped one.
        QVERIFY(second.launcher != first.launcher);
        // The argument after "-y" must be the play path.
        const int at = int(second.arguments.indexOf(QStringLiteral("-y")));
        QVERIFY(at >= 0);
        QCOMPARE(second.arguments.value(at + 1), playPath);
        QCOMPARE(queue->count(), 0);
        QCOMPARE(queue->runningCount(), 0);
        // After removal no RtmpEngine is left in the transfer thread; engineCount is polled until
        // that holds.
        QTRY_VERIFY(engineCount() == 0);
    }
};

QTEST_MAIN(tst_RtmpJobs)
#include "tst_rtmpjobs.moc"
