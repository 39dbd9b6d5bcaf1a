#pragma once

#include <QObject>
#include <QString>

// Downloads RTMP streams for a download engine, which owns one and forwards its events with the
// kilobyte figures turned into bytes. Figures are kilobytes with up to four decimal places.
class CRtmpDelegate : public QObject {
    Q_OBJECT
public:
    explicit CRtmpDelegate(QObject* parent = nullptr);

    // The size of an RTMP stream is never known in advance.
    double GetURLFileSize() const { return -1; }
    // Returns when the transfer has ended.
    void BeginDownload(const QString& sURL, const QString& sFileName, const QString& sRtmpPlayPath);
    // Raises DownloadCancelled with the current kilobytes, also when nothing runs.
    void CancelDownload();

signals:
    void DownloadProgress(double CurKBytes);
    void DownloadComplete(double MaxKBytes);
    void DownloadCancelled(double CurKBytes);
    void DownloadError(QString strError);

private:
    // Kilobytes of the most recent progress report.
    double m_currentKBytes = 0;
};
