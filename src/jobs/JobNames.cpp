#include "jobs/JobNames.h"

#include "jobs/JobFiles.h"
#include "platform/FileNaming.h"
#include "platform/OwnedFile.h"
#include "settings/OptionsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <optional>

namespace {

// One spelling per file, so that two jobs naming it differently are still seen to share it.
QString comparablePath(const QString& path) {
    return QDir::cleanPath(path);
}

// Beside the options file, in the application folder.
QString reservationsPath(const OptionsStore& options) {
    return options.folder() + QStringLiteral("reservations");
}

// A record longer than this was not written by a queue: it is not read.
constexpr qint64 kMaxRecordSize = 1024 * 1024;

// A file with content, a folder or a link may have been put under the name since it was
// reserved: only an empty regular file is the reservation.
void removeEmptyFile(const QString& path) {
    const std::optional<OwnedFile::Identity> target = OwnedFile::identity(path);
    if (target && target->size == 0)
        OwnedFile::removeRegular(path);
}

// One line of the reservations record: the path, the reservation's identity and whether a
// stream's work folder goes with it.
QByteArray recordLine(const QString& path, const Job& job) {
    const OwnedFile::Identity& id = job.fileIdentity;
    QByteArray line = QFile::encodeName(path);
    if (id.isValid())
        line += '\t' + QByteArray::number(id.device) + ':' + QByteArray::number(id.inode) + ':' +
                QByteArray::number(id.size);
    else
        line += '\t';
    if (job.stream)
        line += "\ts";
    return line + '\n';
}

} // namespace

JobNames::JobNames(const OptionsStore& options, const QList<std::shared_ptr<Job>>& jobs)
    : m_options(options), m_jobs(jobs) {}

QString JobNames::reservationOf(const Job& job) const {
    return job.ownsName() ? m_reserved.value(job.key) : QString();
}

void JobNames::restore(const Job& job, const QString& reservation) {
    if (!reservation.isEmpty() && job.ownsName())
        m_reserved.insert(job.key, comparablePath(reservation));
}

void JobNames::forget(const QString& key) {
    m_reserved.remove(key);
}

bool JobNames::listed(const QString& path) const {
    for (const auto& job : m_jobs) {
        const QString name = job->isDownload() ? job->originalName : job->outputName;
        if (!name.isEmpty() && comparablePath(job->folder + name) == path)
            return true;
    }
    return false;
}

void JobNames::cleanLeftovers() {
    QFile record(reservationsPath(m_options));
    if (!record.exists())
        return;
    QSet<QString> folders;
    folders.insert(QDir::cleanPath(m_options.current().downloadFolder()));
    for (const auto& job : std::as_const(m_jobs))
        folders.insert(QDir::cleanPath(job->folder));
    if (record.size() <= kMaxRecordSize && record.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = record.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.isEmpty() || line.contains('\0'))
                continue;
            const QList<QByteArray> fields = line.split('\t');
            const QString path = QDir::cleanPath(QFile::decodeName(fields.first()));
            // Only a name in a folder downloads go to is ever looked at, and a job of the saved
            // list still owns its name and ".part".
            if (!QDir::isAbsolutePath(path) || !folders.contains(QFileInfo(path).path()) ||
                listed(path))
                continue;
            OwnedFile::Identity reservation;
            const QList<QByteArray> id = fields.value(1).split(':');
            if (id.size() == 3)
                reservation = {id[0].toULongLong(), id[1].toULongLong(), id[2].toLongLong()};
            // A damaged identity, or a file at the name that is no longer the one the run made:
            // the line is dropped, nothing goes.
            if (!fields.value(1).isEmpty() && !reservation.isValid())
                continue;
            const std::optional<OwnedFile::Identity> now = OwnedFile::identity(path);
            const bool gone = OwnedFile::entry(path) == OwnedFile::Entry::Missing;
            if (!gone && !(reservation.isValid() ? OwnedFile::isSame(path, reservation)
                                                 : now && now->size == 0))
                continue;
            JobFiles::removeUnfinished(path, fields.value(2) == "s", reservation);
            // A record from before identities were kept names the empty file it made.
            if (fields.size() == 1)
                removeEmptyFile(path);
        }
        record.close();
    }
    // Forces the empty record to be written.
    m_savedRecord = QByteArrayLiteral("\n");
    save();
}

void JobNames::save() {
    QByteArray content;
    for (const auto& job : std::as_const(m_jobs)) {
        // A finished file is no reservation any more. Every other reservation stays recorded
        // while its row lives, so that a start which lost the row removes the empty file.
        if (job->state == Job::State::Finished)
            m_reserved.remove(job->key);
        const auto reserved = m_reserved.constFind(job->key);
        if (reserved == m_reserved.cend())
            continue;
        content += recordLine(*reserved, *job);
    }
    if (content == m_savedRecord)
        return;
    QSaveFile record(reservationsPath(m_options));
    if (!record.open(QIODevice::WriteOnly) || record.write(content) != content.size() ||
        !record.commit())
        return; // tried again at the next change
    m_savedRecord = content;
}

bool JobNames::owned(const QString& folder, const QString& name, bool stream,
                     const Job* except) const {
    QStringList wanted;
    for (const QString& path : JobFiles::paths(folder, name, stream))
        wanted << comparablePath(path);
    for (const auto& job : m_jobs) {
        if (job.get() == except || !job->ownsName())
            continue;
        const QString held = job->isDownload() ? job->originalName : job->outputName;
        if (held.isEmpty())
            continue;
        const bool hisStream = job->isDownload() && job->stream;
        for (const QString& path : JobFiles::paths(job->folder, held, hisStream)) {
            if (wanted.contains(comparablePath(path)))
                return true;
        }
    }
    return false;
}

QString JobNames::claim(const Job* job, const QString& folder, const QString& wanted,
                        const QString& base, const QString& extension, bool stream,
                        QString* failure) const {
    const OwnedFile::Identity own =
        job && job->createdFile ? job->fileIdentity : OwnedFile::Identity{};
    const bool overwrite = m_options.current().overwriteExisting();
    QString reason;
    const JobFiles::Verdict verdict = JobFiles::check(folder, wanted, stream, own, &reason);
    const bool taken = owned(folder, wanted, stream, job);
    if (!taken && (verdict == JobFiles::Verdict::Free ||
                   (verdict == JobFiles::Verdict::Existing && overwrite)))
        return wanted;
    // Overwriting replaces a file, never writes through a link or into what is no file.
    if (!taken && overwrite) {
        if (failure)
            *failure = reason;
        return QString();
    }
    // Overwriting never reaches a file another job may be writing: that job's name is skipped
    // like a file on disk.
    // The dot is given even to an empty extension: the name is always base + "." + extension.
    return FileNaming::getUniqueFileName(
        folder, base, u'.' + extension, true, [&](const QString& name) {
            return owned(folder, name, stream, job) ||
                   JobFiles::check(folder, name, stream, {}) != JobFiles::Verdict::Free;
        });
}

bool JobNames::claimFiles(Job& job) {
    // A file may have appeared, or another job may have taken the name, since the job was
    // accepted or last ran.
    QString failure;
    const QString name = claim(&job, job.folder, job.originalName, job.requestedBase, job.extension,
                               job.stream, &failure);
    if (name.isEmpty()) {
        job.failureReason = QStringLiteral("Cannot download \"%1\" into \"%2\": %3.")
                                .arg(job.address, job.folder + job.originalName,
                                     failure.isEmpty() ? QStringLiteral("no free name") : failure);
        return false;
    }
    job.originalName = name;
    job.name = name;
    const QString path = comparablePath(job.folder + name);
    if (OwnedFile::entry(path) == OwnedFile::Entry::Missing) {
        // The name is the job's once it made the file; one that appeared since is no longer free.
        const std::optional<OwnedFile::Identity> made = OwnedFile::createNew(path, &failure);
        if (!made) {
            job.failureReason = QStringLiteral("Cannot download \"%1\" into \"%2\": %3.")
                                    .arg(job.address, path, failure);
            return false;
        }
        job.fileIdentity = *made;
        m_reserved.insert(job.key, path);
    } else if (!job.createdFile || !OwnedFile::isSame(path, job.fileIdentity)) {
        // A file the user lets downloads overwrite: the job may replace it, and only it.
        job.fileIdentity = OwnedFile::identity(path).value_or(OwnedFile::Identity{});
        m_reserved.remove(job.key);
    } else if (m_reserved.value(job.key) != path) {
        m_reserved.remove(job.key);
    }
    job.createdFile = true;
    save();
    return true;
}

void JobNames::removeUnfinishedFiles(const Job& job) {
    if (!job.isDownload()) {
        // The output name was reserved by an empty file when the job was added.
        if (!job.outputName.isEmpty())
            removeEmptyFile(comparablePath(job.folder + job.outputName));
        return;
    }
    // A job that never ran made no file; a name no other job owns is the job's alone.
    if (!job.createdFile)
        return;
    const QString path = comparablePath(job.folder + job.originalName);
    if (owned(job.folder, job.originalName, job.stream, &job))
        return;
    const bool reserved = m_reserved.value(job.key) == path;
    // Without a reservation of its own the file at the name is not the job's to remove.
    JobFiles::removeUnfinished(path, job.stream,
                               reserved ? job.fileIdentity : OwnedFile::Identity{});
}
