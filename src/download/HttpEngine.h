#pragma once

#include "download/PieceMap.h"
#include "download/RequestPolicy.h"
#include "platform/OwnedFile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class RtmpEngine;
class SpeedLimit;
class SegmentedDownload;
class QNetworkAccessManager;

// Reads one address at a time and reports progress, completion, cancellation and errors as
// signals, on the thread it lives in. As a job engine it writes the body into "<target>.part"
// (over several connections when the server serves ranges, see SegmentedDownload) and renames
// that over the target when the body is complete. A target that does not exist yet is created
// empty at the start, as the reservation of its name (it stays when the download does not
// complete); an existing one stays untouched until then. A cancelled download keeps its ".part"
// and tells what it holds in pieces(), so that a later start given those pieces continues it; a
// failed one keeps it only when the cause may pass (failureMayPass()) and the server serves
// ranges, else removes it. Addresses with an RTMP play path go through the RTMP engine, which
// always starts over. (The size of an offer is asked by SizeProbe.)
//
// start() returns at once: every signal of a read arrives after the call, and each
// transfer ends with exactly one of completed(), cancelled() or failed(). Starting a read ends
// the current one without any signal.
class HttpEngine : public QObject {
    Q_OBJECT
public:
    explicit HttpEngine(QObject* parent = nullptr);
    ~HttpEngine() override;

    // Address of the current read.
    QString url() const { return m_url; }
    // Full path of the target file.
    QString fileName() const { return m_fileName; }
    // Total size told for the current read: 0 until known (and when never told).
    qint64 fileSize() const { return m_fileSize; }
    // Average bytes per millisecond since start().
    qint32 speed() const { return m_speed; }
    // The abort value of the last cancel().
    bool aborted() const { return m_aborted; }
    // The current download goes through the RTMP engine.
    bool isRtmp() const { return m_isRtmp; }

    // Most connections one HTTP download opens at once (at least one; the options table bounds
    // what the user may choose); the default is one.
    void setConnections(int count);
    int connections() const { return m_connections; }
    // This download's own limit in bytes per second (0: none), besides the global one; it
    // holds from the next start() and for a running HTTP download at once.
    void setSpeedLimit(qint64 bytesPerSecond);
    qint64 speedLimit() const;
    // The last failure came from the network or a server error (5xx), not from a refusal (4xx),
    // the file or the address: trying again later may succeed.
    bool failureMayPass() const { return m_failureMayPass; }
    // What "<target>.part" holds from an earlier run, for the next start() (which uses it up).
    void setPieces(const PieceMap& pieces) { m_pieces = pieces; }
    // What the ".part" of the current or last HTTP download holds; empty once it completed or
    // failed.
    PieceMap pieces() const;

    // Downloads url into fileName, through the RTMP engine when rtmpPlayPath is not empty.
    // requestHeaders go with the HTTP requests by the request policy (captured on url); of them
    // the RTMP engine takes the Referer.
    // expectedSize is the size the address was probed with (-1 or 0: unknown): a body that ends
    // short of it without a length of its own has been cut.
    void start(const QString& url, const QString& fileName, const QString& rtmpPlayPath = {},
               const RequestHeaders& requestHeaders = {}, qint64 expectedSize = -1);
    // cancelled() has been emitted when this returns, also when nothing runs; the ".part" stays
    // (see pieces()). Always true.
    bool cancel(bool abort = false);

signals:
    void progress(qint64 bytes);
    void completed(qint64 bytes);
    void cancelled(qint64 bytes);
    void failed(const QString& message);
    // The RTMP downloader could not be started; failed() follows.
    void startFailed(const QString& message);

private:
    void fail(const QString& reason);
    // Reports a failure from the event loop, unless the read has been replaced by then.
    void failLater(const QString& reason);
    // Ends the current read without any signal; an unfinished ".part" stays unless told.
    enum class Part { Keep, Remove };
    void stopRead(Part part = Part::Keep);
    void onTransferProgress();
    void onTransferFinished();
    void updateSpeed(qint64 bytes);
    QString partPath() const { return m_fileName + QStringLiteral(".part"); }

    void onRtmpProgress(double kBytes);
    void onRtmpCompleted(double kBytes);
    void onRtmpFailed(const QString& message);

    QString m_url;
    QString m_fileName;
    OwnedFile::Identity m_targetIdentity;
    qint64 m_fileSize = 0;
    qint32 m_speed = 0;
    bool m_aborted = false;
    bool m_isRtmp = false;

    // Counts reads, so that a failure told later belongs to the read that caused it.
    quint64 m_serial = 0;
    // The current RTMP transfer has not told its end yet.
    bool m_rtmpOpen = false;
    bool m_failureMayPass = false;
    qint64 m_startTick = 0;
    qint64 m_lastTick = 0;
    // Bytes received so far, as the read service counts them.
    qint64 m_bytesRead = 0;
    // The size the current download was probed with; not above 0 when unknown.
    qint64 m_expectedSize = -1;
    RtmpEngine* m_rtmp;

    QNetworkAccessManager* m_network;
    SpeedLimit* m_limit;
    // The HTTP download under way.
    SegmentedDownload* m_transfer = nullptr;
    int m_connections = 1;
    PieceMap m_pieces;
};
