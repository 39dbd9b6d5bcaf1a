// libFuzzer target over the HLS playlist reader. The input is the playlist's text. Whatever it
// holds, the reader ends with either an error or a playlist that keeps its own rules:
// - a master playlist has variants with an address and a positive bandwidth, and no segments;
// - a media playlist's segments have absolute addresses, finite durations, in-range key and map
//   indexes, valid byte ranges and consecutive sequence numbers;
// - every IV is 16 bytes.
#include "FuzzRequire.h"
#include "download/HlsPlaylist.h"

#include <QByteArray>
#include <QUrl>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QUrl base(QStringLiteral("http://example.test/video/index.m3u8"));
    const HlsPlaylist playlist = HlsPlaylist::parse(bytes, base);
    if (!playlist.isValid())
        return 0;
    if (playlist.isMaster()) {
        FUZZ_REQUIRE(!playlist.variants().isEmpty());
        FUZZ_REQUIRE(playlist.segments().isEmpty());
        for (const HlsPlaylist::Variant& variant : playlist.variants()) {
            FUZZ_REQUIRE(variant.bandwidth > 0);
            FUZZ_REQUIRE(!variant.uri.isRelative());
            for (const HlsPlaylist::Rendition& audio : playlist.audioFor(variant))
                FUZZ_REQUIRE(audio.groupId == variant.audioGroup && !audio.uri.isEmpty());
        }
        return 0;
    }
    FUZZ_REQUIRE(playlist.segments().size() <= HlsPlaylist::MaxSegments);
    qint64 sequence = playlist.mediaSequence();
    for (const HlsPlaylist::Segment& segment : playlist.segments()) {
        FUZZ_REQUIRE(!segment.uri.isRelative());
        FUZZ_REQUIRE(std::isfinite(segment.duration) && segment.duration >= 0);
        FUZZ_REQUIRE(segment.sequence == sequence++);
        FUZZ_REQUIRE(segment.key >= -1 && segment.key < playlist.keys().size());
        FUZZ_REQUIRE(segment.map >= -1 && segment.map < playlist.maps().size());
        FUZZ_REQUIRE(segment.offset >= 0 && segment.length >= -1);
        FUZZ_REQUIRE(playlist.ivFor(segment).size() == 16);
    }
    FUZZ_REQUIRE(std::isfinite(playlist.duration()));
    return 0;
}
