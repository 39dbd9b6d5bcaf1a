#pragma once

#include "monitor/Offer.h"
#include "monitor/RecentSizes.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

class ContentTypeTables;
class HttpDownloader;
class OptionsStore;
class SocketTable;

// Turns the analysis's candidates into offers: drops page types and addresses whose dialog is
// open, probes each address's size (a few probes in turn), judges it (advertising filter,
// a size seen a moment ago) and emits offered() for what the user should be asked about.
class MediaOffers : public QObject {
    Q_OBJECT
public:
    // Probes in turn: a sixth candidate takes the first probe over from its address.
    static constexpr int ProbeCount = 5;
    // How many recent sizes the repeat rule compares.
    static constexpr int RecentSizeCount = 3;

    // Names come from the application-wide socket table and vocabularies.
    explicit MediaOffers(const OptionsStore& options, QObject* parent = nullptr);
    MediaOffers(const OptionsStore& options, SocketTable& sockets, const ContentTypeTables& tables,
                QObject* parent = nullptr);
    ~MediaOffers() override;

    // A candidate of the analysis, with the headers its request carried: they go with the probe
    // and the offer.
    void candidate(const QString& address, const QString& rtmpPlayPath,
                   const Offer::RequestHeaders& requestHeaders = {});
    // The window tells which addresses have a dialog open: they are not offered again.
    void setDialogOpen(const QString& address, bool open);
    bool isDialogOpen(const QString& address) const;

signals:
    // Raised outside any probe's event; the receiver may open a dialog at once.
    void offered(const Offer& offer);

private:
    void probeReported(int index);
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

    const OptionsStore& m_options;
    SocketTable& m_sockets;
    const ContentTypeTables& m_tables;
    std::array<HttpDownloader*, ProbeCount> m_probes{};
    // The headers each probe was started with.
    std::array<Offer::RequestHeaders, ProbeCount> m_probeHeaders;
    int m_nextProbe = 0;
    RecentSizes m_recentSizes;
    // Open dialogs per address.
    QHash<QString, int> m_openDialogs;
    // Addresses being handed to offered(): its receiver may run the event loop before it
    // tells that their dialog is open.
    QStringList m_offering;
};
