#pragma once

#include "convert/StreamJoiner.h"
#include "download/PieceMap.h"
#include "download/RequestPolicy.h"
#include "download/StreamInfo.h"
#include "download/StreamPlaylistLoader.h"
#include "download/StreamSegmentList.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class MemberRead;
class QNetworkAccessManager;
class SpeedLimit;

// Downloads an HLS or DASH stream's segments, several at a time, into a work folder: each
// segment one file, AES-128 segments decrypted as they arrive. Every request (playlist, key,
// segment) goes by the request policy of the offer's headers; playlists and manifests are read
// up to MaxPlaylistBytes, a key is 16 bytes, segments stream to the disk. A failed segment is tried
// again after a growing pause, up to MaxAttempts times. The finished segments are kept as a piece
// map over segment indexes, so a new start with that map continues at the first missing one. A live
// playlist (no end) is reloaded every target duration and recorded until stop(), which then
// completes it; only the segments not fetched yet are held (those that leave the playlist before
// they are asked for are skipped: the server no longer has them), and a finished segment costs the
// same however long the stream is.
//
// The playlists are read by a StreamPlaylistLoader into a StreamSegmentList; this class fetches
// the keys and segments and ends the download.
//
// probe() and start() return at once; every signal comes later. A start ends with exactly one
// of completed(), stopped() or failed().
class StreamEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxAttempts = 4;
    static constexpr qint64 MaxPlaylistBytes = StreamPlaylistLoader::MaxPlaylistBytes;

    explicit StreamEngine(QObject* parent = nullptr);
    ~StreamEngine() override;

    // Segments fetched at once (at least one).
    void setConnections(int connections);
    // This download's own limit in bytes per second (0: none), besides the global one; it holds
    // for the segments at once.
    void setSpeedLimit(qint64 bytesPerSecond);
    qint64 speedLimit() const;
    // The pause before the first retry; it doubles with each further one.
    void setRetryDelay(int ms) { m_retryDelayMs = ms; }

    // Reads the playlist or manifest and reports its qualities and duration through probed().
    void probe(const QString& url, const RequestHeaders& headers);
    // Downloads the quality with this bandwidth (the best when none matches; 0: the best) into
    // workFolder. done: the piece map of an earlier start of the same stream.
    void start(const QString& url, const QString& workFolder, qint64 bandwidth,
               const RequestHeaders& headers, const PieceMap& done = {});
    // A recording live stream completes with what it has; any other stops, keeping its segments.
    void stop();
    bool isRunning() const { return m_running; }

    // Finished segments, as ranges of segment indexes out of total segments.
    PieceMap pieces() const { return m_segments.pieces(); }
    qint64 bytesDone() const { return m_segments.bytes(); }
    int segmentsDone() const;
    int segmentsTotal() const { return int(m_segments.total()); }
    bool isLive() const { return m_loader->isLive(); }
    // Seconds of the chosen stream.
    double duration() const { return m_loader->duration(); }
    // After failed(): its cause (the network, a 5xx) may pass, so starting again may help.
    bool failureMayPass() const { return m_failureMayPass; }

signals:
    void probed(const StreamInfo& info);
    void progress(qint64 bytes, int segmentsDone, int segmentsTotal);
    void completed(const QList<StreamJoiner::Track>& tracks);
    void stopped();
    void failed(const QString& reason);

private:
    void onSegmentsAdded();
    void fetchKeys();
    void dispatch();
    void fetch(qint64 index);
    void onSegment(MemberRead* read, qint64 index);
    void retry(qint64 index, const QString& reason, bool mayPass);
    void checkComplete();
    void complete();
    void fail(const QString& reason, bool mayPass = false);
    void abortAll();
    void forget(MemberRead* read);

    QNetworkAccessManager* m_network;
    StreamSegmentList m_segments;
    StreamPlaylistLoader* m_loader;
    SpeedLimit* m_limit;
    RequestPolicy m_policy;
    int m_connections = 4;
    int m_retryDelayMs = 500;
    bool m_running = false;
    // The playlists gave segments: they are being fetched.
    bool m_fetching = false;
    bool m_stopping = false;
    bool m_failureMayPass = false;
    quint64 m_serial = 0;

    // Segments whose pause before another try is over.
    QList<qint64> m_ready;
    // Segments being read or waiting to be tried again.
    int m_busy = 0;
    PieceMap m_resumeFrom;
    QHash<QUrl, QByteArray> m_keys;
    QUrl m_keyPending;
    // The segment reads under way.
    QList<MemberRead*> m_reads;
};
