// ctest: serial
// Runs alone: closing the main window ends every converter process of the user.
// The main window's wiring: its load and unload, the job list over the queue's model, the
// commands handed to a real queue (jobs against a local HTTP server), the menus, the desktop
// requests, the header's look and the tray.
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "monitor/MediaOffers.h"
#include "monitor/RequestAnalysis.h"
#include "monitor/TrafficMonitor.h"
#include "platform/Application.h"
#include "platform/DesktopShell.h"
#include "platform/SingleInstance.h"
#include "platform/SystemIntegration.h"
#include "session/Session.h"
#include "settings/OptionsStore.h"
#include "support/MainWindowFixture.h"
#include "support/MessageAnswers.h"
#include "support/TestHttpServer.h"
#include "ui/JobListHeader.h"
#include "ui/MainWindow.h"
#include "ui/NewDownloadDialog.h"
#include "ui/OptionsWindow.h"
#include "ui/PictureButton.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

// One MiB is 1024 * 1024 = 1,048,576 bytes. The slow body in jobIn is 64 * MiB = 67,108,864 bytes,
// sent with a 200 ms delay between chunks. The tests that inspect a running job expect it to still
// be downloading.
constexpr qint64 MiB = 1024 * 1024;
// This format string is given to every download request the tests build, both in addJob and in the
// failed case of jobIn.
const QString kFlvFormat = QStringLiteral("Original Format(No Conversion)(*.flv)");

// One desktop request as captured by the handler that initTestCase installs. Tests index the
// captured list from 0 and compare the action and the path in order.
struct ShellRequest {
    DesktopShell::Action action;
    QString path;
};

} // namespace

// QtTest runs each private slot as a test function, and each data row as its own run. init builds
// a new fixture and HTTP server before each run and cleanup destroys both after it, so no window,
// job or route carries over. Only the shell handler from initTestCase lasts for the whole run.
class tst_MainWindow : public QObject {
    Q_OBJECT
private:
    // Gives access to the window, queue, options, offers and test environment. cleanup resets it
    // before the server, so the window and its queue go while the server they download from still
    // exists.
    std::unique_ptr<MainWindowFixture> app;
    // The local HTTP server whose routes provide every download body. Tests change a route's
    // response mid-test to make a restarted job fast or slow.
    std::unique_ptr<TestHttpServer> server;
    // Desktop requests in the order the window made them. Cleared in init and again inside a test
    // before it counts a new batch.
    QList<ShellRequest> shell;
    // The value the installed handler returns for every request. contextMenuAndShell sets it to
    // false to make the window report that nothing could open or show a file. init resets it to
    // true.
    bool shellSucceeds = true;

    // start returns -1 when the application keeps running; downloadFolder also shows 1 for a
    // refused start. Any other code gives nullptr, so QVERIFY(load()) fails the test rather than
    // going on without a window.
    MainWindow* load(const QByteArray& ini = MainWindowFixture::setting()) {
        return app->start(ini) == -1 ? app->window() : nullptr;
    }
    // Looks a child up by object name through the fixture, converting the Latin-1 name to a
    // QString.
    template <typename T> T* child(const char* name) const {
        return app->child<T>(QString::fromLatin1(name));
    }
    PictureButton* button(const char* name) const { return child<PictureButton>(name); }
    QAction* action(const char* name) const { return child<QAction>(name); }
    // The job view. Its model is a QSortFilterProxyModel over the window's model, so its rows do
    // not follow queue order and must be mapped through cell.
    QTreeView* list() const { return app->window()->jobList(); }

    // A download of a generated body under path, handed to the queue as the dialog does.
    QString addJob(const QString& path, const TestHttpServer::Response& response,
                   bool startNow = true) {
        // The route is set before the request exists, because with startNow the queue may fetch
        // the address at once.
        server->setRoute(path, response);
        JobQueue::DownloadRequest r;
        r.address = server->url(path);
        r.folder = app->window()->downloadFolder();
        // completeBaseName drops only the last suffix: "/s/done.flv" gives "done".
        r.baseName = QFileInfo(path).completeBaseName();
        r.extension = QStringLiteral("flv");
        r.format = kFlvFormat;
        // The expected size is the generated size of the body, so the job's size matches what the
        // server sends.
        r.size = response.generatedSize;
        r.startNow = startNow;
        // The returned key is what state, waitFor, cell and select look the job up by.
        return app->queue()->addDownload(r);
    }
    // A generated body of size bytes, with chunkDelayMs between chunks. The default 0 makes a
    // download that finishes quickly.
    static TestHttpServer::Response body(qint64 size, int chunkDelayMs = 0) {
        TestHttpServer::Response r;
        r.generatedSize = size;
        r.chunkDelayMs = chunkDelayMs;
        return r;
    }
    // A key that is no longer in the queue reads as Failed. So after a delete, waitFor(key,
    // Failed) would also succeed, and checks on removal use rowOf instead.
    Job::State state(const QString& key) const {
        const Job* job = app->queue()->find(key);
        return job ? job->state : Job::State::Failed;
    }
    // A job of the list in the state named, with the others it needs beside it.
    QString jobIn(const QString& name) {
        // A 100000-byte body that is waited on until Finished. On timeout an empty key comes back,
        // which every caller rejects with QVERIFY.
        if (name == u"finished") {
            const QString key = addJob(QStringLiteral("/s/done.flv"), body(100000));
            return waitFor(key, Job::State::Finished) ? key : QString();
        }
        // Added without starting, and returned at once without waiting for any state.
        if (name == u"cancelled")
            return addJob(QStringLiteral("/s/parked.flv"), body(100000), false);
        if (name == u"failed") {
            // The route answers 404, so the queue's download fails. The key is only returned once
            // the job has reached Failed.
            server->setRoute(QStringLiteral("/s/missing.flv"), 404);
            JobQueue::DownloadRequest r;
            r.address = server->url(QStringLiteral("/s/missing.flv"));
            r.folder = app->window()->downloadFolder();
            r.baseName = QStringLiteral("missing");
            r.extension = QStringLiteral("flv");
            r.format = kFlvFormat;
            const QString key = app->queue()->addDownload(r);
            return waitFor(key, Job::State::Failed) ? key : QString();
        }
        // The body shared by the connecting, downloading and pending cases.
        TestHttpServer::Response slow = body(64 * MiB, 200);
        if (name == u"connecting") {
            // Returned as soon as it is queued. The connecting row of commandStates expects
            // commands unlike those of a downloading job.
            slow.delayMs = -1;
            return addJob(QStringLiteral("/s/silent.flv"), slow);
        }
        // Both the downloading and pending cases first run the slow download and wait until it
        // reports Downloading.
        const QString running = addJob(QStringLiteral("/s/slow.flv"), slow);
        if (!waitFor(running, Job::State::Downloading))
            return QString();
        if (name == u"downloading")
            return running;
        // One slot, taken by the slow download.
        return addJob(QStringLiteral("/s/waiting.flv"), body(100000));
    }
    // Polls every 10 ms, up to 1000 times (about 10 s). qWait processes events meanwhile, so the
    // queue's state changes arrive. The final check, not the loop count, decides the result.
    bool waitFor(const QString& key, Job::State wanted) {
        for (int i = 0; i < 1000 && state(key) != wanted; ++i)
            QTest::qWait(10);
        return state(key) == wanted;
    }
    // The list's cell of the job under key, as the view shows it (sorted, filtered).
    QModelIndex cell(const QString& key, int column = 0) const {
        // After a delete rowOf returns -1, as commandsDriveTheQueue checks, which gives an invalid
        // index here.
        const QModelIndex source = app->window()->model()->index(app->queue()->rowOf(key), column);
        // Mapping is needed because the view may sort or filter. Using the source row directly
        // could point at another job's row.
        return qobject_cast<QSortFilterProxyModel*>(list()->model())->mapFromSource(source);
    }
    // The centre of the job's first-column cell, which is where the mouse clicks and context-menu
    // clicks go.
    QPoint rowCenter(const QString& key) const { return list()->visualRect(cell(key)).center(); }
    // A real left click, so the selection changes through the view's selection model and the
    // window updates its commands as it would for a user.
    void select(const QString& key) {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCenter(key));
    }

private slots:
    // Installed once for the run. Every desktop request is recorded and answered with
    // shellSucceeds, so no outside program is opened.
    void initTestCase() {
        DesktopShell::setHandler([this](DesktopShell::Action action, const QString& path) {
            shell << ShellRequest{action, path};
            return shellSucceeds;
        });
    }
    void init() {
        app = std::make_unique<MainWindowFixture>();
        server = std::make_unique<TestHttpServer>();
        // Every route URL depends on the server listening, so a failed listen ends the test here.
        QVERIFY(server->listen());
        shell.clear();
        shellSucceeds = true;
    }
    // The fixture goes first, ending the window and its queue while the server is still up.
    void cleanup() {
        app.reset();
        server.reset();
    }

    void loadSequence() {
        QCOMPARE(app->start(MainWindowFixture::setting(), true), -1);
        MainWindow* main = app->window();
        QVERIFY(main->isVisible());
        QCOMPARE(main->size(), QSize(800, 500));
        QVERIFY(main->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(main->windowTitle(), MainWindow::Caption);
        QCOMPARE(child<QLabel>("lblTitle")->text(),
                 QStringLiteral("Brindle Qorv Downloader ") + Application::versionText());
        // The default folder is the home folder plus "/Downloads/", trailing separator included.
        // The folder history lists it followed by a "Clear" entry.
        const QString folder = app->env().home() + QStringLiteral("/Downloads/");
        QCOMPARE(main->downloadFolder(), folder);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(main->folderHistory(), (QStringList{folder, QStringLiteral("Clear")}));
        QVERIFY(child<QFrame>("frameDownload")->isVisible());
        QVERIFY(!child<QLabel>("ImgGUIDE")->isVisible());
        QVERIFY(button("BtnDownload")->isChecked());
        // A single-shot 2000 ms timer. captureStartsTwoSecondsLaterAndFailsOnce waits up to 5000
        // ms for its outcome.
        auto* timer = child<QTimer>("tmrStart");
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 2000);
        QVERIFY(timer->isSingleShot());
        // The analysis file types are the monitored types split on ';'. With QString::split's
        // default of keeping empty parts, ".flv;.mp4" gives two entries and ".xyz;" gives ".xyz"
        // plus an empty one.
        QVERIFY(app->startup().session()->analysis().enabled);
        QCOMPARE(app->startup().session()->analysis().fileTypes,
                 app->startup().session()->monitoredFileTypes().split(u';'));
        QVERIFY(main->trayIcon()->isEnabled());
        QVERIFY(MessageAnswers::shown().isEmpty());
        QVERIFY(!SingleInstance::anotherInstanceRunning());
    }

    void jobListColumns() {
        QVERIFY(load());
        QTreeView* view = list();
        // The proxy's source is the window's model, the same one cell maps from.
        QCOMPARE(qobject_cast<QSortFilterProxyModel*>(view->model())->sourceModel(),
                 app->window()->model());
        QVERIFY(!view->rootIsDecorated());
        QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
        // Captions are compared exactly, trailing blanks included, which is why Name and Status
        // are padded here.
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
            QStringLiteral("SizeSave"),
            QStringLiteral("Remaining")};
        QCOMPARE(view->model()->columnCount(), 12);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(view->model()->headerData(i, Qt::Horizontal).toString(), expected[i]);
        // The internal columns wait in the header's menu; time left stands beside the speed.
        for (int i = JobListModel::ColOrignalName; i <= JobListModel::ColSizeSave; ++i)
            QVERIFY(view->isColumnHidden(i));
        // Remaining is the last model column but is moved visually to stand right after Speed. The
        // check uses visual indexes, not logical ones.
        QCOMPARE(view->header()->visualIndex(JobListModel::ColRemaining),
                 view->header()->visualIndex(JobListModel::ColSpeed) + 1);
        // Widths are derived from the default section size and truncated by int(). For a base of
        // 100: Name is 150, Status 160 and Path 100.
        const int base = view->header()->defaultSectionSize();
        QCOMPARE(view->columnWidth(0), int(base * 1.5));
        QCOMPARE(view->columnWidth(3), int(base * 1.6));
        QCOMPARE(view->columnWidth(5), base);
    }

    void captureStartsTwoSecondsLaterAndFailsOnce() {
        // The test folder holds Core.dll but no capture helper: capture cannot start.
        QCOMPARE(app->start(MainWindowFixture::setting(), true), -1);
        MainWindow* main = app->window();
        // Before the timer fires, the tray shows the active picture even though capture has not
        // started. Comparing cacheKey checks that it is the same pixmap.
        QCOMPARE(main->trayIcon()->baseIcon().cacheKey(), main->activeTrayPicture().cacheKey());
        QVERIFY(!app->startup().session()->capture()->isCapturing());
        // The 5000 ms timeout leaves room for the 2000 ms start timer and the failed start.
        QTRY_VERIFY_WITH_TIMEOUT(main->captureFailed(), 5000);
        QVERIFY(!child<QPushButton>("cmdStart")->isEnabled());
        // Exactly one warning, with a non-empty text, the Warning icon and the application title.
        // Its text is also in the tray's tip.
        QCOMPARE(MessageAnswers::shown().size(), 1);
        const MessageAnswers::Record record = MessageAnswers::shown().first();
        QVERIFY(!record.text.isEmpty());
        QCOMPARE(record.icon, QMessageBox::Warning);
        QCOMPARE(record.caption, Application::title());
        QVERIFY(main->trayIcon()->tip().contains(record.text));
        QCOMPARE(main->trayIcon()->baseIcon().cacheKey(), main->inactiveTrayPicture().cacheKey());

        // Switching the monitor off and on or applying the options neither repeats the message
        // nor makes the blind monitor look active.
        action("mnuEnableSniffer")->trigger();
        action("mnuEnableSniffer")->trigger();
        QVERIFY(app->startup().session()->analysis().enabled);
        // Applying the unchanged current options is also checked to leave picture and message
        // count as they were.
        QVERIFY(app->options()->apply(app->options()->current()));
        QCOMPARE(main->trayIcon()->baseIcon().cacheKey(), main->inactiveTrayPicture().cacheKey());
        QCOMPARE(MessageAnswers::shown().size(), 1);
    }

    void appliedOptionsReachAnalysisTrayAndAutostart() {
        QVERIFY(load());
        MainWindow* main = app->window();
        Options o = app->options()->current();
        // Switching the monitor off reaches analysis, the tray menu's check and the tray picture.
        // Turning StartAtLogin on writes the login entry.
        o.set(Options::EnableMonitor, false);
        o.set(Options::StartAtLogin, true);
        QVERIFY(app->options()->apply(o));
        QVERIFY(!app->startup().session()->analysis().enabled);
        QVERIFY(!action("mnuEnableSniffer")->isChecked());
        QCOMPARE(main->trayIcon()->baseIcon().cacheKey(), main->inactiveTrayPicture().cacheKey());
        QVERIFY(QFile::exists(SystemIntegration::autoStartEntryPath()));
        // The monitored types stay those of the start.
        o.set(Options::FileTypes, QStringLiteral(".xyz;"));
        o.set(Options::EnableMonitor, true);
        // With StartAtLogin off again, the login entry file is removed.
        o.set(Options::StartAtLogin, false);
        QVERIFY(app->options()->apply(o));
        QCOMPARE(app->startup().session()->analysis().fileTypes,
                 app->startup().session()->monitoredFileTypes().split(u';'));
        QVERIFY(app->startup().session()->analysis().enabled);
        QVERIFY(action("mnuEnableSniffer")->isChecked());
        QCOMPARE(main->trayIcon()->baseIcon().cacheKey(), main->activeTrayPicture().cacheKey());
        QVERIFY(!QFile::exists(SystemIntegration::autoStartEntryPath()));
    }

    // The login entry is the user's to edit or remove as well: only a change of its own option
    // writes or removes it, never the apply of another option.
    void unrelatedOptionsLeaveAutostartEntry_data() {
        // Each row sets StartAtLogin to this value first. The test then overwrites or creates the
        // entry with the user's own text.
        QTest::addColumn<bool>("startAtLogin");
        QTest::newRow("on: the user's edit stays") << true;
        QTest::newRow("off: the user's own entry stays") << false;
    }
    void unrelatedOptionsLeaveAutostartEntry() {
        QFETCH(bool, startAtLogin);
        QVERIFY(load());
        OptionsStore& store = *app->options();
        Options o = store.current();
        o.set(Options::StartAtLogin, startAtLogin);
        QVERIFY(store.apply(o));
        const QString entry = SystemIntegration::autoStartEntryPath();
        // The first apply changed the option itself, so the entry exists exactly when startAtLogin
        // is on.
        QCOMPARE(QFile::exists(entry), startAtLogin);
        // A minimal entry whose bytes must come back unchanged after the unrelated changes below.
        const QByteArray own = "[Desktop Entry]\nType=Application\nName=Mine\nExec=true\n";
        // With startAtLogin off there may be no entry folder yet, so it is created before writing.
        QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
        {
            // The inner scope closes the file, flushing it, before anything reads it back.
            QFile f(entry);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(own), own.size());
        }
        // An unreadable entry gives an empty array, so the comparison fails rather than the test
        // stopping on an error.
        const auto entryText = [&] {
            QFile f(entry);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        // Apply with another option changed, the tray's switch, a single saved key.
        o.set(Options::MaxJobs, o.maxJobs() % 20 + 1);
        o.set(Options::SpeedLimit, 64);
        QVERIFY(store.apply(o));
        action("mnuEnableSniffer")->trigger();
        // saveOne flips a single stored key, another path that must not touch the login entry.
        QVERIFY(store.saveOne(Options::DownloadNow, !store.current().downloadNow()));
        QCOMPARE(entryText(), own);

        // Its own option still rules it.
        o = store.current();
        // Flipping the entry's own option rewrites or removes it. When the row started on, the
        // user's file is removed.
        o.set(Options::StartAtLogin, !startAtLogin);
        QVERIFY(store.apply(o));
        QCOMPARE(QFile::exists(entry), !startAtLogin);
        // When the row started off, turning the option on replaces the user's text with the
        // application's entry, which has the enabled key.
        if (!startAtLogin)
            QVERIFY(entryText().contains("X-GNOME-Autostart-enabled=true"));
    }

    void trayEntrySwitchesMonitorForThisRun() {
        QVERIFY(load());
        // A snapshot of setting.ini. The tray entry changes the current options, analysis and the
        // options window's checkbox, but writes nothing to disk.
        const QByteArray before = app->env().readSetting();
        action("mnuEnableSniffer")->trigger();
        QVERIFY(!app->options()->current().enableMonitor());
        QVERIFY(!app->startup().session()->analysis().enabled);
        QVERIFY(!action("mnuEnableSniffer")->isChecked());
        auto* engine = app->window()->optionsWindow()->findChild<QCheckBox*>(
            QStringLiteral("chkEnableEngine"));
        QVERIFY(!engine->isChecked());
        QCOMPARE(app->env().readSetting(), before);
        // The second trigger switches analysis back on for the rest of the run.
        action("mnuEnableSniffer")->trigger();
        QVERIFY(app->startup().session()->analysis().enabled);
    }

    void downloadFolder_data() {
        QTest::addColumn<QString>("location"); // relative to the environment's root
        QTest::addColumn<QString>("answer");   // to "use the default folder instead?"
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("createdFolder");
        // Each row gives the configured location, the queued answer to the fallback question
        // (empty when no message is expected), whether start keeps running, and a folder that must
        // then exist.
        QTest::newRow("missing folder is created") << "/dl/"
                                                   << "" << true << "/dl";
        QTest::newRow("missing parent, default refused") << "/a/b/"
                                                         << "no" << false << "";
        QTest::newRow("a file of that name, default refused") << "/plainfile/"
                                                              << "no" << false << "";
        QTest::newRow("missing parent, default taken") << "/a/b/"
                                                       << "yes" << true << "/home/Downloads";
        QTest::newRow("existing folder") << "/home/"
                                         << "" << true << "/home";
        // An empty location stands for the option "justaname", which has no separator and is taken
        // without any folder check.
        QTest::newRow("no separator: no check") << ""
                                                << "" << true << "";
    }
    void downloadFolder() {
        QFETCH(QString, location);
        QFETCH(QString, answer);
        QFETCH(bool, runs);
        QFETCH(QString, createdFolder);
        // Created in every row, so the "/plainfile/" row finds a file where a folder is expected.
        QFile file(app->env().root() + QStringLiteral("/plainfile"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString option =
            location.isEmpty() ? QStringLiteral("justaname") : app->env().root() + location;
        if (!answer.isEmpty()) {
            // Answers are used in order: Ok dismisses the invalid-folder notice, and the second
            // answers the Yes/No question.
            MessageAnswers::queueAnswer(QMessageBox::Ok); // the folder is invalid
            MessageAnswers::queueAnswer(answer == u"yes" ? QMessageBox::Yes : QMessageBox::No);
        }
        const int code = app->start(MainWindowFixture::withLocation(option.toUtf8()));
        const QString fallback = app->env().home() + QStringLiteral("/Downloads/");
        if (!answer.isEmpty()) {
            // The notice quotes the option without its trailing separator: root + "/a/b/" shows as
            // "'" + root + "/a/b' is Invalid Save Directory!". The question names the default
            // folder.
            QCOMPARE(MessageAnswers::shownTexts(),
                     (QStringList{
                         u'\'' + option.chopped(1) + QStringLiteral("' is Invalid Save Directory!"),
                         QStringLiteral("Use the default folder %1 instead?").arg(fallback)}));
            QCOMPARE(MessageAnswers::shown().first().caption, QStringLiteral("Load"));
            QCOMPARE(MessageAnswers::shown().last().buttons, QMessageBox::Yes | QMessageBox::No);
            // Neither answer creates any part of the invalid path.
            QVERIFY(!QFileInfo::exists(app->env().root() + QStringLiteral("/a")));
        } else {
            QVERIFY(MessageAnswers::shown().isEmpty());
        }
        if (!runs) {
            // A refused default ends start with code 1, and setting.ini keeps the configured
            // location.
            QCOMPARE(code, 1);
            QVERIFY(app->env().readSetting().contains("Default location=" + option.toUtf8()));
            return;
        }
        QCOMPARE(code, -1);
        if (!createdFolder.isEmpty())
            QVERIFY(QFileInfo(app->env().root() + createdFolder).isDir());
        // Accepting the default creates it under the environment's home folder and saves it as the
        // location.
        if (answer == u"yes") {
            // Taken for good: the next start finds it in setting.ini.
            QCOMPARE(app->window()->downloadFolder(), fallback);
            QVERIFY(app->env().readSetting().contains("Default location=" + fallback.toUtf8()));
            return;
        }
        // "justaname" gets a '/' appended and becomes "justaname/"; every other location is used
        // as given.
        QCOMPARE(app->window()->downloadFolder(), location.isEmpty() ? option + u'/' : option);
    }

    void unloadConfirmation_data() {
        QTest::addColumn<QString>("job");
        QTest::addColumn<bool>("asked");
        QTest::newRow("no jobs") << "" << false;
        QTest::newRow("finished") << "finished" << false;
        QTest::newRow("stopped") << "cancelled" << false;
        // Only a waiting or downloading job makes closing ask first; finished and stopped jobs do
        // not.
        QTest::newRow("waiting") << "pending" << true;
        QTest::newRow("downloading") << "downloading" << true;
    }
    void unloadConfirmation() {
        QFETCH(QString, job);
        QFETCH(bool, asked);
        // setting(1) is what lets jobIn produce a waiting job.
        QVERIFY(load(MainWindowFixture::setting(1)));
        MainWindow* main = app->window();
        if (!job.isEmpty())
            QVERIFY(!jobIn(job).isEmpty());
        const int jobs = app->queue()->count();
        // The shown messages are cleared after this click, so only the exit question is counted.
        app->window()->findChild<QPushButton*>(QStringLiteral("cmdStart"))->click();
        MessageAnswers::clearShown(); // the capture warning is not what this test counts
        if (asked) {
            // Answering No leaves close refused, the window visible, every job kept and no exit
            // code recorded.
            MessageAnswers::queueAnswer(QMessageBox::No);
            QVERIFY(!main->close());
            QCOMPARE(MessageAnswers::shownTexts(),
                     QStringList{
                         QStringLiteral("Are you sure you want to exit?\nSome jobs are running?")});
            QVERIFY(main->isVisible());
            QCOMPARE(app->queue()->count(), jobs);
            QVERIFY(app->queue()->unfinishedCount() > 0);
            QVERIFY(app->exitCodes.isEmpty());
            MessageAnswers::clearShown();
            // Queued before the second close, so that close is answered Yes.
            MessageAnswers::queueAnswer(QMessageBox::Yes);
        }
        // Shown so the test can check that closing the main window also hides the options window.
        main->optionsWindow()->show();
        QVERIFY(main->close());
        QCOMPARE(MessageAnswers::shown().size(), asked ? 1 : 0);
        // After unload: capture is off, the tray and header are gone, no job runs, and exit code 0
        // is recorded exactly once.
        QVERIFY(!app->startup().session()->capture()->isCapturing());
        QVERIFY(!main->trayIcon()->isEnabled());
        QVERIFY(!main->optionsWindow()->isVisible());
        QVERIFY(!JobListHeader::isInstalled(list()));
        QCOMPARE(app->queue()->runningCount(), 0);
        QCOMPARE(app->exitCodes, QList<int>{0});
    }

    // Only this installation's converters end: one of the same name from another folder (another
    // installation, another test run) is left alone.
    void unloadEndsConverters() {
        // A copy of sleep under the converter's name in the application folder, and a second copy
        // outside it. This makes processes of that name run from both places.
        const QString ours = app->env().appFolder() + QStringLiteral("avformat.dll");
        const QString other = app->env().root() + QStringLiteral("/avformat.dll");
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), ours));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), other));
        QProcess first, second, elsewhere;
        // Each runs for 60 seconds, so only the window's unload can end them within the 5000 ms
        // waits below.
        first.start(ours, {QStringLiteral("60")});
        second.start(ours, {QStringLiteral("60")});
        elsewhere.start(other, {QStringLiteral("60")});
        QVERIFY(first.waitForStarted());
        QVERIFY(second.waitForStarted());
        QVERIFY(elsewhere.waitForStarted());
        QVERIFY(load());
        QVERIFY(app->window()->close());
        QVERIFY(first.waitForFinished(5000));
        QVERIFY(second.waitForFinished(5000));
        // A process that was ended reports at once; the one left alone is still running after.
        QVERIFY(!elsewhere.waitForFinished(500));
        // The survivor is killed here so it does not outlive the test.
        elsewhere.kill();
        QVERIFY(elsewhere.waitForFinished(5000));
    }

    void navigationAndTrayOptions() {
        QVERIFY(load());
        MainWindow* main = app->window();
        auto* guide = child<QLabel>("ImgGUIDE");
        auto* frame = child<QFrame>("frameDownload");
        // The guide page hides the job frame and the Location button with it.
        button("BtnGUIDE")->click();
        QVERIFY(guide->isVisible());
        QVERIFY(!frame->isVisible());
        QVERIFY(button("BtnGUIDE")->isChecked());
        QVERIFY(!button("BtnDownload")->isChecked());
        QVERIFY(!button("SpeedBtnLocation")->isVisible());
        // A second click on the checked guide button keeps it checked; it is not a toggle.
        button("BtnGUIDE")->click();
        QVERIFY(button("BtnGUIDE")->isChecked());
        button("BtnDownload")->click();
        QVERIFY(frame->isVisible());
        QVERIFY(!button("BtnGUIDE")->isChecked());
        QVERIFY(button("SpeedBtnLocation")->isVisible());

        // The job buttons say what they do.
        QStringList tips;
        for (const char* name :
             {"SpeedBtnStart", "SpeedBtnStop", "SpeedBtnDelete", "SpeedBtnLocation"})
            tips << button(name)->toolTip();
        QCOMPARE(tips, (QStringList{"Start", "Stop", "Delete", "Open folder"}));

        // No notification area here: the tray options must not hide the window for good. The
        // options window says why.
        QVERIFY(!TrayIcon::isAvailable());
        main->optionsWindow()->show();
        QVERIFY(
            main->optionsWindow()->findChild<QLabel*>(QStringLiteral("lblNoTray"))->isVisible());
        main->optionsWindow()->hide();
        Options o = app->options()->current();
        o.set(Options::MinimiseToTray, true);
        o.set(Options::CloseToTray, true);
        QVERIFY(app->options()->apply(o));
        // With MinimiseToTray on, minimise still only minimises, so the window stays reachable.
        button("btnMinimize")->click();
        QVERIFY(main->isVisible());
        QVERIFY(main->windowState() & Qt::WindowMinimized);
        main->showNormal();
        // With CloseToTray on, Exit still ends the run with code 0.
        button("btnExit")->click();
        QCOMPARE(app->exitCodes, QList<int>{0});
    }

    void commandStates_data() {
        QTest::addColumn<QString>("job");
        // Expected enabled states of Start (button and mnuResume), Stop (button and mnuStop),
        // mnuPlay and mnuLocation for a selected job in each state.
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("play");
        QTest::addColumn<bool>("location");
        QTest::newRow("downloading") << "downloading" << false << true << false << false;
        QTest::newRow("finished") << "finished" << true << false << true << true;
        QTest::newRow("stopped") << "cancelled" << true << false << false << false;
        QTest::newRow("failed") << "failed" << true << false << false << false;
        QTest::newRow("waiting") << "pending" << true << false << true << true;
        QTest::newRow("connecting") << "connecting" << true << false << true << true;
    }
    void commandStates() {
        QFETCH(QString, job);
        QFETCH(bool, start);
        QFETCH(bool, stop);
        QFETCH(bool, play);
        QFETCH(bool, location);
        // setting(1) makes the pending row possible.
        QVERIFY(load(MainWindowFixture::setting(1)));
        MainWindow* main = app->window();
        // An empty list: nothing to start, stop or delete; Location shows the download folder.
        QVERIFY(!button("SpeedBtnStart")->isEnabled());
        QVERIFY(!button("SpeedBtnDelete")->isEnabled());
        QVERIFY(button("SpeedBtnLocation")->isEnabled());
        const QString key = jobIn(job);
        QVERIFY(!key.isEmpty());
        select(key);
        QCOMPARE(button("SpeedBtnStart")->isEnabled(), start);
        QCOMPARE(action("mnuResume")->isEnabled(), start);
        QCOMPARE(button("SpeedBtnStop")->isEnabled(), stop);
        QCOMPARE(action("mnuStop")->isEnabled(), stop);
        QCOMPARE(action("mnuPlay")->isEnabled(), play);
        QCOMPARE(action("mnuLocation")->isEnabled(), location);
        // Convert is offered exactly when Stop is not.
        QCOMPARE(action("mnuConvert")->isEnabled(), !stop);
        QVERIFY(button("SpeedBtnLocation")->isEnabled());
        QVERIFY(button("SpeedBtnDelete")->isEnabled());
        QVERIFY(action("mnuDelete")->isEnabled());

        // Over the title and navigation background everything but Location goes off.
        QMouseEvent move(QEvent::MouseMove, QPointF(200, 100), main->mapToGlobal(QPointF(200, 100)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(main, &move);
        for (const char* name : {"SpeedBtnStart", "SpeedBtnStop", "SpeedBtnDelete"})
            QVERIFY(!button(name)->isEnabled());
        QVERIFY(button("SpeedBtnLocation")->isEnabled());
        for (const char* name : {"mnuResume", "mnuStop", "mnuDelete", "mnuLocation"})
            QVERIFY(!action(name)->isEnabled());
        // Selecting the job again brings Delete back.
        select(key);
        QVERIFY(button("SpeedBtnDelete")->isEnabled());

        // Pointing at Stop with no job selected takes Start away.
        list()->clearSelection();
        // An Enter event on Stop with nothing selected is enough to disable Start.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(button("SpeedBtnStop"), &enter);
        QVERIFY(!button("SpeedBtnStart")->isEnabled());
    }

    // Start, Stop and Delete go to the queue; the commands follow the job as it starts and ends.
    void commandsDriveTheQueue() {
        QVERIFY(load(MainWindowFixture::setting(1)));
        const QString key = jobIn(QStringLiteral("downloading"));
        QVERIFY(!key.isEmpty());
        select(key);
        button("SpeedBtnStop")->click();
        // Compared without waiting: Stop cancels the job synchronously, and the commands change at
        // once.
        QCOMPARE(state(key), Job::State::Cancelled);
        QVERIFY(button("SpeedBtnStart")->isEnabled());
        QVERIFY(!button("SpeedBtnStop")->isEnabled());
        QVERIFY(action("mnuResume")->isEnabled());

        // Started again with a fast body: running commands, then those of a finished job.
        server->setRoute(QStringLiteral("/s/slow.flv"), body(200000));
        button("SpeedBtnStart")->click();
        // Start leaves Cancelled at once, before any data arrives.
        QVERIFY(state(key) != Job::State::Cancelled);
        QVERIFY(!button("SpeedBtnStart")->isEnabled());
        QVERIFY(button("SpeedBtnStop")->isEnabled());
        QVERIFY(waitFor(key, Job::State::Finished));
        QVERIFY(button("SpeedBtnStart")->isEnabled());
        QVERIFY(!button("SpeedBtnStop")->isEnabled());
        QVERIFY(action("mnuPlay")->isEnabled());

        // A double click on a stopped job starts it; on a running one it stops it.
        const QString parked = jobIn(QStringLiteral("cancelled"));
        // The parked job's route is made slow, so it is still Downloading when the second double
        // click comes.
        server->setRoute(QStringLiteral("/s/parked.flv"), body(64 * MiB, 200));
        select(parked);
        const QModelIndex parkedRow = cell(parked);
        // The signal is emitted directly on the saved index rather than by a mouse double click.
        emit list()->doubleClicked(parkedRow);
        QVERIFY(waitFor(parked, Job::State::Downloading));
        emit list()->doubleClicked(parkedRow);
        QCOMPARE(state(parked), Job::State::Cancelled);

        action("mnuDelete")->trigger();
        // Delete first shows DeleteJobsDialog. Only its CmdDelete button removes the job.
        auto* confirm = app->window()->findChild<QDialog*>(QStringLiteral("DeleteJobsDialog"));
        QVERIFY(confirm && confirm->isVisible());
        confirm->findChild<QPushButton*>(QStringLiteral("CmdDelete"))->click();
        // Only the finished job remains. The deleted one has no row, the selection is empty and
        // the job commands fall back to the empty-list state.
        QCOMPARE(app->queue()->count(), 1);
        QCOMPARE(app->queue()->rowOf(parked), -1);
        QVERIFY(list()->selectionModel()->selectedRows().isEmpty());
        for (const char* name : {"SpeedBtnStart", "SpeedBtnStop", "SpeedBtnDelete"})
            QVERIFY(!button(name)->isEnabled());
        QVERIFY(button("SpeedBtnLocation")->isEnabled());
        QCOMPARE(app->queue()->runningCount(), 0);
    }

    void contextMenuAndShell() {
        QVERIFY(load());
        MainWindow* main = app->window();
        // With nothing selected, Location shows the download folder. The path comes without its
        // trailing separator, so it equals downloadFolder only with '/' added.
        button("SpeedBtnLocation")->click();
        QCOMPARE(shell.size(), 1);
        QCOMPARE(int(shell[0].action), int(DesktopShell::Action::ShowFolder));
        QCOMPARE(shell[0].path + u'/', main->downloadFolder());

        const QString key = jobIn(QStringLiteral("finished"));
        QVERIFY(!key.isEmpty());
        const Job* job = app->queue()->find(key);
        // The finished job's file is its name in the download folder; every file request below
        // names this path.
        const QString file = main->downloadFolder() + job->name;
        QWidget* viewport = list()->viewport();
        select(key);
        auto* menu = child<QMenu>("mnuMain");
        QVERIFY(!menu->isVisible());
        // Five pixels above the viewport's bottom is below the only row, so no menu opens there.
        QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(50, viewport->height() - 5));
        QVERIFY(!menu->isVisible()); // not over a row
        QTest::mouseClick(viewport, Qt::RightButton, {}, rowCenter(key));
        // QTRY_VERIFY waits, since the menu may appear only after the event loop runs.
        QTRY_VERIFY(menu->isVisible());
        QStringList captions;
        for (QAction* a : menu->actions())
            captions << a->text();
        // The separator shows as an empty caption. The Speed limit caption ends with the ellipsis
        // character U+2026.
        QCOMPARE(captions, (QStringList{"&Resume", "&Stop", "&Play", "Convert Selected Item",
                                        "&Copy URL to Clipboard    ", "&Delete", "&Location",
                                        QStringLiteral("Speed &limit") + QChar(0x2026), "",
                                        "Download &Again", "&New Download..."}));
        menu->hide();

        action("mnuCopyURL")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), server->url(QStringLiteral("/s/done.flv")));
        shell.clear();
        // With the finished job selected, Location selects the file, while Play and a double click
        // both open it: three requests in that order.
        action("mnuLocation")->trigger();
        action("mnuPlay")->trigger();
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, rowCenter(key)); // finished: plays
        QCOMPARE(shell.size(), 3);
        QCOMPARE(int(shell[0].action), int(DesktopShell::Action::SelectFile));
        QCOMPARE(int(shell[1].action), int(DesktopShell::Action::OpenFile));
        QCOMPARE(int(shell[2].action), int(DesktopShell::Action::OpenFile));
        for (const ShellRequest& r : shell)
            QCOMPARE(r.path, file);
        QVERIFY(MessageAnswers::shown().isEmpty());

        // Nothing handles the file's type, no file manager shows the file: the user is told.
        shellSucceeds = false;
        action("mnuPlay")->trigger();
        QCOMPARE(MessageAnswers::shown().size(), 1);
        QVERIFY(MessageAnswers::shown().first().text.contains(file));
        button("SpeedBtnLocation")->click();
        QCOMPARE(MessageAnswers::shown().size(), 2);
        QCOMPARE(MessageAnswers::shown().last().text,
                 QStringLiteral("No file manager is available to show \"%1\".").arg(file));

        // Convert Selected Item opens the convert dialog on the file.
        action("mnuConvert")->trigger();
        QWidget* convert = main->findChild<QWidget*>(QStringLiteral("NewConvertDialog"));
        QVERIFY(convert && convert->isVisible());
        QCOMPARE(convert->findChild<QLineEdit*>(QStringLiteral("txtInputFile"))->text(), file);
    }

    void offerOpensDialogAndAcceptedJobIsSelected() {
        QVERIFY(load());
        MainWindow* main = app->window();
        server->setRoute(QStringLiteral("/o/clip.flv"), body(300000));
        Offer offer;
        offer.address = server->url(QStringLiteral("/o/clip.flv"));
        offer.size = 300000;
        offer.defaultName = QStringLiteral("0_clip");
        offer.extension = QStringLiteral("flv");
        // The guide page is shown first, so the test can check that accepting the offer returns to
        // the job page.
        button("BtnGUIDE")->click();
        // Emitting the offer directly opens a NewDownloadDialog carrying its address.
        emit app->offers()->offered(offer);
        auto* dialog = main->findChild<NewDownloadDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->offer().address, offer.address);
        dialog->findChild<QPushButton*>(QStringLiteral("CmdStartDownload"))->click();
        QCOMPARE(app->queue()->count(), 1);
        const QString key = app->queue()->at(0).key;
        // The job page shows, with the new job selected and its commands those of a running job.
        QVERIFY(child<QFrame>("frameDownload")->isVisible());
        // The accepted job is row 0 and current, with running-job commands until it finishes.
        QCOMPARE(list()->currentIndex().row(), 0);
        QVERIFY(button("SpeedBtnStop")->isEnabled());
        QVERIFY(!button("SpeedBtnStart")->isEnabled());
        QVERIFY(waitFor(key, Job::State::Finished));
        QVERIFY(button("SpeedBtnStart")->isEnabled());

        // A queue message is shown at once.
        MessageAnswers::clearShown();
        // A queue message is shown as a Critical box titled with the application's title.
        emit app->queue()->message(QStringLiteral("converter missing"));
        QCOMPARE(MessageAnswers::shown().size(), 1);
        QCOMPARE(MessageAnswers::shown().first().icon, QMessageBox::Critical);
        QCOMPARE(MessageAnswers::shown().first().caption, Application::title());
    }

    void headerLookAndProgress() {
        QVERIFY(load());
        QTreeView* view = list();
        QHeaderView* header = view->header();
        QVERIFY(JobListHeader::isInstalled(view));
        // The installed header is 20 pixels high.
        QCOMPARE(header->height(), 20);
        QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

        // Grabs the header viewport and counts the pixels of one section that match the predicate,
        // clipped to the image's width.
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
        // Matches only this exact colour, and section 1 must have over 100 such pixels.
        auto face = [](const QColor& c) { return c == QColor(227, 235, 245); };
        // Unhovered, section 1 has blue text and no red.
        QVERIFY(countPixels(1, face) > 100);
        QVERIFY(countPixels(1, blue) > 0);
        QCOMPARE(countPixels(1, red), 0);
        // Ten pixels into section 1 at height 10. Moving there makes it the hot section, and red
        // appears there and not in section 0.
        const QPoint over(header->sectionViewportPosition(1) + 10, 10);
        QMouseEvent move(QEvent::MouseMove, QPointF(over),
                         header->viewport()->mapToGlobal(QPointF(over)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(header->viewport(), &move);
        QCOMPARE(JobListHeader::hotIndex(view), 1);
        QVERIFY(countPixels(1, red) > 0);
        QCOMPARE(countPixels(0, red), 0);
        // Leave resets the hot index to -1.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(header->viewport(), &leave);
        QCOMPARE(JobListHeader::hotIndex(view), -1);
        // The Status caption's padding blanks are not drawn, nor dots for cutting them: its
        // text ends well before the column does.
        const int statusX = header->sectionViewportPosition(JobListModel::ColStatus);
        int lastText = -1;
        const QImage headerImage = header->viewport()->grab().toImage();
        // Looks for blue text pixels across the Status section, two pixels in from each edge,
        // keeping the rightmost.
        for (int x = statusX; x < statusX + header->sectionSize(JobListModel::ColStatus) - 2; ++x) {
            for (int y = 2; y < headerImage.height() - 2; ++y) {
                if (blue(headerImage.pixelColor(x, y)))
                    lastText = x;
            }
        }
        QVERIFY(lastText > statusX);
        // The Status caption's text must end within 70 pixels of the section's start. On failure
        // the actual offset is printed.
        QVERIFY2(lastText < statusX + 70, qPrintable(QString::number(lastText - statusX)));

        // The Status cell of a downloading job draws its progress as a bar.
        const QString key = jobIn(QStringLiteral("downloading"));
        QVERIFY(!key.isEmpty());
        const QModelIndex status = cell(key, JobListModel::ColStatus);
        // QTRY_VERIFY waits until the model reports some progress, so the bar has a width to draw.
        QTRY_VERIFY(status.data(JobListModel::ProgressRole).toInt() > 0);
        // With nothing selected, the highlight does not cover the cell's colours.
        view->clearSelection();
        const QRect cell = view->visualRect(status);
        const QImage image = view->viewport()->grab(cell).toImage();
        int bar = 0;
        // Counts greenish pixels along the cell's middle row, where the unselected bar is drawn.
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, image.height() / 2);
            bar += c.green() > c.red() + 20 && c.green() > c.blue() + 20;
        }
        QVERIFY(bar > 0);
        // Selected, the bar leaves the text's line to the highlight and runs under it.
        view->setCurrentIndex(status);
        const QImage selected = view->viewport()->grab(cell).toImage();
        auto greenish = [](const QColor& c) {
            return c.green() > c.red() + 20 && c.green() > c.blue() + 20;
        };
        int overText = 0, strip = 0;
        for (int x = 0; x < selected.width(); ++x) {
            overText += greenish(selected.pixelColor(x, selected.height() / 2));
            strip += greenish(selected.pixelColor(x, selected.height() - 4));
        }
        QCOMPARE(overText, 0);
        QVERIFY(strip > 0);

        // The job commands belong to the job page, at the right of the navigation bar.
        for (const char* name :
             {"SpeedBtnStart", "SpeedBtnStop", "SpeedBtnDelete", "SpeedBtnLocation"}) {
            PictureButton* b = button(name);
            QVERIFY(b->isVisible());
            // Each job button must lie inside the window rectangle x 587..788, y 92..148.
            QVERIFY(b->x() >= 587 && b->geometry().right() <= 788);
            QVERIFY(b->y() >= 92 && b->geometry().bottom() <= 148);
        }
    }
};

// QTEST_MAIN creates the application object and runs every private slot, with init and cleanup
// around each.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
