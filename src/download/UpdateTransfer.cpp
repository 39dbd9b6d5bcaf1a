/*
 * Does the update work inside the transfer thread: a size-bounded GET of the version file through
 * the request policy, and a download of the installer through an HttpEngine into a temporary
 * folder beside the chosen file. At most one check and one download run at a time, and starting
 * another of either kind drops the previous one without a signal. Results leave as signals tagged
 * with the caller's ticket. The temporary folder is removed when a download fails, is cancelled or
 * completes.
 */
#include "download/UpdateTransfer.h"

#include "download/HttpEngine.h"
#include "download/RequestPolicy.h"
#include "platform/OwnedFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrl>

#include <utility>

namespace {

// A silent server gives up the check after this long.
constexpr int CheckTimeoutMs = 30000;

QString fileSha256(const QString& path) {
    // An empty result stands for a file that could not be opened or read, and the caller reports
    // it as a failure; toHex() gives lower-case digits, matching the lower-cased announced
    // checksum.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

UpdateTransfer::UpdateTransfer(const QString& appFolder, QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_appFolder(appFolder),
      m_downloader(new HttpEngine(this)) {
    connect(m_downloader, &HttpEngine::progress, this, &UpdateTransfer::onDownloadProgress);
    connect(m_downloader, &HttpEngine::completed, this, &UpdateTransfer::onDownloadCompleted);
    connect(m_downloader, &HttpEngine::failed, this, &UpdateTransfer::onDownloadFailed);
}

UpdateTransfer::~UpdateTransfer() {
    // Disconnected before aborting, so the finished signal the abort triggers does not reach
    // onCheckFinished() on an object being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    cancelDownload();
}

void UpdateTransfer::check(quint64 ticket, const QString& address) {
    // std::exchange leaves m_reply null before the old reply is dropped; disconnecting first keeps
    // its abort from ending the new check.
    if (QNetworkReply* const running = std::exchange(m_reply, nullptr)) {
        running->disconnect(this);
        running->abort();
        running->deleteLater();
    }
    m_checkTicket = ticket;
    // m_body must hold only this check's bytes, as the size limit is counted on it.
    m_body.clear();
    // A redirect may only lead to another https:// address.
    sendCheck(RequestPolicy().request(QUrl(address.trimmed()), CheckTimeoutMs));
}

void UpdateTransfer::sendCheck(const QNetworkRequest& request) {
    m_reply = m_network->get(request);
    // Each redirect hop is sent afresh by the request policy, which keeps it on https.
    RequestPolicy().guard(m_reply, this, [this](const QNetworkRequest& next) {
        // The hop being replaced is ended before the next request takes its place in m_reply.
        RequestPolicy::endHop(m_reply, this);
        sendCheck(next);
    });
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        // Reads at most one byte past the limit: with MaxVersionFileSize 65536 and 65000 bytes
        // held, at most 537 more are read, and reaching 65537 bytes marks the file as too long.
        m_body += m_reply->read(UpdateCheck::MaxVersionFileSize + 1 - m_body.size());
        if (m_body.size() > UpdateCheck::MaxVersionFileSize)
            m_reply->abort();
    });
    connect(m_reply, &QNetworkReply::finished, this, &UpdateTransfer::onCheckFinished);
}

void UpdateTransfer::onCheckFinished() {
    // deleteLater() only defers deletion to the event loop, so reply stays usable for the error
    // and readAll() below.
    QNetworkReply* const reply = std::exchange(m_reply, nullptr);
    reply->deleteLater();
    QByteArray body = std::exchange(m_body, {});
    // Tested before the error, since the abort in the readyRead handler leaves the reply in an
    // error state and the size is the more useful reason.
    if (body.size() > UpdateCheck::MaxVersionFileSize) {
        emit checkFailed(m_checkTicket, QStringLiteral("The version file is larger than %1 bytes.")
                                            .arg(UpdateCheck::MaxVersionFileSize));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        emit checkFailed(m_checkTicket, reply->errorString());
        return;
    }
    // Picks up bytes the readyRead handler had not consumed when finished arrived.
    body += reply->readAll();
    emit checked(m_checkTicket, body);
}

void UpdateTransfer::download(quint64 ticket, const UpdateCheck::Info& info,
                              const QString& fileName) {
    // Ends any running download before this one's ticket, address and file name replace its
    // fields.
    cancelDownload();
    m_downloadTicket = ticket;
    m_downloading = true;
    m_downloadInfo = info;
    m_fileName = fileName;
    const QString address = info.downloadUrl.trimmed();
    if (address.isEmpty()) {
        failDownload(QStringLiteral("The version file gives no download address."));
        return;
    }
    if (!UpdateCheck::refusalReason(address).isEmpty()) {
        failDownload(QStringLiteral("The download address \"%1\" is not an https:// address.")
                         .arg(info.downloadUrl));
        return;
    }
    if (fileName.trimmed().isEmpty()) {
        failDownload(QStringLiteral("No file was chosen for the download."));
        return;
    }
    // Nothing the server sends ever lands among the program's files.
    const QString folder = QFileInfo(fileName).absolutePath();
    // Both paths are normalised, so a target folder "/opt/app/sub/.." matches an application
    // folder "/opt/app"; an empty application folder skips the test.
    if (!m_appFolder.isEmpty() && QDir::cleanPath(folder) == QDir::cleanPath(m_appFolder)) {
        failDownload(QStringLiteral("An update is never saved into the application folder \"%1\".")
                         .arg(folder));
        return;
    }
    // Received into a private folder beside the target and moved into place only once checked.
    m_work = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/.tessaly-update-XXXXXX"));
    if (!m_work->isValid()) {
        failDownload(QStringLiteral("The update cannot be saved in \"%1\" (%2).")
                         .arg(folder, m_work->errorString()));
        return;
    }
    m_downloader->start(address, m_work->filePath(QStringLiteral("installer")));
}

void UpdateTransfer::cancelDownload() {
    if (!m_downloading)
        return;
    m_downloading = false;
    // Blocks the engine's signals during cancel(true), so a cancellation or failure it reports at
    // once reaches no handler here.
    const QSignalBlocker blocker(m_downloader);
    m_downloader->cancel(true);
    m_work.reset();
}

void UpdateTransfer::onDownloadProgress(qint64 bytes) {
    // A size of 0 or less means the total is not known yet, and no percent is sent; example:
    // 5,000,000 of 20,000,000 bytes gives 25, and qBound keeps a body longer than announced at
    // 100.
    const qint64 size = m_downloader->fileSize();
    if (!m_downloading || size <= 0)
        return;
    emit downloadProgress(m_downloadTicket,
                          int(qBound(qint64(0), bytes * 100 / size, qint64(100))));
}

void UpdateTransfer::onDownloadCompleted() {
    if (!m_downloading)
        return;
    m_downloading = false;
    emit downloadProgress(m_downloadTicket, 100);
    // Moved into a local, so the temporary folder is removed on every return below, after a
    // successful move has taken the installer out of it.
    const std::unique_ptr<QTemporaryDir> work = std::move(m_work);
    const QString received = work->filePath(QStringLiteral("installer"));
    using Verification = UpdateCheck::Verification;
    Verification verification = Verification::NoChecksum;
    if (!m_downloadInfo.sha256.isEmpty()) {
        const QString actual = fileSha256(received);
        if (actual.isEmpty()) {
            emit downloadFailed(
                m_downloadTicket,
                QStringLiteral("The downloaded file %1 cannot be read.").arg(m_fileName));
            return;
        }
        verification =
            actual == m_downloadInfo.sha256 ? Verification::Match : Verification::Mismatch;
    }
    // A file that is not what the server announced is not kept (the folder goes with it).
    QString error;
    // Match and NoChecksum are both moved to m_fileName; only a Mismatch stays behind to be
    // removed.
    if (verification != Verification::Mismatch &&
        !OwnedFile::moveInto(received, m_fileName, true, &error)) {
        emit downloadFailed(m_downloadTicket,
                            QStringLiteral("The update cannot be saved: %1.").arg(error));
        return;
    }
    emit downloadFinished(m_downloadTicket, verification, m_fileName);
}

void UpdateTransfer::onDownloadFailed(const QString& reason) {
    // Reports after cancelDownload(), a completion or an earlier failure find m_downloading false
    // and are ignored.
    if (!m_downloading)
        return;
    failDownload(reason);
}

void UpdateTransfer::failDownload(const QString& reason) {
    // The owner hears it through a queued signal: never before its download() returned.
    m_downloading = false;
    m_work.reset();
    emit downloadFailed(m_downloadTicket, reason);
}
