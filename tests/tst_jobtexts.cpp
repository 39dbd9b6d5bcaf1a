// The job list's texts, the size judgement and the slot accounting, without windows.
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
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Each row gives the ad-filter switch, the address, the play time as text and the expected
    // minimum. An audio suffix counts only when the address ends with it, so a query string or no
    // dot at all falls back to the video minimum. Suffix case is ignored, switching the filter off
    // gives one fixed value whatever the address, and seconds that are not a number give zero.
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
        QTest::newRow("mp3 with a query is video") << true << "http://h/a.mp3?x=1"
                                                   << "8" << 477864.0;
        QTest::newRow("no dot at all") << true << "nodot"
                                       << "8" << 477864.0;
        QTest::newRow("filter off") << false << "http://h/a.mp3"
                                    << "8" << 204800.0;
        QTest::newRow("seconds not a number") << true << "http://h/a.flv"
                                              << "abc" << 0.0;
        // A fractional seconds text is accepted, and the expected minimum is written to four
        // decimal places, so this row depends on the rounding the row name describes.
        QTest::newRow("fraction rounded to 4 places") << true << "http://h/a.flv"
                                                      << "0.33333" << 19910.8009;
    }
    void minimumSize() {
        QFETCH(bool, adFilter);
        QFETCH(QString, url);
        QFETCH(QString, seconds);
        QFETCH(double, minimum);
        // QCOMPARE on doubles uses Qt's fuzzy comparison, so the computed minimum has to match
        // only to relative precision, not bit for bit.
        QCOMPARE(SizeJudgement::MinimumFileSize(adFilter, url, seconds), minimum);
    }

    // The calls run in a fixed order because each accepted size takes one of the three remembered
    // places, and the last two checks depend on what is still remembered.
    void judgeDropsSmallAndRepeatedSizes() {
        RecentSizes recent;
        // The capacity is set before the first Judge call; the push-out check at the end relies on
        // it being exactly three.
        recent.Create(3);
        const QString video = QStringLiteral("http://h/v.flv");
        // Every call uses the ad filter on and 8 seconds, so a video address needs more than
        // 477864 bytes and an mp3 address more than 57344, as in the table above.
        auto judge = [&](qint64 size, const QString& url) {
            return SizeJudgement::Judge(size, url, true, QStringLiteral("8"), recent);
        };
        QVERIFY(!judge(0, video));      // not known yet
        // The size must be strictly greater than the minimum: 477864 fails here, while 477865
        // passes on the next line.
        QVERIFY(!judge(477864, video)); // exactly the minimum
        QVERIFY(judge(477865, video));
        // The same size from another address within 8 seconds.
        QVERIFY(!judge(477865, QStringLiteral("http://h/other.flv")));
        // The mp3 minimum is lower, so 57345 passes here although it would fail for a video
        // address.
        QVERIFY(judge(57345, QStringLiteral("http://h/a.mp3")));
        // Unknown sizes (streams) always pass the minimum, but the second is a repeat.
        QVERIFY(judge(-1, video));
        QVERIFY(!judge(-1, QStringLiteral("http://h/w.flv")));
        // Only three sizes are remembered: a fourth pushes the first out.
        QVERIFY(judge(600000, video));
        QVERIFY(judge(477865, video));
    }

    // MegabytesText divides bytes by 1024 * 1024 and prints two decimals with no thousands
    // separator, so 5000 megabytes stays "5000.00MB".
    void numberTexts() {
        QCOMPARE(MegabytesText(12.34 * 1024 * 1024), QStringLiteral("12.34MB"));
        QCOMPARE(MegabytesText(0), QStringLiteral("0.00MB"));
        QCOMPARE(MegabytesText(5000.0 * 1024 * 1024), QStringLiteral("5000.00MB"));
        // 13107200 / 1048576 = 12.5, printed as "12.50MB"; a size of -1 stands for a stream whose
        // size is not known.
        QCOMPARE(FileSizeCaption(13107200), QStringLiteral("File Size:12.50MB"));
        QCOMPARE(FileSizeCaption(-1), QStringLiteral("File Size:unknown"));
        QCOMPARE(SpeedText(215), QStringLiteral("215KB/S"));
        QCOMPARE(PercentText(1, 100), QStringLiteral("1%"));
        // PercentText rounds done / total * 100: 456 / 1000 gives 45.6, which rounds to 46.
        QCOMPARE(PercentText(456, 1000), QStringLiteral("46%"));
        QCOMPARE(PercentText(1, 200), QStringLiteral("1%")); // a half rounds up
        // A total of zero gives an empty string instead of a division by zero.
        QCOMPARE(PercentText(5, 0), QString());
        // PercentNumber reads the number back out of a percent text, so the two functions
        // round-trip.
        QCOMPARE(PercentNumber(QStringLiteral("46%")), 46);
        QCOMPARE(DownloadingText(QStringLiteral("46%")), QStringLiteral("Downloading (46%)"));
        QCOMPARE(NoConversionCaption(QStringLiteral("flv")),
                 QStringLiteral("Original Format(No Conversion)(*.flv)"));
    }

    // DiskSpaceText cuts to two decimals instead of rounding, so 12.3456 gives 12.34 and 0.999999
    // gives 0.99. Trailing zeros go for whole and one-decimal values, yet a tiny positive value
    // keeps "0.00" while an exact zero prints "0".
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
        QCOMPARE(DiskSpaceText(gigabytes), text);
    }

    void stateTests_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<bool>("unfinished");
        QTest::addColumn<int>("doubleClick");
        // The enum values are stored as plain ints so the data column can hold them and compare
        // them directly.
        const int stop = int(DoubleClick::Stop), play = int(DoubleClick::Play),
                  start = int(DoubleClick::Start);
        // Only a pending job or a downloading job with a percent counts as unfinished at exit; a
        // stream with unknown progress counts as neither running nor unfinished.
        QTest::newRow("pending") << Pending << false << false << true << stop;
        QTest::newRow("connecting") << Connecting << false << false << false << stop;
        QTest::newRow("downloading") << "Downloading (46%)" << true << false << true << stop;
        QTest::newRow("stream") << "Downloading (unknown)" << false << false << false << stop;
        // The double-click action is Play for a finished job, Start for a cancelled one and Stop
        // in every other row, including the blank one.
        QTest::newRow("finished") << Finished << false << true << false << play;
        QTest::newRow("cancelled") << Cancelled << false << true << false << start;
        // A status of nothing but spaces counts as running while not counting as ended or
        // unfinished.
        QTest::newRow("blank") << "   " << true << false << false << stop;
    }
    void stateTests() {
        QFETCH(QString, status);
        QFETCH(bool, running);
        QFETCH(bool, ended);
        QFETCH(bool, unfinished);
        QFETCH(int, doubleClick);
        QCOMPARE(IsRunning(status), running);
        QCOMPARE(IsEnded(status), ended);
        QCOMPARE(IsUnfinishedAtExit(status), unfinished);
        QCOMPARE(int(DoubleClickAction(status)), doubleClick);
    }

    // NewKey starts from "Key" plus the time without colons, 10:30:15 giving "103015". While the
    // predicate reports a candidate as taken, it appends "_2", then "_3", and so on.
    void keysStayUnique() {
        const QTime time(10, 30, 15);
        // A predicate that never reports a key as taken makes the first candidate come back
        // unchanged.
        const QString first = NewKey(time, [](const QString&) { return false; });
        QVERIFY(first.startsWith(QLatin1String("Key")));
        QVERIFY(!first.contains(u':'));
        QVERIFY(first.contains(QLatin1String("103015")));
        QSet<QString> taken{first.toLower()};
        // The lookup lowers the case, so these checks treat keys that differ only in case as the
        // same key.
        const auto isTaken = [&](const QString& k) { return taken.contains(k.toLower()); };
        const QString second = NewKey(time, isTaken);
        QCOMPARE(second, first + QStringLiteral("_2"));
        taken.insert(second.toLower());
        QCOMPARE(NewKey(time, isTaken), first + QStringLiteral("_3"));
    }

    // Take refuses a key that is already held and Release refuses a key that is not held, so Count
    // stays at one slot per job even when a job ends twice.
    void slotsAreHeldPerJob() {
        JobSlots held;
        QVERIFY(held.Take(QStringLiteral("Key1")));
        QVERIFY(!held.Take(QStringLiteral("KEY1"))); // keys ignore case
        QVERIFY(held.Take(QStringLiteral("Key2")));
        QCOMPARE(held.Count(), 2);
        QVERIFY(held.Release(QStringLiteral("key1")));
        QVERIFY(!held.Release(QStringLiteral("Key1"))); // a second end frees nothing more
        QCOMPARE(held.Count(), 1);
        // The three MayStart cases are (0, 0) allowed, (1, 0) refused, and a negative second
        // argument refused even when the first is zero.
        QVERIFY(JobSlots::MayStart(0, 0));
        QVERIFY(!JobSlots::MayStart(1, 0));
        QVERIFY(!JobSlots::MayStart(0, -1)); // no maximum chosen
    }

    // FitTextWithEllipsis returns the text unchanged when it fits the width; otherwise it cuts the
    // text and adds "..." so that the result fits.
    void captionsAreCutWithEllipsis() {
        const QFont font;
        const QFontMetrics metrics(font);
        // Forty trailing spaces give room to cut, so the cut can fall in the padding and the
        // visible word "Status" stays whole.
        const QString status = QStringLiteral("Status") + QString(40, u' ');
        const int wide = metrics.horizontalAdvance(status);
        QCOMPARE(JobListHeader::FitTextWithEllipsis(status, wide, metrics), status);
        const QString cut = JobListHeader::FitTextWithEllipsis(status, wide / 2, metrics);
        QVERIFY(cut.endsWith(QLatin1String("...")));
        QVERIFY(cut.startsWith(QLatin1String("Status")));
        QVERIFY(metrics.horizontalAdvance(cut) <= wide / 2);
        // Nothing but one letter would be left: no caption at all.
        QCOMPARE(JobListHeader::FitTextWithEllipsis(QStringLiteral("Name"),
                                                    metrics.horizontalAdvance(u'N') / 2, metrics),
                 QString());
        // ProgressOf reads the percent out of a downloading status and gives -1 for a status
        // without one, such as Connecting.
        QCOMPARE(JobListHeader::ProgressOf(QStringLiteral("Downloading (46%)")), 46);
        QCOMPARE(JobListHeader::ProgressOf(Connecting), -1);
    }
};

// QTEST_MAIN creates the GUI application object that QFontMetrics needs, then runs each private
// slot in order.
QTEST_MAIN(tst_JobTexts)
#include "tst_jobtexts.moc"
