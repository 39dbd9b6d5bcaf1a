#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class ProcessRunner;

// Downloads RTMP streams for a download engine, which owns one and forwards its events with the
// kilobyte figures turned into bytes. The transfer is made by the outside downloader rtmp.dll in
// the application folder (rtmpdump's command line and output), run through a console runner;
// progress and completion are read out of its output. Figures are kilobytes with up to four
// decimal places.
//
// The stream is saved into "<target>.part", which replaces the target only when the downloader
// has reported completion and ended; the target is created empty at the start. Every download
// ends with exactly one of DownloadComplete, DownloadCancelled or DownloadError: a downloader
// that cannot be started, or that ends without having reported completion, is an error.
class RtmpDownloader : public QObject {
    Q_OBJECT
public:
    explicit RtmpDownloader(QObject* parent = nullptr);
    ~RtmpDownloader() override;

    // The console runner; its events are handled here.
    ProcessRunner* objDos;

    // The size of an RTMP stream is never known in advance.
    double GetURLFileSize() const { return -1; }
    // Returns when the downloader has ended; all events of the transfer have been raised then.
    void BeginDownload(const QString& sURL, const QString& sFileName, const QString& sRtmpPlayPath);
    // Stops the downloader if it still runs, then raises DownloadCancelled with the current
    // kilobytes (also when nothing runs). Nothing else is reported for that transfer.
    void CancelDownload();

    // Kilobytes read from the most recent output chunk; 0 when it held none.
    double CurrentKBytes() const { return m_currentKBytes; }
    // The most recent output chunk (with the end of the one before it) reported completion.
    bool CompleteFlag() const { return m_complete; }

    // What one lower-cased output chunk tells: the figure of its last progress line (the text
    // between the last CR and the last " kb" after it, read as a decimal; 0 when there is none
    // or it is not a number), and whether it holds "download complete".
    struct Output {
        double kBytes = 0;
        bool complete = false;
    };
    static Output ParseRtmpOutput(const QString& lowerCaseChunk);

    // The downloader's argument vector: each value a single argument, whatever it holds.
    static QStringList Arguments(const QString& sURL, const QString& sFileName,
                                 const QString& sRtmpPlayPath);
    static QString ProgramName() { return QStringLiteral("rtmp.dll"); }

signals:
    void DownloadProgress(double CurKBytes);
    void DownloadComplete(double MaxKBytes);
    void DownloadCancelled(double CurKBytes);
    void DownloadError(QString strError);

private:
    void objDos_ReceiveOutputs(const QString& CommandOutputs);
    void objDos_CommandOver();
    void fail(const QString& reason);
    // Why the downloader ended without completion, from its last words.
    QString endReason() const;
    QString partPath() const { return m_fileName + QStringLiteral(".part"); }

    double m_currentKBytes = 0;
    bool m_complete = false;
    // Completion was reported at some point of the current run.
    bool m_completeSeen = false;
    // The current transfer was cancelled: nothing more is reported for it.
    bool m_cancelled = false;
    // The end of the previous chunk, so that "download complete" is found across two chunks.
    QString m_tail;
    QString m_url;
    QString m_fileName;
    QString m_playPath;
};
