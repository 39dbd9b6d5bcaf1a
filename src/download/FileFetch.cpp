#include "download/FileFetch.h"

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

FileFetch::FileFetch(const QString& folder, QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)),
      m_folder(folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/') {}

FileFetch::~FileFetch() {
    // Destroyed while running: nobody is left to tell, the temporary file goes with m_file.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

QString FileFetch::targetPath(const QString& url, const QString& localFileName) const {
    if (!localFileName.isEmpty())
        return localFileName;
    const QString name = url.mid(url.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return {};
    if (m_folder.isEmpty())
        return {};
    return m_folder + name;
}

void FileFetch::start(const QString& url, const QString& localFileName) {
    abort();
    const QString target = targetPath(url, localFileName);
    const QUrl address(url);
    if (target.isEmpty() || !RequestPolicy::refusal(address).isEmpty()) {
        report({});
        return;
    }
    auto file = std::make_unique<QSaveFile>(target);
    if (!file->open(QIODevice::WriteOnly)) {
        report({});
        return;
    }

    // No page's headers: every redirect that stays on http(s), never https to http, is followed.
    const RequestPolicy policy;
    const QNetworkRequest request = policy.request(address, TransferTimeoutMs);

    m_file = std::move(file);
    m_target = target;
    m_received = 0;
    m_writeFailed = false;
    send(request);
}

void FileFetch::send(const QNetworkRequest& request) {
    m_reply = m_manager->get(request);
    RequestPolicy().guard(m_reply, this, [this](const QNetworkRequest& next) {
        QNetworkReply* const hop = std::exchange(m_reply, nullptr);
        hop->disconnect(this);
        hop->abort();
        hop->deleteLater();
        send(next);
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &FileFetch::store);
    connect(m_reply, &QNetworkReply::finished, this, &FileFetch::onReplyFinished);
}

void FileFetch::abort() {
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    m_reply->abort();
    discard();
    report({});
}

void FileFetch::store() {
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

void FileFetch::onReplyFinished() {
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
    discard();
    report(ok ? target : QString());
}

void FileFetch::discard() {
    if (m_reply) {
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // An uncommitted file removes its temporary copy.
    m_file.reset();
    m_target.clear();
}

void FileFetch::report(const QString& localPath) {
    QMetaObject::invokeMethod(
        this, [this, localPath] { emit finished(localPath); }, Qt::QueuedConnection);
}
