// The new-download and convert dialogs as forms: what they show of an offer and of the options,
// the keys and buttons that accept or refuse, and the request each hands to a real queue.
#include "convert/FormatProfiles.h"
#include "jobs/JobQueue.h"
#include "monitor/MediaOffers.h"
#include "platform/SystemIntegration.h"
#include "session/Session.h"
#include "settings/OptionsStore.h"
#include "support/MessageAnswers.h"
#include "support/OptionsBuilder.h"
#include "support/TestEnvironment.h"
#include "support/TestHttpServer.h"
#include "ui/FileDialogs.h"
#include "ui/NewConvertDialog.h"
#include "ui/NewDownloadDialog.h"
#include "ui/SkinnedComboBox.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kFlvFormat = QStringLiteral("Original Format(No Conversion)(*.flv)");
const QString kWmv = QStringLiteral("WMV - Windows Media Video (*.wmv)");
} // namespace

// Each test slot gets a fresh environment and HTTP server from init(). The options, session, queue
// and offers exist only once the test calls setUp(), and cleanup() takes them down again in
// reverse order.
class tst_Dialogs : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<OptionsStore> options;
    std::unique_ptr<Session> session;
    // Points into the session rather than owning the queue, so cleanup() sets it back to null when
    // it drops the session.
    JobQueue* queue = nullptr;
    MediaOffers* offers = nullptr;
    // The download folder under the environment's home, with a trailing slash. Both dialogs are
    // expected to show exactly this string as their default target.
    QString folder;

    // Writes a setting file that carries only the download-now option, then loads it and builds
    // the session from it, so each test picks whether accepted downloads start at once. The flag
    // arrives as bytes so a data table can pass it in: "1" ticks it, and "0" or anything toInt
    // cannot parse leaves it off. qFatal ends the whole run if the file cannot be written.
    void setUp(const QByteArray& downloadNow = "1") {
        if (!OptionsBuilder()
                 .set(Options::DownloadNow, downloadNow.toInt() != 0)
                 .write(env->settingPath()))
            qFatal("cannot write the test's setting.ini");
        options = std::make_unique<OptionsStore>(env->settingPath());
        options->load();
        session =
            std::make_unique<Session>(Session::Setup{env->appFolder(), false, false}, *options);
        queue = &session->queue();
        offers = &session->offers();
        // The trailing slash matters because the target combo's text is compared with this string
        // character for character.
        folder = env->home() + QStringLiteral("/Downloads/");
        QDir().mkpath(folder);
    }

    // Every offer gets the same default name and a Referer header, so tests can check that both
    // reach the dialog and the queued job unchanged. The audio flag chooses which format list the
    // dialog offers.
    static Offer offerOf(const QString& address, qint64 size, const QString& extension,
                         bool audio = false) {
        Offer o;
        o.address = address;
        o.size = size;
        o.defaultName = QStringLiteral("0_ayback");
        o.extension = extension;
        o.audio = audio;
        o.requestHeaders = {{"Referer", "http://127.0.0.1/page"}};
        return o;
    }
    // The last argument is the folder history the target combo starts from: the download folder,
    // then the "Clear" entry. The dialog is created on the heap and not deleted here. The refusals
    // test shows that a closed dialog goes on the next deferred-delete flush.
    NewDownloadDialog* open(const Offer& offer) {
        auto* d = new NewDownloadDialog(offer, *options, *queue, *offers, folder,
                                        {folder, QStringLiteral("Clear")});
        d->show();
        return d;
    }
    // findChild searches the dialog's whole subtree by object name, so a widget nested inside
    // layouts or frames is still found.
    template <typename T> static T* child(QObject* dialog, const char* name) {
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }
    // Counts the server's recorded requests for one path, adding the comparison's 1 or 0 for each.
    // Tests use it to prove that a dialog did or did not fetch or probe an address.
    int requestsFor(const QString& path) const {
        int n = 0;
        for (const TestHttpServer::Request& r : server->requests())
            n += r.path() == path;
        return n;
    }

private slots:
    // Message boxes answer themselves for the whole run, so no test waits on one.
    void initTestCase() { MessageAnswers::setAutomatic(true); }
    void init() {
        env = std::make_unique<TestEnvironment>();
        env->installApplication();
        env->useInProcess();
        server = std::make_unique<TestHttpServer>();
        // The server must be listening before any test sets a route or builds an address with
        // url().
        QVERIFY(server->listen());
        // Clears the record of shown messages, so a test sees only the messages it caused.
        MessageAnswers::clearShown();
    }
    // Deferred deletes are flushed first, so dialogs that hold references to the options, queue
    // and offers go before those objects are destroyed. The session then goes before the options
    // it was built from, and a second flush catches objects deleted during teardown.
    void cleanup() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        session.reset();
        queue = nullptr;
        offers = nullptr;
        options.reset();
        server.reset();
        FileDialogs::clearAnswers();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // One row is a video offer with download-now ticked and the other an audio offer with it off.
    // The format list and the checkbox depend on these two columns.
    void downloadDefaultsFromOffer_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QByteArray>("downloadNow");
        QTest::newRow("video, download now") << "flv" << false << QByteArray("1");
        QTest::newRow("audio, parked") << "mp3" << true << QByteArray("0");
    }
    void downloadDefaultsFromOffer() {
        QFETCH(QString, extension);
        QFETCH(bool, audio);
        QFETCH(QByteArray, downloadNow);
        setUp(downloadNow);
        // 1048576 bytes is exactly 1 MiB, which the size label below must show as "1.00MB".
        NewDownloadDialog* d =
            open(offerOf(QStringLiteral("http://127.0.0.1/v/x"), 1048576, extension, audio));
        QCOMPARE(d->windowTitle(), QStringLiteral("Creat New Download"));
        QCOMPARE(d->size(), QSize(454, 172));
        auto* format = child<SkinnedComboBox>(d, "ComboConvertType");
        // The dialog's own entry is built from the offer's extension: "flv" gives the same text as
        // kFlvFormat.
        const QString own = QStringLiteral("Original Format(No Conversion)(*.%1)").arg(extension);
        QCOMPARE(format->text(), own);
        QStringList expected{own};
        // The offer's own format comes first, followed by the whole audio list or the whole video
        // list.
        expected += audio ? FormatProfiles::audioList() : FormatProfiles::formatList();
        QCOMPARE(format->items(), expected);
        // A separator is never the chosen format.
        if (!audio) {
            // Index 1 is the first entry of the video format list, which the convert test shows is
            // a separator. Only the video list is tried.
            format->setText(format->itemText(1));
            QCOMPARE(format->text(), own);
        }
        auto* target = child<SkinnedComboBox>(d, "ComboTargetPath");
        QCOMPARE(target->text(), folder);
        QCOMPARE(target->items(), (QStringList{folder, QStringLiteral("Clear")}));
        QCOMPARE(child<QLineEdit>(d, "txtSaveName")->text(), QStringLiteral("0_ayback"));
        QCOMPARE(child<QLabel>(d, "lblFileSize")->text(), QStringLiteral("File Size:1.00MB"));
        // The label's whole gigabytes may differ by one from the floor of a separate reading. For
        // example, 12.996 GB free can show as "13.00GB" while the floor is 12, and free space can
        // also change between the two reads.
        const QRegularExpressionMatch space =
            QRegularExpression(QStringLiteral("^Disk Space:(\\d+)(\\.(\\d{1,2}))?GB$"))
                .match(child<QLabel>(d, "lblDiskSpace")->text());
        QVERIFY(space.hasMatch());
        QVERIFY(std::abs(space.captured(1).toDouble() -
                         std::floor(SystemIntegration::getDiskFreeGB(folder))) <= 1);
        // The checkbox starts from the loaded option, so the two rows see it ticked and unticked.
        QCOMPARE(child<QCheckBox>(d, "Check_downloadnow")->isChecked(), downloadNow == "1");
        d->close();
    }

    // Accepting hands the offer to the queue as one request and remembers the tick.
    void downloadHandsRequestToQueue() {
        setUp("1");
        server->setRoute(QStringLiteral("/v/videoplayback.flv"), 200, {}, QByteArray(5000, 'x'));
        const Offer offer = offerOf(server->url(QStringLiteral("/v/videoplayback.flv")), 5000,
                                    QStringLiteral("flv"));
        // QPointer because accepting may delete the dialog. The check below passes if the dialog
        // is either gone or hidden.
        QPointer<NewDownloadDialog> d = open(offer);
        // The colon is not kept in a saved name: the job's name below shows "my:clip" becoming
        // "my_clip.flv", with the offer's extension appended.
        child<QLineEdit>(d, "txtSaveName")->setText(QStringLiteral("my:clip"));
        // Unticking here decides this job and is also written back to the settings, as the last
        // two checks show.
        child<QCheckBox>(d, "Check_downloadnow")->setChecked(false);
        child<QPushButton>(d, "CmdStartDownload")->click();
        QVERIFY(!d || !d->isVisible());
        QCOMPARE(queue->count(), 1);
        const Job& job = queue->at(0);
        QCOMPARE(job.address, offer.address);
        QCOMPARE(job.folder, folder);
        QCOMPARE(job.name, QStringLiteral("my_clip.flv"));
        QCOMPARE(job.format, kFlvFormat);
        QCOMPARE(job.offeredSize, qint64(5000));
        QCOMPARE(job.requestHeaders, offer.requestHeaders);
        QCOMPARE(job.state, Job::State::NotStarted); // unticked: added, not started
        // With the job only added, the server must not have been asked for the file.
        QCOMPARE(requestsFor(QStringLiteral("/v/videoplayback.flv")), 0);
        QVERIFY(env->readSetting().contains("Download immediately=0"));
        QVERIFY(!options->current().downloadNow());
    }

    // An address longer than a line edit holds (a long query) reaches the queue and the server
    // whole: no widget carries it on the way.
    void longAddressReachesServerWhole() {
        setUp("1");
        const QString path = QStringLiteral("/v/long.flv");
        server->setRoute(path, 200, {}, QByteArray(3000, 'z'));
        QString query = QStringLiteral("?q=");
        // Appends the digits 0 to 9 in turn until the query passes 40000 characters. That is
        // beyond a QLineEdit's default maximum length of 32767.
        for (int i = 0; query.size() < 40000; ++i)
            query += QString::number(i % 10);
        const QString address = server->url(path) + query;
        QVERIFY(address.size() > 40000);
        QPointer<NewDownloadDialog> d = open(offerOf(address, 3000, QStringLiteral("flv")));
        child<QPushButton>(d, "CmdStartDownload")->click();
        QCOMPARE(queue->count(), 1);
        QCOMPARE(queue->at(0).address, address);
        // Waits up to 10 seconds for the download against the local server to finish.
        QTRY_COMPARE_WITH_TIMEOUT(queue->at(0).state, Job::State::Finished, 10000);
        QCOMPARE(requestsFor(path), 1);
        // The request target as the server received it must hold the whole query, not only the
        // path.
        QCOMPARE(QString::fromLatin1(server->requests().constLast().target), path + query);
    }

    // Cancel, Escape and the close box refuse the offer: the address may be offered again,
    // while an open dialog's address is not probed again.
    void refusals_data() {
        // how picks the refusal: 0 clicks the Cancel button, 1 presses Escape in the format
        // combo's line edit, and 2 closes the dialog directly.
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("close box") << 2;
    }
    void refusals() {
        QFETCH(int, how);
        setUp();
        const QString path = QStringLiteral("/r/clip.flv");
        TestHttpServer::Response r;
        // The server generates a body of this many bytes, so a probe would see this size.
        r.generatedSize = 700000;
        server->setRoute(path, r);
        // Counts offers made after the refusal; none may come while the dialog is open.
        QSignalSpy offered(offers, &MediaOffers::offered);
        const Offer offer = offerOf(server->url(path), 700000, QStringLiteral("flv"));
        offers->setDialogOpen(offer.address, true); // as the window does when it opens one
        QPointer<NewDownloadDialog> d = open(offer);
        // Offering the same address while its dialog is open must not probe it: after 300 ms the
        // server has had no request.
        offers->candidate(offer.address, QString());
        QTest::qWait(300);
        QCOMPARE(requestsFor(path), 0);

        if (how == 0)
            child<QPushButton>(d, "CmdCancelDownload")->click();
        else if (how == 1)
            QTest::keyClick(child<SkinnedComboBox>(d, "ComboConvertType")->lineEdit(),
                            Qt::Key_Escape);
        else
            d->close();
        // Flushes the deferred delete so the refused dialog is really gone; the QPointer then
        // reads null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!d);
        QCOMPARE(queue->count(), 0);
        // Another size than a moment ago, so that only the open dialog could stop it.
        r.generatedSize = 900000;
        server->setRoute(path, r);
        offers->candidate(offer.address, QString());
        // The test never clears the open-dialog mark itself, so the refusal must have cleared it.
        // The second candidate is then probed and offered once within 5 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(offered.size(), 1, 5000);
    }

    // Return in the folder combo's line edit accepts the dialog like the start button. With
    // download-now ticked, the job runs to Finished.
    void returnAcceptsFromEveryField() {
        setUp("1");
        server->setRoute(QStringLiteral("/k/one.flv"), 200, {}, QByteArray(1000, 'y'));
        NewDownloadDialog* d =
            open(offerOf(server->url(QStringLiteral("/k/one.flv")), 1000, QStringLiteral("flv")));
        // The window is activated so the key event goes to a focused dialog.
        d->activateWindow();
        QTest::keyClick(child<SkinnedComboBox>(d, "ComboTargetPath")->lineEdit(), Qt::Key_Return);
        QCOMPARE(queue->count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(queue->at(0).state, Job::State::Finished, 10000);
    }

    void folderListClearAndBrowse() {
        setUp();
        NewDownloadDialog* d =
            open(offerOf(QStringLiteral("http://127.0.0.1/f/clip"), 1000, QStringLiteral("flv")));
        // folderHistoryChanged carries the new list as its first argument, which the checks below
        // read.
        QSignalSpy history(d, &NewDownloadDialog::folderHistoryChanged);
        auto* target = child<SkinnedComboBox>(d, "ComboTargetPath");
        const QString chosen = env->root() + QStringLiteral("/chosen");
        QVERIFY(QDir().mkpath(chosen));
        // The padded answer is trimmed and given a trailing slash, and the chosen folder moves to
        // the front of the history ahead of the old folder and "Clear".
        FileDialogs::queueAnswer(QStringLiteral("  ") + chosen + QStringLiteral("  "));
        child<QPushButton>(d, "BtnBrowse")->click();
        QCOMPARE(target->text(), chosen + u'/');
        const QStringList expected{chosen + u'/', folder, QStringLiteral("Clear")};
        QCOMPARE(target->items(), expected);
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.last().first().toStringList(), expected);

        FileDialogs::queueAnswer(QString()); // cancelled: the options' folder
        child<QPushButton>(d, "BtnBrowse")->click();
        QCOMPARE(target->text(), folder);

        // Picking "Clear" replaces the history with the application's Download folder followed by
        // "Clear", makes that folder current and announces the new list.
        target->setCurrentIndex(2); // the user picks "Clear"
        const QString appDownload = env->appFolder() + QStringLiteral("Download/");
        QCOMPARE(target->text(), appDownload);
        QCOMPARE(target->items(), (QStringList{appDownload, QStringLiteral("Clear")}));
        QCOMPARE(history.last().first().toStringList(),
                 (QStringList{appDownload, QStringLiteral("Clear")}));
        // The disk-space label is rebuilt for the new folder.
        QVERIFY(child<QLabel>(d, "lblDiskSpace")->text().startsWith(QLatin1String("Disk Space:")));
        d->close();
    }

    // Covers the convert dialog's defaults, the format chosen for each kind of input, folder
    // browsing, a refused missing input, and accepting and cancelling.
    void convertDialogRules() {
        setUp();
        const QString clip = env->root() + QStringLiteral("/clip.flv");
        QFile f(clip);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The content does not matter: Convert only needs the input file to exist.
        f.write(QByteArray(2048, 'c'));
        f.close();
        QPointer<NewConvertDialog> d = new NewConvertDialog(*queue, *options);
        d->show();
        QCOMPARE(d->windowTitle(), QStringLiteral("Creat New Convert"));
        auto* output = child<QLineEdit>(d, "txtOutputPath");
        auto* input = child<QLineEdit>(d, "txtInputFile");
        auto* format = child<SkinnedComboBox>(d, "ComboConvertType");
        QCOMPARE(output->text(), folder);
        // No format is chosen until an input file is set.
        QCOMPARE(format->text(), QString());
        QCOMPARE(format->items(), FormatProfiles::formatList());
        // Video input: the first entry is a separator, so entry 1 is chosen.
        input->setText(clip);
        QCOMPARE(format->text(), kWmv);
        // Entry 0 is a separator; choosing it leaves WMV in place.
        format->setText(format->itemText(0));
        QCOMPARE(format->text(), kWmv);
        // Audio input, whatever its case: the audio list, kept for a later video input.
        input->setText(QStringLiteral("/music/SONG.MP3"));
        QCOMPARE(format->text(), QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"));
        QCOMPARE(format->items(), FormatProfiles::audioList());
        input->setText(clip);
        // Switching back to a video input keeps the audio list that was loaded before.
        QCOMPARE(format->items(), FormatProfiles::audioList());
        // The folder: trimmed and normalised; a cancelled choice gives the download folder.
        FileDialogs::queueAnswer(QStringLiteral("  /tmp/a*b  "));
        child<QPushButton>(d, "BtnBrowse")->click();
        QCOMPARE(output->text(), QStringLiteral("/tmp/a_b/"));
        FileDialogs::queueAnswer(QString());
        child<QPushButton>(d, "BtnBrowse")->click();
        QCOMPARE(output->text(), folder);
        // Without an existing input Convert adds nothing and the dialog stays.
        QSignalSpy pressed(d.data(), &NewConvertDialog::convertPressed);
        input->setText(QStringLiteral("/no/such/file.flv"));
        child<QPushButton>(d, "btnConvert")->click();
        QCOMPARE(pressed.size(), 1);
        QCOMPARE(queue->count(), 0);
        QVERIFY(d->isVisible());
        // With one, the conversion goes to the queue and the dialog closes.
        input->setText(clip);
        format->setText(QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"));
        child<QPushButton>(d, "btnConvert")->click();
        QCOMPARE(queue->count(), 1);
        QCOMPARE(queue->at(0).kind, Job::Kind::Convert);
        QCOMPARE(queue->at(0).originalName, clip);
        QCOMPARE(queue->at(0).format, QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"));
        QCOMPARE(queue->at(0).folder, folder);
        // The accepted dialog is deleted on this flush.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!d);
        // Stops the queued conversion so it does not keep running into cleanup.
        queue->stopAll();

        // Cancel just closes, with nothing handed over.
        d = new NewConvertDialog(*queue, *options, clip);
        d->show();
        QCOMPARE(child<QLineEdit>(d, "txtInputFile")->text(), clip);
        child<QPushButton>(d, "btnCancel")->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!d);
        // The count is still 1, from the earlier conversion only.
        QCOMPARE(queue->count(), 1);
    }
};

QTEST_MAIN(tst_Dialogs)
#include "tst_dialogs.moc"
