/*
 * Runs a fixed-size update dialog from the offer to the hand-over. The constructor builds labels,
 * a hidden progress bar and two buttons and wires them to an UpdateCheck it owns. startDownload
 * proposes a free file name, asks where to save, and starts the download; progress, completion and
 * failure come back as UpdateCheck signals. A finished download ends in quitRequested, and a
 * failure re-enables the buttons. m_done makes cancel act at most once.
 */
#include "ui/UpdateWizard.h"

#include "platform/Application.h"
#include "platform/DesktopShell.h"
#include "platform/FileNaming.h"
#include "platform/OwnedFile.h"
#include "ui/FileDialogs.h"
#include "ui/MessageBox.h"
#include "ui/WindowPlacement.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

const QString kCaption = QStringLiteral("Update");

// Sets the object name and returns the same widget, so creating and naming fit in one expression.
template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

const QString UpdateWizard::CompletedText = QStringLiteral("Download Completely!");

UpdateWizard::UpdateWizard(const UpdateCheck::Info& info, const QString& runningVersion,
                           const QString& appFolder, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_info(info), m_check(new UpdateCheck(appFolder, this)) {
    setObjectName(QStringLiteral("frmUpdate"));
    setAttribute(Qt::WA_DeleteOnClose);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSizeF(9.75);
    setFont(f);
    setFixedSize(371, 202);

    lblTip2 = named(new QLabel(QStringLiteral("Tessaly Update Wizard"), this), "lblTip2");
    QFont bold = f;
    bold.setBold(true);
    lblTip2->setFont(bold);
    lblTip1 =
        named(new QLabel(QStringLiteral("Find new version. Would you like to download now?"), this),
              "lblTip1");
    lblTip1->setWordWrap(true);
    lblCurrentVersion = named(new QLabel(QStringLiteral("Current version:") + runningVersion, this),
                              "lblCurrentVersion");
    lblNewVersion =
        named(new QLabel(QStringLiteral("New version:") + info.version, this), "lblNewVersion");
    lblDescription = named(new QLabel(info.description, this), "lblDescription");
    lblDescription->setWordWrap(true);
    lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDescription->setTextFormat(Qt::PlainText);
    // Hidden until a download starts; startDownload shows it at 0, and downloadFailed hides it
    // again.
    ProgressBarCtl1 = named(new QProgressBar(this), "ProgressBarCtl1");
    ProgressBarCtl1->setRange(0, 100);
    ProgressBarCtl1->setFormat(QStringLiteral("%p%"));
    ProgressBarCtl1->hide();
    btnDownload = named(new QPushButton(QStringLiteral("Download"), this), "btnDownload");
    btnRemind = named(new QPushButton(QStringLiteral("Cancel"), this), "btnRemind");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    layout->addWidget(lblTip2);
    layout->addWidget(lblTip1);
    auto* versions = new QHBoxLayout;
    versions->addWidget(lblCurrentVersion);
    versions->addWidget(lblNewVersion);
    layout->addLayout(versions);
    layout->addWidget(lblDescription, 1);
    layout->addWidget(ProgressBarCtl1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnDownload);
    buttons->addWidget(btnRemind);
    layout->addLayout(buttons);

    connect(btnDownload, &QPushButton::clicked, this, &UpdateWizard::startDownload);
    connect(btnRemind, &QPushButton::clicked, this, &UpdateWizard::cancel);
    connect(m_check, &UpdateCheck::downloadProgress, this, &UpdateWizard::showProgress);
    connect(m_check, &UpdateCheck::downloadFinished, this, &UpdateWizard::downloadFinished);
    connect(m_check, &UpdateCheck::downloadFailed, this, &UpdateWizard::downloadFailed);
    WindowPlacement::centerForm(this);
}

UpdateWizard::~UpdateWizard() = default;

QString UpdateWizard::proposedFolder() {
    // Never the application folder: a file saved there could be taken for one of the program's.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // With no downloads folder, or one that is not a directory, the home folder is used. Either
    // way the result ends in a slash, so a file name can be appended.
    return downloads.isEmpty() || !QFileInfo(downloads).isDir() ? QDir::homePath() + u'/'
                                                                : downloads + u'/';
}

void UpdateWizard::startDownload() {
    setButtonsEnabled(false);
    const QString name = UpdateCheck::proposedFileName(m_info.downloadUrl);
    const QString suffix = QFileInfo(name).suffix();
    // For setup.exe the filter is *.exe; a name without a suffix allows every file.
    const QString filter = suffix.isEmpty() ? QStringLiteral("*") : QStringLiteral("*.") + suffix;
    // Any entry other than Missing, not only a regular file, makes FileNaming pick a unique name
    // in the same folder.
    QString proposed = proposedFolder() + name;
    // A file already there is not replaced unasked.
    if (OwnedFile::entry(proposed) != OwnedFile::Entry::Missing)
        proposed = proposedFolder() + FileNaming::getUniqueFileName(
                                          proposedFolder(), QFileInfo(name).completeBaseName(),
                                          QFileInfo(name).suffix(), true);
    const QString chosen =
        FileDialogs::saveFile(this, QStringLiteral("Save Update File to:"), proposed, filter);
    // A cancelled chooser keeps the proposed file.
    m_fileName = chosen.isEmpty() ? proposed : chosen;
    // From here the buttons stay disabled until downloadFailed; a finished download never
    // re-enables them.
    lblTip1->setText(QStringLiteral("Downloading %1").arg(QFileInfo(m_fileName).fileName()));
    ProgressBarCtl1->setValue(0);
    ProgressBarCtl1->show();
    m_check->download(m_info, m_fileName);
}

void UpdateWizard::showProgress(int percent) {
    ProgressBarCtl1->setValue(percent);
}

void UpdateWizard::downloadFinished(UpdateCheck::Verification verification,
                                    const QString& fileName) {
    // Set before any message box appears, so a close while one is open neither cancels nor emits
    // cancelled.
    m_done = true;
    // Match is the only result that offers installing; any other result gets a warning, and the
    // file is only shown.
    if (verification != UpdateCheck::Verification::Match) {
        const QString why =
            verification == UpdateCheck::Verification::NoChecksum
                ? QStringLiteral("The update server gives no SHA-256 checksum for it")
                : QStringLiteral("Its SHA-256 checksum differs from the one the update server "
                                 "gives");
        const QString where =
            verification == UpdateCheck::Verification::NoChecksum
                ? QStringLiteral(", so it is not offered for installation. It is shown in its "
                                 "folder:\n")
                : QStringLiteral(", so it is not offered for installation and was not kept:\n");
        // The message is CompletedText, then the reason, then the full path on its own line.
        MessageBox::show(CompletedText + u'\n' + why + where + fileName, QMessageBox::Warning,
                         QMessageBox::Ok, kCaption, this);
        revealAndQuit();
        return;
    }
    // The OK button is labelled Install; any other answer skips installing but still ends the
    // application.
    const QMessageBox::StandardButton answer = MessageBox::showWithLabels(
        CompletedText, QMessageBox::Information, QMessageBox::Ok | QMessageBox::Cancel, kCaption,
        {{QMessageBox::Ok, QStringLiteral("Install")}}, this);
    if (answer != QMessageBox::Ok) {
        revealAndQuit();
        return;
    }
    // playFile reports through the callback. An empty problem means the file was handed on;
    // otherwise the problem is shown and the file revealed. quitRequested follows in both cases.
    DesktopShell::playFile(fileName, this, [this, fileName](const QString& problem) {
        if (!problem.isEmpty()) {
            MessageBox::show(problem, QMessageBox::Warning, QMessageBox::Ok, kCaption, this);
            DesktopShell::showInExplorer(fileName);
        }
        emit quitRequested();
    });
}

void UpdateWizard::revealAndQuit() {
    // A file that was not kept leaves its folder to show.
    const QFileInfo file(m_fileName);
    // m_fileName is the path chosen in startDownload, not the fileName that downloadFinished
    // receives.
    DesktopShell::showInExplorer(file.exists() ? m_fileName : file.absolutePath());
    emit quitRequested();
}

void UpdateWizard::downloadFailed(const QString& reason) {
    ProgressBarCtl1->hide();
    lblTip1->setText(QStringLiteral("The download failed: %1").arg(reason));
    // Both buttons come back, so the user can retry Download or leave with Cancel; m_done is still
    // false.
    setButtonsEnabled(true);
}

void UpdateWizard::setButtonsEnabled(bool enabled) {
    btnDownload->setEnabled(enabled);
    btnRemind->setEnabled(enabled);
}

void UpdateWizard::cancel() {
    // A finished download sets m_done too, so after it Cancel, Escape and the close box neither
    // cancel the transfer nor emit cancelled.
    if (m_done)
        return;
    m_done = true;
    m_check->cancelDownload();
    emit cancelled();
    // close() runs closeEvent, which calls cancel again; m_done, already set, makes that second
    // call return at once.
    close();
}

void UpdateWizard::closeEvent(QCloseEvent* event) {
    // The close box leaves like Cancel, also while a download runs.
    cancel();
    event->accept();
}

void UpdateWizard::reject() {
    // Escape ends here too; QDialog's own reject is not called, and cancel closes the window
    // instead.
    cancel();
}
