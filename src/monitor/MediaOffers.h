#pragma once

#include "monitor/Offer.h"

#include <QObject>
#include <QSet>
#include <QString>

class OptionsStore;

// Turns the analysis's candidates into offers: drops page types and addresses whose dialog is
// open, probes each address's size (a few probes in turn), judges it (advertising filter,
// a size seen a moment ago) and emits offered() for what the user should be asked about.
class MediaOffers : public QObject {
    Q_OBJECT
public:
    explicit MediaOffers(const OptionsStore& options, QObject* parent = nullptr);
    ~MediaOffers() override;

    // A candidate of the analysis.
    void candidate(const QString& address, const QString& rtmpPlayPath);
    // The window tells which addresses have a dialog open: they are not offered again.
    void setDialogOpen(const QString& address, bool open);

signals:
    void offered(const Offer& offer);
};
