#pragma once

#include "convert/StreamJoiner.h"
#include "download/PieceMap.h"
#include "download/RequestPolicy.h"
#include "download/StreamInfo.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>

class HlsPlaylist;
class MemberRead;
class QNetworkAccessManager;
class SpeedLimit;
class QTimer;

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
// probe() and start() return at once; every signal comes later. A start ends with exactly one
// of completed(), stopped() or failed().
class StreamDownloader : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxAttempts = 4;
    static constexpr qint64 MaxPlaylistBytes = 16 * 1024 * 1024;

    explicit StreamDownloader(QObject* parent = nullptr);
    ~StreamDownloader() override;

    // Segments fetched at once (at least one).
    void setConnections(int connections);
    // This download's own limit in bytes per second (0: none), besides the global one; it holds
    // for the segments at once.
    void setSpeedLimit(qint64 bytesPerSecond);
    qint64 speedLimit() const;
    // The pause before the first retry; it doubles with each further one.
    void setRetryDelay(int ms) { mRetryDelayMs = ms; }

    // Reads the playlist or manifest and reports its qualities and duration through probed().
    void probe(const QString& url, const RequestHeaders& headers);
    // Downloads the quality with this bandwidth (the best when none matches; 0: the best) into
    // workFolder. done: the piece map of an earlier start of the same stream.
    void start(const QString& url, const QString& workFolder, qint64 bandwidth,
               const RequestHeaders& headers, const PieceMap& done = {});
    // A recording live stream completes with what it has; any other stops, keeping its segments.
    void stop();
    bool isRunning() const { return mRunning; }

    // Finished segments, as ranges of segment indexes out of total segments.
    PieceMap pieces() const { return mDone; }
    qint64 bytesDone() const { return mBytes; }
    int segmentsDone() const;
    int segmentsTotal() const { return int(mFirst + qint64(mTasks.size())); }
    bool isLive() const { return mLive; }
    // Seconds of the chosen stream.
    double duration() const { return mDuration; }
    // After failed(): its cause (the network, a 5xx) may pass, so starting again may help.
    bool failureMayPass() const { return mFailureMayPass; }

signals:
    void probed(const StreamInfo& info);
    void progress(qint64 bytes, int segmentsDone, int segmentsTotal);
    void completed(const QList<StreamJoiner::Track>& tracks);
    void stopped();
    void failed(const QString& reason);

private:
    struct Task {
        int track = 0;
        QUrl uri;
        qint64 offset = 0;
        qint64 length = -1;
        QUrl keyUri;
        QByteArray iv;
        bool init = false;
        // The media sequence number of an HLS segment, -1 for others.
        qint64 sequence = -1;
        int attempts = 0;
        bool done = false;
    };
    struct TrackSource {
        QUrl playlist; // HLS media playlist, reloaded when live
        bool fragmented = false;
        qint64 lastSequence = -1;
        // The track's finished segments (absolute indexes) and its initialisation section's.
        PieceMap done;
        qint64 initIndex = -1;
    };
    enum class Stage { Idle, Probe, Manifest, Media, Segments };
    using TextHandler = std::function<void(MemberRead* read, const QString& error)>;

    // Reads the text at url (at most limit bytes); handler gets it, or the reason it failed.
    // Nothing arrives after the next abortAll().
    void readText(const QUrl& url, qint64 limit, TextHandler handler);
    void onManifest(MemberRead* read);
    void onMediaPlaylist(MemberRead* read, const QString& error, int track);
    void useMediaPlaylist(const HlsPlaylist& playlist, int track);
    void addHlsSegments(int track, const HlsPlaylist& playlist);
    void dropPassedSegments(int track, qint64 firstSequence);
    void addTask(const Task& task);
    void fetchKeys();
    void dispatch();
    void fetch(qint64 index);
    void onSegment(MemberRead* read, qint64 index);
    void retry(qint64 index, const QString& reason, bool mayPass);
    void reload();
    void checkComplete();
    void complete();
    void fail(const QString& reason, bool mayPass = false);
    void abortAll();
    void forget(MemberRead* read);
    Task& task(qint64 index) { return mTasks[size_t(index - mFirst)]; }
    QString taskFile(int track, qint64 index) const;

    QNetworkAccessManager* mNetwork;
    QTimer* mReloadTimer;
    SpeedLimit* mLimit;
    RequestPolicy mPolicy;
    QUrl mUrl;
    QString mWorkFolder;
    qint64 mBandwidth = 0;
    int mConnections = 4;
    int mRetryDelayMs = 500;
    Stage mStage = Stage::Idle;
    bool mRunning = false;
    bool mLive = false;
    bool mStopping = false;
    bool mFailureMayPass = false;
    double mDuration = 0;
    quint64 mSerial = 0;
    int mPendingPlaylists = 0;

    QList<TrackSource> mSources;
    // The segments from mFirst on; finished ones leave from the front.
    std::deque<Task> mTasks;
    qint64 mFirst = 0;
    // The first segment never asked for, and those whose pause before another try is over.
    qint64 mNext = 0;
    QList<qint64> mReady;
    // Segments being read or waiting to be tried again.
    int mBusy = 0;
    int mDoneCount = 0;
    PieceMap mDone;
    PieceMap mResumeFrom;
    qint64 mBytes = 0;
    QHash<QUrl, QByteArray> mKeys;
    QUrl mKeyPending;
    QList<MemberRead*> mReads;
};
