#pragma once

// Reads how far the content of a Flash video file reaches against the duration its onMetaData
// announces, so that the RTMP downloader can tell a stream saved whole from one that was cut.
// Plain C++ without Qt: rtmp.dll uses it too.
#include <cstdint>
#include <string>

namespace FlvTimeline {

struct Summary {
    // An FLV header followed by at least one whole tag.
    bool readable = false;
    // The file ends inside a tag (or before the size field that closes one).
    bool truncated = false;
    // Announced by onMetaData; 0 when there is none.
    double durationSeconds = 0;
    // Where the audio and video content ends: the time of each stream's last tag plus the
    // length of that stream's frames (the step between its last two tags), the later of the two.
    double endSeconds = 0;
    int64_t audioTags = 0;
    int64_t videoTags = 0;
};

// How far the content may fall short of the announced duration and still count as whole:
// encoders round the duration and count codec padding into it.
constexpr double WholeSlackSeconds = 0.25;

Summary Read(const std::string& path);

// A known duration, no tag cut off, and the content reaching that duration.
bool SavedWhole(const Summary& summary);

} // namespace FlvTimeline
