/*
 * Parses HLS playlist text into an HlsPlaylist and answers questions about the result. parse()
 * splits the text into trimmed lines, checks the header and hands each later line to an HlsReader,
 * which finds a handler for every tag. A handler either fills the playlist directly or parks state
 * that the next address line turns into a segment or a variant. The first failure writes its
 * reason into the playlist's error and stops the reading; otherwise finish() checks the rules that
 * only the whole text can show.
 */
#include "download/HlsPlaylist.h"

#include <QPair>

#include <cmath>

namespace {

using Attributes = QList<QPair<QByteArray, QByteArray>>;

// Gives the value of the first pair with that name. A missing attribute and an empty one both come
// back empty, so callers that must tell them apart ask hasAttribute() first.
QByteArray attribute(const Attributes& attributes, const char* name) {
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return value;
    }
    return {};
}

bool hasAttribute(const Attributes& attributes, const char* name) {
    for (const auto& pair : attributes) {
        if (pair.first == name)
            return true;
    }
    return false;
}

// "<length>[@<offset>]"; the offset defaults to where the previous range of the same resource
// ended.
bool parseByteRange(const QByteArray& text, qint64& length, qint64& offset, bool& hasOffset) {
    // "1000@500" gives length 1000 and offset 500. "1000" leaves offset as the caller set it, so
    // byteRange() presets -1 and map() sets 0 afterwards. A negative or non-numeric part returns
    // false.
    const qsizetype at = text.indexOf('@');
    bool ok = false;
    length = text.left(at < 0 ? text.size() : at).trimmed().toLongLong(&ok);
    if (!ok || length < 0)
        return false;
    hasOffset = at >= 0;
    if (hasOffset) {
        offset = text.mid(at + 1).trimmed().toLongLong(&ok);
        if (!ok || offset < 0)
            return false;
    }
    return true;
}

QUrl resolved(const QUrl& base, const QByteArray& reference) {
    const QUrl relative = QUrl(QString::fromUtf8(reference.trimmed()), QUrl::TolerantMode);
    return base.resolved(relative);
}

// Checked on the raw text before resolving, because an empty reference resolved against the base
// would yield the base itself.
bool validUri(const QByteArray& text) {
    return !text.trimmed().isEmpty() && QUrl(QString::fromUtf8(text.trimmed())).isValid();
}

} // namespace

// A name runs to the next '='. A quoted value runs to its closing quote and may hold commas; an
// unquoted value runs to the next comma and is trimmed. Example: 'A=1, B="x,y"' gives (A,1) and
// (B,x,y). A missing '=' or closing quote, an empty name, or anything but a comma after a closing
// quote makes it false.
bool HlsPlaylist::parseAttributes(const QByteArray& text, Attributes& out) {
    out.clear();
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text[i] == ' ')
            ++i;
        if (i >= n)
            break;
        const qsizetype equals = text.indexOf('=', i);
        if (equals <= i)
            return false;
        const QByteArray name = text.mid(i, equals - i).trimmed();
        if (name.isEmpty())
            return false;
        i = equals + 1;
        QByteArray value;
        if (i < n && text[i] == '"') {
            const qsizetype close = text.indexOf('"', i + 1);
            if (close < 0)
                return false;
            value = text.mid(i + 1, close - i - 1);
            i = close + 1;
            while (i < n && text[i] == ' ')
                ++i;
            if (i < n && text[i] != ',')
                return false;
        } else {
            qsizetype comma = text.indexOf(',', i);
            if (comma < 0)
                comma = n;
            value = text.mid(i, comma - i).trimmed();
            i = comma;
        }
        out.append({name, value});
        if (i < n && text[i] == ',')
            ++i;
    }
    return true;
}

// Reads a playlist line by line. Every tag has its handler, which records what the tag says or
// the state it carries to the next address line; a handler that finds the playlist unusable
// says why in the playlist's error and returns false.
class HlsReader {
public:
    HlsReader(HlsPlaylist& playlist, const QUrl& base) : m_playlist(playlist), m_base(base) {}

    // One trimmed line after the header; false when it ends the reading.
    bool read(const QByteArray& line);
    // After the last line: what the whole playlist must hold.
    void finish();

private:
    using Segment = HlsPlaylist::Segment;
    using Handler = bool (HlsReader::*)(const QByteArray& value);
    struct TagHandler {
        const char* tag;
        Handler handler;
    };

    static Handler handlerFor(const QByteArray& tag);
    // Returns false so a handler can end with return fail(...). The reading stops there, so the
    // stored reason is that of the first failure.
    bool fail(const char* reason) {
        m_playlist.m_error = QString::fromLatin1(reason);
        return false;
    }

    bool address(const QByteArray& line);
    bool segment(const QUrl& uri);
    bool segmentRange(Segment& segment);

    bool segmentDuration(const QByteArray& value);
    bool targetDuration(const QByteArray& value);
    bool mediaSequence(const QByteArray& value);
    bool endList(const QByteArray& value);
    bool discontinuity(const QByteArray& value);
    bool byteRange(const QByteArray& value);
    bool key(const QByteArray& value);
    bool aesKey(const Attributes& attributes);
    bool map(const QByteArray& value);
    bool variant(const QByteArray& value);
    bool rendition(const QByteArray& value);

    HlsPlaylist& m_playlist;
    const QUrl m_base;
    // EXTINF and TARGETDURATION mark a media playlist; STREAM-INF and MEDIA mark a master.
    // finish() refuses a text with both kinds.
    bool m_sawMedia = false;
    bool m_sawMaster = false;
    // State carried from the tags to the next address line.
    double m_duration = -1;
    bool m_discontinuity = false;
    // m_offset -1 means the BYTERANGE gave no offset, and segmentRange() then continues from the
    // end of the previous range.
    qint64 m_length = -1;
    qint64 m_offset = -1;
    bool m_range = false;
    // Unlike the fields above, segment() never resets these, so a key or map applies to every
    // later segment until the next KEY or MAP tag.
    int m_key = -1;
    int m_map = -1;
    HlsPlaylist::Variant m_variant;
    bool m_variantPending = false;
    qint64 m_sequence = 0;
    // Where the last byte range of each resource ended, for a range without an offset.
    QUrl m_lastRangeUri;
    qint64 m_lastRangeEnd = 0;
};

// The whole text before the colon must match, so "#EXT-X-MEDIA-SEQUENCE" never reaches the
// "#EXT-X-MEDIA" handler.
HlsReader::Handler HlsReader::handlerFor(const QByteArray& tag) {
    static constexpr TagHandler table[] = {
        {"#EXTINF", &HlsReader::segmentDuration},
        {"#EXT-X-TARGETDURATION", &HlsReader::targetDuration},
        {"#EXT-X-MEDIA-SEQUENCE", &HlsReader::mediaSequence},
        {"#EXT-X-ENDLIST", &HlsReader::endList},
        {"#EXT-X-DISCONTINUITY", &HlsReader::discontinuity},
        {"#EXT-X-BYTERANGE", &HlsReader::byteRange},
        {"#EXT-X-KEY", &HlsReader::key},
        {"#EXT-X-MAP", &HlsReader::map},
        {"#EXT-X-STREAM-INF", &HlsReader::variant},
        {"#EXT-X-MEDIA", &HlsReader::rendition},
    };
    for (const TagHandler& entry : table) {
        if (tag == entry.tag)
            return entry.handler;
    }
    return nullptr;
}

// Empty lines are skipped and a line without '#' is an address. For a tag, the value is everything
// after the first colon, or empty when there is no colon, as in "#EXT-X-ENDLIST".
bool HlsReader::read(const QByteArray& line) {
    if (line.isEmpty())
        return true;
    if (!line.startsWith('#'))
        return address(line);
    const qsizetype colon = line.indexOf(':');
    const Handler handler = handlerFor(colon < 0 ? line : line.left(colon));
    // Other tags (and comments) carry nothing a download needs.
    if (!handler)
        return true;
    return (this->*handler)(colon < 0 ? QByteArray() : line.mid(colon + 1));
}

// A pending variant takes the address first; otherwise the address becomes a segment only when an
// EXTINF is waiting.
bool HlsReader::address(const QByteArray& line) {
    const QUrl uri = resolved(m_base, line);
    if (!uri.isValid())
        return fail("bad address in playlist");
    if (m_variantPending) {
        m_variant.uri = uri;
        m_playlist.m_variants.append(m_variant);
        m_variantPending = false;
        return true;
    }
    if (m_duration < 0)
        return true; // an address without EXTINF is not a segment
    return segment(uri);
}

// Example: MEDIA-SEQUENCE 10 followed by three EXTINF/address pairs numbers the segments 10, 11
// and 12.
bool HlsReader::segment(const QUrl& uri) {
    if (m_playlist.m_segments.size() >= HlsPlaylist::MaxSegments)
        return fail("too many segments");
    Segment segment;
    segment.uri = uri;
    segment.duration = m_duration;
    segment.sequence = m_sequence++;
    segment.key = m_key;
    segment.map = m_map;
    segment.discontinuity = m_discontinuity;
    if (m_range && !segmentRange(segment))
        return false;
    m_playlist.m_segments.append(segment);
    m_duration = -1;
    m_discontinuity = false;
    m_range = false;
    m_offset = -1;
    return true;
}

// Example: "BYTERANGE:100@0" then "BYTERANGE:50" on the same a.ts give offsets 0 and 100 and leave
// the end at 150. An offset-less range on a different address fails.
bool HlsReader::segmentRange(Segment& segment) {
    if (m_offset < 0) {
        if (m_lastRangeUri != segment.uri)
            return fail("byte range without offset");
        m_offset = m_lastRangeEnd;
    }
    segment.offset = m_offset;
    segment.length = m_length;
    m_lastRangeUri = segment.uri;
    m_lastRangeEnd = m_offset + m_length;
    return true;
}

bool HlsReader::segmentDuration(const QByteArray& value) {
    m_sawMedia = true;
    // The value is "<duration>,<title>", and only the part before the first comma is read, so
    // "9.009,Intro" gives 9.009.
    const qsizetype comma = value.indexOf(',');
    bool ok = false;
    const double duration = value.left(comma < 0 ? value.size() : comma).toDouble(&ok);
    if (!ok || !std::isfinite(duration) || duration < 0 || duration > 86400.0 * 365)
        return fail("bad segment duration");
    m_duration = duration;
    return true;
}

bool HlsReader::targetDuration(const QByteArray& value) {
    m_sawMedia = true;
    bool ok = false;
    const double target = value.toDouble(&ok);
    if (!ok || !std::isfinite(target) || target < 0 || target > 86400)
        return fail("bad target duration");
    m_playlist.m_targetDuration = target;
    return true;
}

bool HlsReader::mediaSequence(const QByteArray& value) {
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok || number < 0 || number > (qint64(1) << 53))
        return fail("bad media sequence");
    // It numbers the segments from the first on: a later one would renumber those already
    // read, and a live reload would take old segments for new ones.
    if (!m_playlist.m_segments.isEmpty())
        return fail("media sequence after segments");
    m_playlist.m_mediaSequence = number;
    m_sequence = number;
    return true;
}

bool HlsReader::endList(const QByteArray&) {
    m_playlist.m_ended = true;
    return true;
}

bool HlsReader::discontinuity(const QByteArray&) {
    m_discontinuity = true;
    return true;
}

// Parks the range for the next segment. Without '@' the stored offset is -1, so segmentRange()
// chains it.
bool HlsReader::byteRange(const QByteArray& value) {
    bool hasOffset = false;
    qint64 offset = -1;
    if (!parseByteRange(value, m_length, offset, hasOffset) || m_length > (qint64(1) << 40) ||
        offset > (qint64(1) << 50))
        return fail("bad byte range");
    m_offset = hasOffset ? offset : -1;
    m_range = true;
    return true;
}

// METHOD=NONE leaves later segments unencrypted. A missing METHOD reads as empty and fails as
// "unknown encryption".
bool HlsReader::key(const QByteArray& value) {
    Attributes attributes;
    if (!HlsPlaylist::parseAttributes(value, attributes))
        return fail("bad key attributes");
    const QByteArray method = attribute(attributes, "METHOD");
    if (method == "NONE") {
        m_key = -1;
        return true;
    }
    if (method == "AES-128")
        return aesKey(attributes);
    if (method.startsWith("SAMPLE-AES"))
        return fail("protected stream");
    return fail("unknown encryption");
}

bool HlsReader::aesKey(const Attributes& attributes) {
    const QByteArray uri = attribute(attributes, "URI");
    if (!validUri(uri))
        return fail("key without address");
    HlsPlaylist::Key key;
    key.uri = resolved(m_base, uri);
    if (hasAttribute(attributes, "IV")) {
        QByteArray iv = attribute(attributes, "IV");
        if (!iv.startsWith("0x") && !iv.startsWith("0X"))
            return fail("bad key IV");
        iv = iv.mid(2);
        const QByteArray bytes = QByteArray::fromHex(iv);
        // fromHex skips characters that are not hex digits, so a stray letter can still give 16
        // bytes; comparing toHex() with the lowered text is what catches it.
        if (iv.size() != 32 || bytes.size() != 16 || bytes.toHex() != iv.toLower())
            return fail("bad key IV");
        key.iv = bytes;
    }
    const QByteArray format = attribute(attributes, "KEYFORMAT");
    if (!format.isEmpty() && format != "identity")
        return fail("protected stream");
    // Every accepted AES-128 KEY adds an entry, even one equal to an earlier key, and the newest
    // index applies from here on.
    m_playlist.m_keys.append(key);
    m_key = int(m_playlist.m_keys.size() - 1);
    return true;
}

bool HlsReader::map(const QByteArray& value) {
    Attributes attributes;
    if (!HlsPlaylist::parseAttributes(value, attributes))
        return fail("bad map attributes");
    const QByteArray uri = attribute(attributes, "URI");
    if (!validUri(uri))
        return fail("map without address");
    HlsPlaylist::Map map;
    map.uri = resolved(m_base, uri);
    if (hasAttribute(attributes, "BYTERANGE")) {
        bool hasOffset = false;
        if (!parseByteRange(attribute(attributes, "BYTERANGE"), map.length, map.offset,
                            hasOffset) ||
            map.length > (qint64(1) << 40) || map.offset > (qint64(1) << 50))
            return fail("bad byte range");
        // A map's range without an offset starts at 0; a segment's range would continue the
        // previous one.
        if (!hasOffset)
            map.offset = 0;
    }
    QList<HlsPlaylist::Map>& maps = m_playlist.m_maps;
    // Only a repeat of the latest map is merged, so an earlier map seen again gets a new index.
    if (maps.isEmpty() || !(maps.back() == map))
        maps.append(map);
    m_map = int(maps.size() - 1);
    return true;
}

bool HlsReader::variant(const QByteArray& value) {
    m_sawMaster = true;
    Attributes attributes;
    if (!HlsPlaylist::parseAttributes(value, attributes))
        return fail("bad variant attributes");
    bool ok = false;
    m_variant = HlsPlaylist::Variant();
    m_variant.bandwidth = attribute(attributes, "BANDWIDTH").toLongLong(&ok);
    if (!ok || m_variant.bandwidth <= 0)
        return fail("variant without bandwidth");
    const QByteArray resolution = attribute(attributes, "RESOLUTION");
    if (!resolution.isEmpty()) {
        // "1920x1080" or "1920X1080" gives 1920 by 1080; anything other than two positive integers
        // fails.
        const QList<QByteArray> parts = resolution.toLower().split('x');
        bool okWidth = false;
        bool okHeight = false;
        const int width = parts.size() == 2 ? parts[0].toInt(&okWidth) : 0;
        const int height = parts.size() == 2 ? parts[1].toInt(&okHeight) : 0;
        if (!okWidth || !okHeight || width <= 0 || height <= 0)
            return fail("bad variant resolution");
        m_variant.resolution = QSize(width, height);
    }
    m_variant.codecs = QString::fromUtf8(attribute(attributes, "CODECS"));
    m_variant.audioGroup = QString::fromUtf8(attribute(attributes, "AUDIO"));
    m_variantPending = true;
    return true;
}

bool HlsReader::rendition(const QByteArray& value) {
    m_sawMaster = true;
    Attributes attributes;
    if (!HlsPlaylist::parseAttributes(value, attributes))
        return fail("bad media attributes");
    HlsPlaylist::Rendition rendition;
    rendition.type = QString::fromUtf8(attribute(attributes, "TYPE"));
    rendition.groupId = QString::fromUtf8(attribute(attributes, "GROUP-ID"));
    rendition.name = QString::fromUtf8(attribute(attributes, "NAME"));
    rendition.language = QString::fromUtf8(attribute(attributes, "LANGUAGE"));
    rendition.isDefault = attribute(attributes, "DEFAULT") == "YES";
    // DEFAULT counts only when it is exactly "YES". A URI, when present, must be valid and is
    // resolved.
    if (rendition.type.isEmpty() || rendition.groupId.isEmpty())
        return fail("media without type or group");
    if (hasAttribute(attributes, "URI")) {
        const QByteArray uri = attribute(attributes, "URI");
        if (!validUri(uri))
            return fail("bad media address");
        rendition.uri = resolved(m_base, uri);
    }
    m_playlist.m_renditions.append(rendition);
    return true;
}

// The checks stop at the first failure: a variant left without its address, then both kinds of
// tags, then a master with no variants. A media playlist with no segments is refused only once
// ENDLIST ends it; an unended one stays as live.
void HlsReader::finish() {
    if (m_variantPending) {
        fail("variant without address");
        return;
    }
    if (m_sawMaster && m_sawMedia) {
        fail("playlist is both master and media");
        return;
    }
    m_playlist.m_master = m_sawMaster;
    if (m_sawMaster && m_playlist.m_variants.isEmpty())
        fail("master playlist without variants");
    else if (!m_sawMaster &&
             (!m_sawMedia || (m_playlist.m_segments.isEmpty() && m_playlist.m_ended)))
        fail("playlist without segments");
}

// Each line loses a trailing '\r' and is trimmed. Leading blank lines are skipped, and the first
// remaining line must be exactly "#EXTM3U" once an optional three-byte prefix is removed.
HlsPlaylist HlsPlaylist::parse(const QByteArray& text, const QUrl& base) {
    HlsPlaylist playlist;
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        line = line.trimmed();
    }
    qsizetype first = 0;
    while (first < lines.size() && lines[first].isEmpty())
        ++first;
    QByteArray head = first < lines.size() ? lines[first] : QByteArray();
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    if (head != "#EXTM3U") {
        playlist.m_error = QStringLiteral("not an HLS playlist");
        return playlist;
    }
    HlsReader reader(playlist, base);
    for (qsizetype index = first + 1; index < lines.size(); ++index) {
        if (!reader.read(lines[index]))
            return playlist;
    }
    reader.finish();
    return playlist;
}

// Only AUDIO renditions of the variant's group that have an address are taken. Each default is put
// in front, so with several defaults the last one read comes first.
QList<HlsPlaylist::Rendition> HlsPlaylist::audioFor(const Variant& variant) const {
    QList<Rendition> audio;
    if (variant.audioGroup.isEmpty())
        return audio;
    for (const Rendition& rendition : m_renditions) {
        if (rendition.type == u"AUDIO" && rendition.groupId == variant.audioGroup &&
            !rendition.uri.isEmpty()) {
            if (rendition.isDefault)
                audio.prepend(rendition);
            else
                audio.append(rendition);
        }
    }
    return audio;
}

double HlsPlaylist::duration() const {
    double total = 0;
    for (const Segment& segment : m_segments)
        total += segment.duration;
    return total;
}

// Falls back to the sequence number when the key index is out of range or the key has no IV.
// Example: sequence 258 gives bytes 0 to 13 zero, byte 14 0x01 and byte 15 0x02.
QByteArray HlsPlaylist::ivFor(const Segment& segment) const {
    if (segment.key >= 0 && segment.key < m_keys.size() && !m_keys[segment.key].iv.isEmpty())
        return m_keys[segment.key].iv;
    QByteArray iv(16, '\0');
    quint64 number = quint64(segment.sequence);
    for (int i = 15; i >= 8; --i) {
        iv[i] = char(number & 0xff);
        number >>= 8;
    }
    return iv;
}
