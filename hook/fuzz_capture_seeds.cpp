// Writes the fuzzer's seeds: conversations of every kind the decoder reads, one file each, in
// the fuzzer's record format.
//
//   fuzz_capture_seeds FOLDER
#include "CapturePackets.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace capture;
using namespace capture::packets;

namespace {

// The order matches the fuzzer's table, so a record whose first byte is the index picks the same
// link type. With an index below 8, the fuzzer's clock does not move (7 / 8 / 4 is 0) and expiry
// is never triggered.
constexpr int LinkTypes[] = {LinkEthernet, LinkLinuxSll, LinkLinuxSll2, LinkRaw,
                             LinkNull,     LinkLoop,     LinkIpv4,      LinkIpv6};

struct Seed {
    std::string bytes;

    // Each record is the link index byte, then the frame length low byte and high byte, then the
    // frame. Only 16 bits of the length are kept, so a frame must stay under 65536 bytes.
    void add(int linkIndex, const std::string& ip) {
        const std::string frame = Frame(LinkTypes[linkIndex], ip);
        bytes.push_back(char(linkIndex));
        bytes.push_back(char(frame.size() & 0xFF));
        bytes.push_back(char(frame.size() >> 8));
        bytes.append(frame);
    }
};

std::vector<Seed> Seeds() {
    std::vector<Seed> seeds;
    for (int link = 0; link < 8; ++link) {
        // Indexes 1, 4 and 7 carry IPv6 and the rest carry IPv4, so both address families reach
        // the decoder.
        const bool v6 = link == 7 || link % 3 == 1;
        if (link == 6 && v6)
            continue;
        const std::string address = v6 ? "::1" : "127.0.0.1";
        Seed http;
        TcpFlow flow(address, 40000, address, 8080);
        http.add(link, flow.syn());
        http.add(link, flow.synAck());
        http.add(link, flow.client("GET /media/clip.flv HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
        // The body "move" is exactly the 4 bytes that Content-Length announces.
        http.add(link, flow.server("HTTP/1.1 302 Found\r\nLocation: http://h/a.mp4\r\n"
                                   "Content-Length: 4\r\n\r\nmove"));
        // The chunked body is one 3-byte chunk, then the closing zero-size chunk.
        http.add(link, flow.client("POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked"
                                   "\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n";
        // The response goes out of order. Everything after its first 10 bytes is placed 10 bytes
        // past what the server has sent, and the first 10 bytes follow, so the decoder must hold
        // data past a gap until the gap fills.
        http.add(link, flow.serverAt(flow.serverSent() + 10, response.substr(10)));
        http.add(link, flow.server(response.substr(0, 10)));
        seeds.push_back(http);
    }
    Seed rtmp;
    TcpFlow flow("127.0.0.1", 41000, "127.0.0.1", 1935);
    rtmp.add(0, flow.syn());
    rtmp.add(0, flow.synAck());
    rtmp.add(0, flow.client(RtmpHandshake()));
    std::string size;
    // 256 as four big-endian bytes is the first message's payload; the later messages pass 256 as
    // well.
    PutBe32(size, 256);
    rtmp.add(0, flow.client(RtmpMessage(2, 1, 0, size) +
                            RtmpMessage(3, 20, 0, ConnectCommand("vod", "rtmp://h/vod"), 256)));
    rtmp.add(0, flow.client(RtmpMessage(8, 20, 1, PlayCommand("clip.flv"), 256, 0x1000000)));
    seeds.push_back(rtmp);
    return seeds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_capture_seeds FOLDER\n");
        return 2;
    }
    // The seeds are written in order as seed-0 to seed-8: eight HTTP conversations, one per link
    // type, and one RTMP conversation.
    int index = 0;
    for (const Seed& seed : Seeds()) {
        const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(index++);
        FILE* file = std::fopen(path.c_str(), "wb");
        // A file that cannot be opened or fully written ends the run with status 1. Files written
        // before it stay in the folder.
        if (!file ||
            std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), file) != seed.bytes.size()) {
            std::perror(path.c_str());
            return 1;
        }
        std::fclose(file);
    }
    return 0;
}
