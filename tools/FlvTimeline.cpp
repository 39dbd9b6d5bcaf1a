/*
 * Walks a Flash video file tag by tag from the data offset its header gives, skipping each payload
 * by its declared size. Audio and video tags go to two StreamEnd trackers. The duration comes from
 * the first script tag that yields one, and a tag running past the end of the file sets truncated.
 * SavedWhole then compares the content's end with the announced duration. The unique_ptr closes
 * the file on every return.
 */
#include "FlvTimeline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace FlvTimeline {
namespace {

constexpr int TagAudio = 8;
constexpr int TagVideo = 9;
constexpr int TagScript = 18;
constexpr size_t TagHeaderBytes = 11;
constexpr size_t TagSizeFieldBytes = 4;
// A step between two tags of one stream longer than this is a gap, not the length of a frame.
constexpr int64_t LongestFrameMs = 1000;
// Only this much of the metadata tag is looked at; the duration comes first in practice.
constexpr size_t MetadataBytes = 1 << 20;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Most significant byte first: bytes 00 00 01 00 with count 4 give 256.
uint32_t bigEndian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The number stored under "duration" in an AMF0 onMetaData payload, or 0.
double metadataDuration(const std::vector<unsigned char>& payload) {
    static constexpr std::string_view Name("\x02\x00\x0aonMetaData", 13);
    static constexpr std::string_view Key("\x00\x08"
                                          "duration\x00",
                                          11);
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (!text.starts_with(Name))
        return 0;
    // The key is searched for after the name, within the bytes read, and the 8 bytes after it are
    // read as a big-endian IEEE double.
    const size_t at = text.find(Key, Name.size());
    if (at == std::string_view::npos || at + Key.size() + 8 > text.size())
        return 0;
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i)
        bits = (bits << 8) | payload[at + Key.size() + i];
    const double seconds = std::bit_cast<double>(bits);
    // NaN, infinity, zero and negative values all give 0, which callers read as no duration.
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

// The last timestamp of one stream and the step that led to it.
struct StreamEnd {
    int64_t tags = 0;
    int64_t lastMs = 0;
    int64_t stepMs = 0;

    // Only a step above 0 and up to LongestFrameMs counts as a frame length. Tags at 0, 23, 46 and
    // 2000 keep 23 (the 1954 step is a gap), so endMs is 2023.
    void add(int64_t ms) {
        if (tags > 0) {
            const int64_t step = ms - lastMs;
            if (step > 0 && step <= LongestFrameMs)
                stepMs = step;
        }
        lastMs = ms;
        ++tags;
    }
    int64_t endMs() const { return tags > 0 ? lastMs + stepMs : 0; }
};

} // namespace

Summary Read(const std::string& path) {
    Summary summary;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return summary;
    std::FILE* const f = file.get();
    if (fseeko(f, 0, SEEK_END) != 0)
        return summary;
    const off_t size = ftello(f);
    if (size < 0 || fseeko(f, 0, SEEK_SET) != 0)
        return summary;

    unsigned char header[9];
    if (std::fread(header, 1, sizeof header, f) != sizeof header ||
        std::memcmp(header, "FLV", 3) != 0)
        return summary;
    // The header's last four bytes give where the first tag's size field starts.
    const off_t dataOffset = bigEndian(header + 5, 4);
    // The header is followed by the size field of a tag that does not exist.
    off_t position = dataOffset + off_t(TagSizeFieldBytes);

    StreamEnd audio, video;
    bool haveMetadata = false;
    int64_t wholeTags = 0;
    while (position < size) {
        unsigned char tag[TagHeaderBytes];
        if (size - position < off_t(TagHeaderBytes) || fseeko(f, position, SEEK_SET) != 0 ||
            std::fread(tag, 1, sizeof tag, f) != sizeof tag) {
            summary.truncated = true;
            break;
        }
        // Only the low five bits carry the tag type.
        const int type = tag[0] & 0x1f;
        const off_t dataSize = bigEndian(tag + 1, 3);
        // The extended byte supplies the high 8 bits: 00 00 10 with extended byte 01 gives 16 +
        // 16777216 ms.
        const int64_t ms = int64_t(bigEndian(tag + 4, 3)) | (int64_t(tag[7]) << 24);
        const off_t next = position + off_t(TagHeaderBytes) + dataSize + off_t(TagSizeFieldBytes);
        // A next equal to size is a file that ends exactly after a tag's size field, which is
        // whole.
        if (next > size) {
            summary.truncated = true;
            break;
        }
        if (type == TagAudio) {
            audio.add(ms);
        } else if (type == TagVideo) {
            video.add(ms);
        } else if (type == TagScript && !haveMetadata) {
            // After the header read, the file stands at the payload's start. Only the first
            // MetadataBytes of a larger script tag are read.
            std::vector<unsigned char> payload(std::min<size_t>(size_t(dataSize), MetadataBytes));
            if (std::fread(payload.data(), 1, payload.size(), f) == payload.size()) {
                summary.durationSeconds = metadataDuration(payload);
                // A script tag without a usable duration leaves haveMetadata false, so a later
                // script tag is tried.
                haveMetadata = summary.durationSeconds > 0;
            }
        }
        // Every tag type counts here, so a file holding only script tags is still readable.
        ++wholeTags;
        position = next;
    }

    summary.readable = wholeTags > 0;
    summary.audioTags = audio.tags;
    summary.videoTags = video.tags;
    summary.endSeconds = double(std::max(audio.endMs(), video.endMs())) / 1000.0;
    return summary;
}

bool SavedWhole(const Summary& summary) {
    // Example: duration 60.2 and endSeconds 59.98 give 59.98 + 0.25 = 60.23 ≥ 60.2, so the file
    // counts as whole.
    return summary.readable && !summary.truncated && summary.durationSeconds > 0 &&
           summary.audioTags + summary.videoTags > 0 &&
           summary.endSeconds + WholeSlackSeconds >= summary.durationSeconds;
}

} // namespace FlvTimeline
