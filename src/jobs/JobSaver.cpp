/*
 * Turns job changes into posts to a JobListWriter that lives on the saver's own thread. It
 * remembers each key's last state, so an added job, a new state or a removal goes out as urgent.
 * With a keep reason no thread or writer exists, so posts and flushes are skipped and the list
 * stays in memory only.
 */
#include "jobs/JobSaver.h"

#include "jobs/JobListWriter.h"

#include <QThread>

JobSaver::JobSaver(const QString& path, const QString& keepReason, QObject* parent)
    : QObject(parent), m_path(path) {
    if (!keepReason.isEmpty()) {
        // Nothing is ever written: the file is the only copy of what it holds.
        failed(keepReason);
        return;
    }
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("job list"));
    m_writer = new JobListWriter(path);
    m_writer->moveToThread(m_thread);
    // The writer is deleted on its own thread once the destructor's quit() ends the thread's loop.
    connect(m_thread, &QThread::finished, m_writer, &QObject::deleteLater);
    // Both arrive from the writer's thread.
    connect(m_writer, &JobListWriter::failed, this, &JobSaver::failed);
    connect(m_writer, &JobListWriter::written, this, [this] { m_writable = true; });
    m_thread->start();
}

JobSaver::~JobSaver() {
    if (!m_thread)
        return;
    // Flushing first means the saver ends only after everything handed over is on disk.
    flush();
    m_thread->quit();
    m_thread->wait();
}

void JobSaver::reset(const QList<JobStore::Entry>& entries) {
    m_states.clear();
    QList<JobListWriter::Change> changes;
    changes.reserve(entries.size() + 1);
    changes.append({QString(), std::nullopt, true, true});
    for (const JobStore::Entry& entry : entries) {
        m_states.insert(entry.job.key, entry.job.state);
        changes.append({entry.job.key, entry, true});
    }
    if (m_writer)
        m_writer->post(std::move(changes));
}

void JobSaver::update(const Job& job, const QString& reservation, bool urgent) {
    const auto known = m_states.find(job.key);
    if (known == m_states.end()) {
        m_states.insert(job.key, job.state);
        urgent = true;
    } else if (*known != job.state) {
        *known = job.state;
        // A state that differs from the last one handed over, such as Downloading becoming Failed,
        // forces urgent even when the caller passed false.
        urgent = true;
    }
    if (m_writer)
        m_writer->post({{job.key, JobStore::Entry{job, reservation}, urgent}});
}

void JobSaver::remove(const QString& key) {
    // A key that was never handed over, or was already removed, posts nothing, so a repeated
    // remove is written once.
    if (!m_states.remove(key))
        return;
    if (m_writer)
        m_writer->post({{key, std::nullopt, true}});
}

void JobSaver::flush() {
    if (m_writer)
        QMetaObject::invokeMethod(m_writer, &JobListWriter::flush, Qt::BlockingQueuedConnection);
}

void JobSaver::failed(const QString& reason) {
    m_writable = false;
    // Every failure clears writable, but only the first is reported; a later successful write sets
    // writable again.
    if (m_told)
        return;
    m_told = true;
    const QString text =
        QStringLiteral("The job list cannot be saved to \"%1\" (%2). It is kept until Tessaly "
                       "ends.")
            .arg(m_path, reason);
    // Queued: the failure may come while the list is still being built, before anyone listens.
    QMetaObject::invokeMethod(
        this, [this, text] { emit cannotSave(text); }, Qt::QueuedConnection);
}
