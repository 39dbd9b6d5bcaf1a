#include "download/SizeProbe.h"

#include "download/AnnouncedLength.h"
#include "download/ContentDisposition.h"
#include "download/RtmpEngine.h"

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

SizeProbe::SizeProbe(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)) {
    static std::once_flag proxyConfigured;
    std::call_once(proxyConfigured, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    // A manager of its own: a probe never waits for a free connection behind the running
    // downloads from the same server.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

SizeProbe::~SizeProbe() {
    stop();
}

void SizeProbe::probe(const QString& url, const QString& rtmpPlayPath,
                      const RequestHeaders& requestHeaders) {
    stop();
    m_url = url;
    if (!rtmpPlayPath.isEmpty()) {
        later([this, url] { emit answered(url, qint64(RtmpEngine::UnknownSize), {}); });
        return;
    }
    const QUrl address(url);
    if (!RequestPolicy::refusal(address).isEmpty()) {
        later([this, url] { emit failed(url); });
        return;
    }
    m_policy = RequestPolicy(address, requestHeaders);
    send(m_policy.request(address, TransferTimeoutMs));
}

void SizeProbe::send(const QNetworkRequest& request) {
    m_reply = m_network->get(request);
    // Another origin is asked afresh, with the headers it may have.
    m_policy.guard(m_reply, this, [this](const QNetworkRequest& next) {
        RequestPolicy::endHop(m_reply, this);
        send(next);
    });
    m_reply->setReadBufferSize(ReadBufferSize);
    // Nothing of the body is kept.
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        if (m_reply)
            m_reply->skip(m_reply->bytesAvailable());
    });
    connect(m_reply, &QNetworkReply::downloadProgress, this, &SizeProbe::onProgress);
    connect(m_reply, &QNetworkReply::finished, this, &SizeProbe::onFinished);
}

void SizeProbe::onProgress(qint64 received, qint64 total) {
    Q_UNUSED(received);
    QNetworkReply* const reply = m_reply;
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
    const QString url = m_url;
    // The probe is over with the header block: the body is never read, however long it is.
    stop();
    emit answered(url, size, fileName);
}

void SizeProbe::onFinished() {
    // The read ended before a good answer's header block was in: an error or a refusal.
    if (!m_reply)
        return;
    const QString url = m_url;
    stop();
    emit failed(url);
}

void SizeProbe::stop() {
    ++m_serial;
    if (QNetworkReply* const reply = std::exchange(m_reply, nullptr)) {
        reply->disconnect(this);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
}

void SizeProbe::later(std::function<void()> report) {
    QMetaObject::invokeMethod(
        this,
        [this, serial = m_serial, report = std::move(report)] {
            if (serial == m_serial)
                report();
        },
        Qt::QueuedConnection);
}
