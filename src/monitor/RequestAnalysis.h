#pragma once

#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>

class ContentTypeTables;
class SocketTable;

// Reads every message text of the capture source and picks out the addresses of media
// files: RTMP plays, request lines of monitored types, redirects and media content types.
// Candidates go to the offer callback; nothing here ever reports an error.
class RequestAnalysis {
public:
    RequestAnalysis();

    // "*" means every site.
    static const QString SiteKeywords;

    bool bEnableVideoMonitor = false;
    QStringList vSites;
    int nSites = -1;
    QStringList vFileTypes;
    int nFileTypes = -1;
    QString LastURL;

    void SetSites();
    // Splits the monitored types at ";" and takes the detection switch from the tray entry.
    void SetFileTypes(const QString& monitoredFileTypes, bool enableSnifferChecked);

    // True when the text must not be offered (a page or page-resource type).
    static bool Filter(const QString& text);

    // One message text. A text that arrives while another is being analysed (during the
    // yield) waits its turn, so a flood never deepens the stack.
    void Sniffer1_OnPacket(const QString& cPacket);
    // A text of the content-type receiver: URL, CR LF, content type.
    void ContentTypeReceived(const QString& text);

    // Wiring: the offer (PopDownloadWindow), the RTMP test and the yield to the event loop.
    std::function<void(const QString& url, const QString& playPath)> PopDownloadWindow;
    std::function<bool(const QString& text, QString& url, QString& playPath)> DetectRtmp;
    std::function<void()> Yield;
    SocketTable* Sockets;
    const ContentTypeTables* Tables;

    // Texts waiting behind the one being analysed.
    int pendingCount() const { return int(m_pending.size()); }

private:
    enum class UrlResult { Offered, SameAsLast, Recorded };

    void analyse(const QString& cPacket);
    UrlResult urlTest(const QString& url, qint64 socket);
    void contentTypeStep(const QString& cPacket, qint64 socket);
    void offer(const QString& url, const QString& playPath);

    bool m_busy = false;
    QQueue<QString> m_pending;
};
