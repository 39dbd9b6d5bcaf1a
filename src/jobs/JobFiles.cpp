/*
 * Names the entries a download writes (its file, its ".part", and for a stream the ".segments"
 * folder and the ".mkv" a join may write) and judges them on disk through OwnedFile. paths() fixes
 * the order that check() relies on: the file first, then the entries beside it. check() matches
 * entries against the job's recorded identity, and removeUnfinished() clears what an unfinished
 * run left behind.
 */
#include "jobs/JobFiles.h"

#include <QFileInfo>

namespace {

const QString kPart = QStringLiteral(".part");
const QString kSegments = QStringLiteral(".segments");

// Same folder and complete base name, with only the last suffix replaced: "/d/a.b.mp4" gives
// "/d/a.b.mkv".
QString mkvTwin(const QString& path) {
    const QFileInfo info(path);
    return info.path() + u'/' + info.completeBaseName() + QStringLiteral(".mkv");
}

void say(QString* reason, const QString& text) {
    if (reason)
        *reason = text;
}

} // namespace

QStringList JobFiles::paths(const QString& folder, const QString& name, bool stream) {
    const QString path = folder + name;
    QStringList all{path, path + kPart};
    if (stream) {
        all << path + kSegments;
        // A name already ending in ".mkv" is its own twin and is listed once.
        if (const QString twin = mkvTwin(path); twin != path)
            all << twin;
    }
    return all;
}

JobFiles::Verdict JobFiles::check(const QString& folder, const QString& name, bool stream,
                                  const OwnedFile::Identity& own, QString* reason) {
    const QString path = folder + name;
    const QString inTheWay = QStringLiteral("\"%1\" is in the way (a link or no regular file)");
    Verdict verdict = Verdict::Free;
    bool isOwn = false;
    // A missing file stays Free, as does a regular file matching the job's identity. A foreign
    // regular file makes the verdict Existing, and a folder or other entry blocks at once.
    switch (OwnedFile::entry(path)) {
    case OwnedFile::Entry::Missing:
        break;
    case OwnedFile::Entry::Regular:
        isOwn = OwnedFile::isSame(path, own);
        if (!isOwn) {
            verdict = Verdict::Existing;
            say(reason, QStringLiteral("\"%1\" exists").arg(path));
        }
        break;
    case OwnedFile::Entry::Folder:
    case OwnedFile::Entry::Other:
        say(reason, inTheWay.arg(path));
        return Verdict::Blocked;
    }
    // What lies beside the file belongs to the job only while the file is the job's own; the
    // ".mkv" a join wrote is its own when it is the job's file itself.
    const QStringList beside = paths(folder, name, stream).mid(1);
    for (qsizetype i = 0; i < beside.size(); ++i) {
        const QString& other = beside.at(i);
        const OwnedFile::Entry entry = OwnedFile::entry(other);
        if (entry == OwnedFile::Entry::Missing)
            continue;
        // The ".segments" work folder must be a folder; the others must be regular files.
        const bool expected =
            i == 1 ? entry == OwnedFile::Entry::Folder : entry == OwnedFile::Entry::Regular;
        // The ".mkv" is matched against the identity itself, while ".part" and ".segments" count
        // as the job's only when the main file does. With no file on disk isOwn is false, so any
        // existing ".part" blocks.
        if (expected && (i == 2 ? OwnedFile::isSame(other, own) : isOwn))
            continue;
        say(reason, expected ? QStringLiteral("\"%1\" exists").arg(other) : inTheWay.arg(other));
        return Verdict::Blocked;
    }
    // Existing reaches the caller only when nothing beside the file blocks.
    return verdict;
}

void JobFiles::removeUnfinished(const QString& path, bool stream,
                                const OwnedFile::Identity& reservation) {
    OwnedFile::removeRegular(path + kPart);
    if (stream)
        OwnedFile::removeWorkFolder(path + kSegments);
    if (reservation.isValid())
        OwnedFile::removeIfSame(path, reservation);
}
