/*
 * Turns the texts a capture hands over into download candidates, passed to onCandidate. A request
 * text runs through analyse: RTMP detection, then the request line and Host header make a URL,
 * then a Location header, then the Content-Type line is matched against the content-type tables; a
 * received text (URL and type) goes straight to the type match. A URL not offered at once is
 * recorded in the SocketTable under its socket number, with the request's carried headers kept
 * alongside, so the response's content type on that socket can offer it later. take runs one text
 * at a time.
 */
#include "monitor/RequestAnalysis.h"

#include "monitor/ContentTypeTables.h"
#include "monitor/PlaylistDetection.h"
#include "monitor/SocketTable.h"
#include "settings/OptionValues.h"

const QString RequestAnalysis::SiteKeywords = QStringLiteral("*");

namespace {

// The offsets below count these markers: 13 characters for "socketHandle:" and "Content-Type:", 6
// for "Host: ", 10 for "Location: " and 4 for "GET ".
const QString kSocketHandle = QStringLiteral("socketHandle:");
const QString kGet = QStringLiteral("GET /");
const QString kHttp = QStringLiteral("HTTP/");
const QString kHost = QStringLiteral("Host: ");
const QString kLocation = QStringLiteral("Location: ");
const QString kContentType = QStringLiteral("Content-Type:");
const QString kCrLf = QStringLiteral("\r\n");
// The browser extension marks texts of https requests with this line (HTTP/2's pseudo-header
// form, which no HTTP/1 header line can take).
const QString kHttpsLine = QStringLiteral(":scheme: https");

// Mid with the forgiving rule of the analysis: a piece that cannot be taken is empty.
QString piece(const QString& text, qsizetype start, qsizetype length) {
    // Example: piece("abc", 2, 5) is "c"; a negative start, a start past the end or a length of
    // zero or less gives "".
    if (start < 0 || length <= 0 || start >= text.size())
        return QString();
    return text.mid(start, length);
}

// The text holds the https line as a line of its own.
bool isHttps(const QString& text) {
    // Every occurrence is tried, so an embedded one does not hide a real line later on: "a:scheme:
    // https" fails on its 'a', while "\n:scheme: https\r\n" passes.
    for (qsizetype at = text.indexOf(kHttpsLine); at >= 0; at = text.indexOf(kHttpsLine, at + 1)) {
        const qsizetype end = at + kHttpsLine.size();
        const bool lineStart = at == 0 || text[at - 1] == u'\n';
        const bool lineEnd = end == text.size() || text[end] == u'\r' || text[end] == u'\n';
        if (lineStart && lineEnd)
            return true;
    }
    return false;
}

// The request headers a server may check before it hands out the media file.
bool isCarried(const QString& name) {
    static const QStringList carried = {QStringLiteral("Referer"), QStringLiteral("Cookie"),
                                        QStringLiteral("User-Agent"), QStringLiteral("Origin"),
                                        QStringLiteral("Authorization")};
    return carried.contains(name, Qt::CaseInsensitive);
}

// Headers that belong to the host they were sent to: never sent on to another one.
bool isCredential(const QByteArray& name) {
    return name.compare("Cookie", Qt::CaseInsensitive) == 0 ||
           name.compare("Authorization", Qt::CaseInsensitive) == 0;
}

// A line break or other control character in a value would end the header early when it is
// sent again, and start another one of the text's making.
bool isSafeValue(QStringView value) {
    for (const QChar c : value) {
        // Tab is the only control character let through; DEL (0x7f) is refused.
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QString hostOf(const QString& url) {
    const qsizetype start = url.indexOf(QLatin1String("://"));
    if (start < 0)
        return QString();
    const qsizetype end = url.indexOf(u'/', start + 3);
    return url.mid(start + 3, end < 0 ? -1 : end - start - 3).toLower();
}

} // namespace

// Reads the lines after the first "GET /" line up to the blank line or the text's end. It keeps
// each one whose name isCarried accepts and whose trimmed value passes isSafeValue, as Latin-1
// pairs, and keeps a repeated header each time it appears.
RequestAnalysis::RequestHeaders RequestAnalysis::carriedHeaders(const QString& text) {
    RequestHeaders headers;
    const qsizetype get = text.indexOf(kGet);
    if (get < 0)
        return headers;
    qsizetype line = text.indexOf(kCrLf, get);
    while (line >= 0) {
        line += 2;
        const qsizetype end = text.indexOf(kCrLf, line);
        const QStringView header =
            QStringView(text).mid(line, end < 0 ? text.size() - line : end - line);
        // The blank line ends the header block.
        if (header.isEmpty())
            break;
        const qsizetype colon = header.indexOf(u':');
        if (colon > 0) {
            const QString name = header.left(colon).toString();
            const QStringView value = header.mid(colon + 1).trimmed();
            if (isCarried(name) && isSafeValue(value))
                headers.append({name.toLatin1(), value.toLatin1()});
        }
        line = end;
    }
    return headers;
}

RequestAnalysis::RequestAnalysis(SocketTable& sockets, const ContentTypeTables& tables,
                                 PlaylistDetection& playlists)
    : sockets(&sockets), tables(&tables), playlists(&playlists) {}

// The single-character "*" leaves sites untouched; sitePassed lets every text through for it
// anyway.
void RequestAnalysis::setSites() {
    if (SiteKeywords.size() != 1)
        sites = SiteKeywords.split(u',');
}

void RequestAnalysis::setFileTypes(const QString& monitoredFileTypes, bool enableSnifferChecked) {
    fileTypes = monitoredFileTypes.split(u';');
    enabled = enableSnifferChecked;
}

// Tests the last three characters in lower case: "/A.JS", "/page.html" (by "tml") and "/site.css"
// are all filtered.
bool RequestAnalysis::filter(const QString& text) {
    const QString tail = text.right(3).toLower();
    static const QStringList filtered = {
        QStringLiteral(".js"), QStringLiteral("css"), QStringLiteral("vbs"),
        QStringLiteral("jpg"), QStringLiteral("gif"), QStringLiteral("png"),
        QStringLiteral("bmp"), QStringLiteral("swf"), QStringLiteral("tml")};
    return filtered.contains(tail);
}

void RequestAnalysis::analyseHeaderText(const QString& text) {
    take({false, text});
}

void RequestAnalysis::analyseContentType(const QString& text) {
    take({true, text});
}

// A call made from within a running analysis only queues its text. The outer loop then works
// through the queue in arrival order, so analyses never nest over lastUrl and the kept headers.
void RequestAnalysis::take(Text text) {
    if (m_busy) {
        m_pending.enqueue(std::move(text));
        return;
    }
    m_busy = true;
    for (;;) {
        if (text.contentType)
            analyseReceived(text.text);
        else
            analyse(text.text);
        if (m_pending.isEmpty())
            break;
        text = m_pending.dequeue();
    }
    m_busy = false;
}

void RequestAnalysis::offer(const QString& url, const QString& playPath,
                            const RequestHeaders& headers) {
    if (onCandidate)
        onCandidate(url, playPath, headers);
}

// A playlist type comes first; otherwise any word of contentTypeLeft contained in the type offers
// url. Returns whether it was offered.
bool RequestAnalysis::offerMediaType(const QString& contentType, const QString& url,
                                     const RequestHeaders& headers) {
    if (offerPlaylist(contentType, url, headers))
        return true;
    for (const QString& word : tables->contentTypeLeft()) {
        if (contentType.contains(word)) {
            offer(url, QString(), headers);
            return true;
        }
    }
    return false;
}

// The first step that settles a text ends it. Only analyse checks enabled; analyseReceived offers
// regardless.
void RequestAnalysis::analyse(const QString& text) {
    if (!enabled)
        return;
    QString rtmpUrl, playPath;
    if (detectRtmp && detectRtmp(text, rtmpUrl, playPath)) {
        offer(rtmpUrl, playPath);
        return;
    }
    qint64 socket = 0;
    const qsizetype handle = text.indexOf(kSocketHandle);
    // Skips the marker and one more character, then hands up to 10 characters to leadingNumber;
    // without the marker the socket is 0.
    if (handle >= 0)
        socket = qint64(OptionValues::leadingNumber(piece(text, handle + 14, 10)));
    // Advertising servers and error pages name no media of their own.
    if (text.contains(QLatin1String("scanscout")) || text.contains(QLatin1String("Error"))) {
        contentTypeStep(text, socket);
        return;
    }
    if (!sitePassed(text))
        return;
    QString requestHost;
    const qsizetype get = text.indexOf(kGet);
    if (get >= 0) {
        switch (requestLineStep(text, socket, get, requestHost)) {
        case Step::Done:
            return;
        case Step::ContentType:
            contentTypeStep(text, socket);
            return;
        case Step::Next:
            break;
        }
    }
    // hasRequest decides whether this text's own headers or those kept for the socket follow a
    // redirect; a location that is not settled still leads on to the Content-Type line.
    switch (locationStep(text, socket, get >= 0, requestHost)) {
    case Step::Done:
        return;
    case Step::ContentType:
    case Step::Next:
        contentTypeStep(text, socket);
        return;
    }
}

// Trimmed entries of one character or less never match.
bool RequestAnalysis::sitePassed(const QString& text) const {
    if (SiteKeywords == u"*")
        return true;
    for (const QString& entry : std::as_const(sites)) {
        const QString site = entry.trimmed();
        if (site.size() > 1 && text.contains(site))
            return true;
    }
    return false;
}

// The request line and its host.
RequestAnalysis::Step RequestAnalysis::requestLineStep(const QString& text, qint64 socket,
                                                       qsizetype get, QString& requestHost) {
    const qsizetype http = text.indexOf(kHttp, get);
    if (http < 0)
        return Step::ContentType;
    // Example: "GET /a.mp4 HTTP/1.1" with get 0 and http 11 gives piece(text, 4, 6), that is
    // "/a.mp4": from the '/' to just before the space ahead of "HTTP/".
    const QString path = piece(text, get + 4, http - get - 5);
    if (filter(path))
        return Step::ContentType;
    const qsizetype host = text.indexOf(kHost);
    if (host < 0)
        return Step::ContentType;
    const qsizetype end = text.indexOf(kCrLf, host);
    // A Host line with no CR LF after it builds no URL, but the Location step still runs.
    if (end < 0)
        return Step::Next;
    QString hostText = piece(text, host + 6, end - host - 6);
    hostText.remove(kCrLf);
    requestHost = hostText.toLower();
    const QString url =
        (isHttps(text) ? QStringLiteral("https://") : QStringLiteral("http://")) + hostText + path;
    // A recorded request URL goes on to the redirect.
    switch (urlTest(url, socket, hostText, carriedHeaders(text))) {
    case UrlResult::Offered:
        return Step::Done;
    case UrlResult::SameAsLast:
        return Step::ContentType;
    case UrlResult::Recorded:
        break;
    }
    return Step::Next;
}

RequestAnalysis::Step RequestAnalysis::locationStep(const QString& text, qint64 socket,
                                                    bool hasRequest, const QString& requestHost) {
    const qsizetype location = text.indexOf(kLocation);
    if (location < 0)
        return Step::Next;
    const qsizetype end = text.indexOf(u'\r', location);
    // A Location line with no '\r' after it ends the text here, and its Content-Type line is not
    // looked at.
    if (end < 0)
        return Step::Done;
    const QString url = piece(text, location + 10, end - location - 10);
    // The redirected request goes out with the headers of the one that was redirected.
    QString host;
    RequestHeaders headers;
    if (hasRequest) {
        host = requestHost;
        headers = carriedHeaders(text);
    } else if (const SocketHeaders* kept = socketHeaders(socket)) {
        host = kept->host;
        headers = kept->headers;
    }
    const QString target = hostOf(url);
    // Cookie and Authorization follow only to the same host. Both sides are lower case, so only a
    // different name or port drops them.
    if (target != host)
        headers.removeIf([](const auto& header) { return isCredential(header.first); });
    return urlTest(url, socket, target, headers) == UrlResult::Offered ? Step::Done : Step::Next;
}

// A URL of a monitored type, or of a known video service, is offered; any other is recorded
// under its socket for the response's content type. The URL just tested is not tested again.
RequestAnalysis::UrlResult RequestAnalysis::urlTest(const QString& url, qint64 socket,
                                                    const QString& host,
                                                    const RequestHeaders& headers) {
    // Only the previous URL is remembered: the same URL in consecutive texts is neither offered
    // nor recorded again.
    if (url == lastUrl)
        return UrlResult::SameAsLast;
    lastUrl = url;
    if (PlaylistDetection::isPlaylistAddress(url)) {
        offer(url, QString(), headers);
        return UrlResult::Offered;
    }
    const QString lower = url.toLower();
    // The last piece is never tested, nor any piece of two characters or less once trimmed:
    // "flv;mp4;" gives "flv", "mp4" and "", and only "flv" and "mp4" are looked for.
    for (qsizetype i = 0; i + 1 < fileTypes.size(); ++i) {
        const QString& type = fileTypes[i];
        if (type.trimmed().size() > 2 && lower.contains(type)) {
            offer(url, QString(), headers);
            return UrlResult::Offered;
        }
    }
    if (lower.contains(QLatin1String("videoplayback?")) ||
        (lower.contains(QLatin1String("get_video?")) && lower.contains(QLatin1String("youtube"))) ||
        lower.contains(QLatin1String("getflv"))) {
        offer(url, QString(), headers);
        return UrlResult::Offered;
    }
    // Not offered yet: the URL waits under its socket for the response's content type, and any
    // headers are kept for a redirect or for that response.
    sockets->addSocketUrl(socket, url);
    keepSocketHeaders(socket, host.toLower(), headers);
    return UrlResult::Recorded;
}

void RequestAnalysis::contentTypeStep(const QString& text, qint64 socket) {
    const qsizetype at = text.indexOf(kContentType);
    if (at < 0)
        return;
    // Playlist types are longer than the part the content-type map compares.
    const qsizetype lineEnd = text.indexOf(kCrLf, at);
    const SocketHeaders* kept = socketHeaders(socket);
    if (offerPlaylist(text.mid(at + 13, lineEnd < 0 ? -1 : lineEnd - at - 13),
                      sockets->socketUrl(socket), kept ? kept->headers : RequestHeaders()))
        return;
    // Example: "Content-Type: video/mp4\r\n" gives the 15 characters after the space,
    // "video/mp4\r\n...", which are cut at '\r' to "video/mp4"; a longer type keeps only its first
    // 15 characters.
    QString contentType = text.mid(at + 14, 15);
    // The header line ends the type: the next line's start would keep it from ever matching
    // the content-type map.
    for (qsizetype i = 0; i < contentType.size(); ++i) {
        if (contentType[i] == u'\r' || contentType[i] == u'\n') {
            contentType.truncate(i);
            break;
        }
    }
    sockets->addSocketContentType(socket, contentType);
    offerMediaType(contentType, sockets->socketUrl(socket),
                   kept ? kept->headers : RequestHeaders());
}

// One entry per socket, the newest replacing the earlier one; empty headers only clear it. Once
// SocketHeadersKept entries are held, the oldest goes first.
void RequestAnalysis::keepSocketHeaders(qint64 socket, const QString& host,
                                        const RequestHeaders& headers) {
    m_socketHeaders.removeIf([socket](const SocketHeaders& kept) { return kept.socket == socket; });
    if (headers.isEmpty())
        return;
    if (m_socketHeaders.size() >= SocketHeadersKept)
        m_socketHeaders.removeFirst();
    m_socketHeaders.append({socket, host, headers});
}

const RequestAnalysis::SocketHeaders* RequestAnalysis::socketHeaders(qint64 socket) const {
    for (const SocketHeaders& kept : m_socketHeaders) {
        if (kept.socket == socket)
            return &kept;
    }
    return nullptr;
}

// The first line is the URL and the second the content type; without a CR LF the whole text is the
// URL and the type is "". No request headers go with these offers.
void RequestAnalysis::analyseReceived(const QString& text) {
    const qsizetype split = text.indexOf(kCrLf);
    const QString url = split < 0 ? text : text.left(split);
    QString contentType;
    if (split >= 0) {
        const qsizetype next = text.indexOf(kCrLf, split + 2);
        contentType = next < 0 ? text.mid(split + 2) : text.mid(split + 2, next - split - 2);
    }
    offerMediaType(contentType, url);
}

// Marking the URL makes isPlaylist true for it without an .m3u8 or .mpd name; an empty URL is
// never offered here.
bool RequestAnalysis::offerPlaylist(const QString& contentType, const QString& url,
                                    const RequestHeaders& headers) {
    if (url.isEmpty() || !PlaylistDetection::isPlaylistType(contentType))
        return false;
    playlists->markPlaylist(url);
    offer(url, QString(), headers);
    return true;
}
