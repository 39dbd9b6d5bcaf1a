#include "jobs/JobQueue.h"

#include "convert/ConversionEngine.h"
#include "jobs/ConversionRun.h"
#include "jobs/DownloadRun.h"
#include "jobs/JobCredentials.h"
#include "jobs/JobFiles.h"
#include "jobs/JobSaver.h"
#include "jobs/JobStore.h"
#include "jobs/JobTexts.h"
#include "platform/FileNaming.h"
#include "settings/OptionsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// A name the user typed or the address gave is a file name in the target folder, never a path
// and never a folder's own entry.
QString safeFileName(const QString& name) {
    const QString replaced = FileNaming::replaceIllegalFileChars(name);
    if (replaced == u"." || replaced == u"..")
        return QStringLiteral("_");
    return replaced;
}

// One spelling per file, so that two jobs naming it differently are still seen to share it.
QString comparablePath(const QString& path) {
    return QDir::cleanPath(path);
}

// Beside the options file, in the application folder.
QString reservationsPath(const OptionsStore& options) {
    return options.folder() + QStringLiteral("reservations");
}

// A record longer than this was not written by a queue: it is not read.
constexpr qint64 kMaxRecordSize = 1024 * 1024;

// A file with content, a folder or a link may have been put under the name since it was
// reserved: only an empty regular file is the reservation.
void removeEmptyFile(const QString& path) {
    const std::optional<OwnedFile::Identity> target = OwnedFile::identity(path);
    if (target && target->size == 0)
        OwnedFile::removeRegular(path);
}

// One line of the reservations record: the path, the reservation's identity and whether a
// stream's work folder goes with it.
QByteArray recordLine(const QString& path, const Job& job) {
    const OwnedFile::Identity& id = job.fileIdentity;
    QByteArray line = QFile::encodeName(path);
    if (id.isValid())
        line += '\t' + QByteArray::number(id.device) + ':' + QByteArray::number(id.inode) + ':' +
                QByteArray::number(id.size);
    else
        line += '\t';
    if (job.stream)
        line += "\ts";
    return line + '\n';
}

} // namespace

JobQueue::JobQueue(const OptionsStore& options, const QString& listPath, QObject* parent)
    : QObject(parent), m_options(options) {
    if (!listPath.isEmpty())
        restore(listPath);
    cleanLeftovers();
    if (m_saver) {
        // Written at once: rows that were running are stopped on disk too, and a folder that
        // cannot be written is known from the start.
        QList<JobStore::Entry> entries;
        entries.reserve(m_jobs.size());
        for (const auto& job : std::as_const(m_jobs))
            entries.append({*job, reservationOf(*job)});
        m_saver->reset(entries);
        QMetaObject::invokeMethod(this, &JobQueue::startWaiting, Qt::QueuedConnection);
    }
}

QString JobQueue::reservationOf(const Job& job) const {
    return job.ownsName() ? m_reserved.value(job.key) : QString();
}

void JobQueue::restore(const QString& listPath) {
    m_credentials = new JobCredentials(
        listPath, [this](const QString& key) { return findJob(key); }, this);
    connect(m_credentials, &JobCredentials::jobChanged, this, &JobQueue::credentialsChanged);
    JobStore store(listPath);
    QList<JobStore::Entry> entries;
    store.load(entries);
    m_saver = new JobSaver(listPath, store.keepReason(), this);
    connect(m_saver, &JobSaver::cannotSave, this, &JobQueue::listNotSaved);
    const bool resume = m_options.current().resumeAtStart();
    for (JobStore::Entry& entry : entries) {
        auto job = std::make_shared<Job>(std::move(entry.job));
        // Nothing runs yet: what ran when the list was written was interrupted by the end of
        // that process (an exit or a crash), and may be started again where it stopped.
        if (job->isActive()) {
            job->state = Job::State::Interrupted;
            job->hasRun = true;
        }
        // A row that waited for a slot was cut short by the end as much as a running one: it
        // starts by itself only where the options ask for that.
        if (job->state == Job::State::Pending && !resume)
            job->state = Job::State::Interrupted;
        else if (job->state == Job::State::Interrupted && resume)
            job->state = Job::State::Pending;
        job->speed = 0;
        if (!entry.reservation.isEmpty() && job->ownsName())
            m_reserved.insert(job->key, comparablePath(entry.reservation));
        m_jobs.append(std::move(job));
    }
    for (const auto& job : std::as_const(m_jobs)) {
        if (job->state == Job::State::Finished)
            m_credentials->forget(*job);
        else
            m_credentials->fetch(*job);
    }
}

bool JobQueue::listed(const QString& path) const {
    for (const auto& job : m_jobs) {
        const QString name = job->isDownload() ? job->originalName : job->outputName;
        if (!name.isEmpty() && comparablePath(job->folder + name) == path)
            return true;
    }
    return false;
}

void JobQueue::cleanLeftovers() {
    QFile record(reservationsPath(m_options));
    if (!record.exists())
        return;
    QSet<QString> folders;
    folders.insert(QDir::cleanPath(m_options.current().downloadFolder()));
    for (const auto& job : std::as_const(m_jobs))
        folders.insert(QDir::cleanPath(job->folder));
    if (record.size() <= kMaxRecordSize && record.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = record.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.isEmpty() || line.contains('\0'))
                continue;
            const QList<QByteArray> fields = line.split('\t');
            const QString path = QDir::cleanPath(QFile::decodeName(fields.first()));
            // Only a name in a folder downloads go to is ever looked at, and a job of the saved
            // list still owns its name and ".part".
            if (!QDir::isAbsolutePath(path) || !folders.contains(QFileInfo(path).path()) ||
                listed(path))
                continue;
            OwnedFile::Identity reservation;
            const QList<QByteArray> id = fields.value(1).split(':');
            if (id.size() == 3)
                reservation = {id[0].toULongLong(), id[1].toULongLong(), id[2].toLongLong()};
            // A damaged identity, or a file at the name that is no longer the one the run made:
            // the line is dropped, nothing goes.
            if (!fields.value(1).isEmpty() && !reservation.isValid())
                continue;
            const std::optional<OwnedFile::Identity> now = OwnedFile::identity(path);
            const bool gone = OwnedFile::entry(path) == OwnedFile::Entry::Missing;
            if (!gone && !(reservation.isValid() ? OwnedFile::isSame(path, reservation)
                                                 : now && now->size == 0))
                continue;
            JobFiles::removeUnfinished(path, fields.value(2) == "s", reservation);
            // A record from before identities were kept names the empty file it made.
            if (fields.size() == 1)
                removeEmptyFile(path);
        }
        record.close();
    }
    // Forces the empty record to be written.
    m_savedReservations = QByteArrayLiteral("\n");
    saveReservations();
}

void JobQueue::saveReservations() {
    QByteArray content;
    for (const auto& job : std::as_const(m_jobs)) {
        // A finished file is no reservation any more. Every other reservation stays recorded
        // while its row lives, so that a start which lost the row removes the empty file.
        if (job->state == Job::State::Finished)
            m_reserved.remove(job->key);
        const auto reserved = m_reserved.constFind(job->key);
        if (reserved == m_reserved.cend())
            continue;
        content += recordLine(*reserved, *job);
    }
    if (content == m_savedReservations)
        return;
    QSaveFile record(reservationsPath(m_options));
    if (!record.open(QIODevice::WriteOnly) || record.write(content) != content.size() ||
        !record.commit())
        return; // tried again at the next change
    m_savedReservations = content;
}

JobQueue::~JobQueue() {
    // The runs go with the queue (they are its children); nothing they say on the way counts.
    for (JobRun* run : std::as_const(m_runs))
        run->disconnect(this);
    // The saver, a child, writes what it was handed before it goes.
}

QString JobQueue::addDownload(const DownloadRequest& request) {
    auto job = std::make_shared<Job>();
    job->key = newKey();
    job->kind = Job::Kind::Download;
    job->address = request.address;
    job->rtmpPlayPath = request.rtmpPlayPath;
    job->requestHeaders = request.requestHeaders;
    job->folder = FileNaming::normalizeFolderPath(request.folder);
    job->requestedBase = safeFileName(request.baseName);
    job->extension = FileNaming::replaceIllegalFileChars(request.extension);
    job->stream = request.stream;
    job->name = claimName(nullptr, job->folder, job->requestedBase + u'.' + job->extension,
                          job->requestedBase, job->extension, job->stream);
    // Nothing to take under overwriting: the start tells why.
    if (job->name.isEmpty())
        job->name = job->requestedBase + u'.' + job->extension;
    job->originalName = job->name;
    job->format = request.format;
    job->size = request.size;
    job->offeredSize = request.size;
    job->stream = request.stream;
    job->streamBandwidth = request.streamBandwidth;
    job->state = request.startNow ? Job::State::Pending : Job::State::NotStarted;
    const QString key = job->key;
    Job& added = *job;
    append(std::move(job));
    if (m_credentials)
        m_credentials->keep(added);
    if (request.startNow)
        startOrQueue(added);
    return key;
}

QString JobQueue::addConversion(const ConversionRequest& request) {
    const QString input = request.inputFile.trimmed();
    if (input.isEmpty() || !QFileInfo(input).isFile())
        return QString();
    const QString folder = FileNaming::normalizeFolderPath(request.outputFolder);
    ConversionEngine reservation(m_options.folder());
    if (!reservation.reserveTarget(request.format, input, folder))
        return QString(); // no format chosen

    auto job = std::make_shared<Job>();
    job->key = newKey();
    job->kind = Job::Kind::Convert;
    job->folder = folder;
    job->name = reservation.targetFileName();
    job->outputName = reservation.targetFileName();
    job->originalName = input;
    job->format = request.format;
    // Whole megabytes, halves to even.
    const double megabytes = std::nearbyint(double(QFileInfo(input).size()) / 1024 / 1024);
    job->size = qint64(megabytes * 1024 * 1024);
    job->offeredSize = job->size;
    const QString key = job->key;
    Job& added = *job;
    append(std::move(job));
    startOrQueue(added);
    return key;
}

void JobQueue::append(std::shared_ptr<Job> job) {
    const int row = count();
    emit jobAboutToBeAdded(row);
    const QString key = job->key;
    m_jobs.append(std::move(job));
    emit jobAdded(key);
    if (m_saver)
        m_saver->update(*m_jobs.last(), reservationOf(*m_jobs.last()));
}

int JobQueue::rowOf(const QString& key) const {
    if (key.isEmpty())
        return -1;
    for (int row = 0; row < count(); ++row) {
        if (m_jobs.at(row)->key.compare(key, Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

const Job* JobQueue::find(const QString& key) const {
    const int row = rowOf(key);
    return row < 0 ? nullptr : m_jobs.at(row).get();
}

Job* JobQueue::findJob(const QString& key) {
    const int row = rowOf(key);
    return row < 0 ? nullptr : m_jobs.at(row).get();
}

int JobQueue::rowOfJob(const Job* job) const {
    for (int row = 0; row < count(); ++row) {
        if (m_jobs.at(row).get() == job)
            return row;
    }
    return -1;
}

JobRun* JobQueue::runFor(const QString& key) const {
    for (JobRun* run : m_runs) {
        if (run->key().compare(key, Qt::CaseInsensitive) == 0)
            return run;
    }
    return nullptr;
}

int JobQueue::unfinishedCount() const {
    int n = 0;
    for (const auto& job : m_jobs)
        n += JobTexts::unfinishedAtExit(*job);
    return n;
}

QString JobQueue::newKey() const {
    return JobTexts::newKey(QTime::currentTime(), [this](const QString& key) {
        return find(key) != nullptr || runFor(key) != nullptr;
    });
}

bool JobQueue::nameOwned(const QString& folder, const QString& name, bool stream,
                         const Job* except) const {
    QStringList wanted;
    for (const QString& path : JobFiles::paths(folder, name, stream))
        wanted << comparablePath(path);
    for (const auto& job : m_jobs) {
        if (job.get() == except || !job->ownsName())
            continue;
        const QString owned = job->isDownload() ? job->originalName : job->outputName;
        if (owned.isEmpty())
            continue;
        const bool hisStream = job->isDownload() && job->stream;
        for (const QString& path : JobFiles::paths(job->folder, owned, hisStream)) {
            if (wanted.contains(comparablePath(path)))
                return true;
        }
    }
    return false;
}

QString JobQueue::claimName(const Job* job, const QString& folder, const QString& wanted,
                            const QString& base, const QString& extension, bool stream,
                            QString* failure) const {
    const OwnedFile::Identity own =
        job && job->createdFile ? job->fileIdentity : OwnedFile::Identity{};
    const bool overwrite = m_options.current().overwriteExisting();
    QString reason;
    const JobFiles::Verdict verdict = JobFiles::check(folder, wanted, stream, own, &reason);
    const bool owned = nameOwned(folder, wanted, stream, job);
    if (!owned && (verdict == JobFiles::Verdict::Free ||
                   (verdict == JobFiles::Verdict::Existing && overwrite)))
        return wanted;
    // Overwriting replaces a file, never writes through a link or into what is no file.
    if (!owned && overwrite) {
        if (failure)
            *failure = reason;
        return QString();
    }
    // Overwriting never reaches a file another job may be writing: that job's name is skipped
    // like a file on disk.
    // The dot is given even to an empty extension: the name is always base + "." + extension.
    return FileNaming::getUniqueFileName(
        folder, base, u'.' + extension, true, [&](const QString& name) {
            return nameOwned(folder, name, stream, job) ||
                   JobFiles::check(folder, name, stream, {}) != JobFiles::Verdict::Free;
        });
}

bool JobQueue::mayStart() const {
    return JobSlots::mayStart(m_slots.count(), m_options.current().maxJobs() - 1);
}

void JobQueue::resetForStart(Job& job) {
    if (job.isDownload()) {
        job.name = job.originalName;
    } else {
        // The input's name until the converter reports; the output keeps its reserved name.
        job.name = QFileInfo(job.originalName).fileName();
    }
    job.size = job.offeredSize;
    job.failureReason.clear();
    job.retryMayHelp = false;
    job.retryScheduled = false;
}

void JobQueue::credentialsChanged(const QString& key) {
    if (Job* job = findJob(key)) {
        changed(*job, Job::Change::Credentials);
        // Where the credentials are is written at once: a crash must not leave an item unknown.
        if (m_saver)
            m_saver->update(*job, reservationOf(*job), true);
    }
    startWaiting();
}

void JobQueue::scheduleRetry(Job& job) {
    if (!job.retryMayHelp || !job.isDownload() || !m_options.current().retryFailed() ||
        job.retries >= int(RetryDelaysMs.size()))
        return;
    QTimer*& timer = m_retryTimers[job.key];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, key = job.key] { retryDue(key); });
    }
    timer->start(RetryDelaysMs[size_t(job.retries)]);
    ++job.retries;
    job.retryScheduled = true;
}

void JobQueue::cancelRetry(Job& job) {
    job.retryScheduled = false;
    if (QTimer* timer = m_retryTimers.take(job.key))
        timer->deleteLater();
}

void JobQueue::retryDue(const QString& key) {
    Job* job = findJob(key);
    if (!job || job->state != Job::State::Failed || !job->retryScheduled)
        return;
    if (JobRun* run = runFor(key); run && run->alive())
        return;
    // The piece map the failure kept is continued, as Start would.
    resetForStart(*job);
    startOrQueue(*job);
}

Job::Changes JobQueue::setState(Job& job, Job::State state) {
    if (job.state == state)
        return {};
    job.state = state;
    return Job::Change::State;
}

void JobQueue::changed(const Job& job, Job::Changes what) {
    if (rowOfJob(&job) < 0)
        return;
    emit jobUpdated(job.key, what);
    if (m_saver)
        m_saver->update(job, reservationOf(job));
}

bool JobQueue::start(const QString& key) {
    Job* job = findJob(key);
    if (!job)
        return false;
    // A finished file is the user's: downloading it again is their choice.
    if (job->state == Job::State::Finished && job->isDownload()) {
        emit restartAsked(job->key, JobTexts::RestartFinishedQuestion.arg(job->folder + job->name));
        return false;
    }
    return startJob(*job);
}

bool JobQueue::restartFinished(const QString& key) {
    Job* job = findJob(key);
    if (!job || job->state != Job::State::Finished)
        return false;
    if (job->isDownload()) {
        // The finished file is no longer this job's own: the existing-file rule decides whether
        // the new download replaces it (once complete) or takes a new name.
        job->createdFile = false;
        job->pieces.clear();
        job->completedBytes = -1;
    }
    return startJob(*job);
}

bool JobQueue::startJob(Job& job) {
    // Two runs never write one file: a job whose run still runs is not started again.
    if (JobRun* run = runFor(job.key); run && run->alive()) {
        // A stopped transfer tells its end from the transfer thread a moment later; the job
        // starts again then.
        if (job.state != Job::State::Cancelled)
            return false;
        m_startWhenOver.insert(run->key());
        changed(job,
                setState(job, job.isDownload() ? Job::State::Connecting : Job::State::Preparing));
        return true;
    }
    // The user's start replaces any automatic attempt.
    cancelRetry(job);
    job.retries = 0;
    resetForStart(job);
    startOrQueue(job);
    return true;
}

void JobQueue::startOrQueue(Job& job) {
    // A job whose credentials are on their way from the keyring waits for them.
    if (!mayStart() || job.awaitingCredentials) {
        // A start resets the job's texts first (resetForStart).
        changed(job, setState(job, Job::State::Pending) | Job::Change::File);
        return;
    }
    launch(job);
}

void JobQueue::launch(Job& job) {
    std::shared_ptr<Job> shared;
    for (const auto& candidate : std::as_const(m_jobs)) {
        if (candidate.get() == &job)
            shared = candidate;
    }
    if (!shared)
        return;
    if (job.isDownload() && !claimFiles(job)) {
        job.hasRun = true;
        changed(job, setState(job, Job::State::Failed) | Job::Change::File);
        return;
    }
    m_slots.take(job.key);
    changed(job, setState(job, job.isDownload() ? Job::State::Connecting : Job::State::Preparing) |
                     Job::Change::File);

    JobRun* run = job.isDownload()
                      ? static_cast<JobRun*>(new DownloadRun(shared, m_options, this))
                      : static_cast<JobRun*>(new ConversionRun(shared, m_options, this));
    m_runs.append(run);
    connect(run, &JobRun::changed, this, [this, run](Job::Changes what) {
        // Whether a failure is final is known before anyone is told of it.
        Job* job = findJob(run->key());
        if (job && job->state == Job::State::Failed && !job->retryScheduled)
            scheduleRetry(*job);
        changed(*run->job(), what);
    });
    connect(run, &JobRun::ended, this, [this, run] { runEnded(run->key()); });
    connect(run, &JobRun::over, this, [this, run] {
        m_runs.removeOne(run);
        run->deleteLater();
        if (m_startWhenOver.remove(run->key()))
            QMetaObject::invokeMethod(
                this, [this, key = run->key()] { start(key); }, Qt::QueuedConnection);
    });
    connect(run, &JobRun::message, this, &JobQueue::message);
    run->start();
}

bool JobQueue::claimFiles(Job& job) {
    // A file may have appeared, or another job may have taken the name, since the job was
    // accepted or last ran.
    QString failure;
    const QString name = claimName(&job, job.folder, job.originalName, job.requestedBase,
                                   job.extension, job.stream, &failure);
    if (name.isEmpty()) {
        job.failureReason = QStringLiteral("Cannot download \"%1\" into \"%2\": %3.")
                                .arg(job.address, job.folder + job.originalName,
                                     failure.isEmpty() ? QStringLiteral("no free name") : failure);
        return false;
    }
    job.originalName = name;
    job.name = name;
    const QString path = comparablePath(job.folder + name);
    if (OwnedFile::entry(path) == OwnedFile::Entry::Missing) {
        // The name is the job's once it made the file; one that appeared since is no longer free.
        const std::optional<OwnedFile::Identity> made = OwnedFile::createNew(path, &failure);
        if (!made) {
            job.failureReason = QStringLiteral("Cannot download \"%1\" into \"%2\": %3.")
                                    .arg(job.address, path, failure);
            return false;
        }
        job.fileIdentity = *made;
        m_reserved.insert(job.key, path);
    } else if (!job.createdFile || !OwnedFile::isSame(path, job.fileIdentity)) {
        // A file the user lets downloads overwrite: the job may replace it, and only it.
        job.fileIdentity = OwnedFile::identity(path).value_or(OwnedFile::Identity{});
        m_reserved.remove(job.key);
    } else if (m_reserved.value(job.key) != path) {
        m_reserved.remove(job.key);
    }
    job.createdFile = true;
    saveReservations();
    return true;
}

void JobQueue::runEnded(const QString& key) {
    if (Job* job = findJob(key); job && job->state == Job::State::Finished) {
        job->retries = 0;
        if (m_credentials)
            m_credentials->forget(*job);
        // A finished download's file is the job's own from now on (a new start may replace it).
        if (job->isDownload()) {
            for (const QString& name : {job->originalName, job->name}) {
                if (auto saved = OwnedFile::identity(job->folder + name)) {
                    job->fileIdentity = *saved;
                    break;
                }
            }
        }
    }
    // Only a start and an end change what is reserved; progress never does.
    saveReservations();
    m_slots.release(key);
    // The run is still inside its engine's event: the next job starts once that is over.
    QMetaObject::invokeMethod(this, &JobQueue::startWaiting, Qt::QueuedConnection);
}

void JobQueue::startWaiting() {
    while (mayStart()) {
        Job* waiting = nullptr;
        for (const auto& job : std::as_const(m_jobs)) {
            if (job->state == Job::State::Pending && !job->awaitingCredentials &&
                !runFor(job->key)) {
                waiting = job.get();
                break;
            }
        }
        if (!waiting)
            return;
        resetForStart(*waiting);
        launch(*waiting);
    }
}

void JobQueue::setSpeedLimit(const QString& key, int kibPerSecond) {
    Job* job = findJob(key);
    if (!job || !job->isDownload())
        return;
    job->speedLimit = std::max(0, kibPerSecond);
    if (JobRun* run = runFor(key))
        run->applySpeedLimit();
    changed(*job, Job::Change::SpeedLimit);
}

void JobQueue::stop(const QString& key) {
    // Only a job with a run has anything to stop (a waiting job waits on).
    JobRun* run = runFor(key);
    if (!run)
        return;
    m_startWhenOver.remove(run->key());
    run->stop();
    if (Job* job = findJob(key)) {
        job->hasRun = true;
        changed(*job, setState(*job, Job::State::Cancelled));
    }
    m_slots.release(key);
    startWaiting();
}

void JobQueue::remove(const QString& key) {
    if (rowOf(key) < 0)
        return;
    if (JobRun* run = runFor(key)) {
        m_startWhenOver.remove(run->key());
        run->stop();
    }
    m_slots.release(key);
    // Stopping may have told of the job: its row is looked up again.
    const int row = rowOf(key);
    if (row >= 0) {
        const std::shared_ptr<Job> job = m_jobs.at(row);
        cancelRetry(*job);
        if (m_credentials)
            m_credentials->forget(*job);
        if (job->state != Job::State::Finished)
            removeUnfinishedFiles(*job);
        m_reserved.remove(job->key);
        emit jobAboutToBeRemoved(row);
        m_jobs.removeAt(row);
        emit jobRemoved(job->key);
        if (m_saver)
            m_saver->remove(job->key);
    }
    saveReservations();
    startWaiting();
}

void JobQueue::removeUnfinishedFiles(const Job& job) {
    if (!job.isDownload()) {
        // The output name was reserved by an empty file when the job was added.
        if (!job.outputName.isEmpty())
            removeEmptyFile(comparablePath(job.folder + job.outputName));
        return;
    }
    // A job that never ran made no file; a name no other job owns is the job's alone.
    if (!job.createdFile)
        return;
    const QString path = comparablePath(job.folder + job.originalName);
    if (nameOwned(job.folder, job.originalName, job.stream, &job))
        return;
    const bool reserved = m_reserved.value(job.key) == path;
    // Without a reservation of its own the file at the name is not the job's to remove.
    JobFiles::removeUnfinished(path, job.stream,
                               reserved ? job.fileIdentity : OwnedFile::Identity{});
}

void JobQueue::stopAll() {
    const QList<JobRun*> runs = m_runs;
    for (JobRun* run : runs) {
        const QString key = run->key();
        run->stop();
        // The user did not stop it: it comes back interrupted, and the next start resumes it
        // where the options ask for that.
        if (Job* job = findJob(key); job && job->isActive()) {
            job->hasRun = true;
            changed(*job, setState(*job, Job::State::Interrupted));
        }
        m_slots.release(key);
    }
    for (const auto& job : std::as_const(m_jobs))
        cancelRetry(*job);
    flushList();
}

void JobQueue::flushList() {
    if (m_saver)
        m_saver->flush();
}
