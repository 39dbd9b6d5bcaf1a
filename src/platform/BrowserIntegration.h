#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Registers the native messaging host with the browsers of one user: a host manifest in each
// browser's per-user folder, for every browser whose own folder already exists, and a record of
// the folders made so that uninstall can take them away again. Uninstall removes only files that
// are still what install writes, at the places install writes them: the record is a hint, never
// a list of files to delete.
//
// Browsers installed as Flatpak cannot start a program outside their sandbox: for them the
// manifest names a small wrapper, written into the browser's own ~/.var/app/<id> folder, that
// starts the host through "flatpak-spawn --host"; the browser needs the permission to talk to
// org.freedesktop.Flatpak for that (flatpakOverrideCommand()).
class BrowserIntegration {
public:
    // The host's name as the extension asks for it, and who may start it.
    static const QString HostName;
    static const QString ChromiumExtensionId;
    static const QString FirefoxExtensionId;

    struct Browser {
        QString name;
        // One of them must exist for the browser to count as used by this user.
        QStringList folders;
        // Where its host manifests go.
        QString hostFolder;
        bool firefox = false;
        // The Flatpak application id, empty for a browser installed by the system.
        QString flatpakId;
    };

    // home: the user's home folder; configHome: $XDG_CONFIG_HOME (empty: home/.config);
    // hostProgram: the absolute path of tessaly-native-host.
    BrowserIntegration(const QString& home, const QString& configHome, const QString& hostProgram);
    // For the running user and the host program of appFolder (ending in "/").
    static BrowserIntegration forCurrentUser(const QString& appFolder);

    // Every browser this knows, present or not.
    QList<Browser> browsers() const;
    // Those with one of their folders present.
    QList<Browser> presentBrowsers() const;

    // Writes the manifests (and wrappers) and adds them to the record. False with error set when
    // a file could not be written; what was written until then stays recorded. A link at a
    // file's name, or a host folder that is a link, is refused, never written through.
    bool install(QString* error = nullptr);
    // Removes our manifests and wrappers from every known browser's folders, then the record and
    // the recorded folders that are empty. False with error set when one cannot be removed.
    bool uninstall(QString* error = nullptr);

    // The files written by install(), in the order written.
    QStringList writtenFiles() const { return m_written; }
    // The files removed by uninstall(), and those the record names that it left because they
    // are not what install writes.
    QStringList removedFiles() const { return m_removed; }
    QStringList leftFiles() const { return m_left; }
    // Where the record of written files lies.
    QString recordPath() const;
    static QString flatpakOverrideCommand(const QString& flatpakId);

    QByteArray manifest(const Browser& browser, const QString& program) const;

private:
    QString wrapperPath(const Browser& browser) const;
    bool isOurManifest(const Browser& browser, const QString& path) const;
    bool removeOurFile(const QString& path, QString* error);
    QStringList folderLevels(const QString& path) const;
    bool writeFile(const QString& path, const QByteArray& content, bool executable,
                   QStringList& record, QString* error);
    bool makeFolder(const QString& path, QStringList& record, QString* error);
    QStringList readRecord() const;
    bool writeRecord(const QStringList& record, QString* error) const;

    QString m_home;
    QString m_configHome;
    QString m_hostProgram;
    QStringList m_written;
    QStringList m_removed;
    QStringList m_left;
};
