/*
 * Follows the client side of an RTMP connection and emits its commands as text. It steps over the
 * handshake, then reads chunk headers and payloads, tracking each chunk stream's message length,
 * type and fill. Only chunk-size, abort and AMF command bodies are collected, against a shared
 * budget and size limit. Finished commands pass through CommandText, which cuts play commands
 * after their path. Whenever the framing cannot be followed, stop() drops every stream and all
 * later input is ignored. skippable() and gap() let captured-but-missing bytes be stepped over
 * without losing sync.
 */
#include "Streams.h"

#include <algorithm>
#include <cstring>

namespace capture {

namespace {

// C0 (the version byte) and C1, then C2 once the server's S1 has arrived.
constexpr std::uint64_t HandshakeLength = 1 + 1536 + 1536;
// Only a first handshake byte of this value is treated as readable RTMP.
constexpr std::uint8_t PlainRtmpVersion = 3;
// A larger announced chunk size is capped to this.
constexpr std::uint32_t MaxChunkSize = 0xFFFFFF;
constexpr std::uint32_t ExtendedTimestamp = 0xFFFFFF;

// Message types the client's commands and their framing travel in.
constexpr std::uint8_t SetChunkSize = 1;
constexpr std::uint8_t AbortMessage = 2;
constexpr std::uint8_t Amf3Command = 17;
constexpr std::uint8_t Amf0Command = 20;

// Bounds recursion through nested objects and arrays in SkipValue.
constexpr int MaxAmfDepth = 16;

std::uint32_t Be16(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 8 | p[1];
}
std::uint32_t Be24(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}
std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Compares against length - at instead of at + n, so a huge n cannot overflow into a false pass.
bool Need(std::size_t at, std::size_t n, std::size_t length) {
    return at <= length && n <= length - at;
}

bool SkipValue(const std::uint8_t* body, std::size_t length, std::size_t& at, int depth);

// Object properties up to the end marker (an empty key, then 0x09).
bool SkipProperties(const std::uint8_t* body, std::size_t length, std::size_t& at, int depth) {
    while (true) {
        if (!Need(at, 2, length))
            return false;
        // A zero key length marks the end marker, which must then be followed by 0x09.
        const std::size_t key = Be16(body + at);
        at += 2;
        if (key == 0) {
            if (!Need(at, 1, length) || body[at] != 0x09)
                return false;
            ++at;
            return true;
        }
        if (!Need(at, key, length))
            return false;
        at += key;
        if (!SkipValue(body, length, at, depth + 1))
            return false;
    }
}

// Steps over one AMF0 value; false when the bytes end first or hold something unknown.
bool SkipValue(const std::uint8_t* body, std::size_t length, std::size_t& at, int depth) {
    if (depth > MaxAmfDepth || !Need(at, 1, length))
        return false;
    const std::uint8_t marker = body[at++];
    std::size_t n = 0;
    switch (marker) {
    case 0x00: // number
        n = 8;
        break;
    case 0x01: // boolean
        n = 1;
        break;
    case 0x02: // string
        if (!Need(at, 2, length))
            return false;
        // A string is a 2-byte length then its bytes, so a length of 5 gives n = 7.
        n = 2 + Be16(body + at);
        break;
    case 0x03: // object
        return SkipProperties(body, length, at, depth);
    case 0x05: // null
    case 0x06: // undefined
    case 0x0D: // unsupported
        n = 0;
        break;
    case 0x07: // reference
        n = 2;
        break;
    case 0x08: // ECMA array: a count that nobody trusts, then properties
        if (!Need(at, 4, length))
            return false;
        at += 4;
        return SkipProperties(body, length, at, depth);
    case 0x0A: { // strict array
        if (!Need(at, 4, length))
            return false;
        const std::uint32_t count = Be32(body + at);
        at += 4;
        // Each element uses at least its marker byte, so a bogus large count fails through Need
        // once the bytes run out.
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!SkipValue(body, length, at, depth + 1))
                return false;
        }
        return true;
    }
    case 0x0B: // date
        n = 10;
        break;
    case 0x0C: // long string
    case 0x0F: // XML document
        if (!Need(at, 4, length))
            return false;
        n = 4 + std::size_t(Be32(body + at));
        break;
    case 0x10: // typed object: a class name, then properties
        if (!Need(at, 2, length))
            return false;
        n = 2 + Be16(body + at);
        if (!Need(at, n, length))
            return false;
        at += n;
        return SkipProperties(body, length, at, depth);
    default:
        return false;
    }
    if (!Need(at, n, length))
        return false;
    at += n;
    return true;
}

// Where a play command's play path ends: after the name, the transaction number, the command
// object and the path string. 0 when the body is no play command or cannot be read so far.
std::size_t PlayPathEnd(const std::uint8_t* body, std::size_t length) {
    // The command name, encoded as an AMF0 string.
    static const std::uint8_t Play[] = {0x02, 0x00, 0x04, 'p', 'l', 'a', 'y'};
    if (length < sizeof Play || std::memcmp(body, Play, sizeof Play) != 0)
        return 0;
    std::size_t at = sizeof Play;
    // The transaction number is a number marker plus 8 bytes, 9 in all.
    if (!Need(at, 9, length) || body[at] != 0x00)
        return 0;
    at += 9;
    // The command object is stepped over as any single value, whatever its type.
    if (!SkipValue(body, length, at, 0) || !Need(at, 1, length))
        return 0;
    std::size_t n = 0;
    // n counts the marker and length field: a path string of length 5 gives 3 + 5 = 8.
    if (body[at] == 0x02 && Need(at, 3, length))
        n = 3 + Be16(body + at + 1);
    else if (body[at] == 0x0C && Need(at, 5, length))
        n = 5 + std::size_t(Be32(body + at + 1));
    else
        return 0;
    return Need(at, n, length) ? at + n : 0;
}

} // namespace

RtmpStream::RtmpStream(const StreamContext& context, std::string prefix, bool streamStart)
    : m_context(context), m_prefix(std::move(prefix)),
      // Joined midway, the chunk boundaries cannot be found again.
      m_state(streamStart ? State::Handshake : State::Ignore), m_remaining(HandshakeLength) {}

RtmpStream::~RtmpStream() {
    for (ChunkStream& stream : m_streams)
        release(stream);
}

std::string RtmpStream::CommandText(const std::string& prefix, const std::uint8_t* body,
                                    std::size_t length) {
    // When PlayPathEnd returns 0, the whole body is written out.
    const std::size_t playEnd = PlayPathEnd(body, length);
    const std::size_t end = playEnd ? playEnd : length;
    std::string text;
    text.reserve(prefix.size() + end);
    text.append(prefix);
    for (std::size_t i = 0; i < end; ++i) {
        const std::uint8_t c = body[i];
        // Bytes outside printable ASCII appear as '.', so binary fields cannot break the text.
        text.push_back(c < 0x20 || c > 0x7E ? '.' : char(c));
    }
    return text;
}

// Returns the body's bytes to the shared budget; shrink_to_fit frees the capacity as well.
void RtmpStream::release(ChunkStream& stream) {
    m_context.budget.release(stream.body.size());
    stream.body.clear();
    stream.body.shrink_to_fit();
}

// desyncs rises only on the first stop, since a stream already in Ignore is skipped. A handshake
// that fails the version check sets Ignore directly and is not counted.
void RtmpStream::stop() {
    if (m_state != State::Ignore)
        ++m_context.counters.desyncs;
    m_state = State::Ignore;
    for (ChunkStream& stream : m_streams)
        release(stream);
    m_streams.clear();
    m_current = nullptr;
}

// Payload bytes can be skipped only while the message is not collected, because a collected body
// would then have a hole.
std::uint64_t RtmpStream::skippable() const {
    switch (m_state) {
    case State::Handshake:
        return m_remaining;
    case State::Payload:
        return m_current && !m_current->collect ? m_remaining : 0;
    case State::Ignore:
        return SkipAll;
    default:
        return 0;
    }
}

// Missing bytes within skippable() advance the handshake or payload as if read; more than that
// loses the framing and stops the stream.
void RtmpStream::gap(std::uint64_t length) {
    if (m_state == State::Ignore || length == 0)
        return;
    if (length <= skippable()) {
        m_remaining -= length;
        if (m_state == State::Payload)
            m_current->filled += std::uint32_t(length);
        if (m_remaining == 0) {
            // A message ends here only if this chunk filled it; a collected message never reaches
            // this point, because a payload gap cannot cover it.
            if (m_state == State::Payload && m_current->filled == m_current->length)
                m_current->inMessage = false;
            m_state = State::Header;
            m_headerFill = 0;
            m_current = nullptr;
        }
        return;
    }
    stop();
}

RtmpStream::ChunkStream* RtmpStream::find(std::uint32_t id, bool create) {
    for (ChunkStream& stream : m_streams) {
        if (stream.id == id)
            return &stream;
    }
    if (!create || m_streams.size() >= m_context.limits.maxRtmpChunkStreams)
        return nullptr;
    // Reserving the limit up front means emplace_back never reallocates, so pointers such as
    // m_current stay valid.
    if (m_streams.empty())
        m_streams.reserve(m_context.limits.maxRtmpChunkStreams);
    m_streams.emplace_back();
    m_streams.back().id = id;
    return &m_streams.back();
}

// Returns how many header bytes are still needed, growing the answer as each part is read. Format
// 0 with a one-byte basic header needs 1 + 11 = 12 bytes, or 16 when the timestamp field is
// 0xFFFFFF.
int RtmpStream::headerMissing() const {
    if (m_headerFill == 0)
        return 1;
    const unsigned format = m_header[0] >> 6;
    const unsigned idForm = m_header[0] & 0x3F;
    // The low six bits select the basic header length: 0 adds one id byte, 1 adds two.
    const std::size_t basic = idForm == 0 ? 2 : idForm == 1 ? 3 : 1;
    if (m_headerFill < basic)
        return int(basic - m_headerFill);
    static const std::size_t MessageHeader[] = {11, 7, 3, 0};
    std::size_t need = basic + MessageHeader[format];
    if (m_headerFill < need)
        return int(need - m_headerFill);
    bool extended = false;
    if (format < 3) {
        extended = Be24(m_header + basic) == ExtendedTimestamp;
    } else {
        // Format 3 carries no timestamp, so the extended flag is the one left by this stream's
        // last header.
        const std::uint32_t id = idForm == 0   ? 64u + m_header[1]
                                 : idForm == 1 ? 64u + m_header[1] + 256u * m_header[2]
                                               : idForm;
        for (const ChunkStream& stream : m_streams) {
            if (stream.id == id)
                extended = stream.extendedTimestamp;
        }
    }
    if (extended)
        need += 4;
    return int(need - m_headerFill);
}

bool RtmpStream::headerComplete() {
    const unsigned format = m_header[0] >> 6;
    const unsigned idForm = m_header[0] & 0x3F;
    const std::size_t basic = idForm == 0 ? 2 : idForm == 1 ? 3 : 1;
    // Two-byte form: 64 + b1, so b1 = 10 gives 74; three-byte form: 64 + b1 + 256·b2, so b1 = 1,
    // b2 = 2 gives 577.
    const std::uint32_t id = idForm == 0   ? 64u + m_header[1]
                             : idForm == 1 ? 64u + m_header[1] + 256u * m_header[2]
                                           : idForm;
    // Only format 0 may create a stream; other formats rely on the length and type it stored.
    ChunkStream* stream = find(id, format == 0);
    // Only a full header may open a chunk stream.
    if (!stream || (format != 0 && stream->length == 0 && stream->type == 0))
        return false;
    const std::uint8_t* fields = m_header + basic;
    if (format < 3) {
        stream->extendedTimestamp = Be24(fields) == ExtendedTimestamp;
        if (format < 2) {
            stream->length = Be24(fields + 3);
            stream->type = fields[6];
        }
        // A new header in the middle of a message ends that message.
        if (stream->inMessage) {
            release(*stream);
            stream->inMessage = false;
        }
    }
    if (!stream->inMessage) {
        stream->inMessage = true;
        stream->filled = 0;
        const std::uint8_t type = stream->type;
        // Every other message type is only counted through, never stored.
        stream->collect = type == SetChunkSize || type == AbortMessage || type == Amf0Command ||
                          type == Amf3Command;
        if (stream->collect && stream->length > m_context.limits.maxRtmpMessage) {
            stream->collect = false;
            ++m_context.counters.oversized;
        }
    }
    m_headerFill = 0;
    // A zero-length message completes at once. m_state is set first, so a stop() inside
    // messageComplete leaves Ignore in place.
    if (stream->length == stream->filled) {
        m_current = nullptr;
        m_state = State::Header;
        messageComplete(*stream); // may stop the stream
    } else {
        m_current = stream;
        // A chunk is at most m_chunkSize bytes: with chunk size 128, length 300 and 256 filled, 44
        // remain.
        m_remaining = std::min<std::uint64_t>(m_chunkSize, stream->length - stream->filled);
        m_state = State::Payload;
    }
    return true;
}

void RtmpStream::messageComplete(ChunkStream& stream) {
    stream.inMessage = false;
    if (!stream.collect)
        return;
    const auto* body = reinterpret_cast<const std::uint8_t*>(stream.body.data());
    const std::size_t length = stream.body.size();
    switch (stream.type) {
    case SetChunkSize:
        if (length >= 4) {
            // The top bit is masked off; a size of zero would make no progress, so it stops the
            // stream.
            const std::uint32_t size = Be32(body) & 0x7FFFFFFF;
            if (size == 0) {
                stop();
                return;
            }
            m_chunkSize = std::min(size, MaxChunkSize);
        }
        break;
    case AbortMessage:
        if (length >= 4) {
            // An abort drops another stream's partial message, but never the abort message's own
            // stream.
            if (ChunkStream* aborted = find(Be32(body), false)) {
                if (aborted != &stream) {
                    release(*aborted);
                    aborted->inMessage = false;
                }
            }
        }
        break;
    case Amf3Command:
    case Amf0Command: {
        std::size_t skip = 0;
        // An AMF3 command starts with a format byte; the command itself is AMF0.
        if (stream.type == Amf3Command && length > 0 && body[0] == 0)
            skip = 1;
        if (length > skip)
            m_context.emitRtmp(CommandText(m_prefix, body + skip, length - skip));
        break;
    }
    default:
        break;
    }
    release(stream);
}

// The third argument is not used.
void RtmpStream::data(const std::uint8_t* bytes, std::size_t length, bool) {
    while (length > 0) {
        switch (m_state) {
        case State::Ignore:
            return;
        case State::Handshake: {
            // RTMPE and anything that is not plain RTMP cannot be read.
            if (m_remaining == HandshakeLength && bytes[0] != PlainRtmpVersion) {
                m_state = State::Ignore;
                return;
            }
            const std::size_t take = std::size_t(std::min<std::uint64_t>(m_remaining, length));
            bytes += take;
            length -= take;
            m_remaining -= take;
            if (m_remaining == 0) {
                m_state = State::Header;
                m_headerFill = 0;
            }
            continue;
        }
        case State::Header: {
            const int missing = headerMissing();
            // Header bytes arrive in steps of at most headerMissing(), because the count needed
            // depends on the bytes already read.
            const std::size_t take = std::min<std::size_t>(std::size_t(missing), length);
            std::memcpy(m_header + m_headerFill, bytes, take);
            m_headerFill += take;
            bytes += take;
            length -= take;
            if (headerMissing() == 0 && !headerComplete()) {
                stop();
                return;
            }
            continue;
        }
        case State::Payload: {
            ChunkStream& stream = *m_current;
            const std::size_t take = std::size_t(std::min<std::uint64_t>(m_remaining, length));
            if (stream.collect) {
                // When the budget refuses, the partial body is dropped and the rest of the message
                // is only counted, so no incomplete command is emitted.
                if (m_context.budget.reserve(take)) {
                    stream.body.append(reinterpret_cast<const char*>(bytes), take);
                } else {
                    ++m_context.counters.oversized;
                    release(stream);
                    stream.collect = false;
                }
            }
            stream.filled += std::uint32_t(take);
            bytes += take;
            length -= take;
            m_remaining -= take;
            // State and m_current are reset before messageComplete, since a stop() there clears
            // m_streams, which holds stream.
            if (m_remaining == 0) {
                m_state = State::Header;
                m_headerFill = 0;
                m_current = nullptr;
                if (stream.filled == stream.length)
                    messageComplete(stream);
            }
            continue;
        }
        }
    }
}

} // namespace capture
