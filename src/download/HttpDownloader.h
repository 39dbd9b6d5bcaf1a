#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

class RtmpDownloader;
class QNetworkAccessManager;
class QNetworkReply;

// Reads one address at a time and reports progress, completion, cancellation and errors as
// events, on the user-interface thread. As a job engine it streams the body into
// "<target>.part" and renames that over the target when the body is complete; the target is
// created empty at the start and stays empty until then. As a size probe it reads only until the
// server has told the length. Addresses with an RTMP play path go through the RTMP delegate.
class HttpDownloader : public QObject {
    Q_OBJECT
public:
    explicit HttpDownloader(QObject* parent = nullptr);
    ~HttpDownloader() override;

    // Address of the current read.
    QString Url;
    // Download: full path of the target file. Probe: "temp" and the time of day without ":".
    QString Filename;
    // Total size told for the current read: 0 until known (and when never told), -1 after an
    // RTMP probe.
    qint64 FileSize = 0;
    // Average bytes per millisecond since BeginDownload.
    qint32 Speed = 0;
    // The Abort value of the last CancelAllDownload.
    bool Aborted = false;
    // A cancel was requested for the current read.
    bool Cancelled = false;
    // The current download goes through the RTMP delegate.
    bool IsRtmp = false;
    // Kept for the engine's users ("" for HTTP); the engine itself never reads it.
    QString RtmpPlayPath;

    // The result arrives as DownloadProgress with FileSize set: at once, with -1, for an RTMP
    // address; for HTTP once per progress notification until the length is known.
    void GetURLFileSize(const QString& sURL, const QString& RtmpPlayPath);
    // HTTP returns at once; RTMP returns when the transfer has ended.
    void BeginDownload(const QString& sURL, const QString& sFileName,
                       const QString& sRtmpPlayPath = QString());
    // DownloadCancelled has been raised when this returns. False when the cancel failed.
    bool CancelAllDownload(bool Abort = false);

signals:
    void DownloadProgress(qint64 CurBytes);
    void DownloadComplete(qint64 MaxBytes);
    void DownloadCancelled(qint64 CurBytes);
    void DownloadError(QString strError);

private:
    bool startRead();
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    // Stores (or, for a probe, skips) what the reply holds; false after a failure was raised.
    bool drain();
    void fail(const QString& reason);
    // Ends the current read without any event and removes an unfinished ".part".
    void stopRead();
    void updateSpeed(qint64 bytes);
    QString partPath() const { return Filename + QStringLiteral(".part"); }

    void onRtmpProgress(double CurKBytes);
    void onRtmpComplete(double MaxKBytes);
    void onRtmpCancelled(double CurKBytes);
    void onRtmpError(const QString& strError);

    bool mProbeMode = false;
    qint64 mStartTick = 0;
    qint64 mLastTick = 0;
    // Bytes received so far, as the read service counts them.
    qint64 mBytesRead = 0;
    // The open "<target>.part".
    QFile mFileNumber;
    RtmpDownloader* m_cRtmpDownload;

    QNetworkAccessManager* m_network;
    QNetworkReply* m_reply = nullptr;
    // Body bytes stored in the ".part" file.
    qint64 m_written = 0;
    QByteArray m_buffer;
};
