/*
 * Reads a stream's playlists through MemberRead objects. readText starts each read, keeps it in
 * m_reads until it ends and hands its text or failure reason to a handler. probe reads one text,
 * and for an HLS master also its highest-bandwidth variant's playlist, before emitting probed.
 * load moves through the stages Manifest, Media and Loaded: it picks the DASH representation or
 * HLS variant matching the asked bandwidth, adds tracks to the shared segment list, reads each
 * media playlist and emits segmentsAdded once all have arrived. The single-shot timer reads a live
 * playlist again.
 */
#include "download/StreamPlaylistLoader.h"

#include "download/DashManifest.h"
#include "download/HlsPlaylist.h"
#include "download/MemberRead.h"
#include "download/StreamSegmentList.h"

#include <QTimer>

#include <algorithm>
#include <utility>

StreamPlaylistLoader::StreamPlaylistLoader(QNetworkAccessManager* network,
                                           StreamSegmentList& segments, QObject* parent)
    : QObject(parent), m_network(network), m_segments(segments), m_reloadTimer(new QTimer(this)) {
    // It is restarted after every track 0 reading, so the reload interval follows each playlist's
    // target duration.
    m_reloadTimer->setSingleShot(true);
    connect(m_reloadTimer, &QTimer::timeout, this, &StreamPlaylistLoader::reload);
}

StreamPlaylistLoader::~StreamPlaylistLoader() {
    // Pending reads are cut off from their handlers, which capture this.
    abort();
}

void StreamPlaylistLoader::forget(MemberRead* read) {
    m_reads.removeOne(read);
    // Deleted later, because this runs inside the read's own signal.
    read->deleteLater();
}

// The read is a child of this object. Its handler runs after forget yet may still use read->text()
// and read->url(), since deletion waits for the event loop.
void StreamPlaylistLoader::readText(const QUrl& url, qint64 limit, TextHandler handler) {
    auto* read = new MemberRead(m_network, m_policy, TransferTimeoutMs, this);
    m_reads.append(read);
    connect(read, &MemberRead::finished, this, [this, read, handler] {
        forget(read);
        handler(read, {});
    });
    connect(read, &MemberRead::failed, this, [this, read, handler](const QString& reason) {
        forget(read);
        handler(read, reason);
    });
    read->readText(url, limit);
}

void StreamPlaylistLoader::abort() {
    m_reloadTimer->stop();
    m_stage = Stage::Idle;
    // m_reads is emptied first, and each read is disconnected before it is aborted, so no finished
    // or failed handler runs during or after the abort.
    const QList<MemberRead*> reads = std::exchange(m_reads, {});
    for (MemberRead* read : reads) {
        read->disconnect(this);
        read->abort();
        read->deleteLater();
    }
}

void StreamPlaylistLoader::stopReloading() {
    // Later replies are ignored and the reload timer is not restarted; only reset clears this.
    m_stopping = true;
    abort();
}

void StreamPlaylistLoader::probe(const QUrl& url) {
    readText(url, MaxPlaylistBytes, [this](MemberRead* read, const QString& error) {
        if (!error.isEmpty()) {
            StreamInfo info;
            info.error = error;
            // A failed read gives a StreamInfo holding only the reason.
            emit probed(info);
            return;
        }
        onProbe(read);
    });
}

void StreamPlaylistLoader::onProbe(MemberRead* read) {
    const QByteArray& text = read->text();
    const QUrl address = read->url();
    StreamInfo info = StreamInfo::read(text, address);
    // The master is parsed a second time only for HLS text that StreamInfo::read accepted.
    const HlsPlaylist master = info.error.isEmpty() && !StreamInfo::isDash(text)
                                   ? HlsPlaylist::parse(text, address)
                                   : HlsPlaylist();
    // A master without variants also ends here, which keeps max_element off an empty range.
    if (!master.isMaster() || master.variants().isEmpty()) {
        emit probed(info);
        return;
    }
    // A master tells no duration: its best variant's playlist does.
    const HlsPlaylist::Variant best =
        *std::max_element(master.variants().begin(), master.variants().end(),
                          [](const auto& a, const auto& b) { return a.bandwidth < b.bandwidth; });
    // info is copied into the handler, which completes it with the best variant's duration,
    // liveness and segments. Ties in bandwidth keep the first variant.
    readText(best.uri, MaxPlaylistBytes,
             [this, info](MemberRead* media, const QString& error) mutable {
                 const HlsPlaylist playlist = HlsPlaylist::parse(media->text(), media->url());
                 if (!error.isEmpty())
                     info.error = error;
                 else if (!playlist.isValid())
                     info.error = playlist.error();
                 info.duration = playlist.duration();
                 info.live = !playlist.isEnded();
                 for (const HlsPlaylist::Segment& segment : playlist.segments())
                     info.members.append(segment.uri.toString());
                 info.members.removeDuplicates();
                 emit probed(info);
             });
}

void StreamPlaylistLoader::reset() {
    abort();
    m_live = false;
    m_stopping = false;
    m_duration = 0;
    m_playlists.clear();
}

void StreamPlaylistLoader::load(const QUrl& url, qint64 bandwidth) {
    reset();
    m_bandwidth = bandwidth;
    m_stage = Stage::Manifest;
    readText(url, MaxPlaylistBytes, [this](MemberRead* read, const QString& error) {
        // Only a read failure can be marked as one that may pass, never a text that fails to
        // parse.
        if (!error.isEmpty())
            emit failed(error, read->failureMayPass());
        else
            onManifest(read);
    });
}

void StreamPlaylistLoader::onManifest(MemberRead* read) {
    const QByteArray& text = read->text();
    const QUrl address = read->url();
    if (StreamInfo::isDash(text)) {
        useDash(text, address);
        return;
    }
    const HlsPlaylist playlist = HlsPlaylist::parse(text, address);
    if (!playlist.isValid()) {
        emit failed(playlist.error(), false);
        return;
    }
    if (playlist.isMaster()) {
        useMaster(playlist);
        return;
    }
    // A bare media playlist is track 0 and the only pending playlist. Stage Media makes
    // useMediaPlaylist treat it as the first reading.
    m_segments.addTrack();
    m_playlists.append(address);
    m_stage = Stage::Media;
    m_pendingPlaylists = 1;
    useMediaPlaylist(playlist, 0);
}

void StreamPlaylistLoader::useDash(const QByteArray& text, const QUrl& address) {
    const DashManifest manifest = DashManifest::parse(text, address);
    if (!manifest.isValid()) {
        emit failed(manifest.error(), false);
        return;
    }
    m_duration = manifest.duration();
    // The chosen picture (or the best), and the best separate sound beside it.
    int chosen = -1;
    bool hasVideo = false;
    const auto& reps = manifest.representations();
    for (const auto& rep : reps)
        hasVideo = hasVideo || rep.kind != DashManifest::Kind::Audio;
    for (qsizetype i = 0; i < reps.size(); ++i) {
        if ((reps[i].kind == DashManifest::Kind::Audio) == hasVideo)
            continue;
        // Once the chosen bandwidth matches m_bandwidth, only another exact match replaces it. For
        // example, with 500k, 1000k and 2000k and 1000k asked, 1000k stays; with 3000k asked, the
        // largest, 2000k, wins.
        if (chosen < 0 || (reps[i].bandwidth == m_bandwidth) ||
            (reps[chosen].bandwidth != m_bandwidth && reps[i].bandwidth > reps[chosen].bandwidth))
            chosen = int(i);
    }
    m_segments.addRepresentation(reps[chosen]);
    // A separate sound track is added only beside pictures.
    if (hasVideo && manifest.bestAudio() >= 0)
        m_segments.addRepresentation(reps[manifest.bestAudio()]);
    // DASH fills m_playlists with nothing, so reload never reads it again.
    m_stage = Stage::Loaded;
    emit segmentsAdded();
}

void StreamPlaylistLoader::useMaster(const HlsPlaylist& playlist) {
    const auto& variants = playlist.variants();
    qsizetype chosen = 0;
    // The same choice as for DASH, starting from variant 0.
    for (qsizetype i = 1; i < variants.size(); ++i) {
        if (variants[i].bandwidth == m_bandwidth ||
            (variants[chosen].bandwidth != m_bandwidth &&
             variants[i].bandwidth > variants[chosen].bandwidth))
            chosen = i;
    }
    m_segments.addTrack();
    m_playlists.append(variants[chosen].uri);
    // Only the first rendition of the variant's sound group is read, as track 1.
    const QList<HlsPlaylist::Rendition> audio = playlist.audioFor(variants[chosen]);
    if (!audio.isEmpty()) {
        m_segments.addTrack();
        m_playlists.append(audio.front().uri);
    }
    m_stage = Stage::Media;
    // Track i means m_playlists[i], and segmentsAdded waits for all of them.
    m_pendingPlaylists = int(m_playlists.size());
    for (int track = 0; track < m_playlists.size(); ++track)
        readMediaPlaylist(track);
}

void StreamPlaylistLoader::readMediaPlaylist(int track) {
    readText(m_playlists[track], MaxPlaylistBytes,
             [this, track](MemberRead* read, const QString& error) {
                 onMediaPlaylist(read, error, track);
             });
}

void StreamPlaylistLoader::onMediaPlaylist(MemberRead* read, const QString& error, int track) {
    if (m_stopping)
        return;
    const HlsPlaylist playlist =
        error.isEmpty() ? HlsPlaylist::parse(read->text(), read->url()) : HlsPlaylist();
    QString reason = error;
    if (reason.isEmpty() && !playlist.isValid())
        reason = playlist.error();
    else if (reason.isEmpty() && playlist.isMaster())
        reason = QStringLiteral("bad media playlist");
    if (reason.isEmpty()) {
        useMediaPlaylist(playlist, track);
    } else if (m_stage == Stage::Media) {
        emit failed(reason, !error.isEmpty() && read->failureMayPass());
    } else {
        // A live reload that failed, or brought something else than a media playlist (an error
        // page of a busy server), is tried again: left alone the recording would wait forever.
        m_reloadTimer->start(1000);
    }
}

void StreamPlaylistLoader::useMediaPlaylist(const HlsPlaylist& playlist, int track) {
    // The first reading is the one made in stage Media. Reloads come in stage Loaded and drop
    // segments that left the live window.
    const bool first = m_stage == Stage::Media;
    m_segments.addHlsSegments(track, playlist, m_stage == Stage::Loaded);
    if (track == 0 && first)
        m_duration = playlist.duration();
    if (!playlist.isEnded()) {
        m_live = true;
        // Only track 0 arms the timer, so a round reloads every track once. A target duration of 6
        // gives 6000 ms, and one under 1 gives 1000 ms.
        if (track == 0 && !m_stopping)
            m_reloadTimer->start(int(std::max(1.0, playlist.targetDuration()) * 1000));
    } else if (track == 0) {
        // Any unended track marks the stream live; only track 0 ending clears it.
        m_live = false;
    }
    // With a picture and a sound track, the first reply takes the count from 2 to 1 and returns,
    // and the second emits. Each reload reply emits by itself.
    if (first && --m_pendingPlaylists > 0)
        return;
    m_stage = Stage::Loaded;
    emit segmentsAdded();
}

void StreamPlaylistLoader::reload() {
    if (m_stopping || m_playlists.isEmpty())
        return;
    for (int track = 0; track < m_playlists.size(); ++track)
        readMediaPlaylist(track);
}
