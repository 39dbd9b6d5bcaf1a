#pragma once

#include "jobs/JobStore.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <map>
#include <optional>

class QTimer;

// The job list's file as the saver's thread keeps it: the changes handed over from the
// user-interface thread are taken in batches, each job's text is encoded again only when the
// job changed, and the list is replaced whole and atomically (QSaveFile), so that a kill at any
// moment leaves either the previous list or the new one. A batch with a change that must not be
// lost (a state, an added or removed job) is written at once; progress alone within
// ProgressIntervalMs.
// post() may be called from any thread; everything else runs in the writer's thread.
class JobListWriter : public QObject {
    Q_OBJECT
public:
    static constexpr int ProgressIntervalMs = 2000;

    struct Change {
        QString key;
        // nullopt: the job left the list.
        std::optional<JobStore::Entry> entry;
        bool urgent = false;
        // Everything handed over before is forgotten first (a list taken anew).
        bool clearsList = false;
    };

    explicit JobListWriter(const QString& path, QObject* parent = nullptr);
    ~JobListWriter() override;

    // Hands changes over; the first of a batch wakes the writer's thread.
    void post(QList<Change> changes);
    // Takes what was handed over and writes the list when anything changed (the end of the
    // application, or a caller that must see the file).
    void flush();

signals:
    // A write failed: the list on disk is older than the one in memory.
    void failed(const QString& reason);
    // A write succeeded.
    void written();

private:
    struct Slot {
        JobStore::Entry entry;
        QByteArray text;
        bool stale = true;
    };
    // Applies what was handed over; true when any of it must be written at once.
    bool take();
    void takeAndSchedule();
    void write();

    const QString m_path;
    QTimer* m_progressTimer;
    QMutex m_mutex;
    QList<Change> m_incoming;
    // The jobs in list order: a key's number is taken when it joins the list.
    std::map<quint64, Slot> m_slots;
    QHash<QString, quint64> m_numbers;
    quint64 m_nextNumber = 0;
    bool m_dirty = false;
};
