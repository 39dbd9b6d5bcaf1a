/*
 * Turns a playlist's or manifest's text into a StreamInfo, taking it as DASH when its start names
 * an MPD element and as HLS otherwise. A DASH manifest gives the addresses of every representation
 * as members, and as qualities its pictures, or its sounds when it has no picture. An HLS master
 * offers each variant and lists its variant and rendition playlists. A media playlist offers one
 * unknown quality with its duration, liveness and segments. Qualities end sorted largest picture
 * first.
 */
#include "download/StreamInfo.h"

#include "download/DashManifest.h"
#include "download/HlsPlaylist.h"

#include <algorithm>

bool StreamInfo::isDash(const QByteArray& text) {
    // Only the first 512 bytes are searched, so a prefixed root such as "mpd:MPD" also counts.
    return text.left(512).contains("<MPD") || text.left(512).contains(":MPD");
}

StreamInfo StreamInfo::read(const QByteArray& text, const QUrl& address) {
    StreamInfo info;
    if (isDash(text)) {
        const DashManifest manifest = DashManifest::parse(text, address);
        if (!manifest.isValid()) {
            info.error = manifest.error();
            return info;
        }
        info.duration = manifest.duration();
        bool hasVideo = false;
        for (const DashManifest::Representation& rep : manifest.representations())
            hasVideo = hasVideo || rep.kind != DashManifest::Kind::Audio;
        for (const DashManifest::Representation& rep : manifest.representations()) {
            if (!rep.initialization.uri.isEmpty())
                info.members.append(rep.initialization.uri.toString());
            for (const DashManifest::Segment& segment : rep.segments)
                info.members.append(segment.uri.toString());
        }
        // Byte ranges of one file share an address, which is listed once.
        info.members.removeDuplicates();
        for (const DashManifest::Representation& rep : manifest.representations()) {
            const bool audio = rep.kind == DashManifest::Kind::Audio;
            // With pictures the sound representations are skipped; without any, every
            // representation is sound and all are offered.
            if (audio == hasVideo)
                continue;
            info.qualities.append({rep.bandwidth, rep.resolution, audio});
        }
    } else {
        const HlsPlaylist playlist = HlsPlaylist::parse(text, address);
        if (!playlist.isValid()) {
            info.error = playlist.error();
            return info;
        }
        if (playlist.isMaster()) {
            for (const HlsPlaylist::Variant& variant : playlist.variants()) {
                // No codecs at all counts as a picture, as does a resolution.
                const bool audio =
                    !variant.resolution.isValid() && !variant.codecs.isEmpty() &&
                    !variant.codecs.contains(u"avc") && !variant.codecs.contains(u"hvc") &&
                    !variant.codecs.contains(u"hev") && !variant.codecs.contains(u"vp") &&
                    !variant.codecs.contains(u"av01");
                info.qualities.append({variant.bandwidth, variant.resolution, audio});
                info.members.append(variant.uri.toString());
            }
            for (const HlsPlaylist::Rendition& rendition : playlist.renditions()) {
                if (!rendition.uri.isEmpty())
                    info.members.append(rendition.uri.toString());
            }
        } else {
            // Bandwidth 0 and no resolution, so its label reads "0 kbps".
            info.qualities.append({0, QSize(), false});
            info.duration = playlist.duration();
            info.live = !playlist.isEnded();
            for (const HlsPlaylist::Segment& segment : playlist.segments())
                info.members.append(segment.uri.toString());
            info.members.removeDuplicates();
        }
    }
    // An invalid QSize is -1 by -1, so its area is 1 and it sorts after any real picture. For
    // example, 1920x1080 (2073600) comes before 1280x720 (921600), and two sounds (area 1) go by
    // bandwidth, 128000 before 64000. Equal entries keep their order.
    std::stable_sort(info.qualities.begin(), info.qualities.end(),
                     [](const StreamQuality& a, const StreamQuality& b) {
                         const qint64 pa = qint64(a.resolution.width()) * a.resolution.height();
                         const qint64 pb = qint64(b.resolution.width()) * b.resolution.height();
                         return pa != pb ? pa > pb : a.bandwidth > b.bandwidth;
                     });
    return info;
}
