#pragma once

#include "platform/OwnedFile.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class ProcessRunner;

// Downloads RTMP streams for a download engine, which owns one and forwards its signals with the
// kilobyte figures turned into bytes. The transfer is made by the outside downloader rtmp.dll in
// the application folder (rtmpdump's command line and output), run through a console runner;
// progress and completion are read out of its output. Figures are kilobytes with up to four
// decimal places.
//
// The stream is saved into "<target>.part", which replaces the target only when the downloader
// has reported completion and ended. A target that does not exist yet is created empty at the
// start, as the reservation of its name; an existing one stays untouched until then. start()
// returns at once, and every transfer ends with exactly one of completed(), cancelled() or
// failed(), after the downloader has ended: a downloader that cannot be started (startFailed()
// comes first), or that ends without having reported completion, has failed.
class RtmpEngine : public QObject {
    Q_OBJECT
public:
    explicit RtmpEngine(QObject* parent = nullptr);
    ~RtmpEngine() override;

    // The size of an RTMP stream is never known in advance.
    static constexpr double UnknownSize = -1;

    // Starts a transfer. One that still runs is cancelled first, and the new one begins once
    // the downloader has ended. pageUrl: the address of the page that played the stream ("" when
    // unknown); only its path goes on (see arguments()).
    void start(const QString& url, const QString& fileName, const QString& playPath,
               const QString& pageUrl = {});
    // Stops the downloader if it still runs; cancelled() with the current kilobytes follows when
    // it has ended, or at once when nothing runs (also after the transfer's end).
    void cancel();

    // The console runner that runs the downloader.
    ProcessRunner* runner() const { return m_runner; }
    // Kilobytes read from the most recent output chunk; 0 when it held none.
    double currentKBytes() const { return m_currentKBytes; }
    // The most recent output chunk (with the end of the one before it) reported completion.
    bool completeFlag() const { return m_complete; }

    // What one lower-cased output chunk tells: the figure of its last progress line (the text
    // between the last CR and the last " kb" after it, read as a decimal; 0 when there is none
    // or it is not a number), and whether it holds "download complete".
    struct Output {
        double kBytes = 0;
        bool complete = false;
    };
    static Output parseRtmpOutput(const QString& lowerCaseChunk);

    // The downloader's argument vector: each value a single argument, whatever it holds. Every
    // local user can read a process's command line, and the downloader takes options nowhere
    // else: the page address goes without its user, password, query and fragment, which may
    // carry a session's tokens. Servers that check the page compare its site and path.
    static QStringList arguments(const QString& url, const QString& fileName,
                                 const QString& playPath, const QString& pageUrl = {});
    static QString programName() { return QStringLiteral("rtmp.dll"); }

signals:
    void progress(double kBytes);
    void completed(double kBytes);
    void cancelled(double kBytes);
    void failed(const QString& message);
    void startFailed(const QString& message);

private:
    struct Transfer {
        QString url;
        QString fileName;
        QString playPath;
        QString pageUrl;
    };

    void begin(const Transfer& transfer);
    void readOutput(const QString& chunk);
    void runEnded();
    void fail(const QString& reason);
    // Why the downloader ended without completion, from its last words.
    QString endReason() const;
    QString partPath() const { return m_transfer.fileName + QStringLiteral(".part"); }

    ProcessRunner* m_runner;
    Transfer m_transfer;
    OwnedFile::Identity m_targetIdentity;
    // The transfer that begins when the cancelled one has ended.
    std::optional<Transfer> m_next;
    // Counts transfers, so that a failure told later belongs to the one that caused it.
    quint64 m_serial = 0;
    // The current transfer has begun and not yet told its end.
    bool m_open = false;
    double m_currentKBytes = 0;
    bool m_complete = false;
    // Completion was reported at some point of the current run.
    bool m_completeSeen = false;
    // The current transfer was cancelled: nothing but its cancellation is reported.
    bool m_cancelled = false;
    // The end of the previous chunk, so that "download complete" is found across two chunks.
    QString m_tail;
};
