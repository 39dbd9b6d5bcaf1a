#pragma once

#include "jobs/Job.h"

#include <QObject>
#include <QString>

#include <memory>

class OptionsStore;

// One run of one job: drives the engines of the job (download, conversion) and writes what they
// report into the job. The queue owns it from start() until over(); it holds the slot and writes
// the states of the commands (Stop, Delete) itself.
class JobRun : public QObject {
    Q_OBJECT
public:
    JobRun(std::shared_ptr<Job> job, const OptionsStore& options, QObject* parent = nullptr);

    QString key() const { return m_job->key; }
    const Job* job() const { return m_job.get(); }

    // Starts the engines; what follows is reported by the signals, possibly before this returns.
    virtual void start() = 0;
    // Ends what runs without ending the job: the caller writes its state. Nothing more is
    // reported but the engines' last words (a cancelled download's size) and over().
    virtual void stop() = 0;
    // Something of this run still runs and may write its job.
    virtual bool alive() const = 0;
    // The job's own speed limit changed (see Job::speedLimit); a running transfer takes it.
    virtual void applySpeedLimit() {}

signals:
    // The job's state or figures changed; what says which.
    void changed(Job::Changes what);
    // The job reached its end by itself (finished or failed): its slot is free.
    void ended();
    // Nothing of this run runs any more; it may be deleted.
    void over();
    // Something the user must be told at once.
    void message(const QString& text);

protected:
    Job& edit() { return *m_job; }
    // Puts the job into state; gives Change::State when that is a new state.
    Job::Changes setState(Job::State state);
    const OptionsStore& options() const { return m_options; }
    // Ends the job as finished or failed and tells the queue. retryMayHelp: the cause may pass
    // (the network, a server error), so the job may be tried again by itself.
    void finish();
    void fail(const QString& reason, bool retryMayHelp = false);

private:
    std::shared_ptr<Job> m_job;
    const OptionsStore& m_options;
};
