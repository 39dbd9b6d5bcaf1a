// The options window as a form over the options store: filled when shown, applied as a whole,
// cancelled without trace, pages restored from the key table.
#include "platform/Application.h"
#include "settings/OptionsStore.h"
#include "support/MessageAnswers.h"
#include "support/TestEnvironment.h"
#include "ui/FileDialogs.h"
#include "ui/OptionsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

namespace {
// The value of a key as the file holds it (first match, no INI semantics beyond that).
QByteArray rawValue(const QByteArray& ini, const QByteArray& key) {
    // Each line is matched on the key followed by '=' and the rest is trimmed, which also drops a
    // trailing carriage return. A key that is only a prefix of a longer key does not match,
    // because the '=' must come right after it.
    for (const QByteArray& line : ini.split('\n')) {
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1).trimmed();
    }
    // The sentinel makes a missing key fail the QCOMPARE with a readable value instead of an empty
    // array.
    return QByteArray("<absent>");
}
} // namespace

// Every test builds its own settings file, store and window through show(). init() and cleanup()
// bracket each test, and each data row, so no state carries over between runs.
class tst_Options : public QObject {
    Q_OBJECT
private:
    // Declaration order matters: members are destroyed in reverse order, so the window goes before
    // the store it was built over, and the store goes before the environment.
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<OptionsStore> store;
    std::unique_ptr<OptionsWindow> window;

    // The ini is written before the store loads it, and the store is loaded before the window is
    // made. The window is therefore filled from loaded values at its first show().
    OptionsWindow* show(const QByteArray& ini = TestEnvironment::deliveredSetting()) {
        env->writeSetting(ini);
        store = std::make_unique<OptionsStore>(env->settingPath());
        store->load();
        window = std::make_unique<OptionsWindow>(*store);
        window->show();
        return window.get();
    }
    // findChild searches all descendants by objectName and gives null when no widget has that
    // name.
    template <typename T> T* child(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* apply() const { return child<QPushButton>("cmdApply"); }
    QLineEdit* fileSize() const { return child<QLineEdit>("txtFileSize"); }
    QLineEdit* folder() const { return child<QLineEdit>("txtDownloadPath"); }

private slots:
    // Message boxes are answered automatically and recorded, so a rejected value or failed save
    // cannot block the test. MessageAnswers::shown() then reports what appeared.
    void initTestCase() { MessageAnswers::setAutomatic(true); }
    void init() {
        env = std::make_unique<TestEnvironment>();
        env->useInProcess();
        // Clearing here means shown() holds only the messages of the current test.
        MessageAnswers::clearShown();
    }
    void cleanup() {
        // The window is released first because it was constructed over *store.
        window.reset();
        store.reset();
        FileDialogs::clearAnswers();
    }

    void filledFromTheStoreWhenShown() {
        show();
        QCOMPARE(window->windowTitle(), QStringLiteral("Options"));
        QCOMPARE(window->size(), QSize(428, 430));
        QVERIFY(child<QCheckBox>("chkEnableEngine")->isChecked());
        QVERIFY(!child<QCheckBox>("chkStartStartUp")->isChecked());
        QCOMPARE(child<QComboBox>("cboUpdate")->currentIndex(), 3);
        QVERIFY(child<QCheckBox>("Check_adfilter")->isChecked());
        QCOMPARE(fileSize()->text(), QStringLiteral("8"));
        QCOMPARE(child<QPlainTextEdit>("txtFileTypes")->toPlainText(),
                 store->current().fileTypes());
        QCOMPARE(folder()->text(), env->home() + QStringLiteral("/Downloads/"));
        QCOMPARE(child<QComboBox>("cboJobs")->currentIndex(), 2);
        // The connections list has 16 entries and the delivered setting selects the one reading
        // "4".
        QCOMPARE(child<QComboBox>("cboConnections")->count(), 16);
        QCOMPARE(child<QComboBox>("cboConnections")->currentText(), QStringLiteral("4"));
        QCOMPARE(child<QComboBox>("cboFileExistedAction")->currentIndex(), 0);
        // Filling the form from the store is not an edit, so Apply starts disabled.
        QVERIFY(!apply()->isEnabled());
        auto* tabs = child<QTabWidget>("tbsOptions");
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabToolTip(1), QStringLiteral("Set Options for Video Monitor"));
        QVERIFY(MessageAnswers::shown().isEmpty());

        // A value the store takes while the window is hidden shows at the next opening.
        window->hide();
        // The hidden window must not keep its old form. Jobs 7 shows as index 6, which matches the
        // default of 3 jobs at index 2: index = jobs - 1.
        Options o = store->current();
        o.set(Options::MaxJobs, 7);
        QVERIFY(store->apply(o));
        window->show();
        QCOMPARE(child<QComboBox>("cboJobs")->currentIndex(), 6);
        // Refilling on show is again not an edit.
        QVERIFY(!apply()->isEnabled());
    }

    // 250 and 0 are outside 1..200 and an empty box is rejected too; 1, 12 and 200 are accepted.
    void fileSizeHandler_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("250") << "250" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("deleted") << "" << false;
        QTest::newRow("200") << "200" << true;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("12") << "12" << true;
    }
    // The box keeps what is typed (no 8 put back while typing 12); Apply checks the range and
    // says it.
    void fileSizeHandler() {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        show();
        // "1" first mirrors typing 12 digit by digit. The intermediate "1" must stay as typed and
        // not be corrected back to 8.
        fileSize()->setText(QStringLiteral("1"));
        fileSize()->setText(typed);
        QCOMPARE(fileSize()->text(), typed);
        QVERIFY(apply()->isEnabled());
        apply()->click();
        QCOMPARE(MessageAnswers::shown().isEmpty(), accepted);
        // A rejected value leaves the store at the delivered 8.
        QCOMPARE(store->current().minimumSeconds(), accepted ? typed.toInt() : 8);
        // After a rejection the edit is still pending, so Apply stays enabled. After success it
        // turns off.
        QCOMPARE(apply()->isEnabled(), !accepted);
        if (!accepted)
            QVERIFY(MessageAnswers::shown().last().text.contains(QStringLiteral("from 1 to 200")));
        // Letters are not taken at all.
        QTest::keyClicks(fileSize(), QStringLiteral("x"));
        // The box refuses the letter, so its text is unchanged for every row, including the empty
        // one.
        QCOMPARE(fileSize()->text(), typed);
    }

    void adFilterEnablesSizeBoxAndPageRestores() {
        show();
        child<QTabWidget>("tbsOptions")->setCurrentIndex(1);
        child<QCheckBox>("Check_adfilter")->click();
        // Unchecking the ad filter disables the size box, since that size belongs to the filter.
        QVERIFY(!fileSize()->isEnabled());
        QVERIFY(apply()->isEnabled());
        child<QPlainTextEdit>("txtFileTypes")->setPlainText(QStringLiteral(".abc;"));
        child<QCheckBox>("chkClosetoTray")->setChecked(true); // another page: kept
        // cmdReset1 restores only the keys of this page from their reset values, so the ad filter
        // and file types come back.
        child<QPushButton>("cmdReset1")->click();
        QVERIFY(child<QCheckBox>("Check_adfilter")->isChecked());
        QVERIFY(fileSize()->isEnabled());
        QCOMPARE(child<QPlainTextEdit>("txtFileTypes")->toPlainText(),
                 Options::resetValue(Options::FileTypes).toString());
        QVERIFY(child<QCheckBox>("chkClosetoTray")->isChecked());
        // Apply stays enabled because chkClosetoTray, on another page, still differs from the
        // store.
        QVERIFY(apply()->isEnabled());
    }

    void placeholdersExpandAtOnce() {
        show();
        folder()->setText(QStringLiteral("<app>/media/"));
        // The placeholder is replaced as soon as the text is set: "<app>/media/" becomes the
        // application folder followed by "media/".
        QCOMPARE(folder()->text(), env->appFolder() + QStringLiteral("media/"));
        folder()->setText(QStringLiteral("<HomeDrive>/clips/"));
        QCOMPARE(folder()->text(), env->home() + QStringLiteral("/clips/"));
    }

    void applyHandsEveryKeyToTheStore() {
        show();
        QSignalSpy changed(store.get(), &OptionsStore::changed);
        child<QCheckBox>("chkClosetoTray")->setChecked(true);
        fileSize()->setText(QStringLiteral("20"));
        folder()->setText(env->appFolder() + QStringLiteral("Download/"));
        child<QComboBox>("cboJobs")->setCurrentIndex(4);
        child<QComboBox>("cboConnections")->setCurrentIndex(7);
        child<QComboBox>("cboFileExistedAction")->setCurrentIndex(1);
        // Saved meanwhile by a new-download dialog: Apply leaves it alone.
        QVERIFY(store->saveOne(Options::DownloadNow, 1));
        // The spy is cleared so that only emissions caused by the click below are counted.
        changed.clear();
        apply()->click();
        QVERIFY(!apply()->isEnabled());
        // All six edited keys arrive in a single change, not one signal per key.
        QCOMPARE(changed.size(), 1);
        QVERIFY(store->current().closeToTray());
        QCOMPARE(store->current().minimumSeconds(), 20);
        // Index 4 becomes 5 jobs by the index + 1 rule. Connections index 7 likewise becomes 8.
        QCOMPARE(store->current().maxJobs(), 5);
        QCOMPARE(store->current().connections(), 8);
        // Index 1 of cboFileExistedAction is stored as "1" and read back as overwriting.
        QVERIFY(store->current().overwriteExisting());
        // DownloadNow, saved by saveOne while the form was open, survives the apply.
        QVERIFY(store->current().downloadNow());
        const QByteArray ini = env->readSetting();
        QCOMPARE(rawValue(ini, "Close to system tray"), QByteArray("1"));
        QCOMPARE(rawValue(ini, "FileSize"), QByteArray("20"));
        // A folder inside the application folder is stored relative to it.
        QCOMPARE(rawValue(ini, "Default location"), QByteArray("<app>/Download/"));
        QCOMPARE(rawValue(ini, "Max simultaneous jobs"), QByteArray("5"));
        QCOMPARE(rawValue(ini, "Connections per download"), QByteArray("8"));
        QCOMPARE(rawValue(ini, "If the file already exists"), QByteArray("1"));
        QCOMPARE(rawValue(ini, "Download immediately"), QByteArray("1"));

        // OK applies and hides.
        child<QCheckBox>("chkMinimizetoTray")->setChecked(true);
        // OK performs the same apply as cmdApply and then hides the window.
        child<QPushButton>("cmdOK")->click();
        QVERIFY(window->isHidden());
        QVERIFY(store->current().minimiseToTray());
    }

    void restoreDownloadPageThenApply() {
        show();
        folder()->setText(QStringLiteral("/srv/x/"));
        child<QComboBox>("cboJobs")->setCurrentIndex(9);
        child<QComboBox>("cboConnections")->setCurrentIndex(0);
        child<QTabWidget>("tbsOptions")->setCurrentIndex(2);
        // cmdReset2 restores the folder, jobs and connections of the download page, discarding the
        // three edits above.
        child<QPushButton>("cmdReset2")->click();
        QCOMPARE(folder()->text(), env->home() + QStringLiteral("/Downloads/"));
        QCOMPARE(child<QComboBox>("cboJobs")->currentIndex(), 2);
        QCOMPARE(child<QComboBox>("cboConnections")->currentText(), QStringLiteral("4"));
        apply()->click();
        const QByteArray ini = env->readSetting();
        // Job index 2 after the restore is written as 3.
        QCOMPARE(rawValue(ini, "Max simultaneous jobs"), QByteArray("3"));
        QCOMPARE(store->current().text(Options::DownloadFolder),
                 env->home() + QStringLiteral("/Downloads/"));
    }

    void applyFailureIsReported() {
        // As root the read-only folder would still accept the write, so the failure could not
        // happen.
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        show();
        const QByteArray before = env->readSetting();
        // Leaving only read and search permission on the application folder makes the save there
        // fail.
        QFile::setPermissions(env->appFolder(), QFile::ReadOwner | QFile::ExeOwner);
        child<QCheckBox>("chkClosetoTray")->setChecked(true);
        apply()->click();
        // Write permission is restored before any check, so a failing comparison cannot leave the
        // folder unwritable for cleanup.
        QFile::setPermissions(env->appFolder(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(
            MessageAnswers::shownTexts(),
            QStringList{QStringLiteral("Cannot save the options to %1.").arg(env->settingPath())});
        QCOMPARE(MessageAnswers::shown().first().caption, QStringLiteral("Error"));
        QCOMPARE(MessageAnswers::shown().first().icon, QMessageBox::Critical);
        // A failed save changes nothing: the edit stays pending, the store keeps its value and the
        // file is byte-for-byte the same.
        QVERIFY(apply()->isEnabled());
        QVERIFY(!store->current().closeToTray());
        QCOMPARE(env->readSetting(), before);
    }

    void cancelAndCloseBoxDiscard_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Cancel") << false;
        QTest::newRow("close box") << true;
    }
    // Cancel and the close box follow the same discarding path, as the two data rows show.
    void cancelAndCloseBoxDiscard() {
        QFETCH(bool, closeBox);
        show();
        const QByteArray before = env->readSetting();
        child<QCheckBox>("chkClosetoTray")->setChecked(true);
        if (closeBox)
            window->close();
        else
            child<QPushButton>("cmdCancel")->click();
        QVERIFY(window->isHidden());
        QVERIFY(!store->current().closeToTray());
        QCOMPARE(env->readSetting(), before);
        // Reopening refills from the store, so the discarded tick is gone and nothing is pending.
        window->show();
        QVERIFY(!child<QCheckBox>("chkClosetoTray")->isChecked());
        QVERIFY(!apply()->isEnabled());
    }

    void liveMonitorSwitchShowsAtOnce() {
        show();
        // A live change reaches the open window at once and is not counted as an edit of the form.
        store->setLive(Options::EnableMonitor, false);
        QVERIFY(!child<QCheckBox>("chkEnableEngine")->isChecked());
        QVERIFY(!apply()->isEnabled());
    }

    void ctrlTabCyclesTabs() {
        show();
        // Key clicks reach the window only after it is exposed and activated.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        auto* tabs = child<QTabWidget>("tbsOptions");
        tabs->setCurrentIndex(2);
        // Only the page of the current tab has its panel enabled.
        QVERIFY(child<QWidget>("picOptions2")->isEnabled());
        QVERIFY(!child<QWidget>("picOptions0")->isEnabled());
        folder()->setFocus();
        // Ctrl+Tab from the last tab (index 2) wraps round to the first.
        QTest::keyClick(folder(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 0);
        QVERIFY(child<QWidget>("picOptions0")->isEnabled());
        // From the first tab, Ctrl+Tab moves forward to index 1.
        QTest::keyClick(child<QCheckBox>("chkEnableEngine"), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(tabs->currentIndex(), 1);
    }

    void browseNormalisesFolder() {
        show();
        child<QTabWidget>("tbsOptions")->setCurrentIndex(2);
        FileDialogs::queueAnswer(QStringLiteral("  /srv/media|new  "));
        child<QPushButton>("btnBrowserForFolder")->click();
        // The chosen folder is trimmed, its '|' becomes '_' and a trailing '/' is added.
        QCOMPARE(folder()->text(), QStringLiteral("/srv/media_new/"));
        // An empty answer stands for a cancelled dialog and leaves the folder as it was.
        FileDialogs::queueAnswer(QString());
        child<QPushButton>("btnBrowserForFolder")->click();
        QCOMPARE(folder()->text(), QStringLiteral("/srv/media_new/"));
    }
};

// QTEST_MAIN creates the application object and runs every private slot of tst_Options in order.
QTEST_MAIN(tst_Options)
#include "tst_options.moc"
