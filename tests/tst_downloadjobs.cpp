// ctest: serial
// Runs alone: closing the main window ends every converter process of the user.
// The download pipeline in the real windows: a probed file is offered in the new-download
// dialog, accepted into the job list, scheduled, run against a real HTTP server and commanded
// from the buttons, the menu and double clicks.
#include "app/Startup.h"
#include "download/HttpDownloader.h"
#include "platform/Application.h"
#include "platform/DesktopShell.h"
#include "platform/SingleInstance.h"
#include "platform/SystemIntegration.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "ui/FileDialogs.h"
#include "ui/JobListHeader.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/NewDownloadDialog.h"
#include "ui/OptionsWindow.h"
#include "ui/PictureButton.h"
#include "ui/SkinnedComboBox.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <sys/resource.h>

namespace {

// 1048576 bytes, which the job list shows as "1.00MB".
constexpr qint64 MiB = 1024 * 1024;

// The same column indexes as the conversion tests, plus SizeSave at index 10.
enum Col {
    Name,
    Size,
    Completed,
    Status,
    Speed,
    Path,
    URL,
    OrignalName,
    ConvertType,
    Action,
    SizeSave
};

// One intercepted desktop shell call. contextMenuAndShell compares the recorded action and path to
// what each command should ask for.
struct ShellRequest {
    DesktopShell::Action action;
    QString path;
};

} // namespace

class tst_DownloadJobs : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<TestHttpServer> server;
    MainWindow* main = nullptr;
    // Filled by the handler installed in initTestCase and cleared in init. shellSucceeds is what
    // the handler answers; false makes the shell report that it could not carry out a request.
    QList<ShellRequest> shell;
    bool shellSucceeds = true;

    // downloadNow replaces the value of "Download immediately". An empty array leaves the key with
    // no value, which keysWorkFromEveryField uses for "no stored choice".
    MainWindow* loadMain(int maxJobs = 3, const QByteArray& downloadNow = "1") {
        QByteArray ini = TestEnvironment::deliveredSetting();
        ini.replace("Max simultaneous jobs=3",
                    "Max simultaneous jobs=" + QByteArray::number(maxJobs));
        ini.replace("Download immediately=0", "Download immediately=" + downloadNow);
        env->writeSetting(ini);
        // The monitored types are reset to the defaults on each load, so a change made during one
        // test does not carry into the next.
        Startup::MonitoredFileTypes = Startup::DefaultMonitoredFileTypes;
        OptionsWindow::instance();
        main = MainWindow::instance();
        if (main->Form_Load() != -1)
            return nullptr;
        main->tmrStart->stop(); // no capture here: the tests feed the texts themselves
        return main;
    }

    // A generated body of size bytes under path; slow servers send 64 KiB every delay ms.
    void route(const QString& path, qint64 size, int chunkDelayMs = 0, int delayMs = 0) {
        // setRoute replaces any earlier answer for the path. stopWhileConnectingCancelsTheTransfer
        // relies on this to answer the probe quickly but delay the download.
        TestHttpServer::Response r;
        r.generatedSize = size;
        r.chunkDelayMs = chunkDelayMs;
        r.delayMs = delayMs;
        server->setRoute(path, r);
    }

    // Dialogs that were deleteLater'd or hidden are left out, so only those a user could still see
    // are counted.
    QList<NewDownloadDialog*> openDialogs() const {
        QList<NewDownloadDialog*> list;
        for (NewDownloadDialog* d : main->findChildren<NewDownloadDialog*>()) {
            if (d->IsLoaded() && d->isVisible())
                list << d;
        }
        return list;
    }

    // Each probe and each download is one request to the server. Counting them shows whether a
    // probe or a transfer happened.
    int requestsFor(const QString& path) const {
        int n = 0;
        for (const TestHttpServer::Request& r : server->requests())
            n += r.path() == path;
        return n;
    }

    // Offers path and waits for its dialog.
    NewDownloadDialog* offer(const QString& path) {
        // Waits up to 400 × 10 ms = 4 s for the number of open dialogs to change. It then returns
        // the one showing this URL, or nullptr if none does.
        const int before = int(openDialogs().size());
        main->PopDownloadWindow(server->url(path), QString());
        for (int i = 0; i < 400 && openDialogs().size() == before; ++i)
            QTest::qWait(10);
        for (NewDownloadDialog* d : openDialogs()) {
            if (d->lblURL->text() == server->url(path))
                return d;
        }
        return nullptr;
    }

    // Offers path and gives the probe time to report: no dialog may open.
    bool offerOpensNothing(const QString& path) {
        // Waits up to 4 s for the probe request to reach the server, then 250 ms more for its
        // reply to be judged. The result is true if the dialog count is unchanged. If no request
        // arrives, the 4 s run out and the count is compared anyway.
        const int before = requestsFor(path);
        const int dialogs = int(openDialogs().size());
        main->PopDownloadWindow(server->url(path), QString());
        for (int i = 0; i < 400 && requestsFor(path) == before; ++i)
            QTest::qWait(10);
        QTest::qWait(250);
        return openDialogs().size() == dialogs;
    }

    QTreeWidgetItem* row(int index) const { return main->listviewDownload->topLevelItem(index); }
    // A missing row gives an empty status, so polling a row that is not there yet does not crash.
    QString status(int index) const { return row(index) ? row(index)->text(Status) : QString(); }

    // Accepts with Return, as a user does.
    QTreeWidgetItem* accept(NewDownloadDialog* dialog) {
        // New rows are appended, so the accepted job is at index before. nullptr means Return did
        // not add exactly one row.
        const int before = main->listviewDownload->topLevelItemCount();
        // The dialog is activated first so the key click reaches its field the way a user's key
        // would.
        dialog->activateWindow();
        dialog->txtSaveName->setFocus();
        QTest::keyClick(dialog->txtSaveName, Qt::Key_Return);
        if (main->listviewDownload->topLevelItemCount() != before + 1)
            return nullptr;
        return row(before);
    }

    // setCurrentItem alone does not refresh the commands. ListItemClick is called as a mouse click
    // would call it.
    void select(int index) {
        main->listviewDownload->setCurrentItem(row(index));
        main->ListItemClick(row(index));
    }

    QPoint rowCenter(int index) const {
        return main->listviewDownload->visualItemRect(row(index)).center();
    }

    // An unreadable file gives the "<missing>" marker, so comparing it with the expected bytes
    // fails with a readable difference.
    static QByteArray fileBytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Nothing leaked once every job is over.
    void verifyIdle() {
        QCOMPARE(main->ProcessCount(), 0);
        QCOMPARE(main->WorkingForms.Count(), 0);
    }

private slots:
    void initTestCase() {
        MessageBox::setAutomatic(true);
        Startup::setEndProcessHandler([](int) {});
        // Every desktop shell request during the tests is recorded and answered with
        // shellSucceeds, so no real folder or player is opened.
        DesktopShell::setHandler([this](DesktopShell::Action action, const QString& path) {
            shell << ShellRequest{action, path};
            return shellSucceeds;
        });
    }
    void init() {
        env = std::make_unique<TestEnvironment>();
        env->installApplication();
        env->useInProcess();
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->listen());
        MessageBox::clearShown();
        shell.clear();
        shellSucceeds = true;
    }
    void cleanup() {
        MainWindow::destroy();
        main = nullptr;
        OptionsWindow::unload();
        SingleInstance::release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.reset();
        FileDialogs::clearAnswers();
    }

    void requestTextToFinishedFile() {
        QVERIFY(loadMain());
        route(QStringLiteral("/media/videoplayback.flv"), MiB);
        const QString url = server->url(QStringLiteral("/media/videoplayback.flv"));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server->port());
        // Feeds the text of a captured HTTP request the way the sniffer reports it: request line,
        // Host pointing at the local server, and a socketHandle line after the blank line.
        main->Sniffer1_OnPacket(
            QString::fromLatin1("GET /media/videoplayback.flv HTTP/1.1\r\nHost: " + host +
                                "\r\nAccept: */*\r\n\r\nsocketHandle: 21\r\n"));
        // The probe and the dialog take some event loop turns, so this waits up to 5 s for exactly
        // one dialog.
        QTRY_COMPARE_WITH_TIMEOUT(openDialogs().size(), qsizetype(1), 5000);
        NewDownloadDialog* dialog = openDialogs().first();

        QCOMPARE(dialog->windowTitle(), QStringLiteral("Creat New Download"));
        QCOMPARE(dialog->lblURL->text(), url);
        // Site "0" (the host 127.0.0.1) and the last ten characters of the name.
        QCOMPARE(dialog->txtSaveName->text(), QStringLiteral("0_ayback"));
        // The extension is carried in the name box's "Tag" property, without the dot.
        QCOMPARE(dialog->txtSaveName->property("Tag").toString(), QStringLiteral("flv"));
        const QString noConversion = QStringLiteral("Original Format(No Conversion)(*.flv)");
        QCOMPARE(dialog->ComboConvertType->text(), noConversion);
        // The first of the 27 entries is the file's own format and the second a separator line.
        QCOMPARE(dialog->ComboConvertType->count(), 27);
        QCOMPARE(dialog->ComboConvertType->itemText(0), noConversion);
        QCOMPARE(dialog->ComboConvertType->itemText(1),
                 QStringLiteral("-----------------General Video-------------------"));
        QCOMPARE(dialog->ComboTargetPath->text(), main->DownloadPath);
        QCOMPARE(dialog->ComboTargetPath->items(),
                 (QStringList{main->DownloadPath, QStringLiteral("Clear")}));
        QCOMPARE(dialog->lblFileSize->text(), QStringLiteral("File Size:1.00MB"));
        // The free space is shown in GB with up to two decimals. It is compared to the floor of a
        // fresh reading within 1, since free space can change between the two readings.
        const QRegularExpressionMatch space =
            QRegularExpression(QStringLiteral("^Disk Space:(\\d+)(\\.(\\d{1,2}))?GB$"))
                .match(dialog->lblDiskSpace->text());
        QVERIFY2(space.hasMatch(), qPrintable(dialog->lblDiskSpace->text()));
        QVERIFY(std::abs(space.captured(1).toDouble() -
                         std::floor(SystemIntegration::getDiskFreeGB(main->DownloadPath))) <= 1);
        QVERIFY(dialog->Check_downloadnow->isChecked());
        // PopURLS holds the address while its dialog is open and loses it when the dialog is
        // accepted.
        QVERIFY(main->PopURLS.ContainsItem(url));

        QTreeWidgetItem* item = accept(dialog);
        QVERIFY(item);
        QVERIFY(!dialog->isVisible());
        QVERIFY(!main->PopURLS.ContainsItem(url));
        QCOMPARE(item->text(Name), QStringLiteral("0_ayback.flv"));
        QCOMPARE(item->text(Size), QStringLiteral("1.00MB"));
        QCOMPARE(item->text(Path), main->DownloadPath);
        QCOMPARE(item->text(URL), url);
        QCOMPARE(item->text(OrignalName), QStringLiteral("0_ayback.flv"));
        QCOMPARE(item->text(ConvertType), noConversion);
        QCOMPARE(item->text(Action), QStringLiteral("Download"));
        QCOMPARE(item->text(SizeSave), QStringLiteral("1.00MB"));
        // The new row is selected at once, and because it started transferring, Stop is enabled
        // and Start is not.
        QVERIFY(item->isSelected());
        QVERIFY(MainWindow::RowKey(item).startsWith(QLatin1String("Key")));
        QVERIFY(main->SpeedBtnStop->isEnabled());
        QVERIFY(!main->SpeedBtnStart->isEnabled());

        // The finished text has a trailing space, and a " - " speed follows on the next checks.
        QTRY_COMPARE_WITH_TIMEOUT(item->text(Status), QStringLiteral("Finished! "), 10000);
        QCOMPARE(item->text(Completed), QStringLiteral("1.00MB"));
        QCOMPARE(item->text(Speed), QStringLiteral(" - "));
        QCOMPARE(fileBytes(main->DownloadPath + QStringLiteral("0_ayback.flv")),
                 TestHttpServer::generatedBytes(0, MiB));
        // After the transfer, no ".part" file is left beside the finished one.
        QVERIFY(!QFile::exists(main->DownloadPath + QStringLiteral("0_ayback.flv.part")));
        verifyIdle();
        // The finished row offers Start (download again), Play and Location.
        QVERIFY(main->SpeedBtnStart->isEnabled());
        QVERIFY(!main->SpeedBtnStop->isEnabled());
        QVERIFY(main->mnuPlay->isEnabled());
        // The dialog's tick is written back to the settings file as "Download immediately=1".
        QVERIFY(env->readSetting().contains("Download immediately=1"));
    }

    void sizeJudgementDecidesOffer_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("offered");
        // Each file type has a size threshold: a file exactly at it is not offered, and one byte
        // more opens a dialog.
        QTest::newRow("video at the limit") << "/a/at.flv" << qint64(477864) << false;
        QTest::newRow("video above the limit") << "/a/above.flv" << qint64(477865) << true;
        QTest::newRow("mp3 above its limit") << "/a/song.mp3" << qint64(57345) << true;
        QTest::newRow("mp3 at its limit") << "/a/song2.mp3" << qint64(57344) << false;
    }
    void sizeJudgementDecidesOffer() {
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(bool, offered);
        QVERIFY(loadMain());
        route(path, size);
        if (!offered) {
            QVERIFY(offerOpensNothing(path));
            return;
        }
        NewDownloadDialog* dialog = offer(path);
        QVERIFY(dialog);
        // An mp3 gets only the audio formats, with its own format first.
        if (path.endsWith(QLatin1String(".mp3"))) {
            // The audio formats only, topped by the file's own format.
            QCOMPARE(dialog->ComboConvertType->items(),
                     (QStringList{QStringLiteral("Original Format(No Conversion)(*.mp3)"),
                                  QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"),
                                  QStringLiteral("WAV - Waveform Audio (*.wav)"),
                                  QStringLiteral("AAC - Advanced Audio Coding (*.aac)"),
                                  QStringLiteral("AC3 - Dolby Digital AC-3 (*.ac3)")}));
        }
    }

    void repeatedSizeOpensNoSecondDialog() {
        QVERIFY(loadMain());
        route(QStringLiteral("/r/one.flv"), 600000);
        route(QStringLiteral("/r/two.flv"), 600000);
        NewDownloadDialog* first = offer(QStringLiteral("/r/one.flv"));
        QVERIFY(first);
        // The address of an open dialog is not probed again.
        const int probes = requestsFor(QStringLiteral("/r/one.flv"));
        main->PopDownloadWindow(server->url(QStringLiteral("/r/one.flv")), QString());
        QTest::qWait(200);
        QCOMPARE(requestsFor(QStringLiteral("/r/one.flv")), probes);
        // Another address of the same size within 8 seconds.
        QVERIFY(offerOpensNothing(QStringLiteral("/r/two.flv")));
        // Escape unloads the dialog and removes its address from PopURLS without adding a row.
        QTest::keyClick(first, Qt::Key_Escape);
        QVERIFY(!first->IsLoaded());
        QCOMPARE(main->PopURLS.Count(), 0);
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 0);
    }

    void closeBoxRefusesLikeCancel() {
        QVERIFY(loadMain());
        route(QStringLiteral("/c/clip.flv"), 700000);
        NewDownloadDialog* dialog = offer(QStringLiteral("/c/clip.flv"));
        QVERIFY(dialog);
        // Closing the window the way its close box does counts as Cancel: no pending address and
        // no row.
        dialog->close();
        QCOMPARE(main->PopURLS.Count(), 0);
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 0);
    }

    void keysWorkFromEveryField() {
        QVERIFY(loadMain(3, "")); // no stored choice: the box keeps its designed tick
        route(QStringLiteral("/k/one.flv"), 680000);
        NewDownloadDialog* dialog = offer(QStringLiteral("/k/one.flv"));
        QVERIFY(dialog);
        QVERIFY(dialog->Check_downloadnow->isChecked());
        dialog->activateWindow();
        // The keys reach the field that has the focus first.
        QTest::keyClick(dialog->ComboTargetPath->lineEdit(), Qt::Key_Return);
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(status(0), QStringLiteral("Finished! "), 10000);

        route(QStringLiteral("/k/two.flv"), 690000);
        dialog = offer(QStringLiteral("/k/two.flv"));
        QVERIFY(dialog);
        dialog->activateWindow();
        // Escape in the format combo's edit field cancels the dialog.
        QTest::keyClick(dialog->ComboConvertType->lineEdit(), Qt::Key_Escape);
        QVERIFY(!dialog->IsLoaded());
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 1);
        QCOMPARE(main->PopURLS.Count(), 0);
    }

    void defaultNameWithoutKnownSuffix() {
        QVERIFY(loadMain());
        route(QStringLiteral("/watch"), 800000);
        NewDownloadDialog* dialog = offer(QStringLiteral("/watch"));
        QVERIFY(dialog);
        // The clock time without ":" and without AM/PM, after the site name.
        QVERIFY2(QRegularExpression(QStringLiteral("^0_\\d{4,6}$"))
                     .match(dialog->txtSaveName->text())
                     .hasMatch(),
                 qPrintable(dialog->txtSaveName->text()));
        // "/watch" has no extension, so the dialog falls back to "flv" as the Tag and to the flv
        // original format.
        QCOMPARE(dialog->txtSaveName->property("Tag").toString(), QStringLiteral("flv"));
        QCOMPARE(dialog->ComboConvertType->text(),
                 QStringLiteral("Original Format(No Conversion)(*.flv)"));
        // A separator is never the chosen format.
        dialog->ComboConvertType->setText(dialog->ComboConvertType->itemText(1));
        QCOMPARE(dialog->ComboConvertType->text(),
                 QStringLiteral("Original Format(No Conversion)(*.flv)"));
    }

    void uncheckedDownloadWaitsForResume() {
        QVERIFY(loadMain());
        route(QStringLiteral("/p/parked.flv"), 600000);
        NewDownloadDialog* dialog = offer(QStringLiteral("/p/parked.flv"));
        QVERIFY(dialog);
        dialog->Check_downloadnow->setChecked(false);
        QTreeWidgetItem* item = accept(dialog);
        QVERIFY(item);
        // Without the tick, the row is added as "Cancelled!" and no transfer is sent.
        QCOMPARE(item->text(Status), QStringLiteral("Cancelled!"));
        QTest::qWait(100);
        // The single request is the probe; the download has not been asked for.
        QCOMPARE(requestsFor(QStringLiteral("/p/parked.flv")), 1); // the probe only
        QVERIFY(env->readSetting().contains("Download immediately=0"));
        verifyIdle();

        // Remembered for the next dialog.
        route(QStringLiteral("/p/next.flv"), 610000);
        NewDownloadDialog* next = offer(QStringLiteral("/p/next.flv"));
        QVERIFY(next);
        // The unticked choice was saved, so the next dialog opens unticked.
        QVERIFY(!next->Check_downloadnow->isChecked());
        next->CmdCancelDownload->click();

        // Resume from the menu downloads it.
        select(0);
        QVERIFY(main->mnuResume->isEnabled());
        QVERIFY(!main->mnuPlay->isEnabled()); // cancelled: nothing to play yet
        main->mnuResume->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(status(0), QStringLiteral("Finished! "), 10000);
        QCOMPARE(fileBytes(main->DownloadPath + item->text(Name)),
                 TestHttpServer::generatedBytes(0, 600000));
        verifyIdle();
    }

    // action is the index in cboFileExistedAction. 0 renames to the first free number: with
    // 0_ayback.flv and 0_ayback(1).flv present, the result is 0_ayback(2).flv. 1 overwrites
    // 0_ayback.flv.
    void existingFile_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("name");
        QTest::newRow("rename") << 0 << "0_ayback(2).flv";
        QTest::newRow("overwrite") << 1 << "0_ayback.flv";
    }
    void existingFile() {
        QFETCH(int, action);
        QFETCH(QString, name);
        QVERIFY(loadMain());
        OptionsWindow::instance()->cboFileExistedAction->setCurrentIndex(action);
        for (const char* existing : {"0_ayback.flv", "0_ayback(1).flv"}) {
            QFile f(main->DownloadPath + QLatin1String(existing));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        route(QStringLiteral("/e/videoplayback.flv"), 650000);
        NewDownloadDialog* dialog = offer(QStringLiteral("/e/videoplayback.flv"));
        QVERIFY(dialog);
        QTreeWidgetItem* item = accept(dialog);
        QVERIFY(item);
        QCOMPARE(item->text(Name), name);
        QTRY_COMPARE_WITH_TIMEOUT(item->text(Status), QStringLiteral("Finished! "), 10000);
        QCOMPARE(fileBytes(main->DownloadPath + name), TestHttpServer::generatedBytes(0, 650000));
        // In both cases the numbered "old" file stays untouched.
        QCOMPARE(fileBytes(main->DownloadPath + QStringLiteral("0_ayback(1).flv")),
                 QByteArray("old"));
    }

    void folderListClearAndBrowse() {
        QVERIFY(loadMain());
        route(QStringLiteral("/f/clip.flv"), 660000);
        NewDownloadDialog* dialog = offer(QStringLiteral("/f/clip.flv"));
        QVERIFY(dialog);
        const QString chosen = env->root() + QStringLiteral("/chosen");
        QVERIFY(QDir().mkpath(chosen));
        // The padded answer comes back trimmed with a trailing slash.
        FileDialogs::queueAnswer(QStringLiteral("  ") + chosen + QStringLiteral("  "));
        dialog->BtnBrowse->click();
        QCOMPARE(dialog->ComboTargetPath->text(), chosen + u'/');
        // The history lists the newest folder first and "Clear" last, and the main window's combo
        // holds the same list.
        const QStringList history{chosen + u'/', main->DownloadPath, QStringLiteral("Clear")};
        QCOMPARE(dialog->ComboTargetPath->items(), history);
        QStringList mainHistory;
        for (int i = 0; i < main->ComboTargetPath->count(); ++i)
            mainHistory << main->ComboTargetPath->itemText(i);
        QCOMPARE(mainHistory, history);

        FileDialogs::queueAnswer(QString()); // cancelled: the options' folder
        dialog->BtnBrowse->click();
        QCOMPARE(dialog->ComboTargetPath->text(), main->DownloadPath);

        // Picking "Clear" drops the history down to the application's Download folder plus
        // "Clear", in the dialog and in the main window alike.
        dialog->ComboTargetPath->setCurrentIndex(2); // the user picks "Clear"
        const QString appDownload = env->appFolder() + QStringLiteral("Download/");
        QCOMPARE(dialog->ComboTargetPath->text(), appDownload);
        QCOMPARE(dialog->ComboTargetPath->items(),
                 (QStringList{appDownload, QStringLiteral("Clear")}));
        QCOMPARE(main->ComboTargetPath->count(), 2);
        QCOMPARE(main->ComboTargetPath->itemText(0), appDownload);
        // The disk space label is refreshed for the new folder.
        QVERIFY(dialog->lblDiskSpace->text().startsWith(QLatin1String("Disk Space:")));

        // The next dialog starts in the download folder with the new history.
        dialog->CmdCancelDownload->click();
        route(QStringLiteral("/f/other.flv"), 670000);
        NewDownloadDialog* next = offer(QStringLiteral("/f/other.flv"));
        QVERIFY(next);
        QCOMPARE(next->ComboTargetPath->text(), main->DownloadPath);
        QCOMPARE(next->ComboTargetPath->items(),
                 (QStringList{appDownload, QStringLiteral("Clear")}));
    }

    void maximumOneQueuesAndStopStartsNext() {
        QVERIFY(loadMain(1));
        // The first file arrives in 64 KiB pieces every 60 ms: 1048576 / 65536 = 16 pieces, about
        // 960 ms, so it is still running while the queue is checked.
        route(QStringLiteral("/q/first.flv"), MiB, 60);
        route(QStringLiteral("/q/second.flv"), 700000);
        NewDownloadDialog* one = offer(QStringLiteral("/q/first.flv"));
        QVERIFY(one);
        NewDownloadDialog* two = offer(QStringLiteral("/q/second.flv"));
        QVERIFY(two);
        QVERIFY(accept(one));
        QVERIFY(accept(two));
        QCOMPARE(status(1), QStringLiteral("Pending..."));
        // The keys are compared ignoring case, so they must differ by more than case.
        QVERIFY(MainWindow::RowKey(row(0)).compare(MainWindow::RowKey(row(1)),
                                                   Qt::CaseInsensitive) != 0);
        QCOMPARE(main->ProcessCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(status(0).startsWith(QLatin1String("Downloading (")), 5000);
        // While downloading, Speed ends in "KB/S" and Completed in "MB".
        QVERIFY(row(0)->text(Speed).endsWith(QLatin1String("KB/S")));
        QVERIFY(row(0)->text(Completed).endsWith(QLatin1String("MB")));

        // Deleting a waiting row frees no slot.
        route(QStringLiteral("/q/third.flv"), 710000);
        NewDownloadDialog* three = offer(QStringLiteral("/q/third.flv"));
        QVERIFY(three);
        QVERIFY(accept(three));
        QCOMPARE(status(2), QStringLiteral("Pending..."));
        select(2);
        // Deleting the waiting third row removes it but frees no slot: one process still runs and
        // the second row still waits.
        main->SpeedBtnDelete->click();
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 2);
        QCOMPARE(main->ProcessCount(), 1);
        QCOMPARE(status(1), QStringLiteral("Pending..."));
        // The deleted row was the selection, so Delete is no longer enabled.
        QVERIFY(!main->SpeedBtnDelete->isEnabled());

        select(0);
        QVERIFY(main->SpeedBtnStop->isEnabled());
        main->SpeedBtnStop->click();
        // Stop cancels at once: the status and the " - " speed are set before click() returns.
        QCOMPARE(status(0), QStringLiteral("Cancelled!"));
        QCOMPARE(row(0)->text(Speed), QStringLiteral(" - "));
        // The stopped file is left at zero bytes, which is why Resume below downloads it again
        // from the start.
        QCOMPARE(QFileInfo(main->DownloadPath + row(0)->text(Name)).size(), 0);
        QVERIFY(main->SpeedBtnStart->isEnabled());
        QVERIFY(!main->SpeedBtnStop->isEnabled());
        // The freed slot went to the waiting job.
        QVERIFY(status(1) != QStringLiteral("Pending..."));
        QCOMPARE(main->ProcessCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(status(1), QStringLiteral("Finished! "), 10000);
        QCOMPARE(main->ProcessCount(), 0);

        // Resume downloads the stopped file again, from the start.
        select(0);
        main->SpeedBtnStart->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(0), QStringLiteral("Finished! "), 15000);
        QCOMPARE(fileBytes(main->DownloadPath + row(0)->text(Name)),
                 TestHttpServer::generatedBytes(0, MiB));
        verifyIdle();
    }

    void endOfOneJobStartsTheNext() {
        QVERIFY(loadMain(2));
        const QStringList paths{"/n/a.flv", "/n/b.flv", "/n/c.flv"};
        QList<NewDownloadDialog*> dialogs;
        for (int i = 0; i < paths.size(); ++i) {
            // The sizes differ by 1000 bytes because another address of the same size within 8
            // seconds opens no dialog (see repeatedSizeOpensNoSecondDialog). The 20 ms pieces keep
            // two jobs running while the third waits.
            route(paths[i], 500000 + i * 1000, 20);
            dialogs << offer(paths[i]);
            QVERIFY(dialogs.last());
        }
        for (NewDownloadDialog* d : dialogs)
            QVERIFY(accept(d));
        QCOMPARE(status(2), QStringLiteral("Pending..."));
        QCOMPARE(main->ProcessCount(), 2);
        for (int i = 0; i < 3; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(status(i), QStringLiteral("Finished! "), 15000);
        verifyIdle();
    }

    void stopWhileConnectingCancelsTheTransfer() {
        QVERIFY(loadMain(1));
        route(QStringLiteral("/s/late.flv"), 700000);
        NewDownloadDialog* dialog = offer(QStringLiteral("/s/late.flv"));
        QVERIFY(dialog);
        // The download itself is answered only after a while.
        route(QStringLiteral("/s/late.flv"), 700000, 0, 1500);
        QVERIFY(accept(dialog));
        // The status is compared with the spelling the window uses.
        QCOMPARE(status(0), QStringLiteral("Connectting..."));
        // Start on a job that runs does not start a second transfer.
        main->SpeedBtnStart_Click();
        main->mnuResume->trigger();
        QTest::qWait(100);
        QCOMPARE(requestsFor(QStringLiteral("/s/late.flv")), 2); // the probe and one download
        QCOMPARE(main->findChildren<NewDownloadDialog*>().size(), 1);
        // A double click on "Connectting..." stops it, and stops its transfer.
        main->listviewDownload_DblClick();
        QCOMPARE(status(0), QStringLiteral("Cancelled!"));
        verifyIdle();
        // Waiting past the 1500 ms delay shows that the late reply does not bring the stopped row
        // back or write to its file.
        QTest::qWait(1800);
        QCOMPARE(status(0), QStringLiteral("Cancelled!"));
        QCOMPARE(QFileInfo(main->DownloadPath + row(0)->text(Name)).size(), 0);
        // A double click on a cancelled row resumes it.
        route(QStringLiteral("/s/late.flv"), 700000);
        main->listviewDownload_DblClick();
        QTRY_COMPARE_WITH_TIMEOUT(status(0), QStringLiteral("Finished! "), 10000);
        verifyIdle();
    }

    void failedTransferEndsTheJob_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("connection cut") << "cut";
        QTest::newRow("not found") << "404";
        QTest::newRow("target folder deleted") << "folder";
        QTest::newRow("disk full") << "full";
    }
    void failedTransferEndsTheJob() {
        QFETCH(QString, fault);
        QVERIFY(loadMain(1));
        const QString path = QStringLiteral("/x/broken.flv");
        route(path, MiB);
        route(QStringLiteral("/x/good.flv"), 720000);
        NewDownloadDialog* broken = offer(path);
        QVERIFY(broken);
        NewDownloadDialog* good = offer(QStringLiteral("/x/good.flv"));
        QVERIFY(good);

        // The current file size limit is saved so it can be put back.
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        // Whatever ends this test, the limit goes back.
        const auto restore = qScopeGuard([previous] { setrlimit(RLIMIT_FSIZE, &previous); });
        const QString gone = env->root() + QStringLiteral("/gone/");
        if (fault == u"cut") {
            TestHttpServer::Response r;
            r.generatedSize = MiB;
            // The server stops after 300000 of the 1048576 bytes.
            r.cutAfter = 300000;
            server->setRoute(path, r);
        } else if (fault == u"404") {
            server->setRoute(path, 404, {}, "no such file");
        } else if (fault == u"folder") {
            // The folder exists when it is set as the target and is deleted before the job is
            // accepted.
            QVERIFY(QDir().mkpath(gone));
            broken->ComboTargetPath->setText(gone);
            QVERIFY(QDir(gone).removeRecursively());
        } else {
            // No room left after 800 KiB: writes fail as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = previous;
            small.rlim_cur = 800 * 1024; // the 1 MiB file fails, the other one fits
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        QTreeWidgetItem* failed = accept(broken);
        QVERIFY(failed);
        QVERIFY(accept(good));
        // Each fault ends the job as "Cancelled!" within 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(failed->text(Status), QStringLiteral("Cancelled!"), 10000);
        // The limit is restored right away, before Resume writes the full 1 MiB. The scope guard
        // still covers early returns.
        setrlimit(RLIMIT_FSIZE, &previous);
        QCOMPARE(failed->text(Speed), QStringLiteral(" - "));
        QVERIFY2(!failed->toolTip(Status).isEmpty(), "the failure is told on the row");
        QVERIFY(!QFile::exists(main->DownloadPath + failed->text(Name) + QStringLiteral(".part")));
        // Its slot went to the waiting job.
        QTRY_COMPARE_WITH_TIMEOUT(status(1), QStringLiteral("Finished! "), 10000);
        verifyIdle();
        if (fault == u"folder")
            return; // the row keeps its folder; Resume would fail the same way
        // The cause is gone: Resume retries and gets the whole file.
        route(path, MiB);
        select(0);
        QVERIFY(main->SpeedBtnStart->isEnabled());
        main->SpeedBtnStart->click();
        QTRY_COMPARE_WITH_TIMEOUT(failed->text(Status), QStringLiteral("Finished! "), 10000);
        // A successful retry clears the failure tooltip.
        QVERIFY(failed->toolTip(Status).isEmpty());
        QCOMPARE(fileBytes(main->DownloadPath + failed->text(Name)),
                 TestHttpServer::generatedBytes(0, MiB));
        verifyIdle();
    }

    void deleteWhileDownloading() {
        QVERIFY(loadMain(1));
        route(QStringLiteral("/d/slow.flv"), MiB, 60);
        route(QStringLiteral("/d/next.flv"), 730000);
        NewDownloadDialog* slow = offer(QStringLiteral("/d/slow.flv"));
        QVERIFY(slow);
        NewDownloadDialog* next = offer(QStringLiteral("/d/next.flv"));
        QVERIFY(next);
        QVERIFY(accept(slow));
        QVERIFY(accept(next));
        QTRY_VERIFY_WITH_TIMEOUT(status(0).startsWith(QLatin1String("Downloading (")), 5000);
        const QString slowFile = main->DownloadPath + row(0)->text(Name);
        // QPointer becomes null when the dialog behind the slow job is deleted, which QTRY then
        // waits for.
        const QPointer<NewDownloadDialog> host = slow;
        select(0);
        main->mnuDelete->trigger();
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 1);
        QVERIFY(!main->SpeedBtnDelete->isEnabled());
        QVERIFY(main->SpeedBtnLocation->isEnabled());
        QTRY_VERIFY(!host);
        QTRY_COMPARE_WITH_TIMEOUT(status(0), QStringLiteral("Finished! "), 10000);
        // Deleting the running row leaves its file at zero bytes rather than removing it.
        QCOMPARE(QFileInfo(slowFile).size(), 0);
        verifyIdle();

        // Deleting a finished row keeps its file.
        const QString file = main->DownloadPath + row(0)->text(Name);
        select(0);
        main->SpeedBtnDelete->click();
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 0);
        QCOMPARE(fileBytes(file), TestHttpServer::generatedBytes(0, 730000));
    }

    void offerFloodWhileDownloading() {
        QVERIFY(loadMain(4));
        // Four downloads run while a hundred files are offered within a second, each text an
        // event of its own as frames from the receiver are.
        for (int i = 0; i < 4; ++i) {
            const QString path = QStringLiteral("/busy/run%1.flv").arg(i);
            // Each body is 2 MiB in 64 KiB pieces every 15 ms: 32 pieces, about 480 ms, so the
            // offers arrive while transfers run.
            route(path, 2 * MiB + i * 1000, 15);
            NewDownloadDialog* dialog = offer(path);
            QVERIFY(dialog);
            QVERIFY(accept(dialog));
        }
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server->port());
        for (int i = 0; i < 100; ++i) {
            const QString path = QStringLiteral("/flood/clip%1.flv").arg(i);
            // Each offered size differs by 100 bytes, so the same-size rule rejects none of them.
            route(path, 500000 + i * 100);
            const QString text =
                QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2\r\n\r\nsocketHandle: %3\r\n")
                    .arg(path, QString::fromLatin1(host))
                    .arg(1000 + i);
            // The hundred texts arrive 10 ms apart over about one second, each delivered by its
            // own timer event.
            QTimer::singleShot(i * 10, main, [this, text] { main->Sniffer1_OnPacket(text); });
        }
        for (int i = 0; i < 4; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(status(i), QStringLiteral("Finished! "), 20000);
        // Every probe has ended (reported, or given up for the next one on its engine): the
        // number of dialogs stays put.
        QTRY_VERIFY_WITH_TIMEOUT(!openDialogs().isEmpty(), 10000);
        // Loops until the dialog count has not changed across a 500 ms wait.
        for (qsizetype before = -1; before != openDialogs().size();) {
            before = openDialogs().size();
            QTest::qWait(500);
        }
        const QList<NewDownloadDialog*> dialogs = openDialogs();
        // Every open dialog keeps its address in PopURLS, so the two counts match.
        QCOMPARE(main->PopURLS.Count(), int(dialogs.size()));
        QSet<QString> urls;
        for (NewDownloadDialog* d : dialogs)
            urls.insert(d->lblURL->text());
        QCOMPARE(urls.size(), dialogs.size()); // one dialog per address
        for (NewDownloadDialog* d : dialogs)
            QTest::keyClick(d, Qt::Key_Escape);
        QCOMPARE(main->PopURLS.Count(), 0);
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 4);
        verifyIdle();
    }

    void completionByFormat_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("format"); // empty: the file's own format
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<QString>("status");
        QTest::newRow("profile of the same type") << "/k/clip.mp4"
                                                  << "MPEG-4 Video (*.mp4)" << true << "Finished! ";
        QTest::newRow("server sends no length") << "/k/nolength.flv"
                                                << "" << false << "Finished! ";
        // No converter is installed here: the conversion cannot start, so the job ends, told so,
        // and gives its slot back.
        QTest::newRow("conversion asked")
            << "/k/convert.flv"
            << "WMV - Windows Media Video (*.wmv)" << true << "Cancelled!";
    }
    void completionByFormat() {
        QFETCH(QString, path);
        QFETCH(QString, format);
        QFETCH(bool, withLength);
        QFETCH(QString, status);
        QVERIFY(loadMain());
        route(path, 740000);
        NewDownloadDialog* dialog = offer(path);
        QVERIFY(dialog);
        if (!format.isEmpty())
            dialog->ComboConvertType->setText(format);
        // With Close framing, the body ends when the connection closes and no length is sent; 40
        // ms pieces make it last long enough to be watched.
        if (!withLength) {
            TestHttpServer::Response r;
            r.generatedSize = 740000;
            r.framing = TestHttpServer::Framing::Close;
            r.chunkDelayMs = 40;
            server->setRoute(path, r);
        }
        QTreeWidgetItem* item = accept(dialog);
        QVERIFY(item);
        // Without a length there is no percentage: the row waits in "Connectting..." until done.
        for (int i = 0; !withLength && i < 750 && item->text(Status) != status; ++i) {
            QCOMPARE(item->text(Status), QStringLiteral("Connectting..."));
            QTest::qWait(20);
        }
        QTRY_COMPARE_WITH_TIMEOUT(item->text(Status), status, 15000);
        QCOMPARE(item->text(Speed), QStringLiteral(" - "));
        // 740000 / 1048576 = 0.7057, shown as "0.71MB" whether it finished or failed at the
        // conversion step.
        QCOMPARE(item->text(Completed), QStringLiteral("0.71MB"));
        QCOMPARE(fileBytes(main->DownloadPath + item->text(Name)),
                 TestHttpServer::generatedBytes(0, 740000));
        // The tooltip is empty exactly when the job finished.
        QCOMPARE(item->toolTip(Status).isEmpty(), status == QStringLiteral("Finished! "));
        verifyIdle();
    }

    void commandStates_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("play");
        QTest::addColumn<bool>("location");
        QTest::newRow("downloading") << "Downloading (40%)" << false << true << false << false;
        QTest::newRow("finished") << "Finished! " << true << false << true << true;
        QTest::newRow("cancelled") << "Cancelled!" << true << false << false << false;
        QTest::newRow("pending") << "Pending..." << true << false << true << true;
        // An empty status is treated like a running job: Stop is on and Start, Play and Location
        // are off.
        QTest::newRow("blank") << "" << false << true << false << false;
    }
    void commandStates() {
        QFETCH(QString, status);
        QFETCH(bool, start);
        QFETCH(bool, stop);
        QFETCH(bool, play);
        QFETCH(bool, location);
        QVERIFY(loadMain());
        // An empty list: nothing to start, stop or delete; Location shows the download folder.
        QVERIFY(!main->SpeedBtnStart->isEnabled());
        QVERIFY(!main->SpeedBtnDelete->isEnabled());
        QVERIFY(main->SpeedBtnLocation->isEnabled());
        // AddJobRow puts a row into the list directly, with no dialog or transfer behind it, so
        // the status can be set to any text.
        QTreeWidgetItem* item = main->AddJobRow(QStringLiteral("KeyA"), QStringLiteral("a.flv"));
        item->setText(Status, status);
        main->SelectLastRow();
        main->ListItemClick(item);
        QCOMPARE(main->SpeedBtnStart->isEnabled(), start);
        QCOMPARE(main->mnuResume->isEnabled(), start);
        QCOMPARE(main->SpeedBtnStop->isEnabled(), stop);
        QCOMPARE(main->mnuStop->isEnabled(), stop);
        QCOMPARE(main->mnuPlay->isEnabled(), play);
        QCOMPARE(main->mnuLocation->isEnabled(), location);
        // Convert Selected Item is enabled exactly when Stop is not.
        QCOMPARE(main->mnuConvert->isEnabled(), !stop);
        QVERIFY(main->SpeedBtnLocation->isEnabled());
        QVERIFY(main->SpeedBtnDelete->isEnabled());
        QVERIFY(main->mnuDelete->isEnabled());

        // Over the title and navigation background everything but Location goes off.
        QMouseEvent move(QEvent::MouseMove, QPointF(200, 100), main->mapToGlobal(QPointF(200, 100)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(main, &move);
        QVERIFY(!main->SpeedBtnStart->isEnabled());
        QVERIFY(!main->SpeedBtnStop->isEnabled());
        QVERIFY(!main->SpeedBtnDelete->isEnabled());
        QVERIFY(main->SpeedBtnLocation->isEnabled());
        for (QAction* a : {main->mnuResume, main->mnuStop, main->mnuDelete, main->mnuLocation})
            QVERIFY(!a->isEnabled());
        main->ListItemClick(item);
        // A click on the row brings the commands back.
        QVERIFY(main->SpeedBtnDelete->isEnabled());

        // Pointing at Stop with no job selected takes Start away.
        main->listviewDownload->clearSelection();
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(main->SpeedBtnStop, &enter);
        QVERIFY(!main->SpeedBtnStart->isEnabled());
    }

    void contextMenuAndShell() {
        QVERIFY(loadMain());
        main->SpeedBtnLocation->click();
        QCOMPARE(shell.size(), 1);
        QCOMPARE(int(shell[0].action), int(DesktopShell::Action::ShowFolder));
        // The shell gets the folder without a trailing slash, while DownloadPath has one.
        QCOMPARE(shell[0].path + u'/', main->DownloadPath);

        QTreeWidgetItem* item = main->AddJobRow(QStringLiteral("KeyB"), QStringLiteral("done.flv"));
        item->setText(Status, QStringLiteral("Finished! "));
        item->setText(Path, main->DownloadPath);
        item->setText(URL, QStringLiteral("http://www.videosite.net/v/done.flv"));
        QFile f(main->DownloadPath + QStringLiteral("done.flv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        QWidget* viewport = main->listviewDownload->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, rowCenter(0));
        QVERIFY(item->isSelected());
        QVERIFY(!main->mnuMain->isVisible());
        // A right click near the bottom of the viewport is below the only row, so no menu opens.
        QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(50, viewport->height() - 5));
        QVERIFY(!main->mnuMain->isVisible()); // not over a row
        QTest::mouseClick(viewport, Qt::RightButton, {}, rowCenter(0));
        QTRY_VERIFY(main->mnuMain->isVisible());
        QStringList captions;
        for (QAction* a : main->mnuMain->actions())
            captions << a->text();
        // The captions are compared exactly, including the padding spaces after Copy URL.
        QCOMPARE(captions, (QStringList{"&Resume", "&Stop", "&Play", "Convert Selected Item",
                                        "&Copy URL to Clipboard    ", "&Delete", "&Location"}));
        main->mnuMain->hide();

        main->mnuCopyURL->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), item->text(URL));
        shell.clear();
        main->mnuLocation->trigger();
        main->mnuPlay->trigger();
        // Location asks to select the file, while Play and a double click on a finished row both
        // ask to open it.
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, rowCenter(0)); // finished: plays
        QCOMPARE(shell.size(), 3);
        QCOMPARE(int(shell[0].action), int(DesktopShell::Action::SelectFile));
        QCOMPARE(int(shell[1].action), int(DesktopShell::Action::OpenFile));
        QCOMPARE(int(shell[2].action), int(DesktopShell::Action::OpenFile));
        for (const ShellRequest& r : shell)
            QCOMPARE(r.path, main->DownloadPath + QStringLiteral("done.flv"));
        QVERIFY(MessageBox::shown().isEmpty());

        // Nothing handles the file's type: the user is told.
        shellSucceeds = false;
        main->mnuPlay->trigger();
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY(MessageBox::shown().first().text.contains(main->DownloadPath +
                                                          QStringLiteral("done.flv")));
    }

    void headerLook() {
        QVERIFY(loadMain());
        QTreeWidget* list = main->listviewDownload;
        QHeaderView* header = list->header();
        QVERIFY(JobListHeader::IsSubclassed(list));
        QCOMPARE(header->height(), 20);
        QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        // Grabs the header viewport as an image and counts, within the section's x range (kept
        // inside the image width), the pixels the predicate accepts.
        auto countPixels = [&](int section, auto predicate) {
            const QImage image = header->viewport()->grab().toImage();
            const int x0 = header->sectionViewportPosition(section);
            int n = 0;
            for (int x = x0; x < x0 + header->sectionSize(section) && x < image.width(); ++x) {
                for (int y = 0; y < image.height(); ++y)
                    n += predicate(image.pixelColor(x, y));
            }
            return n;
        };
        auto red = [](const QColor& c) {
            return c.red() > 180 && c.green() < 120 && c.blue() < 120;
        };
        auto blue = [](const QColor& c) { return c.blue() > 150 && c.red() < 100; };
        // The plain header has the exact face colour and some blue, and no red until a section is
        // hot.
        auto face = [](const QColor& c) { return c == QColor(227, 235, 245); };
        QVERIFY(countPixels(1, face) > 100);
        QVERIFY(countPixels(1, blue) > 0);
        QCOMPARE(countPixels(1, red), 0);

        // A point 10 px into section 1 makes that section hot, and only it turns red.
        const QPoint over(header->sectionViewportPosition(1) + 10, 10);
        QMouseEvent move(QEvent::MouseMove, QPointF(over),
                         header->viewport()->mapToGlobal(QPointF(over)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(header->viewport(), &move);
        QCOMPARE(JobListHeader::HotIndex(list), 1);
        QVERIFY(countPixels(1, red) > 0);
        QCOMPARE(countPixels(0, red), 0);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(header->viewport(), &leave);
        // Leaving the header sets the hot index back to -1 and removes the red.
        QCOMPARE(JobListHeader::HotIndex(list), -1);
        QCOMPARE(countPixels(1, red), 0);

        // The job commands belong to the job page, at the right of the navigation bar.
        const QList<PictureButton*> commands{main->SpeedBtnStart, main->SpeedBtnStop,
                                             main->SpeedBtnDelete, main->SpeedBtnLocation};
        for (PictureButton* b : commands) {
            QVERIFY(b->isVisible());
            // The four job buttons have to lie within x 587 to 788 and y 92 to 148 while the
            // download page is shown.
            QVERIFY(b->x() >= 587 && b->geometry().right() <= 788);
            QVERIFY(b->y() >= 92 && b->geometry().bottom() <= 148);
        }
        // The guide page hides the job buttons; going back to the download page shows them again.
        main->BtnGUIDE->click();
        for (PictureButton* b : commands)
            QVERIFY(!b->isVisible());
        main->BtnDownload->click();
        QVERIFY(main->SpeedBtnLocation->isVisible());

        main->close(); // the unload puts the plain header back
        QVERIFY(!JobListHeader::IsSubclassed(list));
    }
};

// The moc include is needed because this Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_DownloadJobs)
#include "tst_downloadjobs.moc"
