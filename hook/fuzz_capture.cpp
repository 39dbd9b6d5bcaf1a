// libFuzzer target over the packet-to-text path. The input is a run of records
//   [link and clock byte] [length, 2 bytes little-endian] [frame]
// fed to one decoder with small limits, so that the bounds are reached often. Every text must
// keep its form, and nothing may grow past its limit.
#include "CaptureDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr int LinkTypes[] = {capture::LinkEthernet, capture::LinkLinuxSll, capture::LinkLinuxSll2,
                             capture::LinkRaw,      capture::LinkNull,     capture::LinkLoop,
                             capture::LinkIpv4,     capture::LinkIpv6};
constexpr std::size_t LinkCount = sizeof LinkTypes / sizeof LinkTypes[0];

void Require(bool condition) {
    if (!condition)
        std::abort();
}

bool EndsWithHandle(std::string_view text) {
    // "...socketHandle: <digits>\r\n"
    if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n")
        return false;
    text.remove_suffix(2);
    std::size_t digits = 0;
    while (digits < text.size() && text[text.size() - 1 - digits] >= '0' &&
           text[text.size() - 1 - digits] <= '9')
        ++digits;
    text.remove_suffix(digits);
    return digits > 0 && text.size() >= 14 && text.substr(text.size() - 14) == "socketHandle: ";
}

// No control byte but TAB, and CR and LF only as a CR LF line end.
bool OnlyHeaderBytes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            if (i + 1 == text.size() || text[i + 1] != '\n')
                return false;
            ++i;
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    capture::Limits limits;
    limits.maxConnections = 8;
    limits.idleSeconds = 30;
    limits.maxHeaderBlock = 2048;
    limits.maxOutOfOrderBytes = 4096;
    limits.maxOutOfOrderSegments = 6;
    limits.maxRtmpMessage = 1024;
    limits.maxRtmpChunkStreams = 4;
    limits.maxBufferedBytes = 16384;

    capture::CaptureDecoder decoder(
        [&limits](std::string_view text) {
            if (text.substr(0, 5) == "1935 ") {
                Require(text.size() <= 20 + limits.maxRtmpMessage);
                for (const char c : text)
                    Require(c >= 0x20 && c <= 0x7E);
            } else {
                Require(EndsWithHandle(text));
                Require(OnlyHeaderBytes(text));
                // The block, its line ends made CR LF, and the handle line.
                Require(text.size() <= 2 * limits.maxHeaderBlock + 40);
            }
        },
        limits,
        // Half the connections are someone else's, so that refusing one mid-stream is reached.
        [](const capture::Endpoints& connection) {
            Require(connection.family == 4 || connection.family == 6);
            return ((connection.portA ^ connection.portB) & 1) == 0;
        });

    std::int64_t now = 1000;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t control = data[at];
        const std::size_t length = std::size_t(data[at + 1]) | std::size_t(data[at + 2]) << 8;
        at += 3;
        const std::size_t frame = length < size - at ? length : size - at;
        now += control / LinkCount / 4; // now and then, time moves on
        decoder.packet(LinkTypes[control % LinkCount], data + at, frame, now);
        at += frame;
        Require(decoder.bufferedBytes() <= limits.maxBufferedBytes);
        Require(decoder.connectionCount() <= limits.maxConnections);
        if (control == 0xFF)
            decoder.expire(now);
    }
    return 0;
}
