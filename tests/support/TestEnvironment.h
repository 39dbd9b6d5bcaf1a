#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private world for one test: its own home, runtime and config folders (so nothing touches
// the real user's files or meets another test's running instance) and an application folder
// laid out like build/bin.
class TestEnvironment {
public:
    TestEnvironment();

    QString root() const { return m_dir.path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString runtimeFolder() const { return root() + QStringLiteral("/run"); }
    QString configHome() const { return root() + QStringLiteral("/config"); }
    // Ends in "/".
    QString appFolder() const { return root() + QStringLiteral("/app/"); }
    QString settingPath() const { return appFolder() + QStringLiteral("setting.ini"); }

    // Copies the built program, Core.dll, the skin and the delivered setting.ini.
    void installApplication(bool withCore = true, bool withSetting = true);
    void writeSetting(const QByteArray& content) const;
    QByteArray readSetting() const;
    // Points the in-process application at appFolder() and this environment's folders.
    void useInProcess() const;
    // The environment for running the installed program as a child process; its messages are
    // answered and logged to messageLog ("" shows them).
    QProcessEnvironment processEnvironment(const QString& messageLog) const;

    static QByteArray deliveredSetting();
    static QString builtAppFolder();

private:
    QTemporaryDir m_dir;
};
