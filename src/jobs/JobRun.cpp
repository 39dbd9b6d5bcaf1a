/*
 * Gives every run the same ending steps: setState reports a change only when the state really
 * differs, and finish or fail mark the job as run, emit changed and then ended, which frees the
 * slot.
 */
#include "jobs/JobRun.h"

JobRun::JobRun(std::shared_ptr<Job> job, const OptionsStore& options, QObject* parent)
    : QObject(parent), m_job(std::move(job)), m_options(options) {}

Job::Changes JobRun::setState(Job::State state) {
    if (m_job->state == state)
        return {};
    m_job->state = state;
    return Job::Change::State;
}

void JobRun::finish() {
    const Job::Changes what = setState(Job::State::Finished);
    m_job->hasRun = true;
    // The run wrote the final size (and a conversion's name) just before.
    emit changed(what | Job::Change::Progress | Job::Change::File);
    emit ended();
}

void JobRun::fail(const QString& reason, bool retryMayHelp) {
    m_job->failureReason = reason;
    m_job->retryMayHelp = retryMayHelp;
    m_job->hasRun = true;
    emit changed(setState(Job::State::Failed) | Job::Change::Progress);
    emit ended();
}
