#include "download/SpeedLimit.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

// The most a bucket holds: what passes in this long at its rate, so that an idle pause does not
// turn into a burst.
constexpr double BurstSeconds = 0.1;
// No share is smaller than this, so that a low limit still moves whole packets.
constexpr qint64 MinShare = 1024;

} // namespace

SpeedLimit::SpeedLimit(QObject* parent) : QObject(parent) {
    m_clock.start();
}

SpeedLimit& SpeedLimit::global() {
    static SpeedLimit limit;
    return limit;
}

void SpeedLimit::setRate(qint64 bytesPerSecond) {
    QMutexLocker lock(&m_mutex);
    m_rate = std::max<qint64>(0, bytesPerSecond);
    m_tokens = 0;
    m_lastMs = m_clock.elapsed();
}

qint64 SpeedLimit::rate() const {
    QMutexLocker lock(&m_mutex);
    return m_rate;
}

void SpeedLimit::setEnabled(bool enabled) {
    {
        QMutexLocker lock(&m_mutex);
        if (m_enabled == enabled)
            return;
        m_enabled = enabled;
        m_tokens = 0;
        m_lastMs = m_clock.elapsed();
    }
    emit enabledChanged(enabled);
}

bool SpeedLimit::isEnabled() const {
    QMutexLocker lock(&m_mutex);
    return m_enabled;
}

bool SpeedLimit::isLimiting() const {
    QMutexLocker lock(&m_mutex);
    return m_enabled && m_rate > 0;
}

void SpeedLimit::attach() {
    QMutexLocker lock(&m_mutex);
    ++m_readers;
}

void SpeedLimit::detach() {
    QMutexLocker lock(&m_mutex);
    m_readers = std::max(0, m_readers - 1);
}

void SpeedLimit::refill() {
    const qint64 now = m_clock.elapsed();
    m_tokens = std::min(m_tokens + double(now - m_lastMs) * double(m_rate) / 1000.0,
                        std::max(double(m_rate) * BurstSeconds, double(MinShare)));
    m_lastMs = now;
}

qint64 SpeedLimit::take(qint64 want) {
    QMutexLocker lock(&m_mutex);
    if (!m_enabled || m_rate <= 0 || want <= 0)
        return std::max<qint64>(0, want);
    refill();
    // An equal share of one tick for each reader, so that none takes all while others wait.
    // A little more than the share, as the readers' turns come a little later than a tick.
    const qint64 share =
        std::max<qint64>(MinShare, m_rate * TickMs * 5 / 4 / 1000 / std::max(1, m_readers));
    const qint64 granted = std::min({want, share, qint64(m_tokens)});
    m_tokens -= double(granted);
    return std::max<qint64>(0, granted);
}

void SpeedLimit::giveBack(qint64 bytes) {
    if (bytes <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    if (m_enabled && m_rate > 0)
        m_tokens += double(bytes);
}

bool SpeedLimit::holds(SpeedLimit* job) {
    return global().isLimiting() || (job && job->isLimiting());
}

qint64 SpeedLimit::grant(SpeedLimit* job, qint64 want) {
    const qint64 fromJob = job ? job->take(want) : want;
    const qint64 granted = global().take(fromJob);
    if (job)
        job->giveBack(fromJob - granted);
    return granted;
}
