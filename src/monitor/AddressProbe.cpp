/*
 * Asks a server about one address without downloading it. A GET is sent under RequestPolicy's
 * rules; once a 2xx answer's headers arrive, the size, media type and file name are read and the
 * reply is aborted. Redirects are followed hop by hop through RequestPolicy's guard, and each hop
 * replaces m_reply. m_reported keeps a probe from emitting more than one of answered() or
 * failed(), whichever of headersArrived and readFinished gets there first.
 */
#include "monitor/AddressProbe.h"

#include "download/ContentDisposition.h"
#include "download/RequestPolicy.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

AddressProbe::AddressProbe(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

void AddressProbe::probe(const QString& address) {
    m_address = address;
    m_reported = false;
    const QUrl url(address);
    if (const QString refused = RequestPolicy::refusal(url); !refused.isEmpty()) {
        m_reported = true;
        // Queued, so a refusal arrives after probe() returns, like a network answer does.
        QMetaObject::invokeMethod(
            this, [this, address, refused] { emit failed(address, refused); },
            Qt::QueuedConnection);
        return;
    }
    // The transfer core's rule for every hop, as for the download that may follow.
    QNetworkRequest request = RequestPolicy().request(url, TimeoutMs);
    // The length must be the file's own, not that of a compressed answer.
    request.setRawHeader("Accept-Encoding", "identity");
    send(request);
}

void AddressProbe::send(const QNetworkRequest& request) {
    m_reply = m_network->get(request);
    // On a redirect the guard supplies the next request; the current hop is ended before send
    // replaces m_reply.
    RequestPolicy().guard(m_reply, this, [this](const QNetworkRequest& next) {
        RequestPolicy::endHop(m_reply, this);
        send(next);
    });
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &AddressProbe::headersArrived);
    connect(m_reply, &QNetworkReply::finished, this, &AddressProbe::readFinished);
}

void AddressProbe::headersArrived() {
    QNetworkReply* reply = m_reply;
    if (!reply || m_reported)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect is followed by the read itself; its own headers tell nothing of the file.
    if (status >= 300 && status < 400)
        return;
    // Any other non-2xx status goes to readFinished, which builds the failure reason.
    if (status < 200 || status >= 300) {
        readFinished();
        return;
    }
    m_reported = true;
    bool known = false;
    qint64 size = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // A missing, unparsable, zero or negative length becomes -1, meaning unknown.
    if (!known || size <= 0)
        size = -1;
    // Only the media type is kept: "text/html; charset=UTF-8" becomes "text/html".
    const QString type = QString::fromLatin1(reply->rawHeader("Content-Type"))
                             .section(u';', 0, 0)
                             .trimmed()
                             .toLower();
    const QString name = ContentDisposition(reply->rawHeader("Content-Disposition")).fileName();
    const QString address = m_address;
    // m_reply is cleared and the reply disconnected before the abort, so the abort's finished
    // signal never reaches readFinished; the body is never read.
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    emit answered(address, size, type, name);
}

void AddressProbe::readFinished() {
    QNetworkReply* reply = m_reply;
    if (!reply || m_reported)
        return;
    const int answer = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A successful reply whose headers were not handled yet is answered from its headers.
    if (reply->error() == QNetworkReply::NoError && answer >= 200 && answer < 300) {
        headersArrived();
        return;
    }
    m_reported = true;
    m_reply = nullptr;
    reply->disconnect(this);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString reason = RequestPolicy::refusedBecause(*reply);
    // A policy refusal comes first; otherwise a 4xx or 5xx gives "the server answered 404 Not
    // Found", and anything else gives Qt's error text.
    if (reason.isEmpty() && status >= 400) {
        reason =
            QStringLiteral("the server answered %1 %2")
                .arg(status)
                .arg(QString::fromLatin1(
                    reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()));
    } else if (reason.isEmpty()) {
        reason = reply->errorString();
    }
    reply->abort();
    reply->deleteLater();
    emit failed(m_address, reason.trimmed());
}
