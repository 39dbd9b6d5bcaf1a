#include "monitor/PlaylistDetection.h"

#include "download/StreamDownloader.h"

#include <QUrl>

PlaylistDetection::PlaylistDetection(QObject* parent) : QObject(parent) {}

PlaylistDetection& PlaylistDetection::shared() {
    static PlaylistDetection detection;
    return detection;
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
    if (mTyped.size() >= MaxMembers)
        mTyped.clear();
    mTyped.insert(url);
}

bool PlaylistDetection::isPlaylist(const QString& url) const {
    return isPlaylistAddress(url) || mTyped.contains(url);
}

bool PlaylistDetection::isMember(const QString& url) const {
    return mMembers.contains(url);
}

void PlaylistDetection::candidate(const QString& url, const RequestHeaders& headers) {
    if (isMember(url) || mProbes.contains(url))
        return;
    auto* probe = new StreamDownloader(this);
    mProbes.insert(url, probe);
    connect(probe, &StreamDownloader::probed, this,
            [this, url, probe, headers](const StreamInfo& info) {
                mProbes.remove(url);
                probe->deleteLater();
                remember(info.members);
                emit probed(url, info, headers);
            });
    probe->probe(url, headers);
}

void PlaylistDetection::remember(const QStringList& members) {
    if (mMembers.size() + members.size() > MaxMembers)
        mMembers.clear();
    for (const QString& member : members)
        mMembers.insert(member);
}

bool PlaylistDetection::judge(const StreamInfo& info, bool adFilter, int minimumSeconds) {
    if (!info.error.isEmpty() || info.qualities.isEmpty())
        return false;
    // A live stream's window says nothing of its length.
    return !adFilter || info.live || info.duration >= minimumSeconds;
}
