// ctest: serial
#include "app/Startup.h"
#include "monitor/ContentTypeTables.h"
#include "monitor/TrafficMonitor.h"
#include "platform/Application.h"
#include "platform/SingleInstance.h"
#include "platform/SystemIntegration.h"
#include "support/TestEnvironment.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/OptionsWindow.h"
#include "ui/PictureButton.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

// Drives MainWindow through its load, capture start, option changes, tray entries, navigation and
// unload, all in one process. Message boxes are recorded instead of shown, and the end-process
// hook is captured instead of ending the process.
class tst_MainWindow : public QObject {
    Q_OBJECT
private:
    // A new environment is built for each test function in init(), so settings files and folders
    // from one test never reach the next.
    std::unique_ptr<TestEnvironment> env;
    // Exit codes passed to the end-process handler; an empty list means the window was closed
    // without asking the application to end.
    QList<int> endCodes;

    // Resets the shared monitored file types, because an earlier test may have changed that
    // static. It creates the options window before calling Form_Load, because Form_Load reads the
    // download folder from the options window's field, as emptyFolderOptionReportsAndContinues
    // shows. It returns null when Form_Load gives any result other than the expected one, so the
    // caller's QVERIFY(main) fails; -1 means the load went on, while a refused folder gives 1.
    MainWindow* loadMain(const QByteArray& ini, int expectedResult = -1) {
        env->writeSetting(ini);
        Startup::MonitoredFileTypes = Startup::DefaultMonitoredFileTypes;
        OptionsWindow::instance();
        MainWindow* main = MainWindow::instance();
        const int result = main->Form_Load();
        if (result != expectedResult)
            qWarning("Form_Load gave %d", result);
        return result == expectedResult ? main : nullptr;
    }

    // QByteArray::replace leaves the text as it is when the default location line is absent, and
    // the test would then run with the default folder.
    static QByteArray withLocation(const QByteArray& location) {
        return TestEnvironment::deliveredSetting().replace(
            "Default location=<HomeDrive>/Downloads/", "Default location=" + location);
    }

    // Column 3 holds the status, matching the header order checked in jobListColumns; the tree
    // takes ownership of the new item.
    static void addRow(MainWindow* main, const QString& status) {
        auto* item = new QTreeWidgetItem(main->listviewDownload);
        item->setText(0, QStringLiteral("clip.flv"));
        item->setText(3, status);
    }

private slots:
    void initTestCase() {
        // In automatic mode each box is recorded for shown() and answered from queueAnswer instead
        // of waiting for a click.
        MessageBox::setAutomatic(true);
        // Closing the main window would otherwise end the test process; this handler only records
        // the code.
        Startup::setEndProcessHandler([this](int code) { endCodes << code; });
    }
    void init() {
        env = std::make_unique<TestEnvironment>();
        env->installApplication();
        env->useInProcess();
        MessageBox::clearShown();
        endCodes.clear();
    }
    // The singletons are torn down and the single-instance lock is released so the next init()
    // starts from nothing. Objects passed to deleteLater are deleted only when deferred-delete
    // events are processed, so those events are sent here explicitly.
    void cleanup() {
        MainWindow::destroy();
        OptionsWindow::unload();
        SingleInstance::release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void loadSequence() {
        MainWindow* main = loadMain(TestEnvironment::deliveredSetting());
        QVERIFY(main);
        QVERIFY(main->isVisible());
        QCOMPARE(main->size(), QSize(800, 500));
        QVERIFY(main->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(main->windowTitle(), MainWindow::Caption);
        QCOMPARE(main->lblTitle->text(),
                 QStringLiteral("Brindle Qorv Downloader ") + Application::versionText());
        QCOMPARE(main->DownloadPath, env->home() + QStringLiteral("/Downloads/"));
        QVERIFY(QFileInfo(env->home() + QStringLiteral("/Downloads")).isDir());
        QCOMPARE(main->ComboTargetPath->count(), 2);
        QCOMPARE(main->ComboTargetPath->itemText(0), main->DownloadPath);
        QCOMPARE(main->ComboTargetPath->itemText(1), QStringLiteral("Clear"));
        QVERIFY(main->frameDownload->isVisible());
        QVERIFY(!main->ImgGUIDE->isVisible());
        QVERIFY(main->BtnDownload->isChecked());
        QVERIFY(main->tmrStart->isActive());
        // Capture does not start in Form_Load but when this single-shot timer fires after 2000 ms,
        // which captureStartsTwoSecondsLater waits for.
        QCOMPARE(main->tmrStart->interval(), 2000);
        QVERIFY(main->tmrStart->isSingleShot());
        QCOMPARE(main->recentSizes.count(), 3);
        QCOMPARE(main->AllowedProcess, 2);
        QVERIFY(main->Analysis.enabled);
        QVERIFY(main->TaskBarIcon1->Enabled());
        QCOMPARE(ContentTypeTables::shared().contentTypeLeft.size(), 2);
        QCOMPARE(ContentTypeTables::shared().regularSuffixes.size(), 17);
        QVERIFY(MessageBox::shown().isEmpty());
        // A second load in the same process is not another instance.
        QVERIFY(!SingleInstance::anotherInstanceRunning());
    }

    void jobListColumns() {
        MainWindow* main = loadMain(TestEnvironment::deliveredSetting());
        QVERIFY(main);
        QTreeWidget* list = main->listviewDownload;
        QCOMPARE(list->columnCount(), 11);
        const QStringList expected = {
            QStringLiteral("Name               "),
            QStringLiteral("Size"),
            QStringLiteral("Completed"),
            QStringLiteral("Status                                        "),
            QStringLiteral("Speed"),
            QStringLiteral("Path"),
            QStringLiteral("URL"),
            QStringLiteral("OrignalName"),
            QStringLiteral("ConvertType"),
            QStringLiteral("ActionType"),
            QStringLiteral("SizeSave")};
        for (int i = 0; i < 11; ++i)
            QCOMPARE(list->headerItem()->text(i), expected[i]);
        // Column widths are derived from the header's default section size, cut to int: Name 1.5
        // times, Status 1.6 times and Path exactly once.
        const int base = list->header()->defaultSectionSize();
        QCOMPARE(list->columnWidth(0), int(base * 1.5));
        QCOMPARE(list->columnWidth(3), int(base * 1.6));
        QCOMPARE(list->columnWidth(5), base);
    }

    void captureStartsTwoSecondsLater() {
        MainWindow* main = loadMain(TestEnvironment::deliveredSetting());
        QVERIFY(main);
        QVERIFY(!main->Sniffer1->isCapturing());
        // The five-second wait covers the two-second start timer.
        QTRY_VERIFY_WITH_TIMEOUT(main->Sniffer1->isCapturing(), 5000);
        QVERIFY(!main->cmdStart->isEnabled());
        // With capture already running, the Start button is disabled, and a direct click still
        // leaves capture on.
        main->cmdStart_Click();
        QVERIFY(main->Sniffer1->isCapturing());
    }

    // Here tmrStart_Timer is called directly instead of waiting for the timer. A failed start sets
    // CaptureFailed, shows one warning under the application title, puts the same text in the tray
    // tip and swaps the active tray icon for the inactive one.
    void captureFailureIsToldOnce() {
        // The test folder holds Core.dll but no capture helper: capture cannot start.
        QVERIFY(!QFile::exists(env->appFolder() + QStringLiteral("tessaly-capture")));
        MainWindow* main = loadMain(TestEnvironment::deliveredSetting());
        QVERIFY(main);
        QCOMPARE(main->TaskBarIcon1->BaseIcon().cacheKey(), main->imgTrayIconActive.cacheKey());
        main->tmrStart_Timer();
        QVERIFY(main->CaptureFailed);
        QCOMPARE(MessageBox::shown().size(), 1);
        const MessageBox::Record record = MessageBox::shown().first();
        QVERIFY(!record.text.isEmpty());
        QCOMPARE(record.icon, QMessageBox::Warning);
        QCOMPARE(record.caption, Application::title());
        QVERIFY(main->TaskBarIcon1->Tip().contains(record.text));
        QCOMPARE(main->TaskBarIcon1->BaseIcon().cacheKey(), main->imgTrayIconDeActive.cacheKey());

        // Switching the monitor off and on, applying the options or starting again neither
        // repeats the message nor makes the blind monitor look active.
        main->mnuEnableSniffer->trigger();
        main->mnuEnableSniffer->trigger();
        QVERIFY(main->Analysis.enabled);
        main->SettingChanged();
        // Marking capture as stopped makes cmdStart_Click really try to start it again, which must
        // not show a second warning.
        main->Sniffer1->setCapturing(false);
        main->cmdStart_Click();
        QCOMPARE(main->TaskBarIcon1->BaseIcon().cacheKey(), main->imgTrayIconDeActive.cacheKey());
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY(main->TaskBarIcon1->Tip().contains(record.text));
    }

    // Clicking Apply reaches SettingChanged. Unchecking the engine turns off analysis, the tray
    // menu check and the active icon. The two rounds show that AllowedProcess follows the jobs
    // combo's index, -1 for no choice and 19 for index 19, and that the start-at-login box creates
    // or removes the autostart entry file.
    void settingChangedAppliesOptions() {
        MainWindow* main = loadMain(TestEnvironment::deliveredSetting());
        QVERIFY(main);
        OptionsWindow* o = OptionsWindow::instance();
        o->chkEnableEngine->setChecked(false);
        o->chkStartStartUp->setChecked(true);
        o->cboJobs->setCurrentIndex(-1);
        o->cmdApply->click(); // Apply ends in SettingChanged
        QVERIFY(!main->Analysis.enabled);
        QVERIFY(!main->mnuEnableSniffer->isChecked());
        QCOMPARE(main->TaskBarIcon1->BaseIcon().cacheKey(), main->imgTrayIconDeActive.cacheKey());
        QCOMPARE(main->AllowedProcess, -1);
        QVERIFY(QFile::exists(SystemIntegration::autoStartEntryPath()));
        // The monitored types are the shared semicolon list that loadMain reset, split into single
        // entries.
        QCOMPARE(main->Analysis.fileTypes, Startup::MonitoredFileTypes.split(u';'));

        o->chkEnableEngine->setChecked(true);
        o->chkStartStartUp->setChecked(false);
        o->cboJobs->setCurrentIndex(19);
        o->cmdApply->click();
        QVERIFY(main->Analysis.enabled);
        QVERIFY(main->mnuEnableSniffer->isChecked());
        QCOMPARE(main->TaskBarIcon1->BaseIcon().cacheKey(), main->imgTrayIconActive.cacheKey());
        QCOMPARE(main->AllowedProcess, 19);
        QVERIFY(!QFile::exists(SystemIntegration::autoStartEntryPath()));
    }

    // The tray entry changes detection and mirrors it into the options checkbox, but it leaves
    // Apply disabled and the settings file byte for byte the same, so the switch is not saved.
    void trayEntrySwitchesDetection() {
        MainWindow* main = loadMain(TestEnvironment::deliveredSetting());
        QVERIFY(main);
        const QByteArray before = env->readSetting();
        main->mnuEnableSniffer->trigger();
        QVERIFY(!main->Analysis.enabled);
        QVERIFY(!main->mnuEnableSniffer->isChecked());
        QVERIFY(!OptionsWindow::instance()->chkEnableEngine->isChecked());
        QVERIFY(!OptionsWindow::instance()->cmdApply->isEnabled());
        QCOMPARE(env->readSetting(), before);
        main->mnuEnableSniffer->trigger();
        QVERIFY(main->Analysis.enabled);
    }

    void downloadFolder_data() {
        QTest::addColumn<QString>("location"); // relative to the environment's root
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("createdFolder");
        // Only the last folder level is created: "/dl/" is made, while "/a/b/" with no "/a" is
        // refused and nothing is created.
        QTest::newRow("missing folder is created") << "/dl/" << true << "/dl";
        QTest::newRow("missing parent") << "/a/b/" << false << "";
        // The test creates "plainfile" as an ordinary file just before loading, so a file of that
        // name blocks the folder.
        QTest::newRow("a file of that name") << "/plainfile/" << false << "";
        QTest::newRow("existing folder") << "/home/" << true << "/home";
    }
    void downloadFolder() {
        QFETCH(QString, location);
        QFETCH(bool, runs);
        QFETCH(QString, createdFolder);
        QFile file(env->root() + QStringLiteral("/plainfile"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString option = env->root() + location;
        // A refused folder makes Form_Load return 1 instead of -1, so the expected result changes
        // with the row.
        MainWindow* main = loadMain(withLocation(option.toUtf8()), runs ? -1 : 1);
        QVERIFY(main);
        if (runs) {
            QVERIFY(MessageBox::shown().isEmpty());
            QVERIFY(QFileInfo(env->root() + createdFolder).isDir());
            QCOMPARE(main->DownloadPath, option);
        } else {
            QCOMPARE(MessageBox::shown().size(), 1);
            QCOMPARE(MessageBox::shown().first().text,
                     u'\'' + option.chopped(1) + QStringLiteral("' is Invalid Save Directory!"));
            QCOMPARE(MessageBox::shown().first().caption, QStringLiteral("Load"));
            QVERIFY(!QFileInfo::exists(env->root() + QStringLiteral("/a")));
        }
    }

    // A location with no separator skips the folder check and creates nothing; a slash is appended
    // to form DownloadPath.
    void folderWithoutSeparatorSkipsCheck() {
        MainWindow* main = loadMain(withLocation("justaname"));
        QVERIFY(main);
        QVERIFY(MessageBox::shown().isEmpty());
        QCOMPARE(main->DownloadPath, QStringLiteral("justaname/"));
    }

    // This test skips loadMain so that it can clear the options field after the settings are read.
    // Form_Load still returns -1 after one error box and falls back to "/".
    void emptyFolderOptionReportsAndContinues() {
        env->writeSetting(TestEnvironment::deliveredSetting());
        OptionsWindow::instance()->txtDownloadPath->setText(QString());
        MainWindow* main = MainWindow::instance();
        QCOMPARE(main->Form_Load(), -1);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().first().caption, QStringLiteral("Error in ExcludeBackSlash"));
        QCOMPARE(main->DownloadPath, QStringLiteral("/"));
    }

    // Exit asks for confirmation only when a row is pending or downloading; finished and cancelled
    // rows, including the one with a trailing space, close without a question.
    void unloadConfirmation_data() {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<bool>("asked");
        QTest::newRow("no rows") << QStringList() << false;
        QTest::newRow("finished only")
            << QStringList{QStringLiteral("Finished! "), QStringLiteral("Cancelled!")} << false;
        QTest::newRow("pending") << QStringList{QStringLiteral("Pending...")} << true;
        QTest::newRow("downloading") << QStringList{QStringLiteral("Downloading (45%)")} << true;
    }
    void unloadConfirmation() {
        QFETCH(QStringList, statuses);
        QFETCH(bool, asked);
        MainWindow* main = loadMain(TestEnvironment::deliveredSetting());
        QVERIFY(main);
        for (const QString& s : statuses)
            addRow(main, s);
        // Capture is started so that the test can check it is stopped by the close and kept by a
        // refused close.
        main->tmrStart_Timer();
        // Without the capture helper here, starting capture says so once; that warning is not
        // what this test counts.
        QCOMPARE(MessageBox::shown().size(), main->CaptureFailed ? 1 : 0);
        MessageBox::clearShown();
        // Answering No makes close() return false and leaves the window, the rows, capture and the
        // options window in place without calling the end handler; Yes is queued for the second
        // close.
        if (asked) {
            MessageBox::queueAnswer(QMessageBox::No);
            QVERIFY(!main->close());
            QCOMPARE(MessageBox::shown().size(), 1);
            QCOMPARE(MessageBox::shown().first().text,
                     QStringLiteral("Are you sure you want to exit?\nSome jobs are running?"));
            QVERIFY(main->isVisible());
            QCOMPARE(main->listviewDownload->topLevelItemCount(), int(statuses.size()));
            QVERIFY(main->Sniffer1->isCapturing());
            QVERIFY(OptionsWindow::isLoaded());
            QVERIFY(endCodes.isEmpty());
            MessageBox::clearShown();
            MessageBox::queueAnswer(QMessageBox::Yes);
        }
        // An accepted close stops capture, disables the tray icon, unloads the options window and
        // ends with code 0.
        QVERIFY(main->close());
        QCOMPARE(MessageBox::shown().size(), asked ? 1 : 0);
        QVERIFY(!main->Sniffer1->isCapturing());
        QVERIFY(!main->TaskBarIcon1->Enabled());
        QVERIFY(!OptionsWindow::isLoaded());
        QCOMPARE(endCodes, QList<int>{0});
    }

    // Copies a sleep program under the converter's file name and starts two copies, so closing
    // must end every process of that name, not just the first. The test is skipped when such a
    // process already runs, since closing would end it too.
    void unloadEndsConverters() {
        if (SystemIntegration::isProcessRunning(QStringLiteral("avformat.dll"), false))
            QSKIP("a converter of this user is running already");
        const QString image = env->root() + QStringLiteral("/avformat.dll");
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), image));
        QProcess first, second;
        first.start(image, {QStringLiteral("60")});
        second.start(image, {QStringLiteral("60")});
        QVERIFY(first.waitForStarted());
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY(SystemIntegration::isProcessRunning(QStringLiteral("avformat.dll"), false));
        MainWindow* main = loadMain(TestEnvironment::deliveredSetting());
        QVERIFY(main);
        QVERIFY(main->close());
        QVERIFY(!SystemIntegration::isProcessRunning(QStringLiteral("avformat.dll"), false));
        QVERIFY(first.waitForFinished(5000));
        QVERIFY(second.waitForFinished(5000));
    }

    // A second click on the guide button keeps it checked and the guide shown, so the two buttons
    // select pages instead of toggling.
    void navigation() {
        MainWindow* main = loadMain(TestEnvironment::deliveredSetting());
        QVERIFY(main);
        main->BtnGUIDE->click();
        QVERIFY(main->ImgGUIDE->isVisible());
        QVERIFY(!main->frameDownload->isVisible());
        QVERIFY(main->BtnGUIDE->isChecked());
        QVERIFY(!main->BtnDownload->isChecked());
        main->BtnGUIDE->click();
        QVERIFY(main->BtnGUIDE->isChecked());
        QVERIFY(main->ImgGUIDE->isVisible());
        main->BtnDownload->click();
        QVERIFY(main->frameDownload->isVisible());
        QVERIFY(main->BtnDownload->isChecked());
        QVERIFY(!main->BtnGUIDE->isChecked());
    }

    // The close-to-tray box takes effect as soon as it is checked, without Apply. Exit then only
    // hides the window, a left click on the tray icon shows it again, and once the box is
    // unchecked Exit ends with code 0.
    void trayOptionsHideInsteadOfClosing() {
        MainWindow* main = loadMain(TestEnvironment::deliveredSetting());
        QVERIFY(main);
        OptionsWindow::instance()->chkClosetoTray->setChecked(true); // live before Apply
        main->btnExit->click();
        QVERIFY(main->isHidden());
        QVERIFY(endCodes.isEmpty());
        main->TaskBarIcon1_LeftClick();
        QVERIFY(main->isVisible());
        OptionsWindow::instance()->chkClosetoTray->setChecked(false);
        main->btnExit->click();
        QCOMPARE(endCodes, QList<int>{0});
    }
};

// Each private slot runs in declaration order, with init() and cleanup() around every test
// function and data row.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
