/*
 * Answers update checks: start-up and user requests both pass through check(), which defers to an
 * open wizard or a refused address before starting the UpdateCheck. The check's outcomes come back
 * as signals. A new version opens the wizard, while an up-to-date or failed result is spoken only
 * if m_tellUser was set by the check that started it. Leaving the wizard, or being told there is
 * no update, brings the main window back.
 */
#include "app/UpdateOffer.h"

#include "platform/Application.h"
#include "ui/MessageBox.h"
#include "ui/UpdateWizard.h"

#include <QWidget>

const QString UpdateOffer::LatestVersionText = QStringLiteral("This is the latest version!");
const QString UpdateOffer::NoAddressText =
    QStringLiteral("No update address is set, so updates cannot be checked.");

UpdateOffer::UpdateOffer(const QString& appFolder, QWidget* mainWindow, QObject* parent)
    : QObject(parent), m_appFolder(appFolder), m_mainWindow(mainWindow), m_check(appFolder) {
    connect(&m_check, &UpdateCheck::updateAvailable, this, &UpdateOffer::showWizard);
    connect(&m_check, &UpdateCheck::upToDate, this, &UpdateOffer::noNewVersion);
    connect(&m_check, &UpdateCheck::checkFailed, this, &UpdateOffer::noNewVersion);
}

UpdateOffer::~UpdateOffer() {
    // The QPointer reads null once the wizard has been destroyed elsewhere, and then nothing is
    // deleted here.
    delete m_wizard;
}

void UpdateOffer::checkAtStart(const QString& address) {
    // No address: this build does not look for updates at all.
    if (address.trimmed().isEmpty())
        return;
    check(address, false);
}

void UpdateOffer::checkOnRequest(const QString& address) {
    if (address.trimmed().isEmpty()) {
        MessageBox::show(NoAddressText, QMessageBox::NoIcon, QMessageBox::Ok, Application::title());
        return;
    }
    check(address, true);
}

void UpdateOffer::check(const QString& address, bool tellUser) {
    // A wizard already open answers the question.
    if (m_wizard) {
        m_wizard->raise();
        m_wizard->activateWindow();
        return;
    }
    // An address that may not be fetched is a setting to mend, not an answer from the server.
    const QString refusal = UpdateCheck::refusalReason(address);
    if (!refusal.isEmpty()) {
        if (tellUser)
            MessageBox::show(refusal, QMessageBox::Warning, QMessageBox::Ok, Application::title());
        return;
    }
    // The last check started decides whether noNewVersion() speaks.
    m_tellUser = tellUser;
    m_check.check(address, Application::versionText());
}

void UpdateOffer::showWizard(const UpdateCheck::Info& info) {
    // Kept so that a later check() raises this wizard instead of fetching again.
    m_wizard = new UpdateWizard(info, Application::versionText(), m_appFolder);
    connect(m_wizard, &UpdateWizard::cancelled, this, &UpdateOffer::showMainWindow);
    connect(m_wizard, &UpdateWizard::quitRequested, this, [this] { emit exitRequested(0); });
    m_wizard->show();
}

// A failed fetch counts as no new version.
void UpdateOffer::noNewVersion() {
    if (!m_tellUser)
        return;
    MessageBox::show(LatestVersionText, QMessageBox::NoIcon, QMessageBox::Ok, Application::title());
    showMainWindow();
}

void UpdateOffer::showMainWindow() {
    // Without a main window there is nothing to bring back.
    if (!m_mainWindow)
        return;
    m_mainWindow->show();
    m_mainWindow->showNormal();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}
