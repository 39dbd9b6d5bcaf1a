/*
 * Turns addresses into new-download dialogs. Addresses come from the address dialog that
 * askForAddress opens, from clipboard changes while watching is on, or from direct calls to
 * request. Each one passes through InstanceChannel::webAddress and goes to MediaOffers.
 * MediaOffers' offered signal comes back to showOffer, and its requestFailed signal becomes a
 * warning box. The download folder and its history are kept here, so every new-download dialog
 * starts from them, and history changes from a dialog are written back.
 */
#include "ui/DownloadPrompts.h"

#include "jobs/JobQueue.h"
#include "monitor/MediaOffers.h"
#include "platform/Application.h"
#include "platform/InstanceChannel.h"
#include "settings/OptionsStore.h"
#include "ui/MessageBox.h"
#include "ui/NewAddressDialog.h"
#include "ui/NewDownloadDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

DownloadPrompts::DownloadPrompts(OptionsStore& options, JobQueue& queue, MediaOffers& offers,
                                 QWidget* window)
    : QObject(window), m_options(options), m_queue(queue), m_offers(offers), m_window(window) {
    connect(&m_offers, &MediaOffers::offered, this, &DownloadPrompts::showOffer);
    connect(&m_offers, &MediaOffers::requestFailed, this, &DownloadPrompts::requestFailed);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &DownloadPrompts::clipboardChanged);
}

void DownloadPrompts::setDownloadFolder(const QString& folder) {
    m_downloadFolder = folder;
    // The history is reset to the folder followed by the "Clear" entry. Dialogs replace it later
    // through folderHistoryChanged.
    m_folderHistory = {folder, QStringLiteral("Clear")};
}

void DownloadPrompts::askForAddress() {
    // The clipboard text goes through the same address check that request uses, so the dialog is
    // prefilled only with what that check keeps.
    const QString clipboard = InstanceChannel::webAddress(QGuiApplication::clipboard()->text());
    auto* dialog = new NewAddressDialog(clipboard, m_window);
    connect(dialog, &NewAddressDialog::addressEntered, this, &DownloadPrompts::request);
    dialog->show();
    // Raising and activating bring the dialog in front of the window even when another window has
    // focus.
    dialog->raise();
    dialog->activateWindow();
}

void DownloadPrompts::request(const QString& address) {
    const QString checked = InstanceChannel::webAddress(address);
    // An address that the check turns into an empty string is dropped without a message.
    if (checked.isEmpty())
        return;
    m_offers.request(checked);
}

void DownloadPrompts::clipboardChanged() {
    if (!m_options.current().flag(Options::WatchClipboard))
        return;
    const QString address = InstanceChannel::webAddress(QGuiApplication::clipboard()->text());
    // The same address copied twice in a row is handled once. The last address is recorded before
    // the queue check, so an address that is already a job is also skipped when it is copied
    // again.
    if (address.isEmpty() || address == m_lastClipboardAddress)
        return;
    m_lastClipboardAddress = address;
    // A job's address copied from the list is no new find.
    for (int row = 0; row < m_queue.count(); ++row) {
        if (m_queue.at(row).address == address)
            return;
    }
    QString types = m_options.current().fileTypes();
    // An empty file-type option falls back to the option's reset value, so watching always has
    // types to match against.
    if (types.isEmpty())
        types = Options::resetValue(Options::FileTypes).toString();
    if (NewAddressDialog::isMonitoredType(address, types))
        request(address);
}

void DownloadPrompts::requestFailed(const QString& address, const QString& reason) {
    MessageBox::notify(QStringLiteral("Cannot download \"%1\": %2.").arg(address, reason),
                       QMessageBox::Warning, Application::title(), m_window);
}

void DownloadPrompts::showOffer(const Offer& offer) {
    // The offer's address is marked as having a dialog open before the dialog is built.
    m_offers.setDialogOpen(offer.address, true);
    auto* dialog = new NewDownloadDialog(offer, m_options, m_queue, m_offers, m_downloadFolder,
                                         m_folderHistory, m_window);
    connect(dialog, &NewDownloadDialog::folderHistoryChanged, this,
            [this](const QStringList& history) { m_folderHistory = history; });
    dialog->show();
}
