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
    mClock.start();
}

SpeedLimit& SpeedLimit::global() {
    static SpeedLimit limit;
    return limit;
}

void SpeedLimit::setRate(qint64 bytesPerSecond) {
    QMutexLocker lock(&mMutex);
    mRate = std::max<qint64>(0, bytesPerSecond);
    mTokens = 0;
    mLastMs = mClock.elapsed();
}

qint64 SpeedLimit::rate() const {
    QMutexLocker lock(&mMutex);
    return mRate;
}

void SpeedLimit::setEnabled(bool enabled) {
    {
        QMutexLocker lock(&mMutex);
        if (mEnabled == enabled)
            return;
        mEnabled = enabled;
        mTokens = 0;
        mLastMs = mClock.elapsed();
    }
    emit enabledChanged(enabled);
}

bool SpeedLimit::isEnabled() const {
    QMutexLocker lock(&mMutex);
    return mEnabled;
}

bool SpeedLimit::isLimiting() const {
    QMutexLocker lock(&mMutex);
    return mEnabled && mRate > 0;
}

void SpeedLimit::attach() {
    QMutexLocker lock(&mMutex);
    ++mReaders;
}

void SpeedLimit::detach() {
    QMutexLocker lock(&mMutex);
    mReaders = std::max(0, mReaders - 1);
}

void SpeedLimit::refill() {
    const qint64 now = mClock.elapsed();
    mTokens = std::min(mTokens + double(now - mLastMs) * double(mRate) / 1000.0,
                       std::max(double(mRate) * BurstSeconds, double(MinShare)));
    mLastMs = now;
}

qint64 SpeedLimit::take(qint64 want) {
    QMutexLocker lock(&mMutex);
    if (!mEnabled || mRate <= 0 || want <= 0)
        return std::max<qint64>(0, want);
    refill();
    // An equal share of one tick for each reader, so that none takes all while others wait.
    // A little more than the share, as the readers' turns come a little later than a tick.
    const qint64 share =
        std::max<qint64>(MinShare, mRate * TickMs * 5 / 4 / 1000 / std::max(1, mReaders));
    const qint64 granted = std::min({want, share, qint64(mTokens)});
    mTokens -= double(granted);
    return std::max<qint64>(0, granted);
}

void SpeedLimit::giveBack(qint64 bytes) {
    if (bytes <= 0)
        return;
    QMutexLocker lock(&mMutex);
    if (mEnabled && mRate > 0)
        mTokens += double(bytes);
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
