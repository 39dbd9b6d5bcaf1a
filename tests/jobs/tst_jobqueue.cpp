// Download jobs without any window: the queue adds, schedules, runs and commands them against a
// real HTTP server on 127.0.0.1, and the list model shows them.
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "settings/OptionsStore.h"
#include "support/OptionsBuilder.h"
#include "support/QueueFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace JobTexts;

namespace {

constexpr qint64 MiB = 1024 * 1024;

} // namespace

class tst_JobQueue : public QObject, private QueueFixture {
    Q_OBJECT
private:
    std::unique_ptr<QAbstractItemModelTester> tester;

    bool makeQueue(int maxJobs = 3, int existsAction = 0) {
        // The folder the jobs write is the configured download folder.
        if (!loadOptions(OptionsBuilder()
                             .set(Options::MaxJobs, maxJobs)
                             .set(Options::FileExistsAction, existsAction)
                             .set(Options::DownloadFolder, folder)))
            return false;
        QueueFixture::makeQueue(QString(), true);
        // Every insertion, removal and change the list sees is checked for consistency.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        return true;
    }

    // A generated body of size bytes under path; slow servers send 64 KiB every delay ms.
    void route(const QString& path, qint64 size, int chunkDelayMs = 0, int delayMs = 0) {
        TestHttpServer::Response r;
        r.generatedSize = size;
        r.chunkDelayMs = chunkDelayMs;
        r.delayMs = delayMs;
        server->setRoute(path, r);
    }

    QString add(const QString& path, qint64 size) {
        return queue->addDownload(request(path, size));
    }

    // What the list shows.
    QString text(const QString& key, int column) const {
        return model->index(queue->rowOf(key), column).data().toString();
    }
    QString status(const QString& key) const { return text(key, ColStatus); }
    QString file(const QString& key) const { return folder + text(key, ColName); }

    // Follows every job's reports: each must say a change of state exactly when the state differs
    // from the one of the job's previous report (or of its adding). Returns the mismatches, and
    // in states the states each job was reported in.
    std::shared_ptr<QStringList>
    checkStateReports(std::shared_ptr<QHash<QString, QList<Job::State>>> states) {
        auto wrong = std::make_shared<QStringList>();
        connect(queue.get(), &JobQueue::jobAdded, this,
                [this, states](const QString& key) { (*states)[key] = {queue->find(key)->state}; });
        connect(queue.get(), &JobQueue::jobUpdated, this,
                [this, states, wrong](const QString& key, Job::Changes what) {
                    const Job::State now = queue->find(key)->state;
                    QList<Job::State>& seen = (*states)[key];
                    const bool changed = seen.isEmpty() || seen.last() != now;
                    if (what.testFlag(Job::Change::State) != changed)
                        *wrong << QStringLiteral("%1 state %2").arg(key).arg(int(now));
                    if (changed)
                        seen << now;
                });
        return wrong;
    }

    int requestsFor(const QString& path) const {
        int n = 0;
        for (const TestHttpServer::Request& r : server->requests())
            n += r.path() == path;
        return n;
    }

private slots:
    void init() { QVERIFY(setUpQueue()); }
    void cleanup() {
        tester.reset();
        tearDownQueue();
    }

    void downloadRunsToFinishedFile() {
        QVERIFY(makeQueue());
        route(QStringLiteral("/media/clip.flv"), 4 * MiB, 5);
        QStringList statuses;
        connect(queue.get(), &JobQueue::jobUpdated, this, [&](const QString& key) {
            const QString now = model->index(queue->rowOf(key), ColStatus).data().toString();
            if (statuses.isEmpty() || statuses.last() != now)
                statuses << now;
        });
        auto states = std::make_shared<QHash<QString, QList<Job::State>>>();
        const auto wrongReports = checkStateReports(states);
        const QString key = add(QStringLiteral("/media/clip.flv"), 4 * MiB);
        QVERIFY(key.startsWith(QLatin1String("Key")));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->keyAt(0), key);
        QCOMPARE(model->index(0, ColPath).data(JobListModel::KeyRole).toString(), key);
        const QStringList atStart{"clip.flv",
                                  "4.00MB",
                                  "",
                                  "Connectting...",
                                  "",
                                  folder,
                                  server->url("/media/clip.flv"),
                                  "clip.flv",
                                  noConversionCaption("flv"),
                                  "Download",
                                  "4.00MB"};
        for (int column = 0; column < ColumnCount; ++column)
            QCOMPARE(text(key, column), atStart[column]);
        QCOMPARE(queue->runningCount(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(status(key), Finished, 15000);
        QCOMPARE(text(key, ColCompleted), QStringLiteral("4.00MB"));
        QCOMPARE(text(key, ColSpeed), NoSpeed);
        QCOMPARE(fileBytes(file(key)), TestHttpServer::generatedBytes(0, 4 * MiB));
        QVERIFY(!QFile::exists(file(key) + QStringLiteral(".part")));
        QCOMPARE(queue->runningCount(), 0);
        QVERIFY(model->index(0, ColStatus).data(Qt::ToolTipRole).isNull());

        // The row is rewritten only when the percentage has advanced by more than one.
        const QStringList downloading = statuses.filter(QStringLiteral("Downloading ("));
        QVERIFY2(downloading.size() > 3, qPrintable(statuses.join(u'|')));
        int last = 0;
        for (const QString& s : downloading) {
            const int percent = percentNumber(s.mid(s.indexOf(u'(') + 1));
            QVERIFY2(percent - last >= 2, qPrintable(statuses.join(u'|')));
            last = percent;
        }
        QCOMPARE(statuses.last(), Finished);
        QVERIFY2(wrongReports->isEmpty(), qPrintable(wrongReports->join(u'|')));
        QCOMPARE(states->value(key),
                 (QList<Job::State>{Job::State::Pending, Job::State::Connecting,
                                    Job::State::Downloading, Job::State::Finished}));
    }

    void savedName_data() {
        QTest::addColumn<int>("existsAction");
        QTest::addColumn<QString>("baseName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rename") << 0 << "clip"
                                << "clip(2).flv";
        QTest::newRow("overwrite") << 1 << "clip"
                                   << "clip.flv";
        QTest::newRow("illegal characters") << 0 << "a:b*c?d"
                                            << "a_b_c_d.flv";
        QTest::newRow("folder entry") << 0 << ".."
                                      << "_.flv";
        QTest::newRow("path") << 0 << "../up"
                              << ".._up.flv";
    }
    void savedName() {
        QFETCH(int, existsAction);
        QFETCH(QString, baseName);
        QFETCH(QString, expected);
        QVERIFY(makeQueue(3, existsAction));
        for (const char* existing : {"clip.flv", "clip(1).flv"}) {
            QFile f(folder + QLatin1String(existing));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        route(QStringLiteral("/e/clip.flv"), 650000);
        JobQueue::DownloadRequest r = request(QStringLiteral("/e/clip.flv"), 650000);
        r.baseName = baseName;
        const QString key = queue->addDownload(r);
        QCOMPARE(text(key, ColName), expected);
        QCOMPARE(text(key, ColOrignalName), expected);
        QTRY_COMPARE_WITH_TIMEOUT(status(key), Finished, 10000);
        QCOMPARE(fileBytes(folder + expected), TestHttpServer::generatedBytes(0, 650000));
        QCOMPARE(fileBytes(folder + QStringLiteral("clip(1).flv")), QByteArray("old"));
    }

    // Two waiting jobs asking for one name get a file each, whether or not the options allow
    // overwriting; a file that appears while a job waits is checked again when it starts.
    void waitingJobsNeverShareAFile_data() {
        QTest::addColumn<int>("existsAction");
        QTest::addColumn<QString>("lateName");
        QTest::newRow("rename") << 0 << "0_late(1).mp4";
        QTest::newRow("overwrite") << 1 << "0_late.mp4";
    }
    void waitingJobsNeverShareAFile() {
        QFETCH(int, existsAction);
        QFETCH(QString, lateName);
        QVERIFY(makeQueue(3, existsAction));
        for (int i = 0; i < 3; ++i) {
            const QString path = QStringLiteral("/busy/%1.flv").arg(i);
            route(path, 600000, 30);
            add(path, 600000);
        }
        // Bodies of their own, sent slowly, so that two writers of one file would mix them.
        const QStringList paths{"/A/clip.mp4", "/B/clip.mp4", "/C/late.mp4"};
        QStringList keys;
        QList<QByteArray> bodies;
        for (int i = 0; i < paths.size(); ++i) {
            TestHttpServer::Response r;
            r.body = QByteArray(500000, char('a' + i));
            r.chunkDelayMs = 20;
            server->setRoute(paths[i], r);
            bodies << r.body;
            JobQueue::DownloadRequest req = request(paths[i], r.body.size());
            req.baseName.prepend(QStringLiteral("0_"));
            keys << queue->addDownload(req);
            QCOMPARE(status(keys[i]), Pending);
        }
        QCOMPARE(text(keys[0], ColName), QStringLiteral("0_clip.mp4"));
        QCOMPARE(text(keys[1], ColName), QStringLiteral("0_clip(1).mp4"));
        QCOMPARE(text(keys[2], ColName), QStringLiteral("0_late.mp4"));
        {
            QFile late(folder + QStringLiteral("0_late.mp4"));
            QVERIFY(late.open(QIODevice::WriteOnly));
            late.write("someone else's");
        }
        for (int i = 0; i < keys.size(); ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(status(keys[i]), Finished, 20000);
            QCOMPARE(fileBytes(file(keys[i])), bodies[i]);
        }
        QCOMPARE(text(keys[2], ColName), lateName);
        if (existsAction == 0)
            QCOMPARE(fileBytes(folder + QStringLiteral("0_late.mp4")),
                     QByteArray("someone else's"));
    }

    // A NUL or another control character in a name or folder would make the file system see
    // another file than the one checked: they are dropped before anything is written.
    void controlCharactersNeverReachTheFileSystem_data() {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("inFolder");
        QTest::newRow("file sent") << 200 << false;
        QTest::newRow("not found") << 404 << false;
        QTest::newRow("in the folder too") << 200 << true;
    }
    void controlCharactersNeverReachTheFileSystem() {
        QFETCH(int, httpStatus);
        QFETCH(bool, inFolder);
        QVERIFY(makeQueue());
        {
            QFile victim(folder + QStringLiteral("0_victim"));
            QVERIFY(victim.open(QIODevice::WriteOnly));
            victim.write("precious");
        }
        const QString path = QStringLiteral("/x/victim%00.mp4");
        const QByteArray body(300000, 'v');
        server->setRoute(path, httpStatus, {}, body);
        JobQueue::DownloadRequest r = request(path, body.size());
        r.baseName = QStringLiteral("0_victim") + QChar(0) + QChar(0x1F);
        r.extension = QStringLiteral("mp") + QChar(0x7F) + u'4';
        if (inFolder)
            r.folder = folder.chopped(1) + QChar(0) + QChar(0x01) + u'/';
        const QString key = queue->addDownload(r);
        const Job& job = *queue->find(key);
        QCOMPARE(job.folder, folder);
        QCOMPARE(job.name, QStringLiteral("0_victim.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(queue->find(key)->isEnded(), 10000);
        QCOMPARE(fileBytes(folder + QStringLiteral("0_victim")), QByteArray("precious"));
        if (httpStatus == 200) {
            QCOMPARE(status(key), Finished);
            QCOMPARE(fileBytes(folder + QStringLiteral("0_victim.mp4")), body);
        }
    }

    void uncheckedDownloadNowIsAddedStopped() {
        QVERIFY(makeQueue());
        route(QStringLiteral("/p/parked.flv"), 600000);
        JobQueue::DownloadRequest r = request(QStringLiteral("/p/parked.flv"), 600000);
        r.startNow = false;
        const QString key = queue->addDownload(r);
        QCOMPARE(status(key), Cancelled);
        QCOMPARE(text(key, ColSpeed), QString());
        QCOMPARE(queue->runningCount(), 0);
        QTest::qWait(100);
        QCOMPARE(requestsFor(QStringLiteral("/p/parked.flv")), 0);

        QVERIFY(queue->start(key));
        QTRY_COMPARE_WITH_TIMEOUT(status(key), Finished, 10000);
        QCOMPARE(fileBytes(file(key)), TestHttpServer::generatedBytes(0, 600000));
        QCOMPARE(queue->runningCount(), 0);
    }

    // One slot: later jobs wait in list order; deleting a waiting job frees nothing; Stop gives
    // the slot to the first waiting job; Start fetches a stopped file again from the start.
    void oneSlotQueuesAndStopStartsNext() {
        QVERIFY(makeQueue(1));
        route(QStringLiteral("/q/first.flv"), MiB, 60);
        route(QStringLiteral("/q/second.flv"), 700000);
        route(QStringLiteral("/q/third.flv"), 710000);
        auto states = std::make_shared<QHash<QString, QList<Job::State>>>();
        const auto wrongReports = checkStateReports(states);
        const QString first = add(QStringLiteral("/q/first.flv"), MiB);
        const QString second = add(QStringLiteral("/q/second.flv"), 700000);
        const QString third = add(QStringLiteral("/q/third.flv"), 710000);
        QVERIFY(first.compare(second, Qt::CaseInsensitive) != 0);
        QVERIFY(second.compare(third, Qt::CaseInsensitive) != 0);
        QCOMPARE(status(second), Pending);
        QCOMPARE(status(third), Pending);
        QCOMPARE(queue->runningCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(status(first).startsWith(QLatin1String("Downloading (")), 5000);
        QVERIFY(text(first, ColSpeed).endsWith(QLatin1String("KB/S")));
        QVERIFY(text(first, ColCompleted).endsWith(QLatin1String("MB")));
        QCOMPARE(queue->unfinishedCount(), 3);
        QVERIFY(commandsRunning(*queue->find(first)));

        queue->remove(third);
        QCOMPARE(queue->count(), 2);
        QCOMPARE(queue->runningCount(), 1);
        QCOMPARE(status(second), Pending);

        // Stopping a waiting job does nothing.
        queue->stop(second);
        QCOMPARE(status(second), Pending);

        queue->stop(first);
        QCOMPARE(status(first), Cancelled);
        QCOMPARE(text(first, ColSpeed), NoSpeed);
        QVERIFY(status(second) != Pending);
        QCOMPARE(queue->runningCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(status(second), Finished, 10000);
        QCOMPARE(queue->runningCount(), 0);
        QCOMPARE(QFileInfo(file(first)).size(), 0);
        // Stop keeps what was received, for Resume.
        QVERIFY(QFile::exists(file(first) + QStringLiteral(".part")));

        QVERIFY(queue->start(first));
        QTRY_COMPARE_WITH_TIMEOUT(status(first), Finished, 15000);
        QCOMPARE(fileBytes(file(first)), TestHttpServer::generatedBytes(0, MiB));
        QCOMPARE(queue->runningCount(), 0);
        QCOMPARE(queue->unfinishedCount(), 0);
        // The waiting jobs' stop and queueing were no change of state; the stop and the start
        // were.
        QVERIFY2(wrongReports->isEmpty(), qPrintable(wrongReports->join(u'|')));
        const QList<Job::State> firstStates = states->value(first);
        QCOMPARE(firstStates.mid(0, 4),
                 (QList<Job::State>{Job::State::Pending, Job::State::Connecting,
                                    Job::State::Downloading, Job::State::Cancelled}));
        QCOMPARE(firstStates.value(4), Job::State::Connecting);
        QCOMPARE(firstStates.last(), Job::State::Finished);
    }

    // Two slots, four jobs: each end starts the first job still waiting.
    void endOfOneJobStartsTheNextInOrder() {
        QVERIFY(makeQueue(2));
        QStringList keys;
        for (int i = 0; i < 4; ++i) {
            const QString path = QStringLiteral("/n/%1.flv").arg(i);
            route(path, 500000 + i * 1000, 20);
            keys << add(path, 500000 + i * 1000);
        }
        QStringList started;
        connect(queue.get(), &JobQueue::jobUpdated, this, [&](const QString& key) {
            if (queue->find(key)->state == Job::State::Connecting && !started.contains(key))
                started << key;
        });
        QCOMPARE(status(keys[2]), Pending);
        QCOMPARE(status(keys[3]), Pending);
        QCOMPARE(queue->runningCount(), 2);
        for (const QString& key : keys)
            QTRY_COMPARE_WITH_TIMEOUT(status(key), Finished, 15000);
        QCOMPARE(started, (QStringList{keys[2], keys[3]}));
        QCOMPARE(queue->runningCount(), 0);
    }

    void deleteWhileDownloading() {
        QVERIFY(makeQueue(1));
        route(QStringLiteral("/d/slow.flv"), MiB, 60);
        route(QStringLiteral("/d/next.flv"), 730000);
        const QString slow = add(QStringLiteral("/d/slow.flv"), MiB);
        const QString next = add(QStringLiteral("/d/next.flv"), 730000);
        QTRY_VERIFY_WITH_TIMEOUT(status(slow).startsWith(QLatin1String("Downloading (")), 5000);
        const QString slowFile = file(slow);
        QSignalSpy removed(queue.get(), &JobQueue::jobRemoved);
        queue->remove(slow);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(queue->count(), 1);
        QCOMPARE(queue->rowOf(slow), -1);
        QTRY_COMPARE_WITH_TIMEOUT(status(next), Finished, 10000);
        // Nothing of a job that never completed stays: no ".part", no empty file under its name.
        QVERIFY(!QFileInfo::exists(slowFile));
        QVERIFY(!QFile::exists(slowFile + QStringLiteral(".part")));
        QCOMPARE(queue->runningCount(), 0);

        // Deleting a finished job keeps its file.
        const QString kept = file(next);
        queue->remove(next);
        QCOMPARE(queue->count(), 0);
        QCOMPARE(fileBytes(kept), TestHttpServer::generatedBytes(0, 730000));
    }

    // Delete of a stopped or failed job removes its ".part" and its empty reservation; a file
    // with content put under the name since is not the job's to remove.
    void deleteRemovesWhatAnUnfinishedJobLeft_data() {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<bool>("filled");
        QTest::newRow("stopped") << false << false;
        QTest::newRow("stopped, name filled since") << false << true;
        QTest::newRow("failed") << true << false;
    }
    void deleteRemovesWhatAnUnfinishedJobLeft() {
        QFETCH(bool, fail);
        QFETCH(bool, filled);
        QVERIFY(makeQueue());
        TestHttpServer::Response r;
        r.generatedSize = 2 * MiB;
        r.chunkDelayMs = 60;
        if (fail)
            r.cutAfter = 256 * 1024;
        server->setRoute(QStringLiteral("/x/clip.flv"), r);
        const QString key = add(QStringLiteral("/x/clip.flv"), 2 * MiB);
        const QString target = file(key);
        const QString part = target + QStringLiteral(".part");
        if (fail) {
            QTRY_COMPARE_WITH_TIMEOUT(int(queue->find(key)->state), int(Job::State::Failed), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(status(key).startsWith(QLatin1String("Downloading (")), 5000);
            queue->stop(key);
        }
        QTRY_COMPARE(queue->runningCount(), 0);
        QCOMPARE(QFileInfo(target).size(), 0);
        // What a stop keeps for Resume.
        QFile received(part);
        QVERIFY(received.open(QIODevice::WriteOnly));
        received.write(TestHttpServer::generatedBytes(0, 4096));
        received.close();
        if (filled) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the user's");
        }
        queue->remove(key);
        QVERIFY(!QFileInfo::exists(part));
        QCOMPARE(QFileInfo::exists(target), filled);
        QCOMPARE(fileBytes(env->appFolder() + QStringLiteral("reservations")), QByteArray());
    }

    // States show at once; progress repaints a row at most every interval, however many steps
    // the download reports.
    void progressRepaintsARowAFewTimesASecond() {
        QVERIFY(makeQueue());
        // A small piece every few milliseconds: many percent steps to report, quickly.
        TestHttpServer::Response r;
        r.generatedSize = 400 * 16 * 1024;
        r.chunkSize = 16 * 1024;
        r.chunkDelayMs = 2;
        server->setRoute(QStringLiteral("/fast.flv"), r);
        int jobChanges = 0;
        connect(queue.get(), &JobQueue::jobUpdated, this, [&] { ++jobChanges; });
        QSignalSpy repaints(model.get(), &QAbstractItemModel::dataChanged);
        QElapsedTimer clock;
        clock.start();
        const QString key = add(QStringLiteral("/fast.flv"), r.generatedSize);
        QCOMPARE(repaints.count(), 1); // "Connectting..." at once
        QTRY_COMPARE_WITH_TIMEOUT(status(key), Finished, 30000);
        const qint64 elapsed = clock.elapsed();
        // Connecting, Downloading and Finished, and one batch per interval between them.
        const qint64 allowed = 3 + elapsed / JobListModel::ProgressIntervalMs + 1;
        QVERIFY2(repaints.count() <= allowed,
                 qPrintable(QStringLiteral("%1 repaints for %2 changes in %3 ms")
                                .arg(repaints.count())
                                .arg(jobChanges)
                                .arg(elapsed)));
        QVERIFY(jobChanges > repaints.count());
        // The last repaint shows the finished row.
        const QModelIndex last = repaints.last().first().value<QModelIndex>();
        QCOMPARE(last.row(), queue->rowOf(key));
        QTest::qWait(JobListModel::ProgressIntervalMs + 50);
        QCOMPARE(model->index(last.row(), ColStatus).data().toString(), Finished);
    }

    // A process killed mid-download leaves its empty reservation and ".part"; the next queue
    // removes exactly those, and nothing it did not create.
    void nextStartRemovesWhatAKilledRunLeft() {
        const QString record = env->appFolder() + QStringLiteral("reservations");
        QVERIFY(makeQueue());
        route(QStringLiteral("/k/slow.flv"), 2 * MiB, 60);
        const QString slow = add(QStringLiteral("/k/slow.flv"), 2 * MiB);
        QTRY_VERIFY_WITH_TIMEOUT(status(slow).startsWith(QLatin1String("Downloading (")), 5000);
        const QString target = file(slow);
        // The path, then the identity of the empty file the queue made.
        QVERIFY(fileBytes(record).startsWith(QFile::encodeName(target) + '\t'));
        QVERIFY(fileBytes(record).endsWith(":0\n"));
        QVERIFY(QFile::exists(target + QStringLiteral(".part")));
        // What the kill leaves: the engine never got to remove its ".part".
        QFile(record).copy(record + QStringLiteral(".kept"));
        cleanup();
        QFile::remove(record);
        QFile::rename(record + QStringLiteral(".kept"), record);
        const QString part = target + QStringLiteral(".part");
        {
            QFile f(part);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("partial");
        }

        // Recorded names that are no longer the engine's, an unrecorded empty file, and noise.
        const QString withContent = folder + QStringLiteral("content.flv");
        const QString notRecorded = folder + QStringLiteral("other.flv");
        const QString dir = folder + QStringLiteral("dir.flv");
        const QString link = folder + QStringLiteral("link.flv");
        const QString linked = folder + QStringLiteral("linked.flv");
        for (const QString& path : {withContent, notRecorded, linked}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (path == withContent)
                f.write("kept");
        }
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::link(linked, link));
        {
            QFile f(record);
            QVERIFY(f.open(QIODevice::Append));
            f.write(QFile::encodeName(withContent) + "\n" + QFile::encodeName(dir) + "\n" +
                    QFile::encodeName(link) + QByteArrayLiteral("\nrelative.flv\n/\0\xff\xfe\n\n"));
        }

        QVERIFY(makeQueue());
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(part));
        QCOMPARE(fileBytes(withContent), QByteArray("kept"));
        QVERIFY(QFileInfo(notRecorded).isFile());
        QVERIFY(QFileInfo(dir).isDir());
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(linked).isFile());
        QCOMPARE(fileBytes(record), QByteArray());
    }

    void stopAllEndsRunningJobsOnly() {
        QVERIFY(makeQueue(2));
        QStringList keys;
        for (int i = 0; i < 3; ++i) {
            const QString path = QStringLiteral("/all/%1.flv").arg(i);
            route(path, 2 * MiB, 60);
            keys << add(path, 2 * MiB);
        }
        QTRY_VERIFY_WITH_TIMEOUT(status(keys[0]).startsWith(QLatin1String("Downloading")), 5000);
        queue->stopAll();
        QCOMPARE(status(keys[0]), Cancelled);
        QCOMPARE(status(keys[1]), Cancelled);
        QCOMPARE(queue->runningCount(), 0);
        // The application ends: nothing waiting is started any more.
        QTest::qWait(300);
        QCOMPARE(status(keys[2]), Pending);
        QCOMPARE(requestsFor(QStringLiteral("/all/2.flv")), 0);
    }

    // A job whose transfer has not been answered yet still runs: Start leaves it alone, Stop
    // ends its transfer.
    void stopWhileConnecting() {
        QVERIFY(makeQueue(1));
        route(QStringLiteral("/s/late.flv"), 700000, 0, 1500);
        const QString key = add(QStringLiteral("/s/late.flv"), 700000);
        QCOMPARE(status(key), Connecting);
        QVERIFY(!queue->start(key));
        QTRY_COMPARE(requestsFor(QStringLiteral("/s/late.flv")), 1);
        QCOMPARE(int(doubleClickAction(*queue->find(key))), int(DoubleClick::Stop));
        queue->stop(key);
        QCOMPARE(status(key), Cancelled);
        QCOMPARE(queue->runningCount(), 0);
        QTest::qWait(1800);
        QCOMPARE(status(key), Cancelled);
        QCOMPARE(QFileInfo(file(key)).size(), 0);
        QCOMPARE(int(doubleClickAction(*queue->find(key))), int(DoubleClick::Start));
        route(QStringLiteral("/s/late.flv"), 700000);
        QVERIFY(queue->start(key));
        QTRY_COMPARE_WITH_TIMEOUT(status(key), Finished, 10000);
        QCOMPARE(queue->runningCount(), 0);
    }

    void failedTransferEndsTheJob_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("connection cut") << "cut";
        QTest::newRow("cut without a length of its own") << "close";
        QTest::newRow("not found") << "404";
        QTest::newRow("target folder deleted") << "folder";
        QTest::newRow("disk full") << "full";
    }
    void failedTransferEndsTheJob() {
        QFETCH(QString, fault);
        QVERIFY(makeQueue(1));
        const QString path = QStringLiteral("/x/broken.flv");
        route(path, MiB);
        route(QStringLiteral("/x/good.flv"), 720000);
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        // Whatever ends this test, the limit goes back.
        const auto restore = qScopeGuard([previous] { setrlimit(RLIMIT_FSIZE, &previous); });
        JobQueue::DownloadRequest broken = request(path, MiB);
        if (fault == u"cut" || fault == u"close") {
            // Without a length of its own the body's end looks like a whole file: only the size
            // the offer was probed with tells it is short.
            TestHttpServer::Response r;
            r.generatedSize = MiB;
            r.cutAfter = 300000;
            if (fault == u"close")
                r.framing = TestHttpServer::Framing::Close;
            server->setRoute(path, r);
        } else if (fault == u"404") {
            server->setRoute(path, 404, {}, "no such file");
        } else if (fault == u"folder") {
            broken.folder = env->root() + QStringLiteral("/gone/");
        } else {
            // No room left after 800 KiB: writes fail as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = previous;
            small.rlim_cur = 800 * 1024; // the 1 MiB file fails, the other one fits
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        const QString failed = queue->addDownload(broken);
        const QString good = add(QStringLiteral("/x/good.flv"), 720000);
        QTRY_COMPARE_WITH_TIMEOUT(status(failed), Cancelled, 10000);
        setrlimit(RLIMIT_FSIZE, &previous);
        QCOMPARE(queue->find(failed)->state, Job::State::Failed);
        QCOMPARE(text(failed, ColSpeed), NoSpeed);
        const QString reason = queue->find(failed)->failureReason;
        QVERIFY(!reason.isEmpty());
        const int row = queue->rowOf(failed);
        // A cut connection may pass: the tip adds that the job is tried again.
        const bool mayPass = fault == u"cut" || fault == u"close";
        QCOMPARE(queue->find(failed)->retryScheduled, mayPass);
        const QString tip = mayPass ? reason + u'\n' + RetryingSoon : reason;
        for (int column = 0; column < ColumnCount; ++column)
            QCOMPARE(model->index(row, column).data(Qt::ToolTipRole).toString(), tip);
        QVERIFY(!QFile::exists(broken.folder + text(failed, ColName) + QStringLiteral(".part")));
        // Its slot went to the waiting job.
        QTRY_COMPARE_WITH_TIMEOUT(status(good), Finished, 10000);
        QCOMPARE(queue->runningCount(), 0);
        if (fault == u"folder")
            return; // the job keeps its folder; a restart would fail the same way
        // The cause is gone: Start retries and gets the whole file.
        route(path, MiB);
        QVERIFY(queue->start(failed));
        QVERIFY(model->index(row, ColStatus).data(Qt::ToolTipRole).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(status(failed), Finished, 10000);
        QCOMPARE(fileBytes(file(failed)), TestHttpServer::generatedBytes(0, MiB));
        QCOMPARE(queue->runningCount(), 0);
    }

    void completionByFormat_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("format"); // empty: the file's own format
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<QString>("status");
        QTest::newRow("profile of the same type") << "/k/clip.mp4"
                                                  << "MPEG-4 Video (*.mp4)" << true << Finished;
        QTest::newRow("server sends no length") << "/k/nolength.flv"
                                                << "" << false << Finished;
        // No converter is installed here: the conversion cannot start, so the job fails, says
        // why, and gives its slot back.
        QTest::newRow("conversion asked")
            << "/k/convert.flv"
            << "WMV - Windows Media Video (*.wmv)" << true << Cancelled;
    }
    void completionByFormat() {
        QFETCH(QString, path);
        QFETCH(QString, format);
        QFETCH(bool, withLength);
        QFETCH(QString, status);
        QVERIFY(makeQueue());
        TestHttpServer::Response r;
        r.generatedSize = 740000;
        if (!withLength) {
            r.framing = TestHttpServer::Framing::Close;
            r.chunkDelayMs = 40;
        }
        server->setRoute(path, r);
        JobQueue::DownloadRequest request = this->request(path, 740000);
        if (!format.isEmpty())
            request.format = format;
        const QString key = queue->addDownload(request);
        // Without a length there is no percentage: the job shows "Connectting..." until done.
        for (int i = 0; !withLength && i < 750 && this->status(key) != status; ++i) {
            QCOMPARE(this->status(key), Connecting);
            QTest::qWait(20);
        }
        QTRY_COMPARE_WITH_TIMEOUT(this->status(key), status, 15000);
        QCOMPARE(text(key, ColSpeed), NoSpeed);
        QCOMPARE(text(key, ColCompleted), QStringLiteral("0.71MB"));
        QCOMPARE(fileBytes(file(key)), TestHttpServer::generatedBytes(0, 740000));
        QCOMPARE(toolTip(*queue->find(key)).isEmpty(), status == Finished);
        QCOMPARE(queue->runningCount(), 0);
    }

    void modelCaptions() {
        QVERIFY(makeQueue());
        const QStringList captions{"Name               ",
                                   "Size",
                                   "Completed",
                                   "Status                                        ",
                                   "Speed",
                                   "Path",
                                   "URL",
                                   "OrignalName",
                                   "ConvertType",
                                   "ActionType",
                                   "SizeSave",
                                   "Remaining"};
        QCOMPARE(model->columnCount(), int(captions.size()));
        for (int column = 0; column < captions.size(); ++column)
            QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), captions[column]);
    }
};

QTEST_MAIN(tst_JobQueue)
#include "tst_jobqueue.moc"
