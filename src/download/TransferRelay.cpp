/*
 * Throttles progress statuses to at most one per IntervalMs while other events pass at once. post
 * holds the newest progress, and flush sends it or arms the single-shot timer for the time still
 * left. send stamps the time, lets the source fill in the engine's state and emits status.
 */
#include "download/TransferRelay.h"

#include <QTimer>

TransferRelay::TransferRelay(QObject* parent) : QObject(parent), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    // A coarse timer may fire a little early, which would break the interval.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &TransferRelay::flush);
}

void TransferRelay::post(const TransferStatus& status) {
    if (status.event != TransferStatus::Event::Progress) {
        m_timer->stop();
        m_hasPending = false;
        send(status);
        return;
    }
    m_pending = status;
    m_hasPending = true;
    if (!m_timer->isActive())
        flush();
}

void TransferRelay::flush() {
    if (!m_hasPending)
        return;
    // A relay that never sent counts the interval as passed. Thirty milliseconds after a send, the
    // timer is set for 70.
    const qint64 since = m_last.isValid() ? m_last.elapsed() : IntervalMs;
    if (since < IntervalMs) {
        m_timer->start(int(IntervalMs - since));
        return;
    }
    m_hasPending = false;
    send(m_pending);
}

void TransferRelay::send(TransferStatus status) {
    m_last.start();
    if (m_source)
        m_source(status);
    emit this->status(status);
}
