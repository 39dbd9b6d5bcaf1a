#pragma once

#include "platform/OwnedFile.h"

#include <QString>
#include <QStringList>

// The names a download job writes in its folder, and what the disk says about them: the file,
// its ".part", and for a stream its ".segments" folder and the ".mkv" the join may write
// instead. Only what the job made is its own; a link or any other non-regular entry at one of
// the names is never written through.
class JobFiles {
public:
    enum class Verdict {
        // Nothing at any of the names, or only what the job made itself.
        Free,
        // A regular file at the job's own name: it may go only when the user lets downloads
        // overwrite.
        Existing,
        // A link, a folder, another's ".part" or ".mkv": never written.
        Blocked,
    };

    // Every path the job writes for name in folder (folder ends in "/").
    static QStringList paths(const QString& folder, const QString& name, bool stream);
    // own: the file the job made at the name (invalid when none).
    static Verdict check(const QString& folder, const QString& name, bool stream,
                         const OwnedFile::Identity& own, QString* reason = nullptr);
    // Removes what an unfinished job left at path: its ".part" when a regular file, a stream's
    // ".segments" work folder, and the reservation when it is still the recorded file (none
    // recorded: the file stays). Links stay.
    static void removeUnfinished(const QString& path, bool stream,
                                 const OwnedFile::Identity& reservation);
};
