#include "jobs/JobRun.h"

JobRun::JobRun(std::shared_ptr<Job> job, const OptionsStore& options, QObject* parent)
    : QObject(parent), m_job(std::move(job)), m_options(options) {}

void JobRun::finish() {
    m_job->state = Job::State::Finished;
    m_job->hasRun = true;
    emit changed();
    emit ended();
}

void JobRun::fail(const QString& reason, bool retryMayHelp) {
    m_job->state = Job::State::Failed;
    m_job->failureReason = reason;
    m_job->retryMayHelp = retryMayHelp;
    m_job->hasRun = true;
    emit changed();
    emit ended();
}
