#include "monitor/RtmpDetection.h"

#include <QStringView>

#include <algorithm>

namespace {

constexpr int RtmpPort = 1935;
constexpr qsizetype PortColumn = 5;
constexpr qsizetype AddressColumn = 15;

// "connect" followed by the number marker 0x00 and the first byte 0x3F of the transaction
// number 1.0.
constexpr QStringView ConnectMarker = u"connect.?";
constexpr QStringView FlashVerKey = u"flashVer";
// From the first letter of connect to the application name: the rest of the name, the
// number marker and the 8-byte transaction number, the object marker, the key app with its
// 2-byte length, the string marker and the 2-byte string length.
constexpr qsizetype ConnectToApp = 25;
// The name stops at the 2-byte length of the key flashVer, which follows it directly.
constexpr qsizetype KeyLengthBytes = 2;

// The length byte 0x04 of the command name play, the name, and the number marker 0x00 that
// opens the transaction number. Requiring the marker keeps play2 and paths such as
// "my.playlist" (in getStreamLength) from being taken for a play command.
constexpr QStringView PlayMarker = u".play.";
// From the length byte of play to the play path: the four letters, the number marker and the
// 8-byte transaction number, the null marker, the string marker and the 2-byte length.
constexpr qsizetype PlayToPath = 18;

// The port column read the way a lenient number parse reads it: blanks skipped, an optional
// sign, digits, an optional fraction; reading stops at anything else.
bool isRtmpPort(QStringView text) {
    const QStringView column = text.left(PortColumn);
    const qsizetype n = column.size();
    qsizetype i = 0;
    while (i < n && (column[i] == u' ' || column[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (column[i] == u'+' || column[i] == u'-')) {
        negative = column[i] == u'-';
        ++i;
    }
    bool digits = false;
    int value = 0; // five characters cannot overflow
    for (; i < n && column[i] >= u'0' && column[i] <= u'9'; ++i) {
        value = value * 10 + (column[i].unicode() - u'0');
        digits = true;
    }
    bool fraction = false;
    if (i < n && column[i] == u'.') {
        for (++i; i < n && column[i] >= u'0' && column[i] <= u'9'; ++i) {
            fraction = fraction || column[i] != u'0';
            digits = true;
        }
    }
    return digits && !negative && !fraction && value == RtmpPort;
}

QStringView serverText(QStringView text) {
    QStringView server = text.mid(PortColumn, AddressColumn);
    while (!server.isEmpty() && server.front() == u' ')
        server = server.sliced(1);
    while (!server.isEmpty() && server.back() == u' ')
        server.chop(1);
    return server;
}

QString appKey(QStringView server) {
    QString key = server.toString().toLower();
    key.prepend(u'K');
    return key;
}

// Whether a character of the text can stand for the byte: the capture helper shows every
// byte outside printable ASCII as ".", another writer may pass the byte through.
bool shows(QChar c, unsigned byte) {
    return c.unicode() == byte || (c == u'.' && (byte < 0x20 || byte > 0x7E));
}

// The start time a client writes right after the play path: the number marker, then a double
// whose first byte is 0x00 (zero), 0x3F to 0x41 (positive) or 0xC0/0xC1 (the -1000 and -2000
// of live streams), and whose last three bytes are 0 (a whole number of milliseconds below
// nine hours). What follows it is the marker of a further argument or command, or nothing.
bool startsWithStartTime(QStringView tail) {
    if (tail.size() < 9 || tail[0] != u'.')
        return false;
    const char16_t first = tail[1].unicode();
    if (first != u'.' && first != u'?' && first != u'@' && first != u'A' && first != 0xC0 &&
        first != 0xC1)
        return false;
    if (tail[6] != u'.' || tail[7] != u'.' || tail[8] != u'.')
        return false;
    return tail.size() == 9 || tail[9] == u'.';
}

// How many characters of rest belong to the play path. The clients send further arguments
// after it (a start time, and ffmpeg possibly its next command), and the 2-byte length before
// the path cannot be read back once its bytes are shown as ".". So take the shortest length
// the two length characters allow after which the text either ends or goes on with a start
// time. When the low length byte is readable and the text is too short for it, the path is
// cut off: nothing of it is used. Otherwise everything to the end is the path.
qsizetype playPathLength(QStringView rest, QChar high, QChar low) {
    const qsizetype limit = std::min<qsizetype>(rest.size(), 0xFFFF);
    qsizetype declared = -1;
    for (qsizetype n = 0; n <= limit; ++n) {
        if (!shows(high, unsigned(n) >> 8) || !shows(low, unsigned(n) & 0xFF))
            continue;
        const QStringView tail = rest.sliced(n);
        if (tail.isEmpty() || startsWithStartTime(tail))
            return n;
        if (declared < 0)
            declared = n;
    }
    if (low != u'.')
        return declared >= 0 ? declared : 0;
    return rest.size();
}

} // namespace

bool RtmpDetection::parseConnect(const QString& text, QString& app) {
    app.clear();
    if (!isRtmpPort(text))
        return false;
    const qsizetype p = text.indexOf(ConnectMarker);
    if (p < 0)
        return false;
    const qsizetype q = text.indexOf(FlashVerKey);
    if (q < 0)
        return false;
    // Negative when flashVer stands before the name could start.
    const qsizetype length = q - p - ConnectToApp - KeyLengthBytes;
    if (length < 0)
        return false;
    app = text.mid(p + ConnectToApp, length);
    if (!app.endsWith(u'/'))
        app += u'/';
    return true;
}

bool RtmpDetection::parsePlay(const QString& text, QString& playPath) {
    playPath.clear();
    if (!isRtmpPort(text))
        return false;
    const qsizetype s = text.indexOf(PlayMarker);
    if (s < 0)
        return false;
    const qsizetype start = s + PlayToPath;
    if (start > text.size())
        return true; // the text ends before the path
    const QStringView rest = QStringView(text).sliced(start);
    playPath = rest.left(playPathLength(rest, text[start - 2], text[start - 1])).toString();
    return true;
}

bool RtmpDetection::detect(const QString& text, QString& url, QString& playPath) {
    url.clear();
    QString app;
    if (parseConnect(text, app) && !app.isEmpty()) {
        // The first connect to a server names its application for good.
        const QString key = appKey(serverText(text));
        if (!m_rtmpApps.contains(key))
            m_rtmpApps.insert(key, app);
        return false;
    }
    QString path;
    if (!parsePlay(text, path) || path.isEmpty())
        return false;
    const QStringView server = serverText(text);
    const QString known = m_rtmpApps.value(appKey(server));
    if (known.isEmpty())
        return false;
    url = QStringLiteral("rtmp://");
    url += server;
    url += u'/';
    url += known;
    url += path;
    playPath = path;
    return true;
}
