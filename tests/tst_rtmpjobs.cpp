// RTMP streams as jobs of the job list: offered in "Creat New Download", saved through rtmp.dll
// and the system's rtmpdump from nginx's RTMP module on 127.0.0.1, stopped, deleted and resumed
// from the list while the transfer runs inside the engine.
#include "app/Startup.h"
#include "convert/ProcessRunner.h"
#include "download/HttpDownloader.h"
#include "download/RtmpDownloader.h"
#include "platform/Application.h"
#include "platform/SingleInstance.h"
#include "support/ProcessProbe.h"
#include "support/TestEnvironment.h"
#include "support/TestRtmpServer.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/NewDownloadDialog.h"
#include "ui/OptionsWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

// These are the column indexes of listviewDownload rows, used with QTreeWidgetItem::text.
enum Col { Name, Size, Completed, Status, Speed, Path, URL };

// Returns an empty array when the file cannot be opened. The tests check that the served bytes are
// not empty, so two unreadable files cannot compare as equal.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The container ffprobe reads from the file, or empty when it reads none.
QString probedFormat(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=format_name"), QStringLiteral("-of"),
                 QStringLiteral("default=nw=1:nk=1"), path});
    // Waits at most 20 seconds. A timeout or a non-zero exit gives an empty result, the same as
    // when no format is read.
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        return QString();
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

// A live stream published in real time by ffmpeg, so that its download runs until stopped.
class LivePublisher {
public:
    bool start(const QString& url, int seconds) {
        const QString duration = QString::number(seconds);
        m_ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        // -re paces the synthetic test pattern at its real frame rate, so the stream stays live
        // for the given number of seconds. The pattern is encoded as flv and published to url.
        m_ffmpeg.start(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                        QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-re"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=size=160x120:rate=25:duration=") + duration,
                        QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-f"),
                        QStringLiteral("flv"), url});
        // This only confirms that the process launched, not that publishing has begun.
        return m_ffmpeg.waitForStarted(10000);
    }
    // Kills a still-running ffmpeg, so the stream also ends when a failed check leaves the test
    // early.
    ~LivePublisher() {
        if (m_ffmpeg.state() != QProcess::NotRunning) {
            m_ffmpeg.kill();
            m_ffmpeg.waitForFinished(5000);
        }
    }

private:
    QProcess m_ffmpeg;
};

} // namespace

class tst_RtmpJobs : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<TestRtmpServer> server;
    // This is set when the RTMP test server cannot be used. The server then stays null, and init
    // skips every test with this reason.
    QString serverProblem;
    MainWindow* main = nullptr;

    bool loadMain() {
        // "Download immediately=1" is stored so that starting a job from the dialog begins the
        // transfer at once.
        env->writeSetting(TestEnvironment::deliveredSetting().replace("Download immediately=0",
                                                                      "Download immediately=1"));
        // Restores the monitored types, in case an earlier test changed this shared static.
        Startup::MonitoredFileTypes = Startup::DefaultMonitoredFileTypes;
        OptionsWindow::instance();
        main = MainWindow::instance();
        // The test treats -1 from Form_Load as a successful load.
        if (main->Form_Load() != -1)
            return false;
        main->tmrStart->stop(); // the tests offer the streams themselves
        return true;
    }

    // Offers the stream and waits for its dialog.
    NewDownloadDialog* offer(const QString& url, const QString& playPath) {
        main->PopDownloadWindow(url, playPath);
        // Polls up to 500 times at 10 ms each, about 5 seconds. qWait runs the event loop so the
        // dialog can be created and shown.
        for (int i = 0; i < 500; ++i) {
            for (NewDownloadDialog* d : main->findChildren<NewDownloadDialog*>()) {
                if (d->IsLoaded() && d->isVisible() && d->lblURL->text() == url)
                    return d;
            }
            QTest::qWait(10);
        }
        return nullptr;
    }

    // QTreeWidget returns null for an index outside its rows, so callers check the result before
    // using it.
    QTreeWidgetItem* row(int index) const { return main->listviewDownload->topLevelItem(index); }
    void select(int index) { main->listviewDownload->setCurrentItem(row(index)); }

    // The job dialog running the row's transfer.
    NewDownloadDialog* job(int index) const {
        // Finds the row's running dialog in WorkingForms by its row key. qobject_cast gives null
        // when no dialog is held for that key.
        return qobject_cast<NewDownloadDialog*>(
            main->WorkingForms.Item(MainWindow::RowKey(row(index))).data());
    }

    struct Transfer {
        // launcher is the process id of the runner's process, and downloader holds the ids of its
        // child processes.
        qint64 launcher = 0;
        QList<qint64> downloader;
        QStringList arguments;
    };

    // Runs start (which returns only when the transfer has ended); once the row shows received
    // data, notes rtmp.dll and its rtmpdump and runs command, from inside the transfer.
    Transfer runAndCommand(int index, const std::function<void()>& start,
                           const std::function<void()>& command) {
        Transfer seen;
        QTimer poll;
        poll.setInterval(50);
        // The lambda captures locals by reference. It can only fire while start() runs the event
        // loop, and poll is stopped before these locals go out of scope.
        connect(&poll, &QTimer::timeout, this, [&] {
            NewDownloadDialog* dialog = row(index) ? job(index) : nullptr;
            // Waits until the status starts with "Downloading" and the Completed column shows a
            // value, so data is flowing before any pids are noted.
            if (!dialog || !row(index)->text(Status).startsWith(QStringLiteral("Downloading")) ||
                row(index)->text(Completed).isEmpty())
                return;
            const ProcessRunner* runner =
                dialog->Downloader2->findChild<RtmpDownloader*>()->runner();
            seen.launcher = runner->processId();
            seen.downloader = ProcessProbe::ChildrenOf(seen.launcher);
            seen.arguments = runner->arguments();
            // The timer is stopped before command runs, so command runs at most once.
            poll.stop();
            command();
        });
        poll.start();
        start();
        // Stopped again in case the transfer ended before the row ever showed data.
        poll.stop();
        return seen;
    }

    void verifyEnded(const Transfer& t) {
        QVERIFY(t.launcher > 0);
        // The launcher must have had exactly one child. QTRY_VERIFY then waits until the launcher
        // and that child have both exited.
        QCOMPARE(t.downloader.size(), 1);
        QTRY_VERIFY(!ProcessProbe::Running(t.launcher));
        QTRY_VERIFY(!ProcessProbe::Running(t.downloader.front()));
    }

private slots:
    void initTestCase() {
        MessageBox::setAutomatic(true);
        serverProblem = TestRtmpServer::unavailableReason();
        if (!serverProblem.isEmpty())
            return;
        server = std::make_unique<TestRtmpServer>();
        QVERIFY2(server->start(), qPrintable(server->error()));
        QVERIFY(TestRtmpServer::makeClip(server->vodFolder() + QStringLiteral("clip.flv"), 3));
    }
    void init() {
        if (!server)
            QSKIP(qPrintable(serverProblem));
        env = std::make_unique<TestEnvironment>();
        env->installApplication();
        // Copies the built downloader program into the installed application folder so the engine
        // can start it there.
        const QString built = TestEnvironment::builtAppFolder() + RtmpDownloader::programName();
        QVERIFY2(QFile::copy(built, env->appFolder() + RtmpDownloader::programName()),
                 qPrintable(built));
        env->useInProcess();
        MessageBox::clearShown();
        QVERIFY(loadMain());
    }
    void cleanup() {
        // The main window is destroyed before the options window is unloaded. The single-instance
        // state is released before the queued deletes are flushed.
        MainWindow::destroy();
        OptionsWindow::unload();
        SingleInstance::release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void cleanupTestCase() { server.reset(); }

    // A detected play opens the dialog; Download saves the stream whole, and Resume on the
    // finished row fetches the same stream again by its play path.
    void offeredStreamDownloadsAndResumes() {
        const QString playPath = QStringLiteral("clip.flv");
        const QString url = server->url(QStringLiteral("vod"), playPath);
        NewDownloadDialog* dialog = offer(url, playPath);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Creat New Download"));
        QCOMPARE(dialog->Downloader2->rtmpPlayPath(), playPath);

        dialog->CmdStartDownload->click(); // returns once the stream is saved
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 1);
        // On failure, the message shows the row's status and the tooltip of its name column.
        QTRY_VERIFY2(row(0)->text(Status) == QStringLiteral("Finished! "),
                     qPrintable(row(0)->text(Status) + u' ' + row(0)->toolTip(Name)));
        QCOMPARE(main->ProcessCount(), 0);
        // The saved file's path is the download folder followed by the name column.
        const QString saved = main->DownloadPath + row(0)->text(Name);
        const QByteArray served = readAll(server->vodFolder() + playPath);
        QVERIFY(!served.isEmpty());
        QVERIFY(readAll(saved) == served);
        QCOMPARE(probedFormat(saved), QStringLiteral("flv"));

        // The saved file is removed first, so the byte comparison after Resume proves that the
        // stream was fetched again.
        QVERIFY(QFile::remove(saved));
        select(0);
        main->SpeedBtnStart_Click();
        QTRY_COMPARE(row(0)->text(Status), QStringLiteral("Finished! "));
        QVERIFY(readAll(saved) == served);
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 1);
        QVERIFY(MessageBox::shown().isEmpty());
    }

    // Stop and Delete reach a transfer that runs inside the engine; Resume plays the stream
    // again.
    void runningStreamStopsResumesAndDeletes() {
        const QString playPath = QStringLiteral("running");
        const QString url = server->url(QStringLiteral("live"), playPath);
        LivePublisher publisher;
        // A 60-second live stream keeps the transfer running until the test stops it.
        QVERIFY(publisher.start(url, 60));
        NewDownloadDialog* dialog = offer(url, playPath);
        QVERIFY(dialog);

        const Transfer first = runAndCommand(
            0, [&] { dialog->CmdStartDownload->click(); },
            [&] {
                select(0);
                main->SpeedBtnStop_Click();
            });
        verifyEnded(first);
        QVERIFY(first.arguments.contains(playPath));
        QCOMPARE(row(0)->text(Status), QStringLiteral("Cancelled!"));
        QCOMPARE(main->ProcessCount(), 0);
        // After a stop, the job's dialog is no longer held in WorkingForms.
        QVERIFY(!main->WorkingForms.Contains(MainWindow::RowKey(row(0))));

        // Resume: the row has no column for the play path, yet the stream is played again.
        const Transfer second = runAndCommand(
            0,
            [&] {
                select(0);
                main->SpeedBtnStart_Click();
            },
            [&] {
                select(0);
                main->SpeedBtnDelete_Click();
            });
        verifyEnded(second);
        // A different launcher id shows that Resume started a new process.
        QVERIFY(second.launcher != first.launcher);
        // The argument after "-y" must be the play path, which Resume has to supply even though
        // the row does not show it.
        const int at = int(second.arguments.indexOf(QStringLiteral("-y")));
        QVERIFY(at >= 0);
        QCOMPARE(second.arguments.value(at + 1), playPath);
        // Delete removes the row and leaves no process or working form behind.
        QCOMPARE(main->listviewDownload->topLevelItemCount(), 0);
        QCOMPARE(main->ProcessCount(), 0);
        QVERIFY(main->WorkingForms.Count() == 0);
        QVERIFY(MessageBox::shown().isEmpty());
    }
};

// QTEST_MAIN builds a QApplication for the main window and the dialogs.
QTEST_MAIN(tst_RtmpJobs)
#include "tst_rtmpjobs.moc"
