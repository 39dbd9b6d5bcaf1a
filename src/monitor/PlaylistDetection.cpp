#include "monitor/PlaylistDetection.h"

#include "download/StreamEngine.h"
#include "download/TransferThread.h"
#include "monitor/OwnAddresses.h"

#include <QUrl>

#include <algorithm>
#include <utility>

PlaylistDetection::PlaylistDetection(OwnAddresses& ownAddresses, QObject* parent)
    : QObject(parent), m_ownAddresses(ownAddresses) {}

PlaylistDetection::~PlaylistDetection() {
    for (StreamEngine* probe : std::as_const(m_probes))
        TransferThread::release(probe);
}

bool PlaylistDetection::isPlaylistAddress(const QString& url) {
    const QString path = QUrl(url).path().toLower();
    return path.endsWith(u".m3u8") || path.endsWith(u".mpd");
}

bool PlaylistDetection::isPlaylistType(const QString& contentType) {
    const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
    return type == u"application/vnd.apple.mpegurl" || type == u"application/x-mpegurl" ||
           type == u"audio/mpegurl" || type == u"application/dash+xml";
}

void PlaylistDetection::markPlaylist(const QString& url) {
    if (m_typed.size() >= MaxMembers)
        m_typed.clear();
    m_typed.insert(url);
}

bool PlaylistDetection::isPlaylist(const QString& url) const {
    return isPlaylistAddress(url) || m_typed.contains(url);
}

bool PlaylistDetection::isMember(const QString& url) const {
    return m_members.contains(url);
}

void PlaylistDetection::candidate(const QString& url, const RequestHeaders& headers) {
    if (isMember(url) || m_probes.contains(url) || m_ownAddresses.contains(url))
        return;
    // The read runs in the transfer thread; its result arrives queued.
    auto* probe = new StreamEngine;
    m_probes.insert(url, probe);
    const QString holder = QStringLiteral("playlist %1").arg(quintptr(probe));
    m_ownAddresses.hold(holder, url);
    connect(probe, &StreamEngine::probed, this,
            [this, url, probe, headers, holder](const StreamInfo& info) {
                m_ownAddresses.release(holder);
                m_probes.remove(url);
                TransferThread::release(probe);
                remember(info.members);
                m_judged.append({url, info, headers});
                // A player asks for the master and at once for a media playlist of it: the media
                // playlist's read may end first, and is only known to be part of the master
                // once that is read too. Results wait for the reads still running, unless they
                // are masters themselves (which name other playlists).
                const bool master = std::any_of(info.members.cbegin(), info.members.cend(),
                                                &PlaylistDetection::isPlaylistAddress);
                if (master || m_probes.isEmpty())
                    release(master && !m_probes.isEmpty() ? url : QString());
            });
    TransferThread::adopt(probe);
    QMetaObject::invokeMethod(
        probe, [probe, url, headers] { probe->probe(url, headers); }, Qt::QueuedConnection);
}

void PlaylistDetection::release(const QString& only) {
    const QList<Judged> judged = std::exchange(m_judged, {});
    for (const Judged& j : judged) {
        if (!only.isEmpty() && j.url != only)
            m_judged.append(j);
        else if (!isMember(j.url))
            emit probed(j.url, j.info, j.headers);
    }
}

void PlaylistDetection::remember(const QStringList& members) {
    if (m_members.size() + members.size() > MaxMembers)
        m_members.clear();
    for (const QString& member : members)
        m_members.insert(member);
}

bool PlaylistDetection::judge(const StreamInfo& info, bool adFilter, int minimumSeconds) {
    if (!info.error.isEmpty() || info.qualities.isEmpty())
        return false;
    // A live stream's window says nothing of its length.
    return !adFilter || info.live || info.duration >= minimumSeconds;
}
