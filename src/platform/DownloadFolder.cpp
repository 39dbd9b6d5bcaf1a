/*
 * Reports whether a path is a usable folder, creating it (one level, or with its parents) when it
 * is missing.
 */
#include "platform/DownloadFolder.h"

#include <QDir>
#include <QFileInfo>

namespace DownloadFolder {

bool ensureExists(const QString& folder, bool withParents) {
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (info.exists())
        return info.isDir();
    return withParents ? QDir().mkpath(folder) : QDir().mkdir(folder);
}

} // namespace DownloadFolder
