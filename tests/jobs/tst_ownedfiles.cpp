// Files the application writes are its own: links and other non-regular entries are never
// written through, a file the user put at a job's name is never replaced, records are checked
// before anything they name is removed. Real files, links and pipes, a real HTTP server on
// 127.0.0.1 and the system's ffmpeg.
#include "convert/StreamJoiner.h"
#include "jobs/JobQueue.h"
#include "jobs/JobStore.h"
#include "jobs/JobTexts.h"
#include "platform/OwnedFile.h"
#include "settings/OptionsStore.h"
#include "support/OptionsBuilder.h"
#include "support/QueueFixture.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int Timeout = 60000;

bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

bool isLink(const QString& path) {
    return OwnedFile::entry(path) == OwnedFile::Entry::Other;
}

// What a test puts at a name before the job writes it.
enum class Thing { LinkToVictim, DanglingLink, Pipe, Folder };

bool place(Thing thing, const QString& path, const QString& victim) {
    switch (thing) {
    case Thing::LinkToVictim:
        return QFile::link(victim, path);
    case Thing::DanglingLink:
        return QFile::link(victim + QStringLiteral(".nowhere"), path);
    case Thing::Pipe:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Thing::Folder:
        return QDir().mkdir(path);
    }
    return false;
}

} // namespace

class tst_OwnedFiles : public QObject, private QueueFixture {
    Q_OBJECT
private:
    QString victim;

    bool makeQueue(int existsAction, const QString& list = QString(),
                   const QString& downloadFolder = QString()) {
        OptionsBuilder setting;
        if (!downloadFolder.isEmpty())
            setting.set(Options::DownloadFolder, downloadFolder);
        if (!loadOptions(setting.set(Options::FileExistsAction, existsAction)))
            return false;
        QueueFixture::makeQueue(list, false);
        return true;
    }

    QString add(const QString& path, bool stream = false, bool startNow = true) {
        JobQueue::DownloadRequest r = request(path);
        r.stream = stream;
        r.startNow = startNow;
        return queue->addDownload(r);
    }

    Job::State state(const QString& key) const { return queue->find(key)->state; }
    bool ended(const QString& key) const { return queue->find(key)->isEnded(); }

private slots:
    void init() {
        QVERIFY(setUpQueue());
        victim = env->root() + QStringLiteral("/victim.txt");
        QVERIFY(writeFile(victim, "the user's own file"));
        TestHttpServer::Response body;
        body.body = QByteArray(100000, 'x');
        server->setRoute(QStringLiteral("/clip.flv"), body);
    }
    void cleanup() {
        tearDownQueue();
        env.reset();
    }

    // The platform rule itself, for every kind of entry at a name.
    void ownedFileRule_data() {
        QTest::addColumn<int>("thing");
        QTest::newRow("link to a file") << int(Thing::LinkToVictim);
        QTest::newRow("dangling link") << int(Thing::DanglingLink);
        QTest::newRow("pipe") << int(Thing::Pipe);
        QTest::newRow("folder") << int(Thing::Folder);
    }
    void ownedFileRule() {
        QFETCH(int, thing);
        const QString name = folder + QStringLiteral("entry");
        QVERIFY(place(Thing(thing), name, victim));
        QString error;
        QCOMPARE(OwnedFile::openForWriting(name, true, &error), -1);
        QVERIFY(!error.isEmpty());
        QVERIFY(!OwnedFile::createNew(name));
        QVERIFY(!OwnedFile::identity(name));
        const QString source = folder + QStringLiteral("source");
        QVERIFY(writeFile(source, "new"));
        QVERIFY(!OwnedFile::moveInto(source, name, true));
        QVERIFY(!OwnedFile::removeRegular(name));
        QVERIFY(OwnedFile::entry(name) != OwnedFile::Entry::Missing);
        QCOMPARE(fileBytes(victim), QByteArray("the user's own file"));
        QVERIFY(!QFileInfo::exists(victim + QStringLiteral(".nowhere")));

        // A regular file is known by its identity; another file at the name is not the same.
        const std::optional<OwnedFile::Identity> made = OwnedFile::createNew(folder + "mine");
        QVERIFY(made);
        QVERIFY(OwnedFile::isSame(folder + "mine", *made));
        QVERIFY(QFile::remove(folder + "mine"));
        QVERIFY(writeFile(folder + "mine", "another"));
        QVERIFY(!OwnedFile::removeIfSame(folder + "mine", *made));
        QVERIFY(QFileInfo::exists(folder + "mine"));
        QVERIFY(!OwnedFile::moveInto(source, folder + "mine", false));
        QVERIFY(OwnedFile::moveInto(source, folder + "fresh", false));
    }

    // Something at the file's name or its ".part" that is no regular file: Rename takes the next
    // name, Overwrite fails the job with a reason; never is anything written through.
    void notWrittenThrough_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("thing");
        QTest::addColumn<int>("existsAction");
        for (int action : {0, 1}) {
            const QByteArray how = action ? " / overwrite" : " / rename";
            QTest::newRow(".part link" + how) << ".part" << int(Thing::LinkToVictim) << action;
            QTest::newRow(".part dangling" + how) << ".part" << int(Thing::DanglingLink) << action;
            QTest::newRow("file link" + how) << "" << int(Thing::LinkToVictim) << action;
            QTest::newRow("file dangling" + how) << "" << int(Thing::DanglingLink) << action;
            QTest::newRow("file pipe" + how) << "" << int(Thing::Pipe) << action;
            QTest::newRow(".part folder" + how) << ".part" << int(Thing::Folder) << action;
        }
    }
    void notWrittenThrough() {
        QFETCH(QString, at);
        QFETCH(int, thing);
        QFETCH(int, existsAction);
        const QString placed = folder + QStringLiteral("clip.flv") + at;
        QVERIFY(place(Thing(thing), placed, victim));
        QVERIFY(makeQueue(existsAction));
        const QString key = add(QStringLiteral("/clip.flv"));
        QTRY_VERIFY_WITH_TIMEOUT(ended(key), Timeout);
        if (existsAction == 1) {
            QCOMPARE(state(key), Job::State::Failed);
            QVERIFY(queue->find(key)->failureReason.contains(placed));
        } else {
            QCOMPARE(state(key), Job::State::Finished);
            QCOMPARE(queue->find(key)->name, QStringLiteral("clip(1).flv"));
            QCOMPARE(fileBytes(folder + "clip(1).flv").size(), 100000);
        }
        QCOMPARE(fileBytes(victim), QByteArray("the user's own file"));
        QVERIFY(!QFileInfo::exists(victim + QStringLiteral(".nowhere")));
        QVERIFY(OwnedFile::entry(placed) != OwnedFile::Entry::Regular);
    }

    // A failed job's empty reservation replaced by the user's own file: Start takes a new name.
    void startAfterFailureKeepsUsersFile() {
        QVERIFY(makeQueue(0));
        server->setRoute(QStringLiteral("/clip.flv"), 404);
        const QString key = add(QStringLiteral("/clip.flv"));
        QTRY_VERIFY_WITH_TIMEOUT(ended(key), Timeout);
        QCOMPARE(state(key), Job::State::Failed);
        QCOMPARE(fileBytes(folder + "clip.flv"), QByteArray());
        QVERIFY(QFile::remove(folder + "clip.flv"));
        const QByteArray mine(38, 'm');
        QVERIFY(writeFile(folder + "clip.flv", mine));
        TestHttpServer::Response body;
        body.body = QByteArray(5000, 'x');
        server->setRoute(QStringLiteral("/clip.flv"), body);
        QVERIFY(queue->start(key));
        QTRY_VERIFY_WITH_TIMEOUT(ended(key), Timeout);
        QCOMPARE(state(key), Job::State::Finished);
        QCOMPARE(fileBytes(folder + "clip.flv"), mine);
        QCOMPARE(queue->find(key)->name, QStringLiteral("clip(1).flv"));

        // Downloading it again (once the user agreed) follows the existing-file rule: under
        // Rename the finished file stays as it is, beside the user's.
        QVERIFY(!queue->start(key));
        QVERIFY(queue->restartFinished(key));
        QTRY_VERIFY_WITH_TIMEOUT(ended(key), Timeout);
        QCOMPARE(queue->find(key)->name, QStringLiteral("clip(2).flv"));
        QCOMPARE(fileBytes(folder + "clip(1).flv"), body.body);
        QCOMPARE(fileBytes(folder + "clip.flv"), mine);
    }

    // A stream's join may write "<name>.mkv": that name is claimed with the ".mp4".
    void streamClaimsMkvTwin() {
        QVERIFY(writeFile(folder + "holiday.mkv", "holiday pictures"));
        QVERIFY(makeQueue(0));
        const QString key = add(QStringLiteral("/holiday.mp4"), true, false);
        QCOMPARE(queue->find(key)->name, QStringLiteral("holiday(1).mp4"));
        // Another job's stream holds both of its names.
        const QString second = add(QStringLiteral("/holiday(1).mkv"), false, false);
        QCOMPARE(queue->find(second)->name, QStringLiteral("holiday(1)(1).mkv"));
    }

    // The join's Matroska fallback never replaces a file at the ".mkv" name.
    void joinKeepsExistingMkv_data() {
        QTest::addColumn<bool>("mkvExists");
        QTest::newRow("free") << false;
        QTest::newRow("holiday.mkv exists") << true;
    }
    void joinKeepsExistingMkv() {
        QFETCH(bool, mkvExists);
        if (QStandardPaths::findExecutable("ffmpeg").isEmpty())
            QSKIP("ffmpeg is not installed");
        const QString work = folder + QStringLiteral("holiday.mp4.segments");
        QVERIFY(QDir().mkpath(work));
        // PCM sound: MP4 cannot hold it, Matroska can.
        QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"),
                                   {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", "-c:a",
                                    "pcm_s16le", work + QStringLiteral("/0.wav")}),
                 0);
        QVERIFY(OwnedFile::createNew(folder + "holiday.mp4"));
        if (mkvExists)
            QVERIFY(writeFile(folder + "holiday.mkv", "holiday pictures"));
        StreamJoiner joiner;
        QSignalSpy finished(&joiner, &StreamJoiner::finished);
        joiner.start({{{work + QStringLiteral("/0.wav")}, false}}, folder + "holiday.mp4", work);
        QVERIFY(finished.wait(Timeout));
        const QString output = finished.first().at(0).toString();
        if (mkvExists) {
            QVERIFY(output.isEmpty());
            QVERIFY(finished.first().at(1).toString().contains("holiday.mkv"));
            QCOMPARE(fileBytes(folder + "holiday.mkv"), QByteArray("holiday pictures"));
        } else {
            QCOMPARE(output, folder + "holiday.mkv");
            QVERIFY(QFileInfo(output).size() > 1000);
            QVERIFY(!QFileInfo::exists(folder + "holiday.mp4"));
        }
    }

    // The reservations record names what a crashed run left; only what lies in a download folder
    // and is still the empty file that run made goes.
    void recordsChecked() {
        const QString outside = env->root() + QStringLiteral("/elsewhere/");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + "keep.txt", ""));
        QVERIFY(writeFile(outside + "keep.txt.part", "data"));
        QVERIFY(writeFile(folder + "left.flv", ""));
        QVERIFY(writeFile(folder + "left.flv.part", "partial"));
        const QString work = folder + QStringLiteral("left.flv.segments");
        QVERIFY(QDir().mkpath(work));
        QVERIFY(writeFile(work + "/0.ts", "segment"));
        const std::optional<OwnedFile::Identity> left = OwnedFile::identity(folder + "left.flv");
        QVERIFY(left);
        // The user's file under a name whose reservation was replaced since.
        QVERIFY(writeFile(folder + "saved.flv", "the user saved this"));
        QVERIFY(writeFile(folder + "saved.flv.part", "kept with it"));
        const std::optional<OwnedFile::Identity> saved = OwnedFile::identity(folder + "saved.flv");
        QVERIFY(writeFile(folder + "linked.flv", ""));
        QVERIFY(QFile::link(victim, folder + "linked.flv.part"));
        auto line = [](const QString& path, const OwnedFile::Identity& id, bool stream) {
            return QFile::encodeName(path) + '\t' + QByteArray::number(id.device) + ':' +
                   QByteArray::number(id.inode) + ':' + QByteArray::number(id.size) +
                   (stream ? "\ts" : "") + '\n';
        };
        QByteArray record = line(outside + "keep.txt", *left, false) +
                            line(folder + "left.flv", *left, true) +
                            line(folder + "saved.flv", {saved->device, saved->inode, 0}, false) +
                            line(folder + "linked.flv", *left, false) +
                            QFile::encodeName(folder + "../elsewhere/keep.txt") + '\n';
        QVERIFY(writeFile(env->appFolder() + "reservations", record));
        QVERIFY(makeQueue(0, QString(), folder));
        QCOMPARE(QDir::cleanPath(options->current().downloadFolder()), QDir::cleanPath(folder));

        QCOMPARE(fileBytes(outside + "keep.txt"), QByteArray());
        QCOMPARE(fileBytes(outside + "keep.txt.part"), QByteArray("data"));
        QVERIFY(!QFileInfo::exists(folder + "left.flv"));
        QVERIFY(!QFileInfo::exists(folder + "left.flv.part"));
        QVERIFY(!QFileInfo::exists(work));
        QCOMPARE(fileBytes(folder + "saved.flv"), QByteArray("the user saved this"));
        QCOMPARE(fileBytes(folder + "saved.flv.part"), QByteArray("kept with it"));
        QVERIFY(isLink(folder + "linked.flv.part"));
        QCOMPARE(fileBytes(victim), QByteArray("the user's own file"));
    }

    // Delete takes a stream job's segment folder with its ".part"-like leftovers.
    void deleteRemovesSegmentFolder() {
        QVERIFY(makeQueue(0));
        const QString key = add(QStringLiteral("/show.mp4"), true, false);
        queue.reset();
        // The job as a stopped run leaves it: its reservation, and its segments.
        const QString path = folder + QStringLiteral("show.mp4");
        const std::optional<OwnedFile::Identity> made = OwnedFile::createNew(path);
        QVERIFY(made);
        QVERIFY(QDir().mkpath(path + ".segments"));
        QVERIFY(writeFile(path + ".segments/3.ts", "segment"));
        JobStore::Entry entry;
        entry.job.key = key;
        entry.job.kind = Job::Kind::Download;
        entry.job.state = Job::State::Cancelled;
        entry.job.address = server->url(QStringLiteral("/show.m3u8"));
        entry.job.folder = folder;
        entry.job.name = entry.job.originalName = QStringLiteral("show.mp4");
        entry.job.requestedBase = QStringLiteral("show");
        entry.job.extension = QStringLiteral("mp4");
        entry.job.stream = true;
        entry.job.createdFile = true;
        entry.job.fileIdentity = *made;
        entry.reservation = path;
        const QString list = env->appFolder() + QStringLiteral("jobs");
        QVERIFY(writeFile(list, JobStore::encode({entry})));
        QVERIFY(makeQueue(0, list));
        QCOMPARE(queue->count(), 1);
        queue->remove(key);
        QVERIFY(!QFileInfo::exists(path + ".segments"));
        QVERIFY(!QFileInfo::exists(path));
    }
};

QTEST_MAIN(tst_OwnedFiles)
#include "tst_ownedfiles.moc"
