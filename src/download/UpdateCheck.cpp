#include "download/UpdateCheck.h"

#include "download/HttpDownloader.h"
#include "download/RequestPolicy.h"

#include "platform/FileNaming.h"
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

const QString kSection = QStringLiteral("Update");
// A silent server gives up the check after this long.
constexpr int CheckTimeoutMs = 30000;

bool isHttps(const QUrl& url) {
    return url.isValid() &&
           url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

QString fileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

UpdateCheck::UpdateCheck(const QString& appFolder, QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)),
      m_downloader(new HttpDownloader(this)), m_appFolder(appFolder) {
    connect(m_downloader, &HttpDownloader::progress, this, &UpdateCheck::onDownloadProgress);
    connect(m_downloader, &HttpDownloader::completed, this, &UpdateCheck::onDownloadCompleted);
    connect(m_downloader, &HttpDownloader::failed, this, &UpdateCheck::onDownloadFailed);
}

UpdateCheck::~UpdateCheck() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    cancelDownload();
}

QString UpdateCheck::refusalReason(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("No update address is set.");
    if (!isHttps(QUrl(trimmed, QUrl::StrictMode)))
        return QStringLiteral("The update address \"%1\" is not an https:// address.").arg(trimmed);
    return QString();
}

UpdateCheck::Info UpdateCheck::parse(const QByteArray& text) {
    Info info;
    bool inSection = false;
    bool sectionSeen = false;
    bool seen[4] = {};
    const QString keys[4] = {QStringLiteral("version"), QStringLiteral("DownloadURLKRM"),
                             QStringLiteral("Description"), QStringLiteral("SHA256")};
    QString* values[4] = {&info.version, &info.downloadUrl, &info.description, &info.sha256};
    for (QByteArray rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            const qsizetype end = line.indexOf(u']');
            const QString name = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
            const bool ours = name.compare(kSection, Qt::CaseInsensitive) == 0;
            // Only the first section of the name is read.
            inSection = ours && !sectionSeen;
            sectionSeen = sectionSeen || ours;
            continue;
        }
        if (!inSection || line.startsWith(u';'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        for (int i = 0; i < 4; ++i) {
            if (!seen[i] && key.compare(keys[i], Qt::CaseInsensitive) == 0) {
                seen[i] = true;
                *values[i] = line.mid(equals + 1).trimmed();
            }
        }
    }
    info.sha256 = info.sha256.toLower();
    return info;
}

QString UpdateCheck::proposedFileName(const QString& downloadUrl) {
    // The prefix keeps the name from ever being one of the program's own files.
    QString last = QUrl(downloadUrl).fileName();
    last = FileNaming::replaceIllegalFileChars(last);
    if (last.isEmpty() || last.startsWith(u'.'))
        last.prepend(QStringLiteral("installer"));
    return QStringLiteral("tessaly-update-") + last;
}

void UpdateCheck::check(const QString& address, const QString& runningVersion) {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_runningVersion = runningVersion;
    m_body.clear();
    const QString refusal = refusalReason(address);
    if (!refusal.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, refusal] { emit checkFailed(refusal); }, Qt::QueuedConnection);
        return;
    }
    // A redirect may only lead to another https:// address.
    sendCheck(RequestPolicy().request(QUrl(address.trimmed()), CheckTimeoutMs));
}

void UpdateCheck::sendCheck(const QNetworkRequest& request) {
    m_reply = m_network->get(request);
    // Each redirect hop is sent afresh by the request policy, which keeps it on https.
    RequestPolicy().guard(m_reply, this, [this](const QNetworkRequest& next) {
        QNetworkReply* const hop = std::exchange(m_reply, nullptr);
        hop->disconnect(this);
        hop->abort();
        hop->deleteLater();
        sendCheck(next);
    });
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        m_body += m_reply->read(MaxVersionFileSize + 1 - m_body.size());
        if (m_body.size() > MaxVersionFileSize)
            m_reply->abort();
    });
    connect(m_reply, &QNetworkReply::finished, this, &UpdateCheck::onCheckFinished);
}

void UpdateCheck::onCheckFinished() {
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    if (m_body.size() > MaxVersionFileSize) {
        emit checkFailed(
            QStringLiteral("The version file is larger than %1 bytes.").arg(MaxVersionFileSize));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        emit checkFailed(reply->errorString());
        return;
    }
    m_body += reply->readAll();
    const Info info = parse(m_body);
    m_body.clear();
    if (info.version.isEmpty()) {
        emit checkFailed(QStringLiteral("The version file names no version."));
        return;
    }
    if (info.version == m_runningVersion) {
        emit upToDate();
        return;
    }
    m_info = info;
    emit updateAvailable(info);
}

void UpdateCheck::download(const Info& info, const QString& fileName) {
    cancelDownload();
    ++m_downloadSerial;
    m_downloading = true;
    m_downloadInfo = info;
    m_fileName = fileName;
    if (info.downloadUrl.trimmed().isEmpty()) {
        failDownloadLater(QStringLiteral("The version file gives no download address."));
        return;
    }
    if (!isHttps(QUrl(info.downloadUrl.trimmed(), QUrl::StrictMode))) {
        failDownloadLater(QStringLiteral("The download address \"%1\" is not an https:// address.")
                              .arg(info.downloadUrl));
        return;
    }
    if (fileName.trimmed().isEmpty()) {
        failDownloadLater(QStringLiteral("No file was chosen for the download."));
        return;
    }
    // Nothing the server sends ever lands among the program's files.
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!m_appFolder.isEmpty() && QDir::cleanPath(folder) == QDir::cleanPath(m_appFolder)) {
        failDownloadLater(
            QStringLiteral("An update is never saved into the application folder \"%1\".")
                .arg(folder));
        return;
    }
    // Received into a private folder beside the target and moved into place only once checked.
    m_work = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/.tessaly-update-XXXXXX"));
    if (!m_work->isValid()) {
        failDownloadLater(QStringLiteral("The update cannot be saved in \"%1\" (%2).")
                              .arg(folder, m_work->errorString()));
        return;
    }
    m_downloader->start(info.downloadUrl.trimmed(), m_work->filePath(QStringLiteral("installer")));
}

void UpdateCheck::cancelDownload() {
    if (!m_downloading)
        return;
    m_downloading = false;
    ++m_downloadSerial;
    const QSignalBlocker blocker(m_downloader);
    m_downloader->cancel(true);
    m_work.reset();
}

void UpdateCheck::onDownloadProgress(qint64 bytes) {
    const qint64 size = m_downloader->fileSize();
    if (!m_downloading || size <= 0)
        return;
    emit downloadProgress(int(qBound(qint64(0), bytes * 100 / size, qint64(100))));
}

void UpdateCheck::onDownloadCompleted() {
    if (!m_downloading)
        return;
    m_downloading = false;
    emit downloadProgress(100);
    const std::unique_ptr<QTemporaryDir> work = std::move(m_work);
    const QString received = work->filePath(QStringLiteral("installer"));
    Verification verification = Verification::NoChecksum;
    if (!m_downloadInfo.sha256.isEmpty()) {
        const QString actual = fileSha256(received);
        if (actual.isEmpty()) {
            emit downloadFailed(
                QStringLiteral("The downloaded file %1 cannot be read.").arg(m_fileName));
            return;
        }
        verification =
            actual == m_downloadInfo.sha256 ? Verification::Match : Verification::Mismatch;
    }
    // A file that is not what the server announced is not kept (the folder goes with it).
    QString error;
    if (verification != Verification::Mismatch &&
        !OwnedFile::moveInto(received, m_fileName, true, &error)) {
        emit downloadFailed(QStringLiteral("The update cannot be saved: %1.").arg(error));
        return;
    }
    emit downloadFinished(verification, m_fileName);
}

void UpdateCheck::onDownloadFailed(const QString& reason) {
    if (!m_downloading)
        return;
    m_downloading = false;
    m_work.reset();
    emit downloadFailed(reason);
}

void UpdateCheck::failDownloadLater(const QString& reason) {
    QMetaObject::invokeMethod(
        this,
        [this, reason, serial = m_downloadSerial] {
            if (serial != m_downloadSerial || !m_downloading)
                return;
            m_downloading = false;
            emit downloadFailed(reason);
        },
        Qt::QueuedConnection);
}
