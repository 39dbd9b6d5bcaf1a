#pragma once

#include "download/PieceMap.h"
#include "download/RequestHeaders.h"
#include "download/TransferStatus.h"

#include <QObject>
#include <QString>

class HttpEngine;
class TransferRelay;

// A job's HTTP (or RTMP) download as its owner on the user-interface thread sees it: the engine
// (HttpEngine) runs in the transfer thread, every call reaches it queued and returns at once,
// and its events come back with its state at that time, progress at most ten times a second.
// The signals are the engine's; a cancel ends with cancelled() (or failed()) later.
class HttpTransfer : public QObject {
    Q_OBJECT
public:
    using RequestHeaders = ::RequestHeaders;

    explicit HttpTransfer(QObject* parent = nullptr);
    // The engine ends in its thread; an unfinished ".part" stays.
    ~HttpTransfer() override;

    // The target given to start().
    QString fileName() const { return m_fileName; }
    bool isRtmp() const { return m_rtmp; }
    // As of the last event: see HttpEngine.
    qint64 fileSize() const { return m_last.fileSize; }
    qint32 speed() const { return m_last.speed; }
    PieceMap pieces() const { return m_last.pieces; }
    bool failureMayPass() const { return m_last.failureMayPass; }

    void setConnections(int count);
    void setSpeedLimit(qint64 bytesPerSecond);
    void setPieces(const PieceMap& pieces);
    void start(const QString& url, const QString& fileName, const QString& rtmpPlayPath = {},
               const RequestHeaders& requestHeaders = {}, qint64 expectedSize = -1);
    // cancelled() follows (failed() when the engine failed first); the ".part" stays.
    void cancel(bool abort = false);

signals:
    void progress(qint64 bytes);
    void completed(qint64 bytes);
    void cancelled(qint64 bytes);
    void failed(const QString& message);
    void startFailed(const QString& message);

private:
    void onStatus(const TransferStatus& status);

    TransferRelay* m_relay;
    HttpEngine* m_engine;
    TransferStatus m_last;
    QString m_fileName;
    bool m_rtmp = false;
};
