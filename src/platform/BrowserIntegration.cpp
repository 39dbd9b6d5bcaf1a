/*
 * Installs and removes the browsers' native messaging host manifests for the current user, for
 * Chromium-family browsers and Firefox, native or Flatpak. install writes a manifest for each
 * browser whose folders exist; for a Flatpak browser it also writes a wrapper script that starts
 * the real host outside the sandbox. Every file and folder it makes is listed in a record file.
 * uninstall checks every known browser and removes only manifests and wrappers whose content
 * matches what install writes. It then lists recorded files still present and takes away recorded
 * folders that are empty and lie within the expected levels.
 */
#include "platform/BrowserIntegration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

// Both the "name" field of each manifest and its file name, HostName + ".json".
const QString BrowserIntegration::HostName = QStringLiteral("net.tessaly.native_host");
// Derived from the public key in the extension's Chromium manifest.
const QString BrowserIntegration::ChromiumExtensionId =
    QStringLiteral("eodgedilgakpggomdmkbdgakcllojkad");
const QString BrowserIntegration::FirefoxExtensionId = QStringLiteral("browser@tessaly.net");

namespace {

// Record lines are "file <path>" or "folder <path>"; readRecord drops any other line.
const QString kFile = QStringLiteral("file ");
const QString kFolder = QStringLiteral("folder ");

// A null flatpakId means browsers() makes no Flatpak entry for that browser.
struct Chromium {
    const char* name;
    const char* configFolder;
    const char* flatpakId;
};

// Each Chromium-based browser keeps its per-user host manifests in
// <config>/<its folder>/NativeMessagingHosts.
constexpr Chromium kChromiumBrowsers[] = {
    {"Chromium", "chromium", "org.chromium.Chromium"},
    {"Google Chrome", "google-chrome", "com.google.Chrome"},
    {"Google Chrome Beta", "google-chrome-beta", nullptr},
    {"Google Chrome Unstable", "google-chrome-unstable", nullptr},
    {"Brave", "BraveSoftware/Brave-Browser", "com.brave.Browser"},
    {"Microsoft Edge", "microsoft-edge", "com.microsoft.Edge"},
    {"Microsoft Edge Beta", "microsoft-edge-beta", nullptr},
    {"Microsoft Edge Dev", "microsoft-edge-dev", nullptr},
    {"Vivaldi", "vivaldi", "com.vivaldi.Vivaldi"},
    {"Vivaldi Snapshot", "vivaldi-snapshot", nullptr},
};

const char kFirefoxFlatpak[] = "org.mozilla.firefox";

// Manifests and wrappers are small; anything larger at their names is not ours.
constexpr qint64 kMaxOwnFile = 64 * 1024;
const QString kHostProgramName = QStringLiteral("tessaly-native-host");
// A wrapper is these two pieces around the quoted host path; uninstall recognises a wrapper only
// by this exact start and end.
const QByteArray kWrapperStart = "#!/bin/sh\nexec flatpak-spawn --host ";
const QByteArray kWrapperEnd = " \"$@\"\n";

// Single-quotes the text and turns each ' into '\'' (close, escaped quote, reopen), e.g. /a/b's
// becomes '/a/b'\''s'.
QString shellQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

QByteArray wrapperScript(const QString& hostProgram) {
    return kWrapperStart + shellQuoted(hostProgram).toUtf8() + kWrapperEnd;
}

// The content of a regular file (not a link), or nothing when it is not one or is too large.
bool readOwnFile(const QString& path, QByteArray& content) {
    const QFileInfo info(path);
    // The size is checked before reading; reading one byte past the limit catches a file that grew
    // after the check.
    if (info.isSymLink() || !info.isFile() || info.size() > kMaxOwnFile)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    content = file.read(kMaxOwnFile + 1);
    return content.size() <= kMaxOwnFile;
}

bool isHostProgramPath(const QString& path) {
    // Any absolute path ending in "/tessaly-native-host" counts, whatever its folder.
    return path.startsWith(u'/') && path.endsWith(u'/' + kHostProgramName);
}

} // namespace

// An empty configHome falls back to ~/.config. cleanPath drops trailing slashes, so the equality
// tests in folderLevels match.
BrowserIntegration::BrowserIntegration(const QString& home, const QString& configHome,
                                       const QString& hostProgram)
    : m_home(QDir::cleanPath(home)),
      m_configHome(configHome.isEmpty() ? m_home + QStringLiteral("/.config")
                                        : QDir::cleanPath(configHome)),
      m_hostProgram(hostProgram) {}

BrowserIntegration BrowserIntegration::forCurrentUser(const QString& appFolder) {
    // An unset XDG_CONFIG_HOME reads as empty and takes the default. appFolder is joined without a
    // separator, so it must end in "/".
    return BrowserIntegration(QDir::homePath(), qEnvironmentVariable("XDG_CONFIG_HOME"),
                              appFolder + kHostProgramName);
}

// Entries come in a fixed order: native Chromium browsers, Firefox, Chromium browsers with a
// Flatpak id, then Firefox Flatpak. Each entry holds the folders whose presence marks the browser,
// the folder for the manifest, the Firefox flag and the Flatpak id (empty for native ones).
QList<BrowserIntegration::Browser> BrowserIntegration::browsers() const {
    QList<Browser> list;
    for (const Chromium& c : kChromiumBrowsers) {
        const QString folder = m_configHome + u'/' + QLatin1String(c.configFolder);
        list.append({QLatin1String(c.name),
                     {folder},
                     folder + QStringLiteral("/NativeMessagingHosts"),
                     false,
                     QString()});
    }
    // Firefox keeps a new account's profiles in $XDG_CONFIG_HOME/mozilla and never makes
    // ~/.mozilla, yet reads the user's host manifests from ~/.mozilla/native-messaging-hosts
    // only.
    const QString mozilla = m_home + QStringLiteral("/.mozilla");
    // Firefox counts as present when either folder exists, but its manifest always goes under
    // ~/.mozilla.
    list.append({QStringLiteral("Firefox"),
                 {mozilla, m_configHome + QStringLiteral("/mozilla")},
                 mozilla + QStringLiteral("/native-messaging-hosts"),
                 true,
                 QString()});
    // A Flatpak browser's ~/.config is ~/.var/app/<id>/config, its home ~/.var/app/<id>.
    for (const Chromium& c : kChromiumBrowsers) {
        if (!c.flatpakId)
            continue;
        const QString id = QLatin1String(c.flatpakId);
        const QString folder = m_home + QStringLiteral("/.var/app/") + id +
                               QStringLiteral("/config/") + QLatin1String(c.configFolder);
        list.append({QLatin1String(c.name) + QStringLiteral(" (Flatpak)"),
                     {folder},
                     folder + QStringLiteral("/NativeMessagingHosts"),
                     false,
                     id});
    }
    const QString id = QLatin1String(kFirefoxFlatpak);
    const QString app = m_home + QStringLiteral("/.var/app/") + id;
    list.append({QStringLiteral("Firefox (Flatpak)"),
                 {app + QStringLiteral("/.mozilla"), app + QStringLiteral("/config/mozilla")},
                 app + QStringLiteral("/.mozilla/native-messaging-hosts"),
                 true,
                 id});
    return list;
}

QList<BrowserIntegration::Browser> BrowserIntegration::presentBrowsers() const {
    QList<Browser> present;
    for (const Browser& b : browsers()) {
        // A browser is present when any of its folders is a directory. install writes only for
        // these; uninstall looks at all browsers.
        if (std::any_of(b.folders.cbegin(), b.folders.cend(),
                        [](const QString& folder) { return QFileInfo(folder).isDir(); }))
            present.append(b);
    }
    return present;
}

QString BrowserIntegration::recordPath() const {
    return m_configHome + QStringLiteral("/tessaly/browser-integration.list");
}

// The talk-name grants the sandbox the D-Bus access that flatpak-spawn --host in the wrapper
// needs.
QString BrowserIntegration::flatpakOverrideCommand(const QString& flatpakId) {
    return QStringLiteral("flatpak override --user --talk-name=org.freedesktop.Flatpak ") +
           flatpakId;
}

QString BrowserIntegration::wrapperPath(const Browser& browser) const {
    // The sandbox sees its own ~/.var/app/<id> at the same path.
    return m_home + QStringLiteral("/.var/app/") + browser.flatpakId +
           QStringLiteral("/data/tessaly/") + kHostProgramName;
}

// isOurManifest compares files against this output. Any change to its fields makes manifests
// written earlier unrecognised, and uninstall would leave them in place.
QByteArray BrowserIntegration::manifest(const Browser& browser, const QString& program) const {
    QJsonObject m{{QStringLiteral("name"), HostName},
                  {QStringLiteral("description"), QStringLiteral("Tessaly's browser connection")},
                  {QStringLiteral("path"), program},
                  {QStringLiteral("type"), QStringLiteral("stdio")}};
    if (browser.firefox)
        m.insert(QStringLiteral("allowed_extensions"), QJsonArray{FirefoxExtensionId});
    else
        m.insert(QStringLiteral("allowed_origins"),
                 QJsonArray{QStringLiteral("chrome-extension://") + ChromiumExtensionId + u'/'});
    return QJsonDocument(m).toJson(QJsonDocument::Indented);
}

bool BrowserIntegration::isOurManifest(const Browser& browser, const QString& path) const {
    QByteArray content;
    if (!readOwnFile(path, content))
        return false;
    // Invalid JSON gives an empty object, so its path is empty and fails the test below.
    const QJsonObject found = QJsonDocument::fromJson(content).object();
    // The application folder may have moved since: any host program of ours counts.
    const QString program = found.value(QLatin1String("path")).toString();
    // Whole-object equality: a manifest with any field added or changed is not removed.
    return isHostProgramPath(program) &&
           found == QJsonDocument::fromJson(manifest(browser, program)).object();
}

bool BrowserIntegration::makeFolder(const QString& path, QStringList& record, QString* error) {
    // Each level made here is recorded, parents first, so that uninstall can take them away.
    QStringList missing;
    // Walks up to the nearest existing ancestor, collecting missing levels top first. The root is
    // its own parent, which ends the walk. Example: with /h/.config existing,
    // /h/.config/chromium/NativeMessagingHosts yields mkdir of chromium, then of
    // NativeMessagingHosts.
    for (QString at = QDir::cleanPath(path); !QFileInfo::exists(at); at = QFileInfo(at).path()) {
        missing.prepend(at);
        if (at == QFileInfo(at).path())
            break;
    }
    for (const QString& folder : std::as_const(missing)) {
        // Levels made before a failure stay in record, so uninstall can still remove them.
        if (!QDir().mkdir(folder)) {
            if (error)
                *error = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        record.append(kFolder + folder);
    }
    return true;
}

namespace {

// Written whole under a temporary name in the same folder, then renamed into place: a reader
// never sees half a file, and a link at the name is refused rather than written through.
bool writeWhole(const QString& path, const QByteArray& content, QFileDevice::Permissions mode,
                QString* error) {
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, why);
        return false;
    };
    const QFileInfo folder(QFileInfo(path).path());
    if (folder.isSymLink() || !folder.isDir())
        return fail(QStringLiteral("its folder is a link or not a folder"));
    const QFileInfo target(path);
    if (target.isSymLink())
        return fail(QStringLiteral("a link is in its place"));
    if (target.exists() && !target.isFile())
        return fail(QStringLiteral("something other than a file is in its place"));
    // The hidden temporary name sits in the target's folder, so rename() stays within one
    // filesystem.
    QTemporaryFile file(folder.filePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!file.open())
        return fail(file.errorString());
    // The mode is set before the rename, so the file appears under its name with its final
    // permissions.
    if (file.write(content) != content.size() || !file.flush() || !file.setPermissions(mode))
        return fail(file.errorString());
    // The content reaches the disk before the name points at it.
    if (::fsync(file.handle()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // rename() replaces whatever is at the name itself and never follows a link there.
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(path).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // The temporary name no longer exists after the rename. On any earlier return,
    // QTemporaryFile's default auto-removal deletes the partial file.
    file.setAutoRemove(false);
    return true;
}

} // namespace

bool BrowserIntegration::writeFile(const QString& path, const QByteArray& content, bool executable,
                                   QStringList& record, QString* error) {
    if (!makeFolder(QFileInfo(path).path(), record, error))
        return false;
    // Mode 0644, or 0755 for the wrapper.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (executable)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (!writeWhole(path, content, permissions, error))
        return false;
    // A path is recorded once, even when several runs write it again.
    if (!record.contains(kFile + path))
        record.append(kFile + path);
    m_written.append(path);
    return true;
}

bool BrowserIntegration::install(QString* error) {
    m_written.clear();
    // Starting from the earlier record keeps earlier runs' folders and files listed for uninstall.
    QStringList record = readRecord();
    bool ok = true;
    for (const Browser& browser : presentBrowsers()) {
        QString program = m_hostProgram;
        if (!browser.flatpakId.isEmpty()) {
            // The wrapper inside the sandbox's folder starts the real host outside it.
            program = wrapperPath(browser);
            // writeFile runs before "&& ok", so one failure never skips the remaining browsers;
            // error holds the last failure's message.
            ok = writeFile(program, wrapperScript(m_hostProgram), true, record, error) && ok;
        }
        const QString path = browser.hostFolder + u'/' + HostName + QStringLiteral(".json");
        ok = writeFile(path, manifest(browser, program), false, record, error) && ok;
    }
    // Nothing written, nothing to record: no trace of a run that found no browser.
    if (!std::any_of(record.cbegin(), record.cend(),
                     [](const QString& line) { return line.startsWith(kFile); }))
        return ok;
    // The record's own folder is recorded before the record is written into it.
    QStringList withRecord = record;
    // A failure to make the record's folder fails install even when every manifest was written.
    if (!makeFolder(QFileInfo(recordPath()).path(), withRecord, error))
        return false;
    return writeRecord(withRecord, error) && ok;
}

QStringList BrowserIntegration::folderLevels(const QString& path) const {
    // A folder and its parents up to, not including, the home or the parent of the
    // configuration folder: the only folders install may have made.
    QStringList levels;
    const QString configParent = QFileInfo(m_configHome).path();
    // Example: home /h, config /h/.config: "/h/.config/tessaly" gives "/h/.config/tessaly" and
    // "/h/.config", stopping at /h.
    for (QString at = QDir::cleanPath(path);
         at != m_home && at != configParent && at != QFileInfo(at).path();
         at = QFileInfo(at).path())
        levels.append(at);
    return levels;
}

bool BrowserIntegration::removeOurFile(const QString& path, QString* error) {
    if (!QFile::remove(path)) {
        if (error)
            *error = QStringLiteral("cannot remove %1").arg(path);
        return false;
    }
    // removeOurFile lists each removed path in m_removed, which the leftover scan checks.
    m_removed.append(path);
    return true;
}

bool BrowserIntegration::uninstall(QString* error) {
    m_removed.clear();
    m_left.clear();
    const QStringList record = readRecord();
    bool ok = true;
    // Only folders in these levels may be removed below, whatever the record names.
    QStringList folders = folderLevels(QFileInfo(recordPath()).path());
    // Every browser known, not only those recorded: a lost record leaves nothing behind, and a
    // crafted one names nothing else.
    for (const Browser& browser : browsers()) {
        const QString path = browser.hostFolder + u'/' + HostName + QStringLiteral(".json");
        folders += folderLevels(browser.hostFolder);
        // Removed only when the content matches exactly; a manifest edited by hand stays.
        if (isOurManifest(browser, path))
            ok = removeOurFile(path, error) && ok;
        if (browser.flatpakId.isEmpty())
            continue;
        const QString wrapper = wrapperPath(browser);
        folders += folderLevels(QFileInfo(wrapper).path());
        QByteArray content;
        if (readOwnFile(wrapper, content) && content.startsWith(kWrapperStart) &&
            content.endsWith(kWrapperEnd))
            ok = removeOurFile(wrapper, error) && ok;
    }
    for (const QString& line : record) {
        const QString path = line.mid(kFile.size());
        // exists() is false for a dangling link, so the link test still reports one left at a
        // recorded name.
        if (line.startsWith(kFile) && !m_removed.contains(path) &&
            (QFileInfo::exists(path) || QFileInfo(path).isSymLink()))
            m_left.append(path);
    }
    // After any failed removal, the record and folders stay, so a later uninstall can try again.
    if (!ok)
        return false;
    QByteArray content;
    // A record that is missing, a link or oversized is left alone; only a failure to remove a real
    // one stops here.
    if (readOwnFile(recordPath(), content) && !removeOurFile(recordPath(), error))
        return false;
    // Folders deepest first; one that holds something else by now stays.
    for (auto it = record.crbegin(); it != record.crend(); ++it) {
        const QString folder = QDir::cleanPath(it->mid(kFolder.size()));
        if (it->startsWith(kFolder) && folders.contains(folder) && !QFileInfo(folder).isSymLink())
            QDir().rmdir(folder);
    }
    return true;
}

QStringList BrowserIntegration::readRecord() const {
    QByteArray content;
    // A missing, linked or oversized record reads as empty.
    if (!readOwnFile(recordPath(), content))
        return {};
    QStringList lines;
    for (const QByteArray& line : content.split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(kFile) || text.startsWith(kFolder))
            lines.append(text);
    }
    return lines;
}

bool BrowserIntegration::writeRecord(const QStringList& record, QString* error) const {
    // Owner-only mode 0600, with a final newline after the last line.
    return writeWhole(recordPath(), record.join(u'\n').toUtf8() + '\n',
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner, error);
}
