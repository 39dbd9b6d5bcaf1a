// The console runner, the converter engine's command line and output reading, the format
// profiles and the adapter's translation, with real child processes but without FFmpeg.
#include "FFmpegCommand.h"
#include "app/Startup.h"
#include "convert/Converter.h"
#include "convert/FormatProfiles.h"
#include "convert/ProcessRunner.h"
#include "platform/Application.h"
#include "ui/MessageBox.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// What a runner raised, in order: "out:<text>" per chunk and "over" at the end.
struct RunnerLog {
    // Both connections use the runner as their context object, so they end when the runner is
    // destroyed. chunks keeps only the texts, while events also records the end marker, to show
    // the order of the two signals.
    explicit RunnerLog(ProcessRunner& runner) {
        QObject::connect(&runner, &ProcessRunner::ReceiveOutputs, &runner,
                         [this](const QString& text) {
                             chunks.append(text);
                             events.append(QStringLiteral("out:") + text);
                         });
        QObject::connect(&runner, &ProcessRunner::CommandOver, &runner,
                         [this] { events.append(QStringLiteral("over")); });
    }
    QStringList chunks;
    QStringList events;
};

// Reads /proc/<pid>/stat, where the state letter comes two characters after the last ')'. A
// command name may itself contain parentheses, which is why lastIndexOf is used. For example, in
// "123 (sleep) S 1 ...", mid(close + 2, 1) is "S", so the process is alive. A missing entry or
// state Z counts as not alive.
bool processAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

} // namespace

class tst_Convert : public QObject {
    Q_OBJECT

private slots:
    // Message boxes answer themselves instead of waiting for a user. init clears the recorded
    // texts before each test, so shownTexts sees only that test's boxes.
    void initTestCase() { MessageBox::setAutomatic(true); }
    void init() { MessageBox::clearShown(); }

    // --- The console runner ---

    void runnerDeliversLongOutputInOrderedChunks() {
        QTemporaryDir dir;
        QByteArray text;
        // Each line is 25 to 28 bytes, so 3000 lines give tens of kilobytes, far more than one
        // 256-byte chunk.
        for (int i = 0; i < 3000; ++i)
            text += "line " + QByteArray::number(i) + " of the known text\n";
        const QString path = dir.filePath(QStringLiteral("text.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();

        ProcessRunner runner;
        RunnerLog log(runner);
        // ExecuteCommand returns only after the child has ended, so every event is already in the
        // log when it returns.
        QVERIFY(runner.ExecuteCommand(QStringLiteral("cat"), {path}));
        QCOMPARE(log.events.last(), QStringLiteral("over"));
        QCOMPARE(log.events.count(QStringLiteral("over")), 1);
        for (const QString& chunk : log.chunks)
            QVERIFY2(chunk.toUtf8().size() <= 256, qPrintable(QString::number(chunk.size())));
        QCOMPARE(log.chunks.join(QString()).toUtf8(), text);
        QCOMPARE(runner.Outputs().toUtf8(), text);
        // A run that ends by itself ends with an empty chunk.
        QCOMPARE(log.chunks.last(), QString());
        QCOMPARE(runner.ExitCode(), 0);
        // A run that ends by itself leaves Active true; runnerStopEndsTheChild shows that a
        // stopped run leaves it false.
        QVERIFY(runner.Active());
        // CommandLine is the program and its arguments joined by single blanks.
        QCOMPARE(runner.CommandLine(), QStringLiteral("cat ") + path);
    }

    void runnerKeepsCharactersSplitBetweenChunks() {
        // Two-byte characters at odd offsets: every 256-byte chunk ends inside one.
        const QString text = QStringLiteral("x") + QString(2000, QChar(0xE9));
        // The leading "x" puts each two-byte character at an odd byte offset. The first 256-byte
        // chunk therefore ends after the first byte of the character at bytes 255 and 256, and
        // that byte must be carried into the next chunk.
        ProcessRunner runner;
        // The "%s" format prints the text as it is, with no trailing newline.
        QVERIFY(runner.ExecuteCommand(QStringLiteral("printf"), {QStringLiteral("%s"), text}));
        QCOMPARE(runner.Outputs(), text);
    }

    void runnerMergesErrorOutputInOrder() {
        ProcessRunner runner;
        RunnerLog log(runner);
        runner.ExecuteCommand(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("echo out1; echo err1 >&2; echo out2; "
                                                  "echo err2 >&2; exit 3")});
        // Standard error lands in Outputs interleaved at the point where it was written. The exit
        // code is the child's own value of 3.
        QCOMPARE(runner.Outputs(), QStringLiteral("out1\nerr1\nout2\nerr2\n"));
        QCOMPARE(runner.ExitCode(), 3);
    }

    void runnerSilentProgram() {
        ProcessRunner runner;
        RunnerLog log(runner);
        QVERIFY(runner.ExecuteCommand(QStringLiteral("true")));
        // Returned only after the end: everything was raised by then.
        QCOMPARE(log.events, (QStringList{QStringLiteral("out:"), QStringLiteral("over")}));
        // Even with no output, the final empty chunk is raised before "over".
        QVERIFY(runner.Started());
        // Nothing runs any more: stopping changes nothing.
        runner.StopProcess();
        QVERIFY(runner.Active());
        // Stopping a run that has already ended raises no message box.
        QVERIFY(MessageBox::shownTexts().isEmpty());
    }

    void runnerStopEndsTheChild() {
        ProcessRunner runner;
        RunnerLog log(runner);
        qint64 pid = 0;
        // The timer fires from inside ExecuteCommand's wait, while sleep is still running. It
        // records the pid before the stop, since the child is gone afterwards.
        QTimer::singleShot(300, &runner, [&] {
            pid = runner.ProcessId();
            runner.StopProcess();
        });
        QElapsedTimer clock;
        clock.start();
        runner.ExecuteCommand(QStringLiteral("sleep"), {QStringLiteral("30")});
        // Ending well under the 30 s sleep shows that the stop ended the wait.
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(pid > 0);
        QVERIFY(!processAlive(pid));
        // A stopped run leaves Active false and ExitCode -1, unlike
        // runnerDeliversLongOutputInOrderedChunks, where the run ended by itself.
        QVERIFY(!runner.Active());
        QCOMPARE(log.events.last(), QStringLiteral("over"));
        QCOMPARE(runner.ExitCode(), -1);
    }

    void runnerKillsAChildThatIgnoresTheStop() {
        ProcessRunner runner;
        qint64 pid = 0;
        QTimer::singleShot(300, &runner, [&] {
            pid = runner.ProcessId();
            runner.StopProcess();
        });
        QElapsedTimer clock;
        clock.start();
        // trap '' TERM makes the shell ignore SIGTERM, and an ignored signal stays ignored across
        // exec, so sleep ignores it too. The test passes only if the stop still ends the process
        // within ten seconds.
        runner.ExecuteCommand(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec sleep 30")});
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(pid > 0);
        QVERIFY(!processAlive(pid));
    }

    void runnerCannotStart_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("message");
        // Both rows fail with the same text: a path that does not exist, and an existing file
        // without execute permission.
        QTest::newRow("missing program") << QStringLiteral("/nonexistent/avformat.dll")
                                         << QStringLiteral("File or command not found");
        QTest::newRow("not runnable")
            << QStringLiteral("/etc/hostname") << QStringLiteral("File or command not found");
        QTest::newRow("empty command") << QString() << QStringLiteral("Command Line empty");
    }
    void runnerCannotStart() {
        QFETCH(QString, program);
        QFETCH(QString, message);
        ProcessRunner runner;
        // A stored command would run again: the empty case has none.
        const QString earlier = program.isEmpty() ? QString() : QStringLiteral("earlier\n");
        // Outputs is not cleared by a start that fails, so the earlier run's "earlier\n" must
        // still be there afterwards.
        if (!program.isEmpty())
            runner.ExecuteCommand(QStringLiteral("echo"), {QStringLiteral("earlier")});
        RunnerLog log(runner);
        runner.ExecuteCommand(program);
        QCOMPARE(MessageBox::shownTexts(), QStringList{message});
        // Start failures are shown with the critical icon.
        QCOMPARE(MessageBox::shown().first().icon, QMessageBox::Critical);
        // The run ends at once, so that the owner can release what it holds.
        QCOMPARE(log.events, QStringList{QStringLiteral("over")});
        QVERIFY(!runner.Started());
        QCOMPARE(runner.Outputs(), earlier);
    }

    void runnerReportsPipeFailure() {
        // With no descriptor left, no pipe can be made.
        rlimit saved{};
        // Opening /dev/null gives the lowest free descriptor number, and closing it frees that
        // number again. For example, if descriptors 0 to 5 are in use, open returns 6, and a soft
        // limit of 6 then allows no new descriptor.
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        ProcessRunner runner;
        // setCommand stores the command before the limit is tightened. ExecuteCommand without
        // arguments then runs the stored command.
        runner.setCommand(QStringLiteral("true"), {});
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowestFree);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);
        runner.ExecuteCommand();
        // The limit is restored before any QCOMPARE, because a failing comparison returns from the
        // test at once and would leave the process short of descriptors.
        setrlimit(RLIMIT_NOFILE, &saved);
        QCOMPARE(MessageBox::shownTexts(),
                 QStringList{QStringLiteral("CreatePipe failed. Error: %1").arg(EMFILE)});
        QVERIFY(!runner.Started());
    }

    void runnerRefusesASecondRunOfItsOwn() {
        ProcessRunner runner;
        ProcessRunner other;
        bool ownAccepted = true;
        bool otherAccepted = false;
        bool once = false;
        // This handler runs during the runner's own run, on its first non-empty chunk "a\n". The
        // once flag keeps it from acting again on "b\n" and on the final empty chunk.
        connect(&runner, &ProcessRunner::ReceiveOutputs, this, [&](const QString& text) {
            if (once || text.isEmpty())
                return;
            once = true;
            // A nested call on a runner that is still running returns false and leaves the running
            // command untouched, as the final Outputs "a\nb\n" shows.
            ownAccepted = runner.ExecuteCommand(QStringLiteral("true"));
            // Another runner may run nested inside.
            otherAccepted = other.ExecuteCommand(QStringLiteral("echo"), {QStringLiteral("in")});
        });
        // The sleep separates the two echoes, so the handler acts on "a\n" while the run is still
        // going.
        runner.ExecuteCommand(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("echo a; sleep 0.3; echo b")});
        QVERIFY(!ownAccepted);
        QVERIFY(otherAccepted);
        QCOMPARE(other.Outputs(), QStringLiteral("in\n"));
        QCOMPARE(runner.Outputs(), QStringLiteral("a\nb\n"));
    }

    // --- The engine's command line ---

    void optionText_data() {
        // The leading "-y " appears only when overWrite is true, as the Zune row without it shows.
        // Every non-empty option text ends in a blank, and a separator caption gives an empty
        // text.
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("overWrite");
        QTest::addColumn<QString>("options");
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
        QTest::newRow("no profile")
            << QStringLiteral("-----------------General Video-------------------") << false
            << QString();
    }
    void optionText() {
        QFETCH(QString, caption);
        QFETCH(bool, overWrite);
        QFETCH(QString, options);
        Converter engine;
        // Apply looks the caption up and sets the engine's options. A separator sets nothing, so
        // OptionText stays empty.
        FormatProfiles::Apply(caption, engine);
        QCOMPARE(engine.OptionText(overWrite), options);
    }

    void customFormat() {
        CustomFormat custom;
        custom.Extension = QStringLiteral(".avi");
        custom.Codec = QStringLiteral("mpeg4");
        custom.CodecA = QStringLiteral("mp2");
        Converter stereo;
        // For the custom caption, Apply returns the custom format's own extension. With Mono left
        // false, the text ends in "-ac 2".
        QCOMPARE(FormatProfiles::Apply(FormatProfiles::CustomCaption, stereo, custom),
                 std::optional<QString>(QStringLiteral(".avi")));
        QCOMPARE(stereo.OptionText(true), QStringLiteral("-y -vcodec mpeg4 -acodec mp2 -ac 2 "));

        // Each field set here adds its option: Size adds -s, DeInterlace adds -deinterlace,
        // SameQuality adds -sameq, BitrateA adds -ab 64 and Mono turns -ac 2 into -ac 1. The
        // expected text shows that the engine fixes the order of the options, whatever order the
        // fields are set in.
        custom.Mono = true;
        custom.SameQuality = true;
        custom.DeInterlace = true;
        custom.Size = QStringLiteral("352x288");
        custom.BitrateA = QStringLiteral("64");
        Converter mono;
        FormatProfiles::Apply(FormatProfiles::CustomCaption, mono, custom);
        QCOMPARE(mono.OptionText(true), QStringLiteral("-y -s 352x288 -vcodec mpeg4 -deinterlace "
                                                       "-sameq -acodec mp2 -ab 64 -ac 1 "));
    }

    void argumentsKeepPathsWhole() {
        Converter engine;
        FormatProfiles::Apply(QStringLiteral("AVI - DivX Video (*.avi)"), engine);
        // Blanks, quotes and a leading dash stay inside single arguments, because the arguments
        // form a list rather than a quoted command line.
        engine.setSourceFile(QStringLiteral("/in dir/a \"b\".flv"));
        engine.setDestFile(QStringLiteral("/out dir/-x.avi"));
        const QStringList args = engine.ConverterArguments(true);
        QCOMPARE(args.mid(0, 2),
                 (QStringList{QStringLiteral("-i"), QStringLiteral("/in dir/a \"b\".flv")}));
        QCOMPARE(args.last(), QStringLiteral("/out dir/-x.avi"));
        // The codec value carries a second option, split at its blank.
        QVERIFY(args.join(u'|').contains(QStringLiteral("|-vcodec|mpeg4|-vtag|divx|")));
        // 2 for -i and the source, 17 option tokens including -y and the split -vtag pair, and 1
        // for the destination.
        QCOMPARE(args.size(), 2 + 17 + 1);
    }

    void convertErrors() {
        QTemporaryDir app;
        // The application folder is where the engine looks for avformat.dll, and the fresh
        // temporary folder has none yet.
        Application::setFolder(app.path() + u'/');
        const QString dest = app.filePath(QStringLiteral("out.wmv"));

        Converter engine;
        QSignalSpy errors(&engine, &Converter::ErrorEvent);
        QSignalSpy complete(&engine, &Converter::Complete);
        // Each call raises exactly one ErrorEvent. The checks run in order, source then
        // destination then converter, so each call reports the first field still missing.
        engine.ConvertMedia(true);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("No source filename defined"));

        engine.setSourceFile(QStringLiteral("/nonexistent/in.flv"));
        engine.ConvertMedia(true);
        QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("No destination filename defined"));

        engine.setDestFile(dest);
        engine.ConvertMedia(true);
        QCOMPARE(errors.at(2).at(0).toString(), QStringLiteral("Unable to locate avformat.dll"));
        // The output name was taken before the converter was looked for.
        QVERIFY(QFileInfo(dest).isFile());
        QCOMPARE(QFileInfo(dest).size(), 0);
        QCOMPARE(complete.size(), 0);
        // Errors raised before a start leave the result None and raise no Complete.
        QCOMPARE(engine.Result(), Converter::ConvertResult::None);

        // A converter that cannot be started: the runner's message, then Complete so that the
        // job's slot is released, with a result that is no success.
        QFile converter(app.filePath(QStringLiteral("avformat.dll")));
        // An empty file without execute permission exists but cannot be started, so the runner's
        // own start failure is tested.
        QVERIFY(converter.open(QIODevice::WriteOnly));
        converter.close();
        engine.ConvertMedia(true);
        QCOMPARE(MessageBox::shownTexts(),
                 QStringList{QStringLiteral("File or command not found")});
        QCOMPARE(complete.size(), 1);
        QCOMPARE(engine.Result(), Converter::ConvertResult::NotStarted);
        // The displayed command line quotes the source and the destination. With no profile
        // applied, -y is the only option.
        QCOMPARE(engine.DosOutputs()->CommandLine(),
                 app.filePath(QStringLiteral("avformat.dll")) +
                     QStringLiteral(" -i \"/nonexistent/in.flv\" -y \"") + dest + u'"');
    }

    void convertFailureIsNotSuccess() {
        // A converter that writes its markers and fails, and one that succeeds without output.
        QTemporaryDir app;
        Application::setFolder(app.path() + u'/');
        const QString dest = app.filePath(QStringLiteral("out.mp4"));
        // Writes a shell script named avformat.dll into the application folder and makes it
        // executable, so the engine runs it as the converter.
        const auto converter = [&](const QByteArray& script) {
            QFile f(app.filePath(QStringLiteral("avformat.dll")));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("#!/bin/sh\n" + script);
            f.close();
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        };
        // The script reports a 10 s duration and 4 s of progress, so Converting is raised once
        // with (10, 4). It then exits with 1, which makes the result Failed despite the progress.
        converter("echo '  Duration: 00:00:10.00, start'; echo 'time=4.00 '; exit 1\n");
        Converter failing;
        failing.setSourceFile(QStringLiteral("/in.flv"));
        failing.setDestFile(dest);
        QSignalSpy progress(&failing, &Converter::Converting);
        QSignalSpy complete(&failing, &Converter::Complete);
        failing.ConvertMedia(true);
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress.at(0), (QVariantList{10, 4}));
        QCOMPARE(complete.size(), 1);
        QCOMPARE(failing.Result(), Converter::ConvertResult::Failed);

        // With exit 0 but nothing written, the result is still Failed, so the exit code alone does
        // not make a success.
        converter("exit 0\n");
        Converter empty;
        empty.setSourceFile(QStringLiteral("/in.flv"));
        empty.setDestFile(dest);
        empty.ConvertMedia(true);
        QCOMPARE(empty.Result(), Converter::ConvertResult::Failed);

        // With overwrite false and audio channels set, the arguments are -i, /in.flv, -ac, 2 and
        // the destination, so the destination is $5. The script writes data into it, and the
        // result is Finished.
        converter("printf data > \"$5\"\n");
        Converter written;
        written.setSourceFile(QStringLiteral("/in.flv"));
        written.setDestFile(dest);
        written.setAudioChannels(QStringLiteral("2"));
        written.ConvertMedia(false);
        QCOMPARE(written.Result(), Converter::ConvertResult::Finished);
        QVERIFY(written.Succeeded());
    }

    // --- Reading the converter's output ---

    void readOutput_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("events");
        const QString duration =
            QStringLiteral("  Duration: 00:03:25.47, start: 0.000000, bitrate: 415 kb/s\n");
        // A duration of 00:03:25.47 becomes 205 whole seconds, and time=10.01 becomes 10.
        QTest::newRow("seconds") << QStringList{duration,
                                                QStringLiteral("frame=  250 fps= 61 q=4.0 size="
                                                               "    1024kB time=10.01 bitrate= "
                                                               "838.0kbits/s")}
                                 << false << QStringList{QStringLiteral("Converting(205,10)")};
        // Clock times are read as seconds: 01:02:03.52 gives a duration of 3723, time=00:01:00.03
        // gives 60 and time=01:02:03.50 gives 3724. The duration keeps whole seconds, while the
        // time of 3723.50 rounds up here, even though 2.50 gives 2 in a later row.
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
        // Zero, negative and N/A times raise nothing, even after a valid duration.
        QTest::newRow("nothing converted yet")
            << QStringList{duration,
                           QStringLiteral("frame=    1 fps=0.0 q=0.0 size=       0kB "
                                          "time=00:00:00.00 bitrate=N/A speed=   0x    \r"),
                           QStringLiteral("size=       0kB time=-00:00:00.02 bitrate=N/A\r"),
                           QStringLiteral("size=       0kB time=N/A bitrate=N/A speed=N/A\r"),
                           QStringLiteral("frame= 1 fps= 0 q=0.0 size= 0kB time=0.00 bitrate=")}
            << false << QStringList();
        // After "Duration: N/A", the duration stays 0 and the real Duration line that follows is
        // ignored. Progress is still reported, as Converting(0,7).
        QTest::newRow("duration N/A is never looked for again")
            << QStringList{QStringLiteral("  Duration: N/A, start: 0.000000, bitrate: N/A\n"),
                           duration, QStringLiteral("size= 10kB time=7.49 bitrate=")}
            << false << QStringList{QStringLiteral("Converting(0,7)")};
        // A Duration label without a readable value counts like N/A. The complete line that
        // arrives later is then ignored too, and the duration stays 0.
        QTest::newRow("duration split between texts")
            << QStringList{QStringLiteral("  Duration: "), QStringLiteral("00:03:25.47, start"),
                           duration, QStringLiteral("time=2.50 ")}
            << false << QStringList{QStringLiteral("Converting(0,2)")};
        // Only the first time= of a text is read, so 3 is reported and 9 is not. A time split as
        // "time=00:00:" and "04.00 " across two texts is never read.
        QTest::newRow("only the first time of a text")
            << QStringList{duration + QStringLiteral("time=3.00 x time=9.00\r"),
                           QStringLiteral("time=00:00:"), QStringLiteral("04.00 ")}
            << false << QStringList{QStringLiteral("Converting(205,3)")};
        // The explicit length keeps the embedded NUL characters in the string. Once they are
        // dropped, the text reads as a 30 s duration and time=12.00.
        QTest::newRow("NUL characters are dropped")
            << QStringList{QString::fromLatin1("Dura\0tion: 00:00:30.00 time=1\0"
                                               "2.00",
                                               34)}
            << false << QStringList{QStringLiteral("Converting(30,12)")};
        // After a cancel, each text with a nonzero time raises Cancelled instead of Converting.
        // The duration line and time=0.00 raise nothing.
        QTest::newRow("after a cancel")
            << QStringList{duration, QStringLiteral("time=00:00:05.00\r"),
                           QStringLiteral("time=6.00\r"), QStringLiteral("time=0.00\r")}
            << true << QStringList{QStringLiteral("Cancelled"), QStringLiteral("Cancelled")};
    }
    void readOutput() {
        QFETCH(QStringList, texts);
        QFETCH(bool, cancel);
        QFETCH(QStringList, events);
        Converter engine;
        QStringList seen;
        connect(&engine, &Converter::Converting, this, [&seen](qint32 d, qint32 p) {
            seen.append(QStringLiteral("Converting(%1,%2)").arg(d).arg(p));
        });
        connect(&engine, &Converter::Cancelled, this,
                [&seen] { seen.append(QStringLiteral("Cancelled")); });
        if (cancel)
            engine.CancelConvert();
        for (const QString& text : texts)
            engine.mDosOutputs_ReceiveOutputs(text);
        QCOMPARE(seen, events);
    }

    // --- The format profiles ---

    void formatList() {
        const QStringList& list = FormatProfiles::FormatList();
        // There are 26 entries: separators at 0, 10 and 21, and 23 profiles whose captions end in
        // "(*" followed by the extension and ")".
        QCOMPARE(list.size(), 26);
        int profiles = 0;
        for (int i = 0; i < list.size(); ++i) {
            const bool separator = i == 0 || i == 10 || i == 21;
            QCOMPARE(list[i].startsWith(QStringLiteral("-----")), separator);
            Converter engine;
            const std::optional<QString> ext = FormatProfiles::Apply(list[i], engine);
            QCOMPARE(ext.has_value(), !separator);
            if (ext) {
                ++profiles;
                QVERIFY(ext->startsWith(u'.'));
                QVERIFY2(list[i].endsWith(QStringLiteral("(*") + *ext + u')'), qPrintable(list[i]));
            }
        }
        QCOMPARE(profiles, 23);
        // The audio list is every entry after the third separator, four captions in all.
        QCOMPARE(FormatProfiles::AudioList(), list.mid(22));
        // Profiles holds 9 more entries than the list offers; the rows of profileLookupIsExact
        // show that the lookup is by exact caption.
        QCOMPARE(FormatProfiles::Profiles().size(), 23 + 9);
    }

    void profileLookupIsExact_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("options");
        const QString threeGp = QStringLiteral("-y -b 384k -r 15 -s 176x144 -vcodec h263 -acodec "
                                               "libamr_nb -ab 12200 -ar 8000 -ac 1 ");
        // Both 3GP captions, with and without "Standard", map to the same options.
        QTest::newRow("3GP standard")
            << QStringLiteral("Mobile Phone 3GP Video Standard (*.3gp)") << threeGp;
        QTest::newRow("3GP") << QStringLiteral("Mobile Phone 3GP Video (*.3gp)") << threeGp;
        // The lookup is an exact string match: the iPod caption matches with two blanks but not
        // with one, and a change of case does not match.
        QTest::newRow("iPod H.264, two blanks")
            << QStringLiteral("iPod H.264/AVC Video  320x240 (*.mp4)")
            << QStringLiteral("-y -b 768k -r 29.97 -s 320x240 -vcodec libx264 -aspect 4:3 "
                              "-acodec libfaac -ab 128k -ar 44100 -ac 2 ");
        QTest::newRow("iPod H.264, one blank")
            << QStringLiteral("iPod H.264/AVC Video 320x240 (*.mp4)") << QString();
        QTest::newRow("case differs")
            << QStringLiteral("wmv - windows media video (*.wmv)") << QString();
        // The custom caption has no profile entry, so Find returns null for it.
        QTest::newRow("custom format is no profile") << FormatProfiles::CustomCaption << QString();
    }
    void profileLookupIsExact() {
        QFETCH(QString, caption);
        QFETCH(QString, options);
        QCOMPARE(FormatProfiles::Find(caption) != nullptr, !options.isEmpty());
        if (!options.isEmpty()) {
            Converter engine;
            QVERIFY(FormatProfiles::Apply(caption, engine).has_value());
            QCOMPARE(engine.OptionText(true), options);
        }
    }

    void customFieldOffers() {
        QCOMPARE(FormatProfiles::CustomVideoCodecs().size(), 72);
        QCOMPARE(FormatProfiles::CustomAudioCodecs().size(), 46);
        QCOMPARE(FormatProfiles::CustomBitrates().size(), 7);
        QCOMPARE(FormatProfiles::CustomFrameRates().size(), 5);
        QCOMPARE(FormatProfiles::CustomSizes().size(), 10);
        QCOMPARE(FormatProfiles::CustomAudioBitrates().size(), 8);
        QCOMPARE(FormatProfiles::CustomAudioSamples().size(), 4);
        QCOMPARE(FormatProfiles::CustomExtensions().size(), 43);
        // The extension offers keep duplicates: ".wmv" appears twice.
        QCOMPARE(FormatProfiles::CustomExtensions().count(QStringLiteral(".wmv")), 2);
    }

    void initialParam() {
        QComboBox box;
        box.addItem(QStringLiteral("old"));
        // InitialParam clears the box first, so "old" is gone. true fills it with the four audio
        // captions, and false with all 26 entries.
        FormatProfiles::InitialParam(&box, true);
        QCOMPARE(box.count(), 4);
        QCOMPARE(box.itemText(0), QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"));
        FormatProfiles::InitialParam(&box, false);
        QCOMPARE(box.count(), 26);
        QCOMPARE(box.itemText(0),
                 QStringLiteral("-----------------General Video-------------------"));
        QCOMPARE(box.itemText(25), QStringLiteral("AC3 - Dolby Digital AC-3 (*.ac3)"));
    }

    // --- The adapter's translation for current FFmpeg ---

    void translate_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("opencore");
        QTest::addColumn<QString>("expected");
        // The translation prepends -nostdin and renames -b to -b:v and -ab to -b:a. It also
        // replaces libfaac with the built-in aac encoder.
        QTest::newRow("MPEG-4") << QStringLiteral("-i|/a.flv|-y|-b|768k|-r|29.97|-vcodec|mpeg4|"
                                                  "-acodec|libfaac|-ab|128k|/b.mp4")
                                << false
                                << QStringLiteral("-nostdin|-i|/a.flv|-y|-b:v|768k|-r|29.97|"
                                                  "-vcodec|mpeg4|-acodec|aac|-b:a|128k|/b.mp4");
        // The aac container name becomes adts.
        QTest::newRow("AAC") << QStringLiteral("-i|/a|-f|aac|-acodec|libfaac|/b.aac") << false
                             << QStringLiteral("-nostdin|-i|/a|-f|adts|-acodec|aac|/b.aac");
        // Without opencore, libamr_nb falls back to aac. With opencore, amr_nb becomes
        // libopencore_amrnb.
        QTest::newRow("AMR without opencore")
            << QStringLiteral("-i|/a|-acodec|libamr_nb|-ab|12200|/b") << false
            << QStringLiteral("-nostdin|-i|/a|-acodec|aac|-b:a|12200|/b");
        QTest::newRow("AMR with opencore")
            << QStringLiteral("-i|/a|-acodec|amr_nb|/b") << true
            << QStringLiteral("-nostdin|-i|/a|-acodec|libopencore_amrnb|/b");
        // -qscale becomes -q:v, -deinterlace becomes a yadif filter, -sameq becomes -q:v 2 and
        // xvid becomes libxvid.
        QTest::newRow("old quality options")
            << QStringLiteral("-i|/a|-qscale|25|-deinterlace|-sameq|-vcodec|xvid|/b") << false
            << QStringLiteral("-nostdin|-i|/a|-q:v|25|-vf|yadif|-q:v|2|-vcodec|libxvid|/b");
        // Bare bitrates of 1500 for video and 128 for audio gain a k. 1411 for audio and 20000 for
        // video are left as they are.
        QTest::newRow("bare custom bitrates are kilobits")
            << QStringLiteral("-i|/a|-b|1500|-ab|128|-ab|1411|-b|20000|/b") << false
            << QStringLiteral("-nostdin|-i|/a|-b:v|1500k|-b:a|128k|-b:a|1411|-b:v|20000|/b");
        // The input and the output get a file: prefix, so a name that looks like a protocol is
        // still opened as a file.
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
        // In every row, an argument names an AMR encoder exactly when the joined text contains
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
        // Each clock time after time= becomes seconds with two decimals, so 00:00:05.06 gives
        // 5.06. The rest of the text stays as it is.
        QTest::newRow("progress") << QStringLiteral("frame=  150 q=-1.0 Lsize=  555kB "
                                                    "time=00:00:05.06 bitrate= 897.5kbits/s\r")
                                  << QStringLiteral("frame=  150 q=-1.0 Lsize=  555kB "
                                                    "time=5.06 bitrate= 897.5kbits/s\r");
        // Every time= in the text is rewritten, not only the first: 01:02:03.50 gives 3723.50 and
        // 100 hours gives 360000.00.
        QTest::newRow("hours") << QStringLiteral("time=01:02:03.50 x time=100:00:00.00")
                               << QStringLiteral("time=3723.50 x time=360000.00");
        // A leading minus is kept on the converted seconds.
        QTest::newRow("negative") << QStringLiteral("time=-00:00:00.02 ")
                                  << QStringLiteral("time=-0.02 ");
        // Duration, N/A, times already in seconds and the short form 1:2 are not rewritten.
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
        // Only a whole name in the encoder column counts. "libopencore_amrnb" is not found as the
        // front of "libopencore_amrnb_x", and a word from the description such as "Advanced" does
        // not count.
        QVERIFY(FFmpegCommand::ListsEncoder(list, "aac"));
        QVERIFY(!FFmpegCommand::ListsEncoder(list, "libopencore_amrnb"));
        QVERIFY(!FFmpegCommand::ListsEncoder(list, "Advanced"));
    }
};

QTEST_MAIN(tst_Convert)
#include "tst_convert.moc"
