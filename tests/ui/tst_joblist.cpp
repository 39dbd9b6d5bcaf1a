// The job list as a user works it: many rows at once, keys, sorting, the filter, addresses
// typed, pasted and dropped, the details panel, and a window that resizes and remembers.
#include "download/SpeedLimit.h"
#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "platform/DesktopShell.h"
#include "settings/OptionsStore.h"
#include "support/MainWindowFixture.h"
#include "support/MessageAnswers.h"
#include "support/TestHttpServer.h"
#include "ui/JobFilterModel.h"
#include "ui/MainWindow.h"
#include "ui/NewDownloadDialog.h"
#include "ui/PictureButton.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace {
// The format label for jobs that addJob puts straight into the queue.
const QString kFlvFormat = QStringLiteral("Original Format(No Conversion)(*.flv)");
}

// Each test starts a full main window through MainWindowFixture, together with a local server.
// shell records desktop-shell requests instead of carrying them out.
class tst_JobList : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<MainWindowFixture> app;
    std::unique_ptr<TestHttpServer> server;
    // Filled by the handler installed in initTestCase and cleared in init, so a test sees only the
    // shell requests it caused.
    QList<QPair<DesktopShell::Action, QString>> shell;

    // The view's model is a sort and filter proxy, so rows come in the order shown, not the order
    // the queue holds them.
    QTreeView* list() const { return app->window()->jobList(); }
    QSortFilterProxyModel* shown() const {
        return qobject_cast<QSortFilterProxyModel*>(list()->model());
    }
    // Serves a generated body of size bytes at path, then queues a download straight through
    // JobQueue without any dialog. The base name is the path's file name without its extension:
    // "/with/a/rather/long/path/clip.flv" gives "clip". Returns the key of the new job.
    QString addJob(const QString& path, qint64 size, bool startNow = true,
                   const Job::Headers& headers = {}) {
        TestHttpServer::Response r;
        r.generatedSize = size;
        server->setRoute(path, r);
        JobQueue::DownloadRequest d;
        d.address = server->url(path);
        d.requestHeaders = headers;
        d.folder = app->window()->downloadFolder();
        d.baseName = QFileInfo(path).completeBaseName();
        d.extension = QStringLiteral("flv");
        d.format = kFlvFormat;
        d.size = size;
        d.startNow = startNow;
        return app->queue()->addDownload(d);
    }
    // Polls up to 2000 times, 10 ms apart, for about 20 seconds, processing events between checks
    // so the queue can run. Returns false on timeout, including when the key is not found.
    bool finished(const QString& key) {
        for (int i = 0; i < 2000; ++i) {
            const Job* job = app->queue()->find(key);
            if (job && job->state == Job::State::Finished)
                return true;
            QTest::qWait(10);
        }
        return false;
    }
    // The job's full path, folder followed by name; empty when the key is unknown.
    QString file(const QString& key) const {
        const Job* job = app->queue()->find(key);
        return job ? job->folder + job->name : QString();
    }
    // The keys of the rows as the list shows them, top down.
    QStringList shownKeys() const {
        QStringList keys;
        // KeyRole is read from column 0 through the proxy, so the result follows any sorting and
        // filtering.
        for (int row = 0; row < shown()->rowCount(); ++row)
            keys << shown()->index(row, 0).data(JobListModel::KeyRole).toString();
        return keys;
    }
    // Finds an open dialog by its object name under the main window; it is null when none is open.
    QDialog* dialog(const char* name) const {
        return app->window()->findChild<QDialog*>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase() {
        // Returning true makes the window treat every shell request as done, while nothing is
        // actually opened.
        DesktopShell::setHandler([this](DesktopShell::Action action, const QString& path) {
            shell.append({action, path});
            return true;
        });
    }
    void init() {
        app = std::make_unique<MainWindowFixture>();
        server = std::make_unique<TestHttpServer>();
        QVERIFY(server->listen());
        shell.clear();
        // Every test needs start() to report -1 before the window is used.
        QCOMPARE(app->start(), -1);
    }
    void cleanup() {
        app.reset();
        server.reset();
        // The global limit belongs to the process: the next test starts without one.
        SpeedLimit::global().setRate(0);
        // The switch is reset as well as the rate, because speedLimits turns it off and on again.
        SpeedLimit::global().setEnabled(true);
    }

    // Time left at the current speed, only while bytes arrive at a known pace towards a known
    // size.
    void remainingTime_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QString>("shown");
        const int downloading = int(Job::State::Downloading);
        // As the expected texts bear out, speed counts thousands of bytes per second. 6,000,000
        // bytes left at 100 × 1000 bytes/s is 60 s, shown as "1:00".
        QTest::newRow("a minute") << downloading << qint64(10000000) << qint64(4000000) << 100
                                  << "1:00";
        // 10^10 bytes at 1,000,000 bytes/s is 10000 s, which is 2 h 46 min 40 s.
        QTest::newRow("hours") << downloading << qint64(10000000000) << qint64(0) << 1000
                               << "2:46:40";
        // No speed, an unknown size of -1 and a state other than downloading each give an empty
        // text.
        QTest::newRow("no speed") << downloading << qint64(1000) << qint64(0) << 0 << "";
        QTest::newRow("unknown size") << downloading << qint64(-1) << qint64(10) << 10 << "";
        QTest::newRow("stopped") << int(Job::State::Cancelled) << qint64(1000) << qint64(0) << 10
                                 << "";
    }
    // remainingText is static and works on a bare Job, so no queue or window is involved.
    void remainingTime() {
        QFETCH(int, state);
        QFETCH(qint64, size);
        QFETCH(qint64, completed);
        QFETCH(int, speed);
        QFETCH(QString, shown);
        Job job;
        job.state = Job::State(state);
        job.size = size;
        job.completedBytes = completed;
        job.speed = speed;
        QCOMPARE(JobListModel::remainingText(job), shown);
    }

    // Ctrl+A takes every row; Delete asks once for all of them, and only a ticked box takes
    // the finished files along.
    void deleteManyAsksAndKeepsFilesUnlessTold_data() {
        QTest::addColumn<bool>("withFiles");
        QTest::newRow("jobs only") << false;
        QTest::newRow("with files") << true;
    }
    void deleteManyAsksAndKeepsFilesUnlessTold() {
        QFETCH(bool, withFiles);
        QStringList keys;
        // Three jobs must finish with their files on disk before the deletion can show whether the
        // files are kept.
        for (const char* name : {"/a.flv", "/b.flv", "/c.flv"})
            keys << addJob(QString::fromLatin1(name), 50000);
        QStringList files;
        for (const QString& key : keys) {
            QVERIFY(finished(key));
            files << file(key);
            QVERIFY(QFileInfo(files.last()).isFile());
        }
        list()->setFocus();
        // Ctrl+A selects every row of the list.
        QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list()->selectionModel()->selectedRows().size(), 3);
        QTest::keyClick(list(), Qt::Key_Delete);
        // Delete opens one confirmation for the whole selection, worded with the count of selected
        // jobs.
        QDialog* confirm = dialog("DeleteJobsDialog");
        QVERIFY(confirm && confirm->isVisible());
        QCOMPARE(confirm->findChild<QLabel*>(QStringLiteral("lblQuestion"))->text(),
                 QStringLiteral("Delete 3 jobs?"));
        auto* box = confirm->findChild<QCheckBox*>(QStringLiteral("checkFiles"));
        QCOMPARE(box->text(), QStringLiteral("Also delete the downloaded files"));
        // The box starts unticked, so accepting without touching it keeps the files.
        QVERIFY(!box->isChecked());
        box->setChecked(withFiles);
        confirm->findChild<QPushButton*>(QStringLiteral("CmdDelete"))->click();
        // The jobs go in both rows; the files still exist only when the box was left unticked.
        QCOMPARE(app->queue()->count(), 0);
        for (const QString& f : files)
            QCOMPARE(QFileInfo::exists(f), !withFiles);
        // The confirmation is the only question asked: no message box appears alongside it.
        QVERIFY(MessageAnswers::shown().isEmpty());
    }

    // Cancel keeps everything; the button asks as the key does.
    void deleteCancelledKeepsJobs() {
        const QString key = addJob(QStringLiteral("/keep.flv"), 50000);
        QVERIFY(finished(key));
        // Making row 0 current gives the toolbar button a job to act on.
        list()->setCurrentIndex(shown()->index(0, 0));
        app->child<PictureButton>(QStringLiteral("SpeedBtnDelete"))->click();
        QDialog* confirm = dialog("DeleteJobsDialog");
        QVERIFY(confirm);
        QCOMPARE(confirm->findChild<QLabel*>(QStringLiteral("lblQuestion"))->text(),
                 QStringLiteral("Delete 1 job?"));
        confirm->findChild<QPushButton*>(QStringLiteral("CmdCancel"))->click();
        QCOMPARE(app->queue()->count(), 1);
        QVERIFY(QFileInfo(file(key)).isFile());
    }

    // Space stops the selected running jobs and starts stopped ones; Enter opens a finished
    // file and nothing else.
    void spaceAndEnter() {
        TestHttpServer::Response slow;
        // 64 MiB sent in chunks 200 ms apart keeps a download running long enough for the second
        // Space to find it still active.
        slow.generatedSize = 64 * 1024 * 1024;
        slow.chunkDelayMs = 200;
        server->setRoute(QStringLiteral("/slow.flv"), slow);
        // The parked job is added without starting and sits in row 0; the finished one follows in
        // row 1.
        const QString parked = addJob(QStringLiteral("/parked.flv"), 50000, false);
        const QString done = addJob(QStringLiteral("/done.flv"), 50000);
        QVERIFY(finished(done));
        list()->setFocus();
        // Shift extends: both stopped rows are selected and start together.
        list()->setCurrentIndex(shown()->index(0, 0));
        QTest::keyClick(list(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(list()->selectionModel()->selectedRows().size(), 2);
        // With both rows selected, Return opens only the finished job's file, as one OpenFile
        // request for its path.
        QTest::keyClick(list(), Qt::Key_Return);
        QCOMPARE(shell.size(), 1);
        QCOMPARE(shell.first().first, DesktopShell::Action::OpenFile);
        QCOMPARE(shell.first().second, file(done));
        // The parked job's route now serves the slow body, so the job stays active once started.
        server->setRoute(QStringLiteral("/parked.flv"), slow);
        QTest::keyClick(list(), Qt::Key_Space);
        QTRY_VERIFY(app->queue()->find(parked)->isActive());
        // The second Space finds the parked job running and stops it, leaving it Cancelled.
        QTest::keyClick(list(), Qt::Key_Space);
        QCOMPARE(app->queue()->find(parked)->state, Job::State::Cancelled);
        // A stopped job's row does not open anything.
        list()->setCurrentIndex(shown()->index(0, 0));
        QTest::keyClick(list(), Qt::Key_Return);
        QCOMPARE(shell.size(), 1);
    }

    // A header click sorts by the column's numbers; the filter cuts to a group and a text.
    void sortAndFilter() {
        // Three sizes, added out of order, so that each sort order differs from the order added:
        // small 20000, middle 100000, big 300000.
        const QString big = addJob(QStringLiteral("/big.flv"), 300000);
        const QString small = addJob(QStringLiteral("/small.flv"), 20000);
        const QString middle = addJob(QStringLiteral("/middle.flv"), 100000);
        for (const QString& key : {big, small, middle})
            QVERIFY(finished(key));
        // A 404 route makes the fourth job fail without any size.
        server->setRoute(QStringLiteral("/gone.flv"), 404);
        JobQueue::DownloadRequest d;
        d.address = server->url(QStringLiteral("/gone.flv"));
        d.folder = app->window()->downloadFolder();
        d.baseName = QStringLiteral("gone");
        d.extension = QStringLiteral("flv");
        d.format = kFlvFormat;
        const QString failed = app->queue()->addDownload(d);
        QTRY_COMPARE(app->queue()->find(failed)->state, Job::State::Failed);
        // Before any sort, the rows follow the order the jobs were added.
        QCOMPARE(shownKeys(), (QStringList{big, small, middle, failed}));

        QHeaderView* header = list()->header();
        // A point 10 px inside the size column's header, halfway down the header.
        const QPoint sizeHeader(header->sectionViewportPosition(JobListModel::ColSize) + 10,
                                header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
        const QStringList ascending = shownKeys();
        // A second click on the same header reverses the order. The failed job, which has no size,
        // comes last in the second order and so first in the first.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
        QStringList descending = shownKeys();
        QCOMPARE(descending.mid(0, 3), (QStringList{big, middle, small}));
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(ascending, descending);

        auto* group = app->child<QComboBox>(QStringLiteral("comboFilter"));
        auto* text = app->child<QLineEdit>(QStringLiteral("txtFilter"));
        QVERIFY(group->isVisible() && text->isVisible());
        // The combo's indexes follow the values of JobFilterModel::Group.
        group->setCurrentIndex(int(JobFilterModel::Group::Failed));
        QCOMPARE(shownKeys(), QStringList{failed});
        group->setCurrentIndex(int(JobFilterModel::Group::Finished));
        QCOMPARE(shownKeys().size(), 3);
        // The text filter ignores case: "MIDDLE" finds the job named "middle".
        text->setText(QStringLiteral("MIDDLE"));
        QCOMPARE(shownKeys(), QStringList{middle});
        // The group and the text apply together, and no running job matches "MIDDLE".
        group->setCurrentIndex(int(JobFilterModel::Group::Running));
        QVERIFY(shownKeys().isEmpty());
        // The All group with the text cleared shows all four jobs again.
        group->setCurrentIndex(int(JobFilterModel::Group::All));
        text->clear();
        QCOMPARE(shownKeys().size(), 4);
    }

    // Dropped links, a pasted address and the typed one are probed and offered; an address that
    // cannot be read is said, not swallowed.
    void addressesByHand() {
        TestHttpServer::Response clip;
        clip.generatedSize = 123456;
        // The file name in Content-Disposition gives the offer its "mp4" extension, although the
        // address has none.
        clip.headers = {{"Content-Disposition", "attachment; filename=\"holiday.mp4\""}};
        server->setRoute(QStringLiteral("/get"), clip);
        server->setRoute(QStringLiteral("/nothing.flv"), 404);
        MainWindow* main = app->window();

        auto* data = new QMimeData;
        // The drop carries one web link and one local file; only the web link is expected to be
        // offered.
        data->setUrls({QUrl(server->url(QStringLiteral("/get?id=7"))),
                       QUrl::fromLocalFile(QStringLiteral("/etc/passwd"))});
        const QPoint at = main->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(main, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(main, &drop);
        // Allows up to 20 seconds for the probe and the dialog to appear.
        QTRY_VERIFY_WITH_TIMEOUT(main->findChild<NewDownloadDialog*>(), 20000);
        NewDownloadDialog* offered = main->findChild<NewDownloadDialog*>();
        QCOMPARE(offered->offer().address, server->url(QStringLiteral("/get?id=7")));
        QCOMPARE(offered->offer().size, 123456);
        QCOMPARE(offered->offer().extension, QStringLiteral("mp4"));
        // Rejecting the dialog removes it; the wait below lets its deletion happen before the next
        // step.
        static_cast<QDialog*>(offered)->reject();
        QTRY_VERIFY(!main->findChild<NewDownloadDialog*>());
        delete data;

        // A local file's link is no address.
        auto* local = new QMimeData;
        local->setUrls({QUrl::fromLocalFile(QStringLiteral("/etc/passwd"))});
        QDragEnterEvent refused(at, Qt::CopyAction, local, Qt::LeftButton, Qt::NoModifier);
        // A new event starts out accepted, so it is set to refused first; the check then sees the
        // window's own decision.
        refused.setAccepted(false);
        QCoreApplication::sendEvent(main, &refused);
        QVERIFY(!refused.isAccepted());
        delete local;

        // Ctrl+V in the list with an address on the clipboard.
        QGuiApplication::clipboard()->setText(server->url(QStringLiteral("/get?id=7")));
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_V, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(main->findChild<NewDownloadDialog*>(), 20000);
        static_cast<QDialog*>(main->findChild<NewDownloadDialog*>())->reject();
        QTRY_VERIFY(!main->findChild<NewDownloadDialog*>());

        // Ctrl+N asks for an address, starting from the clipboard's; a bad one cannot be taken.
        QGuiApplication::clipboard()->setText(server->url(QStringLiteral("/nothing.flv")));
        main->activateWindow();
        // Ctrl+N reaches the window's shortcut only while the window is active.
        QVERIFY(QTest::qWaitForWindowActive(main));
        QTest::keyClick(main, Qt::Key_N, Qt::ControlModifier);
        QDialog* ask = dialog("NewAddressDialog");
        QVERIFY(ask && ask->isVisible());
        auto* address = ask->findChild<QLineEdit*>(QStringLiteral("txtAddress"));
        auto* ok = ask->findChild<QPushButton*>(QStringLiteral("CmdOk"));
        QCOMPARE(address->text(), server->url(QStringLiteral("/nothing.flv")));
        address->setText(QStringLiteral("javascript:alert(1)"));
        // An address with a non-web scheme keeps OK disabled.
        QVERIFY(!ok->isEnabled());
        address->setText(server->url(QStringLiteral("/nothing.flv")));
        // Cleared so that only the failure caused by OK is counted.
        MessageAnswers::clearShown();
        ok->click();
        // Probing an address that answers 404 reports a message containing the status instead of
        // opening a download dialog.
        QTRY_COMPARE_WITH_TIMEOUT(MessageAnswers::shown().size(), 1, 20000);
        QVERIFY(MessageAnswers::shown().first().text.contains(QStringLiteral("404")));
        QVERIFY(!main->findChild<NewDownloadDialog*>());
    }

    // Copied addresses are offered only with the option on, and only of a monitored type.
    void clipboardWatch() {
        TestHttpServer::Response clip;
        clip.generatedSize = 70000;
        server->setRoute(QStringLiteral("/copied.mp4"), clip);
        server->setRoute(QStringLiteral("/page.html"), clip);
        MainWindow* main = app->window();
        // Counts the server's requests for one path, to show whether an address was probed.
        auto asked = [this](const char* path) {
            int n = 0;
            for (const TestHttpServer::Request& r : server->requests())
                n += r.path() == QLatin1String(path);
            return n;
        };
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(server->url(QStringLiteral("/copied.mp4")));
        // With the option off, 300 ms pass and the copied address is not probed.
        QTest::qWait(300);
        QCOMPARE(asked("/copied.mp4"), 0);

        Options o = app->options()->current();
        o.set(Options::WatchClipboard, true);
        QVERIFY(app->options()->apply(o));
        // The page is copied first and never probed, being of a type that is not monitored. The
        // padded address is offered without its leading spaces.
        clipboard->setText(server->url(QStringLiteral("/page.html")));
        clipboard->setText(QStringLiteral("  ") + server->url(QStringLiteral("/copied.mp4")));
        QTRY_VERIFY_WITH_TIMEOUT(main->findChild<NewDownloadDialog*>(), 20000);
        QCOMPARE(main->findChild<NewDownloadDialog*>()->offer().address,
                 server->url(QStringLiteral("/copied.mp4")));
        QCOMPARE(asked("/page.html"), 0);
    }

    // The panel shows the current job whole; of its headers only the names.
    void detailsOfTheCurrentJob() {
        const QString key = addJob(QStringLiteral("/with/a/rather/long/path/clip.flv"), 80000, true,
                                   {{"Cookie", "session=secret-value"}, {"Referer", "http://x/"}});
        QVERIFY(finished(key));
        list()->selectionModel()->setCurrentIndex(
            shown()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        auto text = [this](const char* name) {
            return app->window()->findChild<QLabel*>(QString::fromLatin1(name))->text();
        };
        QCOMPARE(text("lblDetailsAddress"),
                 server->url(QStringLiteral("/with/a/rather/long/path/clip.flv")));
        QCOMPARE(text("lblDetailsFile"), file(key));
        QVERIFY(text("lblDetailsState").startsWith(QStringLiteral("Finished")));
        // Only the names are shown, joined by ", " in the order the job holds them.
        QCOMPARE(text("lblDetailsHeaders"), QStringLiteral("Cookie, Referer"));
        // Every label in the window is checked, not only those in the panel.
        for (QLabel* label : app->window()->findChildren<QLabel*>())
            QVERIFY(!label->text().contains(QStringLiteral("secret")));
        auto* bar = app->window()->findChild<QWidget*>(QStringLiteral("pieceBar"));
        QVERIFY(bar && bar->isVisible());
        const QImage image = bar->grab().toImage();
        const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
        // For a finished job, the bar's centre pixel is expected to be clearly green: its green
        // value is over 40 above its red.
        QVERIFY(middle.green() > middle.red() + 40);

        // "Download Again" offers the job's address anew, with the headers it was found with.
        QAction* againAction = app->child<QAction>(QStringLiteral("mnuAgain"));
        QVERIFY(againAction && againAction->isEnabled());
        againAction->trigger();
        auto* again = app->window()->findChild<NewDownloadDialog*>();
        QVERIFY(again && again->isVisible());
        QCOMPARE(again->offer().address, app->queue()->find(key)->address);
        QCOMPARE(again->offer().requestHeaders, app->queue()->find(key)->requestHeaders);
        // The job's 80000 bytes carry over as the offer's size.
        QCOMPARE(again->offer().size, 80000);
    }

    // The list grows with the window, the commands keep the right edge, and the size and the
    // columns come back at the next start.
    void windowResizesAndRemembers() {
        MainWindow* main = app->window();
        // The minimum is 800×500, and there is no practical maximum width.
        QVERIFY(main->minimumSize() == QSize(800, 500));
        QVERIFY(main->maximumSize().width() > 2000);
        auto* frame = app->child<QFrame>(QStringLiteral("frameDownload"));
        const QSize before = frame->size();
        main->resize(1200, 760);
        QTRY_COMPARE(main->size(), QSize(1200, 760));
        // The frame grows by exactly the window's growth, 1200−800 = 400 by 760−500 = 260. This
        // holds because the window opened at its 800×500 minimum.
        QCOMPARE(frame->size(), before + QSize(400, 260));
        auto* start = app->child<PictureButton>(QStringLiteral("SpeedBtnStart"));
        // The start button stays 213 px from the right edge at height 96, while the guide button
        // keeps its place at (1, 21).
        QCOMPARE(start->geometry().topLeft(), QPoint(1200 - 213, 96));
        QCOMPARE(app->child<PictureButton>(QStringLiteral("BtnGUIDE"))->pos(), QPoint(1, 21));
        // The URL column's width, the shown convert column, the descending size sort, the moved
        // URL column and filter group 2 are the settings the restart must bring back.
        list()->setColumnWidth(JobListModel::ColURL, 321);
        list()->setColumnHidden(JobListModel::ColConvertType, false);
        list()->sortByColumn(JobListModel::ColSize, Qt::DescendingOrder);
        list()->header()->moveSection(list()->header()->visualIndex(JobListModel::ColURL), 1);
        app->child<QComboBox>(QStringLiteral("comboFilter"))->setCurrentIndex(2);
        // Closing the window is what saves its size, columns and filter.
        QVERIFY(main->close());

        // The same application folder, started anew.
        QCOMPARE(app->restart(), -1);
        main = app->window();
        QTRY_COMPARE(main->size(), QSize(1200, 760));
        QCOMPARE(list()->columnWidth(JobListModel::ColURL), 321);
        QVERIFY(!list()->isColumnHidden(JobListModel::ColConvertType));
        // The action-type column was not touched and stays hidden, so only the changed columns
        // differ.
        QVERIFY(list()->isColumnHidden(JobListModel::ColActionType));
        QCOMPARE(list()->header()->sortIndicatorSection(), int(JobListModel::ColSize));
        QCOMPARE(list()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(list()->header()->visualIndex(JobListModel::ColURL), 1);
        QCOMPARE(app->child<QComboBox>(QStringLiteral("comboFilter"))->currentIndex(), 2);
    }

    // "Speed limit…" gives every selected download the limit typed; the switch of the global
    // limit is off while none is set, lives in the tray menu and on the window, is saved at once
    // and both come back at the next start.
    void speedLimits() {
        // Both jobs are parked, so the limit is set on jobs that are not running.
        const QString a = addJob(QStringLiteral("/a.flv"), 50000, false);
        const QString b = addJob(QStringLiteral("/b.flv"), 50000, false);
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
        auto* perJob = app->child<QAction>(QStringLiteral("mnuJobSpeedLimit"));
        QVERIFY(perJob && perJob->isEnabled());
        perJob->trigger();
        QDialog* form = dialog("SpeedLimitDialog");
        QVERIFY(form && form->isVisible());
        form->findChild<QSpinBox*>(QStringLiteral("spnJobSpeedLimit"))->setValue(512);
        // OK gives the typed 512 to every selected job.
        form->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        for (const QString& key : {a, b})
            QCOMPARE(app->queue()->find(key)->speedLimit, 512);
        list()->selectionModel()->setCurrentIndex(
            shown()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The panel shows the job's limit in KiB/s.
        QCOMPARE(app->child<QLabel>(QStringLiteral("lblDetailsLimit"))->text(),
                 QStringLiteral("512 KiB/s"));

        auto* limitSwitch = app->child<QAction>(QStringLiteral("mnuSpeedLimit"));
        auto* button = app->child<QToolButton>(QStringLiteral("btnSpeedLimit"));
        QVERIFY(limitSwitch && button && button->defaultAction() == limitSwitch);
        QVERIFY(app->child<QMenu>(QStringLiteral("mnuTray"))->actions().contains(limitSwitch));
        // While no global rate is set, the switch is disabled and its tooltip points to the
        // Options.
        QVERIFY(!limitSwitch->isEnabled());
        QVERIFY(limitSwitch->toolTip().contains(QStringLiteral("Options")));
        // Saving a rate of 300 enables and checks the switch at once and sets the global rate to
        // 300 × 1024 = 307200 bytes per second.
        QVERIFY(app->options()->saveOne(Options::SpeedLimit, 300));
        QVERIFY(limitSwitch->isEnabled() && limitSwitch->isChecked());
        QVERIFY(SpeedLimit::global().isLimiting());
        QCOMPARE(SpeedLimit::global().rate(), 300 * 1024);
        // The button carries the same action, so clicking it unchecks the switch and stops the
        // limiting.
        button->click();
        QVERIFY(!limitSwitch->isChecked());
        QVERIFY(!SpeedLimit::global().isLimiting());
        QVERIFY(app->window()->close());

        QCOMPARE(app->restart(), -1);
        limitSwitch = app->child<QAction>(QStringLiteral("mnuSpeedLimit"));
        // After the restart, the switch is enabled because a rate is still saved, but stays
        // unchecked as it was left. The per-job limits come back with the jobs.
        QVERIFY(limitSwitch->isEnabled() && !limitSwitch->isChecked());
        QVERIFY(!SpeedLimit::global().isLimiting());
        for (const QString& key : {a, b})
            QCOMPARE(app->queue()->find(key)->speedLimit, 512);
        // Triggering the switch turns the global limit back on.
        limitSwitch->trigger();
        QVERIFY(SpeedLimit::global().isLimiting());
    }
};

QTEST_MAIN(tst_JobList)
#include "tst_joblist.moc"
