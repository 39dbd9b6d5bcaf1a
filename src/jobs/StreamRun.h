#pragma once

#include "convert/StreamJoiner.h"
#include "download/PieceMap.h"
#include "download/RequestHeaders.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPair>
#include <QString>

class StreamEngine;
class TransferRelay;
struct TransferStatus;

// A stream job's transfer: the segments downloaded (continuing from the job's piece map), then
// joined into the job's file. Ends with exactly one of completed(), stopped() or failed().
class StreamRun : public QObject {
    Q_OBJECT
public:
    using RequestHeaders = ::RequestHeaders;

    explicit StreamRun(QObject* parent = nullptr);
    ~StreamRun() override;

    // target: the ".mp4" (or ".m4a") path; its segments go to "<target>.segments".
    void start(const QString& url, const QString& target, qint64 bandwidth,
               const RequestHeaders& headers, const PieceMap& done, int connections);
    void stop();
    // Bytes per second this transfer may take, besides the global limit; 0: no own limit.
    void setSpeedLimit(qint64 bytesPerSecond);

    // Finished segments so far, for the job's saved state.
    PieceMap pieces() const { return m_pieces; }
    // Bytes per millisecond since start().
    qint32 speed() const { return m_speed; }
    // After failed(): a playlist or segment the network or a 5xx kept away, so starting again
    // (from pieces()) may help; a 4xx, a damaged playlist or a failed join will not pass.
    bool failureMayPass() const { return m_failureMayPass; }
    static QString workFolder(const QString& target) {
        return target + QStringLiteral(".segments");
    }

signals:
    void progress(qint64 bytes, int percent);
    void completed(const QString& outputPath);
    void stopped();
    void failed(const QString& reason);

private:
    void onDownloaded(const QList<StreamJoiner::Track>& tracks);
    void onStatus(const TransferStatus& status);

    // The downloader runs in the transfer thread, under its relay.
    TransferRelay* m_relay;
    StreamEngine* m_downloader;
    StreamJoiner* m_joiner;
    QString m_target;
    PieceMap m_pieces;
    QElapsedTimer m_clock;
    qint32 m_speed = 0;
    bool m_joining = false;
    bool m_failureMayPass = false;
};
