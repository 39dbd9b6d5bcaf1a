#pragma once

#include "download/RequestPolicy.h"
#include "download/StreamInfo.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class HlsPlaylist;
class MemberRead;
class QNetworkAccessManager;
class QTimer;
class StreamSegmentList;

// Reads a stream's playlists for its download: the HLS playlist or DASH manifest at the
// address, the media playlists of the chosen quality and its separate sound, and a live
// playlist again every target duration, adding their segments to the segment list. Texts are
// read by the request policy, up to MaxPlaylistBytes.
//
// segmentsAdded() follows every reading that gave segments to fetch, failed() one that left
// nothing to download; nothing arrives after abort().
class StreamPlaylistLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxPlaylistBytes = 16 * 1024 * 1024;
    // A read of a stream's member that stalls this long fails.
    static constexpr int TransferTimeoutMs = 30000;
    using TextHandler = std::function<void(MemberRead* read, const QString& error)>;

    StreamPlaylistLoader(QNetworkAccessManager* network, StreamSegmentList& segments,
                         QObject* parent = nullptr);
    ~StreamPlaylistLoader() override;

    void setPolicy(const RequestPolicy& policy) { m_policy = policy; }
    // Reads the text at url (at most limit bytes); handler gets it, or the reason it failed.
    void readText(const QUrl& url, qint64 limit, TextHandler handler);

    // Reads the playlist or manifest and reports its qualities and duration through probed().
    void probe(const QUrl& url);
    // Ends every read and forgets the stream read last.
    void reset();
    // Reads the stream at url for the quality with this bandwidth (the best when none matches).
    void load(const QUrl& url, qint64 bandwidth);
    // A live recording ends: its playlists are not read again.
    void stopReloading();
    // Ends every read and reload.
    void abort();

    bool isLive() const { return m_live; }
    // Seconds of the chosen stream.
    double duration() const { return m_duration; }

signals:
    void probed(const StreamInfo& info);
    void segmentsAdded();
    // mayPass: the cause (the network, a 5xx) may pass, so asking again later may help.
    void failed(const QString& reason, bool mayPass);

private:
    enum class Stage { Idle, Manifest, Media, Loaded };

    void onProbe(MemberRead* read);
    void onManifest(MemberRead* read);
    void useDash(const QByteArray& text, const QUrl& address);
    void useMaster(const HlsPlaylist& playlist);
    void readMediaPlaylist(int track);
    void onMediaPlaylist(MemberRead* read, const QString& error, int track);
    void useMediaPlaylist(const HlsPlaylist& playlist, int track);
    void reload();
    void forget(MemberRead* read);

    QNetworkAccessManager* m_network;
    StreamSegmentList& m_segments;
    QTimer* m_reloadTimer;
    RequestPolicy m_policy;
    qint64 m_bandwidth = 0;
    Stage m_stage = Stage::Idle;
    bool m_live = false;
    bool m_stopping = false;
    double m_duration = 0;
    int m_pendingPlaylists = 0;
    // Per track the HLS media playlist, reloaded when live.
    QList<QUrl> m_playlists;
    QList<MemberRead*> m_reads;
};
