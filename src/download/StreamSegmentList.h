#pragma once

#include "convert/StreamJoiner.h"
#include "download/DashManifest.h"
#include "download/PieceMap.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <deque>

class HlsPlaylist;

// The segments of a stream download and which of them are finished, in one list over every
// track: each segment has an index and a file in the work folder. Only the segments from
// first() on are held; finished ones leave from the front once every earlier one was asked for,
// so a finished segment costs the same however long the stream is. At the end the finished
// files are handed over per track, in order, for the join.
class StreamSegmentList {
public:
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

    // Empties the list for a download into folder.
    void reset(const QString& folder);

    // A new track; its index.
    int addTrack();
    int trackCount() const { return int(m_tracks.size()); }
    // The representation's initialisation section and segments, as a new track.
    void addRepresentation(const DashManifest::Representation& representation);
    // The playlist's segments that track does not hold yet; segments passed (those that left a
    // live playlist before they were asked for) are dropped first when dropPassed.
    void addHlsSegments(int track, const HlsPlaylist& playlist, bool dropPassed);

    Task& task(qint64 index) { return m_tasks[size_t(index - m_first)]; }
    QString taskFile(int track, qint64 index) const;
    // The first segment held, and one past the last.
    qint64 first() const { return m_first; }
    qint64 total() const { return m_first + qint64(m_tasks.size()); }
    // The first segment never asked for; next() moves past it.
    qint64 nextIndex() const { return m_nextIndex; }
    qint64 next() { return m_nextIndex++; }

    // Marks index finished with its bytes; finished segments at the front stop being held.
    void finish(qint64 index, qint64 bytes);
    // Takes what an earlier start of the same stream finished, where the file is still there;
    // false when map belongs to another list.
    bool resume(const PieceMap& map);

    PieceMap pieces() const { return m_done; }
    qint64 bytes() const { return m_bytes; }
    int doneCount() const { return m_doneCount; }
    // Per track the finished files in order, tracks without media left out.
    QList<StreamJoiner::Track> joinTracks() const;

private:
    struct Track {
        bool fragmented = false;
        qint64 lastSequence = -1;
        // The track's finished segments (absolute indexes) and its initialisation section's.
        PieceMap done;
        qint64 initIndex = -1;
    };

    void add(const Task& task);
    void dropPassed(int track, qint64 firstSequence);
    void markDone(qint64 index, qint64 bytes);

    QString m_folder;
    QList<Track> m_tracks;
    // The segments from m_first on.
    std::deque<Task> m_tasks;
    qint64 m_first = 0;
    qint64 m_nextIndex = 0;
    int m_doneCount = 0;
    PieceMap m_done;
    qint64 m_bytes = 0;
};
