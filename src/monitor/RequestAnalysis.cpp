#include "monitor/RequestAnalysis.h"
#include "platform/Application.h"

#include "monitor/ContentTypeTables.h"
#include "monitor/SocketTable.h"
#include "settings/OptionValues.h"

#include <QCoreApplication>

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
    : Yield([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 250); }),
      Sockets(&SocketTable::shared()), Tables(&ContentTypeTables::shared()) {}

void RequestAnalysis::SetSites() {
    if (SiteKeywords.size() != 1) {
        vSites = SiteKeywords.split(u',');
        nSites = int(vSites.size()) - 1;
    }
}

void RequestAnalysis::SetFileTypes(const QString& monitoredFileTypes, bool enableSnifferChecked) {
    vFileTypes = monitoredFileTypes.split(u';');
    nFileTypes = int(vFileTypes.size()) - 1;
    bEnableVideoMonitor = enableSnifferChecked;
}

bool RequestAnalysis::Filter(const QString& text) {
    const QString tail = text.right(3).toLower();
    static const QStringList filtered = {
        QStringLiteral(".js"), QStringLiteral("css"), QStringLiteral("vbs"),
        QStringLiteral("jpg"), QStringLiteral("gif"), QStringLiteral("png"),
        QStringLiteral("bmp"), QStringLiteral("swf"), QStringLiteral("tml")};
    return filtered.contains(tail);
}

void RequestAnalysis::Sniffer1_OnPacket(const QString& cPacket) {
    if (m_busy) {
        m_pending.enqueue(cPacket);
        return;
    }
    m_busy = true;
    analyse(cPacket);
    while (!m_pending.isEmpty())
        analyse(m_pending.dequeue());
    m_busy = false;
}

void RequestAnalysis::offer(const QString& url, const QString& playPath) {
    if (PopDownloadWindow)
        PopDownloadWindow(url, playPath);
}

void RequestAnalysis::analyse(const QString& cPacket) {
    // 1
    if (!bEnableVideoMonitor)
        return;
    // 2
    QString rtmpUrl, playPath;
    if (DetectRtmp && DetectRtmp(cPacket, rtmpUrl, playPath)) {
        offer(rtmpUrl, playPath);
        return;
    }
    // 3
    qint64 socket = 0;
    const qsizetype handle = cPacket.indexOf(kSocketHandle);
    if (handle >= 0)
        socket = qint64(OptionValues::leadingNumber(piece(cPacket, handle + 14, 10)));
    // 4
    if (cPacket.contains(QLatin1String("scanscout")) || cPacket.contains(QLatin1String("Error"))) {
        contentTypeStep(cPacket, socket);
        return;
    }
    // 5
    if (SiteKeywords != u"*") {
        bool passed = false;
        for (int i = 0; i <= nSites && i < vSites.size(); ++i) {
            const QString site = vSites[i].trimmed();
            if (site.size() <= 1)
                continue;
            if (cPacket.contains(site)) {
                passed = true;
                break;
            }
        }
        if (!passed)
            return;
    }
    // 6, 7: the request line and its host
    const qsizetype get = cPacket.indexOf(kGet);
    if (get >= 0) {
        const qsizetype http = cPacket.indexOf(kHttp, get);
        if (http < 0) {
            contentTypeStep(cPacket, socket);
            return;
        }
        const QString path = piece(cPacket, get + 4, http - get - 5);
        if (Filter(path)) {
            contentTypeStep(cPacket, socket);
            return;
        }
        const qsizetype host = cPacket.indexOf(kHost);
        if (host < 0) {
            contentTypeStep(cPacket, socket);
            return;
        }
        const qsizetype end = cPacket.indexOf(kCrLf, host);
        if (end >= 0) {
            QString hostText = piece(cPacket, host + 6, end - host - 6);
            hostText.remove(kCrLf);
            const QString url = QStringLiteral("http://") + hostText + path;
            // 9 for the request URL; a recorded one goes on to the redirect
            const UrlResult result = urlTest(url, socket);
            if (result == UrlResult::Offered)
                return;
            if (result == UrlResult::SameAsLast) {
                contentTypeStep(cPacket, socket);
                return;
            }
        }
    }
    // 8
    const qsizetype location = cPacket.indexOf(kLocation);
    if (location >= 0) {
        const qsizetype end = cPacket.indexOf(u'\r', location);
        if (end < 0)
            return;
        const QString url = piece(cPacket, location + 10, end - location - 10);
        if (urlTest(url, socket) == UrlResult::Offered)
            return;
    }
    // 10
    contentTypeStep(cPacket, socket);
}

// Step 9 for one URL.
RequestAnalysis::UrlResult RequestAnalysis::urlTest(const QString& url, qint64 socket) {
    if (url == LastURL)
        return UrlResult::SameAsLast;
    if (Yield)
        Yield();
    LastURL = url;
    const QString lower = url.toLower();
    for (int i = 0; i < nFileTypes && i < vFileTypes.size(); ++i) {
        const QString& type = vFileTypes[i];
        const QString trimmed = type.trimmed();
        if (trimmed.size() > 2 && lower.contains(type)) {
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
    Sockets->AddSocketURL(socket, url);
    return UrlResult::Recorded;
}

void RequestAnalysis::contentTypeStep(const QString& cPacket, qint64 socket) {
    const qsizetype at = cPacket.indexOf(kContentType);
    if (at < 0)
        return;
    QString contentType = cPacket.mid(at + 14, 15);
    // The header line ends the type: the next line's start would keep it from ever matching
    // the content-type map.
    for (qsizetype i = 0; i < contentType.size(); ++i) {
        if (contentType[i] == u'\r' || contentType[i] == u'\n') {
            contentType.truncate(i);
            break;
        }
    }
    Sockets->AddSocketContentType(socket, contentType);
    for (int i = 0; i <= Tables->nContentTypeLeft && i < Tables->vContentTypeLeft.size(); ++i) {
        if (contentType.contains(Tables->vContentTypeLeft[i])) {
            offer(Sockets->GetSocketURL(socket), QString());
            return;
        }
    }
}

void RequestAnalysis::ContentTypeReceived(const QString& text) {
    const qsizetype split = text.indexOf(kCrLf);
    const QString url = split < 0 ? text : text.left(split);
    QString contentType;
    if (split >= 0) {
        const qsizetype next = text.indexOf(kCrLf, split + 2);
        contentType = next < 0 ? text.mid(split + 2) : text.mid(split + 2, next - split - 2);
    }
    for (int i = 0; i <= Tables->nContentTypeLeft && i < Tables->vContentTypeLeft.size(); ++i) {
        if (contentType.contains(Tables->vContentTypeLeft[i])) {
            offer(url, QString());
            return;
        }
    }
}
