/*
 * Exercises the options window's load, edit, apply, cancel and close paths against a settings file
 * that TestEnvironment writes for each test and that the tests read back as raw bytes. Each test
 * loads the window through load() or instance(), drives its widgets, and then compares widget
 * state, the messages recorded by MessageBox in automatic mode, and key values picked out by
 * rawValue. init builds a fresh environment and clears the recorded messages. cleanup unloads the
 * window and flushes deferred deletes, so the next instance() builds a new window that reads the
 * file again. Data-driven rows cover damaged files, typed file sizes and update intervals.
 */
#include "platform/Application.h"
#include "support/TestEnvironment.h"
#include "ui/FileDialogs.h"
#include "ui/MessageBox.h"
#include "ui/OptionsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace {
// Uses the month-day-year form that the tests expect in the RunDay key. It is computed on each
// call rather than stored once.
QString today() {
    return QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy"));
}

// ini is taken by value, so the caller's array is left unchanged. QByteArray::replace inserts the
// two counter lines after every "[General]\n" header. Input without that header comes back
// unchanged.
QByteArray withCounters(QByteArray ini, const QByteArray& runDay, const QByteArray& runDays) {
    return ini.replace("[General]\n",
                       "[General]\nRunDay=" + runDay + "\nRunDays=" + runDays + "\n");
}

// The value of a key as the file holds it (first match, no INI semantics beyond that).
QByteArray rawValue(const QByteArray& ini, const QByteArray& key) {
    // Matches only at the start of a line and only with '=' right after the key. A search for
    // "RunDay" therefore skips a "RunDays=1" line, and a search for "RunDays" skips a "RunDay=..."
    // line.
    for (const QByteArray& line : ini.split('\n')) {
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1).trimmed();
    }
    // This sentinel lets a test tell a missing key apart from a key that is present with an empty
    // value.
    return QByteArray("<absent>");
}
} // namespace

// Each slot is one scenario. The shared env member and the unload in cleanup keep scenarios from
// seeing each other's window or file.
class tst_Options : public QObject {
    Q_OBJECT
private:
    // Replaced in every init, which destroys the previous test's environment.
    std::unique_ptr<TestEnvironment> env;

    // The file must be written before instance() is called, because the window reads the settings
    // when it is built. cleanup unloads the window, so every load() reads the bytes passed in.
    OptionsWindow* load(const QByteArray& ini) {
        env->writeSetting(ini);
        return OptionsWindow::instance();
    }

private slots:
    // Automatic message boxes return at once and are recorded, so a test can assert on them
    // instead of blocking on a modal dialog.
    void initTestCase() { MessageBox::setAutomatic(true); }
    void init() {
        env = std::make_unique<TestEnvironment>();
        env->useInProcess();
        MessageBox::clearShown();
    }
    void cleanup() {
        OptionsWindow::unload();
        // unload() leaves deletion to the event loop. Flushing DeferredDelete here destroys the
        // old window before the next test asks for a new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void loadReadsDeliveredFile() {
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        QVERIFY(o->isHidden());
        QCOMPARE(o->windowTitle(), QStringLiteral("Options"));
        QVERIFY(o->chkEnableEngine->isChecked());
        QVERIFY(!o->chkStartStartUp->isChecked());
        // Index 3 is the update interval the delivered file stores under "Check for update
        // automatically=3".
        QCOMPARE(o->cboUpdate->currentIndex(), 3);
        QVERIFY(o->Check_adfilter->isChecked());
        QVERIFY(o->txtFileSize->isEnabledTo(o->picOptions[1]));
        QCOMPARE(o->txtFileSize->text(), QStringLiteral("8"));
        QCOMPARE(o->txtFileTypes->toPlainText(), OptionsWindow::ResetFileTypes);
        QCOMPARE(o->txtDownloadPath->text(), env->home() + QStringLiteral("/Downloads/"));
        QCOMPARE(o->cboJobs->currentIndex(), 2);
        QCOMPARE(o->cboFileExistedAction->currentIndex(), 0);
        QVERIFY(!o->cmdApply->isEnabled());
        // RunDays is 1 here because the delivered file holds no counters, so this start is counted
        // as the first start day.
        QCOMPARE(o->RunDays, 1L);
        QCOMPARE(o->tbsOptions->count(), 3);
        QCOMPARE(o->tbsOptions->tabToolTip(1), QStringLiteral("Set Options for Video Monitor"));
        QVERIFY(MessageBox::shown().isEmpty());
        const QByteArray after = env->readSetting();
        // Loading writes the counters back at once: RunDay becomes today and RunDays becomes 1.
        QCOMPARE(rawValue(after, "RunDay"), today().toLatin1());
        QCOMPARE(rawValue(after, "RunDays"), QByteArray("1"));
    }

    // Without a file, the window shows one critical message and keeps the values set at design
    // time. The job combo stays unselected (-1), the counter stays 0, and no file is created.
    void missingFileKeepsDesignedValues() {
        QFile::remove(env->settingPath());
        OptionsWindow* o = OptionsWindow::instance();
        QCOMPARE(MessageBox::shownTexts(), QStringList{QStringLiteral("missed Setting file!")});
        QCOMPARE(MessageBox::shown().first().icon, QMessageBox::Critical);
        QCOMPARE(o->txtFileTypes->toPlainText(), OptionsWindow::DesignedFileTypes);
        QCOMPARE(o->cboJobs->currentIndex(), -1);
        QCOMPARE(o->RunDays, 0L);
        QVERIFY(!QFile::exists(env->settingPath()));
        QVERIFY(!o->NeedCheckUpdate() || o->RunDays == 0);
    }

    // Each damaged file has one outcome: the damaged value falls back to the reset value,
    // and the only bytes the load writes are the start-day counters.
    void damagedFiles_data() {
        // Each row gives the damaged file bytes followed by the values the window must show after
        // loading and the RunDays the file must hold afterwards.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("jobs");
        QTest::addColumn<QString>("fileSize");
        QTest::addColumn<bool>("engine");
        QTest::addColumn<QByteArray>("runDays");

        const QByteArray delivered = TestEnvironment::deliveredSetting();
        QTest::newRow("empty") << QByteArray() << 2 << "8" << true << QByteArray("1");
        // These 4096 bytes are not text and are the same on every run, so any failure can be
        // repeated.
        QByteArray binary;
        for (int i = 0; i < 4096; ++i)
            binary.append(char((i * 7919) % 256));
        QTest::newRow("binary") << binary << 2 << "8" << true << QByteArray("1");
        // A 1 MiB line placed before the delivered keys checks that one huge line does not stop
        // the keys after it from being read.
        QTest::newRow("1MB line") << QByteArray(1 << 20, 'x') + "\n" + delivered << 2 << "8" << true
                                  << QByteArray("1");
        // The jobs combo index is the stored count minus one. A count of 3 selects index 2 and a
        // count of 20 selects index 19, while 25 is out of range and falls back to the reset index
        // 2.
        QTest::newRow("jobs 25") << QByteArray(delivered).replace("Max simultaneous jobs=3",
                                                                  "Max simultaneous jobs=25")
                                 << 2 << "8" << true << QByteArray("1");
        QTest::newRow("jobs 20") << QByteArray(delivered).replace("Max simultaneous jobs=3",
                                                                  "Max simultaneous jobs=20")
                                 << 19 << "8" << true << QByteArray("1");
        // A non-numeric size ("abc") and an oversized one (500) both fall back to 8. A size of 12
        // is kept.
        QTest::newRow("FileSize abc") << QByteArray(delivered).replace("FileSize=8", "FileSize=abc")
                                      << 2 << "8" << true << QByteArray("1");
        QTest::newRow("FileSize 500") << QByteArray(delivered).replace("FileSize=8", "FileSize=500")
                                      << 2 << "8" << true << QByteArray("1");
        QTest::newRow("FileSize 12") << QByteArray(delivered).replace("FileSize=8", "FileSize=12")
                                     << 2 << "12" << true << QByteArray("1");
        // Only 0 turns the engine off. Any other value, such as 7, leaves it checked.
        QTest::newRow("engine 7") << QByteArray(delivered).replace("Enable video monitor engine=1",
                                                                   "Enable video monitor engine=7")
                                  << 2 << "8" << true << QByteArray("1");
        QTest::newRow("engine 0") << QByteArray(delivered).replace("Enable video monitor engine=1",
                                                                   "Enable video monitor engine=0")
                                  << 2 << "8" << false << QByteArray("1");
        // These rows trace the counter rules. A negative or non-numeric count restarts at 1. A
        // count of 0 stamped today becomes 1. A count of 4 stamped today stays 4. A count of 4
        // stamped on an earlier day becomes 5.
        QTest::newRow("RunDays -3")
            << withCounters(delivered, "01-01-2020", "-3") << 2 << "8" << true << QByteArray("1");
        QTest::newRow("RunDays abc")
            << withCounters(delivered, "01-01-2020", "abc") << 2 << "8" << true << QByteArray("1");
        QTest::newRow("RunDays 0 today") << withCounters(delivered, today().toLatin1(), "0") << 2
                                         << "8" << true << QByteArray("1");
        QTest::newRow("RunDays 4 today") << withCounters(delivered, today().toLatin1(), "4") << 2
                                         << "8" << true << QByteArray("4");
        QTest::newRow("RunDays 4 earlier")
            << withCounters(delivered, "01-01-2020", "4") << 2 << "8" << true << QByteArray("5");
    }
    void damagedFiles() {
        QFETCH(QByteArray, ini);
        QFETCH(int, jobs);
        QFETCH(QString, fileSize);
        QFETCH(bool, engine);
        QFETCH(QByteArray, runDays);

        OptionsWindow* o = load(ini);
        QCOMPARE(o->cboJobs->currentIndex(), jobs);
        QCOMPARE(o->txtFileSize->text(), fileSize);
        QCOMPARE(o->chkEnableEngine->isChecked(), engine);
        QVERIFY(!o->txtDownloadPath->text().isEmpty());
        QVERIFY(MessageBox::shown().isEmpty());

        const QByteArray after = env->readSetting();
        // The counters are the only values the load may change, so they are checked separately
        // from the byte-for-byte comparison below.
        QCOMPARE(rawValue(after, "RunDays"), runDays);
        QCOMPARE(rawValue(after, "RunDay"), today().toLatin1());
        // Everything the file held before is still there, byte for byte.
        for (const QByteArray& line : ini.split('\n')) {
            // The prefix "RunDay" also covers the "RunDays" lines, so both counter lines are
            // excluded from the comparison.
            if (line.startsWith("RunDay"))
                continue;
            // The failure message is cut to 60 bytes so that the 1 MiB row cannot flood the test
            // output.
            QVERIFY2(after.contains(line), line.left(60).constData());
        }
    }

    void fileSizeHandler_data() {
        // Each row pairs the text typed into the size box with the text the box shows after its
        // change handler has run.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // The handler keeps 1 and 200, and reverts 0, 250, an empty box and pure letters to 8.
        // Text that starts with a number, such as "12s", is left as typed.
        QTest::newRow("250") << "250"
                             << "8";
        QTest::newRow("0") << "0"
                           << "8";
        QTest::newRow("deleted") << ""
                                 << "8";
        QTest::newRow("200") << "200"
                             << "200";
        QTest::newRow("1") << "1"
                           << "1";
        QTest::newRow("leading number") << "12s"
                                        << "12s";
        QTest::newRow("letters") << "abc"
                                 << "8";
    }
    void fileSizeHandler() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        o->txtFileSize->setText(typed);
        QCOMPARE(o->txtFileSize->text(), shown);
        // Apply is enabled by any edit, including one the handler reverted to the old value.
        QVERIFY(o->cmdApply->isEnabled());
    }

    void adFilterEnablesSizeBox() {
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        o->tbsOptions->setCurrentIndex(1);
        // The delivered file has the ad filter checked, so this click unchecks it and disables the
        // size box.
        o->Check_adfilter->click();
        QVERIFY(!o->txtFileSize->isEnabled());
        QVERIFY(o->cmdApply->isEnabled());
        // The reset button of page 1 restores the filter tick, the size box's enabled state and
        // the reset list of file types, all without reloading the file.
        o->cmdReset[1]->click();
        QVERIFY(o->Check_adfilter->isChecked());
        QVERIFY(o->txtFileSize->isEnabled());
        QCOMPARE(o->txtFileTypes->toPlainText(), OptionsWindow::ResetFileTypes);
    }

    void placeholdersExpandAtOnce() {
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        // Placeholders are expanded as soon as the text is set. <app> is joined directly to
        // "media/", so appFolder() ends with a separator. <HomeDrive> keeps the slash that follows
        // it.
        o->txtDownloadPath->setText(QStringLiteral("<app>/media/"));
        QCOMPARE(o->txtDownloadPath->text(), env->appFolder() + QStringLiteral("media/"));
        o->txtDownloadPath->setText(QStringLiteral("<HomeDrive>/clips/"));
        QCOMPARE(o->txtDownloadPath->text(), env->home() + QStringLiteral("/clips/"));
    }

    void applyWritesEveryKey() {
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        o->chkClosetoTray->setChecked(true);
        o->txtFileSize->setText(QStringLiteral("20"));
        o->txtDownloadPath->setText(env->appFolder() + QStringLiteral("Download/"));
        // The combo index is stored plus one, so index 4 is written as "5".
        o->cboJobs->setCurrentIndex(4);
        o->cboFileExistedAction->setCurrentIndex(1);
        o->cmdApply->click();
        QVERIFY(!o->cmdApply->isEnabled());
        const QByteArray ini = env->readSetting();
        QCOMPARE(rawValue(ini, "Close to system tray"), QByteArray("1"));
        QCOMPARE(rawValue(ini, "FileSize"), QByteArray("20"));
        // A folder inside the application folder is stored relative to it.
        QCOMPARE(rawValue(ini, "Default location"), QByteArray("<app>/Download/"));
        QCOMPARE(rawValue(ini, "Max simultaneous jobs"), QByteArray("5"));
        QCOMPARE(rawValue(ini, "If the file already exists"), QByteArray("1"));
        // This key is written even though no widget was touched for it, so Apply rewrites keys
        // beyond the ones edited.
        QCOMPARE(rawValue(ini, "Download immediately"), QByteArray("0"));
    }

    void restoreDownloadPageThenApply() {
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        o->txtDownloadPath->setText(QStringLiteral("/srv/x/"));
        // Index 9 is overwritten by the page reset below, which restores index 2. That is why "3"
        // is stored rather than "10".
        o->cboJobs->setCurrentIndex(9);
        o->tbsOptions->setCurrentIndex(2);
        o->cmdReset[2]->click();
        QCOMPARE(o->txtDownloadPath->text(), env->home() + QStringLiteral("/Downloads/"));
        o->cmdApply->click();
        const QByteArray ini = env->readSetting();
        QCOMPARE(rawValue(ini, "Default location"), (env->home() + "/Downloads/").toUtf8());
        QCOMPARE(rawValue(ini, "Max simultaneous jobs"), QByteArray("3"));
    }

    // No file exists, so the load writes no counters. Apply then creates a file without RunDays
    // and without "Download immediately", and stores index 0 as "1".
    void applyWithoutFileCreatesIt() {
        QFile::remove(env->settingPath());
        OptionsWindow* o = OptionsWindow::instance();
        o->cboJobs->setCurrentIndex(0);
        o->cmdApply->click();
        const QByteArray ini = env->readSetting();
        QCOMPARE(rawValue(ini, "Max simultaneous jobs"), QByteArray("1"));
        QCOMPARE(rawValue(ini, "RunDays"), QByteArray("<absent>"));
        QCOMPARE(rawValue(ini, "Download immediately"), QByteArray("<absent>"));
    }

    void applyFailureIsReported() {
        // Root ignores folder permissions, so the save below would succeed and the test would not
        // apply.
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        const QByteArray before = env->readSetting();
        // Removing write permission from the application folder makes the save fail.
        QFile::setPermissions(env->appFolder(), QFile::ReadOwner | QFile::ExeOwner);
        o->chkClosetoTray->setChecked(true);
        o->cmdApply->click();
        // Write permission is restored before any assertion, because a failing QCOMPARE returns
        // from the slot and would otherwise leave the folder read-only for later tests.
        QFile::setPermissions(env->appFolder(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().first().caption, QStringLiteral("Error"));
        // After a failed save Apply stays enabled, one "Error" message is shown and the file keeps
        // its earlier bytes.
        QVERIFY(o->cmdApply->isEnabled());
        QCOMPARE(env->readSetting(), before);
    }

    // Cancel hides the window and clears the Apply state, but the same instance keeps the edited
    // tick. Only the file stays unwritten.
    void cancelKeepsEditsLiveButUnsaved() {
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        const QByteArray before = env->readSetting();
        o->show();
        o->chkClosetoTray->setChecked(true);
        o->cmdCancel->click();
        QVERIFY(o->isHidden());
        QVERIFY(!o->cmdApply->isEnabled());
        QVERIFY(OptionsWindow::instance()->chkClosetoTray->isChecked());
        QCOMPARE(env->readSetting(), before);
    }

    void closeBoxUnloadsAndNextUseReloads() {
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        o->show();
        o->chkClosetoTray->setChecked(true);
        o->close();
        QVERIFY(!OptionsWindow::isLoaded());
        // close() unloads the window. After the deferred delete runs, instance() builds a new
        // window from the file, so the unsaved tick is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!OptionsWindow::instance()->chkClosetoTray->isChecked());
    }

    void ctrlTabCyclesTabs() {
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        o->show();
        // Key clicks reach the focused widget only after the window is exposed and active.
        QVERIFY(QTest::qWaitForWindowExposed(o));
        o->activateWindow();
        o->tbsOptions->setCurrentIndex(2);
        // Only the page of the current tab is enabled.
        QVERIFY(o->picOptions[2]->isEnabled());
        QVERIFY(!o->picOptions[0]->isEnabled());
        o->txtDownloadPath->setFocus();
        // Ctrl+Tab on the last tab (2) wraps round to tab 0, and pressing it again moves on to tab
        // 1.
        QTest::keyClick(o->txtDownloadPath, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(o->tbsOptions->currentIndex(), 0);
        QVERIFY(o->picOptions[0]->isEnabled());
        QTest::keyClick(o->chkEnableEngine, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(o->tbsOptions->currentIndex(), 1);
    }

    void browseNormalisesFolder() {
        OptionsWindow* o = load(TestEnvironment::deliveredSetting());
        o->tbsOptions->setCurrentIndex(2);
        // The dialog's answer is trimmed, '|' becomes '_' and a trailing slash is added.
        FileDialogs::queueAnswer(QStringLiteral("  /srv/media|new  "));
        o->btnBrowserForFolder->click();
        QCOMPARE(o->txtDownloadPath->text(), QStringLiteral("/srv/media_new/"));
        // An empty answer, as from a cancelled dialog, leaves the path as it was.
        FileDialogs::queueAnswer(QString());
        o->btnBrowserForFolder->click();
        QCOMPARE(o->txtDownloadPath->text(), QStringLiteral("/srv/media_new/"));
    }

    void needCheckUpdate_data() {
        // interval is the raw value for "Check for update automatically", and runDays is the
        // stored counter before the load adds today's start.
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<QByteArray>("runDays");
        QTest::addColumn<bool>("expected");
        // With a monthly interval the check is due at 30 and 60 start days but not at 31. A weekly
        // interval is due at 14, three months at 90, and never is not due at 30.
        QTest::newRow("1Month 30") << QByteArray("3") << QByteArray("29") << true;
        QTest::newRow("1Month 60") << QByteArray("3") << QByteArray("59") << true;
        QTest::newRow("1Month 31") << QByteArray("3") << QByteArray("30") << false;
        QTest::newRow("1Week 14") << QByteArray("1") << QByteArray("13") << true;
        QTest::newRow("Never 30") << QByteArray("0") << QByteArray("29") << false;
        QTest::newRow("3Month 90") << QByteArray("4") << QByteArray("89") << true;
    }
    void needCheckUpdate() {
        QFETCH(QByteArray, interval);
        QFETCH(QByteArray, runDays);
        QFETCH(bool, expected);
        // The load counts today as one more start day.
        QByteArray ini = withCounters(TestEnvironment::deliveredSetting(), "01-01-2020", runDays);
        ini.replace("Check for update automatically=3",
                    "Check for update automatically=" + interval);
        QCOMPARE(load(ini)->NeedCheckUpdate(), expected);
    }
};

// QTEST_MAIN builds a QApplication, which the widgets need.
QTEST_MAIN(tst_Options)
#include "tst_options.moc"
