#pragma once

#include "jobs/Job.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

class OptionsStore;

// The output names the jobs of a list hold on to: which job owns which name, the free name a
// download may take, and the empty files the engine creates to reserve new names.
// Those reservations are listed in a record beside setting.ini while their jobs may still write
// them, so that a list started after a crash removes what the crashed one left behind.
class JobNames {
public:
    // jobs is the list these names belong to; it outlives this object.
    JobNames(const OptionsStore& options, const QList<std::shared_ptr<Job>>& jobs);

    // True when a job other than except that holds on to its name writes one of the paths
    // name in folder needs (the file, its ".part", a stream's work folder and ".mkv").
    bool owned(const QString& folder, const QString& name, bool stream, const Job* except) const;
    // The name a download job may write in folder: wanted when no other job owns it and nothing
    // is in the way on disk (what the job made itself is not; a regular file is not when the
    // options allow to overwrite); else the next free numbered name. With overwriting allowed,
    // a link or other non-regular entry in the way gives "" and failure says why.
    QString claim(const Job* job, const QString& folder, const QString& wanted, const QString& base,
                  const QString& extension, bool stream, QString* failure = nullptr) const;
    // Claims the job's names before its run writes: creates the empty file that reserves a
    // free name and records what the job may replace. False (failureReason set) when it
    // cannot.
    bool claimFiles(Job& job);

    // The reservation saved with the job: the empty file its engine made for its name.
    QString reservationOf(const Job& job) const;
    // Takes back the reservation saved with a job of the list as a new start finds it.
    void restore(const Job& job, const QString& reservation);
    // The job leaves the list: its name is no longer reserved.
    void forget(const QString& key);

    // Removes the reservations and ".part" files an earlier run left behind, as its record
    // lists them, and starts a fresh record.
    void cleanLeftovers();
    // Writes the record of the names held now, when it changed.
    void save();
    // The files a job that never completed made are removed with it: its ".part" and the empty
    // file that reserved its name.
    void removeUnfinishedFiles(const Job& job);

private:
    // A download or conversion of the list writes path (finished or not).
    bool listed(const QString& path) const;

    const OptionsStore& m_options;
    const QList<std::shared_ptr<Job>>& m_jobs;
    // Key of a download job -> the path whose empty reservation its engine created.
    QHash<QString, QString> m_reserved;
    QByteArray m_savedRecord;
};
