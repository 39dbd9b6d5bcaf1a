#pragma once

#include "jobs/Job.h"
#include "jobs/JobNames.h"
#include "jobs/JobRetries.h"
#include "jobs/JobSlots.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <memory>

class JobCredentials;
class JobRun;
class JobSaver;
class OptionsStore;

// Owns the jobs of the list in their order and runs them: at most "Max simultaneous jobs" hold
// a slot; the rest wait as "Pending..." and start, first come first served, whenever a slot
// frees. Each running job has one run object that drives its engines (HTTP, RTMP, converter)
// and reports back here; nothing here knows a window.
// The names the jobs write are claimed and reserved through JobNames, which also removes what
// a crashed queue left behind.
// Given a list path, the queue starts with the jobs saved there (JobStore) and hands every
// change to a JobSaver, which writes the file off this thread: rows that were running come back
// interrupted and resumable, and rows that were running or waiting start by themselves only
// where "Resume unfinished downloads at start" asks for it.
class JobQueue : public QObject {
    Q_OBJECT
public:
    explicit JobQueue(const OptionsStore& options, const QString& listPath = QString(),
                      QObject* parent = nullptr);
    ~JobQueue() override;

    // What the new-download dialog hands over when the user accepts an offer.
    struct DownloadRequest {
        QString address;
        QString rtmpPlayPath;
        Job::Headers requestHeaders;
        // Folder (a trailing "/" is added) and the file name without, and its extension
        // without the dot.
        QString folder;
        QString baseName;
        QString extension;
        QString format;
        qint64 size = -1;
        // Unticked "Download immediately": the row is added stopped.
        bool startNow = true;
        // A streaming playlist, and the bandwidth of the quality chosen (0: the best).
        bool stream = false;
        qint64 streamBandwidth = 0;
    };
    // What the new-convert dialog hands over.
    struct ConversionRequest {
        QString inputFile;
        QString format;
        QString outputFolder;
    };

    // Adds the job at the end of the list and starts it or lets it wait; returns its key.
    QString addDownload(const DownloadRequest& request);
    // "" (and nothing added) when the input is no file or the format names no profile.
    QString addConversion(const ConversionRequest& request);

    int count() const { return int(m_jobs.size()); }
    const Job& at(int row) const { return *m_jobs.at(row); }
    // The row of the job under key (compared without regard to case), or -1.
    int rowOf(const QString& key) const;
    const Job* find(const QString& key) const;

    // Pauses before the automatic attempts after a failure that may pass.
    static constexpr std::array<int, 3> RetryDelaysMs = JobRetries::DelaysMs;

    // The commands of a row. start() starts an ended job again, continuing what its piece map
    // holds, or queues it when no slot is free; a job that still runs is left alone (false).
    // A finished download is not started: restartAsked() asks the user first, whose yes calls
    // restartFinished().
    bool start(const QString& key);
    // Downloads a finished job again; its file is then treated as any existing file.
    bool restartFinished(const QString& key);
    void stop(const QString& key);
    // Stops the job if it runs and takes it out of the list.
    void remove(const QString& key);
    // The job's own speed limit in KiB/s (0: none); a running download takes it at once.
    void setSpeedLimit(const QString& key, int kibPerSecond);
    // Stops every running job (the application ends); the list on disk then holds every change.
    void stopAll();
    // Returns once the list on disk holds every change made so far (a list path was given).
    void flushList();

    // Jobs holding a slot.
    int runningCount() const { return m_slots.count(); }
    // Jobs waiting or running: the exit asks first.
    int unfinishedCount() const;

signals:
    // A job comes into the list at the end, or leaves it; the jobs are named by their keys.
    // Only the list's model needs the rows, around the change itself.
    void jobAboutToBeAdded(int row);
    void jobAdded(const QString& key);
    // A job of the list changed; what says which of its parts.
    void jobUpdated(const QString& key, Job::Changes what);
    void jobAboutToBeRemoved(int row);
    void jobRemoved(const QString& key);
    // Something the user must be told at once (a converter that cannot be started).
    void message(const QString& text);
    // The job list cannot be kept on disk and lives in memory only: said once.
    void listNotSaved(const QString& text);
    // Start on a finished download: question asks whether to download it again.
    void restartAsked(const QString& key, const QString& question);

private:
    // Starts waiting jobs while slots are free.
    void startWaiting();
    bool startJob(Job& job);
    // A failure's next automatic attempt is due.
    void retryDue(const QString& key);
    // A job's credentials were kept or fetched: its row changes, and it may start now.
    void credentialsChanged(const QString& key);
    // Starts the job now when a slot is free, else lets it wait.
    void startOrQueue(Job& job);
    // Takes a slot for the job and starts its run.
    void launch(Job& job);
    // A run ended its job by itself: the slot goes to the next waiting job.
    void runEnded(const QString& key);
    void changed(const Job& job, Job::Changes what);
    // Puts the job into state; gives Change::State when that is a new state.
    static Job::Changes setState(Job& job, Job::State state);
    QString newKey() const;
    // The job's texts as a start from the beginning shows them.
    static void resetForStart(Job& job);
    void append(std::shared_ptr<Job> job);
    Job* findJob(const QString& key);
    int rowOfJob(const Job* job) const;
    // The run of the job under key that has not ended yet, or nullptr.
    JobRun* runFor(const QString& key) const;
    bool mayStart() const;
    // Takes the saved jobs into the list as a new start finds them.
    void restore(const QString& listPath);

    const OptionsStore& m_options;
    QList<std::shared_ptr<Job>> m_jobs;
    JobNames m_names{m_options, m_jobs};
    JobSlots m_slots;
    QList<JobRun*> m_runs;
    // Jobs started again while their stopped run was still ending.
    QSet<QString> m_startWhenOver;
    JobSaver* m_saver = nullptr;
    // Only a list kept on disk needs credentials kept beyond the process.
    JobCredentials* m_credentials = nullptr;
    // A child: the timers of the failed jobs' next automatic attempts.
    JobRetries* m_retries = nullptr;
};
