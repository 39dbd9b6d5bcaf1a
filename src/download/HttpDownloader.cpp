#include "download/HttpDownloader.h"

#include "download/AnnouncedLength.h"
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

} // namespace

HttpDownloader::HttpDownloader(QObject* parent)
    : QObject(parent), m_cRtmpDownload(new RtmpDownloader(this)),
      m_network(new QNetworkAccessManager(this)) {
    static std::once_flag proxyConfigured;
    std::call_once(proxyConfigured, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    // Each engine has its own manager, so a probe never waits for a free connection behind the
    // running downloads from the same server.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    connect(m_cRtmpDownload, &RtmpDownloader::DownloadProgress, this,
            &HttpDownloader::onRtmpProgress);
    connect(m_cRtmpDownload, &RtmpDownloader::DownloadComplete, this,
            &HttpDownloader::onRtmpComplete);
    connect(m_cRtmpDownload, &RtmpDownloader::DownloadCancelled, this,
            &HttpDownloader::onRtmpCancelled);
    connect(m_cRtmpDownload, &RtmpDownloader::DownloadError, this, &HttpDownloader::onRtmpError);
}

HttpDownloader::~HttpDownloader() {
    // An engine that goes away mid-download leaves no ".part" behind.
    stopRead();
}

void HttpDownloader::GetURLFileSize(const QString& sURL, const QString& RtmpPlayPath) {
    stopRead();
    Filename = QStringLiteral("temp") + QTime::currentTime().toString(QStringLiteral("hhmmss"));
    Url = sURL;
    Cancelled = false;
    mProbeMode = true;
    FileSize = 0;
    mBytesRead = 0;

    if (!RtmpPlayPath.isEmpty()) {
        FileSize = qint64(m_cRtmpDownload->GetURLFileSize());
        emit DownloadProgress(FileSize);
        return;
    }
    // A probe that cannot be read ends without any report, as one that fails later does: the
    // candidate is then simply not offered.
    startRead();
}

void HttpDownloader::BeginDownload(const QString& sURL, const QString& sFileName,
                                   const QString& sRtmpPlayPath) {
    stopRead();
    Filename = sFileName;
    FileSize = 0;
    Url = sURL;
    Cancelled = false;
    IsRtmp = !sRtmpPlayPath.isEmpty();
    mProbeMode = false;
    mStartTick = mLastTick = tickCount();
    mBytesRead = 0;
    m_written = 0;
    Speed = 0;

    if (IsRtmp) {
        m_cRtmpDownload->BeginDownload(Url, Filename, sRtmpPlayPath);
        return;
    }

    if (!isHttpAddress(QUrl(Url))) {
        fail(QStringLiteral("it is not an HTTP or HTTPS address"));
        return;
    }
    // The target is created empty now and receives the body only when it is complete.
    QFile target(Filename);
    if (Filename.isEmpty() || !target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("the file cannot be created (%1)").arg(target.errorString()));
        return;
    }
    target.close();
    // Written straight through: the pieces are large, another copy would only cost time.
    mFileNumber.setFileName(partPath());
    if (!mFileNumber.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        fail(QStringLiteral("\"%1\" cannot be created (%2)")
                 .arg(mFileNumber.fileName(), mFileNumber.errorString()));
        return;
    }
    if (!startRead())
        fail(QStringLiteral("the read could not be started"));
}

bool HttpDownloader::CancelAllDownload(bool Abort) {
    Aborted = Abort;
    Cancelled = true;
    if (IsRtmp) {
        m_cRtmpDownload->CancelDownload();
        return true;
    }
    // Nothing of the body reaches the target: it stays empty.
    const QString part = mFileNumber.isOpen() ? mFileNumber.fileName() : QString();
    stopRead();
    if (!part.isEmpty() && QFileInfo::exists(part)) {
        emit DownloadError(
            QStringLiteral("Cannot remove \"%1\" after cancelling the download of \"%2\".")
                .arg(part, Url));
        return false;
    }
    emit DownloadCancelled(mBytesRead);
    return true;
}

bool HttpDownloader::startRead() {
    const QUrl address(Url);
    if (!isHttpAddress(address))
        return false;
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(TransferTimeoutMs);
    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(ReadBufferSize);
    if (!mProbeMode)
        m_buffer.resize(ReadBufferSize);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &HttpDownloader::onProgress);
    connect(m_reply, &QNetworkReply::finished, this, &HttpDownloader::onFinished);
    return true;
}

void HttpDownloader::onReadyRead() {
    if (m_reply)
        drain();
}

bool HttpDownloader::drain() {
    const bool store = !mProbeMode && answerOf(*m_reply) == Answer::Good;
    for (;;) {
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            return true;
        if (!store) {
            m_reply->skip(available);
            continue;
        }
        const qint64 count = m_reply->read(m_buffer.data(), m_buffer.size());
        if (count <= 0)
            return true;
        // A short write is retried, so that a failure is reported with its cause.
        for (qint64 done = 0; done < count;) {
            const qint64 written = mFileNumber.write(m_buffer.constData() + done, count - done);
            if (written <= 0) {
                fail(QStringLiteral("writing \"%1\" failed (%2)")
                         .arg(mFileNumber.fileName(), mFileNumber.errorString()));
                return false;
            }
            done += written;
        }
        m_written += count;
    }
}

void HttpDownloader::onProgress(qint64 received, qint64 total) {
    QNetworkReply* const reply = m_reply;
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
    FileSize = AnnouncedLength(*reply) > 0 ? total : 0;
    const QPointer<HttpDownloader> alive(this);
    emit DownloadProgress(received);
    if (!alive || m_reply != reply)
        return;
    // The probe is over once the length is known; no further event follows.
    if (mProbeMode && FileSize != 0)
        stopRead();
}

void HttpDownloader::onFinished() {
    QNetworkReply* const reply = m_reply;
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
    if (length >= 0 && m_written < length) {
        fail(
            QStringLiteral("the connection ended after %1 of %2 bytes").arg(m_written).arg(length));
        return;
    }

    reply->disconnect(this);
    reply->deleteLater();
    m_reply = nullptr;
    m_buffer = QByteArray();
    const QString part = mFileNumber.fileName();
    mFileNumber.close();
    if (mFileNumber.error() != QFileDevice::NoError) {
        QFile::remove(part);
        fail(QStringLiteral("writing \"%1\" failed (%2)").arg(part, mFileNumber.errorString()));
        return;
    }
    // rename() replaces the target in one step: it is either empty or complete.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(Filename).constData()) !=
        0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(part);
        fail(QStringLiteral("\"%1\" could not replace the file (%2)").arg(part, reason));
        return;
    }
    emit DownloadComplete(m_written);
}

void HttpDownloader::fail(const QString& reason) {
    stopRead();
    // Probes report nothing: their users only look at sizes.
    if (mProbeMode)
        return;
    emit DownloadError(
        QStringLiteral("Cannot download \"%1\" into \"%2\": %3.").arg(Url, Filename, reason));
}

void HttpDownloader::stopRead() {
    if (m_reply) {
        QNetworkReply* const reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
    if (mFileNumber.isOpen())
        mFileNumber.remove();
    m_buffer = QByteArray();
}

void HttpDownloader::updateSpeed(qint64 bytes) {
    mLastTick = tickCount();
    const qint64 elapsed = mLastTick - mStartTick;
    // No time passed yet: no speed to tell.
    if (elapsed <= 0) {
        Speed = 0;
        return;
    }
    const double speed = std::round(double(bytes) / double(elapsed));
    Speed = qint32(qBound(0.0, speed, double(std::numeric_limits<qint32>::max())));
}

void HttpDownloader::onRtmpProgress(double CurKBytes) {
    const double bytes = CurKBytes * 1024;
    updateSpeed(qint64(std::llround(bytes)));
    emit DownloadProgress(qint64(std::llround(bytes)));
}

void HttpDownloader::onRtmpComplete(double MaxKBytes) {
    emit DownloadComplete(qint64(std::llround(MaxKBytes * 1024)));
}

void HttpDownloader::onRtmpCancelled(double CurKBytes) {
    emit DownloadCancelled(qint64(std::llround(CurKBytes * 1024)));
}

void HttpDownloader::onRtmpError(const QString& strError) {
    // The delegate raises an error when the downloader could not be run or ended without
    // saving the whole stream; passing it on ends the job instead of leaving it waiting for
    // events that never come.
    emit DownloadError(strError);
}
