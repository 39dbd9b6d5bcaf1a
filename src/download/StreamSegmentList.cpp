#include "download/StreamSegmentList.h"

#include "download/HlsPlaylist.h"

#include <QFileInfo>

namespace {

bool isDone(const PieceMap& map, qint64 index) {
    for (const PieceMap::Range& range : map.done) {
        if (index >= range.start && index < range.end)
            return true;
    }
    return false;
}

} // namespace

void StreamSegmentList::reset(const QString& folder) {
    *this = StreamSegmentList();
    m_folder = folder;
}

int StreamSegmentList::addTrack() {
    m_tracks.append(Track());
    return int(m_tracks.size() - 1);
}

QString StreamSegmentList::taskFile(int track, qint64 index) const {
    return m_folder + QStringLiteral("/t%1-%2.seg").arg(track).arg(index, 6, 10, QLatin1Char('0'));
}

void StreamSegmentList::add(const Task& task) {
    if (task.init)
        m_tracks[task.track].initIndex = total();
    m_tasks.push_back(task);
    m_done.total = total();
}

void StreamSegmentList::addRepresentation(const DashManifest::Representation& representation) {
    const int track = addTrack();
    m_tracks[track].fragmented = !representation.initialization.uri.isEmpty();
    if (m_tracks[track].fragmented) {
        Task init;
        init.track = track;
        init.uri = representation.initialization.uri;
        init.offset = representation.initialization.offset;
        init.length = representation.initialization.length;
        init.init = true;
        add(init);
    }
    for (const DashManifest::Segment& segment : representation.segments) {
        Task task;
        task.track = track;
        task.uri = segment.uri;
        task.offset = segment.offset;
        task.length = segment.length;
        add(task);
    }
}

void StreamSegmentList::addHlsSegments(int track, const HlsPlaylist& playlist, bool dropPassed) {
    if (dropPassed && !playlist.segments().isEmpty())
        this->dropPassed(track, playlist.segments().front().sequence);
    Track& source = m_tracks[track];
    for (const HlsPlaylist::Segment& segment : playlist.segments()) {
        if (segment.sequence <= source.lastSequence)
            continue;
        if (segment.map >= 0 && !source.fragmented) {
            // The initialisation section leads the track; a stream that changes it midway is
            // not one file.
            const HlsPlaylist::Map& map = playlist.maps()[segment.map];
            Task init;
            init.track = track;
            init.uri = map.uri;
            init.offset = map.offset;
            init.length = map.length;
            init.init = true;
            add(init);
            source.fragmented = true;
        }
        Task task;
        task.track = track;
        task.uri = segment.uri;
        task.offset = segment.offset;
        task.length = segment.length;
        task.sequence = segment.sequence;
        if (segment.key >= 0) {
            task.keyUri = playlist.keys()[segment.key].uri;
            task.iv = playlist.ivFor(segment);
        }
        add(task);
        source.lastSequence = segment.sequence;
    }
}

// A live playlist's segments that left its window before they were asked for are gone from the
// server; a recording that cannot keep up with the stream would otherwise hold more of them at
// every reload without end. They leave the list, the oldest first, as long as nothing asked,
// finished or of another track stands among them: only segments never asked for move down.
void StreamSegmentList::dropPassed(int track, qint64 firstSequence) {
    const auto from = m_tasks.begin() + (m_nextIndex - m_first);
    auto end = from;
    while (end != m_tasks.end() && end->track == track && !end->init && !end->done &&
           end->sequence >= 0 && end->sequence < firstSequence)
        ++end;
    if (end == from)
        return;
    // Segments after them move down: none may be finished (a resumed stream) or an
    // initialisation section whose index is kept.
    for (auto t = end; t != m_tasks.end(); ++t) {
        if (t->done || t->init)
            return;
    }
    m_tasks.erase(from, end);
    m_done.total = total();
}

void StreamSegmentList::markDone(qint64 index, qint64 bytes) {
    Task& t = task(index);
    t.done = true;
    ++m_doneCount;
    m_done.add(index, index + 1);
    m_tracks[t.track].done.add(index, index + 1);
    m_bytes += bytes;
}

void StreamSegmentList::finish(qint64 index, qint64 bytes) {
    markDone(index, bytes);
    while (!m_tasks.empty() && m_tasks.front().done && m_first < m_nextIndex) {
        m_tasks.pop_front();
        ++m_first;
    }
}

bool StreamSegmentList::resume(const PieceMap& map) {
    if (map.total != total() || map.isEmpty())
        return false;
    for (qint64 i = m_first; i < total(); ++i) {
        const QFileInfo file(taskFile(task(i).track, i));
        if (isDone(map, i) && file.exists())
            markDone(i, file.size());
    }
    return true;
}

QList<StreamJoiner::Track> StreamSegmentList::joinTracks() const {
    QList<StreamJoiner::Track> tracks;
    for (int i = 0; i < m_tracks.size(); ++i) {
        const Track& source = m_tracks[i];
        StreamJoiner::Track track;
        track.fragmented = source.initIndex >= 0 && isDone(source.done, source.initIndex);
        for (const PieceMap::Range& range : source.done.done) {
            for (qint64 index = range.start; index < range.end; ++index)
                track.files.append(taskFile(i, index));
        }
        if (track.files.size() > int(track.fragmented))
            tracks.append(track);
    }
    return tracks;
}
