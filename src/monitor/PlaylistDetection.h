#pragma once

#include "download/RequestHeaders.h"
#include "download/StreamInfo.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class OwnAddresses;
class StreamEngine;

// Streaming playlists among the candidates: HLS (.m3u8) and DASH (.mpd) addresses, and any
// address answered with a playlist content type. Their own size means nothing, so they skip the
// size probe: the playlist is read and judged by its playing time instead. The addresses a
// judged playlist is made of (a master's media playlists, the segments) are remembered and
// never offered on their own.
class PlaylistDetection : public QObject {
    Q_OBJECT
public:
    // More remembered addresses than this start the memory afresh.
    static constexpr int MaxMembers = 200000;

    // ownAddresses: the playlist reads are held there while they run.
    explicit PlaylistDetection(OwnAddresses& ownAddresses, QObject* parent = nullptr);
    ~PlaylistDetection() override;

    static bool isPlaylistAddress(const QString& url);
    static bool isPlaylistType(const QString& contentType);

    // An address seen with a playlist content type.
    void markPlaylist(const QString& url);
    // Reads the playlist at url; judged() follows unless it is part of another stream.
    bool isPlaylist(const QString& url) const;
    bool isMember(const QString& url) const;
    // headers: the page request's own (Referer, Cookie...), sent with the playlist's read.
    void candidate(const QString& url, const RequestHeaders& headers = {});

    // True when a stream of this playing time is offered: at least minimumSeconds when the
    // advertising filter is on.
    static bool judge(const StreamInfo& info, bool adFilter, int minimumSeconds);

signals:
    // The playlist at url was read: info tells its qualities, playing time or error.
    void probed(const QString& url, const StreamInfo& info, const RequestHeaders& headers);

private:
    struct Judged {
        QString url;
        StreamInfo info;
        RequestHeaders headers;
    };
    void remember(const QStringList& members);
    // Emits probed() for the results read so far (only the one of `only` when given), but
    // not for those that turned out to be part of another stream.
    void release(const QString& only);

    OwnAddresses& m_ownAddresses;
    QSet<QString> m_typed;
    QSet<QString> m_members;
    QHash<QString, StreamEngine*> m_probes;
    QList<Judged> m_judged;
};
