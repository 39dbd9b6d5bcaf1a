// ctest: serial
// Runs alone: it starts its own X server, tray host and session bus.
// The main window on a real desktop: an X server with an XEmbed tray host and a notification
// daemon on a private session bus. The tray icon and its menu, the tray options with and without
// a tray host, the desktop notices of ended jobs, the navigation bar (a stub browser records the
// pages opened) and screenshots for review.
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "platform/DesktopNotifications.h"
#include "platform/InstanceChannel.h"
#include "settings/OptionsStore.h"
#include "support/DesktopSession.h"
#include "support/MainWindowFixture.h"
#include "support/MessageAnswers.h"
#include "support/TestHttpServer.h"
#include "ui/JobListHeader.h"
#include "ui/JobNotices.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/NewConvertDialog.h"
#include "ui/OptionsWindow.h"
#include "ui/PictureButton.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTreeView>
#include <QUrl>

namespace {

// Set by main before the application object exists; tests use it to stop and restart the tray host
// and to read the log of notices the daemon received.
DesktopSession* g_session = nullptr;
// Empty when the desktop came up; otherwise initTestCase fails the whole run with this text.
QString g_sessionError;

// The format given to every download this test queues, the choice that keeps the .flv as fetched.
const QString kFlvFormat = QStringLiteral("Original Format(No Conversion)(*.flv)");

// Lies beside the test executable, so the child run started by screenshots writes into the same
// folder.
QString screenshotFolder() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/");
}

} // namespace

class tst_DesktopShell : public QObject {
    Q_OBJECT
private:
    // A fresh fixture for each test, made in init and destroyed in cleanup.
    std::unique_ptr<MainWindowFixture> app;

    template <typename T> T* child(const char* name) const {
        return app->child<T>(QString::fromLatin1(name));
    }
    PictureButton* button(const char* name) const { return child<PictureButton>(name); }
    QAction* action(const char* name) const { return child<QAction>(name); }

    // Copies the built doc pages into the fixture's application folder, then starts the window;
    // any start result other than -1 gives nullptr, which every caller checks with QVERIFY.
    MainWindow* load(const QByteArray& ini = MainWindowFixture::setting()) {
        // The pages the About and Sites buttons open live in the application folder's doc/.
        const QString doc = app->env().appFolder() + QStringLiteral("doc/");
        QDir().mkpath(doc);
        const QDir built(TestEnvironment::builtAppFolder() + QStringLiteral("doc"));
        for (const QString& page : built.entryList(QDir::Files))
            QFile::copy(built.filePath(page), doc + page);
        return app->start(ini) == -1 ? app->window() : nullptr;
    }
    // A download named name that fails (404) when name is "failed", else finishes; returns its
    // key once it has ended.
    QString runJob(TestHttpServer& server, const QString& name) {
        // Each name gets its own route under /n/, so a failed and a finished job can run on one
        // server.
        const QString path = QStringLiteral("/n/%1.flv").arg(name);
        if (name == u"failed") {
            server.setRoute(path, 404);
        } else {
            // A finished job serves 50000 generated bytes.
            TestHttpServer::Response response;
            response.generatedSize = 50000;
            server.setRoute(path, response);
        }
        JobQueue::DownloadRequest r;
        r.address = server.url(path);
        r.folder = app->window()->downloadFolder();
        r.baseName = name;
        r.extension = QStringLiteral("flv");
        r.format = kFlvFormat;
        // Polls every 10 ms, at most 1000 times, about ten seconds; the key comes back even if the
        // job has not ended, so callers check its state themselves.
        const QString key = app->queue()->addDownload(r);
        for (int i = 0; i < 1000 && !app->queue()->find(key)->isEnded(); ++i)
            QTest::qWait(10);
        return key;
    }
    QMenu* trayMenu() const { return child<QMenu>("mnuTray"); }
    // Entries by menu position, as the captions in trayIconAndItsMenu fix them: 0 Show/Hide, 1 the
    // engine switch, 2 the speed limit, 3 Options and 4 Exit.
    QAction* trayEntry(int i) const { return trayMenu()->actions().at(i); }

private slots:
    void initTestCase() {
        if (!g_sessionError.isEmpty())
            QFAIL(qPrintable(g_sessionError));
        // Waits up to 15 s for the tray host started by main to take the tray.
        QTRY_VERIFY_WITH_TIMEOUT(TrayIcon::isAvailable(), 15000);
    }
    void init() { app = std::make_unique<MainWindowFixture>(); }
    void cleanup() {
        app.reset();
        // Restarts the tray host after every test, since withoutTrayHostNothingHides stops it and
        // later tests expect a tray.
        g_session->startTrayHost();
    }

    void trayIconAndItsMenu() {
        MainWindow* main = load();
        QVERIFY(main);
        TrayIcon* tray = main->trayIcon();
        QVERIFY(tray->isEnabled());
        // Docked in the tray host: it has a place on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(!tray->trayIcon()->geometry().isEmpty(), 10000);
        // Equal cache keys show the tray carries the very picture the window holds as active, not
        // just a similar image.
        QCOMPARE(tray->baseIcon().cacheKey(), main->activeTrayPicture().cacheKey());
        QCOMPARE(tray->trayIcon()->toolTip(), MainWindow::Caption);

        QStringList captions;
        for (QAction* a : trayMenu()->actions())
            captions << a->text();
        // QChar(0x2026) is the single ellipsis character in "Options…".
        QCOMPARE(captions, (QStringList{"Show/Hide Main Window", "Enable video monitor engine",
                                        "Limit download speed (no limit set)",
                                        QStringLiteral("Options") + QChar(0x2026), "Exit"}));
        // The signal is emitted directly instead of clicking the docked icon through the X server.
        emit tray->rightClicked();
        QTRY_VERIFY(trayMenu()->isVisible());
        trayMenu()->hide();

        // Show/Hide, one click each: a window in sight hides, a hidden one comes back, and so
        // does a minimised one, restored.
        trayEntry(0)->trigger();
        QVERIFY(main->isHidden());
        trayEntry(0)->trigger();
        QVERIFY(main->isVisible());
        QVERIFY(!(main->windowState() & Qt::WindowMinimized));
        main->showMinimized();
        QTRY_VERIFY(main->windowState() & Qt::WindowMinimized);
        trayEntry(0)->trigger();
        QTRY_VERIFY(!(main->windowState() & Qt::WindowMinimized));
        QVERIFY(main->isVisible());

        // Detection off and on: the picture and the options window's box follow at once.
        auto* engine =
            main->optionsWindow()->findChild<QCheckBox*>(QStringLiteral("chkEnableEngine"));
        trayEntry(1)->trigger();
        // Turning the engine off swaps the tray picture to the inactive one and unchecks both the
        // menu entry and the options window's box.
        QCOMPARE(tray->baseIcon().cacheKey(), main->inactiveTrayPicture().cacheKey());
        QVERIFY(!trayEntry(1)->isChecked());
        QVERIFY(!engine->isChecked());
        trayEntry(1)->trigger();
        QCOMPARE(tray->baseIcon().cacheKey(), main->activeTrayPicture().cacheKey());
        QVERIFY(engine->isChecked());

        trayEntry(3)->trigger();
        QVERIFY(main->optionsWindow()->isVisible());
        // With a tray host running, the options window hides its no-tray notice.
        QVERIFY(
            !main->optionsWindow()->findChild<QLabel*>(QStringLiteral("lblNoTray"))->isVisible());
        main->optionsWindow()->hide();

        // With a tray the two options hide the window; a left click on the icon brings it back.
        Options o = app->options()->current();
        o.set(Options::MinimiseToTray, true);
        o.set(Options::CloseToTray, true);
        QVERIFY(app->options()->apply(o));
        button("btnMinimize")->click();
        QVERIFY(main->isHidden());
        emit tray->leftClicked();
        QVERIFY(main->isVisible());
        button("btnExit")->click();
        QVERIFY(main->isHidden());
        // With CloseToTray set, Exit hides the window instead of quitting: no exit code was
        // recorded.
        QVERIFY(app->exitCodes.isEmpty());
        emit tray->leftClicked();
        QVERIFY(main->isVisible());
        // Closed to the tray while minimised, it comes back in sight, not minimised.
        main->showMinimized();
        QTRY_VERIFY(main->windowState() & Qt::WindowMinimized);
        button("btnExit")->click();
        QVERIFY(main->isHidden());
        emit tray->leftClicked();
        QTRY_VERIFY(!(main->windowState() & Qt::WindowMinimized));
        QVERIFY(main->isVisible());

        trayEntry(4)->trigger();
        // The menu's Exit quits even with CloseToTray set, recording exit code 0 and taking the
        // icon off the tray.
        QCOMPARE(app->exitCodes, QList<int>{0});
        QVERIFY(!tray->isEnabled());
        QVERIFY(!tray->trayIcon()->isVisible());
    }

    void withoutTrayHostNothingHides() {
        // Stops the tray host and waits until Qt no longer sees a tray, so the window starts
        // without one.
        g_session->stopTrayHost();
        QTRY_VERIFY_WITH_TIMEOUT(!TrayIcon::isAvailable(), 10000);
        MainWindow* main = load();
        QVERIFY(main);
        Options o = app->options()->current();
        o.set(Options::MinimiseToTray, true);
        o.set(Options::CloseToTray, true);
        QVERIFY(app->options()->apply(o));
        main->optionsWindow()->show();
        QVERIFY(
            main->optionsWindow()->findChild<QLabel*>(QStringLiteral("lblNoTray"))->isVisible());
        main->optionsWindow()->hide();
        button("btnMinimize")->click();
        // Without a tray, MinimiseToTray falls back to a plain minimise and the window stays
        // unhidden.
        QVERIFY(!main->isHidden());
        QTRY_VERIFY(main->windowState() & Qt::WindowMinimized);
        main->showNormal();
        button("btnExit")->click();
        // Without a tray, CloseToTray is ignored and Exit quits with code 0.
        QCOMPARE(app->exitCodes, QList<int>{0});
    }

    void endedJobsNotify_data() {
        QTest::addColumn<QString>("job");
        QTest::addColumn<bool>("notifyFinished");
        QTest::addColumn<QString>("summary"); // "" for no notice
        // A failure is told even with NotifyJobEnd off; only finished jobs depend on that option.
        QTest::newRow("failed") << "failed" << false << "Download failed";
        QTest::newRow("finished, notices on") << "finished" << true << "Download finished";
        QTest::newRow("finished, notices off") << "finished" << false << "";
    }
    void endedJobsNotify() {
        QFETCH(QString, job);
        QFETCH(bool, notifyFinished);
        QFETCH(QString, summary);
        TestHttpServer server;
        QVERIFY(server.listen());
        MainWindow* main = load();
        QVERIFY(main);
        Options o = app->options()->current();
        o.set(Options::NotifyJobEnd, notifyFinished);
        QVERIFY(app->options()->apply(o));
        QSignalSpy delivered(main->notices()->notifications(), &DesktopNotifications::delivered);
        // The log so far, so that only what this job adds is inspected.
        const QByteArray before = g_session->notices();

        const QString key = runJob(server, job);
        const Job* ended = app->queue()->find(key);
        if (summary.isEmpty()) {
            // With no notice expected, waits half a second, then checks that neither the spy nor
            // the daemon's log saw anything.
            QTest::qWait(500);
            QCOMPARE(delivered.size(), 0);
            QCOMPARE(g_session->notices(), before);
            return;
        }
        // The daemon took it, and it names the file (and for a failure, why).
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 10000);
        QTRY_VERIFY(g_session->notices().size() > before.size());
        const QString seen = QString::fromUtf8(g_session->notices().mid(before.size()));
        // The session's log quotes string arguments as string "…", so the summary is matched in
        // that form.
        QVERIFY2(seen.contains(QStringLiteral("string \"%1\"").arg(summary)), qPrintable(seen));
        QVERIFY(seen.contains(ended->name));
        if (job == u"failed") {
            QVERIFY2(seen.contains(ended->failureReason), qPrintable(seen));
            // The failure's notice is still shown at this point: no close request has reached the
            // daemon yet.
            QVERIFY(!seen.contains(QStringLiteral("CloseNotification")));
            // Started again and finished: the failure's notice is taken off the screen.
            TestHttpServer::Response good;
            good.generatedSize = 50000;
            // The same route now serves a good file, and the job is restarted under its old key.
            server.setRoute(QStringLiteral("/n/failed.flv"), good);
            QVERIFY(app->queue()->start(key));
            QTRY_COMPARE_WITH_TIMEOUT(ended->state, Job::State::Finished, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(
                g_session->notices().mid(before.size()).contains("CloseNotification"), 10000);
        } else {
            // A finished notice offers to open the file or show it in its folder.
            QVERIFY2(seen.contains(QStringLiteral("string \"Open\"")) &&
                         seen.contains(QStringLiteral("string \"Show in folder\"")),
                     qPrintable(seen));
        }
    }

    // A failure told in an earlier run is not told again when, after a restart, the job's
    // credentials come back from the keyring (or fail to).
    void restoredFailureIsNotToldAgain() {
        TestHttpServer server;
        QVERIFY(server.listen());
        QVERIFY(load());
        // The job fails while notices of finished jobs are off; its failure is told then, since
        // failures always are.
        const QString failed = runJob(server, QStringLiteral("failed"));
        QCOMPARE(app->queue()->find(failed)->state, Job::State::Failed);
        Options o = app->options()->current();
        o.set(Options::NotifyJobEnd, true);
        QVERIFY(app->options()->apply(o));

        // The list as a run that kept the credentials in the keyring leaves it.
        const QString listPath = app->env().appFolder() + QStringLiteral("jobs");
        QFile list(listPath);
        QVERIFY(list.open(QIODevice::ReadOnly));
        QJsonObject root = QJsonDocument::fromJson(list.readAll()).object();
        list.close();
        QJsonArray jobs = root.value(QStringLiteral("jobs")).toArray();
        QCOMPARE(jobs.size(), 1);
        QJsonObject job = jobs.at(0).toObject();
        // Marks the job's credentials as kept in the keyring, so the restart has to fetch them.
        job.insert(QStringLiteral("credentialsInKeyring"), true);
        jobs.replace(0, job);
        root.insert(QStringLiteral("jobs"), jobs);
        QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write(QJsonDocument(root).toJson());
        list.close();

        const QByteArray before = g_session->notices();
        // restart returns -1 on success, as start does in load.
        QCOMPARE(app->restart(), -1);
        QVERIFY(app->queue()->find(failed)->awaitingCredentials);
        // Fetching the credentials may take long, so the wait allows 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(!app->queue()->find(failed)->awaitingCredentials, 30000);
        // A notice told after the credentials came: anything told for them came before it.
        runJob(server, QStringLiteral("finished"));
        QTRY_VERIFY_WITH_TIMEOUT(g_session->notices().mid(before.size()).contains("Open"), 10000);
        const QString seen = QString::fromUtf8(g_session->notices().mid(before.size()));
        QVERIFY2(seen.contains(QStringLiteral("string \"Download finished\"")), qPrintable(seen));
        // Between the restart and the finished notice, the failure was not told a second time.
        QVERIFY2(!seen.contains(QStringLiteral("Download failed")), qPrintable(seen));
    }

    void laterStartBringsWindowToFront() {
        QVERIFY(load());
        MainWindow* main = app->window();
        main->hide();
        // A second InstanceChannel stands in for a later start of the program; its request should
        // raise the hidden window, not minimised, and report delivery with true.
        InstanceChannel later;
        QSignalSpy finished(&later, &InstanceChannel::finished);
        later.askRunningInstance();
        QTRY_VERIFY(main->isVisible());
        QVERIFY(!(main->windowState() & Qt::WindowMinimized));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);

        // With no instance listening the request ends at once, undelivered.
        app.reset();
        InstanceChannel alone;
        QSignalSpy none(&alone, &InstanceChannel::finished);
        alone.askRunningInstance();
        QTRY_COMPARE(none.size(), 1);
        // With no listener, finished carries false.
        QCOMPARE(none.first().first().toBool(), false);
    }

    void applyRefusesFolderThatCannotBeMade_data() {
        QTest::addColumn<QString>("location"); // relative to the environment's root
        QTest::addColumn<bool>("accepted");
        // Creating a folder beneath a plain file, or at the file itself, cannot succeed; missing
        // parents under the root are created.
        QTest::newRow("under a plain file") << "/plainfile/dl/" << false;
        QTest::newRow("a plain file") << "/plainfile/" << false;
        QTest::newRow("missing parents are made") << "/new/deep/dl/" << true;
    }
    void applyRefusesFolderThatCannotBeMade() {
        QFETCH(QString, location);
        QFETCH(bool, accepted);
        QVERIFY(load());
        // The plain file is made anew in each row so the refused cases have something in the way.
        QFile file(app->env().root() + QStringLiteral("/plainfile"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        OptionsWindow* options = app->window()->optionsWindow();
        options->show();
        const QByteArray before = app->env().readSetting();
        const QString folder = app->env().root() + location;
        options->findChild<QLineEdit*>(QStringLiteral("txtDownloadPath"))->setText(folder);
        // Clears the record of shown messages so only those from this OK click are counted.
        MessageAnswers::clearShown();
        options->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
        auto* apply = options->findChild<QPushButton*>(QStringLiteral("cmdApply"));
        if (accepted) {
            QVERIFY(MessageAnswers::shown().isEmpty());
            QVERIFY(QFileInfo(folder).isDir());
            QVERIFY(!options->isVisible());
            // Accepted: no message, the folder now exists, the window closed, and the option holds
            // the path as typed, trailing slash included.
            QCOMPARE(app->options()->current().text(Options::DownloadFolder), folder);
            return;
        }
        QCOMPARE(MessageAnswers::shownTexts(),
                 QStringList{u'\'' + folder.chopped(1) +
                             QStringLiteral("' is Invalid Save Directory!")});
        // Nothing taken over: the window stays open with the edit, ready for another Apply.
        QVERIFY(options->isVisible());
        QVERIFY(apply->isEnabled());
        // A refused folder leaves the settings file byte for byte as it was.
        QCOMPARE(app->env().readSetting(), before);
        QVERIFY(app->options()->current().text(Options::DownloadFolder) != folder);
    }

    void listShowsWholeTextsAndFailures() {
        TestHttpServer server;
        QVERIFY(server.listen());
        QVERIFY(load());
        QTreeView* view = app->window()->jobList();
        const QString done = runJob(server, QStringLiteral("finished"));
        const QString failed = runJob(server, QStringLiteral("failed"));
        QVERIFY(app->queue()->find(done)->state == Job::State::Finished);
        QVERIFY(app->queue()->find(failed)->state == Job::State::Failed);
        JobListModel* model = app->window()->model();
        auto* shown = qobject_cast<QSortFilterProxyModel*>(view->model());
        // The view shows the model through a sort proxy, so the queue's row is mapped to a view
        // index before reading or drawing.
        auto cell = [&](const QString& key, int column) {
            return shown->mapFromSource(model->index(app->queue()->rowOf(key), column));
        };
        const Job* failedJob = app->queue()->find(failed);
        QVERIFY(!failedJob->failureReason.isEmpty());

        // A failed job keeps the list's "Cancelled!" and gets a mark; its cells say why.
        QCOMPARE(cell(failed, JobListModel::ColStatus).data().toString(), JobTexts::Cancelled);
        QVERIFY(JobListHeader::showsErrorMark(view, cell(failed, JobListModel::ColName)));
        QVERIFY(!JobListHeader::showsErrorMark(view, cell(done, JobListModel::ColName)));
        QVERIFY(JobListHeader::cellToolTip(view, cell(failed, JobListModel::ColSize))
                    .endsWith(failedJob->failureReason));

        // A cut cell shows its whole text; a cell that fits has nothing to add.
        view->setColumnWidth(JobListModel::ColURL, 60);
        const QString url = cell(done, JobListModel::ColURL).data().toString();
        QCOMPARE(JobListHeader::cellToolTip(view, cell(done, JobListModel::ColURL)), url);
        view->setColumnWidth(JobListModel::ColURL, view->fontMetrics().horizontalAdvance(url) + 40);
        QCOMPARE(JobListHeader::cellToolTip(view, cell(done, JobListModel::ColURL)), QString());

        // The last column can be scrolled to.
        QHeaderView* header = view->header();
        int lastColumn = -1;
        // Walks visual positions from the right and keeps the first section not hidden, as its
        // logical index, since columns can be moved or hidden.
        for (int visual = header->count() - 1; visual >= 0 && lastColumn < 0; --visual) {
            if (!header->isSectionHidden(header->logicalIndex(visual)))
                lastColumn = header->logicalIndex(visual);
        }
        const QModelIndex last = cell(done, lastColumn);
        // The last column starts out of sight, so scrolling to it must move the horizontal bar off
        // zero.
        QVERIFY(!view->viewport()->rect().contains(view->visualRect(last)));
        view->scrollTo(last);
        QVERIFY(view->horizontalScrollBar()->isVisible());
        QVERIFY(view->horizontalScrollBar()->value() > 0);
        QVERIFY(view->viewport()->rect().intersects(view->visualRect(last)));
    }

    void navigation_data() {
        QTest::addColumn<QString>("button");
        // Six rows, one per navigation button, each clicked twice.
        QTest::addColumn<QString>("page");    // shown afterwards: "guide" or "download"
        QTest::addColumn<int>("converts");    // convert dialogs open after two clicks
        QTest::addColumn<bool>("options");    // the options window is shown
        QTest::addColumn<QString>("browsed"); // the page the browser got, in doc/
        QTest::newRow("Guide") << "BtnGUIDE"
                               << "guide" << 0 << false << "";
        QTest::newRow("Download") << "BtnDownload"
                                  << "download" << 0 << false << "";
        QTest::newRow("Convert") << "BtnConvert"
                                 << "download" << 2 << false << "";
        QTest::newRow("Options") << "BtnOptions"
                                 << "download" << 0 << true << "";
        QTest::newRow("About") << "BtnAbout"
                               << "download" << 0 << false << "about.html";
        QTest::newRow("Sites") << "BtnSites"
                               << "download" << 0 << false << "sites.html";
    }
    void navigation() {
        QFETCH(QString, button);
        QFETCH(QString, page);
        QFETCH(int, converts);
        QFETCH(bool, options);
        QFETCH(QString, browsed);
        const QString log = app->env().root() + QStringLiteral("/browser.log");
        const QString browser = app->env().root() + QStringLiteral("/browser");
        QFile script(browser);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // A stub browser: a shell script appending its arguments to browser.log, one line for each
        // page opened.
        script.write("#!/bin/sh\necho \"$@\" >> '" + log.toUtf8() + "'\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        // Set before load so the window picks up this browser when it opens pages.
        qputenv("BROWSER", browser.toUtf8());
        MainWindow* main = load();
        QVERIFY(main);

        // this-> is needed because the fetched QString named button hides the helper of the same
        // name.
        auto* b = this->button(button.toLatin1().constData());
        QVERIFY(b && b->isVisible());
        b->click();
        b->click(); // a second click on a shown page changes nothing
        QCOMPARE(child<QLabel>("ImgGUIDE")->isVisible(), page == u"guide");
        QCOMPARE(child<QFrame>("frameDownload")->isVisible(), page == u"download");
        QCOMPARE(this->button("BtnGUIDE")->isChecked(), page == u"guide");
        QCOMPARE(this->button("BtnDownload")->isChecked(), page == u"download");
        QCOMPARE(this->button("SpeedBtnStart")->isVisible(), page == u"download");
        // Page buttons stay put on a second click, while Convert opens a new dialog on each,
        // giving two.
        QCOMPARE(main->findChildren<NewConvertDialog*>().size(), converts);
        QCOMPARE(main->optionsWindow()->isVisible(), options);
        // When no page should open, waits 200 ms and checks the stub never ran.
        if (browsed.isEmpty()) {
            QTest::qWait(200);
            QVERIFY(!QFile::exists(log));
        } else {
            const QString expected =
                QUrl::fromLocalFile(app->env().appFolder() + QStringLiteral("doc/") + browsed)
                    .toString();
            // Rereads the log on every retry, giving empty bytes while the file does not exist
            // yet.
            auto recorded = [&log] {
                QFile f(log);
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            };
            // Two clicks open the page twice, so the log holds its file URL on two lines.
            QTRY_COMPARE(recorded(), QByteArray((expected + u'\n' + expected + u'\n').toUtf8()));
            QVERIFY(QFile::exists(app->env().appFolder() + QStringLiteral("doc/") + browsed));
        }
        qunsetenv("BROWSER");
    }

    // Written for review, not compared: the main window, the tray menu and the screen with the
    // tray host, at this run's scale and (from a second run) at twice it.
    void screenshots() {
        const QByteArray scale =
            qgetenv("QT_SCALE_FACTOR").isEmpty() ? "1" : qgetenv("QT_SCALE_FACTOR");
        const QString suffix = QStringLiteral("-%1x.png").arg(QString::fromLatin1(scale));
        QDir().mkpath(screenshotFolder());
        MainWindow* main = load();
        QVERIFY(main);
        // The short waits let layout and painting settle before each grab.
        QTest::qWait(300);
        QVERIFY(main->grab().save(screenshotFolder() + QStringLiteral("mainwindow") + suffix));
        // Resized and maximised: the list takes the room, the commands keep the right edge.
        main->resize(1100, 720);
        QTRY_COMPARE(main->size(), QSize(1100, 720));
        QTest::qWait(300);
        QVERIFY(
            main->grab().save(screenshotFolder() + QStringLiteral("mainwindow-resized") + suffix));
        main->showMaximized();
        QTRY_VERIFY(main->isMaximized());
        QTest::qWait(500);
        QVERIFY(main->grab().save(screenshotFolder() + QStringLiteral("mainwindow-maximized") +
                                  suffix));
        main->showNormal();
        QTest::qWait(300);
        button("BtnGUIDE")->click();
        QTest::qWait(200);
        QVERIFY(main->grab().save(screenshotFolder() + QStringLiteral("guide") + suffix));
        button("BtnDownload")->click();
        emit main->trayIcon()->rightClicked();
        QTRY_VERIFY(trayMenu()->isVisible());
        QTest::qWait(200);
        QVERIFY(trayMenu()->grab().save(screenshotFolder() + QStringLiteral("traymenu") + suffix));
        // Grabbing window 0 takes the whole screen, tray host included.
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(
            screenshotFolder() + QStringLiteral("desktop") + suffix));
        trayMenu()->hide();
        main->optionsWindow()->show();
        QTest::qWait(200);
        QVERIFY(main->optionsWindow()->grab().save(screenshotFolder() + QStringLiteral("options") +
                                                   suffix));
        // Only the run at scale 1 starts the second run, so the child, at scale "2", returns here
        // and does not start another.
        if (scale != "1")
            return;
        QProcess twice;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        twice.setProcessEnvironment(env);
        twice.setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs this executable again with only the screenshots test, at QT_SCALE_FACTOR 2; its own
        // main brings up a fresh desktop, and it has two minutes to finish.
        twice.start(QCoreApplication::applicationFilePath(), {QStringLiteral("screenshots")});
        QVERIFY(twice.waitForFinished(120000));
        QCOMPARE(twice.exitCode(), 0);
        // The child wrote its files into the same folder with the "-2x" suffix.
        QVERIFY(QFile::exists(screenshotFolder() + QStringLiteral("mainwindow-2x.png")));
    }
};

int main(int argc, char** argv) {
    // The desktop exists before the application object, so that Qt connects to it.
    DesktopSession session;
    g_session = &session;
    // start returns an error text, empty on success; only then is Qt pointed at the xcb platform,
    // and a failure is reported by initTestCase.
    g_sessionError = session.start();
    if (g_sessionError.isEmpty())
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // Closing or hiding the last window, as the tray options do, must not end the event loop while
    // tests still run.
    QApplication::setQuitOnLastWindowClosed(false);
    tst_DesktopShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopshell.moc"
