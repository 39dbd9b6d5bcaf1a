#include "monitor/RequestAnalysis.h"

#include "monitor/ContentTypeTables.h"
#include "monitor/PlaylistDetection.h"
#include "monitor/SocketTable.h"
#include "settings/OptionValues.h"

const QString RequestAnalysis::SiteKeywords = QStringLiteral("*");

namespace {

const QString kSocketHandle = QStringLiteral("socketHandle:");
const QString kGet = QStringLiteral("GET /");
const QString kHttp = QStringLiteral("HTTP/");
const QString kHost = QStringLiteral("Host: ");
const QString kLocation = QStringLiteral("Location: ");
const QString kContentType = QStringLiteral("Content-Type:");
const QString kCrLf = QStringLiteral("\r\n");

// Mid with the forgiving rule of the analysis: a piece that cannot be taken is empty.
QString piece(const QString& text, qsizetype start, qsizetype length) {
    if (start < 0 || length <= 0 || start >= text.size())
        return QString();
    return text.mid(start, length);
}

} // namespace

RequestAnalysis::RequestAnalysis()
    : sockets(&SocketTable::shared()), tables(&ContentTypeTables::shared()) {}

void RequestAnalysis::setSites() {
    if (SiteKeywords.size() != 1)
        sites = SiteKeywords.split(u',');
}

void RequestAnalysis::setFileTypes(const QString& monitoredFileTypes, bool enableSnifferChecked) {
    fileTypes = monitoredFileTypes.split(u';');
    enabled = enableSnifferChecked;
}

bool RequestAnalysis::filter(const QString& text) {
    const QString tail = text.right(3).toLower();
    static const QStringList filtered = {
        QStringLiteral(".js"), QStringLiteral("css"), QStringLiteral("vbs"),
        QStringLiteral("jpg"), QStringLiteral("gif"), QStringLiteral("png"),
        QStringLiteral("bmp"), QStringLiteral("swf"), QStringLiteral("tml")};
    return filtered.contains(tail);
}

void RequestAnalysis::analysePacket(const QString& text) {
    take({false, text});
}

void RequestAnalysis::analyseContentType(const QString& text) {
    take({true, text});
}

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

void RequestAnalysis::offer(const QString& url, const QString& playPath) {
    if (onCandidate)
        onCandidate(url, playPath);
}

bool RequestAnalysis::offerMediaType(const QString& contentType, const QString& url) {
    if (offerPlaylist(contentType, url))
        return true;
    for (const QString& word : tables->contentTypeLeft) {
        if (contentType.contains(word)) {
            offer(url, QString());
            return true;
        }
    }
    return false;
}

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
    if (handle >= 0)
        socket = qint64(OptionValues::leadingNumber(piece(text, handle + 14, 10)));
    // Advertising servers and error pages name no media of their own.
    if (text.contains(QLatin1String("scanscout")) || text.contains(QLatin1String("Error"))) {
        contentTypeStep(text, socket);
        return;
    }
    if (SiteKeywords != u"*") {
        bool passed = false;
        for (const QString& entry : std::as_const(sites)) {
            const QString site = entry.trimmed();
            if (site.size() <= 1)
                continue;
            if (text.contains(site)) {
                passed = true;
                break;
            }
        }
        if (!passed)
            return;
    }
    // The request line and its host.
    const qsizetype get = text.indexOf(kGet);
    if (get >= 0) {
        const qsizetype http = text.indexOf(kHttp, get);
        if (http < 0) {
            contentTypeStep(text, socket);
            return;
        }
        const QString path = piece(text, get + 4, http - get - 5);
        if (filter(path)) {
            contentTypeStep(text, socket);
            return;
        }
        const qsizetype host = text.indexOf(kHost);
        if (host < 0) {
            contentTypeStep(text, socket);
            return;
        }
        const qsizetype end = text.indexOf(kCrLf, host);
        if (end >= 0) {
            QString hostText = piece(text, host + 6, end - host - 6);
            hostText.remove(kCrLf);
            const QString url = QStringLiteral("http://") + hostText + path;
            // A recorded request URL goes on to the redirect.
            const UrlResult result = urlTest(url, socket);
            if (result == UrlResult::Offered)
                return;
            if (result == UrlResult::SameAsLast) {
                contentTypeStep(text, socket);
                return;
            }
        }
    }
    const qsizetype location = text.indexOf(kLocation);
    if (location >= 0) {
        const qsizetype end = text.indexOf(u'\r', location);
        if (end < 0)
            return;
        const QString url = piece(text, location + 10, end - location - 10);
        if (urlTest(url, socket) == UrlResult::Offered)
            return;
    }
    contentTypeStep(text, socket);
}

// A URL of a monitored type, or of a known video service, is offered; any other is recorded
// under its socket for the response's content type. The URL just tested is not tested again.
RequestAnalysis::UrlResult RequestAnalysis::urlTest(const QString& url, qint64 socket) {
    if (url == lastUrl)
        return UrlResult::SameAsLast;
    lastUrl = url;
    if (PlaylistDetection::isPlaylistAddress(url)) {
        offer(url, QString());
        return UrlResult::Offered;
    }
    const QString lower = url.toLower();
    for (qsizetype i = 0; i + 1 < fileTypes.size(); ++i) {
        const QString& type = fileTypes[i];
        if (type.trimmed().size() > 2 && lower.contains(type)) {
            offer(url, QString());
            return UrlResult::Offered;
        }
    }
    if (lower.contains(QLatin1String("videoplayback?")) ||
        (lower.contains(QLatin1String("get_video?")) && lower.contains(QLatin1String("youtube"))) ||
        lower.contains(QLatin1String("getflv"))) {
        offer(url, QString());
        return UrlResult::Offered;
    }
    sockets->addSocketUrl(socket, url);
    return UrlResult::Recorded;
}

void RequestAnalysis::contentTypeStep(const QString& text, qint64 socket) {
    const qsizetype at = text.indexOf(kContentType);
    if (at < 0)
        return;
    // Playlist types are longer than the part the content-type map compares.
    const qsizetype lineEnd = text.indexOf(kCrLf, at);
    if (offerPlaylist(text.mid(at + 13, lineEnd < 0 ? -1 : lineEnd - at - 13),
                      sockets->socketUrl(socket)))
        return;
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
    offerMediaType(contentType, sockets->socketUrl(socket));
}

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

bool RequestAnalysis::offerPlaylist(const QString& contentType, const QString& url) {
    if (url.isEmpty() || !PlaylistDetection::isPlaylistType(contentType))
        return false;
    PlaylistDetection::shared().markPlaylist(url);
    offer(url, QString());
    return true;
}
