#include "platform/BrowserIntegration.h"

#include "platform/Application.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

const QString BrowserIntegration::HostName = QStringLiteral("net.tessaly.native_host");
// Derived from the public key in the extension's Chromium manifest.
const QString BrowserIntegration::ChromiumExtensionId =
    QStringLiteral("eodgedilgakpggomdmkbdgakcllojkad");
const QString BrowserIntegration::FirefoxExtensionId = QStringLiteral("browser@tessaly.net");

namespace {

const QString kFile = QStringLiteral("file ");
const QString kFolder = QStringLiteral("folder ");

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

QString shellQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

BrowserIntegration::BrowserIntegration(const QString& home, const QString& configHome,
                                       const QString& hostProgram)
    : m_home(QDir::cleanPath(home)),
      m_configHome(configHome.isEmpty() ? m_home + QStringLiteral("/.config")
                                        : QDir::cleanPath(configHome)),
      m_hostProgram(hostProgram) {}

BrowserIntegration BrowserIntegration::forCurrentUser() {
    return BrowserIntegration(QDir::homePath(), qEnvironmentVariable("XDG_CONFIG_HOME"),
                              Application::folder() + QStringLiteral("tessaly-native-host"));
}

QList<BrowserIntegration::Browser> BrowserIntegration::browsers() const {
    QList<Browser> list;
    for (const Chromium& c : kChromiumBrowsers) {
        const QString folder = m_configHome + u'/' + QLatin1String(c.configFolder);
        list.append({QLatin1String(c.name), folder,
                     folder + QStringLiteral("/NativeMessagingHosts"), false, QString()});
    }
    const QString mozilla = m_home + QStringLiteral("/.mozilla");
    list.append({QStringLiteral("Firefox"), mozilla,
                 mozilla + QStringLiteral("/native-messaging-hosts"), true, QString()});
    // A Flatpak browser's ~/.config is ~/.var/app/<id>/config, its home ~/.var/app/<id>.
    for (const Chromium& c : kChromiumBrowsers) {
        if (!c.flatpakId)
            continue;
        const QString id = QLatin1String(c.flatpakId);
        const QString folder = m_home + QStringLiteral("/.var/app/") + id +
                               QStringLiteral("/config/") + QLatin1String(c.configFolder);
        list.append({QLatin1String(c.name) + QStringLiteral(" (Flatpak)"), folder,
                     folder + QStringLiteral("/NativeMessagingHosts"), false, id});
    }
    const QString id = QLatin1String(kFirefoxFlatpak);
    const QString folder = m_home + QStringLiteral("/.var/app/") + id + QStringLiteral("/.mozilla");
    list.append({QStringLiteral("Firefox (Flatpak)"), folder,
                 folder + QStringLiteral("/native-messaging-hosts"), true, id});
    return list;
}

QList<BrowserIntegration::Browser> BrowserIntegration::presentBrowsers() const {
    QList<Browser> present;
    for (const Browser& b : browsers()) {
        if (QFileInfo(b.folder).isDir())
            present.append(b);
    }
    return present;
}

QString BrowserIntegration::recordPath() const {
    return m_configHome + QStringLiteral("/tessaly/browser-integration.list");
}

QString BrowserIntegration::flatpakOverrideCommand(const QString& flatpakId) {
    return QStringLiteral("flatpak override --user --talk-name=org.freedesktop.Flatpak ") +
           flatpakId;
}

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

bool BrowserIntegration::makeFolder(const QString& path, QStringList& record, QString* error) {
    // Each level made here is recorded, parents first, so that uninstall can take them away.
    QStringList missing;
    for (QString at = QDir::cleanPath(path); !QFileInfo::exists(at); at = QFileInfo(at).path()) {
        missing.prepend(at);
        if (at == QFileInfo(at).path())
            break;
    }
    for (const QString& folder : std::as_const(missing)) {
        if (!QDir().mkdir(folder)) {
            if (error)
                *error = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        record.append(kFolder + folder);
    }
    return true;
}

bool BrowserIntegration::writeFile(const QString& path, const QByteArray& content, bool executable,
                                   QStringList& record, QString* error) {
    if (!makeFolder(QFileInfo(path).path(), record, error))
        return false;
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (executable)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    ok = ok && file.setPermissions(permissions) && file.commit();
    if (!ok) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!record.contains(kFile + path))
        record.append(kFile + path);
    m_written.append(path);
    return true;
}

bool BrowserIntegration::install(QString* error) {
    m_written.clear();
    QStringList record = readRecord();
    bool ok = true;
    for (const Browser& browser : presentBrowsers()) {
        QString program = m_hostProgram;
        if (!browser.flatpakId.isEmpty()) {
            // The sandbox sees its own ~/.var/app/<id> at the same path; the wrapper there
            // starts the real host outside the sandbox.
            program = m_home + QStringLiteral("/.var/app/") + browser.flatpakId +
                      QStringLiteral("/data/tessaly/tessaly-native-host");
            const QByteArray wrapper = "#!/bin/sh\nexec flatpak-spawn --host " +
                                       shellQuoted(m_hostProgram).toUtf8() + " \"$@\"\n";
            ok = writeFile(program, wrapper, true, record, error) && ok;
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
    if (!makeFolder(QFileInfo(recordPath()).path(), withRecord, error))
        return false;
    return writeRecord(withRecord, error) && ok;
}

bool BrowserIntegration::uninstall(QString* error) {
    const QStringList record = readRecord();
    bool ok = true;
    for (const QString& line : record) {
        if (!line.startsWith(kFile))
            continue;
        const QString path = line.mid(kFile.size());
        if (QFileInfo(path).isFile() && !QFile::remove(path)) {
            if (error)
                *error = QStringLiteral("cannot remove %1").arg(path);
            ok = false;
        }
    }
    if (!ok)
        return false;
    QFile::remove(recordPath());
    // Folders deepest first; one that holds something else by now stays.
    for (auto it = record.crbegin(); it != record.crend(); ++it) {
        if (it->startsWith(kFolder))
            QDir().rmdir(it->mid(kFolder.size()));
    }
    return true;
}

QStringList BrowserIntegration::readRecord() const {
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(kFile) || text.startsWith(kFolder))
            lines.append(text);
    }
    return lines;
}

bool BrowserIntegration::writeRecord(const QStringList& record, QString* error) const {
    QSaveFile file(recordPath());
    const QByteArray content = record.join(u'\n').toUtf8() + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(recordPath(), file.errorString());
        return false;
    }
    return true;
}
