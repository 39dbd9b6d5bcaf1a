#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <unistd.h>

// The folder private to the user where the application's receiver listens: the runtime folder,
// else the user's own folder in the temporary folder. Only looked up, never made: without a
// running application there is nothing to reach, and a folder that is not the user's alone
// could hold someone else's socket. Shared by the writers that stand alone.
inline QString receiverFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime);
    const QString folder = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/tessaly-") +
                           QString::number(::getuid());
    const QFileInfo info(folder);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (!info.isDir() || info.isSymLink() || info.ownerId() != ::getuid() ||
        (info.permissions() & others))
        return QString();
    return folder;
}
