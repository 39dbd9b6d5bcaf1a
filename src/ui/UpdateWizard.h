#pragma once

#include "download/UpdateCheck.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// Offers a new version: Download saves its installer where the user chooses, with progress.
// Only an installer whose SHA-256 matches the announced one is offered for installation, and
// installing means opening it with the desktop's handler for its type; it is never run here.
// An installer that cannot be verified is only shown in its folder. After a completed download
// the application ends; Cancel (or the close box) goes back to the main window.
class UpdateWizard : public QDialog {
    Q_OBJECT
public:
    // appFolder: the application folder, which the installer never goes into.
    UpdateWizard(const UpdateCheck::Info& info, const QString& runningVersion,
                 const QString& appFolder, QWidget* parent = nullptr);
    ~UpdateWizard() override;

    static const QString CompletedText;
    // Where the installer is saved; known once Download has been pressed.
    QString fileName() const { return m_fileName; }

signals:
    // The user left the wizard without updating: the main window comes back.
    void cancelled();
    // The installer was handed on (or shown): the application ends now.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private slots:
    void startDownload();
    void cancel();
    void showProgress(int percent);
    void downloadFinished(UpdateCheck::Verification verification, const QString& fileName);
    void downloadFailed(const QString& reason);

private:
    void setButtonsEnabled(bool enabled);
    // Shows the installer selected in its folder and ends.
    void revealAndQuit();
    // The folder an installer is proposed in: the application folder when it can be written.
    static QString proposedFolder();

    UpdateCheck::Info m_info;
    UpdateCheck* m_check;
    QString m_fileName;
    bool m_done = false;

    QLabel* lblTip2;
    QLabel* lblTip1;
    QLabel* lblCurrentVersion;
    QLabel* lblNewVersion;
    QLabel* lblDescription;
    QProgressBar* ProgressBarCtl1;
    QPushButton* btnDownload;
    QPushButton* btnRemind;
};
