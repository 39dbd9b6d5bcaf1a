#pragma once

#include "jobs/Job.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTimer;

// The job list kept on disk beside setting.ini, so that it survives an exit, a crash or a
// logout. One small JSON file, replaced whole and atomically on every write (QSaveFile): a kill
// at any moment leaves either the previous list or the new one. Of a job's request headers only
// Referer, User-Agent and Origin are written, never a cookie or a credential.
// Version 2 names each download's kind (file, segmented, stream with its quality, RTMP) and the
// states not started and interrupted; lists of version 1 are still read.
// State changes are written at once; progress at most every ProgressIntervalMs, so a kill loses
// at most that much progress and never a finished job's record.
class JobStore : public QObject {
    Q_OBJECT
public:
    static constexpr int ProgressIntervalMs = 2000;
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

    explicit JobStore(const QString& path, QObject* parent = nullptr);
    ~JobStore() override;

    QString path() const { return m_path; }
    QString setAsidePath() const { return m_path + QStringLiteral(".bad"); }

    LoadResult load(QList<Entry>& entries);

    // What a write stores: asked for whenever one is due.
    void setSource(std::function<QList<Entry>()> source);
    // Writes the list now (an added, removed or changed state).
    void saveNow();
    // Writes the list within ProgressIntervalMs (progress).
    void saveSoon();
    // Writes a pending progress write now.
    void flush();
    // False once a write failed: the list then lives in memory only.
    bool writable() const { return m_writable; }

    static QByteArray encode(const QList<Entry>& entries);
    // nullopt for anything that is not a list this or an older version wrote.
    static std::optional<QList<Entry>> decode(const QByteArray& data);

signals:
    // The list cannot be kept on disk: said once per run.
    void cannotSave(const QString& text);

private:
    void write();
    void failed(const QString& reason);

    QString m_path;
    std::function<QList<Entry>()> m_source;
    QTimer* m_progressTimer;
    bool m_writable = true;
    bool m_told = false;
    // A file that could not be set aside is never written over.
    bool m_keepFile = false;
};
