#include "download/SizeProbe.h"

#include "download/AnnouncedLength.h"
#include "download/ContentDisposition.h"
#include "download/RtmpDownloader.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <functional>
#include <mutex>
#include <utility>

namespace {

// What the read service holds before it stops taking data from the connection.
constexpr qint64 ReadBufferSize = 64 * 1024;
// A read that receives nothing for this long is given up.
constexpr int TransferTimeoutMs = 60000;

} // namespace

SizeProbe::SizeProbe(QObject* parent) : QObject(parent), mNetwork(new QNetworkAccessManager(this)) {
    static std::once_flag proxyConfigured;
    std::call_once(proxyConfigured, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    // A manager of its own: a probe never waits for a free connection behind the running
    // downloads from the same server.
    mNetwork->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

SizeProbe::~SizeProbe() {
    stop();
}

void SizeProbe::probe(const QString& url, const QString& rtmpPlayPath,
                      const RequestHeaders& requestHeaders) {
    stop();
    mUrl = url;
    if (!rtmpPlayPath.isEmpty()) {
        later([this, url] { emit answered(url, qint64(RtmpDownloader::UnknownSize), {}); });
        return;
    }
    const QUrl address(url);
    if (!RequestPolicy::refusal(address).isEmpty()) {
        later([this, url] { emit failed(url); });
        return;
    }
    mPolicy = RequestPolicy(address, requestHeaders);
    send(mPolicy.request(address, TransferTimeoutMs));
}

void SizeProbe::send(const QNetworkRequest& request) {
    mReply = mNetwork->get(request);
    // Another origin is asked afresh, with the headers it may have.
    mPolicy.guard(mReply, this, [this](const QNetworkRequest& next) {
        if (QNetworkReply* const hop = std::exchange(mReply, nullptr)) {
            hop->disconnect(this);
            hop->abort();
            hop->deleteLater();
        }
        send(next);
    });
    mReply->setReadBufferSize(ReadBufferSize);
    // Nothing of the body is kept.
    connect(mReply, &QNetworkReply::readyRead, this, [this] {
        if (mReply)
            mReply->skip(mReply->bytesAvailable());
    });
    connect(mReply, &QNetworkReply::downloadProgress, this, &SizeProbe::onProgress);
    connect(mReply, &QNetworkReply::finished, this, &SizeProbe::onFinished);
}

void SizeProbe::onProgress(qint64 received, qint64 total) {
    Q_UNUSED(received);
    QNetworkReply* const reply = mReply;
    if (!reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An error page (or a redirect's own body) is read to its end without a report: the
    // completion tells the failure. Stopping it earlier makes the read service report its
    // error twice.
    if (!status.isValid() || status.toInt() < 200 || status.toInt() >= 300)
        return;
    // Only a length the server told counts; the read service makes one up at the end.
    const qint64 size = AnnouncedLength(*reply) > 0 ? total : 0;
    const QString fileName = ContentDisposition(reply->rawHeader("Content-Disposition")).fileName();
    const QString url = mUrl;
    // The probe is over with the header block: the body is never read, however long it is.
    stop();
    emit answered(url, size, fileName);
}

void SizeProbe::onFinished() {
    // The read ended before a good answer's header block was in: an error or a refusal.
    if (!mReply)
        return;
    const QString url = mUrl;
    stop();
    emit failed(url);
}

void SizeProbe::stop() {
    ++mSerial;
    if (QNetworkReply* const reply = std::exchange(mReply, nullptr)) {
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
}

void SizeProbe::later(std::function<void()> report) {
    QMetaObject::invokeMethod(
        this,
        [this, serial = mSerial, report = std::move(report)] {
            if (serial == mSerial)
                report();
        },
        Qt::QueuedConnection);
}
