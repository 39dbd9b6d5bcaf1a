#pragma once

#include "jobs/Job.h"
#include "jobs/JobStore.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>

class JobListWriter;
class QThread;

// Keeps the job list's file up to date without the user-interface thread waiting on the disk:
// each change hands over a copy of the one job that changed (a snapshot taken here), and a
// thread of the saver's own encodes and writes the list (JobListWriter), many changes in one
// write. A change of a job's state, an added and a removed job are written as soon as the
// thread is free; progress at most every JobListWriter::ProgressIntervalMs, so that a kill
// loses at most that much progress and never a state. flush() and the end of the saver put
// everything handed over on disk before they return.
class JobSaver : public QObject {
    Q_OBJECT
public:
    // keepReason: the file must not be written (the only copy of a list that could not be set
    // aside); the list then lives in memory only, and cannotSave() says why.
    explicit JobSaver(const QString& path, const QString& keepReason = QString(),
                      QObject* parent = nullptr);
    ~JobSaver() override;

    // The list as it stands at the start, in its order: written at once.
    void reset(const QList<JobStore::Entry>& entries);
    // The job joined the list (at its end) or changed. urgent: written at once even when its
    // state is the one written last.
    void update(const Job& job, const QString& reservation, bool urgent = false);
    void remove(const QString& key);
    // Returns once everything handed over is on disk (or failed to get there).
    void flush();
    // False while the last write failed: the list then lives in memory only.
    bool writable() const { return m_writable; }
    QString path() const { return m_path; }

signals:
    // The list cannot be kept on disk: said once per run.
    void cannotSave(const QString& text);

private:
    void failed(const QString& reason);

    const QString m_path;
    QThread* m_thread = nullptr;
    JobListWriter* m_writer = nullptr;
    // The state of each job as last handed over: a different one is written at once.
    QHash<QString, Job::State> m_states;
    std::atomic<bool> m_writable{true};
    bool m_told = false;
};
