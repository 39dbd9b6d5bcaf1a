#include "download/HttpEngine.h"

#include "download/RtmpEngine.h"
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

HttpEngine::HttpEngine(QObject* parent)
    : QObject(parent), m_rtmp(new RtmpEngine(this)), m_network(new QNetworkAccessManager(this)),
      m_limit(new SpeedLimit(this)) {
    static std::once_flag proxyConfigured;
    std::call_once(proxyConfigured, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    // Each engine has its own manager, so its connections never wait behind another engine's.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    // The RTMP engine's cancellations are never passed on: cancel() tells its own at once.
    connect(m_rtmp, &RtmpEngine::progress, this, &HttpEngine::onRtmpProgress);
    connect(m_rtmp, &RtmpEngine::completed, this, &HttpEngine::onRtmpCompleted);
    connect(m_rtmp, &RtmpEngine::failed, this, &HttpEngine::onRtmpFailed);
    connect(m_rtmp, &RtmpEngine::startFailed, this, [this](const QString& message) {
        if (m_rtmpOpen)
            emit startFailed(message);
    });
}

HttpEngine::~HttpEngine() {
    // An engine that goes away mid-download leaves its ".part" to be continued.
    stopRead();
}

void HttpEngine::setConnections(int count) {
    m_connections = qMax(1, count);
}

void HttpEngine::setSpeedLimit(qint64 bytesPerSecond) {
    m_limit->setRate(bytesPerSecond);
}

qint64 HttpEngine::speedLimit() const {
    return m_limit->rate();
}

PieceMap HttpEngine::pieces() const {
    return m_transfer ? m_transfer->pieces() : m_pieces;
}

void HttpEngine::start(const QString& url, const QString& fileName, const QString& rtmpPlayPath,
                       const RequestHeaders& requestHeaders, qint64 expectedSize) {
    // The pieces given for this start, not those of a read it replaces.
    PieceMap resume = std::exchange(m_pieces, PieceMap{});
    stopRead();
    m_fileName = fileName;
    m_expectedSize = expectedSize;
    m_fileSize = 0;
    m_url = url;
    m_isRtmp = !rtmpPlayPath.isEmpty();
    m_startTick = m_lastTick = tickCount();
    m_bytesRead = 0;
    m_speed = 0;

    m_pieces.clear();
    if (m_isRtmp) {
        m_rtmpOpen = true;
        QString pageUrl;
        for (const auto& [name, value] : requestHeaders) {
            if (name.compare("Referer", Qt::CaseInsensitive) == 0)
                pageUrl = QString::fromLatin1(value);
        }
        m_rtmp->start(m_url, m_fileName, rtmpPlayPath, pageUrl);
        return;
    }

    if (const QString refused = RequestPolicy::refusal(QUrl(m_url)); !refused.isEmpty()) {
        failLater(refused);
        return;
    }
    // A new name is reserved by an empty file now; a file the user chose to overwrite is only
    // checked for writing and stays untouched. Either receives the body when it is complete.
    QString error;
    const int target =
        m_fileName.isEmpty() ? -1 : OwnedFile::openForWriting(m_fileName, false, &error);
    if (target < 0) {
        failLater(QStringLiteral("the file cannot be created (%1)").arg(error));
        return;
    }
    ::close(target);
    // The body replaces this very file at the end, and nothing put there since.
    m_targetIdentity = OwnedFile::identity(m_fileName).value_or(OwnedFile::Identity{});
    m_transfer = new SegmentedDownload(m_network, this);
    m_transfer->setSpeedLimit(m_limit);
    connect(m_transfer, &SegmentedDownload::progress, this, &HttpEngine::onTransferProgress);
    connect(m_transfer, &SegmentedDownload::finished, this, &HttpEngine::onTransferFinished);
    connect(m_transfer, &SegmentedDownload::failed, this, &HttpEngine::fail);
    if (!m_transfer->start(m_url, partPath(), RequestPolicy(QUrl(m_url), requestHeaders), resume,
                           m_connections, m_expectedSize))
        failLater(m_transfer->errorString());
}

bool HttpEngine::cancel(bool abort) {
    m_aborted = abort;
    if (m_isRtmp) {
        const double kBytes = m_rtmp->currentKBytes();
        stopRead();
        emit cancelled(qint64(std::llround(kBytes * 1024)));
        return true;
    }
    // Nothing of the body reaches the target: it stays as it was, the ".part" waits for a
    // later start.
    if (m_transfer)
        m_bytesRead = m_transfer->written();
    stopRead();
    emit cancelled(m_bytesRead);
    return true;
}

void HttpEngine::onTransferProgress() {
    m_bytesRead = m_transfer->written();
    m_fileSize = std::max<qint64>(0, m_transfer->total());
    updateSpeed(m_transfer->received());
    emit progress(m_bytesRead);
}

void HttpEngine::onTransferFinished() {
    // fileSize() stays what the server told: a body without a length told none.
    const qint64 written = m_transfer->written();
    stopRead();
    m_pieces.clear();
    // rename() replaces the target in one step: it is either as before or complete.
    const QString part = partPath();
    const bool targetKept = OwnedFile::entry(m_fileName) == OwnedFile::Entry::Missing ||
                            OwnedFile::isSame(m_fileName, m_targetIdentity);
    QString reason = QStringLiteral("the file was replaced since the download started");
    if (!targetKept || !OwnedFile::moveInto(part, m_fileName, true, &reason)) {
        // The body stays in the ".part": nothing but what the download began with is replaced.
        fail(QStringLiteral("\"%1\" could not replace the file (%2)").arg(part, reason));
        return;
    }
    emit completed(written);
}

void HttpEngine::fail(const QString& reason) {
    // A cause that may pass (the network, the server's own error) leaves what the ".part" holds
    // for a later start, where the server serves ranges; any other cause, or a server that
    // always sends the whole body, makes it worthless.
    m_failureMayPass = false;
    bool keep = false;
    if (m_transfer) {
        const SegmentedDownload::Failure failure = m_transfer->failure();
        m_failureMayPass = failure == SegmentedDownload::Failure::Network ||
                           failure == SegmentedDownload::Failure::ServerError;
        const PieceMap& pieces = m_transfer->pieces();
        keep = m_failureMayPass && !pieces.isEmpty() &&
               (m_transfer->servesRanges() || !pieces.ifRange().isEmpty());
    }
    stopRead(keep ? Part::Keep : Part::Remove);
    if (!keep)
        m_pieces.clear();
    emit failed(
        QStringLiteral("Cannot download \"%1\" into \"%2\": %3.").arg(m_url, m_fileName, reason));
}

void HttpEngine::failLater(const QString& reason) {
    QMetaObject::invokeMethod(
        this,
        [this, serial = m_serial, reason] {
            if (serial == m_serial)
                fail(reason);
        },
        Qt::QueuedConnection);
}

void HttpEngine::stopRead(Part part) {
    // Whatever was told for the read that ends here is no longer delivered.
    ++m_serial;
    if (m_rtmpOpen) {
        m_rtmpOpen = false;
        m_rtmp->cancel();
    }
    if (m_transfer) {
        SegmentedDownload* const transfer = m_transfer;
        m_transfer = nullptr;
        transfer->disconnect(this);
        transfer->stop();
        m_pieces = transfer->pieces();
        // It may be telling its end right now.
        transfer->deleteLater();
        if (part == Part::Remove)
            OwnedFile::removeRegular(partPath());
    }
}

void HttpEngine::updateSpeed(qint64 bytes) {
    m_lastTick = tickCount();
    const qint64 elapsed = m_lastTick - m_startTick;
    // No time passed yet: no speed to tell.
    if (elapsed <= 0) {
        m_speed = 0;
        return;
    }
    const double speed = std::round(double(bytes) / double(elapsed));
    m_speed = qint32(qBound(0.0, speed, double(std::numeric_limits<qint32>::max())));
}

void HttpEngine::onRtmpProgress(double kBytes) {
    if (!m_rtmpOpen)
        return;
    const qint64 bytes = qint64(std::llround(kBytes * 1024));
    updateSpeed(bytes);
    emit progress(bytes);
}

void HttpEngine::onRtmpCompleted(double kBytes) {
    if (!m_rtmpOpen)
        return;
    m_rtmpOpen = false;
    emit completed(qint64(std::llround(kBytes * 1024)));
}

void HttpEngine::onRtmpFailed(const QString& message) {
    // The RTMP engine fails when the downloader could not be run or ended without saving the
    // whole stream; passing it on ends the job instead of leaving it waiting.
    if (!m_rtmpOpen)
        return;
    m_rtmpOpen = false;
    emit failed(message);
}
