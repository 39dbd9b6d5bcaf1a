#include "download/CRtmpDelegate.h"

CRtmpDelegate::CRtmpDelegate(QObject* parent) : QObject(parent) {}

void CRtmpDelegate::BeginDownload(const QString& sURL, const QString& sFileName,
                                  const QString& sRtmpPlayPath) {
    Q_UNUSED(sURL)
    Q_UNUSED(sFileName)
    Q_UNUSED(sRtmpPlayPath)
    // No RTMP downloader is run by this build: say so rather than report a transfer that never
    // happens. The owning engine passes this on, so the job ends instead of waiting.
    m_currentKBytes = 0;
    emit DownloadError(QStringLiteral("RTMP download is not available in this build"));
}

void CRtmpDelegate::CancelDownload() {
    emit DownloadCancelled(m_currentKBytes);
}
