/*
 * Keeps the job list's file in step with changes posted from any thread. post() queues them under
 * the mutex and, for the first of a batch, queues takeAndSchedule() into the writer's thread.
 * take() folds the batch into numbered slots kept in list order. write() then re-encodes only
 * stale slots and replaces the file through QSaveFile: urgent batches are written at once, other
 * batches after the single-shot timer.
 */
#include "jobs/JobListWriter.h"

#include <QMutexLocker>
#include <QSaveFile>
#include <QTimer>

#include <utility>

JobListWriter::JobListWriter(const QString& path, QObject* parent)
    : QObject(parent), m_path(path), m_progressTimer(new QTimer(this)) {
    m_progressTimer->setSingleShot(true);
    m_progressTimer->setInterval(ProgressIntervalMs);
    connect(m_progressTimer, &QTimer::timeout, this, &JobListWriter::write);
}

JobListWriter::~JobListWriter() = default;

void JobListWriter::post(QList<Change> changes) {
    bool wake = false;
    {
        const QMutexLocker lock(&m_mutex);
        // Only an empty queue wakes the thread; a non-empty one already has a takeAndSchedule()
        // pending that will swap these changes out too.
        wake = m_incoming.isEmpty();
        m_incoming += std::move(changes);
    }
    // Later changes join the batch this wake-up takes.
    if (wake)
        QMetaObject::invokeMethod(this, &JobListWriter::takeAndSchedule, Qt::QueuedConnection);
}

bool JobListWriter::take() {
    QList<Change> changes;
    {
        const QMutexLocker lock(&m_mutex);
        // Swapping keeps the lock short: applying, encoding and writing all happen outside it.
        changes.swap(m_incoming);
    }
    bool urgent = false;
    for (Change& change : changes) {
        urgent = urgent || change.urgent;
        m_dirty = true;
        if (change.clearsList) {
            // Everything is dropped before this change is applied, so the change itself survives;
            // m_nextNumber is not reset, so numbers keep rising.
            m_slots.clear();
            m_numbers.clear();
        }
        if (!change.entry) {
            if (const auto number = m_numbers.constFind(change.key); number != m_numbers.cend()) {
                m_slots.erase(*number);
                m_numbers.erase(number);
            }
            continue;
        }
        auto number = m_numbers.constFind(change.key);
        // A new key gets the next number and so sorts after every present job, while a known key
        // keeps its place: keys A(0) and B(1), A removed and added again, gives A(2) after B.
        if (number == m_numbers.cend())
            number = m_numbers.insert(change.key, m_nextNumber++);
        Slot& slot = m_slots[*number];
        slot.entry = std::move(*change.entry);
        slot.stale = true;
    }
    return urgent;
}

void JobListWriter::takeAndSchedule() {
    // An active timer is not restarted, so steady progress is written about once per interval
    // instead of being postponed without end.
    if (take())
        write();
    else if (m_dirty && !m_progressTimer->isActive())
        m_progressTimer->start();
}

void JobListWriter::flush() {
    take();
    if (m_dirty)
        write();
}

void JobListWriter::write() {
    // This write also covers any progress write still waiting on the timer.
    m_progressTimer->stop();
    QList<QByteArray> texts;
    texts.reserve(qsizetype(m_slots.size()));
    for (auto& [number, slot] : m_slots) {
        if (slot.stale) {
            slot.text = JobStore::encodeEntry(slot.entry);
            slot.stale = false;
        }
        texts.append(slot.text);
    }
    const QByteArray data = JobStore::assemble(texts);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        emit failed(file.errorString());
        return;
    }
    // QSaveFile::commit() of Qt 6.4 renames even when the final flush wrote only part of the
    // buffer (a full disk), so the flush is checked first.
    if (file.write(data) != data.size() || !file.flush() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        emit failed(reason);
        return;
    }
    // After a failure m_dirty stays set, so the next change or flush writes again.
    m_dirty = false;
    emit written();
}
