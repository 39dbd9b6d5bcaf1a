/*
 * Holds the application folder, taken lazily from the executable's directory or set by setFolder,
 * always with a trailing "/", plus the title and the version text.
 */
#include "platform/Application.h"

#include <QCoreApplication>

namespace Application {

namespace {
QString g_folder;
} // namespace

QString folder() {
    if (g_folder.isEmpty()) {
        QString path = QCoreApplication::applicationDirPath();
        if (!path.endsWith(u'/'))
            path += u'/';
        g_folder = path;
    }
    return g_folder;
}

void setFolder(const QString& path) {
    // "/opt/t" becomes "/opt/t/"; an empty path becomes "/".
    g_folder = path.endsWith(u'/') ? path : path + u'/';
}

QString title() {
    return QStringLiteral("Tessaly");
}

QString versionText() {
    return QStringLiteral("%1.%2.%3")
        .arg(TESSALY_VERSION_MAJOR)
        .arg(TESSALY_VERSION_MINOR)
        .arg(TESSALY_VERSION_PATCH);
}

} // namespace Application
