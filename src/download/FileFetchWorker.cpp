#include "download/FileFetchWorker.h"

#include "download/AnnouncedLength.h"
#include "download/RequestPolicy.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include <utility>

namespace {

// A fetch that receives nothing for this long is given up.
constexpr int TransferTimeoutMs = 30000;

// QSaveFile::commit() of Qt 6.4 renames even when the final flush of its buffer wrote only
// part of it (a full disk, a file size limit), so the flush is checked here first.
bool commitCompletely(QSaveFile& file) {
    if (!file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

FileFetchWorker::FileFetchWorker(QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)) {}

FileFetchWorker::~FileFetchWorker() {
    // Destroyed while running: nobody is left to tell, the temporary file goes with m_file.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void FileFetchWorker::start(quint64 ticket, const QString& url, const QString& target) {
    abort();
    const QUrl address(url);
    if (target.isEmpty() || !RequestPolicy::refusal(address).isEmpty()) {
        emit finished(ticket, {});
        return;
    }
    auto file = std::make_unique<QSaveFile>(target);
    if (!file->open(QIODevice::WriteOnly)) {
        emit finished(ticket, {});
        return;
    }

    // No page's headers: every redirect that stays on http(s), never https to http, is followed.
    const RequestPolicy policy;
    const QNetworkRequest request = policy.request(address, TransferTimeoutMs);

    m_file = std::move(file);
    m_target = target;
    m_ticket = ticket;
    m_received = 0;
    m_writeFailed = false;
    send(request);
}

void FileFetchWorker::send(const QNetworkRequest& request) {
    m_reply = m_manager->get(request);
    RequestPolicy().guard(m_reply, this, [this](const QNetworkRequest& next) {
        RequestPolicy::endHop(m_reply, this);
        send(next);
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &FileFetchWorker::store);
    connect(m_reply, &QNetworkReply::finished, this, &FileFetchWorker::onReplyFinished);
}

void FileFetchWorker::abort() {
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    m_reply->abort();
    const quint64 ticket = m_ticket;
    discard();
    emit finished(ticket, {});
}

void FileFetchWorker::store() {
    if (m_writeFailed)
        return;
    const QByteArray chunk = m_reply->readAll();
    m_received += chunk.size();
    if (!chunk.isEmpty() && m_file->write(chunk) != chunk.size()) {
        m_writeFailed = true;
        // Its finished() follows and reports the failure.
        m_reply->abort();
    }
}

void FileFetchWorker::onReplyFinished() {
    store();
    QNetworkReply& reply = *m_reply;
    bool ok = !m_writeFailed && reply.error() == QNetworkReply::NoError;
    // A body cut short of its announced length may be reported as complete; after a redirect
    // the length shown may still be the redirect's own, so only a shortfall counts.
    const qint64 announced = AnnouncedLength(reply);
    ok = ok && (announced < 0 || m_received >= announced);
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    ok = ok && status >= 200 && status < 300;
    ok = ok && commitCompletely(*m_file);
    const QString target = m_target;
    const quint64 ticket = m_ticket;
    discard();
    emit finished(ticket, ok ? target : QString());
}

void FileFetchWorker::discard() {
    if (m_reply) {
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // An uncommitted file removes its temporary copy.
    m_file.reset();
    m_target.clear();
}
