#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// The one folder private to the user where the application keeps its receiver socket, its
// instance channel and its single-instance lock: "$XDG_RUNTIME_DIR/tessaly", else
// "tessaly-<uid>" in the temporary folder. Its owner and mode (0700) are checked every time; a
// folder someone else made first is an error to tell, never a reason to move elsewhere, so the
// application and the programs that reach it always meet at the same place. Header only: the
// writers that stand alone share it.
struct RuntimeFolder {
    QString path;
    // Why the folder cannot be used ("" when it can).
    QString error;

    // The application makes the folder when missing (make); the writers only look it up.
    static RuntimeFolder find(bool make) {
        RuntimeFolder result;
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
            result.path = QDir::cleanPath(runtime) + QStringLiteral("/tessaly");
        else
            result.path = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/tessaly-") +
                          QString::number(::getuid());
        const QByteArray native = QFile::encodeName(result.path);
        if (make && ::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            result.error = QStringLiteral("The runtime folder \"%1\" cannot be made (%2).")
                               .arg(result.path, QString::fromLocal8Bit(std::strerror(errno)));
            return result;
        }
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0) {
            result.error = QStringLiteral("The runtime folder \"%1\" does not exist (is Tessaly "
                                          "running?).")
                               .arg(result.path);
        } else if (!S_ISDIR(info.st_mode)) {
            result.error = QStringLiteral("\"%1\" is not a folder (a link or a file is in the "
                                          "place of Tessaly's runtime folder).")
                               .arg(result.path);
        } else if (info.st_uid != ::getuid()) {
            result.error = QStringLiteral("The runtime folder \"%1\" belongs to another user "
                                          "(uid %2). Remove it, or set XDG_RUNTIME_DIR to a "
                                          "folder of your own.")
                               .arg(result.path)
                               .arg(info.st_uid);
        } else if ((info.st_mode & 077) != 0 && (!make || ::chmod(native.constData(), 0700) != 0)) {
            result.error =
                QStringLiteral("The runtime folder \"%1\" is open to other users (mode %2).")
                    .arg(result.path)
                    .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        }
        return result;
    }
};

// The folder the writers reach the receiver in, "" when it cannot be used.
inline QString receiverFolder() {
    const RuntimeFolder folder = RuntimeFolder::find(false);
    return folder.error.isEmpty() ? folder.path : QString();
}
