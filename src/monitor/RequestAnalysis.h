#pragma once

#include "download/RequestHeaders.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>

class ContentTypeTables;
class PlaylistDetection;
class SocketTable;

// Reads every message text of the capture source and picks out the addresses of media
// files: RTMP plays, request lines of monitored types, redirects and media content types.
// Candidates go to the candidate callback; nothing here ever reports an error. Texts of the
// browser extension look like the capture helper's, with a line ":scheme: https" for https
// requests: their addresses start with "https://". A candidate comes with the headers of its
// request that a server may require of the download (carriedHeaders()).
//
// Texts are analysed one at a time in arrival order: a text handed in while another is being
// analysed (from inside a callback) waits in a queue, so a flood never deepens the stack.
class RequestAnalysis {
public:
    using RequestHeaders = ::RequestHeaders;

    // sockets: where request and response meet; tables: the media vocabularies; playlists: told
    // of the addresses answered with a playlist type.
    RequestAnalysis(SocketTable& sockets, const ContentTypeTables& tables,
                    PlaylistDetection& playlists);

    // "*" means every site.
    static const QString SiteKeywords;

    bool enabled = false;
    QStringList sites;
    // The monitored types; the entry after the last ";" is never tested.
    QStringList fileTypes;
    QString lastUrl;

    void setSites();
    // Splits the monitored types at ";" and takes the detection switch from the tray entry.
    void setFileTypes(const QString& monitoredFileTypes, bool enableSnifferChecked);

    // True when the text must not be offered (a page or page-resource type).
    static bool filter(const QString& text);

    // One message text.
    void analyseHeaderText(const QString& text);
    // A text of the content-type receiver: URL, CR LF, content type.
    void analyseContentType(const QString& text);

    // The Referer, Cookie, User-Agent, Origin and Authorization lines of the request header
    // block in text (names as sent, values without surrounding spaces), in their order.
    static RequestHeaders carriedHeaders(const QString& text);

    // Wiring: where candidates go, and the RTMP test.
    // Header values are secrets of the user's session: they stay in memory, never logged.
    std::function<void(const QString& url, const QString& playPath, const RequestHeaders& headers)>
        onCandidate;
    std::function<bool(const QString& text, QString& url, QString& playPath)> detectRtmp;

    // Texts waiting behind the one being analysed.
    int pendingCount() const { return int(m_pending.size()); }

private:
    enum class UrlResult { Offered, SameAsLast, Recorded };
    // Where the analysis of a text goes after a step: it is over, on to the content-type step,
    // or on to the next step.
    enum class Step { Done, ContentType, Next };
    struct Text {
        bool contentType;
        QString text;
    };

    // The carried headers of the latest request recorded under a socket, for its response.
    struct SocketHeaders {
        qint64 socket;
        QString host;
        RequestHeaders headers;
    };
    // Browser request numbers only grow: a few recent sockets are remembered.
    static constexpr int SocketHeadersKept = 64;

    void take(Text text);
    void analyse(const QString& text);
    // The text names one of the sites (or every site is watched).
    bool sitePassed(const QString& text) const;
    Step requestLineStep(const QString& text, qint64 socket, qsizetype get, QString& requestHost);
    Step locationStep(const QString& text, qint64 socket, bool hasRequest,
                      const QString& requestHost);
    void analyseReceived(const QString& text);
    UrlResult urlTest(const QString& url, qint64 socket, const QString& host,
                      const RequestHeaders& headers);
    void contentTypeStep(const QString& text, qint64 socket);
    void offer(const QString& url, const QString& playPath, const RequestHeaders& headers = {});
    bool offerMediaType(const QString& contentType, const QString& url,
                        const RequestHeaders& headers = {});
    void keepSocketHeaders(qint64 socket, const QString& host, const RequestHeaders& headers);
    const SocketHeaders* socketHeaders(qint64 socket) const;
    // A streaming playlist's content type: its address is offered as a playlist.
    bool offerPlaylist(const QString& contentType, const QString& url,
                       const RequestHeaders& headers = {});

    // Pointers, so that an analysis can be assigned afresh.
    SocketTable* sockets;
    const ContentTypeTables* tables;
    PlaylistDetection* playlists;
    bool m_busy = false;
    QQueue<Text> m_pending;
    QList<SocketHeaders> m_socketHeaders;
};
