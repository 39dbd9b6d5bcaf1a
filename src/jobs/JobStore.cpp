/*
 * Converts job lists to and from a JSON file that carries a format name, a version and one job
 * object per line, and loads that file. entryObject builds each job's text and assemble joins the
 * ready texts. decode checks the header and then passes each job to decodeEntry, whose Reader
 * keeps a sticky verdict; a single bad job rejects the whole list. Version 1 files are mapped onto
 * today's fields. A file that cannot be decoded is renamed aside, and if that fails a keep reason
 * marks it as not to be written.
 */
#include "jobs/JobStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <array>

namespace {

// Written into the header and required on reading; a file with any other format name is rejected.
const QString kFormat = QStringLiteral("tessaly-jobs");

// Far beyond any real list: a larger file is not ours.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

struct StateName {
    Job::State state;
    const char* name;
};
// Searched both ways by stateName and stateFromName; a state missing here would be written as an
// empty name and fail on reading.
constexpr std::array<StateName, 10> kStates{{
    {Job::State::Pending, "pending"},
    {Job::State::Connecting, "connecting"},
    {Job::State::Downloading, "downloading"},
    {Job::State::Preparing, "preparing"},
    {Job::State::Converting, "converting"},
    {Job::State::Finished, "finished"},
    {Job::State::Cancelled, "cancelled"},
    {Job::State::Failed, "failed"},
    {Job::State::NotStarted, "notStarted"},
    {Job::State::Interrupted, "interrupted"},
}};

struct TransferName {
    Job::Transfer transfer;
    const char* name;
};
// The transfer's name is stored as a download's kind, next to "convert" for conversions.
constexpr std::array<TransferName, 4> kTransfers{{
    {Job::Transfer::File, "file"},
    {Job::Transfer::Segmented, "segmented"},
    {Job::Transfer::Stream, "stream"},
    {Job::Transfer::Rtmp, "rtmp"},
}};

// A download whose transfer is missing from kTransfers gets an empty kind, which decodeEntry
// rejects.
QString kindName(const Job& job) {
    if (!job.isDownload())
        return QStringLiteral("convert");
    for (const TransferName& t : kTransfers) {
        if (t.transfer == job.transfer())
            return QString::fromLatin1(t.name);
    }
    return QString();
}

std::optional<Job::Transfer> transferFromName(const QString& name) {
    for (const TransferName& t : kTransfers) {
        if (name == QLatin1String(t.name))
            return t.transfer;
    }
    return std::nullopt;
}

// The request headers a job may keep on disk: none of them is a credential.
bool isSavedHeader(const QByteArray& name) {
    // Compared without case, so "referer" passes; every other header is dropped on writing and
    // rejected on reading.
    return name.compare("Referer", Qt::CaseInsensitive) == 0 ||
           name.compare("User-Agent", Qt::CaseInsensitive) == 0 ||
           name.compare("Origin", Qt::CaseInsensitive) == 0;
}

// Lists of the first version never said that a download was a stream: an address that names a
// playlist is one (fetching it as a file would write its text over the joined video).
bool looksLikePlaylist(const QString& address) {
    const QString path = QUrl(address).path();
    return path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".mpd"), Qt::CaseInsensitive);
}

QString stateName(Job::State state) {
    for (const StateName& s : kStates) {
        if (s.state == state)
            return QString::fromLatin1(s.name);
    }
    return QString();
}

std::optional<Job::State> stateFromName(const QString& name) {
    for (const StateName& s : kStates) {
        if (name == QLatin1String(s.name))
            return s.state;
    }
    return std::nullopt;
}

// A name the job writes in its folder: never a path, never a folder's own entry.
bool isFileName(const QString& name) {
    // Rejects any "/" (so "../x" fails), NUL and the two dot entries; an empty name passes, so
    // callers that need a name test for emptiness.
    return !name.contains(u'/') && !name.contains(QChar(0)) && name != u"." && name != u"..";
}

// For example "/home/u/Videos/" passes, so folder + name is the file's path; without the trailing
// slash it fails.
bool isFolder(const QString& folder) {
    return QDir::isAbsolutePath(folder) && folder.endsWith(u'/') && !folder.contains(QChar(0));
}

// Reads the members of one saved job; false as soon as one has the wrong type or value.
class Reader {
public:
    explicit Reader(const QJsonObject& object) : m_object(object) {}
    bool ok() const { return m_ok; }

    // A missing member gives "" and keeps ok; a present non-string clears ok.
    QString text(const char* name) {
        const QJsonValue v = m_object.value(QLatin1String(name));
        if (v.isUndefined())
            return QString();
        m_ok = m_ok && v.isString();
        return v.toString();
    }
    qint64 number(const char* name, qint64 fallback, qint64 min, qint64 max) {
        const QJsonValue v = m_object.value(QLatin1String(name));
        if (v.isUndefined())
            return fallback;
        // A non-number reads as min - 1, below the range.
        const double d = v.toDouble(double(min) - 1);
        // Passes only a whole JSON number within [min, max]: with -1..2^53, 4096 passes while 2.5
        // and -2 fail. Once ok is false, every later read returns its fallback.
        m_ok = m_ok && v.isDouble() && d >= double(min) && d <= double(max) && d == qint64(d);
        return m_ok ? qint64(d) : fallback;
    }
    bool flag(const char* name) {
        const QJsonValue v = m_object.value(QLatin1String(name));
        if (v.isUndefined())
            return false;
        m_ok = m_ok && v.isBool();
        return v.toBool();
    }
    void require(bool condition) { m_ok = m_ok && condition; }

private:
    const QJsonObject& m_object;
    bool m_ok = true;
};

// 2^53 is the largest range in which a JSON double holds every integer exactly, so sizes written
// as doubles read back unchanged.
constexpr qint64 kMaxBytes = qint64(1) << 53;
constexpr qint64 kMaxInt32 = 0x7fffffff;

// Writes the shared members always, the download-only ones for downloads, outputName for
// conversions, and optional members only when they carry something, so decodeEntry's defaults fill
// them back.
QJsonObject entryObject(const JobStore::Entry& entry) {
    const Job& job = entry.job;
    QJsonObject o;
    o.insert(QStringLiteral("key"), job.key);
    o.insert(QStringLiteral("kind"), kindName(job));
    o.insert(QStringLiteral("state"), stateName(job.state));
    if (!job.failureReason.isEmpty())
        o.insert(QStringLiteral("failureReason"), job.failureReason);
    if (job.state == Job::State::Failed)
        o.insert(QStringLiteral("retryMayHelp"), job.retryMayHelp);
    o.insert(QStringLiteral("folder"), job.folder);
    o.insert(QStringLiteral("name"), job.name);
    o.insert(QStringLiteral("originalName"), job.originalName);
    o.insert(QStringLiteral("format"), job.format);
    if (job.isDownload()) {
        o.insert(QStringLiteral("address"), job.address);
        if (job.isRtmp())
            o.insert(QStringLiteral("rtmpPlayPath"), job.rtmpPlayPath);
        if (job.stream)
            o.insert(QStringLiteral("quality"), double(job.streamBandwidth));
        QJsonArray headers;
        for (const auto& [name, value] : job.requestHeaders) {
            if (isSavedHeader(name))
                headers.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(value)});
        }
        if (!headers.isEmpty())
            o.insert(QStringLiteral("headers"), headers);
        if (job.credentialsInMemoryOnly)
            o.insert(QStringLiteral("credentialsInMemoryOnly"), true);
        if (job.credentialsInKeyring)
            o.insert(QStringLiteral("credentialsInKeyring"), true);
        o.insert(QStringLiteral("requestedBase"), job.requestedBase);
        o.insert(QStringLiteral("extension"), job.extension);
        o.insert(QStringLiteral("createdFile"), job.createdFile);
        if (job.speedLimit > 0)
            o.insert(QStringLiteral("speedLimit"), job.speedLimit);
        // Written when the map has pieces or knows its total (total >= 0); an unused map is left
        // out.
        if (!job.pieces.isEmpty() || job.pieces.total >= 0)
            o.insert(QStringLiteral("pieces"), job.pieces.toJson());
        if (!entry.reservation.isEmpty())
            o.insert(QStringLiteral("reservation"), entry.reservation);
        if (job.fileIdentity.isValid())
            o.insert(QStringLiteral("fileIdentity"), QStringLiteral("%1:%2:%3")
                                                         .arg(job.fileIdentity.device)
                                                         .arg(job.fileIdentity.inode)
                                                         .arg(job.fileIdentity.size));
    } else {
        o.insert(QStringLiteral("outputName"), job.outputName);
    }
    o.insert(QStringLiteral("size"), double(job.size));
    o.insert(QStringLiteral("offeredSize"), double(job.offeredSize));
    o.insert(QStringLiteral("completedBytes"), double(job.completedBytes));
    o.insert(QStringLiteral("speed"), job.speed);
    o.insert(QStringLiteral("percent"), job.percent);
    o.insert(QStringLiteral("convertTotal"), job.convertTotal);
    o.insert(QStringLiteral("convertDone"), job.convertDone);
    o.insert(QStringLiteral("hasRun"), job.hasRun);
    return o;
}

// Only the three harmless headers are taken, each at most once, in Latin-1 without line breaks.
bool decodeHeaders(const QJsonValue& value, Job::Headers& headers) {
    // A missing "headers" member means no headers; anything other than an array of string pairs
    // fails the job.
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return false;
    for (const QJsonValue& item : value.toArray()) {
        const QJsonArray pair = item.toArray();
        if (pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isString())
            return false;
        const QString name = pair.at(0).toString();
        const QString text = pair.at(1).toString();
        const QByteArray latin = text.toLatin1();
        // The Latin-1 round trip catches characters outside Latin-1 ("€" comes back changed, so
        // the job is rejected); CR, LF and NUL are refused so a value cannot add header lines.
        if (!isSavedHeader(name.toLatin1()) || QString::fromLatin1(latin) != text ||
            latin.contains('\r') || latin.contains('\n') || latin.contains('\0'))
            return false;
        headers.append({name.toLatin1(), latin});
    }
    return true;
}

// Any wrong type, out-of-range number or failed require gives nullopt, and decode then rejects the
// whole list.
std::optional<JobStore::Entry> decodeEntry(const QJsonValue& value, int version) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Reader r(o);
    JobStore::Entry entry;
    Job& job = entry.job;
    job.key = r.text("key");
    const QString kind = r.text("kind");
    const std::optional<Job::State> state = stateFromName(r.text("state"));
    // The first version named every download "download".
    const std::optional<Job::Transfer> transfer =
        version == 1 ? (kind == u"download" ? std::optional(Job::Transfer::File) : std::nullopt)
                     : transferFromName(kind);
    r.require(!job.key.isEmpty() && state.has_value() &&
              (transfer.has_value() || kind == u"convert"));
    if (!r.ok())
        return std::nullopt;
    job.kind = transfer ? Job::Kind::Download : Job::Kind::Convert;
    // Read once: GCC takes later reads of the optional for uninitialised.
    const Job::Transfer how = transfer ? *transfer : Job::Transfer::File;
    job.state = *state;
    // The first version wrote "cancelled" for a row added without starting it, too.
    if (version == 1 && job.state == Job::State::Cancelled &&
        !o.value(QStringLiteral("hasRun")).toBool())
        job.state = Job::State::NotStarted;
    job.failureReason = r.text("failureReason");
    job.retryMayHelp = r.flag("retryMayHelp");
    job.folder = r.text("folder");
    job.name = r.text("name");
    job.originalName = r.text("originalName");
    job.format = r.text("format");
    // Sizes default to -1 (unknown) when missing; "size": 1048576 reads as is, while "size": -5
    // fails the job.
    job.size = r.number("size", -1, -1, kMaxBytes);
    job.offeredSize = r.number("offeredSize", -1, -1, kMaxBytes);
    job.completedBytes = r.number("completedBytes", -1, -1, kMaxBytes);
    job.speed = qint32(r.number("speed", 0, 0, kMaxInt32));
    job.percent = int(r.number("percent", -1, -1, kMaxInt32));
    job.convertTotal = qint32(r.number("convertTotal", 0, -kMaxInt32, kMaxInt32));
    job.convertDone = qint32(r.number("convertDone", 0, -kMaxInt32, kMaxInt32));
    job.hasRun = r.flag("hasRun");
    r.require(isFolder(job.folder));
    if (job.isDownload()) {
        job.address = r.text("address");
        job.rtmpPlayPath = r.text("rtmpPlayPath");
        job.requestedBase = r.text("requestedBase");
        job.extension = r.text("extension");
        job.createdFile = r.flag("createdFile");
        job.speedLimit = int(r.number("speedLimit", 0, 0, kMaxInt32));
        job.credentialsInMemoryOnly = r.flag("credentialsInMemoryOnly");
        job.credentialsInKeyring = r.flag("credentialsInKeyring");
        r.require(decodeHeaders(o.value(QStringLiteral("headers")), job.requestHeaders));
        if (version == 1) {
            // A download with no RTMP play path whose address path ends in .m3u8 or .mpd is taken
            // as a stream.
            job.stream = job.rtmpPlayPath.isEmpty() && looksLikePlaylist(job.address);
        } else {
            job.stream = how == Job::Transfer::Stream;
            r.require((how == Job::Transfer::Rtmp) == !job.rtmpPlayPath.isEmpty());
        }
        if (job.stream)
            job.streamBandwidth = r.number("quality", 0, 0, kMaxBytes);
        entry.reservation = r.text("reservation");
        // Device, inode and size; anything else is no identity and names no file as the job's.
        const QStringList identity = r.text("fileIdentity").split(u':');
        if (identity.size() == 3) {
            bool ok[3] = {};
            const OwnedFile::Identity read{identity[0].toULongLong(&ok[0]),
                                           identity[1].toULongLong(&ok[1]),
                                           identity[2].toLongLong(&ok[2])};
            if (ok[0] && ok[1] && ok[2])
                job.fileIdentity = read;
        }
        const QJsonValue pieces = o.value(QStringLiteral("pieces"));
        // toObject of a missing member gives an empty object, which PieceMap::fromJson receives.
        r.require(pieces.isUndefined() || pieces.isObject());
        job.pieces = PieceMap::fromJson(pieces.toObject());
        // The job writes folder + originalName (and its ".part"); the name shown may be the
        // converted file's.
        r.require(!job.originalName.isEmpty() && isFileName(job.originalName) &&
                  isFileName(job.name) && isFileName(job.requestedBase) &&
                  isFileName(job.extension));
        // The reservation must name the job's own file: "/v/./a.mp4" cleans to "/v/a.mp4" and
        // matches folder "/v/" with originalName "a.mp4".
        r.require(entry.reservation.isEmpty() ||
                  QDir::cleanPath(entry.reservation) ==
                      QDir::cleanPath(job.folder + job.originalName));
    } else {
        job.outputName = r.text("outputName");
        // A conversion's originalName must be an absolute path, not a plain name as for downloads.
        r.require(!job.outputName.isEmpty() && isFileName(job.outputName) && isFileName(job.name) &&
                  QDir::isAbsolutePath(job.originalName));
    }
    if (!r.ok())
        return std::nullopt;
    return entry;
}

} // namespace

JobStore::JobStore(const QString& path) : m_path(path) {}

// Compact JSON contains no line breaks, so each job fits on one line of the file.
QByteArray JobStore::encodeEntry(const Entry& entry) {
    return QJsonDocument(entryObject(entry)).toJson(QJsonDocument::Compact);
}

QByteArray JobStore::assemble(const QList<QByteArray>& entries) {
    // Reserves the texts plus two bytes each for ",\n", and 64 more for the header and the closing
    // text.
    qsizetype size = 0;
    for (const QByteArray& entry : entries)
        size += entry.size() + 2;
    // One job a line keeps the file readable and lets a writer join ready texts.
    QByteArray data;
    data.reserve(size + 64);
    data += "{\"format\":\"" + kFormat.toLatin1() +
            "\",\"version\":" + QByteArray::number(Version) + ",\"jobs\":[";
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Two jobs give "[\nA,\nB\n]}\n"; an empty list gives "[\n]}\n".
        data += i == 0 ? "\n" : ",\n";
        data += entries.at(i);
    }
    data += "\n]}\n";
    return data;
}

QByteArray JobStore::encode(const QList<Entry>& entries) {
    QList<QByteArray> texts;
    texts.reserve(entries.size());
    for (const Entry& entry : entries)
        texts.append(encodeEntry(entry));
    return assemble(texts);
}

// Any fault gives nullopt for the whole file: bad JSON, a wrong header, a bad job or a repeated
// key. A partial list is never returned.
std::optional<QList<JobStore::Entry>> JobStore::decode(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(QStringLiteral("version"));
    // Every earlier version is read; a later one may mean what this one cannot know.
    const int number = version.isDouble() ? version.toInt() : 0;
    if (root.value(QStringLiteral("format")).toString() != kFormat || !version.isDouble() ||
        version.toDouble() != double(number) || number < 1 || number > Version ||
        !root.value(QStringLiteral("jobs")).isArray())
        return std::nullopt;
    QList<Entry> entries;
    QSet<QString> keys;
    for (const QJsonValue& value : root.value(QStringLiteral("jobs")).toArray()) {
        std::optional<Entry> entry = decodeEntry(value, number);
        // Keys name the jobs without regard to case: two alike are no list of ours.
        if (!entry || keys.contains(entry->job.key.toLower()))
            return std::nullopt;
        keys.insert(entry->job.key.toLower());
        entries.append(std::move(*entry));
    }
    return entries;
}

JobStore::LoadResult JobStore::load(QList<Entry>& entries) {
    entries.clear();
    QFile file(m_path);
    if (!file.exists())
        return LoadResult::NoFile;
    std::optional<QList<Entry>> decoded;
    // A file over 64 MiB, or one that cannot be opened, is treated like one that fails to decode.
    if (file.size() <= kMaxFileSize && file.open(QIODevice::ReadOnly)) {
        decoded = decode(file.readAll());
        file.close();
    }
    if (decoded) {
        entries = std::move(*decoded);
        return LoadResult::Loaded;
    }
    // Kept for a look, and out of the way of the next write.
    QFile::remove(setAsidePath());
    if (!QFile::rename(m_path, setAsidePath())) {
        // Writing now would destroy the only copy: the list stays in memory.
        m_keepReason =
            QStringLiteral("\"%1\" cannot be renamed to \"%2\"").arg(m_path, setAsidePath());
    }
    // SetAside is returned even when the rename failed; a non-empty m_keepReason tells the two
    // cases apart.
    return LoadResult::SetAside;
}
