// Conversion jobs without any window: the conversion control's naming and progress, conversion
// jobs of the queue, and downloads from a real HTTP server converted by the real converter
// adapter once they have arrived.
#include "convert/ConversionEngine.h"
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "settings/OptionsStore.h"
#include "support/OptionsBuilder.h"
#include "support/ProcessProbe.h"
#include "support/QueueFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace JobTexts;

namespace {

const QString Wmv = QStringLiteral("WMV - Windows Media Video (*.wmv)");

bool runFfmpeg(const QStringList& arguments) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                             QStringLiteral("error"), QStringLiteral("-y")} +
                     arguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// A small Flash video clip: test pattern and a tone. Every frame a key frame at full quality
// makes even 2 seconds large enough to matter.
bool makeClip(const QString& path, int seconds, bool dense) {
    const QString d = QString::number(seconds);
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=160x120:rate=25:duration=") + d,
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=440:sample_rate=22050:duration=") + d,
                      QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-q:v"),
                      dense ? QStringLiteral("1") : QStringLiteral("6"), QStringLiteral("-g"),
                      dense ? QStringLiteral("1") : QStringLiteral("250"), QStringLiteral("-c:a"),
                      QStringLiteral("libmp3lame"), path});
}

QString megabytes(qint64 bytes) {
    return QString::asprintf("%.2fMB", double(bytes) / 1024 / 1024);
}

} // namespace

class tst_ConversionJobs : public QObject, private QueueFixture {
    Q_OBJECT
private:
    QTemporaryDir fixtures;
    QString clip;     // 2 seconds
    QString longClip; // long enough to be stopped while it converts
    std::unique_ptr<QAbstractItemModelTester> tester;
    QString out;

    void installConverter() {
        const QString target = env->appFolder() + QStringLiteral("avformat.dll");
        QFile::copy(TestEnvironment::builtAppFolder() + QStringLiteral("avformat.dll"), target);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    bool makeQueue(bool deleteOriginal = false, int maxJobs = 3) {
        if (!loadOptions(OptionsBuilder()
                             .set(Options::MaxJobs, maxJobs)
                             .set(Options::DeleteOriginal, deleteOriginal)))
            return false;
        QueueFixture::makeQueue(QString(), true);
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        return true;
    }

    QString convert(const QString& input) { return queue->addConversion({input, Wmv, out}); }

    QString text(const QString& key, int column) const {
        return model->index(queue->rowOf(key), column).data().toString();
    }
    QString status(const QString& key) const { return text(key, ColStatus); }

    // Runs command once the job shows converter progress beyond its start.
    void whenConverting(const QString& key, const std::function<void()>& command) {
        auto done = std::make_shared<bool>(false);
        connect(queue.get(), &JobQueue::jobUpdated, this,
                [this, key, command, done](const QString& k) {
                    if (*done || k != key)
                        return;
                    const QString now = status(key);
                    if (now.startsWith(QLatin1String("Converting (")) &&
                        now != QStringLiteral("Converting (1%)")) {
                        *done = true;
                        command();
                    }
                });
    }

    // The statuses the job shows, each once in a row.
    std::shared_ptr<QStringList> recordStatuses(const QString& key) {
        auto seen = std::make_shared<QStringList>();
        connect(queue.get(), &JobQueue::jobUpdated, this, [this, key, seen](const QString& k) {
            if (k != key)
                return;
            const QString now = status(key);
            if (seen->isEmpty() || seen->last() != now)
                *seen << now;
        });
        return seen;
    }

    static bool noChildProcess() {
        return ProcessProbe::ChildrenOf(QCoreApplication::applicationPid()).isEmpty();
    }

private slots:
    void initTestCase() {
        QVERIFY(fixtures.isValid());
        clip = fixtures.filePath(QStringLiteral("clip.flv"));
        longClip = fixtures.filePath(QStringLiteral("long.flv"));
        QVERIFY(makeClip(clip, 2, true));
        QVERIFY(makeClip(longClip, 30, false));
    }
    void init() {
        QVERIFY(setUpQueue());
        installConverter();
        out = env->root() + QStringLiteral("/out/");
        QVERIFY(QDir().mkpath(out));
    }
    void cleanup() {
        tester.reset();
        tearDownQueue();
        QTRY_VERIFY(noChildProcess());
    }

    // ---- the conversion control against the real converter ----

    // Progress rises to the end, which is told once; a stop ends with "Cancelled" and no
    // converter left; a missing converter is an engine error and frees the control.
    void controlConvertsAndStops() {
        ConversionEngine control(env->appFolder());
        QList<int> seconds;
        QStringList statuses;
        connect(&control, &ConversionEngine::progress, this,
                [&](qint32, qint32 current) { seconds << current; });
        connect(&control, &ConversionEngine::status, this,
                [&](const QString& s) { statuses << s; });
        bool nestedReturnedAtOnce = false;
        connect(&control, &ConversionEngine::progress, this, [&] {
            if (seconds.size() != 2)
                return;
            // A second conversion while one runs is refused at once, without events.
            QSignalSpy nested(&control, &ConversionEngine::progress);
            control.start(Wmv, clip, out);
            nestedReturnedAtOnce = nested.isEmpty();
        });
        QSignalSpy finished(&control, &ConversionEngine::finished);
        control.start(Wmv, clip, out);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(statuses, QStringList{"Done"});
        QVERIFY(control.succeeded());
        QVERIFY(nestedReturnedAtOnce);
        QCOMPARE(seconds.first(), 1);
        QVERIFY(std::is_sorted(seconds.begin() + 1, seconds.end()));
        QVERIFY(QFileInfo(out + "clip(1).wmv").size() > 0);

        ConversionEngine stopped(env->appFolder());
        QStringList stoppedStatus;
        connect(&stopped, &ConversionEngine::status, this,
                [&](const QString& s) { stoppedStatus << s; });
        connect(&stopped, &ConversionEngine::progress, this, [&](qint32, qint32 current) {
            if (current >= 2)
                stopped.stop();
        });
        QSignalSpy stoppedEnd(&stopped, &ConversionEngine::finished);
        stopped.start(Wmv, longClip, out);
        QTRY_COMPARE_WITH_TIMEOUT(stoppedEnd.count(), 1, 20000);
        QVERIFY(!stoppedStatus.isEmpty());
        QCOMPARE(stoppedStatus.last(), QStringLiteral("Cancelled"));
        QVERIFY(!stopped.succeeded());
        QVERIFY(stopped.targetFileName().isEmpty());
        QTRY_VERIFY(noChildProcess());

        QTemporaryDir empty; // no converter here
        ConversionEngine failing(empty.path() + u'/');
        QSignalSpy failed(&failing, &ConversionEngine::status);
        QSignalSpy failedEnd(&failing, &ConversionEngine::finished);
        failing.start(Wmv, clip, out);
        QTRY_COMPARE(failedEnd.count(), 1);
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().first().toString().startsWith("Unable to locate"));
        QVERIFY(!failing.busy());
    }

    // ---- conversion jobs ----

    void addRefusesWhatCannotConvert_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("format");
        QTest::newRow("no such input") << "/no/such/file.flv" << Wmv;
        QTest::newRow("folder as input") << "/tmp" << Wmv;
        QTest::newRow("separator as format") << "clip"
                                             << "-----------------General Video-------------------";
    }
    void addRefusesWhatCannotConvert() {
        QFETCH(QString, input);
        QFETCH(QString, format);
        QVERIFY(makeQueue());
        if (input == u"clip")
            input = clip;
        QVERIFY(queue->addConversion({input, format, out}).isEmpty());
        QCOMPARE(queue->count(), 0);
    }

    // Two conversions of one input in the same second with one slot: distinct keys and numbered
    // names, the second waits and starts when the first has finished.
    void conversionJobsQueue() {
        QVERIFY(makeQueue(false, 1));
        const QString first = convert(clip);
        const auto seen = recordStatuses(first);
        const QString second = convert(clip);
        QVERIFY(first.compare(second, Qt::CaseInsensitive) != 0);
        const QStringList atStart{"clip(1).wmv", "0.00MB", "",  "Preparing...", " - ",   out,
                                  " - ",         clip,     Wmv, "Convert",      "0.00MB"};
        for (int column = 0; column < ColumnCount; ++column)
            QCOMPARE(text(first, column), atStart[column]);
        QCOMPARE(text(second, ColName), QStringLiteral("clip(2).wmv"));
        QCOMPARE(status(second), Pending);
        QCOMPARE(queue->runningCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(status(second), Finished, 30000);
        QCOMPARE(status(first), Finished);
        QVERIFY2(seen->contains("Converting (1%)"), qPrintable(seen->join('|')));
        QCOMPARE(seen->last(), Finished);
        for (const QString& key : {first, second}) {
            const qint64 bytes = QFileInfo(out + text(key, ColName)).size();
            QVERIFY(bytes > 0);
            QCOMPARE(text(key, ColCompleted), megabytes(bytes));
            QCOMPARE(text(key, ColSize), megabytes(bytes));
        }
        QCOMPARE(queue->runningCount(), 0);
    }

    // Stop while converting: "Cancelled!", the slot free and no converter left. Start shows the
    // input's name until the converter reports, and every run writes the name reserved at the
    // start, even when it is stopped again before it reported.
    void stopAndRestartKeepTheReservedName() {
        QVERIFY(makeQueue());
        const qint64 inputSize = QFileInfo(longClip).size();
        const QString key = convert(longClip);
        QCOMPARE(text(key, ColName), QStringLiteral("long(1).wmv"));
        bool stopped = false;
        whenConverting(key, [&] {
            stopped = true;
            queue->stop(key);
        });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 20000);
        QCOMPARE(status(key), Cancelled);
        QCOMPARE(queue->runningCount(), 0);
        QTRY_VERIFY(noChildProcess());
        QCOMPARE(text(key, ColName), QStringLiteral("long(1).wmv"));
        QCOMPARE(int(doubleClickAction(*queue->find(key))), int(DoubleClick::Start));
        // The stop is over once the converter has ended; then Start runs it again.
        bool restarted = false;
        QTRY_VERIFY(restarted || (restarted = queue->start(key)));
        QCOMPARE(status(key), QStringLiteral("Preparing..."));
        QCOMPARE(text(key, ColName), QStringLiteral("long.flv"));
        queue->stop(key);
        QCOMPARE(status(key), Cancelled);

        QVERIFY(queue->start(key));
        QTRY_COMPARE_WITH_TIMEOUT(status(key), Finished, 60000);
        QCOMPARE(text(key, ColName), QStringLiteral("long(1).wmv"));
        QVERIFY(QFileInfo(out + QStringLiteral("long(1).wmv")).size() > 0);
        QCOMPARE(QFileInfo(longClip).size(), inputSize);
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"long(1).wmv"});
        QCOMPARE(queue->runningCount(), 0);
    }

    // A converter that cannot be started is told at once; the job fails and frees its slot.
    void converterThatCannotStartIsTold() {
        QVERIFY(makeQueue(false, 1));
        QFile unrunnable(env->appFolder() + QStringLiteral("avformat.dll"));
        QVERIFY(unrunnable.remove());
        QVERIFY(unrunnable.open(QIODevice::WriteOnly));
        unrunnable.close();
        QSignalSpy message(queue.get(), &JobQueue::message);
        const QString key = convert(clip);
        const QString next = convert(clip);
        QTRY_COMPARE_WITH_TIMEOUT(status(key), Cancelled, 10000);
        QCOMPARE(message.count(), 1);
        QVERIFY(!message.first().first().toString().isEmpty());
        QVERIFY(!toolTip(*queue->find(key)).isEmpty());
        // The slot went to the next job, which is told the same.
        QTRY_COMPARE_WITH_TIMEOUT(status(next), Cancelled, 10000);
        QCOMPARE(message.count(), 2);
        QCOMPARE(queue->runningCount(), 0);
    }

    // Delete while the converter runs: the job goes, the converter ends.
    void deleteWhileConverting() {
        QVERIFY(makeQueue());
        const QString key = convert(longClip);
        bool deleted = false;
        whenConverting(key, [&] {
            deleted = true;
            queue->remove(key);
        });
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
        QCOMPARE(queue->count(), 0);
        QCOMPARE(queue->runningCount(), 0);
        QTRY_VERIFY(noChildProcess());
        QTRY_VERIFY(queue->findChildren<ConversionEngine*>().isEmpty());
    }

    // Delete of a conversion that never ran removes the empty file that reserved its output.
    void deleteOfAWaitingConversionFreesItsName() {
        QVERIFY(makeQueue(false, 1));
        const QString running = convert(longClip);
        const QString waiting = convert(clip);
        QCOMPARE(status(waiting), Pending);
        const QString output = out + QStringLiteral("clip(1).wmv");
        QCOMPARE(text(waiting, ColName), QStringLiteral("clip(1).wmv"));
        QVERIFY(QFileInfo(output).isFile());
        queue->remove(waiting);
        QVERIFY(!QFileInfo::exists(output));
        queue->remove(running);
        QTRY_VERIFY(noChildProcess());
    }

    // A download whose job names a format is converted when it has arrived; the original goes
    // only when the option asks for it and the conversion succeeded.
    void downloadThenConvert_data() {
        QTest::addColumn<bool>("deleteOriginal");
        QTest::addColumn<bool>("realVideo");
        QTest::newRow("kept") << false << true;
        QTest::newRow("deleted") << true << true;
        QTest::newRow("failed conversion keeps the original") << true << false;
    }
    void downloadThenConvert() {
        QFETCH(bool, deleteOriginal);
        QFETCH(bool, realVideo);
        QVERIFY(makeQueue(deleteOriginal));
        TestHttpServer::Response r;
        if (realVideo)
            r.bodyFile = clip;
        else
            r.generatedSize = 300000; // not a video: the converter fails
        server->setRoute(QStringLiteral("/v/movie.flv"), r);
        JobQueue::DownloadRequest request;
        request.address = server->url(QStringLiteral("/v/movie.flv"));
        request.folder = out;
        request.baseName = QStringLiteral("0_movie");
        request.extension = QStringLiteral("flv");
        request.format = Wmv;
        request.size = realVideo ? QFileInfo(clip).size() : 300000;
        const QString key = queue->addDownload(request);
        const auto seen = recordStatuses(key);
        const QString original = out + QStringLiteral("0_movie.flv");
        QTRY_VERIFY_WITH_TIMEOUT(queue->find(key)->isEnded(), 30000);
        QCOMPARE(queue->runningCount(), 0);
        if (!realVideo) {
            QCOMPARE(status(key), Cancelled);
            QVERIFY(!toolTip(*queue->find(key)).isEmpty());
            QVERIFY(QFileInfo::exists(original));
            QCOMPARE(text(key, ColCompleted), megabytes(300000));
            return;
        }
        QCOMPARE(status(key), Finished);
        const QStringList converting = seen->filter("Converting (");
        QVERIFY2(!converting.isEmpty(), qPrintable(seen->join('|')));
        QCOMPARE(converting.first(), QStringLiteral("Converting (1%)"));
        QCOMPARE(seen->last(), Finished);
        // The first free numbered name beside the download, from the name before its first dot.
        QCOMPARE(text(key, ColName), QStringLiteral("0_movie(1).wmv"));
        const QString converted = out + QStringLiteral("0_movie(1).wmv");
        QVERIFY(QFileInfo(converted).size() > 0);
        QCOMPARE(text(key, ColCompleted), megabytes(QFileInfo(converted).size()));
        QCOMPARE(text(key, ColSize), text(key, ColCompleted));
        QCOMPARE(text(key, ColSpeed), NoSpeed);
        QCOMPARE(QFileInfo::exists(original), !deleteOriginal);
    }
};

QTEST_MAIN(tst_ConversionJobs)
#include "tst_conversionjobs.moc"
