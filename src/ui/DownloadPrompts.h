#pragma once

#include "monitor/Offer.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;
class JobQueue;
class MediaOffers;
class OptionsStore;

// The ways an address becomes a new-download dialog: typed by the user, copied to the clipboard
// while it is watched, or found by the monitor. Addresses are probed by MediaOffers; its offers
// open the dialog over the window, which keeps the folder history between dialogs.
class DownloadPrompts : public QObject {
    Q_OBJECT
public:
    DownloadPrompts(OptionsStore& options, JobQueue& queue, MediaOffers& offers, QWidget* window);

    // The folder the dialogs start in, ending in "/", and the history they offer, "Clear" last.
    void setDownloadFolder(const QString& folder);
    QString downloadFolder() const { return m_downloadFolder; }
    QStringList folderHistory() const { return m_folderHistory; }

    // "New download": asks for an address (the clipboard's, when it holds one).
    void askForAddress();
    // An address the user gave: probed, then offered in the new-download dialog.
    void request(const QString& address);
    void showOffer(const Offer& offer);

private:
    void requestFailed(const QString& address, const QString& reason);
    // "Watch the clipboard for addresses": a copied address of a monitored type is offered.
    void clipboardChanged();

    OptionsStore& m_options;
    JobQueue& m_queue;
    MediaOffers& m_offers;
    QWidget* m_window;
    QString m_downloadFolder;
    QStringList m_folderHistory;
    QString m_lastClipboardAddress;
};
