#pragma once

#include "download/UpdateCheck.h"
#include "ui/UpdateWizard.h"

#include <QObject>
#include <QPointer>

class QWidget;

// Runs the update check for start-up (silent unless there is a new version) and for the options
// window's "Check for update" (which always answers), and shows the wizard for a new version.
class UpdateOffer : public QObject {
    Q_OBJECT
public:
    static const QString LatestVersionText;
    static const QString NoAddressText;

    // appFolder: the application folder; mainWindow comes back when the user leaves the wizard.
    UpdateOffer(const QString& appFolder, QWidget* mainWindow, QObject* parent = nullptr);
    ~UpdateOffer() override;

    // The check of the start-up: nothing is said unless a new version exists.
    void checkAtStart(const QString& address);
    // The check the user asked for: every outcome is told.
    void checkOnRequest(const QString& address);

    UpdateWizard* wizard() const { return m_wizard; }

signals:
    // The wizard has handed the installer on: the application ends.
    void exitRequested(int code);

private:
    void check(const QString& address, bool tellUser);
    void showWizard(const UpdateCheck::Info& info);
    void noNewVersion();
    void showMainWindow();

    const QString m_appFolder;
    QWidget* m_mainWindow;
    UpdateCheck m_check;
    QPointer<UpdateWizard> m_wizard;
    bool m_tellUser = false;
};
