#pragma once

#include "convert/StreamJoiner.h"
#include "download/PieceMap.h"
#include "download/StreamInfo.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class HlsPlaylist;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Downloads an HLS or DASH stream's segments, several at a time, into a work folder: each
// segment one file, AES-128 segments decrypted as they arrive. Every request (playlist, key,
// segment) carries the offer's headers. A failed segment is tried again after a growing pause,
// up to MaxAttempts times. The finished segments are kept as a piece map over segment indexes,
// so a new start with that map continues at the first missing one. A live playlist (no end) is
// reloaded every target duration and recorded until stop(), which then completes it.
//
// probe() and start() return at once; every signal comes later. A start ends with exactly one
// of completed(), stopped() or failed().
class StreamDownloader : public QObject {
    Q_OBJECT
public:
    using RequestHeaders = QList<QPair<QByteArray, QByteArray>>;
    static constexpr int MaxAttempts = 4;

    explicit StreamDownloader(QObject* parent = nullptr);
    ~StreamDownloader() override;

    // Segments fetched at once (1..16).
    void setConnections(int connections);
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
    int segmentsTotal() const { return int(mTasks.size()); }
    bool isLive() const { return mLive; }
    // Seconds of the chosen stream.
    double duration() const { return mDuration; }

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
        qint64 sequence = -1; // HLS media sequence, for live reloads
        bool init = false;
        int attempts = 0;
        bool busy = false;
        QString file;
    };
    struct TrackSource {
        QUrl playlist; // HLS media playlist, reloaded when live
        bool fragmented = false;
        qint64 lastSequence = -1;
    };
    enum class Stage { Idle, Probe, Manifest, Media, Segments };

    QNetworkReply* get(const QUrl& url, qint64 offset = 0, qint64 length = -1);
    void onManifest(QNetworkReply* reply);
    void onMediaPlaylist(QNetworkReply* reply, int track);
    void useMediaPlaylist(const HlsPlaylist& playlist, int track);
    void addHlsSegments(int track, const HlsPlaylist& playlist);
    void fetchKeys();
    void dispatch();
    void onSegment(QNetworkReply* reply, int index);
    void retry(int index, const QString& reason);
    void reload();
    void checkComplete();
    void complete();
    void fail(const QString& reason);
    void abortAll();
    QString taskFile(int track, int index) const;

    QNetworkAccessManager* mNetwork;
    QTimer* mReloadTimer;
    RequestHeaders mHeaders;
    QUrl mUrl;
    QString mWorkFolder;
    qint64 mBandwidth = 0;
    int mConnections = 4;
    int mRetryDelayMs = 500;
    Stage mStage = Stage::Idle;
    bool mRunning = false;
    bool mLive = false;
    bool mStopping = false;
    double mDuration = 0;
    quint64 mSerial = 0;
    int mPendingPlaylists = 0;

    QList<TrackSource> mSources;
    QList<Task> mTasks;
    PieceMap mDone;
    PieceMap mResumeFrom;
    qint64 mBytes = 0;
    QHash<QUrl, QByteArray> mKeys;
    QUrl mKeyPending;
    QList<QNetworkReply*> mReplies;
};
