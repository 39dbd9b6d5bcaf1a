/*
 * Turns captured frames into TCP byte streams and hands them to per-direction parsers, whose text
 * goes to the sink only for connections the owner check accepted. A frame flows from packet, which
 * strips the link header, through readIp and readTcp into segment, which finds or creates the
 * Connection. Then deliver, feed, store and drain put the payload in sequence order. Segments that
 * arrive early are held in the direction's stored list, and their bytes are reserved from
 * m_budget, which the parsers share through m_context. m_recent orders connections by last use, so
 * eviction and expiry take from its back. m_reading names the connection being delivered, so the
 * emit callbacks know whose text they pass on.
 */
#include "CaptureDecoder.h"

#include "Streams.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace capture {

namespace {

constexpr std::uint16_t EtherIpv4 = 0x0800;
constexpr std::uint16_t EtherIpv6 = 0x86DD;
constexpr std::uint16_t EtherVlan = 0x8100;
constexpr std::uint16_t EtherQinQ = 0x88A8;
constexpr std::uint16_t EtherVlanOld = 0x9100;
// At most two stacked tags are skipped; if a third tag follows, its type is left in `type`,
// matches neither IP type, and the frame is counted as ignored.
constexpr int MaxVlanTags = 2;

// Bits of the TCP flags byte (header byte 13); ProtocolTcp is checked as the IPv4 protocol and as
// the IPv6 next header.
constexpr std::uint8_t TcpSyn = 0x02;
constexpr std::uint8_t TcpRst = 0x04;
constexpr std::uint8_t TcpAck = 0x10;
constexpr std::uint8_t ProtocolTcp = 6;
// Bounds the IPv6 extension-header walk in readIp.
constexpr int MaxIpv6Headers = 8;

constexpr std::uint16_t RtmpPort = 1935;
// A segment further ahead than any receive window is not part of the stream.
constexpr std::int64_t MaxAhead = std::int64_t(1) << 30;

// Network-order readers; Le32 serves only the loopback family word, which may be written
// little-endian.
std::uint16_t Be16(const std::uint8_t* p) {
    return std::uint16_t(p[0] << 8 | p[1]);
}
std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Sequence numbers wrap: the distance from `from` to `to`, either way.
std::int64_t SeqDistance(std::uint32_t to, std::uint32_t from) {
    // Casting the unsigned difference to int32 gives the short way round: to=5, from=0xFFFFFFFE
    // gives 7, and the reverse gives -7.
    return std::int32_t(to - from);
}

bool IsIpv6Family(std::uint32_t family) {
    // Linux, OpenBSD/NetBSD, FreeBSD, macOS
    return family == 10 || family == 24 || family == 28 || family == 30;
}

} // namespace

// These are exactly the link types packet has a case for.
bool IsSupportedLinkType(int linkType) {
    switch (linkType) {
    case LinkNull:
    case LinkEthernet:
    case LinkRaw:
    case LinkRawOpenBsd:
    case LinkRawFile:
    case LinkLoop:
    case LinkLinuxSll:
    case LinkIpv4:
    case LinkIpv6:
    case LinkLinuxSll2:
        return true;
    default:
        return false;
    }
}

// A segment held until the hole before it closes; its bytes can be fewer than length when the
// capture cut it short.
struct CaptureDecoder::Segment {
    std::uint32_t seq = 0;
    std::size_t length = 0; // on the wire; bytes may hold fewer
    std::string bytes;
};

// Per-direction reassembly: next is the sequence number expected next and means nothing until
// seqKnown; storedBytes sums the bytes of stored, for the per-direction limit.
struct CaptureDecoder::Direction {
    bool seqKnown = false;
    bool sawSyn = false;
    std::uint32_t next = 0;
    std::vector<Segment> stored;
    std::size_t storedBytes = 0;
    // Null once nothing of this direction is read.
    std::unique_ptr<StreamParser> parser;
};

// Owned by m_connections; recent is its own position in m_recent, so moving or erasing it there
// needs no search. owner caches the result of checkOwner.
struct CaptureDecoder::Connection {
    enum class Owner : std::uint8_t { Unknown, Accepted, Refused };

    // The exchange takes the connection's number from m_nextId, so a restarted connection on the
    // same ports gets a new one.
    explicit Connection(std::uint64_t id) : exchange(id) {}

    Key key;
    Owner owner = Owner::Unknown;
    std::int64_t lastSeen = 0;
    std::list<Connection*>::iterator recent;
    bool rtmp = false;
    int rtmpClient = 0;
    bool rtmpReadable = false;
    std::string rtmpPrefix;
    // Before the directions: their parsers refer to it.
    HttpExchange exchange;
    Direction directions[2];
};

// All 16 bytes of each address are compared, so IPv4 keys rely on their unused tail being zero, as
// readIp leaves it.
bool Endpoints::operator==(const Endpoints& other) const {
    return family == other.family && portA == other.portA && portB == other.portB &&
           std::memcmp(a, other.a, sizeof a) == 0 && std::memcmp(b, other.b, sizeof b) == 0;
}

// FNV-1a over the used address bytes (4 for IPv4, 16 otherwise) and both ports in big-endian
// order, with the family folded in last.
std::size_t CaptureDecoder::KeyHash::operator()(const Key& key) const {
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    const std::size_t size = key.family == 4 ? 4 : 16;
    mix(key.a, size);
    mix(key.b, size);
    const std::uint8_t ports[4] = {std::uint8_t(key.portA >> 8), std::uint8_t(key.portA),
                                   std::uint8_t(key.portB >> 8), std::uint8_t(key.portB)};
    mix(ports, sizeof ports);
    return std::size_t(h ^ key.family);
}

// The context holds references to the budget, counters, limits and both emit callbacks, so every
// parser built from it works against this decoder's state. Both callbacks count and forward only
// what mayEmit allows.
CaptureDecoder::CaptureDecoder(TextSink sink, const Limits& limits, OwnerCheck ownerCheck)
    : m_sink(std::move(sink)), m_ownerCheck(std::move(ownerCheck)), m_limits(limits),
      m_budget(limits.maxBufferedBytes) {
    m_emitHttp = [this](std::string_view text) {
        if (!mayEmit())
            return;
        ++m_counters.texts;
        ++m_counters.httpTexts;
        m_sink(text);
    };
    m_emitRtmp = [this](std::string_view text) {
        if (!mayEmit())
            return;
        ++m_counters.texts;
        ++m_counters.rtmpTexts;
        m_sink(text);
    };
    m_context.reset(new StreamContext{m_budget, m_counters, m_limits, m_emitHttp, m_emitRtmp});
}

// The body runs before any member is destroyed, so the budget and context the parsers refer to
// still exist while the connections go.
CaptureDecoder::~CaptureDecoder() {
    // The parsers give their buffers back to the budget as they go.
    m_connections.clear();
}

// Null data is treated as an empty capture, so each case that needs header bytes counts it as
// malformed. Version 0 means the link header names no version, and readIp decides.
void CaptureDecoder::packet(int linkType, const std::uint8_t* data, std::size_t captured,
                            std::int64_t now) {
    ++m_counters.packets;
    if (!data)
        captured = 0;
    std::size_t offset = 0;
    int version = 0; // of IP, when the link header names it
    switch (linkType) {
    case LinkEthernet: {
        if (captured < 14) {
            ++m_counters.malformed;
            return;
        }
        // The EtherType follows the two 6-byte MAC addresses.
        std::uint16_t type = Be16(data + 12);
        offset = 14;
        // Each tag is 4 bytes whose last two name the next type: one tag moves the IP header from
        // offset 14 to 18.
        for (int tags = 0;
             tags < MaxVlanTags && (type == EtherVlan || type == EtherQinQ || type == EtherVlanOld);
             ++tags) {
            if (captured < offset + 4) {
                ++m_counters.malformed;
                return;
            }
            type = Be16(data + offset + 2);
            offset += 4;
        }
        version = type == EtherIpv4 ? 4 : type == EtherIpv6 ? 6 : -1;
        break;
    }
    case LinkLinuxSll:
    case LinkLinuxSll2: {
        // The SLL header is 16 bytes with its protocol at offset 14; SLL2 is 20 bytes with its
        // protocol first.
        const std::size_t header = linkType == LinkLinuxSll ? 16 : 20;
        if (captured < header) {
            ++m_counters.malformed;
            return;
        }
        const std::uint16_t type = Be16(data + (linkType == LinkLinuxSll ? 14 : 0));
        offset = header;
        version = type == EtherIpv4 ? 4 : type == EtherIpv6 ? 6 : -1;
        break;
    }
    case LinkNull:
    case LinkLoop: {
        if (captured < 4) {
            ++m_counters.malformed;
            return;
        }
        // Written in the capturing host's byte order, which need not be ours.
        const std::uint32_t little = Le32(data);
        const std::uint32_t big = Be32(data);
        offset = 4;
        // The family word is read both ways, and a match under either reading chooses the version.
        version = little == 2 || big == 2 ? 4 : IsIpv6Family(little) || IsIpv6Family(big) ? 6 : -1;
        break;
    }
    case LinkRaw:
    case LinkRawOpenBsd:
    case LinkRawFile:
        break;
    case LinkIpv4:
        version = 4;
        break;
    case LinkIpv6:
        version = 6;
        break;
    default:
        ++m_counters.ignored;
        return;
    }
    if (version < 0) {
        ++m_counters.ignored;
        return;
    }
    Tcp tcp;
    if (!readIp(data + offset, captured - offset, tcp))
        return;
    // When the link header named a version, the IP header must agree with it.
    if (version != 0 && tcp.key.family != version) {
        ++m_counters.malformed;
        return;
    }
    segment(tcp, now);
}

// Checks the IP header and walks any IPv6 extension headers to find where TCP starts. The IP
// length field gives where the packet ends on the wire. Builds a key that is the same for both
// directions.
bool CaptureDecoder::readIp(const std::uint8_t* p, std::size_t size, Tcp& tcp) {
    if (size < 1) {
        ++m_counters.malformed;
        return false;
    }
    const int version = p[0] >> 4;
    std::uint8_t src[16] = {};
    std::uint8_t dst[16] = {};
    std::size_t addressSize = 0;
    std::size_t start = 0; // of the TCP header
    std::size_t end = 0;   // of the IP packet on the wire
    if (version == 4) {
        // The header length is in 32-bit words: 5 means 20 bytes.
        const std::size_t headerLength = std::size_t(p[0] & 0x0F) * 4;
        if (size < 20 || headerLength < 20 || headerLength > size) {
            ++m_counters.malformed;
            return false;
        }
        const std::size_t total = Be16(p + 2);
        if (total < headerLength) {
            ++m_counters.malformed;
            return false;
        }
        // A fragment: the offset or "more fragments" set. Not put back together.
        if ((Be16(p + 6) & 0x3FFF) != 0 || p[9] != ProtocolTcp) {
            ++m_counters.ignored;
            return false;
        }
        addressSize = 4;
        std::memcpy(src, p + 12, 4);
        std::memcpy(dst, p + 16, 4);
        start = headerLength;
        end = total;
    } else if (version == 6) {
        if (size < 40) {
            ++m_counters.malformed;
            return false;
        }
        const std::size_t payload = Be16(p + 4);
        if (payload == 0) { // a jumbogram
            ++m_counters.ignored;
            return false;
        }
        // The IPv6 header is a fixed 40 bytes; the payload length counts the extension headers
        // too.
        end = 40 + payload;
        std::uint8_t next = p[6];
        start = 40;
        for (int i = 0; next != ProtocolTcp; ++i) {
            if (i == MaxIpv6Headers) {
                ++m_counters.ignored;
                return false;
            }
            std::size_t length = 0;
            if (next == 0 || next == 43 || next == 60) { // hop-by-hop, routing, destination
                if (start + 2 > size) {
                    ++m_counters.malformed;
                    return false;
                }
                // These headers count 8-byte units beyond the first 8: a length byte of 1 means 16
                // bytes. The authentication header counts 4-byte units less 2: a length byte of 4
                // means 24.
                length = (std::size_t(p[start + 1]) + 1) * 8;
            } else if (next == 51) { // authentication header
                if (start + 2 > size) {
                    ++m_counters.malformed;
                    return false;
                }
                length = (std::size_t(p[start + 1]) + 2) * 4;
            } else { // a fragment, or not TCP
                ++m_counters.ignored;
                return false;
            }
            // The first byte of each extension header names the header after it.
            next = p[start];
            start += length;
            if (start > size || start > end) {
                ++m_counters.malformed;
                return false;
            }
        }
        addressSize = 16;
        std::memcpy(src, p + 8, 16);
        std::memcpy(dst, p + 24, 16);
    } else {
        ++m_counters.malformed;
        return false;
    }
    if (end < start) {
        ++m_counters.malformed;
        return false;
    }
    // Ethernet pads short frames: the IP length decides. A short capture holds less.
    const std::size_t captured = (end < size ? end : size) - start;
    // readTcp gets both the bytes in hand and the length on the wire, so payload the capture
    // dropped becomes a parser gap and does not break sequence tracking.
    if (!readTcp(p + start, captured, end - start, tcp))
        return false;

    // The same key for both directions: the lower endpoint is A.
    int order = std::memcmp(src, dst, addressSize);
    // Equal addresses fall back to the ports; if those are equal too, both directions count as
    // from A.
    if (order == 0)
        order = tcp.srcPort < tcp.dstPort ? -1 : tcp.srcPort > tcp.dstPort ? 1 : 0;
    tcp.fromA = order <= 0;
    tcp.key.family = std::uint8_t(version);
    // IPv4 addresses copy their zeroed tail along, which keeps equal keys byte-identical.
    std::memcpy(tcp.key.a, tcp.fromA ? src : dst, 16);
    std::memcpy(tcp.key.b, tcp.fromA ? dst : src, 16);
    tcp.key.portA = tcp.fromA ? tcp.srcPort : tcp.dstPort;
    tcp.key.portB = tcp.fromA ? tcp.dstPort : tcp.srcPort;
    return true;
}

bool CaptureDecoder::readTcp(const std::uint8_t* p, std::size_t captured, std::size_t length,
                             Tcp& tcp) {
    if (captured < 20) {
        ++m_counters.malformed;
        return false;
    }
    // The data offset is in 32-bit words, and the header must fit both the captured bytes and the
    // wire length. Payload counts are what is left of each.
    const std::size_t headerLength = std::size_t(p[12] >> 4) * 4;
    if (headerLength < 20 || headerLength > captured || headerLength > length) {
        ++m_counters.malformed;
        return false;
    }
    tcp.srcPort = Be16(p);
    tcp.dstPort = Be16(p + 2);
    tcp.seq = Be32(p + 4);
    tcp.flags = p[13];
    tcp.payload = p + headerLength;
    tcp.captured = captured - headerLength;
    tcp.length = length - headerLength;
    return true;
}

// Evicts from the back of m_recent, the least recently seen, until there is room. With a limit of
// zero every connection is evicted, and the new one is still added.
CaptureDecoder::Connection* CaptureDecoder::create(const Tcp& tcp, std::int64_t now) {
    while (!m_recent.empty() && m_connections.size() >= m_limits.maxConnections) {
        remove(m_recent.back());
        ++m_counters.evicted;
    }
    auto owned = std::make_unique<Connection>(m_nextId++);
    Connection* connection = owned.get();
    connection->key = tcp.key;
    connection->lastSeen = now;
    const Key& key = tcp.key;
    // RTMP is recognised by port alone, on either side.
    if (key.portA == RtmpPort || key.portB == RtmpPort) {
        connection->rtmp = true;
        // The client sends to port 1935; A to B is direction 0.
        connection->rtmpClient = key.portB == RtmpPort ? 0 : 1;
        const std::uint8_t* server = connection->rtmpClient == 0 ? key.b : key.a;
        // The IPv4-mapped IPv6 prefix: ten zero bytes and two 0xFF bytes, with the IPv4 address in
        // the last four.
        static const std::uint8_t Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        const std::uint8_t* v4 = nullptr;
        if (key.family == 4)
            v4 = server;
        else if (std::memcmp(server, Mapped, sizeof Mapped) == 0)
            v4 = server + 12;
        // The address column holds an IPv4 address; an IPv6 one does not fit it.
        if (v4) {
            char prefix[32];
            char address[16];
            std::snprintf(address, sizeof address, "%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]);
            // The port padded to 5 columns and the address to 15, so the prefix is 20 characters
            // wide.
            std::snprintf(prefix, sizeof prefix, "%-5u%-15s", unsigned(RtmpPort), address);
            connection->rtmpPrefix = prefix;
            connection->rtmpReadable = true;
        }
    }
    // Front is most recent; expire and create take from the back.
    m_recent.push_front(connection);
    connection->recent = m_recent.begin();
    m_connections.emplace(tcp.key, std::move(owned));
    ++m_counters.connections;
    return connection;
}

// The stored bytes go back to the budget first. The key is copied because erasing destroys the
// Connection that holds it, along with its parsers.
void CaptureDecoder::remove(Connection* connection) {
    dropStored(connection->directions[0]);
    dropStored(connection->directions[1]);
    m_recent.erase(connection->recent);
    const Key key = connection->key;
    m_connections.erase(key);
}

// segment moves every touched connection to the front, so lastSeen only grows toward the front,
// and the loop can stop at the first connection recent enough.
void CaptureDecoder::expire(std::int64_t now) {
    while (!m_recent.empty() && m_recent.back()->lastSeen < now - m_limits.idleSeconds) {
        remove(m_recent.back());
        ++m_counters.expired;
    }
}

// Without a check function, every connection is accepted.
void CaptureDecoder::checkOwner(Connection& connection) {
    bool accepted = true;
    if (m_ownerCheck) {
        ++m_counters.ownerChecks;
        accepted = m_ownerCheck(connection.key);
        if (!accepted)
            ++m_counters.foreign;
    }
    connection.owner = accepted ? Connection::Owner::Accepted : Connection::Owner::Refused;
}

// Text is passed on only while deliver runs for an accepted connection; anything a parser produces
// when m_reading is null is dropped uncounted.
bool CaptureDecoder::mayEmit() {
    Connection* connection = m_reading;
    if (!connection)
        return false;
    if (connection->owner == Connection::Owner::Accepted)
        return true;
    ++m_counters.withheld;
    return false;
}

// Stored segments belong to the old stream and are dropped. A refused connection gets no parser,
// and RTMP parses only the client direction whose prefix could be built. Otherwise the HTTP parser
// shares the connection's exchange. streamStart tells the parser whether it saw the stream begin.
void CaptureDecoder::startParser(Connection& connection, int direction, bool streamStart) {
    Direction& d = connection.directions[direction];
    dropStored(d);
    if (connection.owner == Connection::Owner::Refused) {
        d.parser.reset();
    } else if (connection.rtmp) {
        if (direction == connection.rtmpClient && connection.rtmpReadable)
            d.parser = std::make_unique<RtmpStream>(*m_context, connection.rtmpPrefix, streamStart);
        else
            d.parser.reset();
    } else {
        d.parser = std::make_unique<HttpStream>(*m_context, connection.exchange, streamStart);
    }
}

void CaptureDecoder::segment(const Tcp& tcp, std::int64_t now) {
    ++m_counters.segments;
    const bool syn = tcp.flags & TcpSyn;
    const int direction = tcp.fromA ? 0 : 1;
    Connection* connection = nullptr;
    if (const auto found = m_connections.find(tcp.key); found != m_connections.end())
        connection = found->second.get();

    // A client's SYN that is not a repeat starts the connection afresh: same addresses and
    // ports, a new connection with a new number.
    if (connection && syn && !(tcp.flags & TcpAck)) {
        const Direction& d = connection->directions[direction];
        // A repeated SYN matches what was recorded: SYN seq 1000 set next to 1001, so a resent SYN
        // 1000 keeps the connection.
        if (!(d.sawSyn && d.next == tcp.seq + 1)) {
            remove(connection);
            connection = nullptr;
        }
    }
    if (!connection) {
        // A RST, or an empty non-SYN segment such as a bare ACK, never opens a connection.
        if ((tcp.flags & TcpRst) || (!syn && tcp.length == 0))
            return;
        connection = create(tcp, now);
        // Asked at once, while the sockets are most likely still there: a short exchange may
        // be over, and its sockets gone, by the time it has something to report.
        checkOwner(*connection);
    } else {
        // Moving it to the front keeps m_recent in order of last use.
        m_recent.splice(m_recent.begin(), m_recent, connection->recent);
        connection->lastSeen = now;
    }
    if (tcp.flags & TcpRst) {
        remove(connection);
        return;
    }

    Direction& d = connection->directions[direction];
    std::uint32_t seq = tcp.seq;
    if (syn) {
        // The same repeat test covers the SYN-ACK direction; only a new SYN resets the direction
        // and its parser.
        if (!(d.sawSyn && d.next == seq + 1)) {
            d.sawSyn = true;
            d.seqKnown = true;
            d.next = seq + 1;
            startParser(*connection, direction, true);
        }
        ++seq; // the SYN takes one sequence number; data sent with it follows
    }
    if (tcp.length > 0) {
        // Set only for this call, so the emit callbacks can see which connection's owner decides.
        m_reading = connection;
        deliver(*connection, direction, seq, tcp.payload, tcp.captured, tcp.length);
        m_reading = nullptr;
        // Nothing more of a refused connection is read, in either direction.
        if (connection->owner == Connection::Owner::Refused) {
            for (Direction& each : connection->directions) {
                dropStored(each);
                each.parser.reset();
            }
        }
    }
    // A FIN needs nothing: a late segment may still follow it, and idle connections expire.
}

void CaptureDecoder::deliver(Connection& connection, int direction, std::uint32_t seq,
                             const std::uint8_t* data, std::size_t captured, std::size_t length) {
    Direction& d = connection.directions[direction];
    if (!d.seqKnown) {
        // Joined midway: the stream starts here as far as we know.
        d.seqKnown = true;
        d.next = seq;
        startParser(connection, direction, false);
    }
    while (true) {
        StreamParser* parser = d.parser.get();
        if (!parser || parser->skippable() == StreamParser::SkipAll) {
            dropStored(d);
            return;
        }
        // Negative means the segment starts before next and overlaps bytes already fed; positive
        // means a hole lies ahead of it.
        std::int64_t offset = SeqDistance(seq, d.next);
        if (offset + std::int64_t(length) <= 0)
            return; // all of it seen before
        if (offset > 0 && std::uint64_t(offset) <= parser->skippable()) {
            // The hole lies inside bytes the parser skips anyway.
            parser->gap(std::uint64_t(offset));
            d.next += std::uint32_t(offset);
            offset = 0;
        }
        if (offset <= 0) {
            // With next=1000, seq=990 and length 30, trim is 10: 20 bytes are fed and next becomes
            // 1020. segmentStart is false because the segment's own first byte was skipped.
            const std::size_t trim = std::size_t(-offset);
            feed(d, data + (trim < captured ? trim : captured),
                 trim < captured ? captured - trim : 0, length - trim, trim == 0);
            drain(d);
            return;
        }
        // Too far ahead to be this stream's data, so it is dropped without being stored.
        if (offset > MaxAhead)
            return;
        if (store(d, seq, data, captured, length))
            return;
        // No room to wait for the hole: give it up.
        ++m_counters.holesSkipped;
        // With nothing stored, the hole can only be skipped up to this segment, and the loop then
        // feeds it.
        if (d.stored.empty()) {
            parser->gap(std::uint64_t(offset));
            d.next = seq;
            continue;
        }
        // Otherwise next jumps to the nearest stored segment, drain feeds what it can, and the
        // loop retries this segment against the new next.
        std::size_t earliest = 0;
        for (std::size_t i = 1; i < d.stored.size(); ++i) {
            if (SeqDistance(d.stored[i].seq, d.next) < SeqDistance(d.stored[earliest].seq, d.next))
                earliest = i;
        }
        const std::int64_t skip = SeqDistance(d.stored[earliest].seq, d.next);
        if (skip > 0) {
            parser->gap(std::uint64_t(skip));
            d.next += std::uint32_t(skip);
        }
        drain(d);
    }
}

// The bytes in hand go to the parser, and any wire length beyond them becomes a gap. next always
// advances by the full wire length.
void CaptureDecoder::feed(Direction& d, const std::uint8_t* data, std::size_t captured,
                          std::size_t length, bool segmentStart) {
    if (captured > 0)
        d.parser->data(data, captured, segmentStart);
    if (length > captured)
        d.parser->gap(length - captured); // cut short by the capture
    d.next += std::uint32_t(length);
}

// Refuses when the segment count, the per-direction bytes or the shared budget would be exceeded.
// Short-circuiting means the budget is reserved only when the other limits pass, and the amount
// reserved is what drain and dropStored release.
bool CaptureDecoder::store(Direction& d, std::uint32_t seq, const std::uint8_t* data,
                           std::size_t captured, std::size_t length) {
    if (d.stored.size() >= m_limits.maxOutOfOrderSegments ||
        d.storedBytes + captured > m_limits.maxOutOfOrderBytes || !m_budget.reserve(captured))
        return false;
    Segment segment;
    segment.seq = seq;
    segment.length = length;
    segment.bytes.assign(reinterpret_cast<const char*>(data), captured);
    d.stored.push_back(std::move(segment));
    d.storedBytes += captured;
    return true;
}

// Repeatedly takes the stored segment nearest to next. It is fed if it starts at or before next,
// or if the hole before it lies within bytes the parser skips anyway.
void CaptureDecoder::drain(Direction& d) {
    while (!d.stored.empty()) {
        StreamParser* parser = d.parser.get();
        if (!parser || parser->skippable() == StreamParser::SkipAll) {
            dropStored(d);
            return;
        }
        std::size_t best = 0;
        std::int64_t offset = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < d.stored.size(); ++i) {
            const std::int64_t o = SeqDistance(d.stored[i].seq, d.next);
            if (o < offset) {
                offset = o;
                best = i;
            }
        }
        if (offset > 0) {
            if (std::uint64_t(offset) > parser->skippable())
                return; // the hole is still open
            parser->gap(std::uint64_t(offset));
            d.next += std::uint32_t(offset);
            offset = 0;
        }
        Segment segment = std::move(d.stored[best]);
        // Swap-with-last removal; order does not matter because each pass searches the whole list.
        if (best + 1 != d.stored.size())
            d.stored[best] = std::move(d.stored.back());
        d.stored.pop_back();
        d.storedBytes -= segment.bytes.size();
        m_budget.release(segment.bytes.size());

        const std::size_t trim = std::size_t(-offset);
        // A segment wholly covered by bytes already fed is dropped, after its budget was released.
        if (trim >= segment.length)
            continue; // nothing new in it
        const std::size_t captured = segment.bytes.size();
        feed(d,
             reinterpret_cast<const std::uint8_t*>(segment.bytes.data()) +
                 (trim < captured ? trim : captured),
             trim < captured ? captured - trim : 0, segment.length - trim, trim == 0);
    }
}

// Every stored segment's bytes go back to the shared budget before the list is emptied.
void CaptureDecoder::dropStored(Direction& d) {
    for (const Segment& segment : d.stored)
        m_budget.release(segment.bytes.size());
    d.stored.clear();
    d.storedBytes = 0;
}

} // namespace capture
