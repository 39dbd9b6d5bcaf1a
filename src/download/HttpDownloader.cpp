#include "download/HttpDownloader.h"

#include "download/AnnouncedLength.h"
#include "download/ContentDisposition.h"
#include "download/RtmpDownloader.h"
#include "download/SegmentedDownload.h"
#include "download/SpeedLimit.h"
#include "platform/OwnedFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTime>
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

// What the read service holds for a probe before it stops taking data from the connection.
constexpr qint64 ReadBufferSize = 64 * 1024;
// A read that receives nothing for this long is given up.
constexpr int TransferTimeoutMs = 60000;

// A monotonic millisecond clock.
qint64 tickCount() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

// How far the server's answer is decided.
enum class Answer { Good, Pending, Bad };

Answer answerOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return Answer::Pending;
    const int code = status.toInt();
    if (code >= 200 && code < 300)
        return Answer::Good;
    // A redirect is followed by the read service; its own body is never the file.
    if (code >= 300 && code < 400 && !reply.isFinished())
        return Answer::Pending;
    return Answer::Bad;
}

} // namespace

HttpDownloader::HttpDownloader(QObject* parent)
    : QObject(parent), mRtmp(new RtmpDownloader(this)), mNetwork(new QNetworkAccessManager(this)),
      mLimit(new SpeedLimit(this)) {
    static std::once_flag proxyConfigured;
    std::call_once(proxyConfigured, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    // Each engine has its own manager, so a probe never waits for a free connection behind the
    // running downloads from the same server.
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

void HttpDownloader::probe(const QString& url, const QString& rtmpPlayPath,
                           const RequestHeaders& requestHeaders) {
    stopRead();
    mResponseFileName.clear();
    mFileName = QStringLiteral("temp") + QTime::currentTime().toString(QStringLiteral("hhmmss"));
    mUrl = url;
    mIsRtmp = false;
    mProbeMode = true;
    mFileSize = 0;
    mBytesRead = 0;

    if (!rtmpPlayPath.isEmpty()) {
        mFileSize = qint64(RtmpDownloader::UnknownSize);
        QMetaObject::invokeMethod(
            this,
            [this, serial = mSerial] {
                if (serial == mSerial)
                    emit progress(mFileSize);
            },
            Qt::QueuedConnection);
        return;
    }
    // A probe that cannot be read ends without any report, as one that fails later does: the
    // candidate is then simply not offered.
    const QUrl address(url);
    mPolicy = RequestPolicy(address, requestHeaders);
    if (RequestPolicy::refusal(address).isEmpty())
        startRead(mPolicy.request(address, TransferTimeoutMs));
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
    mProbeMode = false;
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

void HttpDownloader::startRead(const QNetworkRequest& request) {
    mReply = mNetwork->get(request);
    // Another origin is asked afresh, with the headers it may have.
    mPolicy.guard(mReply, this, [this](const QNetworkRequest& next) {
        if (QNetworkReply* const reply = std::exchange(mReply, nullptr)) {
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
        startRead(next);
    });
    mReply->setReadBufferSize(ReadBufferSize);
    connect(mReply, &QNetworkReply::readyRead, this, &HttpDownloader::onReadyRead);
    connect(mReply, &QNetworkReply::downloadProgress, this, &HttpDownloader::onProgress);
    connect(mReply, &QNetworkReply::finished, this, &HttpDownloader::onFinished);
}

void HttpDownloader::onReadyRead() {
    // A probe keeps nothing of the body.
    if (mReply)
        mReply->skip(mReply->bytesAvailable());
}

void HttpDownloader::onProgress(qint64 received, qint64 total) {
    QNetworkReply* const reply = mReply;
    if (!reply)
        return;
    // An error page is read to its end without a report; the completion tells the failure.
    // (Stopping it earlier makes the read service report its error twice.)
    if (answerOf(*reply) != Answer::Good)
        return;

    // Notifications already come through the event loop, so nothing more is let run here.
    mBytesRead = received;
    updateSpeed(received);
    // Only a length the server told counts; the read service makes one up at the end.
    mFileSize = AnnouncedLength(*reply) > 0 ? total : 0;
    if (mProbeMode)
        mResponseFileName = ContentDisposition(reply->rawHeader("Content-Disposition")).fileName();
    const QPointer<HttpDownloader> alive(this);
    emit progress(received);
    if (!alive || mReply != reply)
        return;
    // The probe is over with the header block: the body is never read, however long it is.
    if (mProbeMode)
        stopRead();
}

void HttpDownloader::onFinished() {
    // A probe ends silently here: the server never told a length, or the read failed.
    if (mReply)
        stopRead();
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
    // Probes report nothing: their users only look at sizes.
    if (mProbeMode)
        return;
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
    if (mReply) {
        QNetworkReply* const reply = mReply;
        mReply = nullptr;
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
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
