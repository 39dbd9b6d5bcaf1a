// The capture helper's packet-to-text path, fed with frames built byte by byte.
#include "CaptureDecoder.h"
#include "CapturePackets.h"
#include "monitor/RtmpDetection.h"

#include <QByteArrayList>
#include <QRandomGenerator>
#include <QTest>

#include <utility>
#include <vector>

using namespace capture;
using namespace capture::packets;

namespace {

using Pieces = std::vector<std::pair<int, int>>; // offset, length

// Bundles one decoder with the list it writes into; each text the decoder emits becomes one entry
// of texts, in emission order, so checks can compare whole lists. texts is declared before
// decoder, so it is built before the callback that captures this can run and outlives the decoder
// on destruction.
struct Capture {
    // Limits default to Limits(); tests that need a small table or buffer pass their own.
    explicit Capture(const Limits& limits = Limits())
        : decoder([this](std::string_view text) { texts << QByteArray(text.data(), text.size()); },
                  limits) {}

    // Wraps an IP packet in a frame of the given link type and passes it on as one captured
    // packet; the clock stays at 1000 unless a caller passes another time, so idle expiry only
    // happens where a test asks for it.
    void feed(const std::string& ip, int linkType = LinkRaw, std::int64_t now = 1000) {
        const std::string frame = Frame(linkType, ip);
        decoder.packet(linkType, reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size(),
                       now);
    }
    // Only the SYN and SYN-ACK are fed, no final ACK; that is enough for the decoder to count the
    // connection as seen from its start rather than joined midway.
    void handshake(const TcpFlow& flow, int linkType = LinkRaw) {
        feed(flow.syn(), linkType);
        feed(flow.synAck(), linkType);
    }

    QByteArrayList texts;
    CaptureDecoder decoder;
};

// Every byte outside printable ASCII shown as ".".
QByteArray Shown(const std::string& bytes) {
    QByteArray shown;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        shown += u < 0x20 || u > 0x7E ? '.' : c;
    }
    return shown;
}

// A literal with the NUL bytes inside it.
template <std::size_t N> QByteArray Bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

// The prefix every RTMP text starts with: the server port, then the server address padded into a
// fixed-width column.
const QByteArray RtmpColumns = "1935 127.0.0.1      ";

// Four requests as one client byte stream. The POST declares a 40-byte body: "GET /fake
// HTTP/1.1\r\n" (20) + "Host: x\r\n" (9) + "\r\n" (2) + nine dots (9) = 40, so the fake request
// lies wholly inside the body and must not be reported.
const std::string Requests = "GET /media/clip.flv HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"
                             "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                             "Content-Length: 40\r\n\r\n"
                             "GET /fake HTTP/1.1\r\nHost: x\r\n\r\n........."
                             "GET /second.mp4 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
// Three texts, not four: the GET hidden in the POST body is absent, and each header block gains
// the socketHandle line after its blank line.
const QByteArrayList RequestTexts = {
    "GET /media/clip.flv HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\nsocketHandle: 1\r\n",
    "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 40\r\n\r\n"
    "socketHandle: 1\r\n",
    "GET /second.mp4 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\nsocketHandle: 1\r\n"};

} // namespace

// Lets Pieces be used as a QTest data column; QFETCH of a type without a declared metatype does
// not compile.
Q_DECLARE_METATYPE(Pieces)

class tst_CaptureDecoder : public QObject {
    Q_OBJECT

private slots:
    // Each slot is one test; a slot named X_data supplies the rows that slot X runs once each.
    void requestAndResponse_data();
    void requestAndResponse();
    void reassembly_data();
    void reassembly();
    void responsesOnKeptAliveConnection();
    void socketHandles();
    void headerNamesAndLineEnds();
    void bytesHttpForbids_data();
    void bytesHttpForbids();
    void notHttp_data();
    void notHttp();
    void oversizedHeaderBlock();
    void holeThatNeverFills();
    void truncatedCapture();
    void connectionTableBounded();
    void rtmpCommands_data();
    void rtmpCommands();
    void rtmpNotRead_data();
    void rtmpNotRead();
    void malformedPackets_data();
    void malformedPackets();
    void mutatedConversation();
};

// One request and one response over every supported link type, with both IPv4 and IPv6 where the
// link allows it, and addresses on and off loopback.
void tst_CaptureDecoder::requestAndResponse_data() {
    QTest::addColumn<int>("linkType");
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("server");
    QTest::newRow("Ethernet, IPv4") << int(LinkEthernet) << "127.0.0.1"
                                    << "127.0.0.1";
    QTest::newRow("Ethernet, IPv6") << int(LinkEthernet) << "::1"
                                    << "::1";
    QTest::newRow("SLL, IPv4") << int(LinkLinuxSll) << "10.0.0.2"
                               << "93.184.216.34";
    QTest::newRow("SLL, IPv6") << int(LinkLinuxSll) << "2001:db8::2"
                               << "2001:db8::1";
    QTest::newRow("SLL2, IPv4") << int(LinkLinuxSll2) << "127.0.0.1"
                                << "127.0.0.1";
    QTest::newRow("SLL2, IPv6") << int(LinkLinuxSll2) << "::1"
                                << "::1";
    QTest::newRow("BSD loopback, IPv4") << int(LinkNull) << "127.0.0.1"
                                        << "127.0.0.1";
    QTest::newRow("OpenBSD loopback, IPv6") << int(LinkLoop) << "::1"
                                            << "::1";
    QTest::newRow("raw IP, IPv4") << int(LinkRaw) << "192.168.1.5"
                                  << "192.168.1.1";
    QTest::newRow("raw IP, IPv6") << int(LinkRawFile) << "fe80::1"
                                  << "fe80::2";
}

// The response's five-byte body "hello" must not appear in any text: only header blocks are
// emitted, each followed by the connection's socketHandle line.
void tst_CaptureDecoder::requestAndResponse() {
    QFETCH(int, linkType);
    QFETCH(QString, client);
    QFETCH(QString, server);
    Capture capture;
    TcpFlow flow(client.toStdString(), 40000, server.toStdString(), 8080);
    capture.handshake(flow, linkType);
    capture.feed(flow.client("GET /media/clip.flv HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                             "Accept: */*\r\n\r\n"),
                 linkType);
    capture.feed(flow.server("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n"
                             "Content-Length: 5\r\n\r\nhello"),
                 linkType);
    const QByteArrayList expected = {
        "GET /media/clip.flv HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAccept: */*\r\n\r\n"
        "socketHandle: 1\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 5\r\n\r\n"
        "socketHandle: 1\r\n"};
    QCOMPARE(capture.texts, expected);
    // A clean conversation on any of these link types must not count a single malformed packet.
    QCOMPARE(capture.decoder.counters().malformed, 0u);
}

// Each row gives the initial sequence number, whether the handshake is seen, and the (offset,
// length) pieces of Requests sent as separate segments in the listed order.
void tst_CaptureDecoder::reassembly_data() {
    QTest::addColumn<std::uint32_t>("isn");
    QTest::addColumn<bool>("withSyn");
    QTest::addColumn<Pieces>("pieces");
    const int all = int(Requests.size());
    QTest::newRow("one segment") << 1000u << true << Pieces{{0, all}};
    // Cuts land inside the request line, inside header lines and across block ends, so no block
    // may be assumed to arrive whole.
    QTest::newRow("header blocks split anywhere")
        << 1000u << true << Pieces{{0, 3}, {3, 17}, {20, 31}, {51, 1}, {52, 100}, {152, all - 152}};
    // The first request is 54 bytes and its CR LF CR LF sits at offsets 50 to 53; the cuts fall
    // after its first and after its third byte, so the terminator is only seen once three segments
    // are joined.
    QTest::newRow("split between CR LF and CR LF")
        << 1000u << true << Pieces{{0, 51}, {51, 2}, {53, all - 53}};
    // The later pieces come first and must wait in the out-of-order buffer until offset 0 arrives
    // and closes the gap.
    QTest::newRow("out of order") << 1000u << true << Pieces{{100, all - 100}, {40, 60}, {0, 40}};
    // Repeated and overlapping pieces, ending with the whole stream sent again; each request must
    // still be reported once.
    QTest::newRow("retransmitted and overlapping")
        << 1000u << true
        << Pieces{{0, 30}, {0, 30}, {60, 50}, {20, 60}, {20, 10}, {100, all - 100}, {0, all}};
    // With an initial sequence number 16 below 2^32 the sequence numbers pass through zero within
    // the first bytes of the stream, and the piece covering 10 to 29 arrives last, after the one
    // beyond it.
    QTest::newRow("sequence numbers wrap")
        << 0xFFFFFFF0u << true << Pieces{{0, 10}, {30, all - 30}, {10, 20}};
    // No SYN: the decoder first meets the connection with data, and that data starts exactly at
    // the first request line.
    QTest::newRow("joined midway at a request") << 77u << false << Pieces{{0, 60}, {60, all - 60}};
}

void tst_CaptureDecoder::reassembly() {
    QFETCH(std::uint32_t, isn);
    QFETCH(bool, withSyn);
    QFETCH(Pieces, pieces);
    Capture capture;
    TcpFlow flow("127.0.0.1", 40000, "127.0.0.1", 8080, isn);
    if (withSyn)
        capture.handshake(flow);
    for (const auto& [offset, length] : pieces)
        capture.feed(flow.clientAt(std::uint32_t(offset), Requests.substr(offset, length)));
    QCOMPARE(capture.texts, RequestTexts);
    // Once every gap is closed and every block emitted, nothing may stay buffered for this
    // connection.
    QCOMPARE(capture.decoder.bufferedBytes(), 0u);
}

// Seven request/response pairs on one connection; each response's body framing (none, chunked,
// interim, by length or until close) decides where the next header block starts.
void tst_CaptureDecoder::responsesOnKeptAliveConnection() {
    Capture capture;
    TcpFlow flow("127.0.0.1", 40000, "127.0.0.1", 8080);
    capture.handshake(flow);
    const auto exchange = [&](const std::string& request, const std::string& response) {
        capture.feed(flow.client(request));
        capture.feed(flow.server(response));
    };
    // A response to HEAD has no body whatever its Content-Length says, so the next block starts
    // right after its blank line.
    exchange("HEAD /a.mp4 HTTP/1.1\r\nHost: h\r\n\r\n",
             "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"); // no body after HEAD
    // Request and response bodies are chunked and hold text that looks like a start line. The
    // response chunk size is hex 11 = 17, the length of "HTTP/1.1 200 OK\r\n"; the size carries an
    // extension and the body ends with a trailer section before the final blank line.
    exchange("GET /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
             "5\r\nHTTP/\r\n0\r\n\r\n",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
             "11;ext=1\r\nHTTP/1.1 200 OK\r\n\r\n0\r\nTrailer: x\r\n\r\n");
    // A 100 Continue is an interim response: it and the final 204 that follows in the same segment
    // are both reported.
    exchange("POST /c HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n");
    // A 304 has no body despite its Content-Length of 5000; reading 5000 bytes of body here would
    // swallow the next exchange.
    exchange("GET /d HTTP/1.1\r\nHost: h\r\nIf-None-Match: \"x\"\r\n\r\n",
             "HTTP/1.1 304 Not Modified\r\nContent-Length: 5000\r\n\r\n");
    exchange("GET /e HTTP/1.1\r\nHost: h\r\n\r\n",
             "HTTP/1.1 302 Found\r\nLocation: http://h/movie.mp4\r\nContent-Length: 0\r\n\r\n");
    // The body is made to look like a status line; it is body and must not be reported.
    exchange("GET /f HTTP/1.1\r\nHost: h\r\n\r\n",
             "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 16\r\n\r\n"
             "HTTP/1.1 200 OK\r\n");
    // Nothing of the body above counts: the next response is the next block.
    exchange("GET /g HTTP/1.1\r\nHost: h\r\n\r\n",
             "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nHTTP/1.1 404 x\r\n\r\n");

    // Compares only the first line of each text; every text must end with the blank line followed
    // by the socketHandle line.
    QStringList firstLines;
    for (const QByteArray& text : std::as_const(capture.texts)) {
        QVERIFY2(text.endsWith("\r\n\r\nsocketHandle: 1\r\n"), text.constData());
        firstLines << QString::fromLatin1(text.left(text.indexOf("\r\n")));
    }
    const QStringList expected = {
        "HEAD /a.mp4 HTTP/1.1",    "HTTP/1.1 200 OK",    "GET /b HTTP/1.1",
        "HTTP/1.1 200 OK",         "POST /c HTTP/1.1",   "HTTP/1.1 100 Continue",
        "HTTP/1.1 204 No Content", "GET /d HTTP/1.1",    "HTTP/1.1 304 Not Modified",
        "GET /e HTTP/1.1",         "HTTP/1.1 302 Found", "GET /f HTTP/1.1",
        "HTTP/1.1 200 OK",         "GET /g HTTP/1.1",    "HTTP/1.1 200 OK"};
    QCOMPARE(firstLines, expected);
    // Index 10 is the 302 response and index 12 the response to /f, counting both directions in
    // the order they were fed.
    QVERIFY(capture.texts[10].contains("\r\nLocation: http://h/movie.mp4\r\n"));
    QVERIFY(capture.texts[12].contains("\r\nContent-Type: video/mp4\r\n"));
}

// Handles are numbered in the order connections are first seen, not in the order their messages
// are emitted: the second connection's request comes out first yet carries handle 2.
void tst_CaptureDecoder::socketHandles() {
    Capture capture;
    TcpFlow first("127.0.0.1", 40000, "127.0.0.1", 8080);
    TcpFlow second("::1", 40001, "::1", 8080);
    capture.handshake(first);
    capture.handshake(second);
    capture.feed(second.client("GET /2 HTTP/1.1\r\nHost: h\r\n\r\n"));
    capture.feed(first.client("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"));
    capture.feed(first.server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    capture.feed(second.server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    // The same addresses and ports once more: a new connection, a new number.
    TcpFlow again("127.0.0.1", 40000, "127.0.0.1", 8080, 90000, 70000);
    capture.handshake(again);
    capture.feed(again.client("GET /3 HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Reset, then more data on the same ports: joined midway, again new.
    capture.feed(again.client({}, Rst));
    capture.feed(again.server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));

    QCOMPARE(capture.texts.size(), 6);
    QVERIFY(capture.texts[0].startsWith("GET /2 ") && capture.texts[0].endsWith("Handle: 2\r\n"));
    QVERIFY(capture.texts[1].startsWith("GET /1 ") && capture.texts[1].endsWith("Handle: 1\r\n"));
    QVERIFY(capture.texts[2].endsWith("socketHandle: 1\r\n"));
    QVERIFY(capture.texts[3].endsWith("socketHandle: 2\r\n"));
    QVERIFY(capture.texts[4].startsWith("GET /3 ") && capture.texts[4].endsWith("Handle: 3\r\n"));
    // The server's data after the reset is taken as a connection joined midway and so gets the
    // next number, 4.
    QVERIFY(capture.texts[5].endsWith("socketHandle: 4\r\n"));
}

// The request uses bare LF line ends and header names in odd case with no space after the colon.
void tst_CaptureDecoder::headerNamesAndLineEnds() {
    Capture capture;
    TcpFlow flow("127.0.0.1", 40000, "127.0.0.1", 8080);
    capture.handshake(flow);
    capture.feed(flow.client("GET /v HTTP/1.1\nHOST:example.com\nX-Other:  kept as is\n\n"));
    capture.feed(flow.server("HTTP/1.1 302 Found\r\nlocation:  http://example.com/a.flv\r\n"
                             "content-type:video/mp4\r\nContent-Length: 0\r\n\r\n"));
    // Every line end becomes CR LF; the names Host, Location and Content-Type are written in
    // canonical case with one space before a value whose leading blanks are cut, while the unknown
    // X-Other keeps its value exactly, both spaces included.
    const QByteArrayList expected = {
        "GET /v HTTP/1.1\r\nHost: example.com\r\nX-Other:  kept as is\r\n\r\nsocketHandle: 1\r\n",
        "HTTP/1.1 302 Found\r\nLocation: http://example.com/a.flv\r\n"
        "Content-Type: video/mp4\r\nContent-Length: 0\r\n\r\nsocketHandle: 1\r\n"};
    QCOMPARE(capture.texts, expected);
}

// Each row is a header block holding bytes HTTP does not allow, on the server side or the client
// side.
void tst_CaptureDecoder::bytesHttpForbids_data() {
    QTest::addColumn<bool>("fromServer");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("expected"); // empty: the block is not forwarded at all
    // A forbidden byte in the start line drops the whole block; Bytes keeps the embedded NUL that
    // a plain literal would cut off.
    QTest::newRow("NUL in the request line")
        << false << Bytes("GET /x\0.mp4 HTTP/1.1\r\nHost: h\r\n\r\n") << QByteArray();
    QTest::newRow("NUL in the status line")
        << true << Bytes("HTTP/1.1 200 O\0K\r\nContent-Length: 0\r\n\r\n") << QByteArray();
    // A forbidden byte in a header value drops only that header line; the rest of the block is
    // still reported.
    QTest::newRow("NUL in a Location header")
        << true
        << Bytes("HTTP/1.1 302 Found\r\nLocation: /x/victim\0.mp4\r\n"
                 "Content-Length: 0\r\n\r\n")
        << QByteArray("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\nsocketHandle: 1\r\n");
    QTest::newRow("NUL in another header")
        << false << Bytes("GET /a.mp4 HTTP/1.1\r\nX-Other: a\0b\r\nHost: h\r\n\r\n")
        << QByteArray("GET /a.mp4 HTTP/1.1\r\nHost: h\r\n\r\nsocketHandle: 1\r\n");
    // A bare CR, an escape byte and DEL each drop their header, leaving only the status line and
    // Content-Length. These rows use a plain QByteArray literal because they hold no NUL.
    QTest::newRow("bare CR, escape and DEL in values")
        << true
        << QByteArray("HTTP/1.1 200 OK\r\nLocation: /a\r/b\r\nContent-Type: video\x1b/mp4\r\n"
                      "X-Del: \x7f\r\nContent-Length: 0\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nsocketHandle: 1\r\n");
    // A continuation line that starts with spaces belongs to the header above it and is dropped
    // together with it.
    QTest::newRow("folded line of a dropped header goes with it")
        << false << Bytes("GET /b HTTP/1.1\r\nX-Bad: a\0\r\n  more\r\nHost: h\r\n\r\n")
        << QByteArray("GET /b HTTP/1.1\r\nHost: h\r\n\r\nsocketHandle: 1\r\n");
    QTest::newRow("NUL in a folded line drops its header")
        << false << Bytes("GET /c HTTP/1.1\r\nX-Bad: a\r\n \0\r\nHost: h\r\n\r\n")
        << QByteArray("GET /c HTTP/1.1\r\nHost: h\r\n\r\nsocketHandle: 1\r\n");
    // TAB and bytes above 0x7F are allowed in values and pass through unchanged.
    QTest::newRow("TAB and bytes above ASCII in values kept")
        << true
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /caf\xc3\xa9.mp4\r\nX-Other: a\tb\r\n"
                      "Content-Length: 0\r\n\r\n")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /caf\xc3\xa9.mp4\r\nX-Other: a\tb\r\n"
                      "Content-Length: 0\r\n\r\nsocketHandle: 1\r\n");
}

// The block and a following message are sent in one segment; the second message must always come
// out, showing that a dropped line or block still counts for the framing.
void tst_CaptureDecoder::bytesHttpForbids() {
    QFETCH(bool, fromServer);
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, expected);
    Capture capture;
    TcpFlow flow("127.0.0.1", 40000, "127.0.0.1", 8080);
    capture.handshake(flow);
    // The message after it is still found: dropping text does not change the framing.
    const QByteArray after =
        fromServer ? "HTTP/1.1 204 No Content\r\n\r\n" : "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string bytes = (block + after).toStdString();
    capture.feed(fromServer ? flow.server(bytes) : flow.client(bytes));
    // The expected list is the block's text when the row has one, then the following message with
    // its socketHandle line.
    QByteArrayList texts;
    if (!expected.isEmpty())
        texts << expected;
    texts << after + "socketHandle: 1\r\n";
    QCOMPARE(capture.texts, texts);
}

// Each row sets up a connection that stops being HTTP, then checks what is still read afterwards
// on each side.
void tst_CaptureDecoder::notHttp_data() {
    QTest::addColumn<QByteArray>("clientBytes");
    QTest::addColumn<QByteArray>("serverBytes");
    QTest::addColumn<bool>("clientIgnored");
    // A TLS hello, then bytes that merely look like HTTP.
    QTest::newRow("TLS") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)
                         << QByteArray("\x16\x03\x03\x00\x7a\x02", 6) << true;
    // After a 101 response the connection carries another protocol in both directions.
    QTest::newRow("switched protocols")
        << QByteArray("GET /chat HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n\r\n")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n") << true;
    // After a CONNECT is answered with 200 the connection is a tunnel in both directions.
    QTest::newRow("tunnel")
        << QByteArray("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n")
        << QByteArray("HTTP/1.1 200 Connection established\r\n\r\n") << true;
    // An HTTP/1.0 response with no length runs until close, so later server bytes are body; the
    // client side stays HTTP and its next request is still reported.
    QTest::newRow("body until the close")
        << QByteArray("GET /x HTTP/1.0\r\n\r\n")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n") << false;
}

void tst_CaptureDecoder::notHttp() {
    QFETCH(QByteArray, clientBytes);
    QFETCH(QByteArray, serverBytes);
    QFETCH(bool, clientIgnored);
    Capture capture;
    TcpFlow flow("127.0.0.1", 40000, "127.0.0.1", 8080);
    capture.handshake(flow);
    capture.feed(flow.client(clientBytes.toStdString()));
    capture.feed(flow.server(serverBytes.toStdString()));
    // Counts the texts from the opening exchange, whatever it produced, so only what comes after
    // it is checked.
    const qsizetype before = capture.texts.size();
    // Whatever follows, in new segments, is not HTTP any more.
    capture.feed(flow.server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    QCOMPARE(capture.texts.size(), before);
    capture.feed(flow.client("GET /a.flv HTTP/1.1\r\nHost: h\r\n\r\n"));
    // A new request is reported only on the body-until-close row; for a tunnel, upgrade or TLS it
    // is ignored.
    QCOMPARE(capture.texts.size(), before + (clientIgnored ? 0 : 1));
    // Bytes the decoder no longer parses must not be kept buffered either.
    QCOMPARE(capture.decoder.bufferedBytes(), 0u);
}

// A header block over 64 KiB is never emitted and counts as oversized once, however many segments
// it spans.
void tst_CaptureDecoder::oversizedHeaderBlock() {
    Capture capture;
    TcpFlow flow("127.0.0.1", 40000, "127.0.0.1", 8080);
    capture.handshake(flow);
    std::string huge = "GET /big HTTP/1.1\r\nHost: h\r\n";
    // Adds 1012-byte filler lines until the block passes 65536 bytes, then ends it; 1400-byte
    // segments spread it over about 47 packets.
    while (huge.size() <= 64 * 1024)
        huge += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    huge += "\r\n";
    for (std::size_t at = 0; at < huge.size(); at += 1400)
        capture.feed(flow.client(huge.substr(at, 1400)));
    QVERIFY(capture.texts.isEmpty());
    QCOMPARE(capture.decoder.counters().oversized, 1u);
    // A block of 64 KiB exactly is still one.
    std::string largest = "GET /largest HTTP/1.1\r\nHost: h\r\n";
    largest += "X-Filler: " + std::string(64 * 1024 - largest.size() - 14, 'f') + "\r\n\r\n";
    QCOMPARE(largest.size(), std::size_t(64 * 1024));
    for (std::size_t at = 0; at < largest.size(); at += 1400)
        capture.feed(flow.client(largest.substr(at, 1400)));
    // The block right after the oversized one on the same connection is found and reported, so the
    // decoder resumes at the next start line.
    QCOMPARE(capture.texts.size(), 1);
    QVERIFY(capture.texts[0].startsWith("GET /largest HTTP/1.1\r\n"));
    QCOMPARE(capture.decoder.bufferedBytes(), 0u);
}

// A missing segment at the start of the stream, with an out-of-order buffer of at most four
// segments.
void tst_CaptureDecoder::holeThatNeverFills() {
    Limits limits;
    limits.maxOutOfOrderSegments = 4;
    Capture capture(limits);
    TcpFlow flow("127.0.0.1", 40000, "127.0.0.1", 8080);
    capture.handshake(flow);
    // The first request's segment is never captured; ten more requests follow, each its own
    // segment.
    const std::string lost = "GET /lost HTTP/1.1\r\nHost: h\r\n\r\n";
    // Moves the client's sequence number past the lost request without sending it, so every later
    // segment lies beyond a gap.
    flow.skipClient(std::uint32_t(lost.size()));
    for (int i = 0; i < 10; ++i) {
        capture.feed(flow.client("GET /r" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
        // Each request here is 29 bytes, so four buffered segments stay well under 64 bytes each,
        // even while the gap is open.
        QVERIFY(capture.decoder.bufferedBytes() <= 4 * 64);
    }
    // The hole is given up once the buffer is full; everything after it is read in order.
    QCOMPARE(capture.decoder.counters().holesSkipped, 1u);
    QCOMPARE(capture.texts.size(), 10);
    for (int i = 0; i < capture.texts.size(); ++i)
        QVERIFY(capture.texts[i].startsWith("GET /r" + QByteArray::number(i) + " "));
}

// Response headers announce a 3000-byte body, which arrives as one segment cut short.
void tst_CaptureDecoder::truncatedCapture() {
    Capture capture;
    TcpFlow flow("127.0.0.1", 40000, "127.0.0.1", 8080);
    capture.handshake(flow);
    capture.feed(flow.client("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
    capture.feed(flow.server("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n"));
    // A body segment captured only in part (a short snapshot length): the bytes missing lie
    // in the body, so the next response is still found.
    std::string body = flow.server(std::string(3000, 'b'));
    body.resize(body.size() - 2500);
    const std::string frame = Frame(LinkRaw, body);
    // Fed without feed(), with the same link type and time, so the shortened bytes reach packet()
    // exactly as cut.
    capture.decoder.packet(LinkRaw, reinterpret_cast<const std::uint8_t*>(frame.data()),
                           frame.size(), 1000);
    capture.feed(flow.client("GET /b HTTP/1.1\r\nHost: h\r\n\r\n"));
    capture.feed(flow.server("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n"));
    // Four texts: both requests and both responses, so the bytes missing from the body were still
    // counted as body.
    QCOMPARE(capture.texts.size(), 4);
    QVERIFY(capture.texts[3].startsWith("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n"));
}

// A table of at most three connections, each idle for at most ten seconds.
void tst_CaptureDecoder::connectionTableBounded() {
    Limits limits;
    limits.maxConnections = 3;
    limits.idleSeconds = 10;
    Capture capture(limits);
    // Five connections, each left with an unfinished header block, so each holds buffered bytes
    // while in the table.
    for (std::uint16_t port = 40000; port < 40005; ++port) {
        TcpFlow flow("127.0.0.1", port, "127.0.0.1", 8080);
        capture.handshake(flow);
        capture.feed(flow.client("GET /partial HTTP/1.1\r\nHost:"));
    }
    // The fourth and fifth connections each push one older entry out: three remain and two were
    // evicted.
    QCOMPARE(capture.decoder.connectionCount(), 3u);
    QCOMPARE(capture.decoder.counters().evicted, 2u);
    QVERIFY(capture.decoder.bufferedBytes() > 0);
    // Ten seconds after the last packet at 1000 is not yet idle; eleven seconds removes all three,
    // and their buffered bytes go with them.
    capture.decoder.expire(1000 + 10);
    QCOMPARE(capture.decoder.connectionCount(), 3u);
    capture.decoder.expire(1000 + 11);
    QCOMPARE(capture.decoder.connectionCount(), 0u);
    QCOMPARE(capture.decoder.counters().expired, 3u);
    QCOMPARE(capture.decoder.bufferedBytes(), 0u);
    // Numbers are never given twice.
    TcpFlow flow("127.0.0.1", 40000, "127.0.0.1", 8080);
    capture.handshake(flow);
    capture.feed(flow.client("GET / HTTP/1.1\r\n\r\n"));
    QCOMPARE(capture.texts.size(), 1);
    QVERIFY(capture.texts[0].endsWith("socketHandle: 6\r\n"));
}

// Each layout builds the same connect, createStream and play commands with a different chunk
// arrangement; each row must yield the same texts.
void tst_CaptureDecoder::rtmpCommands_data() {
    QTest::addColumn<QString>("layout");
    QTest::addRow("rtmpdump: chunks of 128, one segment per message") << "plain";
    QTest::addRow("client announces a chunk size of 4096") << "chunk-size";
    QTest::addRow("play, getStreamLength in one segment (ffmpeg)") << "ffmpeg";
    QTest::addRow("chunks of two streams interleaved") << "interleaved";
    QTest::addRow("extended timestamps") << "extended";
    QTest::addRow("chunk stream ids of two and three bytes") << "wide-ids";
    QTest::addRow("segments cut at odd places, out of order") << "odd-segments";
    QTest::addRow("AMF3 command message") << "amf3";
}

// Builds the client's byte stream: handshake, connect, createStream, then the play message, with
// the layout changing stream ids, chunk size, timestamp or message type.
void tst_CaptureDecoder::rtmpCommands() {
    QFETCH(QString, layout);
    const std::string connect = ConnectCommand("vod", "rtmp://127.0.0.1:1935/vod");
    const std::string play = PlayCommand("clip.flv");
    const std::string createStream = Amf0().string("createStream").number(2.0).null().bytes();
    std::string stream = RtmpHandshake();
    std::uint32_t connectStream = 3;
    std::uint32_t playStream = 8;
    std::uint32_t chunkSize = 128;
    std::uint32_t timestamp = 0;
    std::uint8_t commandType = 20;
    std::string connectBody = connect;
    std::string playBody = play;
    // A chunk-size message on chunk stream 2 raises the chunk size to 4096, so the following
    // messages are split at 4096 instead of 128.
    if (layout == "chunk-size") {
        std::string size;
        PutBe32(size, 4096);
        stream += RtmpMessage(2, 1, 0, size);
        chunkSize = 4096;
    } else if (layout == "extended") {
        // A timestamp above the three-byte field's maximum forces the extended timestamp into each
        // chunk header.
        timestamp = 0x01000000;
    } else if (layout == "wide-ids") {
        // Chunk stream ids 100 and 1000 need the two-byte and three-byte basic headers of RTMP.
        connectStream = 100;
        playStream = 1000;
    } else if (layout == "amf3") {
        // Type 17 is the AMF3 command message; its body is the AMF0 command after one leading zero
        // byte, and the expected text still shows only the AMF0 bytes.
        commandType = 17;
        connectBody = std::string(1, '\0') + connect;
        playBody = std::string(1, '\0') + play;
    }
    if (layout == "interleaved") {
        // A window acknowledgement size on chunk stream 2 between the connect's chunks.
        const std::string whole = RtmpMessage(connectStream, 20, 0, connect);
        std::string window;
        PutBe32(window, 2500000);
        // At the default chunk size the first chunk is a 12-byte header plus 128 bytes of body;
        // the window acknowledgement message is spliced in right after it.
        const std::size_t firstChunk = 12 + 128;
        stream +=
            whole.substr(0, firstChunk) + RtmpMessage(2, 5, 0, window) + whole.substr(firstChunk);
    } else {
        stream += RtmpMessage(connectStream, commandType, 0, connectBody, chunkSize, timestamp);
    }
    stream += RtmpMessage(connectStream, commandType, 0, createStream, chunkSize, timestamp, true);
    std::string playMessage =
        RtmpMessage(playStream, commandType, 1, playBody, chunkSize, timestamp);
    // ffmpeg sends play and getStreamLength together; the extra message yields a fourth text that
    // is not compared.
    if (layout == "ffmpeg")
        playMessage +=
            RtmpMessage(playStream, 20, 1,
                        Amf0().string("getStreamLength").number(5.0).null().string("clip").bytes(),
                        chunkSize, 0, true);

    Capture capture;
    TcpFlow flow("127.0.0.1", 41000, "127.0.0.1", 1935);
    capture.handshake(flow, LinkEthernet);
    // Marks where the handshake and setup end, so the non-odd layouts send play in its own
    // segment.
    const std::size_t commandsAt = stream.size();
    stream += playMessage;
    if (layout == "odd-segments") {
        // 1, 2, 3 ... byte pieces, every pair swapped.
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        // Piece lengths run 1, 2, 3 ... up to 700 and then start again at 1; the last piece is cut
        // to what is left.
        for (std::size_t at = 0, n = 1; at < stream.size(); at += n, n = n % 700 + 1)
            pieces.emplace_back(at, std::min(n, stream.size() - at));
        // Swaps each pair, so every other piece arrives before the one it follows.
        for (std::size_t i = 0; i + 1 < pieces.size(); i += 2)
            std::swap(pieces[i], pieces[i + 1]);
        for (const auto& [at, n] : pieces)
            capture.feed(flow.clientAt(std::uint32_t(at), stream.substr(at, n)), LinkEthernet);
    } else {
        // 1537 bytes are C0 (one byte) and C1 (1536 bytes); the setup messages follow as one
        // segment and the play message as a third.
        capture.feed(flow.client(stream.substr(0, 1537)), LinkEthernet); // C0, C1
        capture.feed(flow.client(stream.substr(1537, commandsAt - 1537)), LinkEthernet);
        capture.feed(flow.client(playMessage), LinkEthernet);
    }
    // The server's side is never read.
    capture.feed(flow.server(RtmpHandshake()), LinkEthernet);

    // The expected play text stops after the path; its last 9 bytes are left out.
    const QByteArray playText =
        RtmpColumns + Shown(play.substr(0, play.size() - 9)); // cut after the path
    // Exactly one text per command, and none for the handshake, the chunk-size or window message,
    // or the server's side.
    QCOMPARE(capture.texts.size(), layout == "ffmpeg" ? 4 : 3);
    QCOMPARE(capture.texts[0], RtmpColumns + Shown(connect));
    QCOMPARE(capture.texts[1], RtmpColumns + Shown(createStream));
    QCOMPARE(capture.texts[2], playText);

    // One detector sees the three texts in order; only the play text yields a URL and a play path.
    RtmpDetection detector;
    QString url, playPath;
    QVERIFY(!detector.detect(QString::fromLatin1(capture.texts[0]), url, playPath));
    QVERIFY(!detector.detect(QString::fromLatin1(capture.texts[1]), url, playPath));
    QVERIFY(detector.detect(QString::fromLatin1(capture.texts[2]), url, playPath));
    QCOMPARE(url, QStringLiteral("rtmp://127.0.0.1/vod/clip.flv"));
    QCOMPARE(playPath, QStringLiteral("clip.flv"));
    QCOMPARE(capture.decoder.bufferedBytes(), 0u);
}

// Each row is a case where RTMP is not read: an IPv6 server, a handshake version byte of 6, or a
// connection whose handshake was never seen.
void tst_CaptureDecoder::rtmpNotRead_data() {
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("withSyn");
    QTest::newRow("IPv6 server: the address column cannot hold it") << "::1"
                                                                    << "::1" << 3 << true;
    QTest::newRow("encrypted RTMP (RTMPE)") << "127.0.0.1"
                                            << "127.0.0.1" << 6 << true;
    QTest::newRow("joined midway") << "127.0.0.1"
                                   << "127.0.0.1" << 3 << false;
}

void tst_CaptureDecoder::rtmpNotRead() {
    QFETCH(QString, client);
    QFETCH(QString, server);
    QFETCH(int, version);
    QFETCH(bool, withSyn);
    Capture capture;
    TcpFlow flow(client.toStdString(), 41000, server.toStdString(), 1935);
    // The joined-midway row sends neither the TCP handshake nor the RTMP handshake, only the two
    // commands.
    if (withSyn) {
        capture.handshake(flow);
        capture.feed(flow.client(RtmpHandshake(std::uint8_t(version))));
    }
    capture.feed(flow.client(RtmpMessage(3, 20, 0, ConnectCommand("vod", "rtmp://h/vod"))));
    capture.feed(flow.client(RtmpMessage(8, 20, 1, PlayCommand("clip.flv"))));
    // None of the three rows may emit a text for connect or play.
    QVERIFY(capture.texts.isEmpty());
}

// Each row is one frame that must be rejected before any connection is made.
void tst_CaptureDecoder::malformedPackets_data() {
    QTest::addColumn<int>("linkType");
    QTest::addColumn<QByteArray>("frame");
    // A well-formed raw IPv4 TCP segment with a short request; the changed() rows alter one byte
    // of a copy of it.
    TcpFlow flow("127.0.0.1", 40000, "127.0.0.1", 8080);
    const QByteArray good = QByteArray::fromStdString(flow.client("GET / HTTP/1.1\r\n\r\n"));
    const auto changed = [&](int at, char value) {
        QByteArray bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // Each short row is one byte less than its link header: 14 for Ethernet, 16 for SLL, 20 for
    // SLL2 and 4 for the loopback family field.
    QTest::newRow("nothing") << int(LinkEthernet) << QByteArray();
    QTest::newRow("short Ethernet header") << int(LinkEthernet) << QByteArray(13, '\0');
    QTest::newRow("short SLL header") << int(LinkLinuxSll) << QByteArray(15, '\0');
    QTest::newRow("short SLL2 header") << int(LinkLinuxSll2) << QByteArray(19, '\0');
    QTest::newRow("short loopback header") << int(LinkNull) << QByteArray(3, '\0');
    QTest::newRow("unknown link type") << 9999 << good;
    // The first byte holds version and header length in 32-bit words: 0x44 gives 16 bytes, 0x4F
    // gives 60, past the end of this packet.
    QTest::newRow("IP version 5") << int(LinkRaw) << changed(0, 0x55);
    QTest::newRow("IPv4 header length below 20") << int(LinkRaw) << changed(0, 0x44);
    QTest::newRow("IPv4 header longer than the packet") << int(LinkRaw) << changed(0, 0x4F);
    QTest::newRow("IPv4 total length below the header") << int(LinkRaw) << changed(3, 10);
    // 0x20 in the flags byte sets more-fragments; the UDP row sets the protocol field to 17.
    QTest::newRow("IPv4 fragment") << int(LinkRaw) << changed(6, 0x20);
    QTest::newRow("UDP") << int(LinkRaw) << changed(9, 17);
    // These offsets take the IPv4 header as 20 bytes long, so byte 32 is the TCP data offset: 0xF0
    // claims 60 bytes of header, 0x40 claims 16.
    QTest::newRow("TCP header cut") << int(LinkRaw) << good.left(30);
    QTest::newRow("TCP data offset past the end") << int(LinkRaw) << changed(32, char(0xF0));
    QTest::newRow("TCP data offset below 20") << int(LinkRaw) << changed(32, 0x40);
    // A bare IPv6 header: version 6, payload length 8, next header 0; only two payload bytes
    // follow, too few for the extension header.
    QByteArray v6(40, '\0');
    v6[0] = 0x60;
    v6[5] = 8;
    v6[6] = 0; // a hop-by-hop header that runs past the end
    QTest::newRow("IPv6 extension header past the end") << int(LinkRaw) << v6 + QByteArray(2, 'x');
    // Next header 44 is an IPv6 fragment header, rejected like an IPv4 fragment.
    v6[6] = 44;
    QTest::newRow("IPv6 fragment") << int(LinkRaw) << v6 + QByteArray(8, '\0');
    // Sets the EtherType at offset 12 to 0x86DD (IPv6) while the payload is still IPv4.
    QTest::newRow("IPv4 in an IPv6 Ethernet frame")
        << int(LinkEthernet)
        << QByteArray::fromStdString(Frame(LinkEthernet, good.toStdString()))
               .replace(12, 2, QByteArray("\x86\xDD", 2));
}

void tst_CaptureDecoder::malformedPackets() {
    QFETCH(int, linkType);
    QFETCH(QByteArray, frame);
    Capture capture;
    capture.decoder.packet(linkType, reinterpret_cast<const std::uint8_t*>(frame.constData()),
                           std::size_t(frame.size()), 1000);
    QVERIFY(capture.texts.isEmpty());
    QCOMPARE(capture.decoder.connectionCount(), 0u);
    const Counters& counters = capture.decoder.counters();
    // Each rejected frame counts once as malformed or once as ignored, never both and never
    // neither.
    QCOMPARE(counters.malformed + counters.ignored, 1u);
}

// The same seed gives the same rounds on every run, so a failing round can be repeated.
void tst_CaptureDecoder::mutatedConversation() {
    // A conversation of every kind, its frames damaged at random: whatever comes of it, the
    // decoder stays within its bounds.
    std::vector<std::pair<int, std::string>> frames;
    TcpFlow http("127.0.0.1", 40000, "127.0.0.1", 8080);
    TcpFlow rtmp("127.0.0.1", 41000, "127.0.0.1", 1935);
    // One set of frames per link type, for an HTTP flow and an RTMP flow together.
    for (const int link : {int(LinkEthernet), int(LinkLinuxSll2)}) {
        frames.emplace_back(link, Frame(link, http.syn()));
        frames.emplace_back(link, Frame(link, http.client(Requests)));
        frames.emplace_back(link,
                            Frame(link, http.server("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                                                    "chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n")));
        frames.emplace_back(link, Frame(link, rtmp.syn()));
        frames.emplace_back(link, Frame(link, rtmp.client(RtmpHandshake())));
        frames.emplace_back(
            link, Frame(link, rtmp.client(RtmpMessage(3, 20, 0, ConnectCommand("vod", "x")))));
        frames.emplace_back(link,
                            Frame(link, rtmp.client(RtmpMessage(8, 20, 1, PlayCommand("c")))));
    }
    Limits limits;
    limits.maxBufferedBytes = 256 * 1024;
    limits.maxConnections = 16;
    Capture capture(limits);
    QRandomGenerator random(20240611);
    for (int round = 0; round < 20000; ++round) {
        // The structured binding copies the pair, so damage applies to this round's copy only and
        // each stored frame stays intact for later rounds.
        auto [link, frame] = frames[random.bounded(int(frames.size()))];
        // Up to three random bytes are overwritten, and one round in eight also cuts the frame to
        // a random length from 0 to its full size.
        const int damage = random.bounded(4);
        for (int i = 0; i < damage && !frame.empty(); ++i)
            frame[random.bounded(int(frame.size()))] = char(random.bounded(256));
        if (random.bounded(8) == 0)
            frame.resize(random.bounded(int(frame.size()) + 1));
        // The clock advances one second every 100 rounds, from 1000 to 1199, so idle expiry and
        // eviction both come into play.
        capture.decoder.packet(link, reinterpret_cast<const std::uint8_t*>(frame.data()),
                               frame.size(), 1000 + round / 100);
        // Both bounds are checked after every packet, not only at the end.
        QVERIFY(capture.decoder.bufferedBytes() <= limits.maxBufferedBytes);
        QVERIFY(capture.decoder.connectionCount() <= limits.maxConnections);
    }
    for (const QByteArray& text : std::as_const(capture.texts)) {
        // No text is longer than the 64 KiB header-block limit plus 64 bytes for what the decoder
        // adds to it.
        QVERIFY(text.size() <= 64 * 1024 + 64);
        // Damaged bytes never leave: no control byte but TAB and the CR LF of a line end.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // CR counts as a line end only before LF, and LF only after CR; other control bytes
            // and DEL are rejected, while TAB and bytes above 0x7F are allowed.
            const bool lineEnd = (c == '\r' && text.mid(i + 1, 1) == "\n") ||
                                 (c == '\n' && i > 0 && text[i - 1] == '\r');
            QVERIFY2((c >= 0x20 && c != 0x7F) || c == '\t' || lineEnd, text.toPercentEncoding());
        }
    }
}

// Runs all slots without a GUI application object; the .moc include below supplies the Q_OBJECT
// code for a class declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_CaptureDecoder)
#include "tst_capturedecoder.moc"
