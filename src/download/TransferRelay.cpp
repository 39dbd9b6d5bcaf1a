#include "download/TransferRelay.h"

#include <QTimer>

TransferRelay::TransferRelay(QObject* parent) : QObject(parent), mTimer(new QTimer(this)) {
    mTimer->setSingleShot(true);
    // A coarse timer may fire a little early, which would break the interval.
    mTimer->setTimerType(Qt::PreciseTimer);
    connect(mTimer, &QTimer::timeout, this, &TransferRelay::flush);
}

void TransferRelay::post(const TransferStatus& status) {
    if (status.event != TransferStatus::Event::Progress) {
        mTimer->stop();
        mHasPending = false;
        send(status);
        return;
    }
    mPending = status;
    mHasPending = true;
    if (!mTimer->isActive())
        flush();
}

void TransferRelay::flush() {
    if (!mHasPending)
        return;
    const qint64 since = mLast.isValid() ? mLast.elapsed() : IntervalMs;
    if (since < IntervalMs) {
        mTimer->start(int(IntervalMs - since));
        return;
    }
    mHasPending = false;
    send(mPending);
}

void TransferRelay::send(TransferStatus status) {
    mLast.start();
    if (mSource)
        mSource(status);
    emit this->status(status);
}
