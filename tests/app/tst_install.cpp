// `cmake --install` into a scratch prefix: the application folder, the launcher, the desktop
// entry and the icon, and a launcher that starts the installed program also where the installed
// folder cannot be written (a system-wide install).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class tst_Install : public QObject {
    Q_OBJECT
private:
    QTemporaryDir scratch;
    QString prefix() const { return scratch.filePath(QStringLiteral("prefix")); }

    // Runs the installed launcher with --version; returns what it printed. asOtherUser: as
    // nobody, for whom the installed folder is read-only (when this test runs as root).
    QString launch(const QString& dataHome, bool asOtherUser = false) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("home")));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString launcher = prefix() + QStringLiteral("/bin/tessaly");
        if (asOtherUser)
            p.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                     QStringLiteral("--clear-groups"), launcher, QStringLiteral("--version")});
        else
            p.start(launcher, {QStringLiteral("--version")});
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0)
            return QString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

private slots:
    void initTestCase() {
        QVERIFY(scratch.isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral("cmake"),
                      {QStringLiteral("--install"), QStringLiteral(TESSALY_APP_DIR "/.."),
                       QStringLiteral("--prefix"), prefix()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    }

    void cleanupTestCase() {
        // Lets the scratch folder be removed after a failed read-only case.
        QFile::setPermissions(prefix() + QStringLiteral("/lib/tessaly"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
    }

    void installsTheFilesDesktopsLookFor() {
        const QString app = prefix() + QStringLiteral("/lib/tessaly/");
        for (const char* name : {"tessaly", "Core.dll", "tessaly-capture", "avformat.dll",
                                 "rtmp.dll", "tessaly-send", "skin", "setting.ini"})
            QVERIFY2(QFileInfo::exists(app + QLatin1String(name)), name);
        QVERIFY(QFileInfo(prefix() + QStringLiteral("/bin/tessaly")).isExecutable());
        QVERIFY(QFileInfo(app + QStringLiteral("tessaly")).isExecutable());
        // The delivered options, not the ones a developer's runs left in the build.
        QFile setting(app + QStringLiteral("setting.ini"));
        QVERIFY(setting.open(QIODevice::ReadOnly));
        QFile delivered(QStringLiteral(TESSALY_SOURCE_DIR "/src/app/setting.ini"));
        QVERIFY(delivered.open(QIODevice::ReadOnly));
        QCOMPARE(setting.readAll(), delivered.readAll());
        QVERIFY(!QFileInfo::exists(app + QStringLiteral("reservations")));

        QFile entry(prefix() + QStringLiteral("/share/applications/tessaly.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        QVERIFY(text.contains("\nExec=tessaly\n"));
        QVERIFY(text.contains("\nIcon=tessaly\n"));
        if (QFileInfo::exists(QStringLiteral(TESSALY_APP_DIR "/skin/tessaly.png")))
            QVERIFY(QFileInfo::exists(
                prefix() + QStringLiteral("/share/icons/hicolor/256x256/apps/tessaly.png")));
    }

    void launcherStartsTheInstalledProgram() {
        // Root's own copy is root's alone: another user's case below uses a folder of its own.
        const QString dataHome =
            scratch.filePath(geteuid() == 0 ? QStringLiteral("data-root") : QStringLiteral("data"));
        const QString said = launch(dataHome);
        QVERIFY2(said.startsWith(QLatin1String("Tessaly ")), qPrintable(said));
        // A folder the user owns is used as it is; root's never is.
        QCOMPARE(QFileInfo::exists(dataHome + QStringLiteral("/tessaly")), geteuid() == 0);
    }

    // Root starts first, then another user: neither's job list, records or options reach the
    // installed folder or each other.
    void rootFirstThenAnotherUser() {
        if (geteuid() != 0)
            QSKIP("starting as root and as another user needs root");
        const QString app = prefix() + QStringLiteral("/lib/tessaly/");
        const QString rootData = scratch.filePath(QStringLiteral("rootdata"));
        const QString run = scratch.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(run));
        QVERIFY(QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner));
        {
            // The real program as root, until it has written its job list.
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_DATA_HOME"), rootData);
            env.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("roothome")));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(prefix() + QStringLiteral("/bin/tessaly"), {});
            QVERIFY(p.waitForStarted());
            const QString rootJobs = rootData + QStringLiteral("/tessaly/app/jobs");
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(rootJobs), 30000);
            p.terminate();
            if (!p.waitForFinished(10000)) {
                p.kill();
                p.waitForFinished();
            }
        }
        for (const char* record : {"jobs", "reservations", "jobs.bad"})
            QVERIFY2(!QFileInfo::exists(app + QLatin1String(record)), record);

        // What an earlier launcher left: root's records in the installed folder, linked into
        // the user's copy.
        const QString dataHome = scratch.filePath(QStringLiteral("userdata"));
        const QString own = dataHome + QStringLiteral("/tessaly/app/");
        QVERIFY(QDir().mkpath(own));
        for (const char* record : {"jobs", "reservations"}) {
            QFile f(app + QLatin1String(record));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("root's");
        }
        QVERIFY(QFile::link(app + QStringLiteral("jobs"), own + QStringLiteral("jobs")));
        QVERIFY(QProcess::execute(
                    QStringLiteral("chown"),
                    {QStringLiteral("-R"), QStringLiteral("65534:65534"), dataHome}) == 0);
        QFile::setPermissions(scratch.path(), QFile::permissions(scratch.path()) |
                                                  QFileDevice::ExeOther | QFileDevice::ReadOther);
        QVERIFY(launch(dataHome, true).startsWith(QLatin1String("Tessaly ")));
        for (const char* record : {"jobs", "reservations"}) {
            const QFileInfo mine(own + QLatin1String(record));
            QVERIFY2(!mine.isSymLink() && !mine.exists(), record);
        }
        const QFileInfo setting(own + QStringLiteral("setting.ini"));
        QVERIFY(setting.isFile() && !setting.isSymLink());
        QCOMPARE(setting.ownerId(), uint(65534));
        QVERIFY(QFileInfo(own + QStringLiteral("Core.dll")).isSymLink());
        QVERIFY(QFileInfo(own + QStringLiteral("skin")).isSymLink());
        QFile::remove(app + QStringLiteral("jobs"));
        QFile::remove(app + QStringLiteral("reservations"));
    }

    void readOnlyInstallGetsAFolderPerUser() {
        const QString app = prefix() + QStringLiteral("/lib/tessaly");
        // Root may write everywhere: the launcher then runs as another user.
        const bool asOtherUser = geteuid() == 0;
        if (asOtherUser) {
            QFile::setPermissions(scratch.path(), QFile::permissions(scratch.path()) |
                                                      QFileDevice::ExeOther |
                                                      QFileDevice::ReadOther);
        } else {
            QFile::setPermissions(app, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        const QString dataHome = scratch.filePath(QStringLiteral("data"));
        const QString own = dataHome + QStringLiteral("/tessaly/app/");
        QDir().mkpath(dataHome);
        QFile::setPermissions(dataHome, QFileDevice::ReadOther | QFileDevice::WriteOther |
                                            QFileDevice::ExeOther | QFileDevice::ReadOwner |
                                            QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(launch(dataHome, asOtherUser).startsWith(QLatin1String("Tessaly ")));
        QVERIFY(QFileInfo(own + QStringLiteral("setting.ini")).isFile());
        QVERIFY(!QFileInfo(own + QStringLiteral("tessaly")).isSymLink());
        // The helper stays a link, so the capability set on the installed file still applies.
        QCOMPARE(QFileInfo(own + QStringLiteral("tessaly-capture")).symLinkTarget(),
                 QFileInfo(app + QStringLiteral("/tessaly-capture")).absoluteFilePath());
        // The user's options survive the next start.
        QFile setting(own + QStringLiteral("setting.ini"));
        QVERIFY(setting.open(QIODevice::Append));
        setting.write("[Mine]\nkept=1\n");
        setting.close();
        QVERIFY(launch(dataHome, asOtherUser).startsWith(QLatin1String("Tessaly ")));
        QVERIFY(setting.open(QIODevice::ReadOnly));
        QVERIFY(setting.readAll().contains("kept=1"));
    }
};

QTEST_GUILESS_MAIN(tst_Install)
#include "tst_install.moc"
