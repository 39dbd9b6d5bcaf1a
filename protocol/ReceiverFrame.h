#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How a writer hands one text to the application's receiver: the payload length as 4 bytes
// big-endian, one byte naming the box ('M' for the message text, 'C' for the content-type
// receiver), then the payload, one character per byte. The receiver, the capture helper, the
// native messaging host and tessaly-send all write or read it, so it needs nothing but the
// standard library.
namespace ReceiverFrame {

inline constexpr std::int64_t MaxTextLength = 1048576;
inline constexpr int HeaderLength = 5;
inline constexpr char BoxMessage = 'M';
inline constexpr char BoxContentType = 'C';
// The socket's file name in the user's runtime folder; it keeps the designed caption.
inline constexpr char SocketName[] = "PSnifferVC_SnifferVC_frmMessage";

// The header of a frame holding `length` bytes; false (and nothing written) when the text is
// longer than MaxTextLength.
inline bool writeHeader(char (&header)[HeaderLength], std::size_t length, char box) {
    if (length > std::size_t(MaxTextLength))
        return false;
    const auto n = std::uint32_t(length);
    header[0] = char(n >> 24);
    header[1] = char(n >> 16);
    header[2] = char(n >> 8);
    header[3] = char(n);
    header[4] = box;
    return true;
}

// One frame as a writer sends it; empty when the text is longer than MaxTextLength.
inline std::string frame(char box, std::string_view text) {
    char header[HeaderLength];
    if (!writeHeader(header, text.size(), box))
        return std::string();
    std::string bytes(header, HeaderLength);
    bytes.append(text);
    return bytes;
}

// The payload length a complete header announces, or -1 when the frame is refused (too long,
// or a box that does not exist).
inline std::int64_t payloadLength(const char (&header)[HeaderLength]) {
    const std::uint32_t length = std::uint32_t(std::uint8_t(header[0])) << 24 |
                                 std::uint32_t(std::uint8_t(header[1])) << 16 |
                                 std::uint32_t(std::uint8_t(header[2])) << 8 |
                                 std::uint32_t(std::uint8_t(header[3]));
    const char box = header[4];
    if (length > std::uint64_t(MaxTextLength) || (box != BoxMessage && box != BoxContentType))
        return -1;
    return std::int64_t(length);
}

} // namespace ReceiverFrame
