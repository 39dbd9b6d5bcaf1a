/*
 * Tests OptionsStore, which loads an INI setting file into Options, falls back to reset values for
 * damaged entries, counts start days in RunDay/RunDays, decides when an update check is due, and
 * writes changes through apply, saveOne or the unsaved setLive. Before each test or data row, init
 * builds a fresh TestEnvironment. The load helper writes the given INI there, builds a store on
 * its setting path and loads it. cleanup drops the store afterwards. The helpers in the anonymous
 * namespace build variants of the delivered file and read values back byte for byte, so checks see
 * exactly what the store wrote.
 */
#include "settings/OptionsStore.h"
#include "support/TestEnvironment.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Uses the same MM-dd-yyyy form that a load writes into RunDay, so the two can be compared as
// bytes.
QString today() {
    return QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy"));
}

// Inserts the counter lines after each "[General]\n" header; a file without that header comes back
// unchanged. For example, "[General]\nA=1\n" with "01-01-2020" and "4" gives
// "[General]\nRunDay=01-01-2020\nRunDays=4\nA=1\n".
QByteArray withCounters(QByteArray ini, const QByteArray& runDay, const QByteArray& runDays) {
    return ini.replace("[General]\n",
                       "[General]\nRunDay=" + runDay + "\nRunDays=" + runDays + "\n");
}

// The delivered file with one line replaced (or removed when replacement is empty).
QByteArray deliveredWith(const QByteArray& line, const QByteArray& replacement) {
    QByteArray ini = TestEnvironment::deliveredSetting();
    // Aborts the whole run if the key is not found, so a data row cannot quietly test an
    // unmodified file.
    const qsizetype at = ini.indexOf(line);
    if (at < 0)
        qFatal("the delivered setting.ini has no line %s", line.constData());
    const qsizetype end = ini.indexOf('\n', at);
    // Replaces from the match through its newline. For "A=1\nB=2\n" with line "A=" and replacement
    // "A=5", at is 0 and end is 3, so 4 bytes become "A=5\n". An empty replacement drops the line
    // and its newline.
    return ini.replace(at, end + 1 - at, replacement.isEmpty() ? replacement : replacement + '\n');
}

// The value of a key as the file holds it (first match, no INI semantics beyond that).
QByteArray rawValue(const QByteArray& ini, const QByteArray& key) {
    // The '=' appended to the key keeps "RunDay" from matching a "RunDays=4" line. trimmed() also
    // strips a trailing '\r'.
    for (const QByteArray& line : ini.split('\n')) {
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1).trimmed();
    }
    // A marker that cannot be a real value, so a missing key differs from an empty one.
    return QByteArray("<absent>");
}

} // namespace

class tst_OptionsStore : public QObject {
    Q_OBJECT
private:
    // Replaced by init before each test or data row, so every file a test touches lives in that
    // run's own folders.
    std::unique_ptr<TestEnvironment> env;
    // Kept as a member so load can hand out a reference that stays valid until the next load or
    // cleanup.
    std::unique_ptr<OptionsStore> store;

    // Assigning the new store destroys any earlier one. The returned reference refers to the
    // member, not to a local.
    OptionsStore& load(const QByteArray& ini) {
        env->writeSetting(ini);
        store = std::make_unique<OptionsStore>(env->settingPath());
        store->load();
        return *store;
    }

private slots:
    void init() {
        env = std::make_unique<TestEnvironment>();
        env->useInProcess();
    }
    // The environment is left as it is and only replaced by the next init.
    void cleanup() { store.reset(); }

    void resetValues() {
        const Options o;
        QVERIFY(o.enableMonitor());
        QVERIFY(!o.startAtLogin());
        QVERIFY(!o.minimiseToTray());
        QVERIFY(!o.closeToTray());
        QCOMPARE(o.updateInterval(), 3);
        QVERIFY(o.adFilter());
        QCOMPARE(o.minimumSeconds(), 8);
        // The reset file types are whatever the delivered file holds, so the expectation follows
        // that file instead of repeating it.
        QCOMPARE(o.fileTypes(), QString::fromLatin1(rawValue(TestEnvironment::deliveredSetting(),
                                                             "Monitor file types")));
        QCOMPARE(o.downloadFolder(), env->home() + QStringLiteral("/Downloads/"));
        QVERIFY(!o.overwriteExisting());
        QVERIFY(!o.deleteOriginal());
        QCOMPARE(o.maxJobs(), 3);
        QVERIFY(o.downloadNow());
        // Each keyInfo entry must name its own key, which means the table is in enum order.
        for (int k = 0; k < Options::KeyCount; ++k)
            QCOMPARE(Options::keyInfo(Options::Key(k)).key, Options::Key(k));

        // A page's reset restores only what that page shows.
        Options edited;
        edited.set(Options::MaxJobs, 7);
        edited.set(Options::DownloadFolder, QStringLiteral("/srv/x/"));
        edited.set(Options::DownloadNow, false);
        edited.set(Options::UpdateInterval, 0);
        // Only MaxJobs and DownloadFolder go back to their resets here. DownloadNow stays false
        // and UpdateInterval stays 0 until the General page resets it.
        edited.resetSection(QStringLiteral("Download"));
        QCOMPARE(edited.maxJobs(), 3);
        QCOMPARE(edited.downloadFolder(), o.downloadFolder());
        QVERIFY(!edited.downloadNow());
        QCOMPARE(edited.updateInterval(), 0);
        edited.resetSection(QStringLiteral("General"));
        QCOMPARE(edited.updateInterval(), 3);
    }

    void loadsDeliveredFile() {
        OptionsStore& s = load(TestEnvironment::deliveredSetting());
        Options expected;
        // The delivered file matches the resets except for DownloadNow, which it stores as 0.
        expected.set(Options::DownloadNow, false);
        QVERIFY(s.current() == expected);
        // A file with no counters counts as its first start day, and the load writes that count
        // back.
        QCOMPARE(s.runDays(), 1L);
        QVERIFY(s.error().isEmpty());
        const QByteArray after = env->readSetting();
        QCOMPARE(rawValue(after, "RunDay"), today().toLatin1());
        QCOMPARE(rawValue(after, "RunDays"), QByteArray("1"));
    }

    // A write killed before its rename leaves its temporary file; the next start removes it.
    void loadRemovesLeftovers_data() {
        QTest::addColumn<bool>("settingExists");
        QTest::newRow("beside the file") << true;
        QTest::newRow("without the file") << false;
    }
    void loadRemovesLeftovers() {
        QFETCH(bool, settingExists);
        if (settingExists)
            env->writeSetting(TestEnvironment::deliveredSetting());
        else
            QFile::remove(env->settingPath());
        // Named like a temporary file beside the setting file, which the load must delete; the
        // ".bak" file must survive.
        const QString leftover = env->settingPath() + QStringLiteral(".QxZabc");
        const QString unrelated = env->settingPath() + QStringLiteral(".bak");
        for (const QString& path : {leftover, unrelated}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\n");
        }
        OptionsStore s(env->settingPath());
        s.load();
        QVERIFY(!QFileInfo::exists(leftover));
        QVERIFY(QFileInfo::exists(unrelated));
        // The load neither creates a missing setting file nor removes an existing one.
        QCOMPARE(QFileInfo::exists(env->settingPath()), settingExists);
    }

    void missingFileKeepsResetValues() {
        QFile::remove(env->settingPath());
        OptionsStore s(env->settingPath());
        QSignalSpy changed(&s, &OptionsStore::changed);
        QCOMPARE(s.load(), OptionsStore::LoadResult::FileMissing);
        QVERIFY(s.current() == Options());
        // No file means no start day is counted and nothing is written, not even the counters.
        QCOMPARE(s.runDays(), 0L);
        QVERIFY(!QFile::exists(env->settingPath()));
        QCOMPARE(changed.count(), 0);
    }

    // A damaged or absent value gives its reset value; the load writes nothing but the
    // start-day counters.
    void damagedValues_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("key");
        QTest::addColumn<QVariant>("expected");

        const QByteArray delivered = TestEnvironment::deliveredSetting();
        // Repeatable non-text content, so a failure reproduces on every run.
        QByteArray binary;
        for (int i = 0; i < 4096; ++i)
            binary.append(char((i * 7919) % 256));
        // Each row runs in its own environment: "{home}" and "{app}" stand for its folders.
        const QString home = QStringLiteral("{home}");
        const QString app = QStringLiteral("{app}");

        QTest::newRow("empty file") << QByteArray() << int(Options::MaxJobs) << QVariant(3);
        // With an empty file, the file types come back empty rather than as the reset list checked
        // in resetValues.
        QTest::newRow("empty file: types as stored")
            << QByteArray() << int(Options::FileTypes) << QVariant(QString());
        QTest::newRow("binary") << binary << int(Options::MinimumSeconds) << QVariant(8);
        // The stored "0" (not the reset tick) shows that the lines after it are read.
        QTest::newRow("1MB line") << QByteArray(1 << 20, 'x') + "\n" + delivered
                                  << int(Options::DownloadNow) << QVariant(false);

        // Each row rewrites one line of the delivered file. The accepted ranges show in the pairs:
        // jobs 20 stays while 0 and 25 fall back to 3, and FileSize 12 stays while 0, 500 and
        // "abc" fall back to 8.
        const struct {
            const char* name;
            const char* line;
            const char* replacement;
            Options::Key key;
            QVariant expected;
        } rows[] = {
            {"jobs 25", "Max simultaneous jobs=", "Max simultaneous jobs=25", Options::MaxJobs, 3},
            {"jobs 0", "Max simultaneous jobs=", "Max simultaneous jobs=0", Options::MaxJobs, 3},
            {"jobs 20", "Max simultaneous jobs=", "Max simultaneous jobs=20", Options::MaxJobs, 20},
            {"FileSize abc", "FileSize=", "FileSize=abc", Options::MinimumSeconds, 8},
            {"FileSize 500", "FileSize=", "FileSize=500", Options::MinimumSeconds, 8},
            {"FileSize 0", "FileSize=", "FileSize=0", Options::MinimumSeconds, 8},
            {"FileSize 12", "FileSize=", "FileSize=12", Options::MinimumSeconds, 12},
            {"engine 7", "Enable video monitor engine=", "Enable video monitor engine=7",
             Options::EnableMonitor, true},
            {"engine 0", "Enable video monitor engine=", "Enable video monitor engine=0",
             Options::EnableMonitor, false},
            {"tray 1", "Close to system tray=", "Close to system tray=1", Options::CloseToTray,
             true},
            {"tray yes", "Close to system tray=", "Close to system tray=yes", Options::CloseToTray,
             false},
            {"update 5", "Check for update automatically=", "Check for update automatically=5",
             Options::UpdateInterval, 3},
            {"update 0", "Check for update automatically=", "Check for update automatically=0",
             Options::UpdateInterval, 0},
            {"exists 2", "If the file already exists=", "If the file already exists=2",
             Options::FileExistsAction, 0},
            {"exists 1", "If the file already exists=", "If the file already exists=1",
             Options::FileExistsAction, 1},
            {"location blank", "Default location=", "Default location=   ", Options::DownloadFolder,
             home + "/Downloads/"},
            {"location absent", "Default location=", "", Options::DownloadFolder,
             home + "/Downloads/"},
            {"location <app>", "Default location=", "Default location=<app>/media/",
             Options::DownloadFolder, app + "media/"},
            {"location <HomeDrive>", "Default location=", "Default location=<HomeDrive>/clips/",
             Options::DownloadFolder, home + "/clips/"},
            {"download now absent", "Download immediately=", "", Options::DownloadNow, true},
            {"download now blank",
             "Download immediately=", "Download immediately=  ", Options::DownloadNow, true},
            {"download now text", "Download immediately=", "Download immediately=abc",
             Options::DownloadNow, false},
            {"download now 2", "Download immediately=", "Download immediately=2",
             Options::DownloadNow, true},
            {"download now -1", "Download immediately=", "Download immediately=-1",
             Options::DownloadNow, true},
            {"download now 0", "Download immediately=", "Download immediately=0",
             Options::DownloadNow, false},
        };
        // deliveredWith runs here in the data function, so a key missing from the delivered file
        // stops the run before any row executes.
        for (const auto& row : rows)
            QTest::newRow(row.name)
                << deliveredWith(row.line, row.replacement) << int(row.key) << row.expected;
    }
    void damagedValues() {
        QFETCH(QByteArray, ini);
        QFETCH(int, key);
        QFETCH(QVariant, expected);

        // Only now does env belong to this row, so the folder placeholders are filled in here. For
        // "<app>/media/" the expected value is the app folder plus "media/", so the stored slash
        // after <app> is absorbed.
        if (expected.typeId() == QMetaType::QString) {
            expected = expected.toString()
                           .replace(QStringLiteral("{home}"), env->home())
                           .replace(QStringLiteral("{app}"), env->appFolder());
        }
        const OptionsStore& s = load(ini);
        // The damaged line is kept as it is in the file, while the store holds the reset value.
        QCOMPARE(s.current().value(Options::Key(key)), expected);

        // An empty ini splits into one empty line, which every file contains, so that row checks
        // only the counters.
        const QByteArray after = env->readSetting();
        QCOMPARE(rawValue(after, "RunDay"), today().toLatin1());
        QCOMPARE(rawValue(after, "RunDays"), QByteArray("1"));
        // Everything the file held before is still there, byte for byte.
        for (const QByteArray& line : ini.split('\n'))
            QVERIFY2(after.contains(line), line.left(60).constData());
    }

    void startDays_data() {
        QTest::addColumn<QByteArray>("runDay");
        QTest::addColumn<QByteArray>("runDays");
        QTest::addColumn<long>("counted");

        const QByteArray now = today().toLatin1();
        // A count that is negative or not a number restarts at 1. A run on the same day keeps the
        // count (4 stays 4), and an earlier day adds one (4 becomes 5).
        QTest::newRow("negative count") << QByteArray("01-01-2020") << QByteArray("-3") << 1L;
        QTest::newRow("text count") << QByteArray("01-01-2020") << QByteArray("abc") << 1L;
        QTest::newRow("no count, today") << now << QByteArray("0") << 1L;
        QTest::newRow("counted today") << now << QByteArray("4") << 4L;
        QTest::newRow("counted earlier") << QByteArray("01-01-2020") << QByteArray("4") << 5L;
    }
    void startDays() {
        QFETCH(QByteArray, runDay);
        QFETCH(QByteArray, runDays);
        QFETCH(long, counted);

        const OptionsStore& s =
            load(withCounters(TestEnvironment::deliveredSetting(), runDay, runDays));
        QCOMPARE(s.runDays(), counted);
        const QByteArray after = env->readSetting();
        QCOMPARE(rawValue(after, "RunDay"), today().toLatin1());
        // The written RunDays equals the count the store reports, so the store's count and the
        // file agree.
        QCOMPARE(rawValue(after, "RunDays"), QByteArray::number(qlonglong(counted)));
    }

    void needCheckUpdate_data() {
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<QByteArray>("runDays");
        QTest::addColumn<bool>("expected");
        // The stored count plus today's start is what gets tested. With interval 3, 29 becomes 30
        // and 59 becomes 60, and both are due; 30 becomes 31 and is not. Interval 1 is due at 14,
        // interval 2 is not at 7, interval 4 is due at 90, and 0 is never due.
        QTest::newRow("1Month 30") << QByteArray("3") << QByteArray("29") << true;
        QTest::newRow("1Month 60") << QByteArray("3") << QByteArray("59") << true;
        QTest::newRow("1Month 31") << QByteArray("3") << QByteArray("30") << false;
        QTest::newRow("1Week 14") << QByteArray("1") << QByteArray("13") << true;
        QTest::newRow("2Weeks 7") << QByteArray("2") << QByteArray("6") << false;
        QTest::newRow("Never 30") << QByteArray("0") << QByteArray("29") << false;
        QTest::newRow("3Month 90") << QByteArray("4") << QByteArray("89") << true;
        // An unreadable interval behaves like the reset 3: stored 29 becomes 30, which is due.
        QTest::newRow("damaged interval, 30") << QByteArray("9") << QByteArray("29") << true;
    }
    void needCheckUpdate() {
        QFETCH(QByteArray, interval);
        QFETCH(QByteArray, runDays);
        QFETCH(bool, expected);
        // The load counts today as one more start day.
        QByteArray ini = withCounters(TestEnvironment::deliveredSetting(), "01-01-2020", runDays);
        // This depends on the delivered file holding exactly "Check for update automatically=3".
        // If that text is missing, the replace does nothing.
        ini.replace("Check for update automatically=3",
                    "Check for update automatically=" + interval);
        QCOMPARE(load(ini).needCheckUpdate(), expected);
    }

    void applyWritesEveryKey() {
        OptionsStore& s = load(TestEnvironment::deliveredSetting());
        QSignalSpy changed(&s, &OptionsStore::changed);
        Options o = s.current();
        o.set(Options::EnableMonitor, false);
        o.set(Options::StartAtLogin, true);
        o.set(Options::MinimiseToTray, true);
        o.set(Options::CloseToTray, true);
        o.set(Options::UpdateInterval, 1);
        o.set(Options::AdFilter, false);
        o.set(Options::MinimumSeconds, 20);
        o.set(Options::FileTypes, QStringLiteral(".flv;.mp4;"));
        o.set(Options::DownloadFolder, env->appFolder() + QStringLiteral("Download/"));
        o.set(Options::FileExistsAction, 1);
        o.set(Options::DeleteOriginal, true);
        o.set(Options::MaxJobs, 5);
        o.set(Options::DownloadNow, true);
        QVERIFY(s.apply(o));
        // One apply that touches many keys emits changed once, not once per key.
        QCOMPARE(changed.count(), 1);
        QVERIFY(s.current() == o);

        const QByteArray ini = env->readSetting();
        const QList<QPair<QByteArray, QByteArray>> stored = {
            {"Enable video monitor engine", "0"},
            {"Start on system statup", "1"},
            {"Minimise to system tray", "1"},
            {"Close to system tray", "1"},
            {"Check for update automatically", "1"},
            {"Enable Advertising Filter", "0"},
            {"FileSize", "20"},
            {"Monitor file types", ".flv;.mp4;"},
            // A folder inside the application folder is stored relative to it.
            {"Default location", "<app>/Download/"},
            {"If the file already exists", "1"},
            {"Delete the original file after conversion", "1"},
            {"Max simultaneous jobs", "5"},
            {"Download immediately", "1"},
            {"RunDays", "1"},
        };
        // Keys are read under the exact names the file uses, spelling included.
        for (const auto& [key, value] : stored)
            QCOMPARE(rawValue(ini, key), value);

        // A second store reading the file must rebuild the same Options, so every written form
        // loads back unchanged.
        OptionsStore reread(env->settingPath());
        QCOMPARE(reread.load(), OptionsStore::LoadResult::Loaded);
        QVERIFY(reread.current() == o);
    }

    void applyWithoutFileCreatesIt() {
        QFile::remove(env->settingPath());
        OptionsStore s(env->settingPath());
        QCOMPARE(s.load(), OptionsStore::LoadResult::FileMissing);
        Options o;
        o.set(Options::MaxJobs, 1);
        QVERIFY(s.apply(o));
        const QByteArray ini = env->readSetting();
        QCOMPARE(rawValue(ini, "Max simultaneous jobs"), QByteArray("1"));
        // A folder under the home folder is stored as an absolute path. Only the application
        // folder is written relative.
        QCOMPARE(rawValue(ini, "Default location"),
                 QByteArray("<HomeDrive>/Downloads/").replace("<HomeDrive>", env->home().toUtf8()));
        // When the load found no file, apply writes the options but no start-day counters.
        QCOMPARE(rawValue(ini, "RunDays"), QByteArray("<absent>"));
        OptionsStore reread(env->settingPath());
        reread.load();
        QVERIFY(reread.current() == o);
    }

    void applyFailureIsReported_data() {
        QTest::addColumn<QString>("cause");
        QTest::newRow("folder in place of the file") << "folder";
        // Works for every user, root included: the write past the limit fails half way.
        QTest::newRow("file size limit") << "limit";
        if (geteuid() != 0) // root writes into read-only folders
            QTest::newRow("read-only folder") << "read-only folder";
    }
    void applyFailureIsReported() {
        QFETCH(QString, cause);
        QString path = env->settingPath();
        if (cause == "folder") {
            QFile::remove(path);
            // A folder at the setting path makes every write to it fail.
            QVERIFY(QDir().mkpath(path));
        } else {
            env->writeSetting(TestEnvironment::deliveredSetting());
        }
        OptionsStore s(path);
        s.load();
        const Options before = s.current();
        const QByteArray fileBefore = env->readSetting();
        QSignalSpy changed(&s, &OptionsStore::changed);

        Options o = before;
        o.set(Options::CloseToTray, true);
        // 200 characters of file types make the new content longer than the old file, so the write
        // must pass the size limit set below.
        o.set(Options::FileTypes, QString(200, u'x'));
        bool applied = true;
        if (cause == "limit") {
            rlimit saved{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
            rlimit limited = saved;
            // The soft limit equals the old file size, so any write that rewrites the file in full
            // runs past it.
            limited.rlim_cur = fileBefore.size();
            // Without ignoring SIGXFSZ, passing the limit would kill the test process instead of
            // making the write fail. The old limit and handler are restored straight after the
            // apply.
            const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
            applied = s.apply(o);
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previousHandler);
        } else if (cause == "read-only folder") {
            // The application folder loses write permission during the apply and gets it back
            // right after.
            QFile::setPermissions(env->appFolder(), QFile::ReadOwner | QFile::ExeOwner);
            applied = s.apply(o);
            QFile::setPermissions(env->appFolder(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else {
            applied = s.apply(o);
        }
        // On failure the store reports the path, keeps its previous options, emits nothing and
        // leaves the file byte for byte as it was.
        QVERIFY(!applied);
        QCOMPARE(s.error(), QStringLiteral("Cannot save the options to %1.").arg(path));
        QVERIFY(s.current() == before);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(env->readSetting(), fileBefore);
    }

    void liveAndSingleChanges() {
        OptionsStore& s = load(TestEnvironment::deliveredSetting());
        QSignalSpy changed(&s, &OptionsStore::changed);
        // The first argument of each emission is the set of keys that changed.
        const auto keysOf = [&](int emission) {
            return changed.at(emission).at(0).value<Options::KeySet>();
        };
        const QByteArray before = env->readSetting();

        // The tray's monitor switch lasts for this run only.
        s.setLive(Options::EnableMonitor, false);
        QVERIFY(!s.current().enableMonitor());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(keysOf(0), Options::KeySet{Options::EnableMonitor});
        QCOMPARE(env->readSetting(), before);
        // Setting the same live value again emits nothing.
        s.setLive(Options::EnableMonitor, false);
        QCOMPARE(changed.count(), 1);

        QVERIFY(s.saveOne(Options::DownloadNow, true));
        QVERIFY(s.current().downloadNow());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(keysOf(1), Options::KeySet{Options::DownloadNow});
        // The file differs from before in this one line only, so the live EnableMonitor change is
        // not written by saveOne.
        QCOMPARE(env->readSetting(),
                 QByteArray(before).replace("Download immediately=0", "Download immediately=1"));
        // Saving what is current already changes nothing.
        QVERIFY(s.saveOne(Options::DownloadNow, true));
        QCOMPARE(changed.count(), 2);

        QFile::remove(env->settingPath());
        QVERIFY(QDir().mkpath(env->settingPath()));
        // With a folder at the path, saveOne fails and the value in memory stays true.
        QVERIFY(!s.saveOne(Options::DownloadNow, false));
        QCOMPARE(s.error(), QStringLiteral("Cannot save the options to %1.").arg(s.path()));
        QVERIFY(s.current().downloadNow());
        QCOMPARE(changed.count(), 2);
    }

    // An apply names exactly the keys whose values it changed, and one that changes nothing is
    // no change.
    void applyNamesChangedKeys() {
        OptionsStore& s = load(TestEnvironment::deliveredSetting());
        QSignalSpy changed(&s, &OptionsStore::changed);
        Options o = s.current();
        o.set(Options::CloseToTray, !o.closeToTray());
        // This always changes the value and keeps it within 1..20: 3 becomes 4, and 20 becomes 1.
        o.set(Options::MaxJobs, o.maxJobs() % 20 + 1);
        // Stored and read back as the same value: no change.
        o.set(Options::DownloadFolder, s.current().text(Options::DownloadFolder));
        QVERIFY(s.apply(o));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<Options::KeySet>(),
                 (Options::KeySet{Options::CloseToTray, Options::MaxJobs}));
        // Applying the current options succeeds without emitting changed.
        QVERIFY(s.apply(s.current()));
        QCOMPARE(changed.count(), 1);
    }
};

// Runs the tests under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(tst_OptionsStore)
#include "tst_optionsstore.moc"
