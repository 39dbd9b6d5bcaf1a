// The HLS playlist and DASH manifest readers, on small hand-written texts.
#include "download/DashManifest.h"
#include "download/HlsPlaylist.h"

#include <QtTest>

// Each private slot is run by QtTest as a test; a slot ending in _data builds the rows that the
// slot of the same name without the suffix is run once for, reading each row through QFETCH.
class TestStreamParsers : public QObject {
    Q_OBJECT
private slots:
    void hlsMaster();
    void hlsMedia();
    void hlsErrors_data();
    void hlsErrors();
    void hlsManySegments();
    void dashTemplates();
    void dashListAndBase();
    void dashTextTracks();
    void dashErrors_data();
    void dashErrors();
    void dashDuration_data();
    void dashDuration();
};

// Relative addresses in the HLS texts resolve against this: a plain relative path lands under /v/,
// while a path starting with a slash replaces the whole path on site.test.
static const QUrl hlsBase(QStringLiteral("http://site.test/v/master.m3u8"));
// Base for the DASH texts, which resolve against it in the same way; a BaseURL in the manifest is
// resolved against it before segment names are appended.
static const QUrl dashBase(QStringLiteral("http://site.test/v/manifest.mpd"));

void TestStreamParsers::hlsMaster() {
    // CRLF line ends are used here on purpose: the reader must drop the carriage return, or names
    // such as hi/index.m3u8 would carry a stray character into the resolved address.
    const QByteArray text = "#EXTM3U\r\n"
                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"fr\",URI=\"fr.m3u8\"\r\n"
                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",DEFAULT=YES,"
                            "URI=\"/audio/en.m3u8\"\r\n"
                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"in\"\r\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=1280000,RESOLUTION=1280x720,"
                            "CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"a\"\r\n"
                            "hi/index.m3u8\r\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=300000\r\n"
                            "https://cdn.test/low.m3u8\r\n";
    const HlsPlaylist playlist = HlsPlaylist::parse(text, hlsBase);
    QVERIFY2(playlist.isValid(), qPrintable(playlist.error()));
    QVERIFY(playlist.isMaster());
    // Only the two STREAM-INF entries count as variants; the EXT-X-MEDIA lines are kept apart as
    // renditions and reached through audioFor.
    QCOMPARE(playlist.variants().size(), 2);
    const HlsPlaylist::Variant& hi = playlist.variants()[0];
    QCOMPARE(hi.uri, QUrl("http://site.test/v/hi/index.m3u8"));
    QCOMPARE(hi.bandwidth, 1280000);
    QCOMPARE(hi.resolution, QSize(1280, 720));
    QCOMPARE(hi.codecs, QStringLiteral("avc1.64001f,mp4a.40.2"));
    QCOMPARE(playlist.variants()[1].uri, QUrl("https://cdn.test/low.m3u8"));
    // The low variant names no RESOLUTION, so its size stays the default invalid QSize rather than
    // 0x0.
    QVERIFY(!playlist.variants()[1].resolution.isValid());
    // The default rendition comes first; one without its own address is not a separate stream.
    const QList<HlsPlaylist::Rendition> audio = playlist.audioFor(hi);
    // The hi variant asks for group "a", which holds fr and en; en is listed second but is
    // DEFAULT=YES, so it is moved ahead of fr.
    QCOMPARE(audio.size(), 2);
    QCOMPARE(audio[0].uri, QUrl("http://site.test/audio/en.m3u8"));
    QCOMPARE(audio[1].name, QStringLiteral("fr"));
    // The second variant has no AUDIO attribute, so no group matches and the list is empty.
    QVERIFY(playlist.audioFor(playlist.variants()[1]).isEmpty());
}

void TestStreamParsers::hlsMedia() {
    const QByteArray text =
        "#EXTM3U\n"
        "#EXT-X-TARGETDURATION:4\n"
        "#EXT-X-MEDIA-SEQUENCE:7\n"
        "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"600@0\"\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.bin\"\n"
        "#EXTINF:4.000,title\n"
        "#EXT-X-BYTERANGE:1000@600\n"
        "all.mp4\n"
        "#EXTINF:3.5,\n"
        "#EXT-X-BYTERANGE:500\n"
        "all.mp4\n"
        "#EXT-X-DISCONTINUITY\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k2.bin\",IV=0x00112233445566778899AABBCCDDEEFF\n"
        "#EXTINF:2,\n"
        "seg9.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n"
        "#EXTINF:1.5,\n"
        "seg10.ts\n"
        "#EXT-X-ENDLIST\n";
    const HlsPlaylist playlist = HlsPlaylist::parse(text, hlsBase);
    QVERIFY2(playlist.isValid(), qPrintable(playlist.error()));
    QVERIFY(!playlist.isMaster());
    QVERIFY(playlist.isEnded());
    QCOMPARE(playlist.targetDuration(), 4.0);
    // The EXTINF durations add up: 4 + 3.5 + 2 + 1.5 = 11 seconds.
    QCOMPARE(playlist.duration(), 11.0);
    const QList<HlsPlaylist::Segment>& s = playlist.segments();
    QCOMPARE(s.size(), 4);
    QCOMPARE(s[0].uri, QUrl("http://site.test/v/all.mp4"));
    // MEDIA-SEQUENCE:7 numbers the first segment and each later one counts up by one, so seg9.ts
    // and seg10.ts get sequences 9 and 10.
    QCOMPARE(s[0].sequence, 7);
    // BYTERANGE 1000@600 reads as length 1000 starting at offset 600, the first byte after the
    // 600-byte map.
    QCOMPARE(s[0].offset, 600);
    QCOMPARE(s[0].length, 1000);
    // A range without an offset continues where the previous one of the same file ended.
    QCOMPARE(s[1].offset, 1600);
    QCOMPARE(s[1].length, 500);
    // A segment with no BYTERANGE is the whole file, told by a length of -1.
    QCOMPARE(s[2].length, -1);
    // DISCONTINUITY marks only the segment that follows it; the segment before it stays unmarked.
    QVERIFY(s[2].discontinuity);
    QVERIFY(!s[1].discontinuity);
    QCOMPARE(playlist.maps().size(), 1);
    // The map's BYTERANGE "600@0" gives it length 600 from offset 0.
    QCOMPARE(playlist.maps()[0].length, 600);
    // The map set at the top still applies to the last segment, past the discontinuity and both
    // later key changes.
    QCOMPARE(s[3].map, 0);
    // No IV: the sequence number, big-endian, is the IV.
    QCOMPARE(playlist.keys()[s[0].key].uri, QUrl("http://site.test/v/k1.bin"));
    // Sequence 7 with no IV attribute gives fifteen zero bytes followed by 07.
    QCOMPARE(playlist.ivFor(s[0]).toHex(), QByteArray("00000000000000000000000000000007"));
    // An explicit IV is used as written; toHex returns lowercase, hence the lowercase expected
    // text.
    QCOMPARE(playlist.ivFor(s[2]).toHex(), QByteArray("00112233445566778899aabbccddeeff"));
    // METHOD=NONE ends encryption, so the last segment has no key index.
    QCOMPARE(s[3].key, -1);

    // Without ENDLIST the playlist is live.
    QVERIFY(!HlsPlaylist::parse("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n", hlsBase)
                 .isEnded());
}

// Each row pairs a text with the exact error message the reader must give; messages are compared
// as whole strings, so rewording one in the reader breaks its row here.
void TestStreamParsers::hlsErrors_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    // A valid header, so that each row that uses it fails only on the line under test.
    const QByteArray head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    // Both the empty text and the HTML lack the #EXTM3U start and get the same message.
    QTest::newRow("empty") << QByteArray() << "not an HLS playlist";
    QTest::newRow("html") << QByteArray("<html></html>") << "not an HLS playlist";
    QTest::newRow("sample-aes")
        << head + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\"\n#EXTINF:2,\na.ts\n"
        << "protected stream";
    // METHOD=AES-128 alone does not make a key readable: this KEYFORMAT still marks the stream as
    // protected.
    QTest::newRow("drm key format")
        << head +
               "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
        << "protected stream";
    QTest::newRow("key without uri") << head + "#EXT-X-KEY:METHOD=AES-128\n#EXTINF:2,\na.ts\n"
                                     << "key without address";
    // An IV must be 16 bytes; 0x0102 gives only two.
    QTest::newRow("short iv") << head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x0102\n"
                              << "bad key IV";
    // The quote never closes, so the attribute list of the map cannot be read.
    QTest::newRow("unterminated quote") << head + "#EXT-X-MAP:URI=\"init.mp4\n#EXTINF:2,\na.ts\n"
                                        << "bad map attributes";
    QTest::newRow("map without uri") << head + "#EXT-X-MAP:BYTERANGE=\"10@0\"\n"
                                     << "map without address";
    QTest::newRow("bad duration") << head + "#EXTINF:abc,\na.ts\n"
                                  << "bad segment duration";
    // A negative duration is refused just as a non-number is.
    QTest::newRow("negative duration") << head + "#EXTINF:-1,\na.ts\n"
                                       << "bad segment duration";
    QTest::newRow("bad range") << head + "#EXTINF:2,\n#EXT-X-BYTERANGE:x@1\na.ts\n"
                               << "bad byte range";
    // A range without an offset must follow an earlier range of the same file; as the first range
    // it has nothing to continue from.
    QTest::newRow("range without start") << head + "#EXTINF:2,\n#EXT-X-BYTERANGE:100\na.ts\n"
                                         << "byte range without offset";
    QTest::newRow("variant without uri")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n") << "variant without address";
    QTest::newRow("variant without bandwidth")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1x1\na.m3u8\n")
        << "variant without bandwidth";
    QTest::newRow("bad resolution")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5,RESOLUTION=wide\na.m3u8\n")
        << "bad variant resolution";
    // A text that has both variants and segments is refused rather than read as one kind.
    QTest::newRow("master and media")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5\na.m3u8\n#EXTINF:2,\nb.ts\n")
        << "playlist is both master and media";
    // MEDIA-SEQUENCE must come before the first segment, since it numbers the segments from the
    // start.
    QTest::newRow("sequence after segments")
        << head + "#EXTINF:2,\na.ts\n#EXT-X-MEDIA-SEQUENCE:5\n#EXTINF:2,\nb.ts\n"
        << "media sequence after segments";
    // ENDLIST alone with no EXTINF leaves nothing to download.
    QTest::newRow("no segments") << QByteArray("#EXTM3U\n#EXT-X-ENDLIST\n")
                                 << "playlist without segments";
}

void TestStreamParsers::hlsErrors() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const HlsPlaylist playlist = HlsPlaylist::parse(text, hlsBase);
    QVERIFY(!playlist.isValid());
    QCOMPARE(playlist.error(), error);
}

// Ten thousand entries check that size is no problem; with no MEDIA-SEQUENCE numbering starts at
// 0, so the last segment is 9999.
void TestStreamParsers::hlsManySegments() {
    QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 10000; ++i)
        text += "#EXTINF:2.002,\nhttp://cdn.test/s" + QByteArray::number(i) + ".ts\n";
    text += "#EXT-X-ENDLIST\n";
    const HlsPlaylist playlist = HlsPlaylist::parse(text, hlsBase);
    QVERIFY(playlist.isValid());
    QCOMPARE(playlist.segments().size(), 10000);
    // Absolute segment addresses are kept as they are, not resolved against hlsBase.
    QCOMPARE(playlist.segments().back().uri, QUrl("http://cdn.test/s9999.ts"));
    QCOMPARE(playlist.segments().back().sequence, 9999);
    // 10000 × 2.002 = 20020 seconds, compared within a small margin because summing 2.002 many
    // times gathers floating point error.
    QVERIFY(qAbs(playlist.duration() - 20020.0) < 1e-6);
}

void TestStreamParsers::dashTemplates() {
    const QByteArray text = R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT9S">
 <BaseURL>media/</BaseURL>
 <Period>
  <AdaptationSet contentType="video" mimeType="video/mp4">
   <SegmentTemplate timescale="1000" initialization="init-$RepresentationID$.m4s"
       media="c-$RepresentationID$-$Time$.m4s">
    <SegmentTimeline><S t="100" d="4000" r="1"/><S d="1000"/></SegmentTimeline>
   </SegmentTemplate>
   <Representation id="hi" bandwidth="2000000" width="1280" height="720" codecs="avc1.64001f"/>
   <Representation id="lo" bandwidth="500000" width="640" height="360"/>
  </AdaptationSet>
  <AdaptationSet contentType="audio">
   <Representation id="a" bandwidth="64000" mimeType="audio/mp4">
    <SegmentTemplate timescale="48000" duration="192000" startNumber="3"
        initialization="a/init.mp4" media="a/$Number%04d$.m4s"/>
   </Representation>
   <Representation id="b" bandwidth="128000" mimeType="audio/mp4">
    <SegmentTemplate duration="4" media="b$$/$Number$.m4s"/>
   </Representation>
  </AdaptationSet>
 </Period>
</MPD>)";
    const DashManifest manifest = DashManifest::parse(text, dashBase);
    QVERIFY2(manifest.isValid(), qPrintable(manifest.error()));
    // PT9S gives the 9 seconds that the fixed-duration audio template is counted against.
    QCOMPARE(manifest.duration(), 9.0);
    // Two video and two audio representations; the template on the video set applies to both of
    // its representations.
    QCOMPARE(manifest.representations().size(), 4);
    const DashManifest::Representation& hi = manifest.representations()[0];
    QCOMPARE(hi.kind, DashManifest::Kind::Video);
    QCOMPARE(hi.resolution, QSize(1280, 720));
    QCOMPARE(hi.initialization.uri, QUrl("http://site.test/v/media/init-hi.m4s"));
    // r="1" repeats the first S once, giving starts 100 and 4100; the second S has no t and starts
    // where the last one ended, at 8100.
    QCOMPARE(hi.segments.size(), 3);
    QCOMPARE(hi.segments[0].uri, QUrl("http://site.test/v/media/c-hi-100.m4s"));
    QCOMPARE(hi.segments[1].uri, QUrl("http://site.test/v/media/c-hi-4100.m4s"));
    QCOMPARE(hi.segments[2].uri, QUrl("http://site.test/v/media/c-hi-8100.m4s"));
    // d=1000 at timescale 1000 is one second.
    QCOMPARE(hi.segments[2].duration, 1.0);
    QCOMPARE(manifest.representations()[1].segments[0].uri,
             QUrl("http://site.test/v/media/c-lo-100.m4s"));
    // $Number$ with a fixed duration: ceil(9 / 4) segments, the last one shorter.
    const DashManifest::Representation& a = manifest.representations()[2];
    QCOMPARE(a.kind, DashManifest::Kind::Audio);
    QCOMPARE(a.segments.size(), 3);
    // duration 192000 at timescale 48000 is 4 seconds; numbering starts at startNumber 3, and %04d
    // pads it to four digits.
    QCOMPARE(a.segments[0].uri, QUrl("http://site.test/v/media/a/0003.m4s"));
    QCOMPARE(a.segments[2].uri, QUrl("http://site.test/v/media/a/0005.m4s"));
    QCOMPARE(a.segments[2].duration, 1.0);
    // No timescale means seconds, and $$ writes a single literal dollar sign.
    QCOMPARE(manifest.representations()[3].segments[0].uri,
             QUrl("http://site.test/v/media/b$/1.m4s"));
    // bestAudio gives an index into representations(); b at 128000 beats a at 64000, so it is 3.
    QCOMPARE(manifest.bestAudio(), 3);
}

void TestStreamParsers::dashListAndBase() {
    const QByteArray text = R"(<MPD type="static" mediaPresentationDuration="PT1M">
 <Period>
  <AdaptationSet mimeType="video/mp4">
   <Representation id="1" bandwidth="500000" width="320" height="240">
    <BaseURL>http://other.test/v.mp4</BaseURL>
    <SegmentList timescale="10" duration="300">
     <Initialization range="0-799"/>
     <SegmentURL mediaRange="800-9999"/>
     <SegmentURL media="v2.mp4" mediaRange="10000-19999"/>
    </SegmentList>
   </Representation>
   <Representation id="2" bandwidth="100000">
    <BaseURL>single.mp4</BaseURL><SegmentBase indexRange="0-100"/>
   </Representation>
  </AdaptationSet>
 </Period>
</MPD>)";
    const DashManifest manifest = DashManifest::parse(text, dashBase);
    QVERIFY2(manifest.isValid(), qPrintable(manifest.error()));
    const DashManifest::Representation& list = manifest.representations()[0];
    // The absolute BaseURL inside the representation replaces the manifest base; the inclusive
    // range 0-799 gives offset 0 and length 800.
    QCOMPARE(list.initialization.uri, QUrl("http://other.test/v.mp4"));
    QCOMPARE(list.initialization.offset, 0);
    QCOMPARE(list.initialization.length, 800);
    QCOMPARE(list.segments.size(), 2);
    QCOMPARE(list.segments[0].offset, 800);
    // mediaRange 800-9999 is inclusive: 9999 - 800 + 1 = 9200 bytes; with no media attribute the
    // BaseURL file is used.
    QCOMPARE(list.segments[0].length, 9200);
    // v2.mp4 resolves against the representation's own BaseURL on other.test, not against
    // dashBase.
    QCOMPARE(list.segments[1].uri, QUrl("http://other.test/v2.mp4"));
    // duration 300 at timescale 10 is 30 seconds per segment.
    QCOMPARE(list.segments[1].duration, 30.0);
    const DashManifest::Representation& single = manifest.representations()[1];
    // SegmentBase yields the whole file as one segment, and its indexRange does not become an
    // initialization entry.
    QCOMPARE(single.segments.size(), 1);
    QCOMPARE(single.segments[0].uri, QUrl("http://site.test/v/single.mp4"));
    QVERIFY(single.initialization.uri.isEmpty());
    // No representation here is audio, so bestAudio reports -1.
    QCOMPARE(manifest.bestAudio(), -1);

    // Without any duration told, a whole-file representation lasts nothing, never less.
    const DashManifest bare = DashManifest::parse(
        "<MPD><Period><AdaptationSet><Representation id=\"v\"><BaseURL>v.mp4</BaseURL>"
        "</Representation></AdaptationSet></Period></MPD>",
        dashBase);
    QVERIFY2(bare.isValid(), qPrintable(bare.error()));
    QCOMPARE(bare.duration(), 0.0);
    QCOMPARE(bare.representations()[0].segments[0].duration, 0.0);
}

void TestStreamParsers::dashTextTracks() {
    // Subtitles and thumbnails are left out: the join has no use for them, and a picture track
    // must never be one of them.
    const QByteArray text = R"(<MPD type="static" mediaPresentationDuration="PT4S">
 <Period>
  <AdaptationSet contentType="text" mimeType="text/vtt" lang="en">
   <Representation id="sub" bandwidth="900000"><BaseURL>en.vtt</BaseURL></Representation>
  </AdaptationSet>
  <AdaptationSet mimeType="application/mp4">
   <Representation id="ttml" codecs="stpp" bandwidth="800000"><BaseURL>t.mp4</BaseURL>
   </Representation>
  </AdaptationSet>
  <AdaptationSet contentType="image" mimeType="image/jpeg">
   <Representation id="thumbs" bandwidth="700000"><BaseURL>tiles.jpg</BaseURL></Representation>
  </AdaptationSet>
  <AdaptationSet mimeType="audio/mp4">
   <Representation id="a" bandwidth="64000"><BaseURL>a.mp4</BaseURL></Representation>
  </AdaptationSet>
 </Period>
</MPD>)";
    const DashManifest manifest = DashManifest::parse(text, dashBase);
    QVERIFY2(manifest.isValid(), qPrintable(manifest.error()));
    // The text, subtitle and picture tracks all have a higher bandwidth than the audio, so a
    // choice made by bandwidth alone would pick them if they were kept.
    QCOMPARE(manifest.representations().size(), 1);
    QCOMPARE(manifest.representations()[0].id, QStringLiteral("a"));
    // The index is into the filtered list, where the audio is the only entry.
    QCOMPARE(manifest.bestAudio(), 0);
}

void TestStreamParsers::dashErrors_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    // A minimal valid representation, so each row that uses it fails only on its own defect.
    const QByteArray rep = "<Representation id=\"v\" bandwidth=\"1\"><BaseURL>v.mp4</BaseURL>"
                           "</Representation>";
    // Text that is not XML and XML that ends early both fail while reading, with one message;
    // well-formed XML with the wrong root gets a different one.
    QTest::newRow("not xml") << QByteArray("#EXTM3U") << "bad manifest";
    QTest::newRow("truncated") << QByteArray("<MPD><Period><AdaptationSet>") << "bad manifest";
    QTest::newRow("other root") << QByteArray("<html/>") << "not a DASH manifest";
    // ContentProtection is refused on the adaptation set as well as on a single representation.
    QTest::newRow("protected set") << "<MPD><Period><AdaptationSet><ContentProtection "
                                      "schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>" +
                                          rep + "</AdaptationSet></Period></MPD>"
                                   << "protected stream";
    QTest::newRow("protected representation")
        << QByteArray("<MPD><Period><AdaptationSet><Representation id=\"v\"><ContentProtection/>"
                      "<BaseURL>v.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>")
        << "protected stream";
    // type="dynamic" marks a live stream, which is refused.
    QTest::newRow("live") << "<MPD type=\"dynamic\"><Period><AdaptationSet>" + rep +
                                 "</AdaptationSet></Period></MPD>"
                          << "live DASH stream";
    QTest::newRow("no period") << QByteArray("<MPD/>") << "manifest without period";
    // Only a single period is accepted.
    QTest::newRow("two periods") << "<MPD><Period><AdaptationSet>" + rep +
                                        "</AdaptationSet></Period><Period><AdaptationSet>" + rep +
                                        "</AdaptationSet></Period></MPD>"
                                 << "multi-period DASH stream";
    QTest::newRow("no representation") << QByteArray("<MPD><Period><AdaptationSet/></Period></MPD>")
                                       << "manifest without representations";
    // A template with a duration but no media attribute gives no addresses to build.
    QTest::newRow("template without media")
        << QByteArray("<MPD mediaPresentationDuration=\"PT4S\"><Period><AdaptationSet>"
                      "<SegmentTemplate duration=\"2\"/><Representation id=\"v\"/>"
                      "</AdaptationSet></Period></MPD>")
        << "template without media address";
    // Only known identifiers may appear between dollar signs; $Foo$ is refused.
    QTest::newRow("unknown identifier")
        << QByteArray(
               "<MPD mediaPresentationDuration=\"PT4S\"><Period><AdaptationSet>"
               "<SegmentTemplate duration=\"2\" media=\"$Foo$.m4s\"/><Representation id=\"v\"/>"
               "</AdaptationSet></Period></MPD>")
        << "bad template";
    // Every S entry needs a d; without it the timeline cannot be laid out.
    QTest::newRow("timeline without d")
        << QByteArray("<MPD><Period><AdaptationSet><SegmentTemplate media=\"$Time$\">"
                      "<SegmentTimeline><S t=\"0\"/></SegmentTimeline></SegmentTemplate>"
                      "<Representation id=\"v\"/></AdaptationSet></Period></MPD>")
        << "bad timeline";
    // An empty timeline parses but yields no segments, and is reported as such.
    QTest::newRow("empty timeline")
        << QByteArray("<MPD><Period><AdaptationSet><SegmentTemplate media=\"$Time$\">"
                      "<SegmentTimeline/></SegmentTemplate>"
                      "<Representation id=\"v\"/></AdaptationSet></Period></MPD>")
        << "representation without segments";
    // $Number$ with a fixed duration needs the presentation duration to count segments, and this
    // manifest tells none.
    QTest::newRow("number without duration")
        << QByteArray(
               "<MPD><Period><AdaptationSet><SegmentTemplate duration=\"2\" media=\"$Number$\"/>"
               "<Representation id=\"v\"/></AdaptationSet></Period></MPD>")
        << "manifest without duration";
    QTest::newRow("bad range")
        << QByteArray("<MPD><Period><AdaptationSet><Representation id=\"v\"><BaseURL>v</BaseURL>"
                      "<SegmentList><SegmentURL mediaRange=\"9-1\"/></SegmentList>"
                      "</Representation></AdaptationSet></Period></MPD>")
        << "bad byte range";
    // 99999 hours at one second per segment would be 359996400 segments, which the reader refuses.
    QTest::newRow("huge count")
        << QByteArray(
               "<MPD mediaPresentationDuration=\"PT99999H\"><Period><AdaptationSet>"
               "<SegmentTemplate duration=\"1\" media=\"$Number$\"/><Representation id=\"v\"/>"
               "</AdaptationSet></Period></MPD>")
        << "too many segments";
}

void TestStreamParsers::dashErrors() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const DashManifest manifest = DashManifest::parse(text, dashBase);
    QVERIFY(!manifest.isValid());
    QCOMPARE(manifest.error(), error);
    // A failed parse keeps no partial result: the list of representations is empty.
    QVERIFY(manifest.representations().isEmpty());
}

// ISO 8601 durations as used in mediaPresentationDuration; -1 stands for a text that cannot be
// read.
void TestStreamParsers::dashDuration_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("seconds");
    QTest::newRow("seconds") << "PT9.5S" << 9.5;
    // 86400 + 2 × 3600 + 3 × 60 + 4 = 93784 seconds.
    QTest::newRow("all") << "P1DT2H3M4S" << 93784.0;
    QTest::newRow("minutes") << "PT10M" << 600.0;
    QTest::newRow("every field") << "P0Y0M0DT0H0M16S" << 16.0;
    // The expected value counts a year as 365 days, a month as 30 days and a week as 7 days.
    QTest::newRow("year, month, week") << "P1Y1M1W" << (365.0 + 30 + 7) * 86400;
    // Fractions are allowed in any field: 0.5 minutes is 30 seconds, plus 1.25 gives 31.25.
    QTest::newRow("fractions") << "PT0.5M1.25S" << 31.25;
    // A T with no time field after it is refused, alone or after days.
    QTest::newRow("empty time") << "PT" << -1.0;
    QTest::newRow("empty time after days") << "P1DT" << -1.0;
    QTest::newRow("garbage") << "10 seconds" << -1.0;
}

void TestStreamParsers::dashDuration() {
    QFETCH(QString, text);
    QFETCH(double, seconds);
    QCOMPARE(DashManifest::parseDuration(text), seconds);
}

// Runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestStreamParsers)
#include "tst_streamparsers.moc"
