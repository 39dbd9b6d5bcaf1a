// The converter engine's command line, output reading and runs, the conversion run, the format
// profiles and the adapter's translation, with stand-in converters but without FFmpeg.
#include "FFmpegCommand.h"
#include "convert/ConversionEngine.h"
#include "convert/Converter.h"
#include "convert/FormatProfiles.h"
#include "convert/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Installs a shell script as the converter of the application folder.
bool writeConverter(const QString& appFolder, const QByteArray& script) {
    // The converter is looked up under this name in the application folder, so a shell script with
    // the name is run in its place.
    QFile f(appFolder + QStringLiteral("avformat.dll"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A "#!/bin/sh" line is put in front of the script, and any earlier converter is truncated
    // away.
    f.write("#!/bin/sh\n" + script);
    f.close();
    // Only the owner-execute bit is added. The result is false when the file cannot be opened or
    // the permission cannot be set.
    return f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// A converter that writes some progress and the output file, its last argument.
const QByteArray WritingConverter = "echo '  Duration: 00:00:10.00, start'; echo 'time=4.00 '\n"
                                    "for last; do :; done; printf data > \"$last\"\n";
// One that keeps converting until it is stopped.
const QByteArray EndlessConverter = "echo '  Duration: 00:00:10.00, start'; echo 'time=1.00 '\n"
                                    "exec sleep 30\n";

} // namespace

// Each test function gets a new application folder from init(), so converters written by one test
// never reach the next.
class tst_Convert : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_app;
    // Ends in '/' because callers append file names directly, as in appFolder() + "avformat.dll".
    QString appFolder() const { return m_app->path() + u'/'; }

private slots:
    void init() {
        // Assigning a new directory destroys the previous one and its files.
        m_app = std::make_unique<QTemporaryDir>();
        QVERIFY(m_app->isValid());
    }

    // --- Conversion runs with a stand-in converter ---

    void convertErrors_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("error");
        // In the "no source" row a destination is given too, so a missing source is reported
        // first.
        QTest::newRow("no source") << QString() << QStringLiteral("out.wmv")
                                   << QStringLiteral("No source filename defined");
        QTest::newRow("no destination") << QStringLiteral("/nonexistent/in.flv") << QString()
                                        << QStringLiteral("No destination filename defined");
        // The source path does not exist, yet the error names the converter. The source file is
        // not checked for existence before the converter is looked for.
        QTest::newRow("no converter")
            << QStringLiteral("/nonexistent/in.flv") << QStringLiteral("out.wmv")
            << QStringLiteral("Unable to locate avformat.dll");
    }
    void convertErrors() {
        QFETCH(QString, source);
        QFETCH(QString, dest);
        QFETCH(QString, error);
        // An empty destination stays empty, so the "no destination" row really has none. Other
        // destinations are placed in the test's folder.
        const QString destPath = dest.isEmpty() ? dest : m_app->filePath(dest);
        Converter engine(appFolder());
        engine.setSourceFile(source);
        engine.setDestFile(destPath);
        QSignalSpy errors(&engine, &Converter::errorEvent);
        QSignalSpy complete(&engine, &Converter::complete);
        engine.convertMedia(true);
        // No error is emitted during convertMedia itself. It arrives later from the event loop,
        // which is what QTRY_COMPARE waits for.
        QCOMPARE(errors.size(), 0);
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), error);
        QTest::qWait(50);
        // Errors found before a run end with no complete() signal, and the result stays None.
        QCOMPARE(complete.size(), 0);
        QCOMPARE(engine.result(), Converter::ConvertResult::None);
        // The output name was taken before the converter was looked for.
        if (!destPath.isEmpty() && !source.isEmpty()) {
            QVERIFY(QFileInfo(destPath).isFile());
            QCOMPARE(QFileInfo(destPath).size(), 0);
        }
    }

    void converterThatCannotStart() {
        // An empty file with no execute permission exists under the converter's name, so the
        // lookup succeeds but the process cannot start.
        QFile converter(appFolder() + QStringLiteral("avformat.dll"));
        QVERIFY(converter.open(QIODevice::WriteOnly));
        converter.close();
        const QString dest = m_app->filePath(QStringLiteral("out.wmv"));
        Converter engine(appFolder());
        engine.setSourceFile(QStringLiteral("/nonexistent/in.flv"));
        engine.setDestFile(dest);
        QSignalSpy failed(&engine, &Converter::startFailed);
        QSignalSpy complete(&engine, &Converter::complete);
        engine.convertMedia(true);
        // complete() follows the start error, so that the job's slot is released, with a
        // result that is no success.
        QTRY_COMPARE(complete.size(), 1);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("File or command not found"));
        QCOMPARE(engine.result(), Converter::ConvertResult::NotStarted);
        // No format was applied, so the options are just "-y" from overwrite true. The line is the
        // converter's path, -i with the quoted source, -y and the quoted destination.
        QCOMPARE(engine.runner()->commandLine(),
                 appFolder() + QStringLiteral("avformat.dll -i \"/nonexistent/in.flv\" -y \"") +
                     dest + u'"');
    }

    void convertResult_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("result");
        QTest::addColumn<QVariantList>("lastProgress");
        // The last converting() arguments are the duration and the time in whole seconds. Here the
        // output "Duration 00:00:10.00" and "time=4.00" give (10, 4), even though the run then
        // fails.
        QTest::newRow("writes its markers and fails")
            << QByteArray("echo '  Duration: 00:00:10.00, start'; echo 'time=4.00 '; exit 1\n")
            << int(Converter::ConvertResult::Failed) << QVariantList{10, 4};
        // An exit status of 0 alone does not give Finished. This script writes nothing to the
        // destination and ends as Failed.
        QTest::newRow("succeeds without output")
            << QByteArray("exit 0\n") << int(Converter::ConvertResult::Failed) << QVariantList{};
        QTest::newRow("writes the output")
            << WritingConverter << int(Converter::ConvertResult::Finished) << QVariantList{10, 4};
    }
    void convertResult() {
        QFETCH(QByteArray, script);
        QFETCH(int, result);
        QFETCH(QVariantList, lastProgress);
        QVERIFY(writeConverter(appFolder(), script));
        Converter engine(appFolder());
        engine.setSourceFile(QStringLiteral("/in.flv"));
        engine.setDestFile(m_app->filePath(QStringLiteral("out.mp4")));
        QSignalSpy progress(&engine, &Converter::converting);
        QSignalSpy complete(&engine, &Converter::complete);
        engine.convertMedia(true);
        QTRY_COMPARE(complete.size(), 1);
        QCOMPARE(int(engine.result()), result);
        // succeeded() is true exactly for the Finished result.
        QCOMPARE(engine.succeeded(), result == int(Converter::ConvertResult::Finished));
        QCOMPARE(progress.isEmpty() ? QVariantList() : progress.last(), lastProgress);
    }

    void convertAgainAfterCancel() {
        QVERIFY(writeConverter(appFolder(), EndlessConverter));
        Converter engine(appFolder());
        engine.setSourceFile(QStringLiteral("/in.flv"));
        engine.setDestFile(m_app->filePath(QStringLiteral("out.mp4")));
        QSignalSpy cancelled(&engine, &Converter::cancelled);
        QSignalSpy progress(&engine, &Converter::converting);
        QSignalSpy complete(&engine, &Converter::complete);
        engine.convertMedia(true);
        // The first progress signal shows that the endless script is running before the second
        // call and the cancel.
        QTRY_COMPARE(progress.size(), 1);
        // A second conversion while one runs is ignored.
        engine.convertMedia(true);
        engine.cancelConvert();
        QTRY_COMPARE(complete.size(), 1);
        // Cancelling ends the run with one complete() and the Cancelled result, and the runner is
        // no longer active afterwards.
        QCOMPARE(engine.result(), Converter::ConvertResult::Cancelled);
        QVERIFY(!engine.runner()->isActive());

        // The same engine converts again, with nothing left of the cancelled run.
        QVERIFY(writeConverter(appFolder(), WritingConverter));
        engine.convertMedia(true);
        QTRY_COMPARE(complete.size(), 2);
        QCOMPARE(engine.result(), Converter::ConvertResult::Finished);
        // cancelled() counts output that arrives after a cancel. The endless script printed before
        // the cancel, and the second run's output is reported as converting(). So the cancel state
        // does not carry over into the next run.
        QCOMPARE(cancelled.size(), 0);
        QCOMPARE(progress.last(), (QVariantList{10, 4}));
    }

    // --- The conversion run ---

    void reserveTarget() {
        const QString folder = m_app->filePath(QStringLiteral("out")) + u'/';
        QVERIFY(QDir().mkpath(folder));
        // clip.tar(1).mp3 already exists, but it does not block clip(1).mp3. The base is "clip",
        // and only names formed from it are checked.
        QFile taken(folder + QStringLiteral("clip.tar(1).mp3"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        const QString format = QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)");
        ConversionEngine run(appFolder());
        QSignalSpy finished(&run, &ConversionEngine::finished);
        // The base name ends at the first dot of the source's name.
        QVERIFY(run.reserveTarget(format, QStringLiteral("/in/clip.tar.flv"), folder));
        // Numbering starts at (1) even when no file is taken.
        QCOMPARE(run.targetFileName(), QStringLiteral("clip(1).mp3"));
        QVERIFY(run.reserveTarget(format, QStringLiteral("/in/clip.tar.flv"), folder));
        // The first reservation created clip(1).mp3 as an empty file, so the second call moves on
        // to clip(2).mp3.
        QCOMPARE(run.targetFileName(), QStringLiteral("clip(2).mp3"));
        QCOMPARE(run.targetFile(), folder + QStringLiteral("clip(2).mp3"));
        QVERIFY(QFileInfo(run.targetFile()).isFile());
        QCOMPARE(QFileInfo(run.targetFile()).size(), 0);

        // A separator names no format: nothing is reserved.
        QVERIFY(
            !run.reserveTarget(QStringLiteral("-----------------General Video-------------------"),
                               QStringLiteral("/in/other.flv"), folder));
        // A failed reservation leaves the previous target as it was.
        QCOMPARE(run.targetFileName(), QStringLiteral("clip(2).mp3"));
        // The custom format's extension is its own.
        CustomFormat custom;
        custom.Extension = QStringLiteral(".avi");
        run.setCustomFormat(custom);
        QVERIFY(run.reserveTarget(FormatProfiles::CustomCaption, QStringLiteral("/in/other.flv"),
                                  folder));
        // The extension comes from CustomFormat.Extension; the numbering starts again at (1) for
        // the new base "other".
        QCOMPARE(run.targetFileName(), QStringLiteral("other(1).avi"));
        // A name without a dot has an empty base.
        QVERIFY(
            run.reserveTarget(FormatProfiles::CustomCaption, QStringLiteral("/in/clip"), folder));
        // "/in/clip" has no dot, so the base is empty and the name is "(1).avi".
        QCOMPARE(run.targetFileName(), QStringLiteral("(1).avi"));
        QVERIFY(!run.busy());
        // Reserving a target starts nothing, and finished() is never emitted by it.
        QCOMPARE(finished.size(), 0);
    }

    void runEnds_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("startFailures");
        const QString mp3 = QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)");
        QTest::newRow("done") << mp3 << WritingConverter << false
                              << QStringList{QStringLiteral("Done")}
                              << int(Converter::ConvertResult::Finished) << 0;
        // A failed conversion still shows the status "Done". Only result() and succeeded() tell
        // failure apart.
        QTest::newRow("failed, still told as done")
            << mp3 << QByteArray("exit 1\n") << false << QStringList{QStringLiteral("Done")}
            << int(Converter::ConvertResult::Failed) << 0;
        QTest::newRow("stopped") << mp3 << EndlessConverter << true
                                 << QStringList{QStringLiteral("Cancelled")}
                                 << int(Converter::ConvertResult::Cancelled) << 0;
        // An empty script writes no converter at all. The run ends with the lookup error as its
        // only status and the result None.
        QTest::newRow("converter missing")
            << mp3 << QByteArray() << false
            << QStringList{QStringLiteral("Unable to locate avformat.dll")}
            << int(Converter::ConvertResult::None) << 0;
        // The "-" marker makes an empty file with no execute permission. startFailed() fires once,
        // the status is still "Done", and the result is NotStarted.
        QTest::newRow("converter cannot start")
            << mp3 << QByteArray("-") << false << QStringList{QStringLiteral("Done")}
            << int(Converter::ConvertResult::NotStarted) << 1;
        // A separator caption gives no status at all. The run still emits finished() once and
        // reports progress (0, 1) first.
        QTest::newRow("no format")
            << QStringLiteral("-----------------General Audio-------------------")
            << WritingConverter << false << QStringList() << int(Converter::ConvertResult::None)
            << 0;
    }
    void runEnds() {
        QFETCH(QString, format);
        QFETCH(QByteArray, script);
        QFETCH(bool, stop);
        QFETCH(QStringList, statuses);
        QFETCH(int, result);
        QFETCH(int, startFailures);
        // This QFile with WriteOnly only creates the empty file; no permission is set on it.
        if (script == "-") {
            QFile unrunnable(appFolder() + QStringLiteral("avformat.dll"));
            QVERIFY(unrunnable.open(QIODevice::WriteOnly));
        } else if (!script.isEmpty()) {
            QVERIFY(writeConverter(appFolder(), script));
        }
        ConversionEngine run(appFolder());
        QStringList seen;
        connect(&run, &ConversionEngine::status, this, [&](const QString& s) { seen.append(s); });
        QSignalSpy progress(&run, &ConversionEngine::progress);
        QSignalSpy failures(&run, &ConversionEngine::startFailed);
        QSignalSpy finished(&run, &ConversionEngine::finished);
        run.start(format, m_app->filePath(QStringLiteral("clip.flv")), appFolder());
        // start() reports busy at once and emits nothing synchronously. Every signal arrives
        // through the event loop.
        QVERIFY(run.busy());
        QCOMPARE(finished.size() + progress.size() + failures.size() + seen.size(), 0);
        if (stop) {
            // The first progress is (0, 1), emitted by the run itself. A second progress proves
            // the converter has written output, so the stop hits a running process.
            QTRY_VERIFY(progress.size() >= 2);
            run.stop();
            // stop() clears the target name at once, before finished() arrives.
            QVERIFY(run.targetFileName().isEmpty());
        }
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!run.busy());
        QCOMPARE(int(run.result()), result);
        QCOMPARE(run.succeeded(), result == int(Converter::ConvertResult::Finished));
        QCOMPARE(failures.size(), startFailures);
        // In every row, including those that never start a converter, the first progress is (0,
        // 1).
        QCOMPARE(progress.first(), (QVariantList{0, 1}));
        // The stopped converter's last progress may be told as a cancellation too.
        seen.removeDuplicates();
        QCOMPARE(seen, statuses);
        QTest::qWait(100);
        // A late second finished() would show up during this wait; the count must stay 1.
        QCOMPARE(finished.size(), 1);
    }

    void resumeReusesTarget() {
        const QString format = QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)");
        const QString source = m_app->filePath(QStringLiteral("clip.flv"));
        QVERIFY(writeConverter(appFolder(), EndlessConverter));
        ConversionEngine run(appFolder());
        QStringList seen;
        connect(&run, &ConversionEngine::status, this, [&](const QString& s) { seen.append(s); });
        QSignalSpy progress(&run, &ConversionEngine::progress);
        QSignalSpy finished(&run, &ConversionEngine::finished);
        // Reserving first makes start() keep that target instead of reserving another; the
        // comparison after start checks this.
        QVERIFY(run.reserveTarget(format, source, appFolder()));
        const QString target = run.targetFile();
        run.start(format, source, appFolder());
        QCOMPARE(run.targetFile(), target);
        QTRY_VERIFY(progress.size() >= 2);
        run.stop();
        QTRY_COMPARE(finished.size(), 1);

        // Resumed later under the name reserved at first, and no longer told as stopped.
        seen.clear();
        QVERIFY(writeConverter(appFolder(), WritingConverter));
        // stop() cleared the target, so it is set back by hand before the run resumes. Otherwise
        // start would reserve clip(2).mp3.
        run.setTarget(target);
        QCOMPARE(run.targetFileName(), QStringLiteral("clip(1).mp3"));
        run.start(format, source, appFolder());
        QTRY_COMPARE(finished.size(), 2);
        // After setTarget and a new start, only "Done" is reported. Nothing from the stopped run
        // is shown as "Cancelled".
        QCOMPARE(seen, QStringList{QStringLiteral("Done")});
        QVERIFY(run.succeeded());
        // The writing script writes to its last argument, so "data" landing in target proves that
        // the destination argument was the reserved path.
        QCOMPARE(run.engine()->runner()->arguments().last(), target);
        QFile output(target);
        QVERIFY(output.open(QIODevice::ReadOnly));
        QCOMPARE(output.readAll(), QByteArray("data"));
        QVERIFY(!QFileInfo::exists(appFolder() + QStringLiteral("clip(2).mp3")));
    }

    void convertingText_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("text");
        // The percentage is current/total*100, rounded. For example, 90 of 200 gives 45%.
        QTest::newRow("part") << 200 << 90 << QStringLiteral("Converting (45%)");
        // 1 of 200 is 0.5%, which rounds up to 1%.
        QTest::newRow("half rounds up") << 200 << 1 << QStringLiteral("Converting (1%)");
        // A total of 0 is treated as 120 seconds, so 60 gives 60/120 = 50%.
        QTest::newRow("no duration: 120 seconds") << 0 << 60 << QStringLiteral("Converting (50%)");
        // Results are clamped to 0..100: 12 of 10 shows 100%, and -3 shows 0%.
        QTest::newRow("beyond the end") << 10 << 12 << QStringLiteral("Converting (100%)");
        QTest::newRow("before the start") << 10 << -3 << QStringLiteral("Converting (0%)");
    }
    void convertingText() {
        QFETCH(int, total);
        QFETCH(int, current);
        QFETCH(QString, text);
        QCOMPARE(ConversionEngine::convertingText(total, current), text);
    }

    // --- The engine's command line ---

    void optionText_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("overWrite");
        QTest::addColumn<QString>("options");
        // Each option ends with a blank, so the text ends in a blank too. "-y " leads only when
        // overWrite is true, as the Zune row without it shows.
        QTest::newRow("WMV") << QStringLiteral("WMV - Windows Media Video (*.wmv)") << true
                             << QStringLiteral("-y -b 768k -r 29.97 -vcodec wmv2 -acodec wmav2 "
                                               "-ab 128k -ar 44100 -ac 2 ");
        QTest::newRow("MP3") << QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)") << true
                             << QStringLiteral("-y -f mp3 -acodec libmp3lame -ab 128k -ar 44100 "
                                               "-ac 2 ");
        QTest::newRow("3GP") << QStringLiteral("Mobile Phone 3GP Video (*.3gp)") << true
                             << QStringLiteral("-y -b 384k -r 15 -s 176x144 -vcodec h263 -acodec "
                                               "libamr_nb -ab 12200 -ar 8000 -ac 1 ");
        QTest::newRow("XviD") << QStringLiteral("AVI - XviD Video (*.avi)") << true
                              << QStringLiteral("-y -b 768k -r 29.97 -vcodec libxvid -aspect 16:9 "
                                                "-acodec libmp3lame -ab 128k -ar 44100 -ac 2 ");
        QTest::newRow("Zune H.264 rate control")
            << QStringLiteral("Zune H.264/AVC Video(*.mp4)") << false
            << QStringLiteral("-b 1000k -r 25 -s 320x240 -vcodec libx264 -g 250 -qscale 25 "
                              "-maxrate 1500k -acodec libfaac -ab 128k -ar 44100 -ac 2 ");
        // A separator caption applies no profile, so the option text is empty even before any file
        // is set.
        QTest::newRow("no profile")
            << QStringLiteral("-----------------General Video-------------------") << false
            << QString();
    }
    void optionText() {
        QFETCH(QString, caption);
        QFETCH(bool, overWrite);
        QFETCH(QString, options);
        Converter engine(appFolder());
        FormatProfiles::apply(caption, engine);
        QCOMPARE(engine.optionText(overWrite), options);
    }

    void customFormat() {
        CustomFormat custom;
        custom.Extension = QStringLiteral(".avi");
        custom.Codec = QStringLiteral("mpeg4");
        custom.CodecA = QStringLiteral("mp2");
        Converter stereo(appFolder());
        // apply() returns the custom format's extension.
        QCOMPARE(FormatProfiles::apply(FormatProfiles::CustomCaption, stereo, custom),
                 std::optional<QString>(QStringLiteral(".avi")));
        // Only the set fields add options, and stereo "-ac 2" is the default.
        QCOMPARE(stereo.optionText(true), QStringLiteral("-y -vcodec mpeg4 -acodec mp2 -ac 2 "));

        custom.Mono = true;
        custom.SameQuality = true;
        custom.DeInterlace = true;
        custom.Size = QStringLiteral("352x288");
        custom.BitrateA = QStringLiteral("64");
        Converter mono(appFolder());
        FormatProfiles::apply(FormatProfiles::CustomCaption, mono, custom);
        // Mono gives "-ac 1". The size, deinterlace, same-quality and audio bitrate options appear
        // in the order shown.
        QCOMPARE(mono.optionText(true), QStringLiteral("-y -s 352x288 -vcodec mpeg4 -deinterlace "
                                                       "-sameq -acodec mp2 -ab 64 -ac 1 "));
    }

    void argumentsKeepPathsWhole() {
        Converter engine(appFolder());
        FormatProfiles::apply(QStringLiteral("AVI - DivX Video (*.avi)"), engine);
        // A path with blanks and quotes stays one argument. So does a destination that starts with
        // a dash, which stays last and whole.
        engine.setSourceFile(QStringLiteral("/in dir/a \"b\".flv"));
        engine.setDestFile(QStringLiteral("/out dir/-x.avi"));
        const QStringList args = engine.converterArguments(true);
        QCOMPARE(args.mid(0, 2),
                 (QStringList{QStringLiteral("-i"), QStringLiteral("/in dir/a \"b\".flv")}));
        QCOMPARE(args.last(), QStringLiteral("/out dir/-x.avi"));
        // The codec value carries a second option, split at its blank.
        QVERIFY(args.join(u'|').contains(QStringLiteral("|-vcodec|mpeg4|-vtag|divx|")));
        // 20 arguments: "-i" and the source, 17 option tokens (including -y and the split codec
        // value), and the destination last.
        QCOMPARE(args.size(), 2 + 17 + 1);
    }

    // --- Reading the converter's output ---

    void readOutput_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("events");
        const QString duration =
            QStringLiteral("  Duration: 00:03:25.47, start: 0.000000, bitrate: 415 kb/s\n");
        // Duration 00:03:25.47 gives 205 seconds (3*60+25, fraction dropped), and time=10.01 gives
        // 10.
        QTest::newRow("seconds") << QStringList{duration,
                                                QStringLiteral("frame=  250 fps= 61 q=4.0 size="
                                                               "    1024kB time=10.01 bitrate= "
                                                               "838.0kbits/s")}
                                 << false << QStringList{QStringLiteral("Converting(205,10)")};
        // 01:02:03.52 gives 3723 with the fraction dropped. The times 00:01:00.03 and 01:02:03.50
        // give 60 and 3724, while "time=2.50" in a later row gives 2, so a half second goes to the
        // even number.
        QTest::newRow("clock, as FFmpeg 5 writes it")
            << QStringList{QStringLiteral("  Duration: 01:02:03.52, start: 0.000000, bitrate: "
                                          "294 kb/s\n  Stream #0:0: Audio: mp3\n"),
                           QStringLiteral("frame= 1799 fps=299 q=31.0 size=    2816kB "
                                          "time=00:01:00.03 bitrate= 384.2kbits/s speed=9.97x   "
                                          " \r"),
                           QStringLiteral("frame=93000 fps=301 q=31.0 size=  102816kB "
                                          "time=01:02:03.50 bitrate= 384.2kbits/s speed=9.97x\r")}
            << false
            << QStringList{QStringLiteral("Converting(3723,60)"),
                           QStringLiteral("Converting(3723,3724)")};
        // A time beyond qint32 is capped at 2147483647 rather than wrapping.
        QTest::newRow("time beyond the figure's range")
            << QStringList{duration, QStringLiteral("time=99999999:00:00.00 bitrate=")} << false
            << QStringList{QStringLiteral("Converting(205,2147483647)")};
        // Zero, negative and N/A times produce no converting() event.
        QTest::newRow("nothing converted yet")
            << QStringList{duration,
                           QStringLiteral("frame=    1 fps=0.0 q=0.0 size=       0kB "
                                          "time=00:00:00.00 bitrate=N/A speed=   0x    \r"),
                           QStringLiteral("size=       0kB time=-00:00:00.02 bitrate=N/A\r"),
                           QStringLiteral("size=       0kB time=N/A bitrate=N/A speed=N/A\r"),
                           QStringLiteral("frame= 1 fps= 0 q=0.0 size= 0kB time=0.00 bitrate=")}
            << false << QStringList();
        // A "Duration: N/A" leaves the duration at 0, and the complete Duration line after it is
        // not read.
        QTest::newRow("duration N/A is never looked for again")
            << QStringList{QStringLiteral("  Duration: N/A, start: 0.000000, bitrate: N/A\n"),
                           duration, QStringLiteral("size= 10kB time=7.49 bitrate=")}
            << false << QStringList{QStringLiteral("Converting(0,7)")};
        // A Duration marker whose value is not in the same text leaves the duration at 0. The
        // complete line that follows is not read either.
        QTest::newRow("duration split between texts")
            << QStringList{QStringLiteral("  Duration: "), QStringLiteral("00:03:25.47, start"),
                           duration, QStringLiteral("time=2.50 ")}
            << false << QStringList{QStringLiteral("Converting(0,2)")};
        // Only the first time in a text counts, so 3 is used and 9 is not. A time split across two
        // texts is not pieced together and reports nothing.
        QTest::newRow("only the first time of a text")
            << QStringList{duration + QStringLiteral("time=3.00 x time=9.00\r"),
                           QStringLiteral("time=00:00:"), QStringLiteral("04.00 ")}
            << false << QStringList{QStringLiteral("Converting(205,3)")};
        // The text has 34 characters with embedded NULs. Once they are dropped it reads as a
        // 30-second duration and time 12.
        QTest::newRow("NUL characters are dropped")
            << QStringList{QString::fromLatin1("Dura\0tion: 00:00:30.00 time=1\0"
                                               "2.00",
                                               34)}
            << false << QStringList{QStringLiteral("Converting(30,12)")};
        // After cancelConvert, each positive time gives cancelled() instead of converting(). The
        // zero time gives nothing, so three texts give two events.
        QTest::newRow("after a cancel")
            << QStringList{duration, QStringLiteral("time=00:00:05.00\r"),
                           QStringLiteral("time=6.00\r"), QStringLiteral("time=0.00\r")}
            << true << QStringList{QStringLiteral("Cancelled"), QStringLiteral("Cancelled")};
    }
    void readOutput() {
        QFETCH(QStringList, texts);
        QFETCH(bool, cancel);
        QFETCH(QStringList, events);
        Converter engine(appFolder());
        QStringList seen;
        connect(&engine, &Converter::converting, this, [&seen](qint32 d, qint32 p) {
            seen.append(QStringLiteral("Converting(%1,%2)").arg(d).arg(p));
        });
        connect(&engine, &Converter::cancelled, this,
                [&seen] { seen.append(QStringLiteral("Cancelled")); });
        if (cancel)
            engine.cancelConvert();
        // Output is emitted straight from the runner's signal, so the parsing is tested without
        // starting any process.
        for (const QString& text : texts)
            emit engine.runner()->output(text);
        QCOMPARE(seen, events);
    }

    // --- The format profiles ---

    void formatList() {
        const QStringList& list = FormatProfiles::formatList();
        QCOMPARE(list.size(), 26);
        int profiles = 0;
        for (int i = 0; i < list.size(); ++i) {
            // Separators sit at indexes 0, 10 and 21. Every separator starts with "-----" and
            // applies no profile.
            const bool separator = i == 0 || i == 10 || i == 21;
            QCOMPARE(list[i].startsWith(QStringLiteral("-----")), separator);
            Converter engine(appFolder());
            const std::optional<QString> ext = FormatProfiles::apply(list[i], engine);
            QCOMPARE(ext.has_value(), !separator);
            if (ext) {
                ++profiles;
                QVERIFY(ext->startsWith(u'.'));
                // Each profile's extension starts with a dot and matches the "(*ext)" at the end
                // of its caption.
                QVERIFY2(list[i].endsWith(QStringLiteral("(*") + *ext + u')'), qPrintable(list[i]));
            }
        }
        QCOMPARE(profiles, 23);
        // The audio list is every entry after the third separator, from index 22 on.
        QCOMPARE(FormatProfiles::audioList(), list.mid(22));
        // profiles() holds 9 more entries than the list's 23 profiles, so some captions are found
        // that the list does not show.
        QCOMPARE(FormatProfiles::profiles().size(), 23 + 9);
    }

    void profileLookupIsExact_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("options");
        const QString threeGp = QStringLiteral("-y -b 384k -r 15 -s 176x144 -vcodec h263 -acodec "
                                               "libamr_nb -ab 12200 -ar 8000 -ac 1 ");
        // Both 3GP captions lead to the same options.
        QTest::newRow("3GP standard")
            << QStringLiteral("Mobile Phone 3GP Video Standard (*.3gp)") << threeGp;
        QTest::newRow("3GP") << QStringLiteral("Mobile Phone 3GP Video (*.3gp)") << threeGp;
        QTest::newRow("iPod H.264, two blanks")
            << QStringLiteral("iPod H.264/AVC Video  320x240 (*.mp4)")
            << QStringLiteral("-y -b 768k -r 29.97 -s 320x240 -vcodec libx264 -aspect 4:3 "
                              "-acodec libfaac -ab 128k -ar 44100 -ac 2 ");
        // Lookup is exact: one blank instead of two, or a change of case, finds no profile.
        QTest::newRow("iPod H.264, one blank")
            << QStringLiteral("iPod H.264/AVC Video 320x240 (*.mp4)") << QString();
        QTest::newRow("case differs")
            << QStringLiteral("wmv - windows media video (*.wmv)") << QString();
        QTest::newRow("custom format is no profile") << FormatProfiles::CustomCaption << QString();
    }
    void profileLookupIsExact() {
        QFETCH(QString, caption);
        QFETCH(QString, options);
        QCOMPARE(FormatProfiles::find(caption) != nullptr, !options.isEmpty());
        if (!options.isEmpty()) {
            Converter engine(appFolder());
            QVERIFY(FormatProfiles::apply(caption, engine).has_value());
            QCOMPARE(engine.optionText(true), options);
        }
    }

    // --- The adapter's translation for current FFmpeg ---

    void translate_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("opencore");
        QTest::addColumn<QString>("expected");
        // "-nostdin" is put first. -b and -ab become -b:v and -b:a, and libfaac becomes aac.
        QTest::newRow("MPEG-4") << QStringLiteral("-i|/a.flv|-y|-b|768k|-r|29.97|-vcodec|mpeg4|"
                                                  "-acodec|libfaac|-ab|128k|/b.mp4")
                                << false
                                << QStringLiteral("-nostdin|-i|/a.flv|-y|-b:v|768k|-r|29.97|"
                                                  "-vcodec|mpeg4|-acodec|aac|-b:a|128k|/b.mp4");
        // The aac container is renamed adts as well as the codec.
        QTest::newRow("AAC") << QStringLiteral("-i|/a|-f|aac|-acodec|libfaac|/b.aac") << false
                             << QStringLiteral("-nostdin|-i|/a|-f|adts|-acodec|aac|/b.aac");
        // Without opencore, the AMR encoder becomes aac; with it, amr_nb becomes
        // libopencore_amrnb.
        QTest::newRow("AMR without opencore")
            << QStringLiteral("-i|/a|-acodec|libamr_nb|-ab|12200|/b") << false
            << QStringLiteral("-nostdin|-i|/a|-acodec|aac|-b:a|12200|/b");
        QTest::newRow("AMR with opencore")
            << QStringLiteral("-i|/a|-acodec|amr_nb|/b") << true
            << QStringLiteral("-nostdin|-i|/a|-acodec|libopencore_amrnb|/b");
        // -qscale becomes -q:v, -deinterlace becomes the yadif filter, -sameq becomes "-q:v 2",
        // and xvid becomes libxvid.
        QTest::newRow("old quality options")
            << QStringLiteral("-i|/a|-qscale|25|-deinterlace|-sameq|-vcodec|xvid|/b") << false
            << QStringLiteral("-nostdin|-i|/a|-q:v|25|-vf|yadif|-q:v|2|-vcodec|libxvid|/b");
        // 1500 and 128 gain a "k", while 1411 and 20000 stay as given.
        QTest::newRow("bare custom bitrates are kilobits")
            << QStringLiteral("-i|/a|-b|1500|-ab|128|-ab|1411|-b|20000|/b") << false
            << QStringLiteral("-nostdin|-i|/a|-b:v|1500k|-b:a|128k|-b:a|1411|-b:v|20000|/b");
        // The input and output paths get a "file:" prefix, so names that look like addresses are
        // still read as local files.
        QTest::newRow("paths stay files")
            << QStringLiteral("-i|http://x/y|-f|mp3|rel:out.mp3") << false
            << QStringLiteral("-nostdin|-i|file:http://x/y|-f|mp3|file:rel:out.mp3");
    }
    void translate() {
        QFETCH(QString, arguments);
        QFETCH(bool, opencore);
        QFETCH(QString, expected);
        std::vector<std::string> args;
        for (const QString& a : arguments.split(u'|'))
            args.push_back(a.toStdString());
        // NamesAmrEncoder is expected to be true exactly for the rows whose arguments contain
        // "amr".
        QCOMPARE(FFmpegCommand::NamesAmrEncoder(args), arguments.contains(QStringLiteral("amr")));
        QStringList out;
        for (const std::string& a : FFmpegCommand::Translate(args, opencore))
            out.append(QString::fromStdString(a));
        QCOMPARE(out.join(u'|'), expected);
    }

    void secondsProgress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("progress") << QStringLiteral("frame=  150 q=-1.0 Lsize=  555kB "
                                                    "time=00:00:05.06 bitrate= 897.5kbits/s\r")
                                  << QStringLiteral("frame=  150 q=-1.0 Lsize=  555kB "
                                                    "time=5.06 bitrate= 897.5kbits/s\r");
        // Clock times become seconds with two decimals: 01:02:03.50 is 3723.50, and 100 hours is
        // 360000.00. Every time in the text is converted.
        QTest::newRow("hours") << QStringLiteral("time=01:02:03.50 x time=100:00:00.00")
                               << QStringLiteral("time=3723.50 x time=360000.00");
        // The minus sign is kept: -00:00:00.02 becomes -0.02.
        QTest::newRow("negative") << QStringLiteral("time=-00:00:00.02 ")
                                  << QStringLiteral("time=-0.02 ");
        // The Duration line, N/A, times already in seconds and "1:2" without a full clock form are
        // left unchanged.
        QTest::newRow("left alone")
            << QStringLiteral("  Duration: 00:00:05.03, start: 0.0\ntime=N/A time=12.34 time=1:2")
            << QStringLiteral("  Duration: 00:00:05.03, start: 0.0\ntime=N/A time=12.34 time=1:2");
    }
    void secondsProgress() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(FFmpegCommand::SecondsProgress(text.toStdString())),
                 expected);
    }

    void listsEncoder() {
        const std::string list = "Encoders:\n V..... = Video\n ------\n"
                                 " A..... aac                  AAC (Advanced Audio Coding)\n"
                                 " A..... libopencore_amrnb_x  not it\n";
        // aac matches as a whole name in the encoder column.
        QVERIFY(FFmpegCommand::ListsEncoder(list, "aac"));
        // A name that is only the start of a longer encoder name does not match, and neither does
        // a word from the description.
        QVERIFY(!FFmpegCommand::ListsEncoder(list, "libopencore_amrnb"));
        QVERIFY(!FFmpegCommand::ListsEncoder(list, "Advanced"));
    }
};

// QTEST_GUILESS_MAIN runs these tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_Convert)
#include "tst_convert.moc"
