/*
 * Decides which media addresses the user is asked about. Traffic candidates pass several filters
 * and then go to a ring of five SizeProbes in the transfer thread; their answers are judged by
 * size before offered() is emitted. request() uses a one-off AddressProbe instead and skips the
 * size judgement. Playlists go to PlaylistDetection, whose probed signal comes back through
 * judgeStream. Shared state keeps offers single: m_ownAddresses hides the probes' own traffic,
 * m_openDialogs blocks addresses with a dialog, and m_offering blocks addresses while offered() is
 * running.
 */
#include "monitor/MediaOffers.h"

#include "download/SizeProbe.h"
#include "download/TransferThread.h"
#include "monitor/AddressProbe.h"
#include "monitor/ContentTypeTables.h"
#include "monitor/MediaNames.h"
#include "monitor/OwnAddresses.h"
#include "monitor/PlaylistDetection.h"
#include "monitor/RequestAnalysis.h"
#include "monitor/SizeJudgement.h"
#include "monitor/SocketTable.h"
#include "settings/OptionsStore.h"

#include <QTime>

#include <utility>

MediaOffers::MediaOffers(const OptionsStore& options, SocketTable& sockets,
                         const ContentTypeTables& tables, OwnAddresses& ownAddresses,
                         PlaylistDetection& playlists, QObject* parent)
    : QObject(parent), m_options(options), m_sockets(sockets), m_tables(tables),
      m_ownAddresses(ownAddresses), m_playlists(playlists) {
    // Holds the last three sizes, which SizeJudgement compares to spot a repeat.
    m_recentSizes.create(RecentSizeCount);
    // The probes read in the transfer thread; their reports arrive queued, outside their events.
    for (int i = 0; i < ProbeCount; ++i) {
        auto* probe = new SizeProbe;
        m_probes[i] = probe;
        // The slot index is captured, so each report maps back to its slot in the arrays.
        connect(probe, &SizeProbe::answered, this,
                [this, i](const QString& address, qint64 size, const QString& fileName) {
                    probeAnswered(i, address, size, fileName);
                });
        connect(probe, &SizeProbe::failed, this,
                [this, i](const QString& address) { probeEnded(i, address); });
        // Created without a parent so that the transfer thread can take it over.
        TransferThread::adopt(probe);
    }
    connect(&m_playlists, &PlaylistDetection::probed, this, &MediaOffers::judgeStream);
}

MediaOffers::~MediaOffers() {
    for (int i = 0; i < ProbeCount; ++i) {
        TransferThread::release(m_probes[i]);
        // Releasing each slot's holder lets its last probed address count as a candidate again.
        m_ownAddresses.release(probeHolder(i));
    }
    for (AddressProbe* probe : std::as_const(m_addressProbes))
        TransferThread::release(probe);
}

QString MediaOffers::probeHolder(int index) const {
    // The object's address plus the slot index keeps holder names apart between several
    // MediaOffers objects.
    return QStringLiteral("probe %1/%2").arg(quintptr(this)).arg(index);
}

void MediaOffers::candidate(const QString& address, const QString& rtmpPlayPath,
                            const Offer::RequestHeaders& requestHeaders) {
    if (RequestAnalysis::filter(address))
        return;
    if (isDialogOpen(address))
        return;
    // Our own probes, playlist reads and downloads, reported back by the capture.
    if (m_ownAddresses.contains(address))
        return;
    if (m_playlists.isMember(address))
        return;
    // A candidate with an RTMP play path is never treated as a playlist.
    if (rtmpPlayPath.isEmpty() && m_playlists.isPlaylist(address)) {
        m_playlists.candidate(address, requestHeaders);
        return;
    }
    const int index = m_nextProbe;
    // The slots are used in turn: candidates one to five take slots 0 to 4, and the sixth takes
    // slot 0 again. Its address then replaces the old one, so a late report for the old address is
    // ignored.
    m_nextProbe = (m_nextProbe + 1) % ProbeCount;
    // While held, the probe's own request, when the capture reports it back, is dropped by the
    // check above.
    m_ownAddresses.hold(probeHolder(index), address);
    m_probeAddresses[index] = address;
    m_probePlayPaths[index] = rtmpPlayPath;
    m_probeHeaders[index] = requestHeaders;
    // Queued, so probe() runs in the probe's own thread. Its arguments are captured by value.
    QMetaObject::invokeMethod(
        m_probes[index],
        [probe = m_probes[index], address, rtmpPlayPath, requestHeaders] {
            probe->probe(address, rtmpPlayPath, requestHeaders);
        },
        Qt::QueuedConnection);
}

void MediaOffers::request(const QString& address) {
    if (isDialogOpen(address))
        return;
    if (m_playlists.isPlaylist(address)) {
        // Remembered so that judgeStream skips the traffic judgement for this playlist.
        m_requestedStreams.insert(address);
        m_playlists.candidate(address);
        return;
    }
    // Read in the transfer thread; each probe reports once and then goes.
    auto* probe = new AddressProbe;
    m_addressProbes.insert(probe);
    // Each handler runs this before anything else, so the probe is forgotten and released once,
    // after its single report.
    const auto done = [this, probe] {
        m_addressProbes.remove(probe);
        TransferThread::release(probe);
    };
    connect(probe, &AddressProbe::answered, this,
            [this, done](const QString& url, qint64 size, const QString& type,
                         const QString& fileName) {
                done();
                requestAnswered(url, size, type, fileName);
            });
    connect(probe, &AddressProbe::failed, this,
            [this, done](const QString& url, const QString& reason) {
                done();
                emit requestFailed(url, reason);
            });
    TransferThread::adopt(probe);
    QMetaObject::invokeMethod(
        probe, [probe, address] { probe->probe(address); }, Qt::QueuedConnection);
}

void MediaOffers::requestAnswered(const QString& address, qint64 size, const QString& contentType,
                                  const QString& fileName) {
    if (isDialogOpen(address))
        return;
    // The server's type reveals a playlist the address did not. It is recorded and read like a
    // requested playlist.
    if (PlaylistDetection::isPlaylistType(contentType)) {
        m_playlists.markPlaylist(address);
        m_requestedStreams.insert(address);
        m_playlists.candidate(address);
        return;
    }
    Offer offer;
    offer.address = address;
    offer.size = size;
    const MediaNames::DefaultName name =
        MediaNames::defaultName(address, QTime::currentTime(), m_sockets, m_tables, fileName);
    offer.defaultName = name.name;
    offer.extension = name.extension;
    // Either the address or the server's name ending in ".mp3" or ".wma" makes it audio.
    offer.audio = MediaNames::isAudio(address) || MediaNames::isAudio(fileName);
    present(offer);
}

void MediaOffers::setDialogOpen(const QString& address, bool open) {
    if (open) {
        // Counted per address: two dialogs for one address keep it blocked until both close. A
        // close without an open is ignored.
        ++m_openDialogs[address];
        return;
    }
    const auto found = m_openDialogs.find(address);
    if (found != m_openDialogs.end() && --*found <= 0)
        m_openDialogs.erase(found);
}

bool MediaOffers::isDialogOpen(const QString& address) const {
    return m_openDialogs.contains(address);
}

void MediaOffers::probeAnswered(int index, const QString& address, qint64 size,
                                const QString& fileName) {
    if (address != m_probeAddresses[index])
        return;
    // Gathered before probeEnded frees the slot for the next candidate.
    const Probed probed{size, address, m_probePlayPaths[index], m_probeHeaders[index], fileName};
    probeEnded(index, address);
    judge(probed);
}

void MediaOffers::probeEnded(int index, const QString& address) {
    // A report about another address comes from a probe this one replaced.
    if (address != m_probeAddresses[index])
        return;
    m_probeAddresses[index].clear();
    m_ownAddresses.release(probeHolder(index));
}

void MediaOffers::judge(const Probed& probed) {
    const qint64 size = probed.size;
    const QString& address = probed.address;
    // m_offering also drops a candidate that arrives while offered() for the same address is still
    // running.
    if (isDialogOpen(address) || m_offering.contains(address))
        return;
    const Options& options = m_options.current();
    // Anything the judgement rejects, such as an ad or a repeated size, ends here without a
    // signal.
    if (!SizeJudgement::judge(size, address, options.adFilter(),
                              QString::number(options.minimumSeconds()), m_recentSizes))
        return;

    Offer offer;
    offer.address = address;
    offer.rtmpPlayPath = probed.rtmpPlayPath;
    offer.size = size;
    offer.requestHeaders = probed.requestHeaders;
    const MediaNames::DefaultName name = MediaNames::defaultName(
        address, QTime::currentTime(), m_sockets, m_tables, probed.serverFileName);
    offer.defaultName = name.name;
    offer.extension = name.extension;
    offer.audio = MediaNames::isAudio(address) || MediaNames::isAudio(probed.serverFileName);
    present(offer);
}

void MediaOffers::judgeStream(const QString& address, const StreamInfo& info,
                              const Offer::RequestHeaders& requestHeaders) {
    // Removed whatever the outcome, so a later read of this playlist from traffic is judged
    // normally.
    const bool requested = m_requestedStreams.remove(address);
    if (isDialogOpen(address) || m_offering.contains(address))
        return;
    if (requested) {
        // A requested playlist either becomes an offer or is reported as failed. An empty error
        // with no qualities gets its own reason.
        if (!info.error.isEmpty() || info.qualities.isEmpty()) {
            emit requestFailed(address, info.error.isEmpty()
                                            ? QStringLiteral("the playlist names no stream")
                                            : info.error);
            return;
        }
    } else {
        const Options& options = m_options.current();
        if (!PlaylistDetection::judge(info, options.adFilter(), options.minimumSeconds()))
            return;
    }
    Offer offer;
    offer.address = address;
    const MediaNames::DefaultName name =
        MediaNames::defaultName(address, QTime::currentTime(), m_sockets, m_tables);
    offer.defaultName = name.name;
    offer.audio = !info.qualities.isEmpty() && info.qualities.front().audioOnly;
    // Only the first quality decides audio. Its extension is "m4a", otherwise "mp4".
    offer.extension = offer.audio ? QStringLiteral("m4a") : QStringLiteral("mp4");
    offer.stream = true;
    offer.requestHeaders = requestHeaders;
    offer.qualities = info.qualities;
    offer.duration = info.duration;
    offer.live = info.live;
    present(offer);
}

void MediaOffers::present(const Offer& offer) {
    const QString address = offer.address;
    // The address stays listed only while offered() runs. A receiver that spins the event loop
    // before calling setDialogOpen still sees repeats of it dropped.
    m_offering.append(address);
    emit offered(offer);
    m_offering.removeOne(address);
}
