/*
 * Tests RtmpDetection against capture texts built from client requests. The anonymous-namespace
 * helpers build AMF0 command bodies (connect, play, getStreamLength) with Amf0, and captureText
 * renders them as a capture line with port and address columns. fixturesAreTheClientsBytes pins
 * those builders to recorded hex, so every other test rests on real client bytes. The detector
 * keeps state: a connect records one application per server, and only a later play text on port
 * 1935 for a known server yields a URL and play path. The static parseConnect and parsePlay are
 * also checked alone, for column reading and cut-off texts.
 */
#include "monitor/RtmpDetection.h"

#include "CapturePackets.h"

#include <QTest>

#include <string>
#include <string_view>

namespace {

using capture::packets::Amf0;

// Gives Amf0's string_view parameters the array's bytes; the view lives only as long as the array,
// so each call passes it straight into one builder chain.
std::string_view view(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// The two fields that differ between the clients' connect commands; every other connect field is
// fixed in connectBody.
struct Client {
    QByteArray flashVer;
    double audioCodecs;
};
// These values must stay as recorded, or the "rtmpdump connect" fixture row stops matching byte
// for byte.
const Client Rtmpdump{"LNX 10,0,32,18", 3191.0};
const Client Ffmpeg{"LNX 9,0,124,2", 4071.0};

// Builds a connect command with transaction 1 and a command object whose keys keep the clients'
// order; the order matters because the fixtures compare hex byte for byte, and flashVer following
// app is what the connect-cut and everyPrefix tests rely on.
QByteArray connectBody(const Client& client, const QByteArray& app, const QByteArray& tcUrl) {
    return QByteArray::fromStdString(Amf0()
                                         .string("connect")
                                         .number(1.0)
                                         .objectStart()
                                         .key("app")
                                         .string(view(app))
                                         .key("flashVer")
                                         .string(view(client.flashVer))
                                         .key("tcUrl")
                                         .string(view(tcUrl))
                                         .key("fpad")
                                         .boolean(false)
                                         .key("capabilities")
                                         .number(15.0)
                                         .key("audioCodecs")
                                         .number(client.audioCodecs)
                                         .key("videoCodecs")
                                         .number(252.0)
                                         .key("videoFunction")
                                         .number(1.0)
                                         .objectEnd()
                                         .bytes());
}

// play up to and including the path; the clients append their start time (and more) to it.
Amf0 playStart(double transaction, const QByteArray& path) {
    return std::move(Amf0().string("play").number(transaction).null().string(view(path)));
}

// Appends one start number after the path; rows pass -1000 for the live stream and leave 0
// otherwise.
QByteArray rtmpdumpPlay(const QByteArray& path, double start = 0.0) {
    return QByteArray::fromStdString(playStart(3.0, path).number(start).bytes());
}

// Laid out like a play up to the path (name, transaction 3, null, path), so only the command name
// tells it apart; rows place it before, after and in the same text as a play.
QByteArray getStreamLength(const QByteArray& path) {
    return QByteArray::fromStdString(
        Amf0().string("getStreamLength").number(3.0).null().string(view(path)).bytes());
}

// ffmpeg plays "any" streams: start -2000.
QByteArray ffmpegPlay(const QByteArray& path) {
    // Differs from rtmpdumpPlay in transaction 4 and its fixed start number.
    return QByteArray::fromStdString(playStart(4.0, path).number(-2000.0).bytes());
}

// Chooses which body bytes captureText replaces by ".".
enum class Shown { Dotted, Raw };

// A raw stream text as the capture helper writes it: port and address columns padded with
// blanks, then the bytes with everything outside printable ASCII shown as ".". Raw shows only
// 0x00 and 0x04 as "." and passes other bytes through, as another writer may.
QString captureText(const QByteArray& body, const QString& address = QStringLiteral("127.0.0.1"),
                    const QString& port = QStringLiteral("1935"), Shown shown = Shown::Dotted) {
    QString text = port.leftJustified(5, u' ') + address.leftJustified(15, u' ');
    text.reserve(text.size() + body.size());
    for (const char c : body) {
        // uchar keeps bytes from 0x80 up as 128..255 rather than negative; Dotted then shows them
        // as ".", while Raw passes such a byte through as the Latin-1 character of the same code.
        const auto byte = uchar(c);
        const bool dotted =
            shown == Shown::Dotted ? byte < 0x20 || byte > 0x7E : byte == 0x00 || byte == 0x04;
        text += dotted ? QChar(u'.') : QChar(byte);
    }
    return text;
}

// Overload for Amf0's std::string output, keeping the default address and port columns.
QString captureText(const std::string& body) {
    return captureText(QByteArray::fromStdString(body));
}

// Equals the default address column, so play texts built with the default columns belong to the
// server these connects name.
const QString Server = QStringLiteral("127.0.0.1");

// Puts the same server in the tcUrl and the address column; the "address padded in front" row,
// whose tcUrl is empty, shows that the URL's server comes from the column.
QString rtmpdumpConnect(const QByteArray& app, const QString& server = Server) {
    return captureText(connectBody(Rtmpdump, app, "rtmp://" + server.toLatin1() + ":1935/" + app),
                       server);
}

} // namespace

class tst_Rtmp : public QObject {
    Q_OBJECT
private slots:
    // The fixtures are byte for byte what Debian 12's rtmpdump and ffmpeg sent to nginx-rtmp.
    void fixturesAreTheClientsBytes_data() {
        // toHex yields lowercase digits, so the recorded strings must stay lowercase to compare
        // equal.
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("recorded");
        // The tcUrl port 19936 is needed only to match the recorded bytes; the other tests use
        // port 1935.
        QTest::newRow("rtmpdump connect")
            << connectBody(Rtmpdump, "vod", "rtmp://127.0.0.1:19936/vod")
            << QByteArray("020007636f6e6e656374003ff0000000000000030003617070020003766f640008666c"
                          "61736856657202000e4c4e582031302c302c33322c31380005746355726c02001a7274"
                          "6d703a2f2f3132372e302e302e313a31393933362f766f640004667061640100000c63"
                          "61706162696c697469657300402e000000000000000b617564696f436f646563730040"
                          "a8ee0000000000000b766964656f436f6465637300406f800000000000000d76696465"
                          "6f46756e6374696f6e003ff0000000000000000009");
        QTest::newRow("rtmpdump play") << rtmpdumpPlay("mp4:clip.mp4")
                                       << QByteArray("020004706c61790040080000000000000502000c6d70"
                                                     "343a636c69702e6d7034000000000000000000");
        QTest::newRow("ffmpeg getStreamLength")
            << getStreamLength("clip")
            << QByteArray("02000f67657453747265616d4c656e67746800400800000000000005020004636c6970");
        QTest::newRow("ffmpeg play")
            << ffmpegPlay("clip")
            << QByteArray("020004706c617900401000000000000005020004636c697000c09f400000000000");
    }
    void fixturesAreTheClientsBytes() {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, recorded);
        // Comparing hex rather than raw bytes makes a failure print readable, differing digits.
        QCOMPARE(built.toHex(), recorded);
    }

    // Each row: the texts a client's session yields, in order; only the last one is a play.
    void connectThenPlay_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("playPath");

        // Built once and shared by every row whose session is an rtmpdump connect to "vod".
        const QString vod = rtmpdumpConnect("vod");
        // This tcUrl carries ":1935" but the expected URLs carry no port, so the URL is built from
        // the address column and application, not copied from tcUrl.
        const QString ffVod =
            captureText(connectBody(Ffmpeg, "vod", "rtmp://127.0.0.1:1935/vod"), Server);

        QTest::newRow("rtmpdump flv")
            << QStringList{vod, captureText(rtmpdumpPlay("clip"))} << "rtmp://127.0.0.1/vod/clip"
            << "clip";
        QTest::newRow("rtmpdump mp4") << QStringList{vod, captureText(rtmpdumpPlay("mp4:clip.mp4"))}
                                      << "rtmp://127.0.0.1/vod/mp4:clip.mp4"
                                      << "mp4:clip.mp4";
        QTest::newRow("rtmpdump live")
            << QStringList{rtmpdumpConnect("live"), captureText(rtmpdumpPlay("stream", -1000.0))}
            << "rtmp://127.0.0.1/live/stream"
            << "stream";
        // Start and stop follow the path, so the path must end at its own string length, not at
        // the end of the text.
        QTest::newRow("rtmpdump --start --stop")
            << QStringList{vod, captureText(playStart(3.0, "clip.A-ver.f4v")
                                                .number(5000.0)
                                                .number(10000.0)
                                                .bytes())}
            << "rtmp://127.0.0.1/vod/clip.A-ver.f4v"
            << "clip.A-ver.f4v";
        // The getStreamLength text comes between connect and play and must not count as a play,
        // though its path is laid out the same way.
        QTest::newRow("ffmpeg flv without extension")
            << QStringList{ffVod, captureText(getStreamLength("clip")),
                           captureText(ffmpegPlay("clip"))}
            << "rtmp://127.0.0.1/vod/clip"
            << "clip";
        QTest::newRow("ffmpeg mp4")
            << QStringList{ffVod, captureText(getStreamLength("mp4:clip.mp4")),
                           captureText(ffmpegPlay("mp4:clip.mp4"))}
            << "rtmp://127.0.0.1/vod/mp4:clip.mp4"
            << "mp4:clip.mp4";
        // Both orders in one text: the play must be found whether the other command precedes or
        // follows it.
        QTest::newRow("ffmpeg getStreamLength and play in one text")
            << QStringList{ffVod, captureText(getStreamLength("mp4:a.b") + ffmpegPlay("mp4:a.b"))}
            << "rtmp://127.0.0.1/vod/mp4:a.b"
            << "mp4:a.b";
        QTest::newRow("ffmpeg play and getStreamLength in one text")
            << QStringList{ffVod, captureText(ffmpegPlay("mp4:a.b") + getStreamLength("mp4:a.b"))}
            << "rtmp://127.0.0.1/vod/mp4:a.b"
            << "mp4:a.b";
        // The path holds ".play", so the command name must not be matched inside the path.
        QTest::newRow("ffmpeg path holding .play")
            << QStringList{ffVod, captureText(getStreamLength("my.playlist")),
                           captureText(ffmpegPlay("my.playlist"))}
            << "rtmp://127.0.0.1/vod/my.playlist"
            << "my.playlist";

        // The capture helper ends a play text right after the path.
        QTest::newRow("cut after the path")
            << QStringList{vod, captureText(playStart(3.0, "mp4:clip.mp4").bytes())}
            << "rtmp://127.0.0.1/vod/mp4:clip.mp4"
            << "mp4:clip.mp4";
        // The path's own trailing dots reach the end of the text and must be kept as part of the
        // path.
        QTest::newRow("cut after a path ending in dots")
            << QStringList{vod, captureText(playStart(3.0, "clip..").bytes())}
            << "rtmp://127.0.0.1/vod/clip.."
            << "clip..";

        // Lengths 46 and 0x7F..0xFF show as "." like the short ones; 40 shows as "(";
        // above 255 the high byte counts.
        const QByteArray p40 = "mp4:folder/sub.dir/some-long-name-40.mp4";
        // 4 + 288 + 8 = 300 characters, so the two-byte AMF0 length is 0x01 0x2C, a nonzero high
        // byte that Dotted text shows as ".,".
        const QByteArray p46 = "mp4:folder/sub.dir/a-somewhat-longer-nam46.mp4";
        const QByteArray p300 = "mp4:" + QByteArray(288, 'x') + ".mp4?t=1";
        QCOMPARE(p40.size(), 40);
        QCOMPARE(p46.size(), 46);
        QCOMPARE(p300.size(), 300);
        // addRow formats the row names, e.g. "ffmpeg path of 40".
        for (const QByteArray& path : {p40, p46, p300}) {
            QTest::addRow("ffmpeg path of %d", int(path.size()))
                << QStringList{ffVod, captureText(ffmpegPlay(path))}
                << "rtmp://127.0.0.1/vod/" + QString::fromLatin1(path) << QString::fromLatin1(path);
        }

        // Raw turns only 0x00 and 0x04 into ".", so the other length and type bytes reach the
        // detector as Latin-1 characters.
        const auto raw = [](const QByteArray& body) {
            return captureText(body, Server, QStringLiteral("1935"), Shown::Raw);
        };
        QTest::newRow("writer passing bytes through")
            << QStringList{raw(connectBody(Ffmpeg, "vod", "rtmp://127.0.0.1/vod")),
                           raw(ffmpegPlay("mp4:clip.mp4"))}
            << "rtmp://127.0.0.1/vod/mp4:clip.mp4"
            << "mp4:clip.mp4";
        // An application holding a slash is used whole as the URL's application part.
        QTest::newRow("application with instance")
            << QStringList{rtmpdumpConnect("vod/_definst_"), captureText(rtmpdumpPlay("clip"))}
            << "rtmp://127.0.0.1/vod/_definst_/clip"
            << "clip";
        QTest::newRow("address padded in front")
            << QStringList{captureText(connectBody(Rtmpdump, "vod", ""), "      10.1.2.3", " 1935"),
                           captureText(rtmpdumpPlay("clip"), "10.1.2.3", "1935 ")}
            << "rtmp://10.1.2.3/vod/clip"
            << "clip";
    }
    void connectThenPlay() {
        QFETCH(QStringList, texts);
        QFETCH(QString, url);
        QFETCH(QString, playPath);

        RtmpDetection rtmp;
        // A miss clears the URL out-parameter but leaves the path as it was (see
        // applicationsPerServer), so "stale" proves the clearing while foundPath must start empty
        // for its check to hold.
        QString foundUrl = QStringLiteral("stale");
        QString foundPath;
        // Every text before the last must be rejected, including getStreamLength texts.
        for (qsizetype i = 0; i + 1 < texts.size(); ++i) {
            QVERIFY2(!rtmp.detect(texts[i], foundUrl, foundPath), qPrintable(texts[i]));
            QVERIFY(foundUrl.isEmpty());
            QVERIFY(foundPath.isEmpty());
        }
        QVERIFY2(rtmp.detect(texts.last(), foundUrl, foundPath), qPrintable(texts.last()));
        QCOMPARE(foundUrl, url);
        QCOMPARE(foundPath, playPath);
    }

    void applicationsPerServer() {
        RtmpDetection rtmp;
        QString url;
        QString path = QStringLiteral("untouched");
        const QString play = captureText(rtmpdumpPlay("clip"));

        // A play before any connect on its server.
        QVERIFY(!rtmp.detect(play, url, path));
        // The miss emptied url but left path as the caller set it.
        QVERIFY(url.isEmpty());
        QCOMPARE(path, QStringLiteral("untouched"));

        QVERIFY(!rtmp.detect(rtmpdumpConnect("vod"), url, path));
        // A second server with its own application.
        QVERIFY(!rtmp.detect(rtmpdumpConnect("live", "10.0.0.2"), url, path));
        // A later connect to a known server changes nothing.
        QVERIFY(!rtmp.detect(rtmpdumpConnect("other"), url, path));
        // Other ports are not RTMP here, whatever they carry.
        QVERIFY(!rtmp.detect(captureText(connectBody(Rtmpdump, "oddport", ""), "10.0.0.3", "19350"),
                             url, path));
        // Keys are "K" plus the address column and values carry a trailing slash; the first
        // connect per server wins, so "other" was dropped, and the port-19350 connect added
        // nothing.
        QCOMPARE(rtmp.apps(),
                 (QHash<QString, QString>{{"K127.0.0.1", "vod/"}, {"K10.0.0.2", "live/"}}));

        // The same text that missed at first now matches, because its server's application is
        // known.
        QVERIFY(rtmp.detect(play, url, path));
        QCOMPARE(url, QStringLiteral("rtmp://127.0.0.1/vod/clip"));
        QVERIFY(rtmp.detect(captureText(rtmpdumpPlay("cam1", -1000.0), "10.0.0.2"), url, path));
        QCOMPARE(url, QStringLiteral("rtmp://10.0.0.2/live/cam1"));
        QCOMPARE(path, QStringLiteral("cam1"));

        // Reset so the misses below prove they leave path alone.
        path = QStringLiteral("untouched");
        QVERIFY(!rtmp.detect(captureText(rtmpdumpPlay("clip"), "10.0.0.3"), url, path));
        QVERIFY(!rtmp.detect(captureText(rtmpdumpPlay("clip"), "10.0.0.3", "19350"), url, path));
        QVERIFY(!rtmp.detect(captureText(rtmpdumpPlay("clip"), Server, "80"), url, path));
        QVERIFY(url.isEmpty());
        QCOMPARE(path, QStringLiteral("untouched"));

        // Each detector keeps its own list.
        RtmpDetection fresh;
        QVERIFY(!fresh.detect(play, url, path));
    }

    // A text holding connect and play yields no play, though its connect is recorded; a later text
    // with the play alone is then found.
    void connectAndPlayInOneText() {
        RtmpDetection rtmp;
        QString url;
        QString path;
        const QByteArray play = rtmpdumpPlay("clip");
        QVERIFY(!rtmp.detect(
            captureText(connectBody(Rtmpdump, "vod", "rtmp://127.0.0.1/vod") + play), url, path));
        QVERIFY(url.isEmpty());
        QVERIFY(rtmp.detect(captureText(play), url, path));
        QCOMPARE(url, QStringLiteral("rtmp://127.0.0.1/vod/clip"));
    }

    // The expected application always ends in exactly one slash: one is added to "vod", none to
    // "vod/", and an empty name gives "/".
    void applicationName_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("app");
        QTest::newRow("plain") << QByteArray("vod") << "vod/";
        QTest::newRow("ends in slash") << QByteArray("vod/") << "vod/";
        QTest::newRow("empty") << QByteArray() << "/";
        // This name's length byte is printable, so no "." precedes the name in the text.
        QTest::newRow("long, length byte printable")
            << QByteArray("an/application/name/of/forty/characters")
            << "an/application/name/of/"
               "forty/characters/";
        // A name equal to the command name must not confuse the connect parser.
        QTest::newRow("holding connect") << QByteArray("connect") << "connect/";
    }
    void applicationName() {
        QFETCH(QByteArray, name);
        QFETCH(QString, app);
        QString parsed = QStringLiteral("stale");
        // The static parser overwrites "stale" with the application on success, without any
        // detector state.
        QVERIFY(RtmpDetection::parseConnect(rtmpdumpConnect(name), parsed));
        QCOMPARE(parsed, app);

        RtmpDetection rtmp;
        QString url;
        QString path;
        QVERIFY(!rtmp.detect(rtmpdumpConnect(name), url, path));
        QVERIFY(rtmp.detect(captureText(rtmpdumpPlay("clip")), url, path));
        QCOMPARE(url, "rtmp://127.0.0.1/" + app + "clip");
    }

    // The port column is read leniently: blanks, a sign, a fraction; reading stops at the
    // first character that cannot continue the number.
    void portColumn_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("rtmp");
        QTest::newRow("left aligned") << "1935 " << true;
        QTest::newRow("right aligned") << " 1935" << true;
        QTest::newRow("leading zero") << "01935" << true;
        QTest::newRow("plus sign") << "+1935" << true;
        // Reading stops at the first character that cannot continue the number: "1935." reads
        // 1935.0, "1935x" reads 1935, while "193 5" stops at the blank and reads 193.
        QTest::newRow("whole fraction") << "1935." << true;
        QTest::newRow("trailing letter") << "1935x" << true;
        QTest::newRow("longer number") << "19350" << false;
        QTest::newRow("negative") << "-1935" << false;
        QTest::newRow("other port") << "1936 " << false;
        QTest::newRow("split by a blank") << "193 5" << false;
        QTest::newRow("blank") << "     " << false;
        QTest::newRow("http") << "GET /" << false;
    }
    void portColumn() {
        QFETCH(QString, port);
        QFETCH(bool, rtmp);
        const QByteArray connect = connectBody(Rtmpdump, "vod", "rtmp://127.0.0.1/vod");
        QString text = captureText(connect, Server);
        // Overwrites only the 5-character port column, so the address still starts at character 5.
        text.replace(0, 5, port);
        QString app;
        QCOMPARE(RtmpDetection::parseConnect(text, app), rtmp);
        // app starts empty; only a text read as RTMP sets it to "vod/".
        QCOMPARE(app, rtmp ? QStringLiteral("vod/") : QString());

        text = captureText(rtmpdumpPlay("clip"));
        text.replace(0, 5, port);
        QString path;
        QCOMPARE(RtmpDetection::parsePlay(text, path), rtmp);
        QCOMPARE(path, rtmp ? QStringLiteral("clip") : QString());
    }

    // Texts that must not be taken for a play, on a server whose application is known.
    void malformedTextsDetectNothing_data() {
        QTest::addColumn<QString>("text");
        const QString header = QStringLiteral("1935 127.0.0.1      ");
        const QString play = captureText(rtmpdumpPlay("clip"));
        // The cut rows below are measured back from where the path starts.
        const qsizetype pathStart = play.indexOf(u"clip");
        const QString connect = rtmpdumpConnect("vod");

        QTest::newRow("empty") << QString();
        QTest::newRow("port only") << QStringLiteral("1935");
        QTest::newRow("columns only") << header;
        QTest::newRow("marker at the end") << header + ".play.";
        // Before the path come the 8-byte number, a null, a string marker and 2 length bytes, so 8
        // characters before the path lies inside the number.
        QTest::newRow("inside the transaction number") << play.left(pathStart - 8);
        // Keeps only the first of the two length bytes.
        QTest::newRow("inside the path length") << play.left(pathStart - 1);
        // Zero path characters: no play, as everyPrefix requires with n > pathStart.
        QTest::newRow("ends where the path starts") << play.left(pathStart);
        // A play2 names its stream inside an object; it must not be read as a play.
        QTest::newRow("play2") << captureText(Amf0()
                                                  .string("play2")
                                                  .number(3.0)
                                                  .null()
                                                  .objectStart()
                                                  .key("streamName")
                                                  .string("clip")
                                                  .objectEnd()
                                                  .bytes());
        // Without a whole flashVer key this connect does not count (see everyPrefix).
        QTest::newRow("connect cut before flashVer") << connect.left(connect.indexOf(u"flashVer"));
        QTest::newRow("flashVer before connect")
            << header + "..flashVer" + connect.mid(header.size());
        QTest::newRow("flashVer inside the name reach") << header + "...connect.?flashVer......";
        // The 20-character header and 20 command bytes put the path at character 40, so 60
        // characters keep 20 of its 40.
        QTest::newRow("long path cut short")
            << captureText(ffmpegPlay("mp4:folder/sub.dir/some-long-name-40.mp4")).left(60);
        QTest::newRow("http request")
            << QStringLiteral("GET /clip.flv HTTP/1.1\r\nHost: 127.0.0.1\r\nsocketHandle: 7");
        // All 256 character codes in one text after a valid header.
        QTest::newRow("every character") << header + [] {
            QString all;
            for (char16_t c = 0; c < 256; ++c)
                all += QChar(c);
            return all;
        }();
    }
    void malformedTextsDetectNothing() {
        QFETCH(QString, text);
        RtmpDetection rtmp;
        QString url;
        QString path = QStringLiteral("untouched");
        // The application is known first, so any row wrongly taken for a play would produce a URL.
        QVERIFY(!rtmp.detect(rtmpdumpConnect("vod"), url, path));
        QVERIFY(!rtmp.detect(text, url, path));
        QVERIFY(url.isEmpty());
        QCOMPARE(path, QStringLiteral("untouched"));
        // None of the rows added an application.
        QCOMPARE(rtmp.apps().size(), 1);
    }

    // However a text is cut, nothing breaks: a connect counts once its flashVer key is whole,
    // a play once part of its path is there.
    void everyPrefix() {
        RtmpDetection rtmp;
        QString url;
        QString path;
        const QString connect = rtmpdumpConnect("vod");
        // Index just past the 8 characters of "flashVer"; from there a prefix parses as a connect.
        const qsizetype keyEnd = connect.indexOf(u"flashVer") + 8;
        for (qsizetype n = 0; n <= connect.size(); ++n) {
            QString app;
            QCOMPARE(RtmpDetection::parseConnect(connect.left(n), app), n >= keyEnd);
            // detect reports only plays, so no connect prefix returns true.
            QVERIFY(!rtmp.detect(connect.left(n), url, path));
        }
        const QString play = captureText(ffmpegPlay("mp4:clip.mp4"));
        // The path starts at its first character "m", which the URL check below expects once n
        // passes this index.
        const qsizetype pathStart = play.indexOf(u"mp4:");
        for (qsizetype n = 0; n <= play.size(); ++n) {
            const bool found = rtmp.detect(play.left(n), url, path);
            QCOMPARE(found, n > pathStart);
            // With one path character present the URL already ends in "/vod/m"; a miss clears the
            // URL.
            QVERIFY(found ? url.startsWith(u"rtmp://127.0.0.1/vod/m") : url.isEmpty());
        }
        // The last prefix is the whole text, so path ends up whole.
        QCOMPARE(path, QStringLiteral("mp4:clip.mp4"));
    }
};

QTEST_GUILESS_MAIN(tst_Rtmp)
#include "tst_rtmp.moc"
