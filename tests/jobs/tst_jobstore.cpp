// The saved job list: what the queue writes beside setting.ini, what a new start makes of it, and
// what is left of a list that cannot be read or written. Real files, a real HTTP server on
// 127.0.0.1 and, for the kill, the real application.
#include "jobs/JobListModel.h"
#include "jobs/JobListWriter.h"
#include "jobs/JobQueue.h"
#include "jobs/JobSaver.h"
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
#include <QTest>

#include <csignal>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace JobTexts;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Root writes into any folder its modes forbid: a read-only bind mount stops it. The mount needs
// a mount namespace of the test's own, entered before any thread exists.
const bool g_ownMounts = [] {
    return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool canCreateIn(const QString& folder) {
    QFile probe(folder + QStringLiteral("/.probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.remove();
    return true;
}

} // namespace

class tst_JobStore : public QObject, private QueueFixture {
    Q_OBJECT
private:
    QString readOnlyMount;

    bool loadOptions(int maxJobs = 3, bool resumeAtStart = true) {
        return QueueFixture::loadOptions(OptionsBuilder()
                                             .set(Options::MaxJobs, maxJobs)
                                             .set(Options::ResumeAtStart, resumeAtStart));
    }
    void makeQueue() { QueueFixture::makeQueue(listPath(), true); }

    // A download job of the list as a queue writes it, for the file name under folder.
    static Job listedDownload(const QString& key, Job::State state, const QString& name,
                              const QString& folder, const QString& address) {
        Job job;
        job.key = key;
        job.state = state;
        job.address = address;
        job.folder = folder;
        job.name = name;
        job.originalName = name;
        job.requestedBase = QFileInfo(name).completeBaseName();
        job.extension = QFileInfo(name).suffix();
        job.format = noConversionCaption(job.extension);
        job.size = job.offeredSize = 3 * MiB;
        job.createdFile = state != Job::State::Pending;
        job.hasRun = job.createdFile;
        return job;
    }
    Job savedDownload(const QString& key, Job::State state, const QString& name) const {
        return listedDownload(key, state, name, folder, server->url(QStringLiteral("/") + name));
    }

    // The list file as the store reads it; empty when it is no list.
    QList<JobStore::Entry> savedList() const {
        return JobStore::decode(fileBytes(listPath())).value_or(QList<JobStore::Entry>{});
    }
    QString savedState(const QString& key) const {
        const QJsonObject root = QJsonDocument::fromJson(fileBytes(listPath())).object();
        for (const QJsonValue& job : root.value(QStringLiteral("jobs")).toArray()) {
            if (job.toObject().value(QStringLiteral("key")).toString() == key)
                return job.toObject().value(QStringLiteral("state")).toString();
        }
        return QString();
    }

    QString text(const QString& key, int column) const {
        return model->index(queue->rowOf(key), column).data().toString();
    }
    QString status(const QString& key) const { return text(key, ColStatus); }

    void route(const QString& path, qint64 size, int chunkDelayMs = 0, bool ranges = false) {
        TestHttpServer::Response r;
        r.generatedSize = size;
        r.chunkDelayMs = chunkDelayMs;
        r.ranges = ranges;
        if (ranges)
            r.etag = "\"big-v1\"";
        server->setRoute(path, r);
    }

private slots:
    void init() { QVERIFY(setUpQueue()); }
    void cleanup() {
        tearDownQueue();
        if (!readOnlyMount.isEmpty()) {
            if (g_ownMounts)
                umount2(QFile::encodeName(readOnlyMount).constData(), MNT_DETACH);
            QFile::setPermissions(readOnlyMount,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            readOnlyMount.clear();
        }
    }

    // Each state as a new start shows it. With "Resume unfinished downloads at start" off, what
    // ran or waited is interrupted and keeps its files for Resume, nothing starts by itself;
    // with it on, those rows start by the scheduler's rules. Ended rows are as they were.
    // Completed shows what the ".part" holds.
    void everyStateComesBack_data() {
        QTest::addColumn<int>("saved");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("savedAfterStart");
        QTest::addColumn<int>("mark");
        using S = Job::State;
        using M = JobTexts::Mark;
        const QString interrupted = QStringLiteral("interrupted");
        QTest::newRow("pending") << int(S::Pending) << false << Cancelled << interrupted
                                 << int(M::Interrupted);
        QTest::newRow("connecting")
            << int(S::Connecting) << false << Cancelled << interrupted << int(M::Interrupted);
        QTest::newRow("downloading")
            << int(S::Downloading) << false << Cancelled << interrupted << int(M::Interrupted);
        QTest::newRow("preparing")
            << int(S::Preparing) << false << Cancelled << interrupted << int(M::Interrupted);
        QTest::newRow("converting")
            << int(S::Converting) << false << Cancelled << interrupted << int(M::Interrupted);
        QTest::newRow("finished") << int(S::Finished) << false << Finished << "finished"
                                  << int(M::None);
        QTest::newRow("cancelled")
            << int(S::Cancelled) << false << Cancelled << "cancelled" << int(M::Stopped);
        QTest::newRow("failed") << int(S::Failed) << false << Cancelled << "failed"
                                << int(M::Failed);
        QTest::newRow("interrupted")
            << int(S::Interrupted) << false << Cancelled << interrupted << int(M::Interrupted);
        QTest::newRow("not started")
            << int(S::NotStarted) << false << Cancelled << "notStarted" << int(M::None);
        QTest::newRow("pending, resuming")
            << int(S::Pending) << true << Pending << "pending" << int(M::None);
        QTest::newRow("downloading, resuming")
            << int(S::Downloading) << true << Pending << "pending" << int(M::None);
        QTest::newRow("interrupted, resuming")
            << int(S::Interrupted) << true << Pending << "pending" << int(M::None);
        QTest::newRow("cancelled, resuming")
            << int(S::Cancelled) << true << Cancelled << "cancelled" << int(M::Stopped);
    }
    void everyStateComesBack() {
        QFETCH(int, saved);
        QFETCH(bool, resume);
        QFETCH(QString, shown);
        QFETCH(QString, savedAfterStart);
        QFETCH(int, mark);
        const auto state = Job::State(saved);
        QVERIFY(loadOptions(1, resume));
        route(QStringLiteral("/clip.flv"), 3 * MiB);
        Job job = savedDownload(QStringLiteral("Key101010"), state, QStringLiteral("clip.flv"));
        // A stop wrote what the reserved target held, not what the ".part" holds.
        job.completedBytes = state == Job::State::Finished ? MiB : 0;
        job.percent = 33;
        job.speed = 500;
        job.failureReason = QStringLiteral("the server went away");
        job.pieces.total = 3 * MiB;
        job.pieces.add(0, MiB);
        // What the process that wrote the list left on disk, its reservations record included.
        const QString target = folder + job.name;
        const QString part = target + QStringLiteral(".part");
        JobStore::Entry entry{job, QString()};
        if (state != Job::State::Pending && state != Job::State::Finished) {
            entry.reservation = target;
            QVERIFY(writeFile(target, QByteArray()));
            entry.job.fileIdentity = OwnedFile::identity(target).value_or(OwnedFile::Identity{});
            QVERIFY(writeFile(part, TestHttpServer::generatedBytes(0, MiB)));
            QVERIFY(writeFile(env->appFolder() + QStringLiteral("reservations"),
                              QFile::encodeName(target) + '\n'));
        } else if (state == Job::State::Finished) {
            QVERIFY(writeFile(target, TestHttpServer::generatedBytes(0, 3 * MiB)));
        }
        QVERIFY(writeFile(listPath(), JobStore::encode({entry})));

        makeQueue();
        QCOMPARE(queue->count(), 1);
        QCOMPARE(status(job.key), shown);
        queue->flushList();
        QCOMPARE(savedState(job.key), savedAfterStart);
        const Job& restored = queue->at(0);
        QCOMPARE(restored.pieces, job.pieces);
        QCOMPARE(text(job.key, ColURL), job.address);
        QCOMPARE(text(job.key, ColCompleted), megabytesText(double(MiB)));
        QCOMPARE(model->index(0, 0).data(JobListModel::StateMarkRole).toInt(), mark);
        if (shown == Pending) {
            QCOMPARE(text(job.key, ColSpeed), restored.hasRun ? NoSpeed : QString());
            QTRY_COMPARE_WITH_TIMEOUT(status(job.key), Finished, 10000);
            QCOMPARE(fileBytes(target), TestHttpServer::generatedBytes(0, 3 * MiB));
            return;
        }
        QCOMPARE(text(job.key, ColSpeed), restored.hasRun ? NoSpeed : QString());
        QCOMPARE(toolTip(restored).isEmpty(),
                 state != Job::State::Failed && mark != int(JobTexts::Mark::Interrupted));
        if (state == Job::State::Finished) {
            QCOMPARE(fileBytes(target), TestHttpServer::generatedBytes(0, 3 * MiB));
            return;
        }
        QCOMPARE(doubleClickAction(restored), DoubleClick::Start);
        // The start the queue lets follow its construction runs nothing.
        QCoreApplication::processEvents();
        QCOMPARE(queue->runningCount(), 0);
        QVERIFY(server->requests().isEmpty());
        if (!job.createdFile)
            return;
        // A stopped row still owns its name and what it received: the leftovers of the process
        // that wrote the list are its files, not leftovers.
        QVERIFY(QFileInfo(target).isFile());
        QCOMPARE(fileBytes(part), TestHttpServer::generatedBytes(0, MiB));
        QCOMPARE(savedList().value(0).reservation, target);
    }

    // Every field a job holds comes back but the request headers, which are never written.
    void fieldsSurviveButHeadersAreNeverWritten() {
        JobStore::Entry download{savedDownload(QStringLiteral("Key000001"), Job::State::Cancelled,
                                               QStringLiteral("a b.mp4")),
                                 folder + QStringLiteral("a b.mp4")};
        Job& d = download.job;
        d.rtmpPlayPath = QStringLiteral("mp4:clips/a");
        d.requestHeaders = {{"Cookie", "session=s3cr3t"}, {"Authorization", "Basic c2VjcmV0"}};
        d.pieces.total = 9 * MiB;
        d.pieces.etag = "\"v1\"";
        d.pieces.lastModified = "Sat, 12 Dec 2026 10:00:00 GMT";
        d.pieces.add(0, MiB);
        d.pieces.add(4 * MiB, 5 * MiB);
        d.name = QStringLiteral("a b(1).wmv");
        d.format = QStringLiteral("WMV - Windows Media Video (*.wmv)");
        d.offeredSize = -1;
        d.completedBytes = 5 * MiB + 1;
        d.percent = 56;
        d.speed = 1234;
        d.convertTotal = 95;
        d.convertDone = 12;
        d.failureReason = QStringLiteral("Übel \"quoted\"\nline");
        JobStore::Entry conversion;
        Job& c = conversion.job;
        c.key = QStringLiteral("Key000001_2");
        c.kind = Job::Kind::Convert;
        c.state = Job::State::Failed;
        c.folder = folder;
        c.originalName = env->root() + QStringLiteral("/in/clip.flv");
        c.name = QStringLiteral("clip(1).wmv");
        c.outputName = QStringLiteral("clip(1).wmv");
        c.format = d.format;
        c.size = c.offeredSize = 2 * MiB;

        JobSaver(listPath()).reset({download, conversion});
        const QByteArray bytes = fileBytes(listPath());
        QVERIFY(!bytes.contains("s3cr3t") && !bytes.contains("c2VjcmV0"));
        QVERIFY(!bytes.contains("Cookie") && !bytes.contains("Authorization"));

        QList<JobStore::Entry> loaded;
        QCOMPARE(JobStore(listPath()).load(loaded), JobStore::LoadResult::Loaded);
        QCOMPARE(loaded.size(), 2);
        d.requestHeaders.clear();
        for (int i = 0; i < 2; ++i) {
            const Job& want = i == 0 ? d : c;
            const Job& got = loaded.at(i).job;
            const auto fields = [](const Job& j) {
                return std::make_tuple(
                    j.key, j.kind, j.state, j.failureReason, j.address, j.rtmpPlayPath,
                    j.requestHeaders, j.pieces, j.folder, j.name, j.originalName, j.outputName,
                    j.requestedBase, j.extension, j.createdFile, j.format, j.size, j.offeredSize,
                    j.completedBytes, j.speed, j.percent, j.convertTotal, j.convertDone, j.hasRun);
            };
            QVERIFY2(fields(got) == fields(want), qPrintable(got.key));
        }
        QCOMPARE(loaded.at(0).reservation, download.reservation);
    }

    // Adds, removes and state changes reach the file at once; progress within the interval; a
    // request's headers never do.
    void queueWritesItsChanges() {
        QVERIFY(loadOptions());
        makeQueue();
        queue->flushList();
        QVERIFY(savedList().isEmpty());
        QVERIFY(QFile::exists(listPath()));
        route(QStringLiteral("/slow.flv"), 4 * MiB, 40);
        JobQueue::DownloadRequest request;
        request.address = server->url(QStringLiteral("/slow.flv"));
        request.requestHeaders = {{"Cookie", "token=s3cr3t"}};
        request.folder = folder;
        request.baseName = QStringLiteral("slow");
        request.extension = QStringLiteral("flv");
        request.format = noConversionCaption(QStringLiteral("flv"));
        request.size = 4 * MiB;
        const QString key = queue->addDownload(request);
        queue->flushList();
        QCOMPARE(savedState(key), QStringLiteral("connecting"));
        // State changes reach the file without anyone asking for it.
        QTRY_COMPARE_WITH_TIMEOUT(savedState(key), QStringLiteral("downloading"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(savedList().value(0).job.completedBytes > 0,
                                 2 * JobListWriter::ProgressIntervalMs + 5000);
        queue->stop(key);
        QTRY_COMPARE_WITH_TIMEOUT(savedState(key), QStringLiteral("cancelled"), 10000);
        QVERIFY(!fileBytes(listPath()).contains("s3cr3t"));
        queue->remove(key);
        QTRY_VERIFY_WITH_TIMEOUT(savedList().isEmpty(), 10000);
        QVERIFY(QFile::exists(listPath()));
    }

    // The saver writes off the caller's thread, many changes at once: the file keeps the
    // list's order (an added job at the end, a removed one gone) and, once the saver ends, the
    // last of every change, progress included.
    void saverKeepsOrderAndLastChange() {
        const auto job = [this](const char* key, Job::State state) {
            return savedDownload(QString::fromLatin1(key), state,
                                 QString::fromLatin1(key) + QStringLiteral(".flv"));
        };
        Job a = job("KeyA", Job::State::Finished);
        Job b = job("KeyB", Job::State::Downloading);
        Job c = job("KeyC", Job::State::Downloading);
        {
            JobSaver saver(listPath());
            saver.reset({{a, QString()}, {b, QString()}, {c, QString()}});
            saver.flush();
            QCOMPARE(savedList().size(), 3);
            for (qint64 bytes = 1; bytes <= 1000; ++bytes) {
                b.completedBytes = bytes;
                saver.update(b, QString());
            }
            saver.remove(a.key);
            const Job d = job("KeyD", Job::State::Pending);
            saver.update(d, folder + d.originalName);
            c.state = Job::State::Finished;
            saver.update(c, QString());
            // Removed and added again: the job is at the end now.
            saver.remove(b.key);
            saver.update(b, QString());
            b.completedBytes = 4242;
            saver.update(b, QString());
        }
        const QList<JobStore::Entry> saved = savedList();
        QStringList keys;
        for (const JobStore::Entry& entry : saved)
            keys << entry.job.key;
        QCOMPARE(keys, (QStringList{"KeyC", "KeyD", "KeyB"}));
        QCOMPARE(saved.at(0).job.state, Job::State::Finished);
        QCOMPARE(saved.at(1).reservation, folder + QStringLiteral("KeyD.flv"));
        QCOMPARE(saved.at(2).job.completedBytes, 4242);
    }

    // A write cut short by the disk (here: the process's file size limit) leaves the list that
    // was there, and says so, instead of putting the cut text in its place.
    void cutWriteKeepsThePreviousList() {
        Job first =
            savedDownload(QStringLiteral("Key1"), Job::State::Finished, QStringLiteral("a.flv"));
        const QByteArray previous = JobStore::encode({{first, QString()}});
        QVERIFY(writeFile(listPath(), previous));
        QList<JobListWriter::Change> many;
        for (int i = 0; i < 12; ++i) {
            Job more = savedDownload(QStringLiteral("Key%1").arg(i + 2), Job::State::Cancelled,
                                     QStringLiteral("b%1.flv").arg(i));
            many.append({more.key, JobStore::Entry{more, QString()}, true});
        }
        JobListWriter writer(listPath());
        QSignalSpy failed(&writer, &JobListWriter::failed);
        writer.post(many);
        // Smaller than the new list, which still fits the file's write buffer: only the flush
        // at the end meets the limit.
        QVERIFY(JobStore::encode({{first, QString()}}).size() * 12 < 16 * 1024);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        rlimit small = old;
        small.rlim_cur = rlim_t(previous.size() * 2);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        writer.flush();
        QVERIFY(setrlimit(RLIMIT_FSIZE, &old) == 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(fileBytes(listPath()), previous);
        // The next write that fits puts the whole list there.
        writer.flush();
        QCOMPARE(savedList().size(), 12);
    }

    // A list that is no list of this version is kept aside; the queue starts empty and writes a
    // fresh one.
    void unusableListIsSetAside_data() {
        QTest::addColumn<QByteArray>("content");
        const Job job =
            listedDownload(QStringLiteral("Key1"), Job::State::Finished, QStringLiteral("a.flv"),
                           QStringLiteral("/data/"), QStringLiteral("http://127.0.0.1/a.flv"));
        const QByteArray good = JobStore::encode({{job, QString()}});
        QVERIFY(JobStore::decode(good));
        QTest::newRow("cut") << good.left(good.size() / 2);
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("foreign") << QByteArray(good).replace("tessaly-jobs", "other-jobs");
        QTest::newRow("newer version")
            << QByteArray(good).replace("\"version\":2", "\"version\":3");
        QTest::newRow("jobs not a list")
            << QByteArray(R"({"format":"tessaly-jobs","version":1,"jobs":{}})");
        QTest::newRow("unknown state") << QByteArray(good).replace("\"finished\"", "\"paused\"");
        QTest::newRow("name is a path") << QByteArray(good).replace(
            "\"originalName\":\"a.flv\"", "\"originalName\":\"../../a.flv\"");
        QTest::newRow("size not a number")
            << QByteArray(good).replace("\"size\":3145728", "\"size\":\"big\"");
    }
    void unusableListIsSetAside() {
        QFETCH(QByteArray, content);
        QVERIFY(!JobStore::decode(content));
        QVERIFY(writeFile(listPath(), content));
        QVERIFY(loadOptions());
        makeQueue();
        QSignalSpy notSaved(queue.get(), &JobQueue::listNotSaved);
        queue->flushList();
        QCOMPARE(queue->count(), 0);
        QCOMPARE(fileBytes(listPath() + QStringLiteral(".bad")), content);
        QVERIFY(QFile::exists(listPath()));
        QVERIFY(savedList().isEmpty());
        QTest::qWait(50);
        QCOMPARE(notSaved.count(), 0);
    }

    // Two saved jobs under one key (keys ignore case) are no list of ours either.
    void duplicateKeysAreRejected() {
        const Job a =
            savedDownload(QStringLiteral("Key1"), Job::State::Finished, QStringLiteral("a.flv"));
        const Job b =
            savedDownload(QStringLiteral("KEY1"), Job::State::Finished, QStringLiteral("b.flv"));
        QVERIFY(!JobStore::decode(JobStore::encode({{a, QString()}, {b, QString()}})));
        QVERIFY(JobStore::decode(JobStore::encode({{a, QString()}})));
    }

    // A folder that cannot be written: the list loads and works in memory, the user is told once.
    void readOnlyFolderKeepsTheListInMemory() {
        const Job finished =
            savedDownload(QStringLiteral("Key1"), Job::State::Finished, QStringLiteral("a.flv"));
        const QByteArray content = JobStore::encode({{finished, QString()}});
        QVERIFY(writeFile(listPath(), content));
        QVERIFY(loadOptions());
        readOnlyMount = env->appFolder();
        QVERIFY(QFile::setPermissions(readOnlyMount, QFile::ReadOwner | QFile::ExeOwner));
        if (canCreateIn(readOnlyMount)) {
            if (!g_ownMounts)
                QSKIP("this user writes into read-only folders and cannot mount");
            const QByteArray path = QFile::encodeName(readOnlyMount);
            QVERIFY(mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0);
            QVERIFY(mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                          nullptr) == 0);
            QVERIFY(!canCreateIn(readOnlyMount));
        }

        makeQueue();
        QSignalSpy notSaved(queue.get(), &JobQueue::listNotSaved);
        QCOMPARE(queue->count(), 1);
        QCOMPARE(status(finished.key), Finished);
        QTRY_COMPARE(notSaved.count(), 1);
        QVERIFY(notSaved.first().first().toString().contains(listPath()));

        route(QStringLiteral("/b.flv"), MiB);
        JobQueue::DownloadRequest request;
        request.address = server->url(QStringLiteral("/b.flv"));
        request.folder = folder;
        request.baseName = QStringLiteral("b");
        request.extension = QStringLiteral("flv");
        request.format = noConversionCaption(QStringLiteral("flv"));
        request.size = MiB;
        const QString key = queue->addDownload(request);
        QTRY_COMPARE_WITH_TIMEOUT(status(key), Finished, 10000);
        QCOMPARE(fileBytes(folder + QStringLiteral("b.flv")),
                 TestHttpServer::generatedBytes(0, MiB));
        queue->remove(finished.key);
        QCOMPARE(queue->count(), 1);
        QTest::qWait(50);
        QCOMPARE(notSaved.count(), 1);
        QCOMPARE(fileBytes(listPath()), content);
    }

    // The real application killed mid-download (a segmented one: the server serves ranges):
    // started again with "Resume unfinished downloads at start" off, the row is back
    // interrupted, its received bytes and name kept; started again with it on (the reset value),
    // the job resumes by itself, asks only for what is missing and runs to the end under its
    // name.
    void killedApplicationResumes() {
        env->installApplication();
        const qint64 size = 8 * MiB;
        route(QStringLiteral("/big.flv"), size, 200, true);
        Job waiting = savedDownload(QStringLiteral("Key120000"), Job::State::Pending,
                                    QStringLiteral("big.flv"));
        waiting.size = waiting.offeredSize = size;
        QVERIFY(writeFile(listPath(), JobStore::encode({{waiting, QString()}})));
        const QString target = folder + QStringLiteral("big.flv");
        const QString part = target + QStringLiteral(".part");

        QProcess app;
        app.setProcessEnvironment(env->processEnvironment(env->root() + QStringLiteral("/m.log")));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(env->appFolder() + QStringLiteral("tessaly"), {});
        QVERIFY(app.waitForStarted());
        // The progress written is at most one interval old.
        QTRY_VERIFY_WITH_TIMEOUT(savedList().value(0).job.completedBytes > 0, 20000);
        QCOMPARE(savedState(waiting.key), QStringLiteral("downloading"));
        app.kill();
        QVERIFY(app.waitForFinished(5000));
        const qint64 savedBytes = savedList().value(0).job.completedBytes;
        QVERIFY(QFileInfo(target).isFile());
        QVERIFY(QFileInfo(part).size() >= savedBytes);

        QVERIFY(loadOptions(3, false));
        app.start(env->appFolder() + QStringLiteral("tessaly"), {});
        QVERIFY(app.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(savedState(waiting.key), QStringLiteral("interrupted"), 20000);
        const JobStore::Entry back = savedList().value(0);
        QCOMPARE(back.job.completedBytes, savedBytes);
        QCOMPARE(back.job.originalName, QStringLiteral("big.flv"));
        QCOMPARE(back.reservation, target);
        // The next start's leftovers cleanup kept what the row needs to resume.
        QVERIFY(QFileInfo(target).isFile());
        QVERIFY(QFileInfo(part).size() >= savedBytes);
        app.terminate();
        QVERIFY(app.waitForFinished(10000));

        // Started again with the option on, the job resumes by itself: it asks only for the
        // ranges its saved piece map misses, and completes under its own name.
        const PieceMap saved = savedList().value(0).job.pieces;
        QVERIFY(!saved.isEmpty());
        QCOMPARE(saved.total, size);
        QVERIFY(loadOptions(3, true));
        server->clearRequests();
        route(QStringLiteral("/big.flv"), size, 0, true);
        app.start(env->appFolder() + QStringLiteral("tessaly"), {});
        QVERIFY(app.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(savedState(waiting.key), QStringLiteral("finished"), 30000);
        QCOMPARE(fileBytes(target), TestHttpServer::generatedBytes(0, size));
        QVERIFY(!QFile::exists(part));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("big.flv")});
        const QList<TestHttpServer::Request> asked = server->requests();
        QVERIFY(!asked.isEmpty());
        const QByteArray first = asked.first().header("Range");
        QCOMPARE(first, "bytes=" + QByteArray::number(saved.missing().first().start) + '-');
        QCOMPARE(asked.first().header("If-Range"), QByteArray("\"big-v1\""));
        // No range starts inside a piece the killed run had saved.
        for (const TestHttpServer::Request& r : asked) {
            const qint64 from = r.header("Range").mid(6).split('-').value(0).toLongLong();
            for (const PieceMap::Range& done : saved.done)
                QVERIFY2(from < done.start || from >= done.end, r.header("Range").constData());
        }
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(tst_JobStore)
#include "tst_jobstore.moc"
