#pragma once

#include "jobs/JobRun.h"

#include <QElapsedTimer>

class ConversionEngine;
class HttpTransfer;
class StreamRun;
class QTimer;

// A download job's run: the transfer (HTTP, or RTMP through the same engine), then, when the
// job's format asks for it, the conversion of the saved file beside it.
class DownloadRun : public JobRun {
    Q_OBJECT
public:
    // How long a finished download may take to appear on disk before its conversion.
    static constexpr int FileWaitMs = 10000;

    DownloadRun(std::shared_ptr<Job> job, const OptionsStore& options, QObject* parent = nullptr);

    void start() override;
    void stop() override;
    void applySpeedLimit() override;
    bool alive() const override;

    HttpTransfer* engine() const { return m_engine; }

private:
    enum class Phase { Idle, Transfer, WaitForFile, ConvertDelay, Convert };

    void onProgress(qint64 bytes);
    void onComplete(qint64 bytes);
    void onCancelled(qint64 bytes);
    void onError(const QString& reason);
    // Streams run their own transfer, which ends in the joined file.
    void startStream();
    void onStreamProgress(qint64 bytes, int percent);
    void onStreamCompleted(const QString& outputPath);
    void checkSavedFile();
    void startConversion();
    void onConversionProgress(qint32 grossTime, qint32 currentTime);
    void onConversionStatus(const QString& text);
    void onConversionFinished();
    // The saved file's format is the one asked for: nothing to convert.
    bool formatMatchesFile() const;
    bool conversionAsked() const;
    qint64 savedFileSize() const;
    // Idle ends the run: over() is emitted once.
    void setPhase(Phase phase);
    void failRun(const QString& reason);
    // Completed shows what the unfinished download holds on disk.
    void keepCompletedBytes();

    HttpTransfer* m_engine;
    StreamRun* m_stream = nullptr;
    ConversionEngine* m_conversion = nullptr;
    QTimer* m_fileWait;
    QTimer* m_convertDelay;
    QElapsedTimer m_fileWaitClock;
    Phase m_phase = Phase::Idle;
    bool m_stopped = false;
    bool m_over = false;
    bool m_converterReported = false;
    int m_lastPercent = 0;
    QString m_savedFile;
    QString m_conversionError;
};
