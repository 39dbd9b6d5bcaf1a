#include "download/HttpDownloader.h"

#include "download/AnnouncedLength.h"
#include "download/ContentDisposition.h"
#include "download/FreshRequest.h"
#include "download/RtmpDownloader.h"

#include <QElapsedTimer>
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

namespace {

// What the read service holds before it stops taking data from the connection, and the size of
// one read from it: large reads keep the work per byte low, the bound keeps memory flat whatever
// the size of the body.
constexpr qint64 ReadBufferSize = 2 * 1024 * 1024;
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

bool isHttpAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == u"http" || url.scheme() == u"https");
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

QString statusText(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return QStringLiteral("the server sent no answer");
    const QString phrase = QString::fromLatin1(
        reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    return QStringLiteral("the server answered %1 %2").arg(status.toInt()).arg(phrase).trimmed();
}

bool isCredential(const QByteArray& name) {
    return name.compare("Cookie", Qt::CaseInsensitive) == 0 ||
           name.compare("Authorization", Qt::CaseInsensitive) == 0;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

} // namespace

HttpDownloader::HttpDownloader(QObject* parent)
    : QObject(parent), mRtmp(new RtmpDownloader(this)), mNetwork(new QNetworkAccessManager(this)) {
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
    // An engine that goes away mid-download leaves no ".part" behind.
    stopRead();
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
    startRead(requestHeaders);
}

void HttpDownloader::start(const QString& url, const QString& fileName, const QString& rtmpPlayPath,
                           const RequestHeaders& requestHeaders, qint64 expectedSize) {
    stopRead();
    mFileName = fileName;
    mExpectedSize = expectedSize;
    mFileSize = 0;
    mUrl = url;
    mIsRtmp = !rtmpPlayPath.isEmpty();
    mProbeMode = false;
    mStartTick = mLastTick = tickCount();
    mBytesRead = 0;
    mWritten = 0;
    mSpeed = 0;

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

    if (!isHttpAddress(QUrl(mUrl))) {
        failLater(QStringLiteral("it is not an HTTP or HTTPS address"));
        return;
    }
    // A new name is reserved by an empty file now; a file the user chose to overwrite is only
    // checked for writing and stays untouched. Either receives the body when it is complete.
    QFile target(mFileName);
    if (mFileName.isEmpty() || !target.open(QIODevice::WriteOnly | QIODevice::Append)) {
        failLater(QStringLiteral("the file cannot be created (%1)").arg(target.errorString()));
        return;
    }
    target.close();
    // Written straight through: the pieces are large, another copy would only cost time.
    mPartFile.setFileName(partPath());
    if (!mPartFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        failLater(QStringLiteral("\"%1\" cannot be created (%2)")
                      .arg(mPartFile.fileName(), mPartFile.errorString()));
        return;
    }
    if (!startRead(requestHeaders))
        failLater(QStringLiteral("the read could not be started"));
}

bool HttpDownloader::cancel(bool abort) {
    mAborted = abort;
    if (mIsRtmp) {
        const double kBytes = mRtmp->currentKBytes();
        stopRead();
        emit cancelled(qint64(std::llround(kBytes * 1024)));
        return true;
    }
    // Nothing of the body reaches the target: it stays as it was.
    const QString part = mPartFile.isOpen() ? mPartFile.fileName() : QString();
    stopRead();
    if (!part.isEmpty() && QFileInfo::exists(part)) {
        emit failed(QStringLiteral("Cannot remove \"%1\" after cancelling the download of \"%2\".")
                        .arg(part, mUrl));
        return false;
    }
    emit cancelled(mBytesRead);
    return true;
}

bool HttpDownloader::startRead(const RequestHeaders& headers, const QUrl& target) {
    const QUrl address = target.isEmpty() ? QUrl(mUrl) : target;
    if (!isHttpAddress(address))
        return false;
    QNetworkRequest request = FreshRequest(address, TransferTimeoutMs);
    bool credentials = false;
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
        credentials = credentials || isCredential(name);
    }
    if (credentials)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
    mReply = mNetwork->get(request);
    if (credentials)
        connect(mReply, &QNetworkReply::redirected, this,
                [this, headers, address](const QUrl& to) { onRedirected(address, to, headers); });
    mReply->setReadBufferSize(ReadBufferSize);
    if (!mProbeMode)
        mBuffer.resize(ReadBufferSize);
    connect(mReply, &QNetworkReply::readyRead, this, &HttpDownloader::onReadyRead);
    connect(mReply, &QNetworkReply::downloadProgress, this, &HttpDownloader::onProgress);
    connect(mReply, &QNetworkReply::finished, this, &HttpDownloader::onFinished);
    return true;
}

void HttpDownloader::onRedirected(const QUrl& from, const QUrl& target,
                                  const RequestHeaders& headers) {
    QNetworkReply* const reply = mReply;
    if (!reply)
        return;
    // The redirects followed here stay on the first address's origin.
    if (sameOrigin(from, target)) {
        emit reply->redirectAllowed();
        return;
    }
    if (from.scheme() == u"https" && target.scheme() == u"http") {
        fail(QStringLiteral("the server redirected to the insecure address %1")
                 .arg(target.toString()));
        return;
    }
    // Another host is asked afresh, without the credentials; it then follows its own redirects.
    mReply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    RequestHeaders kept = headers;
    kept.removeIf([](const auto& header) { return isCredential(header.first); });
    startRead(kept, target);
}

void HttpDownloader::onReadyRead() {
    if (mReply)
        drain();
}

bool HttpDownloader::drain() {
    const bool store = !mProbeMode && answerOf(*mReply) == Answer::Good;
    for (;;) {
        const qint64 available = mReply->bytesAvailable();
        if (available <= 0)
            return true;
        if (!store) {
            mReply->skip(available);
            continue;
        }
        const qint64 count = mReply->read(mBuffer.data(), mBuffer.size());
        if (count <= 0)
            return true;
        // A short write is retried, so that a failure is reported with its cause.
        for (qint64 done = 0; done < count;) {
            const qint64 written = mPartFile.write(mBuffer.constData() + done, count - done);
            if (written <= 0) {
                fail(QStringLiteral("writing \"%1\" failed (%2)")
                         .arg(mPartFile.fileName(), mPartFile.errorString()));
                return false;
            }
            done += written;
        }
        mWritten += count;
    }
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
    // The probe is over once the length is known; no further event follows.
    if (mProbeMode && mFileSize != 0)
        stopRead();
}

void HttpDownloader::onFinished() {
    QNetworkReply* const reply = mReply;
    if (!reply)
        return;
    // A probe ends silently here: the server never told a length, or the read failed.
    if (mProbeMode) {
        stopRead();
        return;
    }
    if (!drain())
        return;

    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::TooManyRedirectsError ||
        error == QNetworkReply::InsecureRedirectError) {
        fail(reply->errorString());
        return;
    }
    if (answerOf(*reply) == Answer::Bad) {
        fail(statusText(*reply));
        return;
    }
    if (error == QNetworkReply::OperationCanceledError) {
        // Only the transfer timeout cancels a read this engine still listens to.
        fail(QStringLiteral("nothing was received for %1 seconds").arg(TransferTimeoutMs / 1000));
        return;
    }
    if (error != QNetworkReply::NoError) {
        fail(reply->errorString());
        return;
    }
    // The read service may take a connection closed early for the end of the body. (After a
    // redirect it may still show the redirect's own length, so only a shortfall counts.)
    const qint64 length = AnnouncedLength(*reply);
    if (length >= 0 && mWritten < length) {
        fail(QStringLiteral("the connection ended after %1 of %2 bytes").arg(mWritten).arg(length));
        return;
    }
    // Without a length of its own the body ends when the connection closes, also when it is cut:
    // the size the address was probed with tells a cut one. A longer body means the file grew.
    if (length < 0 && mWritten < mExpectedSize) {
        fail(QStringLiteral("the transfer ended after %1 of %2 bytes")
                 .arg(mWritten)
                 .arg(mExpectedSize));
        return;
    }

    reply->disconnect(this);
    reply->deleteLater();
    mReply = nullptr;
    mBuffer = QByteArray();
    const QString part = mPartFile.fileName();
    mPartFile.close();
    if (mPartFile.error() != QFileDevice::NoError) {
        QFile::remove(part);
        fail(QStringLiteral("writing \"%1\" failed (%2)").arg(part, mPartFile.errorString()));
        return;
    }
    // rename() replaces the target in one step: it is either as before or complete.
    if (std::rename(QFile::encodeName(part).constData(),
                    QFile::encodeName(mFileName).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(part);
        fail(QStringLiteral("\"%1\" could not replace the file (%2)").arg(part, reason));
        return;
    }
    emit completed(mWritten);
}

void HttpDownloader::fail(const QString& reason) {
    stopRead();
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

void HttpDownloader::stopRead() {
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
    if (mPartFile.isOpen())
        mPartFile.remove();
    mBuffer = QByteArray();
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
