#pragma once

#include "jobs/Job.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The job list's file beside setting.ini, so that the list survives an exit, a crash or a
// logout: one small JSON file that JobSaver replaces whole and atomically, this class reads.
// Of a job's request headers only Referer, User-Agent and Origin are written, never a cookie or
// a credential.
// Version 2 names each download's kind (file, segmented, stream with its quality, RTMP) and the
// states not started and interrupted; lists of version 1 are still read.
class JobStore {
public:
    static constexpr int Version = 2;

    // A saved job and the path of the empty file its engine created to reserve its name ("" when
    // none).
    struct Entry {
        Job job;
        QString reservation;
    };

    enum class LoadResult {
        NoFile,
        Loaded,
        // Damaged, foreign or from a newer version: renamed to "<name>.bad", the list is empty.
        SetAside,
    };

    explicit JobStore(const QString& path);

    QString path() const { return m_path; }
    QString setAsidePath() const { return m_path + QStringLiteral(".bad"); }

    LoadResult load(QList<Entry>& entries);
    // Why the file must not be written: an unusable list that could not be set aside is the
    // only copy of what it holds. "" when writing is fine.
    QString keepReason() const { return m_keepReason; }

    static QByteArray encode(const QList<Entry>& entries);
    // One job as the list holds it, and the list made of such texts in their order: a writer
    // that keeps each job's text re-encodes only the jobs that changed.
    static QByteArray encodeEntry(const Entry& entry);
    static QByteArray assemble(const QList<QByteArray>& entries);
    // nullopt for anything that is not a list this or an older version wrote.
    static std::optional<QList<Entry>> decode(const QByteArray& data);

private:
    QString m_path;
    QString m_keepReason;
};
