/*
 * Front end on the owner's thread for the update check and the installer download: it validates
 * addresses, parses the version file and filters reports, while an UpdateTransfer adopted into the
 * transfer thread does the network and disk work. Requests go to that object as queued lambdas
 * carrying a freshly incremented ticket. Its signals come back queued, and a report is dropped if
 * its ticket is no longer current or if no check or download is running. The destructor hands the
 * transfer back to its thread for deletion.
 */
#include "download/UpdateCheck.h"

#include "download/TransferThread.h"
#include "download/UpdateTransfer.h"
#include "platform/FileNaming.h"

#include <QUrl>

namespace {

const QString kSection = QStringLiteral("Update");

bool isHttps(const QUrl& url) {
    return url.isValid() &&
           url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

} // namespace

UpdateCheck::UpdateCheck(const QString& appFolder, QObject* parent)
    : QObject(parent), m_transfer(new UpdateTransfer(appFolder)) {
    connect(m_transfer, &UpdateTransfer::checked, this, &UpdateCheck::onChecked);
    connect(m_transfer, &UpdateTransfer::checkFailed, this, &UpdateCheck::failCheck);
    connect(m_transfer, &UpdateTransfer::downloadProgress, this,
            [this](quint64 ticket, int percent) {
                if (isCurrentDownload(ticket))
                    emit downloadProgress(percent);
            });
    connect(m_transfer, &UpdateTransfer::downloadFinished, this,
            [this](quint64 ticket, Verification verification, const QString& fileName) {
                if (!isCurrentDownload(ticket))
                    return;
                m_downloading = false;
                emit downloadFinished(verification, fileName);
            });
    connect(m_transfer, &UpdateTransfer::downloadFailed, this,
            [this](quint64 ticket, const QString& reason) {
                if (!isCurrentDownload(ticket))
                    return;
                m_downloading = false;
                emit downloadFailed(reason);
            });
    // Adopted only after its signals are connected here; from then on it is reached only through
    // queued calls.
    TransferThread::adopt(m_transfer);
}

UpdateCheck::~UpdateCheck() {
    // A check or download still running is given up there; the unfinished file goes with it.
    TransferThread::release(m_transfer);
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
    // One flag per key: only a key's first occurrence inside the read section sets its value, so a
    // repeated "version=" line is ignored.
    bool seen[4] = {};
    const QString keys[4] = {QStringLiteral("version"), QStringLiteral("DownloadURLKRM"),
                             QStringLiteral("Description"), QStringLiteral("SHA256")};
    QString* values[4] = {&info.version, &info.downloadUrl, &info.description, &info.sha256};
    for (QByteArray rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(u'[')) {
            const qsizetype end = line.indexOf(u']');
            // Without a closing "]" the rest of the line is the name; "[ update ]" yields
            // "update", which matches kSection regardless of case.
            const QString name = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
            const bool ours = name.compare(kSection, Qt::CaseInsensitive) == 0;
            // Only the first section of the name is read.
            inSection = ours && !sectionSeen;
            // Any other section header also clears inSection, so keys are taken only between the
            // first [Update] header and the next header.
            sectionSeen = sectionSeen || ours;
            continue;
        }
        if (!inSection || line.startsWith(u';'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines with no "=" and lines that start with one, which would give an empty key.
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
    // Lower-cased to compare with the lower-case hex that UpdateTransfer computes; "SHA256 = AB12"
    // becomes "ab12".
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
    // The new ticket makes any reply still queued from an earlier check stale in onChecked() and
    // failCheck().
    const quint64 ticket = ++m_checkTicket;
    m_checking = true;
    m_runningVersion = runningVersion;
    const QString refusal = refusalReason(address);
    if (!refusal.isEmpty()) {
        // A refusal is still reported through the event loop, so checkFailed() never arrives
        // before check() returns, the same as with a real request.
        QMetaObject::invokeMethod(
            this, [this, ticket, refusal] { failCheck(ticket, refusal); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        m_transfer, [transfer = m_transfer, ticket, address] { transfer->check(ticket, address); },
        Qt::QueuedConnection);
}

void UpdateCheck::onChecked(quint64 ticket, const QByteArray& versionFile) {
    // Drops replies to superseded checks; clearing m_checking below also drops a second report for
    // the same ticket.
    if (ticket != m_checkTicket || !m_checking)
        return;
    m_checking = false;
    const Info info = parse(versionFile);
    if (info.version.isEmpty()) {
        emit checkFailed(QStringLiteral("The version file names no version."));
        return;
    }
    // Compared as exact text, so a server version "1.2" against a running "1.2.0" is reported as
    // available.
    if (info.version == m_runningVersion) {
        emit upToDate();
        return;
    }
    // Stored only when a check finds a different version; upToDate and failures leave the previous
    // info in place.
    m_info = info;
    emit updateAvailable(info);
}

void UpdateCheck::failCheck(quint64 ticket, const QString& reason) {
    if (ticket != m_checkTicket || !m_checking)
        return;
    m_checking = false;
    emit checkFailed(reason);
}

void UpdateCheck::download(const Info& info, const QString& fileName) {
    // Any running download is given up first and its ticket bumped, so its late reports cannot
    // pass for the new one's.
    cancelDownload();
    const quint64 ticket = ++m_downloadTicket;
    m_downloading = true;
    QMetaObject::invokeMethod(
        m_transfer,
        [transfer = m_transfer, ticket, info, fileName] {
            transfer->download(ticket, info, fileName);
        },
        Qt::QueuedConnection);
}

void UpdateCheck::cancelDownload() {
    if (!m_downloading)
        return;
    m_downloading = false;
    // Bumped so reports already queued from the abandoned download fail isCurrentDownload().
    ++m_downloadTicket;
    QMetaObject::invokeMethod(
        m_transfer, [transfer = m_transfer] { transfer->cancelDownload(); }, Qt::QueuedConnection);
}

bool UpdateCheck::isCurrentDownload(quint64 ticket) const {
    return m_downloading && ticket == m_downloadTicket;
}
