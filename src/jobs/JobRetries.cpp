/*
 * Runs each download's automatic attempts on one single-shot timer per job key, made on first need
 * and reused; due(key) fires when it runs out, and cancel() deletes it.
 */
#include "jobs/JobRetries.h"

#include "settings/OptionsStore.h"

#include <QTimer>

JobRetries::JobRetries(const OptionsStore& options, QObject* parent)
    : QObject(parent), m_options(options) {}

void JobRetries::schedule(Job& job) {
    if (!job.retryMayHelp || !job.isDownload() || !m_options.current().retryFailed() ||
        job.retries >= int(DelaysMs.size()))
        return;
    QTimer*& timer = m_timers[job.key];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, key = job.key] { emit due(key); });
    }
    // Retries 0, 1 and 2 wait 2000, 8000 and 30000 ms; at 3 the guard above has already returned.
    timer->start(DelaysMs[size_t(job.retries)]);
    ++job.retries;
    job.retryScheduled = true;
}

void JobRetries::cancel(Job& job) {
    job.retryScheduled = false;
    if (QTimer* timer = m_timers.take(job.key))
        timer->deleteLater();
}
