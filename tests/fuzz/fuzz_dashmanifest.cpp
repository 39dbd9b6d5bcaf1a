// libFuzzer target over the DASH manifest reader. The input is the manifest's text. Whatever it
// holds, the reader ends with either an error and no representations, or representations whose
// segments all have absolute addresses, valid byte ranges and finite durations, no more of them
// than the limit, and a finite, non-negative duration.
#include "FuzzRequire.h"
#include "download/DashManifest.h"

#include <QByteArray>
#include <QUrl>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QUrl base(QStringLiteral("http://example.test/video/manifest.mpd"));
    const DashManifest manifest = DashManifest::parse(bytes, base);
    if (!manifest.isValid()) {
        FUZZ_REQUIRE(manifest.representations().isEmpty());
        return 0;
    }
    FUZZ_REQUIRE(!manifest.representations().isEmpty());
    FUZZ_REQUIRE(std::isfinite(manifest.duration()) && manifest.duration() >= 0);
    for (const DashManifest::Representation& rep : manifest.representations()) {
        FUZZ_REQUIRE(!rep.segments.isEmpty());
        FUZZ_REQUIRE(rep.segments.size() <= DashManifest::MaxSegments);
        for (const DashManifest::Segment& segment : rep.segments) {
            FUZZ_REQUIRE(!segment.uri.isRelative());
            FUZZ_REQUIRE(segment.offset >= 0 && segment.length >= -1);
            FUZZ_REQUIRE(std::isfinite(segment.duration));
        }
    }
    const int audio = manifest.bestAudio();
    FUZZ_REQUIRE(audio < manifest.representations().size());
    FUZZ_REQUIRE(audio < 0 || manifest.representations()[audio].kind == DashManifest::Kind::Audio);
    return 0;
}
