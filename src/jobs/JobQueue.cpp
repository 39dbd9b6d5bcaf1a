#include "jobs/JobQueue.h"

#include "convert/ConversionEngine.h"
#include "jobs/ConversionRun.h"
#include "jobs/DownloadRun.h"
#include "jobs/JobCredentials.h"
#include "jobs/JobRetries.h"
#include "jobs/JobSaver.h"
#include "jobs/JobStore.h"
#include "jobs/JobTexts.h"
#include "platform/FileNaming.h"
#include "platform/OwnedFile.h"
#include "settings/OptionsStore.h"

#include <QFileInfo>
#include <QTime>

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

} // namespace

JobQueue::JobQueue(const OptionsStore& options, const QString& listPath, QObject* parent)
    : QObject(parent), m_options(options), m_retries(new JobRetries(options, this)) {
    connect(m_retries, &JobRetries::due, this, &JobQueue::retryDue);
    if (!listPath.isEmpty())
        restore(listPath);
    m_names.cleanLeftovers();
    if (m_saver) {
        // Written at once: rows that were running are stopped on disk too, and a folder that
        // cannot be written is known from the start.
        QList<JobStore::Entry> entries;
        entries.reserve(m_jobs.size());
        for (const auto& job : std::as_const(m_jobs))
            entries.append({*job, m_names.reservationOf(*job)});
        m_saver->reset(entries);
        QMetaObject::invokeMethod(this, &JobQueue::startWaiting, Qt::QueuedConnection);
    }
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
        m_names.restore(*job, entry.reservation);
        m_jobs.append(std::move(job));
    }
    for (const auto& job : std::as_const(m_jobs)) {
        if (job->state == Job::State::Finished)
            m_credentials->forget(*job);
        else
            m_credentials->fetch(*job);
    }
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
    job->name = m_names.claim(nullptr, job->folder, job->requestedBase + u'.' + job->extension,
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
        m_saver->update(*m_jobs.last(), m_names.reservationOf(*m_jobs.last()));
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
            m_saver->update(*job, m_names.reservationOf(*job), true);
    }
    startWaiting();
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
        m_saver->update(job, m_names.reservationOf(job));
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
    m_retries->cancel(job);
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
    if (job.isDownload() && !m_names.claimFiles(job)) {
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
            m_retries->schedule(*job);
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
    m_names.save();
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
        m_retries->cancel(*job);
        if (m_credentials)
            m_credentials->forget(*job);
        if (job->state != Job::State::Finished)
            m_names.removeUnfinishedFiles(*job);
        m_names.forget(job->key);
        emit jobAboutToBeRemoved(row);
        m_jobs.removeAt(row);
        emit jobRemoved(job->key);
        if (m_saver)
            m_saver->remove(job->key);
    }
    m_names.save();
    startWaiting();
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
        m_retries->cancel(*job);
    flushList();
}

void JobQueue::flushList() {
    if (m_saver)
        m_saver->flush();
}
