// The job list's texts, the size judgement and the slot accounting, without windows.
#include "jobs/Job.h"
#include "jobs/JobSlots.h"
#include "jobs/JobTexts.h"
#include "monitor/RecentSizes.h"
#include "monitor/SizeJudgement.h"
#include "ui/JobListHeader.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QTest>

using namespace JobTexts;

class tst_JobTexts : public QObject {
    Q_OBJECT
private slots:
    // The expected texts use a dot as the decimal separator and English words, so the default
    // locale is fixed before any row runs; under another locale "12.34MB" could be formatted
    // differently.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // The expected minimums grow with the seconds. For example, 477864 over 8 s is 59733 per
    // second, and 59733 × 0.33333 = 19910.80089, which is kept to four places as 19910.8009. A
    // number that cannot be parsed gives 0.
    void minimumSize_data() {
        QTest::addColumn<bool>("adFilter");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<double>("minimum");
        QTest::newRow("video, 8 s") << true << "http://h/a.flv"
                                    << "8" << 477864.0;
        QTest::newRow("mp3, 8 s") << true << "http://h/a.mp3"
                                  << "8" << 57344.0;
        QTest::newRow("wma upper case") << true << "http://h/a.WMA"
                                        << "8" << 57344.0;
        // Only a final extension counts: ".mp3?x=1" does not end in mp3, so the row falls back to
        // the video minimum, as does an address with no dot.
        QTest::newRow("mp3 with a query is video") << true << "http://h/a.mp3?x=1"
                                                   << "8" << 477864.0;
        QTest::newRow("no dot at all") << true << "nodot"
                                       << "8" << 477864.0;
        // With the filter off, the extension no longer matters and the mp3 row gets a third
        // minimum.
        QTest::newRow("filter off") << false << "http://h/a.mp3"
                                    << "8" << 204800.0;
        QTest::newRow("seconds not a number") << true << "http://h/a.flv"
                                              << "abc" << 0.0;
        QTest::newRow("fraction rounded to 4 places") << true << "http://h/a.flv"
                                                      << "0.33333" << 19910.8009;
    }
    void minimumSize() {
        QFETCH(bool, adFilter);
        QFETCH(QString, url);
        QFETCH(QString, seconds);
        QFETCH(double, minimum);
        QCOMPARE(SizeJudgement::minimumFileSize(adFilter, url, seconds), minimum);
    }

    void judgeDropsSmallAndRepeatedSizes() {
        // A capacity of 3 is the history that the last two checks below rely on.
        RecentSizes recent;
        recent.create(3);
        const QString video = QStringLiteral("http://h/v.flv");
        auto judge = [&](qint64 size, const QString& url) {
            return SizeJudgement::judge(size, url, true, QStringLiteral("8"), recent);
        };
        // A size of 0 is refused outright, and a size equal to the minimum is refused too. Only a
        // size strictly above it passes.
        QVERIFY(!judge(0, video));      // not known yet
        QVERIFY(!judge(477864, video)); // exactly the minimum
        // This accepted size is recorded in the history, which is why the next line refuses it.
        QVERIFY(judge(477865, video));
        // The same size from another address within 8 seconds.
        QVERIFY(!judge(477865, QStringLiteral("http://h/other.flv")));
        // The mp3 minimum is lower, so one byte above it passes. This is the second remembered
        // size.
        QVERIFY(judge(57345, QStringLiteral("http://h/a.mp3")));
        // Unknown sizes (streams) always pass the minimum, but the second is a repeat.
        QVERIFY(judge(-1, video));
        QVERIFY(!judge(-1, QStringLiteral("http://h/w.flv")));
        // Only three sizes are remembered: a fourth pushes the first out.
        QVERIFY(judge(600000, video));
        QVERIFY(judge(477865, video));
    }

    void numberTexts() {
        QCOMPARE(megabytesText(12.34 * 1024 * 1024), QStringLiteral("12.34MB"));
        QCOMPARE(megabytesText(0), QStringLiteral("0.00MB"));
        QCOMPARE(megabytesText(5000.0 * 1024 * 1024), QStringLiteral("5000.00MB"));
        // 13107200 is 12.5 × 1024 × 1024, printed with two decimals after the caption prefix. -1
        // prints the word unknown instead of a number.
        QCOMPARE(fileSizeCaption(13107200), QStringLiteral("File Size:12.50MB"));
        QCOMPARE(fileSizeCaption(-1), QStringLiteral("File Size:unknown"));
        QCOMPARE(speedText(215), QStringLiteral("215KB/S"));
        QCOMPARE(percentText(1, 100), QStringLiteral("1%"));
        // 456 of 1000 is 45.6, rounded to the nearest whole percent.
        QCOMPARE(percentText(456, 1000), QStringLiteral("46%"));
        QCOMPARE(percentText(1, 200), QStringLiteral("1%")); // a half rounds up
        // A zero total gives an empty string rather than a division by zero.
        QCOMPARE(percentText(5, 0), QString());
        QCOMPARE(percentNumber(QStringLiteral("46%")), 46);
        QCOMPARE(downloadingText(QStringLiteral("46%")), QStringLiteral("Downloading (46%)"));
        // The first argument is the total and the second the part done. With a total of 0, 120 s
        // is used, and 1/120 ≈ 0.8% rounds to 1%.
        QCOMPARE(convertingText(0, 1), QStringLiteral("Converting (1%)")); // no duration: 120 s
        // 12 done out of 10 would be 120%, but the text stops at 100%.
        QCOMPARE(convertingText(10, 12), QStringLiteral("Converting (100%)"));
        QCOMPARE(sizeText(-1), QStringLiteral("unknown"));
        QCOMPARE(noConversionCaption(QStringLiteral("flv")),
                 QStringLiteral("Original Format(No Conversion)(*.flv)"));
    }

    // Digits past the second decimal are dropped, not rounded: 0.999999 gives 0.99, not 1.00.
    // Trailing zeros go, so 12.0 prints as 12 and 7.5 as 7.5.
    void diskSpaceIsCutNotRounded_data() {
        QTest::addColumn<double>("gigabytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("12.3456") << 12.3456 << "Disk Space:12.34GB";
        QTest::newRow("whole") << 12.0 << "Disk Space:12GB";
        QTest::newRow("just below one") << 0.999999 << "Disk Space:0.99GB";
        QTest::newRow("one decimal") << 7.5 << "Disk Space:7.5GB";
        QTest::newRow("tiny") << 0.0000123 << "Disk Space:0.00GB";
        QTest::newRow("nothing") << 0.0 << "Disk Space:0GB";
    }
    void diskSpaceIsCutNotRounded() {
        QFETCH(double, gigabytes);
        QFETCH(QString, text);
        QCOMPARE(diskSpaceText(gigabytes), text);
    }

    // Every state gives the texts and the command answers its status text always gave.
    void stateAnswers_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("unfinished");
        QTest::addColumn<int>("doubleClick");
        QTest::addColumn<int>("progress");
        using S = Job::State;
        // The enum values are compared as ints because the data columns are declared int.
        const int stop = int(DoubleClick::Stop), play = int(DoubleClick::Play),
                  start = int(DoubleClick::Start);
        QTest::newRow("pending") << int(S::Pending) << -1 << Pending << false << true << stop << -1;
        QTest::newRow("connecting")
            << int(S::Connecting) << -1 << Connecting << false << false << stop << -1;
        QTest::newRow("downloading")
            << int(S::Downloading) << 46 << "Downloading (46%)" << true << true << stop << 46;
        // The stream row has a percent of -1, so the status reads unknown, no commands count as
        // running, and no progress is shown.
        QTest::newRow("stream") << int(S::Downloading) << -1 << "Downloading (unknown)" << false
                                << false << stop << -1;
        QTest::newRow("preparing")
            << int(S::Preparing) << -1 << "Preparing..." << false << false << stop << -1;
        // Conversion progress comes from convertDone/convertTotal set below: 9 of 20 is 45%.
        QTest::newRow("converting")
            << int(S::Converting) << -1 << "Converting (45%)" << true << true << stop << 45;
        QTest::newRow("finished") << int(S::Finished) << -1 << Finished << false << false << play
                                  << -1;
        QTest::newRow("cancelled")
            << int(S::Cancelled) << -1 << Cancelled << false << false << start << -1;
        // A failed job shows the same status text and double-click action as a cancelled one. Only
        // its tooltip differs.
        QTest::newRow("failed") << int(S::Failed) << -1 << Cancelled << false << false << start
                                << -1;
    }
    void stateAnswers() {
        QFETCH(int, state);
        QFETCH(int, percent);
        QFETCH(QString, status);
        QFETCH(bool, running);
        QFETCH(bool, unfinished);
        QFETCH(int, doubleClick);
        QFETCH(int, progress);
        // Every row gets the same percent-independent fields, so only state and percent decide the
        // results.
        Job job;
        job.state = Job::State(state);
        job.percent = percent;
        job.convertTotal = 20;
        job.convertDone = 9;
        job.failureReason = QStringLiteral("why");
        QCOMPARE(statusText(job), status);
        QCOMPARE(columnText(job, ColStatus), status);
        QCOMPARE(commandsRunning(job), running);
        QCOMPARE(unfinishedAtExit(job), unfinished);
        QCOMPARE(int(doubleClickAction(job)), doubleClick);
        QCOMPARE(progressPercent(job), progress);
        // The failure reason becomes the tooltip only in the Failed state. Every other state has
        // none.
        QCOMPARE(toolTip(job), job.state == Job::State::Failed ? QStringLiteral("why") : QString());
    }

    // Only an HTTP download continues where it stopped: a stopped RTMP download or conversion
    // says that Start begins anew, after the reason a failed one ended.
    void toolTips_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("hasRun");
        QTest::addColumn<QString>("tip");
        using S = Job::State;
        // The restart notice is appended after the failure reason on a new line. It appears on its
        // own for a stopped job.
        const QString again = RestartsFromBeginning;
        QTest::newRow("http stopped") << "http" << int(S::Cancelled) << true << "";
        QTest::newRow("http failed") << "http" << int(S::Failed) << true << "why";
        QTest::newRow("rtmp stopped") << "rtmp" << int(S::Cancelled) << true << again;
        // A job that has never run (hasRun false) gets no restart notice even when stopped.
        QTest::newRow("rtmp added stopped") << "rtmp" << int(S::Cancelled) << false << "";
        QTest::newRow("rtmp failed") << "rtmp" << int(S::Failed) << true << "why\n" + again;
        QTest::newRow("rtmp running") << "rtmp" << int(S::Downloading) << true << "";
        QTest::newRow("rtmp finished") << "rtmp" << int(S::Finished) << true << "";
        QTest::newRow("conversion stopped") << "convert" << int(S::Cancelled) << true << again;
        QTest::newRow("conversion failed")
            << "convert" << int(S::Failed) << true << "why\n" + again;
        QTest::newRow("conversion waiting") << "convert" << int(S::Pending) << false << "";
    }
    void toolTips() {
        QFETCH(QString, kind);
        QFETCH(int, state);
        QFETCH(bool, hasRun);
        QFETCH(QString, tip);
        Job job;
        job.kind = kind == u"convert" ? Job::Kind::Convert : Job::Kind::Download;
        // A download counts as RTMP here only by having a play path. Rows named "http" leave it
        // empty.
        if (kind == u"rtmp")
            job.rtmpPlayPath = QStringLiteral("mp4:clip");
        job.state = Job::State(state);
        job.hasRun = hasRun;
        job.failureReason = QStringLiteral("why");
        QCOMPARE(toolTip(job), tip);
    }

    void columnTexts_data() {
        QTest::addColumn<bool>("download");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("hasRun");
        QTest::addColumn<QStringList>("texts");
        using S = Job::State;
        // Name, Size, Completed, Speed, URL, ActionType, SizeSave
        QTest::newRow("new download")
            << true << int(S::Connecting) << false
            << QStringList{"a.flv", "unknown", "", "", "http://h/a.flv", "Download", "unknown"};
        QTest::newRow("downloading")
            << true << int(S::Downloading) << true
            << QStringList{"a.flv",          "unknown",  "0.50MB", "215KB/S",
                           "http://h/a.flv", "Download", "unknown"};
        // A download that has run but is connecting again keeps its completed size. Its speed
        // shows " - " because it is not downloading.
        QTest::newRow("restarted download")
            << true << int(S::Connecting) << true
            << QStringList{"a.flv",          "unknown",  "0.50MB", " - ",
                           "http://h/a.flv", "Download", "unknown"};
        // A conversion shows " - " for both Speed and URL, and Convert as its action.
        QTest::newRow("conversion")
            << false << int(S::Preparing) << false
            << QStringList{"a.flv", "unknown", "0.50MB", " - ", " - ", "Convert", "unknown"};
    }
    void columnTexts() {
        QFETCH(bool, download);
        QFETCH(int, state);
        QFETCH(bool, hasRun);
        QFETCH(QStringList, texts);
        Job job;
        job.kind = download ? Job::Kind::Download : Job::Kind::Convert;
        job.state = Job::State(state);
        job.hasRun = hasRun;
        job.name = QStringLiteral("a.flv");
        job.address = QStringLiteral("http://h/a.flv");
        // 512 × 1024 bytes prints as 0.50MB. A fresh download has -1 completed bytes, which leaves
        // the Completed column empty.
        job.completedBytes = hasRun || !download ? 512 * 1024 : -1;
        job.speed = 215;
        job.percent = 40;
        // The order follows the column comment in columnTexts_data. The loop stops at
        // texts.size(), which is 7 in every row.
        const int columns[] = {ColName, ColSize,       ColCompleted, ColSpeed,
                               ColURL,  ColActionType, ColSizeSave};
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(columnText(job, columns[i]), texts[i]);
    }

    void keysStayUnique() {
        const QTime time(10, 30, 15);
        // The predicate is asked whether a candidate key is already used. Returning false accepts
        // the first candidate as is.
        const QString first = newKey(time, [](const QString&) { return false; });
        QVERIFY(first.startsWith(QLatin1String("Key")));
        QVERIFY(!first.contains(u':'));
        // The time 10:30:15 appears as its digits with the colons removed.
        QVERIFY(first.contains(QLatin1String("103015")));
        // Stored lower-cased so the predicate treats keys as taken regardless of case.
        QSet<QString> taken{first.toLower()};
        const auto isTaken = [&](const QString& k) { return taken.contains(k.toLower()); };
        // When the plain key is taken, a counter suffix is tried: first _2, then _3 once _2 is
        // taken too.
        const QString second = newKey(time, isTaken);
        QCOMPARE(second, first + QStringLiteral("_2"));
        taken.insert(second.toLower());
        QCOMPARE(newKey(time, isTaken), first + QStringLiteral("_3"));
    }

    void slotsAreHeldPerJob() {
        JobSlots held;
        // take returns true only when the key was not already held. count then reports the number
        // of distinct keys.
        QVERIFY(held.take(QStringLiteral("Key1")));
        QVERIFY(!held.take(QStringLiteral("KEY1"))); // keys ignore case
        QVERIFY(held.take(QStringLiteral("Key2")));
        QCOMPARE(held.count(), 2);
        // release is case-insensitive like take and returns false for a key that is not held.
        QVERIFY(held.release(QStringLiteral("key1")));
        QVERIFY(!held.release(QStringLiteral("Key1"))); // a second end frees nothing more
        QCOMPARE(held.count(), 1);
        // Equal arguments allow a start, a larger first argument refuses it, and a negative second
        // argument refuses it.
        QVERIFY(JobSlots::mayStart(0, 0));
        QVERIFY(!JobSlots::mayStart(1, 0));
        QVERIFY(!JobSlots::mayStart(0, -1)); // no maximum chosen
    }

    void captionsAreCutWithEllipsis() {
        const QFont font;
        const QFontMetrics metrics(font);
        // Forty trailing spaces make the caption wide enough that half its width still fits
        // "Status" plus the ellipsis.
        const QString status = QStringLiteral("Status") + QString(40, u' ');
        const int wide = metrics.horizontalAdvance(status);
        // At its own full width the text comes back unchanged, with no ellipsis.
        QCOMPARE(JobListHeader::fitTextWithEllipsis(status, wide, metrics), status);
        const QString cut = JobListHeader::fitTextWithEllipsis(status, wide / 2, metrics);
        QVERIFY(cut.endsWith(QLatin1String("...")));
        QVERIFY(cut.startsWith(QLatin1String("Status")));
        // The shortened text, ellipsis included, must fit within the given width.
        QVERIFY(metrics.horizontalAdvance(cut) <= wide / 2);
        // Nothing but one letter would be left: no caption at all.
        QCOMPARE(JobListHeader::fitTextWithEllipsis(QStringLiteral("Name"),
                                                    metrics.horizontalAdvance(u'N') / 2, metrics),
                 QString());
    }
};

// QTEST_MAIN builds the application object before the slots run. The font test needs a GUI
// application for QFont and QFontMetrics.
QTEST_MAIN(tst_JobTexts)
#include "tst_jobtexts.moc"
