#include "download/HlsPlaylist.h"

#include <QPair>

#include <cmath>

namespace {

using Attributes = QList<QPair<QByteArray, QByteArray>>;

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

bool validUri(const QByteArray& text) {
    return !text.trimmed().isEmpty() && QUrl(QString::fromUtf8(text.trimmed())).isValid();
}

} // namespace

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
        playlist.mError = QStringLiteral("not an HLS playlist");
        return playlist;
    }

    bool sawMedia = false;
    bool sawMaster = false;
    // State carried from the tags to the next address line.
    double pendingDuration = -1;
    bool pendingDiscontinuity = false;
    qint64 pendingLength = -1;
    qint64 pendingOffset = -1;
    bool pendingRange = false;
    int currentKey = -1;
    int currentMap = -1;
    Variant pendingVariant;
    bool variantPending = false;
    qint64 sequence = 0;
    // Where the last byte range of each resource ended, for a range without an offset.
    QUrl lastRangeUri;
    qint64 lastRangeEnd = 0;

    for (qsizetype index = first + 1; index < lines.size(); ++index) {
        const QByteArray& line = lines[index];
        if (line.isEmpty())
            continue;
        if (!line.startsWith('#')) {
            const QUrl uri = resolved(base, line);
            if (!uri.isValid()) {
                playlist.mError = QStringLiteral("bad address in playlist");
                return playlist;
            }
            if (variantPending) {
                pendingVariant.uri = uri;
                playlist.mVariants.append(pendingVariant);
                variantPending = false;
                continue;
            }
            if (pendingDuration < 0)
                continue; // an address without EXTINF is not a segment
            if (playlist.mSegments.size() >= MaxSegments) {
                playlist.mError = QStringLiteral("too many segments");
                return playlist;
            }
            Segment segment;
            segment.uri = uri;
            segment.duration = pendingDuration;
            segment.sequence = sequence++;
            segment.key = currentKey;
            segment.map = currentMap;
            segment.discontinuity = pendingDiscontinuity;
            if (pendingRange) {
                if (pendingOffset < 0) {
                    if (lastRangeUri != uri) {
                        playlist.mError = QStringLiteral("byte range without offset");
                        return playlist;
                    }
                    pendingOffset = lastRangeEnd;
                }
                segment.offset = pendingOffset;
                segment.length = pendingLength;
                lastRangeUri = uri;
                lastRangeEnd = pendingOffset + pendingLength;
            }
            playlist.mSegments.append(segment);
            pendingDuration = -1;
            pendingDiscontinuity = false;
            pendingRange = false;
            pendingOffset = -1;
            continue;
        }

        const qsizetype colon = line.indexOf(':');
        const QByteArray tag = colon < 0 ? line : line.left(colon);
        const QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
        Attributes attributes;

        if (tag == "#EXTINF") {
            sawMedia = true;
            const qsizetype comma = value.indexOf(',');
            bool ok = false;
            const double duration = value.left(comma < 0 ? value.size() : comma).toDouble(&ok);
            if (!ok || !std::isfinite(duration) || duration < 0 || duration > 86400.0 * 365) {
                playlist.mError = QStringLiteral("bad segment duration");
                return playlist;
            }
            pendingDuration = duration;
        } else if (tag == "#EXT-X-TARGETDURATION") {
            sawMedia = true;
            bool ok = false;
            const double target = value.toDouble(&ok);
            if (!ok || !std::isfinite(target) || target < 0 || target > 86400) {
                playlist.mError = QStringLiteral("bad target duration");
                return playlist;
            }
            playlist.mTargetDuration = target;
        } else if (tag == "#EXT-X-MEDIA-SEQUENCE") {
            bool ok = false;
            const qint64 number = value.toLongLong(&ok);
            if (!ok || number < 0 || number > (qint64(1) << 53)) {
                playlist.mError = QStringLiteral("bad media sequence");
                return playlist;
            }
            // It numbers the segments from the first on: a later one would renumber those
            // already read, and a live reload would take old segments for new ones.
            if (!playlist.mSegments.isEmpty()) {
                playlist.mError = QStringLiteral("media sequence after segments");
                return playlist;
            }
            playlist.mMediaSequence = number;
            sequence = number;
        } else if (tag == "#EXT-X-ENDLIST") {
            playlist.mEnded = true;
        } else if (tag == "#EXT-X-DISCONTINUITY") {
            pendingDiscontinuity = true;
        } else if (tag == "#EXT-X-BYTERANGE") {
            bool hasOffset = false;
            qint64 offset = -1;
            if (!parseByteRange(value, pendingLength, offset, hasOffset) ||
                pendingLength > (qint64(1) << 40) || offset > (qint64(1) << 50)) {
                playlist.mError = QStringLiteral("bad byte range");
                return playlist;
            }
            pendingOffset = hasOffset ? offset : -1;
            pendingRange = true;
        } else if (tag == "#EXT-X-KEY") {
            if (!parseAttributes(value, attributes)) {
                playlist.mError = QStringLiteral("bad key attributes");
                return playlist;
            }
            const QByteArray method = attribute(attributes, "METHOD");
            if (method == "NONE") {
                currentKey = -1;
            } else if (method == "AES-128") {
                const QByteArray uri = attribute(attributes, "URI");
                if (!validUri(uri)) {
                    playlist.mError = QStringLiteral("key without address");
                    return playlist;
                }
                Key key;
                key.uri = resolved(base, uri);
                if (hasAttribute(attributes, "IV")) {
                    QByteArray iv = attribute(attributes, "IV");
                    if (!iv.startsWith("0x") && !iv.startsWith("0X")) {
                        playlist.mError = QStringLiteral("bad key IV");
                        return playlist;
                    }
                    iv = iv.mid(2);
                    const QByteArray bytes = QByteArray::fromHex(iv);
                    if (iv.size() != 32 || bytes.size() != 16 || bytes.toHex() != iv.toLower()) {
                        playlist.mError = QStringLiteral("bad key IV");
                        return playlist;
                    }
                    key.iv = bytes;
                }
                const QByteArray format = attribute(attributes, "KEYFORMAT");
                if (!format.isEmpty() && format != "identity") {
                    playlist.mError = QStringLiteral("protected stream");
                    return playlist;
                }
                playlist.mKeys.append(key);
                currentKey = int(playlist.mKeys.size() - 1);
            } else if (method.startsWith("SAMPLE-AES")) {
                playlist.mError = QStringLiteral("protected stream");
                return playlist;
            } else {
                playlist.mError = QStringLiteral("unknown encryption");
                return playlist;
            }
        } else if (tag == "#EXT-X-MAP") {
            if (!parseAttributes(value, attributes)) {
                playlist.mError = QStringLiteral("bad map attributes");
                return playlist;
            }
            const QByteArray uri = attribute(attributes, "URI");
            if (!validUri(uri)) {
                playlist.mError = QStringLiteral("map without address");
                return playlist;
            }
            Map map;
            map.uri = resolved(base, uri);
            if (hasAttribute(attributes, "BYTERANGE")) {
                bool hasOffset = false;
                if (!parseByteRange(attribute(attributes, "BYTERANGE"), map.length, map.offset,
                                    hasOffset) ||
                    map.length > (qint64(1) << 40) || map.offset > (qint64(1) << 50)) {
                    playlist.mError = QStringLiteral("bad byte range");
                    return playlist;
                }
                if (!hasOffset)
                    map.offset = 0;
            }
            if (playlist.mMaps.isEmpty() || !(playlist.mMaps.back() == map))
                playlist.mMaps.append(map);
            currentMap = int(playlist.mMaps.size() - 1);
        } else if (tag == "#EXT-X-STREAM-INF") {
            sawMaster = true;
            if (!parseAttributes(value, attributes)) {
                playlist.mError = QStringLiteral("bad variant attributes");
                return playlist;
            }
            bool ok = false;
            pendingVariant = Variant();
            pendingVariant.bandwidth = attribute(attributes, "BANDWIDTH").toLongLong(&ok);
            if (!ok || pendingVariant.bandwidth <= 0) {
                playlist.mError = QStringLiteral("variant without bandwidth");
                return playlist;
            }
            const QByteArray resolution = attribute(attributes, "RESOLUTION");
            if (!resolution.isEmpty()) {
                const QList<QByteArray> parts = resolution.toLower().split('x');
                bool okWidth = false;
                bool okHeight = false;
                const int width = parts.size() == 2 ? parts[0].toInt(&okWidth) : 0;
                const int height = parts.size() == 2 ? parts[1].toInt(&okHeight) : 0;
                if (!okWidth || !okHeight || width <= 0 || height <= 0) {
                    playlist.mError = QStringLiteral("bad variant resolution");
                    return playlist;
                }
                pendingVariant.resolution = QSize(width, height);
            }
            pendingVariant.codecs = QString::fromUtf8(attribute(attributes, "CODECS"));
            pendingVariant.audioGroup = QString::fromUtf8(attribute(attributes, "AUDIO"));
            variantPending = true;
        } else if (tag == "#EXT-X-MEDIA") {
            sawMaster = true;
            if (!parseAttributes(value, attributes)) {
                playlist.mError = QStringLiteral("bad media attributes");
                return playlist;
            }
            Rendition rendition;
            rendition.type = QString::fromUtf8(attribute(attributes, "TYPE"));
            rendition.groupId = QString::fromUtf8(attribute(attributes, "GROUP-ID"));
            rendition.name = QString::fromUtf8(attribute(attributes, "NAME"));
            rendition.language = QString::fromUtf8(attribute(attributes, "LANGUAGE"));
            rendition.isDefault = attribute(attributes, "DEFAULT") == "YES";
            if (rendition.type.isEmpty() || rendition.groupId.isEmpty()) {
                playlist.mError = QStringLiteral("media without type or group");
                return playlist;
            }
            const QByteArray uri = attribute(attributes, "URI");
            if (hasAttribute(attributes, "URI")) {
                if (!validUri(uri)) {
                    playlist.mError = QStringLiteral("bad media address");
                    return playlist;
                }
                rendition.uri = resolved(base, uri);
            }
            playlist.mRenditions.append(rendition);
        }
        // Other tags (and comments) carry nothing a download needs.
    }

    if (variantPending) {
        playlist.mError = QStringLiteral("variant without address");
        return playlist;
    }
    if (sawMaster && sawMedia) {
        playlist.mError = QStringLiteral("playlist is both master and media");
        return playlist;
    }
    playlist.mMaster = sawMaster;
    if (sawMaster && playlist.mVariants.isEmpty()) {
        playlist.mError = QStringLiteral("master playlist without variants");
        return playlist;
    }
    if (!sawMaster && playlist.mSegments.isEmpty() && playlist.mEnded) {
        playlist.mError = QStringLiteral("playlist without segments");
        return playlist;
    }
    if (!sawMaster && !sawMedia) {
        playlist.mError = QStringLiteral("playlist without segments");
        return playlist;
    }
    return playlist;
}

QList<HlsPlaylist::Rendition> HlsPlaylist::audioFor(const Variant& variant) const {
    QList<Rendition> audio;
    if (variant.audioGroup.isEmpty())
        return audio;
    for (const Rendition& rendition : mRenditions) {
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
    for (const Segment& segment : mSegments)
        total += segment.duration;
    return total;
}

QByteArray HlsPlaylist::ivFor(const Segment& segment) const {
    if (segment.key >= 0 && segment.key < mKeys.size() && !mKeys[segment.key].iv.isEmpty())
        return mKeys[segment.key].iv;
    QByteArray iv(16, '\0');
    quint64 number = quint64(segment.sequence);
    for (int i = 15; i >= 8; --i) {
        iv[i] = char(number & 0xff);
        number >>= 8;
    }
    return iv;
}
