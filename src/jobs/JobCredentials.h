#pragma once

#include "jobs/Job.h"

#include <QObject>
#include <QString>

#include <functional>

class SecretKeyring;

// The page's credentials (Cookie, Authorization) that a download's requests carry. While the job
// may still resume they are kept in the desktop's keyring, one item per job, so that a restart
// can resume it; where no keyring answers in time they live in memory only and the job says
// so. They never reach the job list. Every keyring call returns at once: a job whose
// credentials are being fetched waits (awaitingCredentials) until they come or the time limit
// passes.
class JobCredentials : public QObject {
    Q_OBJECT
public:
    // scope names the list the items belong to; find gives the job of a key, or nullptr.
    JobCredentials(const QString& scope, std::function<Job*(const QString&)> find,
                   QObject* parent = nullptr);

    // A new job: credentials among its headers go to the keyring.
    void keep(const Job& job);
    // A restored job whose credentials are in the keyring: they are fetched into its headers.
    void fetch(Job& job);
    // The job finished or is deleted: its item is removed.
    void forget(Job& job);

signals:
    // What the job shows changed (its credentials' place), or it may start now.
    void jobChanged(const QString& key);

private:
    void stored(const QString& key, bool ok);
    void fetched(const QString& key, bool ok, const QByteArray& secret);

    SecretKeyring* m_keyring;
    std::function<Job*(const QString&)> m_find;
};
