/*
 * Checks the download folder option and returns the folder to use, or an empty string when there
 * is none. A folder that cannot be made leads to useDefault(), which offers the reset folder,
 * creates it and saves it through OptionsStore::apply().
 */
#include "ui/DownloadFolderCheck.h"

#include "platform/DownloadFolder.h"
#include "platform/FileNaming.h"
#include "settings/OptionsStore.h"
#include "ui/MessageBox.h"

QString DownloadFolderCheck::run(OptionsStore& options, QWidget* parent) {
    const QString option = options.current().text(Options::DownloadFolder);
    QString error;
    const QString folder = FileNaming::excludeBackSlash(option, &error);
    // A conversion error is only shown; checking goes on with the folder text returned.
    if (!error.isEmpty())
        MessageBox::show(error, QMessageBox::Critical, QMessageBox::Ok,
                         QLatin1String(FileNaming::ExcludeBackSlashCaption), parent);
    // One level only: a missing parent usually means a drive or share that is not there.
    if (folder.contains(u'/') && !DownloadFolder::ensureExists(folder, false)) {
        MessageBox::show(u'\'' + folder + QStringLiteral("' is Invalid Save Directory!"),
                         QMessageBox::NoIcon, QMessageBox::Ok, QStringLiteral("Load"), parent);
        return useDefault(options, parent);
    }
    // The option text is normalized here, not the converted folder; a folder with no "/" skips the
    // existence check.
    return FileNaming::normalizeFolderPath(option);
}

QString DownloadFolderCheck::useDefault(OptionsStore& options, QWidget* parent) {
    // Without this way out a folder that went away would lock the user out until setting.ini is
    // edited by hand.
    const QString fallback =
        FileNaming::normalizeFolderPath(Options::resetValue(Options::DownloadFolder).toString());
    const auto answer = MessageBox::show(
        QStringLiteral("Use the default folder %1 instead?").arg(fallback), QMessageBox::Question,
        QMessageBox::Yes | QMessageBox::No, QStringLiteral("Load"), parent);
    // Any answer but Yes returns an empty string and leaves the option unchanged.
    if (answer != QMessageBox::Yes)
        return QString();
    if (!DownloadFolder::ensureExists(fallback, true)) {
        MessageBox::show(u'\'' + FileNaming::excludeBackSlash(fallback) +
                             QStringLiteral("' is Invalid Save Directory!"),
                         QMessageBox::NoIcon, QMessageBox::Ok, QStringLiteral("Load"), parent);
        return QString();
    }
    Options changed = options.current();
    changed.set(Options::DownloadFolder, fallback);
    // Applying emits changed() for DownloadFolder when the value differs, as a change from the
    // options window does.
    options.apply(changed);
    return fallback;
}
