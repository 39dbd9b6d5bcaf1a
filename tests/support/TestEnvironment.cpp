/*
 * Lays out one test's private folder tree inside a temporary directory that is removed when the
 * environment ends. It holds home, config, runtime and application folders. installApplication()
 * fills the application folder from the build, and writeSetting() and readSetting() work on its
 * setting.ini. The environment is handed over in one of two ways. useInProcess() changes this
 * process's variables and the Application folder. processEnvironment() builds variables for a
 * child process and leaves this process alone.
 */
#include "support/TestEnvironment.h"
#include "platform/Application.h"

#include "app/Startup.h"

#include <QDir>
#include <QFile>

namespace {
bool copyFile(const QString& from, const QString& to) {
    // QFile::copy does not overwrite, so any earlier copy is removed first.
    QFile::remove(to);
    return QFile::copy(from, to);
}
} // namespace

TestEnvironment::TestEnvironment() {
    QDir().mkpath(home());
    QDir().mkpath(configHome());
    QDir().mkpath(appFolder());
    QDir().mkpath(runtimeFolder());
    // The runtime folder is owner-only, the mode XDG_RUNTIME_DIR requires.
    QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString TestEnvironment::builtAppFolder() {
    // The build supplies the folder as a macro; a '/' is appended so file names can follow
    // directly.
    return QStringLiteral(TESSALY_APP_DIR) + u'/';
}

QByteArray TestEnvironment::deliveredSetting() {
    QFile f(QStringLiteral(TESSALY_SOURCE_DIR) + QStringLiteral("/src/app/setting.ini"));
    // A missing delivered file ends the run, because every built setting starts from it.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("the delivered setting.ini is missing");
    return f.readAll();
}

void TestEnvironment::installApplication(bool withCore, bool withSetting) {
    const QString built = builtAppFolder();
    // The test copy, which logs its messages to the file processEnvironment() names.
    copyFile(QStringLiteral(TESSALY_TEST_PROGRAM), appFolder() + QStringLiteral("tessaly"));
    // The results of these copies are not checked.
    if (withCore)
        copyFile(built + QStringLiteral("Core.dll"), appFolder() + QStringLiteral("Core.dll"));
    if (withSetting)
        writeSetting(deliveredSetting());
    QDir().mkpath(appFolder() + QStringLiteral("skin"));
    const QDir skin(built + QStringLiteral("skin"));
    // Only files are copied; subfolders of the skin are not.
    for (const QString& name : skin.entryList(QDir::Files))
        copyFile(skin.filePath(name), appFolder() + QStringLiteral("skin/") + name);
}

void TestEnvironment::writeSetting(const QByteArray& content) const {
    QFile f(settingPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the test's setting.ini");
    f.write(content);
}

QByteArray TestEnvironment::readSetting() const {
    QFile f(settingPath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void TestEnvironment::useInProcess() const {
    // These variables stay set for the rest of the process, including later tests, until another
    // environment sets its own.
    qputenv("HOME", home().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtimeFolder().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    Application::setFolder(appFolder());
}

QProcessEnvironment TestEnvironment::processEnvironment(const QString& messageLog) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    // The offscreen platform lets the child build its windows without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TESSALY_MESSAGE_LOG"), messageLog);
    return env;
}
