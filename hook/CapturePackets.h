#pragma once

// Builds captured frames by hand, byte for byte as they appear on the wire: TCP over IPv4 or
// IPv6 in Ethernet, Linux cooked (SLL, SLL2), BSD loopback or bare IP framing, and the RTMP
// handshake, chunks and AMF0 values that RTMP clients send. For the decoder's tests and the
// fuzzer's seeds.

#include "CaptureDecoder.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace capture::packets {

constexpr std::uint8_t Fin = 0x01;
constexpr std::uint8_t Syn = 0x02;
constexpr std::uint8_t Rst = 0x04;
constexpr std::uint8_t Psh = 0x08;
constexpr std::uint8_t Ack = 0x10;

inline void PutBe16(std::string& out, std::uint32_t value) {
    out.push_back(char(value >> 8));
    out.push_back(char(value));
}
inline void PutBe24(std::string& out, std::uint32_t value) {
    out.push_back(char(value >> 16));
    PutBe16(out, value);
}
inline void PutBe32(std::string& out, std::uint32_t value) {
    PutBe16(out, value >> 16);
    PutBe16(out, value);
}

struct Address {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
};

inline Address ParseAddress(const std::string& text) {
    Address address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1)
        return address;
    address.v6 = true;
    inet_pton(AF_INET6, text.c_str(), address.bytes.data());
    return address;
}

inline std::string TcpSegment(std::uint16_t sourcePort, std::uint16_t destinationPort,
                              std::uint32_t seq, std::uint32_t ack, std::uint8_t flags,
                              std::string_view payload) {
    std::string segment;
    PutBe16(segment, sourcePort);
    PutBe16(segment, destinationPort);
    PutBe32(segment, seq);
    PutBe32(segment, ack);
    segment.push_back(char(5 << 4)); // 20 bytes, no options
    segment.push_back(char(flags));
    PutBe16(segment, 65535); // window
    PutBe16(segment, 0);     // checksum: the decoder does not check it
    PutBe16(segment, 0);     // urgent pointer
    segment.append(payload);
    return segment;
}

// An IP packet around a TCP segment.
inline std::string IpPacket(const Address& source, const Address& destination,
                            std::string_view segment) {
    std::string packet;
    if (!source.v6) {
        packet.push_back(char(0x45));
        packet.push_back(0);
        PutBe16(packet, std::uint32_t(20 + segment.size()));
        PutBe16(packet, 0x1234); // identification
        PutBe16(packet, 0x4000); // don't fragment
        packet.push_back(64);
        packet.push_back(6);
        PutBe16(packet, 0);
        packet.append(reinterpret_cast<const char*>(source.bytes.data()), 4);
        packet.append(reinterpret_cast<const char*>(destination.bytes.data()), 4);
    } else {
        PutBe32(packet, 0x60000000);
        PutBe16(packet, std::uint32_t(segment.size()));
        packet.push_back(6);
        packet.push_back(64);
        packet.append(reinterpret_cast<const char*>(source.bytes.data()), 16);
        packet.append(reinterpret_cast<const char*>(destination.bytes.data()), 16);
    }
    packet.append(segment);
    return packet;
}

// The IP packet in the framing of the given link type.
inline std::string Frame(int linkType, std::string_view ip) {
    const bool v6 = !ip.empty() && (std::uint8_t(ip[0]) >> 4) == 6;
    const std::uint16_t etherType = v6 ? 0x86DD : 0x0800;
    std::string frame;
    switch (linkType) {
    case LinkEthernet:
        frame.append(6, '\0'); // destination MAC: loopback's are zero
        frame.append(6, '\0');
        PutBe16(frame, etherType);
        break;
    case LinkLinuxSll:
        PutBe16(frame, 0);     // packet type: to us
        PutBe16(frame, 772);   // ARPHRD_LOOPBACK
        PutBe16(frame, 6);     // address length
        frame.append(8, '\0'); // address
        PutBe16(frame, etherType);
        break;
    case LinkLinuxSll2:
        PutBe16(frame, etherType);
        PutBe16(frame, 0);   // reserved
        PutBe32(frame, 1);   // interface index
        PutBe16(frame, 772); // ARPHRD_LOOPBACK
        frame.push_back(0);  // packet type
        frame.push_back(6);  // address length
        frame.append(8, '\0');
        break;
    case LinkNull: {
        const std::uint32_t family = v6 ? 10 : 2; // host order, here little-endian
        for (int i = 0; i < 4; ++i)
            frame.push_back(char(family >> (8 * i)));
        break;
    }
    case LinkLoop:
        PutBe32(frame, v6 ? 24 : 2);
        break;
    default: // the bare IP types
        break;
    }
    frame.append(ip);
    return frame;
}

// Both sides of one TCP connection; each call gives one packet (as a bare IP packet) and moves
// that side's sequence number past what it sent.
class TcpFlow {
public:
    TcpFlow(const std::string& client, std::uint16_t clientPort, const std::string& server,
            std::uint16_t serverPort, std::uint32_t clientIsn = 1000,
            std::uint32_t serverIsn = 500000)
        : m_client(ParseAddress(client)), m_server(ParseAddress(server)), m_clientPort(clientPort),
          m_serverPort(serverPort), m_clientIsn(clientIsn), m_serverIsn(serverIsn),
          m_clientNext(clientIsn + 1), m_serverNext(serverIsn + 1) {}

    std::string syn() const { return fromClient(m_clientIsn, Syn, {}); }
    std::string synAck() const { return fromServer(m_serverIsn, Syn | Ack, {}); }
    std::string client(std::string_view payload, std::uint8_t flags = Psh | Ack) {
        const std::string packet = fromClient(m_clientNext, flags, payload);
        m_clientNext += std::uint32_t(payload.size()) + ((flags & Fin) ? 1 : 0);
        return packet;
    }
    std::string server(std::string_view payload, std::uint8_t flags = Psh | Ack) {
        const std::string packet = fromServer(m_serverNext, flags, payload);
        m_serverNext += std::uint32_t(payload.size()) + ((flags & Fin) ? 1 : 0);
        return packet;
    }
    // At an offset from the first data byte, without moving anything.
    std::string clientAt(std::uint32_t offset, std::string_view payload,
                         std::uint8_t flags = Psh | Ack) const {
        return fromClient(m_clientIsn + 1 + offset, flags, payload);
    }
    std::string serverAt(std::uint32_t offset, std::string_view payload,
                         std::uint8_t flags = Psh | Ack) const {
        return fromServer(m_serverIsn + 1 + offset, flags, payload);
    }
    // Moves a side's position as if it had sent `length` bytes.
    void skipClient(std::uint32_t length) { m_clientNext += length; }
    void skipServer(std::uint32_t length) { m_serverNext += length; }
    std::uint32_t clientSent() const { return m_clientNext - m_clientIsn - 1; }
    std::uint32_t serverSent() const { return m_serverNext - m_serverIsn - 1; }

    std::string fromClient(std::uint32_t seq, std::uint8_t flags, std::string_view payload) const {
        return IpPacket(m_client, m_server,
                        TcpSegment(m_clientPort, m_serverPort, seq, m_serverNext, flags, payload));
    }
    std::string fromServer(std::uint32_t seq, std::uint8_t flags, std::string_view payload) const {
        return IpPacket(m_server, m_client,
                        TcpSegment(m_serverPort, m_clientPort, seq, m_clientNext, flags, payload));
    }

private:
    Address m_client;
    Address m_server;
    std::uint16_t m_clientPort;
    std::uint16_t m_serverPort;
    std::uint32_t m_clientIsn;
    std::uint32_t m_serverIsn;
    std::uint32_t m_clientNext;
    std::uint32_t m_serverNext;
};

// AMF0 values as RTMP clients encode their commands.
class Amf0 {
public:
    Amf0& string(std::string_view text) {
        m_bytes.push_back(0x02);
        return key(text);
    }
    // An object key: the 2-byte length and the bytes, without a marker.
    Amf0& key(std::string_view text) {
        PutBe16(m_bytes, std::uint32_t(text.size()));
        m_bytes.append(text);
        return *this;
    }
    Amf0& number(double value) {
        m_bytes.push_back(0x00);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        PutBe32(m_bytes, std::uint32_t(bits >> 32));
        PutBe32(m_bytes, std::uint32_t(bits));
        return *this;
    }
    Amf0& boolean(bool value) {
        m_bytes.push_back(0x01);
        m_bytes.push_back(value ? 1 : 0);
        return *this;
    }
    Amf0& null() {
        m_bytes.push_back(0x05);
        return *this;
    }
    Amf0& objectStart() {
        m_bytes.push_back(0x03);
        return *this;
    }
    Amf0& objectEnd() {
        m_bytes.append("\x00\x00\x09", 3);
        return *this;
    }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// The client's connect command as rtmpdump sends it.
inline std::string ConnectCommand(std::string_view app, std::string_view tcUrl) {
    return Amf0()
        .string("connect")
        .number(1.0)
        .objectStart()
        .key("app")
        .string(app)
        .key("flashVer")
        .string("LNX 10,0,32,18")
        .key("tcUrl")
        .string(tcUrl)
        .key("fpad")
        .boolean(false)
        .key("capabilities")
        .number(15.0)
        .key("audioCodecs")
        .number(3191.0)
        .key("videoCodecs")
        .number(252.0)
        .key("videoFunction")
        .number(1.0)
        .objectEnd()
        .bytes();
}

// play with the start time that follows the path.
inline std::string PlayCommand(std::string_view path, double transaction = 4.0,
                               double start = -2000.0) {
    return Amf0().string("play").number(transaction).null().string(path).number(start).bytes();
}

// The client's C0, C1 and C2: the version byte and two 1536-byte blocks.
inline std::string RtmpHandshake(std::uint8_t version = 3) {
    std::string bytes(1 + 1536 + 1536, '\0');
    bytes[0] = char(version);
    for (std::size_t i = 1; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    return bytes;
}

// A chunk's basic header for a chunk stream id of any size.
inline void PutBasicHeader(std::string& out, unsigned format, std::uint32_t chunkStream) {
    if (chunkStream >= 2 && chunkStream <= 63) {
        out.push_back(char(format << 6 | chunkStream));
    } else if (chunkStream <= 319) {
        out.push_back(char(format << 6));
        out.push_back(char(chunkStream - 64));
    } else {
        out.push_back(char(format << 6 | 1));
        out.push_back(char((chunkStream - 64) & 0xFF));
        out.push_back(char((chunkStream - 64) >> 8));
    }
}

// One message in chunks of chunkSize: a type-0 header (type 1 when `shortHeader`), then a
// one-byte type-3 header before every further chunk.
inline std::string RtmpMessage(std::uint32_t chunkStream, std::uint8_t type, std::uint32_t streamId,
                               std::string_view body, std::uint32_t chunkSize = 128,
                               std::uint32_t timestamp = 0, bool shortHeader = false) {
    std::string out;
    PutBasicHeader(out, shortHeader ? 1 : 0, chunkStream);
    const bool extended = timestamp >= 0xFFFFFF;
    PutBe24(out, extended ? 0xFFFFFF : timestamp);
    PutBe24(out, std::uint32_t(body.size()));
    out.push_back(char(type));
    if (!shortHeader) {
        for (int i = 0; i < 4; ++i) // little-endian stream id
            out.push_back(char(streamId >> (8 * i)));
    }
    if (extended)
        PutBe32(out, timestamp);
    for (std::size_t at = 0; at < body.size() || at == 0; at += chunkSize) {
        if (at > 0) {
            PutBasicHeader(out, 3, chunkStream);
            if (extended)
                PutBe32(out, timestamp);
        }
        out.append(body.substr(at, chunkSize));
        if (body.empty())
            break;
    }
    return out;
}

} // namespace capture::packets
