#pragma once

#include "monitor/Offer.h"
#include "monitor/RecentSizes.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>

class AddressProbe;
class ContentTypeTables;
class OptionsStore;
class OwnAddresses;
class PlaylistDetection;
class SizeProbe;
class SocketTable;

// Turns the analysis's candidates into offers: drops page types and addresses whose dialog is
// open, probes each address's size (a few probes in turn, in the transfer thread), judges it
// (advertising filter, a size seen a moment ago) and emits offered() for what the user should be
// asked about.
class MediaOffers : public QObject {
    Q_OBJECT
public:
    // Probes in turn: a sixth candidate takes the first probe over from its address.
    static constexpr int ProbeCount = 5;
    // How many recent sizes the repeat rule compares.
    static constexpr int RecentSizeCount = 3;

    // Names come from the socket table and vocabularies; the probes are held in ownAddresses,
    // which also tells the addresses never offered; playlists are read by playlists.
    MediaOffers(const OptionsStore& options, SocketTable& sockets, const ContentTypeTables& tables,
                OwnAddresses& ownAddresses, PlaylistDetection& playlists,
                QObject* parent = nullptr);
    ~MediaOffers() override;

    // A candidate of the analysis, with the headers its request carried: they go with the probe
    // and the offer.
    void candidate(const QString& address, const QString& rtmpPlayPath,
                   const Offer::RequestHeaders& requestHeaders = {});
    // An address the user gave (typed, pasted, dropped, from the command line): probed like a
    // candidate, a playlist read for its qualities, and offered whatever its size, since the
    // user asked for it. requestFailed() tells when nothing can be offered.
    void request(const QString& address);
    // The window tells which addresses have a dialog open: they are not offered again.
    void setDialogOpen(const QString& address, bool open);
    bool isDialogOpen(const QString& address) const;

signals:
    // Raised outside any probe's event; the receiver may open a dialog at once.
    void offered(const Offer& offer);
    // An address of request() cannot be offered: reason says why.
    void requestFailed(const QString& address, const QString& reason);

private:
    void probeAnswered(int index, const QString& address, qint64 size, const QString& fileName);
    void probeEnded(int index, const QString& address);
    // The probe's name in OwnAddresses.
    QString probeHolder(int index) const;
    struct Probed {
        qint64 size;
        QString address;
        QString rtmpPlayPath;
        Offer::RequestHeaders requestHeaders;
        // What the server's Content-Disposition proposed.
        QString serverFileName;
    };
    void judge(const Probed& probed);
    void judgeStream(const QString& address, const StreamInfo& info,
                     const Offer::RequestHeaders& requestHeaders);
    void present(const Offer& offer);
    void requestAnswered(const QString& address, qint64 size, const QString& contentType,
                         const QString& fileName);

    const OptionsStore& m_options;
    SocketTable& m_sockets;
    const ContentTypeTables& m_tables;
    OwnAddresses& m_ownAddresses;
    PlaylistDetection& m_playlists;
    // They live in the transfer thread.
    std::array<SizeProbe*, ProbeCount> m_probes{};
    // What each probe was last started with: a report about another address is from the probe
    // it replaced.
    std::array<QString, ProbeCount> m_probeAddresses;
    std::array<QString, ProbeCount> m_probePlayPaths;
    std::array<Offer::RequestHeaders, ProbeCount> m_probeHeaders;
    // The probes of request(), in the transfer thread too.
    QSet<AddressProbe*> m_addressProbes;
    int m_nextProbe = 0;
    RecentSizes m_recentSizes;
    // Open dialogs per address.
    QHash<QString, int> m_openDialogs;
    // Addresses being handed to offered(): its receiver may run the event loop before it
    // tells that their dialog is open.
    QStringList m_offering;
    // Playlists the user asked for: offered without the judgement of the traffic's streams.
    QSet<QString> m_requestedStreams;
};
