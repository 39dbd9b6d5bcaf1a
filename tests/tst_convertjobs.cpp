// Conversion jobs: the conversion control's naming and progress, and a download whose job names
// a format, converted by the real converter adapter once it has arrived from a real HTTP server.
#include "app/Startup.h"
#include "convert/ConversionRun.h"
#include "convert/FormatProfiles.h"
#include "platform/Application.h"
#include "platform/FileNaming.h"
#include "platform/SingleInstance.h"
#include "support/ProcessProbe.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "ui/FileDialogs.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/NewConvertDialog.h"
#include "ui/NewDownloadDialog.h"
#include "ui/OptionsWindow.h"
#include "ui/PictureButton.h"
#include "ui/SkinnedComboBox.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Column indexes of a job row, used with QTreeWidgetItem::text to read cells, so their order has
// to match the columns of listviewDownload: Name is 0, Status is 3, Action is 9.
enum Col { Name, Size, Completed, Status, Speed, Path, URL, OrignalName, ConvertType, Action };

// The caption of the WMV profile as the convert combo boxes list it. The same text is passed to
// ConversionRun as the target format, and it is what the convert dialog is expected to select for
// a video input.
const QString Wmv = QStringLiteral("WMV - Windows Media Video (*.wmv)");

// Runs the ffmpeg tool found on the search path with the caller's arguments after fixed options:
// it reads no stdin, logs errors only and overwrites its output. The result is true only if the
// process finished within 60 seconds with exit code 0. A missing binary or a timeout gives false,
// which fails initTestCase.
bool runFfmpeg(const QStringList& arguments) {
    QProcess ffmpeg;
    // Standard output and standard error go to one channel, which is never read. Only the exit
    // code decides the result.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                             QStringLiteral("error"), QStringLiteral("-y")} +
                     arguments);
    // waitForFinished is false if the process never started or took longer than 60000 ms. In that
    // case exitCode is not consulted.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// A small Flash video clip: test pattern and a tone. Every frame a key frame at full quality
// makes even 2 seconds large enough to be offered for download.
bool makeClip(const QString& path, int seconds, bool dense) {
    // Both generated inputs get this duration, so the video and audio streams end at the same
    // second.
    const QString d = QString::number(seconds);
    // Builds two lavfi inputs, a 160x120 test pattern at 25 fps and a 440 Hz sine, and encodes
    // them as flv video with mp3 audio. For a dense clip it uses -q:v 1 and -g 1, so every frame
    // is a key frame at best quality. Otherwise it uses -q:v 6 and a key frame every 250 frames,
    // which at 25 fps is one every 10 seconds.
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=160x120:rate=25:duration=") + d,
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=440:sample_rate=22050:duration=") + d,
                      QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-q:v"),
                      dense ? QStringLiteral("1") : QStringLiteral("6"), QStringLiteral("-g"),
                      dense ? QStringLiteral("1") : QStringLiteral("250"), QStringLiteral("-c:a"),
                      QStringLiteral("libmp3lame"), path});
}

// Turns a byte count into the job list's megabyte text with two decimals. For example, 740000 /
// 1048576 = 0.7057 gives "0.71MB", and 1048576 gives "1.00MB". The Completed and Size cells are
// compared against this.
QString megabytes(qint64 bytes) {
    return QString::asprintf("%.2fMB", double(bytes) / 1024 / 1024);
}

} // namespace

// Runs the conversion tests. Each test function gets a fresh environment, converter copy and HTTP
// server from init, and cleanup checks that no child process has outlived it.
class tst_ConvertJobs : public QObject {
    Q_OBJECT
private:
    // The directory is created once for the whole class. initTestCase writes the two clips into
    // it, and they are removed when the test object is destroyed.
    QTemporaryDir fixtures;
    QString clip;     // 2 seconds
    QString longClip; // long enough to be stopped while it converts
    // env and server are replaced in init before every test function, so no test sees another's
    // settings, files or routes.
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<TestHttpServer> server;
    // Set by loadMain and cleared in cleanup after MainWindow::destroy; this class does not delete
    // the window itself.
    MainWindow* main = nullptr;

    // Puts a copy of avformat.dll from the built application's folder into the test environment's
    // application folder. The conversions below find it there once Application::setFolder points
    // at env->appFolder().
    void installConverter() {
        QFile::copy(TestEnvironment::builtAppFolder() + QStringLiteral("avformat.dll"),
                    env->appFolder() + QStringLiteral("avformat.dll"));
        // Sets owner read, write and execute on the copy, whatever permissions the source file
        // had.
        QFile::setPermissions(env->appFolder() + QStringLiteral("avformat.dll"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Edits the delivered settings text by exact line replacement before writing it. A default
    // line that is not present is simply left as it was. Returns nullptr when Form_Load does not
    // return -1, which is why every caller wraps it in QVERIFY.
    MainWindow* loadMain(bool deleteOriginal, int maxJobs = 3) {
        QByteArray ini = TestEnvironment::deliveredSetting();
        // For example, convertDialogJobs passes 1, so a second job has to wait for the first to
        // end.
        ini.replace("Max simultaneous jobs=3",
                    "Max simultaneous jobs=" + QByteArray::number(maxJobs));
        ini.replace("Delete the original file after conversion=0",
                    "Delete the original file after conversion=" +
                        QByteArray(deleteOriginal ? "1" : "0"));
        // Small fixtures are to be offered, and jobs start at once.
        ini.replace("Enable Advertising Filter=1", "Enable Advertising Filter=0");
        // With this set to 1, a job accepted in the new-download dialog starts transferring
        // without a further command.
        ini.replace("Download immediately=0", "Download immediately=1");
        env->writeSetting(ini);
        // The options window is instantiated before the main window is loaded. dialogRules reads
        // its txtDownloadPath through the same instance.
        OptionsWindow::instance();
        main = MainWindow::instance();
        if (main->Form_Load() != -1)
            return nullptr;
        // The start timer is stopped right after the load, so it fires no tick during the test.
        main->tmrStart->stop();
        return main;
    }

    // Asks the main window to pop a download window for the server URL. It then polls up to 500
    // times with 10 ms waits (5 s) for a loaded, visible dialog whose lblURL shows that URL. qWait
    // keeps the event loop running, so the HTTP probe can complete. The result is nullptr on
    // timeout.
    NewDownloadDialog* offer(const QString& path) {
        main->PopDownloadWindow(server->url(path), QString());
        for (int i = 0; i < 500; ++i) {
            for (NewDownloadDialog* d : main->findChildren<NewDownloadDialog*>()) {
                if (d->IsLoaded() && d->isVisible() && d->lblURL->text() == server->url(path))
                    return d;
            }
            QTest::qWait(10);
        }
        return nullptr;
    }

    // The convert dialog the convert button opens, with input chosen through "Browse".
    NewConvertDialog* openConvertDialog(const QString& input) {
        // The count before the click lets the helper tell the new dialog apart when another
        // convert dialog is already open.
        const int before = int(visibleConvertDialogs().size());
        main->BtnConvert->click();
        const QList<NewConvertDialog*> open = visibleConvertDialogs();
        // The convert button has to open exactly one new dialog before click() returns; otherwise
        // the helper gives nullptr. The new one is taken as the last in the list.
        if (open.size() != before + 1)
            return nullptr;
        NewConvertDialog* dialog = open.last();
        if (!input.isEmpty()) {
            // The answer is queued before the click, so the file dialog that Command_addfile opens
            // returns input instead of waiting for a user.
            FileDialogs::queueAnswer(input);
            dialog->Command_addfile->click();
        }
        return dialog;
    }

    QList<NewConvertDialog*> visibleConvertDialogs() const {
        QList<NewConvertDialog*> list;
        for (NewConvertDialog* d : main->findChildren<NewConvertDialog*>())
            if (d->IsLoaded() && d->isVisible())
                list << d;
        return list;
    }

    // Asks ProcessProbe for the children of this test process. An empty list means no converter is
    // left running; the ffmpeg runs from makeClip have already been waited for.
    bool noChildProcess() const {
        return ProcessProbe::ChildrenOf(QCoreApplication::applicationPid()).isEmpty();
    }

private slots:
    // Message boxes are answered automatically. The end-process handler is replaced with one that
    // does nothing, so a call to it during a test does not end the test runner.
    void initTestCase() {
        MessageBox::setAutomatic(true);
        Startup::setEndProcessHandler([](int) {});
        QVERIFY(fixtures.isValid());
        clip = fixtures.filePath(QStringLiteral("clip.flv"));
        longClip = fixtures.filePath(QStringLiteral("long.flv"));
        // Both clips must be generated: 2 s dense and 30 s sparse. Without a working ffmpeg,
        // initTestCase fails and no test function runs.
        QVERIFY(makeClip(clip, 2, true));
        QVERIFY(makeClip(longClip, 30, false));
    }
    void init() {
        env = std::make_unique<TestEnvironment>();
        env->installApplication();
        env->useInProcess();
        installConverter();
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->listen());
        // Clears the record of shown message boxes, so a test sees only the ones it caused.
        MessageBox::clearShown();
    }
    // Teardown in order: the main window, the options window and the single-instance hold are
    // released first. Then posted deferred deletes are flushed so deleteLater'd dialogs are really
    // gone. Then the server is dropped and queued file answers are cleared. Last, a converter left
    // running by the test fails the check on child processes.
    void cleanup() {
        MainWindow::destroy();
        main = nullptr;
        OptionsWindow::unload();
        SingleInstance::release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.reset();
        FileDialogs::clearAnswers();
        QVERIFY(noChildProcess());
    }

    // The output name is the text before the input's first dot plus the first free "(n)" number.
    // With "clip.part1.flv" the base is "clip", and since clip(1).wmv exists the result is
    // clip(2).wmv. With "clip" there is no dot, so the base is empty and the result is "(1).wmv".
    void outputNames_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first free number")
            << "clip.part1.flv" << QStringList{"clip(1).wmv"} << "clip(2).wmv";
        QTest::newRow("no dot: empty base") << "clip" << QStringList{} << "(1).wmv";
    }
    void outputNames() {
        QFETCH(QString, input);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // The trailing slash matters because reserveTarget's folder argument and the expected
        // paths are built by plain concatenation.
        const QString folder = dir.path() + u'/';
        for (const QString& name : existing) {
            // Opening for writing creates an empty file that occupies the name; the QFile closes
            // it when it goes out of scope.
            QFile f(folder + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        ConversionRun control;
        // The spy proves that reserving a name emits no progress signal.
        QSignalSpy progress(&control, &ConversionRun::progress);
        control.reserveTarget(Wmv, folder + input, folder);
        QCOMPARE(control.targetFileName(), expected);
        QCOMPARE(control.targetFile(), folder + expected);
        // The name is taken on disk although nothing converts, and no event was raised.
        QVERIFY(QFileInfo(folder + expected).isFile());
        QCOMPARE(progress.count(), 0);
    }

    // convertingText(gross, current) gives the percentage text. With gross 20 and current 9, 9/20
    // is 45%. With gross 0, the row name gives 120 s as the duration, so 1 s shows 1%. With
    // current 12 beyond gross 10, the text stops at 100%.
    void convertingText_data() {
        QTest::addColumn<int>("gross");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("text");
        QTest::newRow("start, no duration: 120 s") << 0 << 1 << "Converting (1%)";
        QTest::newRow("middle") << 20 << 9 << "Converting (45%)";
        QTest::newRow("beyond the end") << 10 << 12 << "Converting (100%)";
    }
    void convertingText() {
        QFETCH(int, gross);
        QFETCH(int, current);
        QFETCH(QString, text);
        QCOMPARE(ConversionRun::convertingText(gross, current), text);
    }

    // Progress rises to the end; a second call while one runs returns at once without events;
    // after an error the control takes a new job.
    void controlConvertsAndStops() {
        QTemporaryDir dir;
        const QString folder = dir.path() + u'/';
        Application::setFolder(env->appFolder());
        ConversionRun control;
        QList<int> seconds;
        QStringList status;
        bool nestedReturnedAtOnce = false;
        // On the second progress event, the handler calls start again while the first run is still
        // active. The spy on this nested call must stay empty, showing that a busy control returns
        // at once.
        connect(&control, &ConversionRun::progress, this, [&](qint32, qint32 current) {
            seconds << current;
            if (seconds.size() == 2) {
                QSignalSpy nested(&control, &ConversionRun::progress);
                control.start(Wmv, clip, folder);
                nestedReturnedAtOnce = nested.isEmpty();
            }
        });
        connect(&control, &ConversionRun::status, this, [&](const QString& s) { status << s; });
        // start returns only after the conversion has ended, so status, succeeded and the output
        // file can be checked on the next lines without waiting.
        control.start(Wmv, clip, folder);
        QCOMPARE(status, QStringList{"Done"});
        QVERIFY(control.succeeded());
        QVERIFY(nestedReturnedAtOnce);
        // The first progress value is the 1 s the start reports. Only the values after it come
        // from the converter.
        QCOMPARE(seconds.first(), 1);
        // The start shows 1 s; the converter's own times follow and only rise.
        QVERIFY(std::is_sorted(seconds.begin() + 1, seconds.end()));
        QVERIFY(seconds.last() >= 1);
        // The folder was empty, so the first free number gives clip(1).wmv.
        QVERIFY(QFileInfo(folder + "clip(1).wmv").size() > 0);

        // A stop while it converts ends with "Cancelled" and no converter left.
        ConversionRun stopped;
        QStringList stoppedStatus;
        connect(&stopped, &ConversionRun::status, this,
                [&](const QString& s) { stoppedStatus << s; });
        // Stops from inside the progress handler once the converter reports 2 s or more. The 30 s
        // clip keeps the converter running well past that point.
        connect(&stopped, &ConversionRun::progress, this, [&](qint32, qint32 current) {
            if (current >= 2)
                stopped.stop();
        });
        stopped.start(Wmv, longClip, folder);
        QVERIFY(!stoppedStatus.isEmpty());
        QCOMPARE(stoppedStatus.last(), QStringLiteral("Cancelled"));
        QVERIFY(!stopped.succeeded());
        // After a cancel the reserved target name is no longer held by the control.
        QVERIFY(stopped.targetFileName().isEmpty());
        QVERIFY(noChildProcess());

        // An input that is missing is an engine error; the control is free again afterwards.
        ConversionRun failing;
        // Pointing the application folder at a directory without avformat.dll makes start fail at
        // once. It emits a single status that begins "Unable to locate", and busy() is false
        // again. The folder is set back afterwards because Application::setFolder changes a
        // global.
        Application::setFolder(dir.path()); // no converter here
        QSignalSpy failed(&failing, &ConversionRun::status);
        failing.start(Wmv, clip, folder);
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().first().toString().startsWith("Unable to locate"));
        QVERIFY(!failing.busy());
        Application::setFolder(env->appFolder());
    }

    void dialogRules() {
        QVERIFY(loadMain(false));
        NewConvertDialog* dialog = openConvertDialog(QString());
        QVERIFY(dialog);
        // The title is compared exactly as the dialog spells it.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Creat New Convert"));
        QCOMPARE(
            dialog->txtOutputPath->text(),
            FileNaming::normalizeFolderPath(OptionsWindow::instance()->txtDownloadPath->text()));
        QCOMPARE(dialog->ComboConvertType->text(), QString());
        // Before any input is given, no format is selected and the combo holds 26 entries.
        QCOMPARE(dialog->ComboConvertType->count(), 26);
        // Video input: the first separator is moved to entry 1.
        dialog->txtInputFile->setText(clip);
        QCOMPARE(dialog->ComboConvertType->text(), Wmv);
        // Choosing a separator selects entry 1 as well.
        dialog->ComboConvertType->setText(dialog->ComboConvertType->itemText(0));
        QCOMPARE(dialog->ComboConvertType->text(), Wmv);
        // Audio input, whatever its case: the audio list, MP3 first; a later video input keeps it.
        dialog->txtInputFile->setText(QStringLiteral("/music/SONG.MP3"));
        QCOMPARE(dialog->ComboConvertType->text(),
                 QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"));
        QCOMPARE(dialog->ComboConvertType->items(), FormatProfiles::AudioList());
        dialog->txtInputFile->setText(clip);
        QCOMPARE(dialog->ComboConvertType->items(), FormatProfiles::AudioList());
        // The folder: trimmed and normalised; a cancelled choice gives the download folder.
        FileDialogs::queueAnswer(QStringLiteral("  /tmp/a*b  "));
        dialog->BtnBrowse->click();
        QCOMPARE(dialog->txtOutputPath->text(), QStringLiteral("/tmp/a_b/"));
        FileDialogs::queueAnswer(QString());
        dialog->BtnBrowse->click();
        QCOMPARE(
            dialog->txtOutputPath->text(),
            FileNaming::normalizeFolderPath(OptionsWindow::instance()->txtDownloadPath->text()));
        // Without an existing input Convert adds nothing and the dialog stays.
        dialog->txtInputFile->setText(QStringLiteral("/no/such/file.flv"));
        dialog->btnConvert->click();
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 0);
        QVERIFY(dialog->isVisible());
        // Cancel unloads the dialog, not just hides it.
        dialog->btnCancel->click();
        QVERIFY(!dialog->IsLoaded());
    }

    // Two conversions of one input in the same second with one slot: distinct keys and numbered
    // names, the second waits and starts when the first has finished.
    void convertDialogJobs() {
        // One simultaneous job, so the second conversion has to wait in "Pending..." until the
        // first ends.
        QVERIFY(loadMain(false, 1));
        QTemporaryDir out;
        const QString folder = out.path() + u'/';
        QList<QTreeWidgetItem*> rows;
        QStringList seen;
        // itemChanged fires for every cell write, so the handler keeps only Status changes of row
        // 0 and skips repeats. This keeps a short-lived text such as "Converting (1%)" on record
        // even if the polling below never sees it.
        connect(main->listviewDownload, &QTreeWidget::itemChanged, this,
                [&](QTreeWidgetItem* changed, int column) {
                    if (column == Status && changed == main->listviewDownload->topLevelItem(0) &&
                        (seen.isEmpty() || seen.last() != changed->text(Status)))
                        seen << changed->text(Status);
                });
        // Both dialogs take the same input and the same folder within moments, so the two rows
        // must still get distinct keys and distinct numbered names.
        for (int i = 0; i < 2; ++i) {
            NewConvertDialog* dialog = openConvertDialog(clip);
            QVERIFY(dialog);
            // The folder answer has to be queued before Browse is clicked.
            FileDialogs::queueAnswer(folder);
            dialog->BtnBrowse->click();
            dialog->btnConvert->click();
            QVERIFY(!dialog->isVisible());
        }
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 2);
        QTreeWidgetItem* first = main->listviewDownload->topLevelItem(0);
        QTreeWidgetItem* second = main->listviewDownload->topLevelItem(1);
        QVERIFY(MainWindow::RowKey(first) != MainWindow::RowKey(second));
        QCOMPARE(first->text(Name), QStringLiteral("clip(1).wmv"));
        QCOMPARE(second->text(Name), QStringLiteral("clip(2).wmv"));
        QCOMPARE(first->text(Action), QStringLiteral("Convert"));
        QCOMPARE(first->text(Size), QStringLiteral("0.00MB")); // 0.4 MB to whole megabytes
        QCOMPARE(first->text(OrignalName), clip);
        QCOMPARE(second->text(Status), QStringLiteral("Pending..."));
        // The second row leaves "Pending..." only after the first finishes. The finished text
        // carries a trailing space.
        QTRY_COMPARE_WITH_TIMEOUT(second->text(Status), QStringLiteral("Finished! "), 20000);
        QCOMPARE(first->text(Status), QStringLiteral("Finished! "));
        QVERIFY2(seen.contains("Converting (1%)"), qPrintable(seen.join('|')));
        // Once finished, both Completed and Size show the output file's own size, not the input's.
        for (QTreeWidgetItem* row : {first, second}) {
            const qint64 bytes = QFileInfo(folder + row->text(Name)).size();
            QVERIFY(bytes > 0);
            QCOMPARE(row->text(Completed), megabytes(bytes));
            QCOMPARE(row->text(Size), megabytes(bytes));
        }
        QCOMPARE(main->ProcessCount(), 0);
        // WorkingForms empties after the conversions return, later than the status change, hence
        // QTRY.
        QTRY_COMPARE(main->WorkingForms.Count(), 0);
    }

    // Stop while converting: "Cancelled!", the slot free and no converter left; Resume converts
    // the row again into its own output name.
    void stopAndResumeConversion() {
        QVERIFY(loadMain(false));
        QTemporaryDir out;
        NewConvertDialog* dialog = openConvertDialog(longClip);
        QVERIFY(dialog);
        FileDialogs::queueAnswer(out.path());
        dialog->BtnBrowse->click();
        bool stopped = false;
        // Stops at the first Converting text other than the initial 1%, that is, once the
        // converter has reported real time. The flag keeps the handler from clicking Stop again
        // when the stop itself rewrites the status.
        connect(main->listviewDownload, &QTreeWidget::itemChanged, this,
                [&](QTreeWidgetItem* changed, int column) {
                    if (!stopped && column == Status &&
                        changed->text(Status).startsWith("Converting (") &&
                        changed->text(Status) != QStringLiteral("Converting (1%)")) {
                        stopped = true;
                        main->SpeedBtnStop->click();
                    }
                });
        dialog->btnConvert->click();
        // The row exists as soon as Convert is clicked, while the conversion is still running.
        QTreeWidgetItem* item = main->listviewDownload->topLevelItem(0);
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 20000);
        // Waiting for WorkingForms to empty ensures the nested conversion has returned before its
        // row is checked.
        QTRY_COMPARE(main->WorkingForms.Count(), 0);
        QCOMPARE(item->text(Status), QStringLiteral("Cancelled!"));
        QCOMPARE(main->ProcessCount(), 0);
        QTRY_VERIFY(noChildProcess());
        const QString name = item->text(Name);
        // long.flv gives the base "long", and the empty folder makes it long(1).wmv.
        QCOMPARE(name, QStringLiteral("long(1).wmv"));

        // ListItemClick is called as a click would call it, so the command buttons reflect the
        // cancelled row.
        main->listviewDownload->setCurrentItem(item);
        main->ListItemClick(item);
        QVERIFY(main->SpeedBtnStart->isEnabled());
        main->SpeedBtnStart->click();
        QTRY_COMPARE_WITH_TIMEOUT(item->text(Status), QStringLiteral("Finished! "), 30000);
        // Resume reuses the row's name and row: no long(2).wmv and no second row.
        QCOMPARE(item->text(Name), name);
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 1);
        QVERIFY(QFileInfo(out.path() + u'/' + name).size() > 0);
        QCOMPARE(main->ProcessCount(), 0);
    }

    // Delete while the converter runs: the row goes, the converter ends, the dialog goes only
    // once its conversion has returned.
    void deleteWhileConverting() {
        QVERIFY(loadMain(false));
        QTemporaryDir out;
        NewConvertDialog* dialog = openConvertDialog(longClip);
        QVERIFY(dialog);
        FileDialogs::queueAnswer(out.path());
        dialog->BtnBrowse->click();
        bool deleted = false;
        connect(main->listviewDownload, &QTreeWidget::itemChanged, this,
                [&](QTreeWidgetItem* changed, int column) {
                    if (!deleted && column == Status &&
                        changed->text(Status).startsWith("Converting (") &&
                        changed->text(Status) != QStringLiteral("Converting (1%)")) {
                        deleted = true;
                        // Delete acts on the current item, so the row that is converting is made
                        // current first.
                        main->listviewDownload->setCurrentItem(changed);
                        main->SpeedBtnDelete->click();
                    }
                });
        dialog->btnConvert->click();
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
        // The convert dialog is deleted only after its conversion returns, hence the wait.
        QTRY_VERIFY(main->findChildren<NewConvertDialog*>().isEmpty());
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 0);
        QCOMPARE(main->ProcessCount(), 0);
        QCOMPARE(main->WorkingForms.Count(), 0);
        QTRY_VERIFY(noChildProcess());
    }

    // A download whose job names a format is converted when it has arrived; the original goes
    // only when the option asks for it and the conversion succeeded.
    void downloadThenConvert_data() {
        QTest::addColumn<bool>("deleteOriginal");
        QTest::addColumn<bool>("realVideo");
        QTest::newRow("kept") << false << true;
        QTest::newRow("deleted") << true << true;
        QTest::newRow("failed conversion keeps the original") << true << false;
    }
    void downloadThenConvert() {
        QFETCH(bool, deleteOriginal);
        QFETCH(bool, realVideo);
        QVERIFY(loadMain(deleteOriginal));
        // The checkbox has to reflect the edited setting; otherwise the deletion checks below
        // would test nothing.
        QCOMPARE(OptionsWindow::instance()->chkDeleteOriginalFile->isChecked(), deleteOriginal);
        TestHttpServer::Response r;
        if (realVideo)
            r.bodyFile = clip;
        else
            r.generatedSize = 300000; // not a video: the converter fails
        server->setRoute(QStringLiteral("/v/movie.flv"), r);
        NewDownloadDialog* dialog = offer(QStringLiteral("/v/movie.flv"));
        QVERIFY(dialog);
        // Choosing WMV in the new-download dialog names the format the finished download is
        // converted to.
        dialog->ComboConvertType->setText(Wmv);
        dialog->txtSaveName->setFocus();
        QTest::keyClick(dialog->txtSaveName, Qt::Key_Return);
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 1);
        QTreeWidgetItem* item = main->listviewDownload->topLevelItem(0);
        // Captured before the conversion renames the row, so this is the downloaded file's path.
        const QString original = main->DownloadPath + item->text(Name);
        // The conversion runs in a loop nested below the timer: its texts are caught as written.
        QStringList seen;
        connect(main->listviewDownload, &QTreeWidget::itemChanged, this,
                [&](QTreeWidgetItem* changed, int column) {
                    if (changed == item && column == Status &&
                        (seen.isEmpty() || seen.last() != item->text(Status)))
                        seen << item->text(Status);
                });
        // Both end states contain "!" ("Finished! " and "Cancelled!"), so this waits for whichever
        // comes.
        QTRY_VERIFY_WITH_TIMEOUT(item->text(Status).contains("!"), 20000);
        QCOMPARE(main->ProcessCount(), 0);
        QTRY_COMPARE(main->WorkingForms.Count(), 0);
        if (!realVideo) {
            // A failed conversion ends as "Cancelled!" with a tooltip explaining it, and the
            // original stays even though deletion was asked for.
            QCOMPARE(item->text(Status), QStringLiteral("Cancelled!"));
            QVERIFY(!item->toolTip(Status).isEmpty());
            QVERIFY(QFileInfo::exists(original));
            return;
        }
        QCOMPARE(item->text(Status), QStringLiteral("Finished! "));
        const QStringList converting = seen.filter("Converting (");
        QVERIFY2(!converting.isEmpty(), qPrintable(seen.join('|')));
        QCOMPARE(converting.first(), QStringLiteral("Converting (1%)"));
        QCOMPARE(seen.last(), QStringLiteral("Finished! "));
        // The first free numbered name beside the download, from the name before its first dot.
        const QString expected =
            QFileInfo(original).fileName().section(u'.', 0, 0) + QStringLiteral("(1).wmv");
        QCOMPARE(item->text(Name), expected);
        const QString converted = main->DownloadPath + expected;
        QVERIFY(QFileInfo(converted).size() > 0);
        QCOMPARE(item->text(Completed), megabytes(QFileInfo(converted).size()));
        QCOMPARE(item->text(Size), item->text(Completed));
        // The original is gone exactly when deletion was asked for, because this conversion
        // succeeded.
        QCOMPARE(QFileInfo::exists(original), !deleteOriginal);

        // "Convert Selected Item" offers the finished row's file in a new convert dialog.
        main->listviewDownload->setCurrentItem(item);
        main->ListItemClick(item);
        // Only after ListItemClick does the menu reflect the finished row, enabling Convert
        // Selected Item.
        QVERIFY(main->mnuConvert->isEnabled());
        main->mnuConvert->trigger();
        // Triggering the menu item must open exactly one convert dialog, whose input is the
        // converted file.
        const QList<NewConvertDialog*> open = visibleConvertDialogs();
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.first()->txtInputFile->text(), converted);
        open.first()->btnCancel->click();
    }
};

// QTEST_MAIN creates the application object and runs every private slot in order. The moc include
// is needed because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(tst_ConvertJobs)
#include "tst_convertjobs.moc"
