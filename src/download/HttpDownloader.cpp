#include "download/HttpDownloader.h"

#include "download/RtmpDownloader.h"
#include "download/SegmentedDownload.h"
#include "download/SpeedLimit.h"
#include "platform/OwnedFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace {

// A monotonic millisecond clock.
qint64 tickCount() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

} // namespace

HttpDownloader::HttpDownloader(QObject* parent)
    : QObject(parent), mRtmp(new RtmpDownloader(this)), mNetwork(new QNetworkAccessManager(this)),
      mLimit(new SpeedLimit(this)) {
    static std::once_flag proxyConfigured;
    std::call_once(proxyConfigured, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    // Each engine has its own manager, so its connections never wait behind another engine's.
    mNetwork->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    // The RTMP engine's cancellations are never passed on: cancel() tells its own at once.
    connect(mRtmp, &RtmpDownloader::progress, this, &HttpDownloader::onRtmpProgress);
    connect(mRtmp, &RtmpDownloader::completed, this, &HttpDownloader::onRtmpCompleted);
    connect(mRtmp, &RtmpDownloader::failed, this, &HttpDownloader::onRtmpFailed);
    connect(mRtmp, &RtmpDownloader::startFailed, this, [this](const QString& message) {
        if (mRtmpOpen)
            emit startFailed(message);
    });
}

HttpDownloader::~HttpDownloader() {
    // An engine that goes away mid-download leaves its ".part" to be continued.
    stopRead();
}

void HttpDownloader::setConnections(int count) {
    mConnections = qMax(1, count);
}

void HttpDownloader::setSpeedLimit(qint64 bytesPerSecond) {
    mLimit->setRate(bytesPerSecond);
}

qint64 HttpDownloader::speedLimit() const {
    return mLimit->rate();
}

PieceMap HttpDownloader::pieces() const {
    return mTransfer ? mTransfer->pieces() : mPieces;
}

void HttpDownloader::start(const QString& url, const QString& fileName, const QString& rtmpPlayPath,
                           const RequestHeaders& requestHeaders, qint64 expectedSize) {
    // The pieces given for this start, not those of a read it replaces.
    PieceMap resume = std::exchange(mPieces, PieceMap{});
    stopRead();
    mFileName = fileName;
    mExpectedSize = expectedSize;
    mFileSize = 0;
    mUrl = url;
    mIsRtmp = !rtmpPlayPath.isEmpty();
    mStartTick = mLastTick = tickCount();
    mBytesRead = 0;
    mSpeed = 0;

    mPieces.clear();
    if (mIsRtmp) {
        mRtmpOpen = true;
        QString pageUrl;
        for (const auto& [name, value] : requestHeaders) {
            if (name.compare("Referer", Qt::CaseInsensitive) == 0)
                pageUrl = QString::fromLatin1(value);
        }
        mRtmp->start(mUrl, mFileName, rtmpPlayPath, pageUrl);
        return;
    }

    if (const QString refused = RequestPolicy::refusal(QUrl(mUrl)); !refused.isEmpty()) {
        failLater(refused);
        return;
    }
    // A new name is reserved by an empty file now; a file the user chose to overwrite is only
    // checked for writing and stays untouched. Either receives the body when it is complete.
    QString error;
    const int target =
        mFileName.isEmpty() ? -1 : OwnedFile::openForWriting(mFileName, false, &error);
    if (target < 0) {
        failLater(QStringLiteral("the file cannot be created (%1)").arg(error));
        return;
    }
    ::close(target);
    // The body replaces this very file at the end, and nothing put there since.
    mTargetIdentity = OwnedFile::identity(mFileName).value_or(OwnedFile::Identity{});
    mTransfer = new SegmentedDownload(mNetwork, this);
    mTransfer->setSpeedLimit(mLimit);
    connect(mTransfer, &SegmentedDownload::progress, this, &HttpDownloader::onTransferProgress);
    connect(mTransfer, &SegmentedDownload::finished, this, &HttpDownloader::onTransferFinished);
    connect(mTransfer, &SegmentedDownload::failed, this, &HttpDownloader::fail);
    if (!mTransfer->start(mUrl, partPath(), RequestPolicy(QUrl(mUrl), requestHeaders), resume,
                          mConnections, mExpectedSize))
        failLater(mTransfer->errorString());
}

bool HttpDownloader::cancel(bool abort) {
    mAborted = abort;
    if (mIsRtmp) {
        const double kBytes = mRtmp->currentKBytes();
        stopRead();
        emit cancelled(qint64(std::llround(kBytes * 1024)));
        return true;
    }
    // Nothing of the body reaches the target: it stays as it was, the ".part" waits for a
    // later start.
    if (mTransfer)
        mBytesRead = mTransfer->written();
    stopRead();
    emit cancelled(mBytesRead);
    return true;
}

void HttpDownloader::onTransferProgress() {
    mBytesRead = mTransfer->written();
    mFileSize = std::max<qint64>(0, mTransfer->total());
    updateSpeed(mTransfer->received());
    emit progress(mBytesRead);
}

void HttpDownloader::onTransferFinished() {
    // fileSize() stays what the server told: a body without a length told none.
    const qint64 written = mTransfer->written();
    stopRead();
    mPieces.clear();
    // rename() replaces the target in one step: it is either as before or complete.
    const QString part = partPath();
    const bool targetKept = OwnedFile::entry(mFileName) == OwnedFile::Entry::Missing ||
                            OwnedFile::isSame(mFileName, mTargetIdentity);
    QString reason = QStringLiteral("the file was replaced since the download started");
    if (!targetKept || !OwnedFile::moveInto(part, mFileName, true, &reason)) {
        // The body stays in the ".part": nothing but what the download began with is replaced.
        fail(QStringLiteral("\"%1\" could not replace the file (%2)").arg(part, reason));
        return;
    }
    emit completed(written);
}

void HttpDownloader::fail(const QString& reason) {
    // A cause that may pass (the network, the server's own error) leaves what the ".part" holds
    // for a later start, where the server serves ranges; any other cause, or a server that
    // always sends the whole body, makes it worthless.
    mFailureMayPass = false;
    bool keep = false;
    if (mTransfer) {
        const SegmentedDownload::Failure failure = mTransfer->failure();
        mFailureMayPass = failure == SegmentedDownload::Failure::Network ||
                          failure == SegmentedDownload::Failure::ServerError;
        const PieceMap& pieces = mTransfer->pieces();
        keep = mFailureMayPass && !pieces.isEmpty() &&
               (mTransfer->servesRanges() || !pieces.ifRange().isEmpty());
    }
    stopRead(keep ? Part::Keep : Part::Remove);
    if (!keep)
        mPieces.clear();
    emit failed(
        QStringLiteral("Cannot download \"%1\" into \"%2\": %3.").arg(mUrl, mFileName, reason));
}

void HttpDownloader::failLater(const QString& reason) {
    QMetaObject::invokeMethod(
        this,
        [this, serial = mSerial, reason] {
            if (serial == mSerial)
                fail(reason);
        },
        Qt::QueuedConnection);
}

void HttpDownloader::stopRead(Part part) {
    // Whatever was told for the read that ends here is no longer delivered.
    ++mSerial;
    if (mRtmpOpen) {
        mRtmpOpen = false;
        mRtmp->cancel();
    }
    if (mTransfer) {
        SegmentedDownload* const transfer = mTransfer;
        mTransfer = nullptr;
        transfer->disconnect(this);
        transfer->stop();
        mPieces = transfer->pieces();
        // It may be telling its end right now.
        transfer->deleteLater();
        if (part == Part::Remove)
            OwnedFile::removeRegular(partPath());
    }
}

void HttpDownloader::updateSpeed(qint64 bytes) {
    mLastTick = tickCount();
    const qint64 elapsed = mLastTick - mStartTick;
    // No time passed yet: no speed to tell.
    if (elapsed <= 0) {
        mSpeed = 0;
        return;
    }
    const double speed = std::round(double(bytes) / double(elapsed));
    mSpeed = qint32(qBound(0.0, speed, double(std::numeric_limits<qint32>::max())));
}

void HttpDownloader::onRtmpProgress(double kBytes) {
    if (!mRtmpOpen)
        return;
    const qint64 bytes = qint64(std::llround(kBytes * 1024));
    updateSpeed(bytes);
    emit progress(bytes);
}

void HttpDownloader::onRtmpCompleted(double kBytes) {
    if (!mRtmpOpen)
        return;
    mRtmpOpen = false;
    emit completed(qint64(std::llround(kBytes * 1024)));
}

void HttpDownloader::onRtmpFailed(const QString& message) {
    // The RTMP engine fails when the downloader could not be run or ended without saving the
    // whole stream; passing it on ends the job instead of leaving it waiting.
    if (!mRtmpOpen)
        return;
    mRtmpOpen = false;
    emit failed(message);
}
