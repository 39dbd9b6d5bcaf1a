// Conversions through the real converter adapter and the system's FFmpeg: every listed format
// profile and the custom format, read back with ffprobe; failures; stopping and killing.
#include "convert/ConversionEngine.h"
#include "convert/Converter.h"
#include "convert/FormatProfiles.h"
#include "convert/ProcessRunner.h"
#include "support/ProcessProbe.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <functional>

namespace {

// Prepends fixed options to the given arguments: no reading from stdin, no banner, error-level
// messages only, and -y so an existing output file is overwritten without a prompt. Returns true
// only when ffmpeg finishes within two minutes with exit code 0; otherwise it logs ffmpeg's output
// as a warning and returns false.
bool runFfmpeg(const QStringList& arguments) {
    QProcess ffmpeg;
    // Merging stderr into stdout lets the single readAll in the failure branch show ffmpeg's error
    // messages, which ffmpeg writes to stderr.
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                             QStringLiteral("-loglevel"), QStringLiteral("error"),
                             QStringLiteral("-y")} +
                     arguments);
    // A timeout, a nonzero exit and a process that never started all take this branch, because
    // waitForFinished also returns false when the start failed.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", ffmpeg.readAll().constData());
        return false;
    }
    return true;
}

// A test clip from FFmpeg's own sources: 320x240 test pattern and a stereo tone, as Flash video.
bool makeClip(const QString& path, int seconds) {
    // The same duration string bounds both lavfi sources, so video and audio end together; for
    // seconds 5 both inputs get "duration=5".
    const QString duration = QString::number(seconds);
    // Two generated inputs are muxed into one file: the pattern becomes video in the flv codec at
    // fixed quantizer 6, and the tone becomes two-channel MP3 audio. No -f is given for the
    // output, so ffmpeg takes the container from the path's extension.
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=320x240:rate=25:duration=") + duration,
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=440:sample_rate=44100:duration=") + duration,
                      QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:v"),
                      QStringLiteral("flv"), QStringLiteral("-q:v"), QStringLiteral("6"),
                      QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), path});
}

// What ffprobe reads from a file: "format=..", "brand=..", and per stream "video=codec WxH
// tag" or "audio=codec rate channels".
QStringList probe(const QString& path) {
    // Asks for JSON holding only the container name, the major_brand tag and a few fields per
    // stream; with -v error, stdout carries nothing but that JSON.
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("format=format_name:format_tags=major_brand:stream=codec_type,"
                                  "codec_name,codec_tag_string,width,height,sample_rate,channels"),
                   QStringLiteral("-of"), QStringLiteral("json"), path});
    // On a timeout the result is an empty list, which never equals an expected list, since every
    // row in profile_data has a format entry.
    if (!ffprobe.waitForFinished(30000))
        return {};
    // If ffprobe printed nothing usable, fromJson gives a null document whose object is empty, so
    // the facts hold just "format=" with no name.
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    QStringList facts{QStringLiteral("format=") +
                      format.value(QStringLiteral("format_name")).toString()};
    // Only a non-empty brand is recorded, so containers without a major_brand tag, such as avi or
    // asf, add no brand entry; trimming keeps surrounding whitespace out of the comparison.
    const QString brand = format.value(QStringLiteral("tags"))
                              .toObject()
                              .value(QStringLiteral("major_brand"))
                              .toString()
                              .trimmed();
    if (!brand.isEmpty())
        facts.append(QStringLiteral("brand=") + brand);
    for (const QJsonValue& value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject s = value.toObject();
        const QString type = s.value(QStringLiteral("codec_type")).toString();
        const QString codec = s.value(QStringLiteral("codec_name")).toString();
        if (type == u"video") {
            QString text = QStringLiteral("video=%1 %2x%3")
                               .arg(codec)
                               .arg(s.value(QStringLiteral("width")).toInt())
                               .arg(s.value(QStringLiteral("height")).toInt());
            const QString tag = s.value(QStringLiteral("codec_tag_string")).toString();
            // The tag is kept only for divx and xvid, which is what tells the DivX and XviD rows
            // apart, since both carry mpeg4 video; other tags are dropped so expected strings need
            // not list them. Example: "video=mpeg4 320x240 xvid".
            if (tag == u"divx" || tag == u"xvid")
                text += u' ' + tag;
            facts.append(text);
        } else if (type == u"audio") {
            // The two-argument arg fills %1 with the codec and %2 with sample_rate, read with
            // toString because the JSON holds it as a string; the next arg fills %3 with the
            // channel count, e.g. "audio=aac 44100 2".
            facts.append(QStringLiteral("audio=%1 %2 %3")
                             .arg(codec, s.value(QStringLiteral("sample_rate")).toString())
                             .arg(s.value(QStringLiteral("channels")).toInt()));
        }
    }
    // Sorting makes the result independent of stream order in the file and matches the expected
    // lists, which profile_data sorts the same way.
    facts.sort();
    return facts;
}

} // namespace

// Integration tests that drive Converter and ConversionEngine against the adapter in the built app
// folder and the system's ffmpeg, sharing two generated clips in a temporary folder that is
// deleted with the object.
class tst_ConvertFFmpeg : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The 5-second clip, converted by every profile row and by the full run.
    QString m_clip;
    // The 60-second clip gives the stop and kill tests time to catch ffmpeg mid-work; its name
    // contains a space, so such paths also pass through the adapter.
    QString m_longClip;

    // Runs the conversion to its end and calls during() once while it runs, with the adapter's and
    // FFmpeg's process ids once both exist and FFmpeg has begun to write frames.
    void convertWhile(Converter& engine, const std::function<void(qint64, qint64)>& during) {
        QSignalSpy complete(&engine, &Converter::complete);
        // The timer fires only while an event loop runs, here the one that
        // QTRY_VERIFY_WITH_TIMEOUT spins while waiting for complete.
        QTimer poll;
        poll.setInterval(50);
        bool done = false;
        connect(&poll, &QTimer::timeout, this, [&] {
            // A process id of 0 is taken as no adapter yet. A "frame=" in the collected output
            // shows that ffmpeg has started writing frames; until then the tick returns and the
            // next one tries again.
            const qint64 adapter = engine.runner()->processId();
            if (done || adapter == 0 ||
                !engine.runner()->outputs().contains(QStringLiteral("frame=")))
                return;
            // Waits until the adapter has exactly one child, taken to be ffmpeg; with none or
            // several, this tick does nothing.
            const QList<qint64> children = ProcessProbe::ChildrenOf(adapter);
            if (children.size() != 1)
                return;
            // Setting done before calling during() makes later ticks return at once, so during()
            // runs at most once, even if it spins the event loop itself.
            done = true;
            during(adapter, children.first());
        });
        poll.start();
        engine.convertMedia(true);
        QTRY_VERIFY_WITH_TIMEOUT(complete.size() == 1, 120000);
        // Fails here if the conversion completed before any tick met all the conditions, so the
        // test cannot pass without during() having run.
        QVERIFY2(done, "the conversion ended before FFmpeg was seen at work");
    }

private slots:
    // Stops the whole case at once if the adapter is missing, since every test runs through it.
    void initTestCase() {
        QVERIFY2(QFileInfo(TestEnvironment::builtAppFolder() + QStringLiteral("avformat.dll"))
                     .isExecutable(),
                 "the converter adapter avformat.dll has not been built");
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath(QStringLiteral("clip.flv"));
        m_longClip = m_dir.filePath(QStringLiteral("long clip.flv"));
        // Both clips are made once for all tests; if ffmpeg fails here, every test fails with it.
        QVERIFY(makeClip(m_clip, 5));
        QVERIFY(makeClip(m_longClip, 60));
    }

    // Each row pairs a format caption with the sorted ffprobe facts its output must show.
    void profile_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("expected");
        // Splits a semicolon-separated string and sorts it, so a row may list its facts in any
        // order and still match probe's sorted output.
        const auto facts = [](const char* text) {
            QStringList list = QString::fromUtf8(text).split(u';');
            list.sort();
            return list;
        };
        const char* mp4 =
            "format=mov,mp4,m4a,3gp,3g2,mj2;brand=isom;audio=aac 44100 2;video=mpeg4 ";
        // Most MP4 profiles differ only in frame size; mpeg4("480x320") appends the size to the
        // shared string, ending it with "video=mpeg4 480x320".
        const auto mpeg4 = [&](const char* size) {
            return facts((QByteArray(mp4) + size).constData());
        };
        // The adapter's documented substitutions: libfaac is aac, libamr_nb is AMR where FFmpeg
        // has it (Debian's has not: aac), the raw AAC container is adts.
        QTest::newRow("WMV") << QStringLiteral("WMV - Windows Media Video (*.wmv)")
                             << facts("format=asf;video=wmv2 320x240;audio=wmav2 44100 2");
        QTest::newRow("DivX") << QStringLiteral("AVI - DivX Video (*.avi)")
                              << facts("format=avi;video=mpeg4 320x240 divx;audio=mp3 44100 2");
        QTest::newRow("XviD") << QStringLiteral("AVI - XviD Video (*.avi)")
                              << facts("format=avi;video=mpeg4 320x240 xvid;audio=mp3 44100 2");
        QTest::newRow("MPEG-1") << QStringLiteral("MPEG-1 Video (*.mpg)")
                                << facts("format=mpeg;video=mpeg1video 320x240;audio=mp2 44100 2");
        QTest::newRow("MPEG-2") << QStringLiteral("MPEG-2 Video (*.mpg)")
                                << facts("format=mpeg;video=mpeg2video 320x240;audio=mp2 44100 2");
        QTest::newRow("MPEG-4") << QStringLiteral("MPEG-4 Video (*.mp4)") << mpeg4("320x240");
        QTest::newRow("MOV") << QStringLiteral("MOV - QuickTime Video (*.mov)")
                             << facts("format=mov,mp4,m4a,3gp,3g2,mj2;brand=qt;"
                                      "video=mpeg4 320x240;audio=aac 44100 2");
        QTest::newRow("FLV") << QStringLiteral("FLV - Flash Video (*.flv)")
                             << facts("format=flv;video=flv1 320x240;audio=mp3 22050 2");
        QTest::newRow("SWF") << QStringLiteral("SWF - Shockwave Flash (*.swf)")
                             << facts("format=swf;video=flv1 320x240;audio=mp3 22050 2");
        QTest::newRow("iPad") << QStringLiteral("iPad MPEG-4 Video 640x480 (*.mp4)")
                              << mpeg4("640x480");
        QTest::newRow("iPod") << QStringLiteral("iPod MPEG-4 Video 320x240 (*.mp4)")
                              << mpeg4("320x240");
        QTest::newRow("iPod Touch")
            << QStringLiteral("iPod Touch MPEG-4 Video 480x320 (*.mp4)") << mpeg4("480x320");
        QTest::newRow("iPhone") << QStringLiteral("iPhone MPEG-4 Video 480x320 (*.mp4)")
                                << mpeg4("480x320");
        QTest::newRow("3GP") << QStringLiteral("Mobile Phone 3GP Video (*.3gp)")
                             << facts("format=mov,mp4,m4a,3gp,3g2,mj2;brand=3gp4;"
                                      "video=h263 176x144;audio=aac 8000 1");
        QTest::newRow("BlackBerry")
            << QStringLiteral("BlackBerry MPEG-4 Video (*.mp4)") << mpeg4("320x240");
        QTest::newRow("Gphone") << QStringLiteral("Gphone MPEG-4 Video (*.mp4)")
                                << mpeg4("320x240");
        QTest::newRow("PSP") << QStringLiteral("PSP MPEG-4 Video (*.mp4)") << mpeg4("368x208");
        QTest::newRow("Zune MPEG-4")
            << QStringLiteral("Zune MPEG-4 Video (*.mp4)") << mpeg4("320x240");
        QTest::newRow("Zune WMV") << QStringLiteral("Zune WMV Windows Media Video (*.wmv)")
                                  << facts("format=asf;video=wmv2 320x240;audio=wmav2 44100 2");
        QTest::newRow("MP3") << QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)")
                             << facts("format=mp3;audio=mp3 44100 2");
        QTest::newRow("WAV") << QStringLiteral("WAV - Waveform Audio (*.wav)")
                             << facts("format=wav;audio=pcm_s16le 44100 2");
        QTest::newRow("AAC") << QStringLiteral("AAC - Advanced Audio Coding (*.aac)")
                             << facts("format=aac;audio=aac 48000 2");
        QTest::newRow("AC3") << QStringLiteral("AC3 - Dolby Digital AC-3 (*.ac3)")
                             << facts("format=ac3;audio=ac3 48000 2");
        // These facts follow from the values profile() sets: .avi, 352x288, mpeg4, mp2 audio at
        // 22050, and Mono giving one channel.
        QTest::newRow("Custom Format") << FormatProfiles::CustomCaption
                                       << facts("format=avi;video=mpeg4 352x288;audio=mp2 22050 1");
    }
    void profile() {
        QFETCH(QString, caption);
        QFETCH(QStringList, expected);
        // Every row passes these settings to apply; the expected facts of the custom row and the
        // argument checks below are derived from them.
        CustomFormat custom;
        custom.Extension = QStringLiteral(".avi");
        custom.Size = QStringLiteral("352x288");
        custom.FrameRate = QStringLiteral("25");
        custom.Bitrate = QStringLiteral("768");
        custom.Codec = QStringLiteral("mpeg4");
        custom.Mono = true;
        custom.CodecA = QStringLiteral("mp2");
        custom.BitrateA = QStringLiteral("128");
        custom.SamplesA = QStringLiteral("22050");
        custom.SameQuality = true;
        custom.DeInterlace = true;

        Converter engine(TestEnvironment::builtAppFolder());
        // apply returns the extension for the output file; an empty optional fails the row here.
        const std::optional<QString> ext = FormatProfiles::apply(caption, engine, custom);
        QVERIFY(ext);
        // Each row writes its own file, named after its data tag, e.g. "out/iPod Touch.mp4", so
        // tags containing spaces exercise such paths as well.
        const QString dest =
            m_dir.filePath(QStringLiteral("out/") + QTest::currentDataTag() + *ext);
        QDir().mkpath(QFileInfo(dest).path());
        engine.setSourceFile(m_clip);
        engine.setDestFile(dest);
        QList<QPair<int, int>> progress;
        // Keeps every converting report in order as a (length, converted seconds) pair for the
        // checks after completion.
        connect(&engine, &Converter::converting, this, [&progress](qint32 d, qint32 p) {
            progress.append({d, p});
        });
        QSignalSpy complete(&engine, &Converter::complete);
        engine.convertMedia(true);
        QTRY_VERIFY_WITH_TIMEOUT(complete.size() == 1, 120000);

        // Failure messages show only the last 2000 characters of the runner's output, where
        // ffmpeg's final errors appear.
        const QString outputs = engine.runner()->outputs();
        QVERIFY2(engine.result() == Converter::ConvertResult::Finished,
                 qPrintable(outputs.right(2000)));
        QCOMPARE(probe(dest), expected);
        // The source's length and the time converted, read from FFmpeg's own lines.
        QVERIFY2(!progress.isEmpty(), qPrintable(outputs.right(2000)));
        // The first value of the last report must be the source's length, 5 seconds.
        QCOMPARE(progress.last().first, 5);
        // Only the first time of each piece of output is read, and a fast conversion may write
        // its first and last lines together: how far the reports got depends on the timing.
        for (const auto& [total, seconds] : progress)
            QVERIFY2(seconds >= 0 && seconds <= 6, qPrintable(QString::number(seconds)));
        // These checks require DeInterlace to appear in the logged output as yadif, SameQuality as
        // -q:v 2 and Bitrate "768" as -b:v 768k; the spaces on both sides keep them from matching
        // inside longer arguments.
        if (caption == FormatProfiles::CustomCaption) {
            QVERIFY(outputs.contains(QStringLiteral(" -vf yadif ")));
            QVERIFY(outputs.contains(QStringLiteral(" -q:v 2 ")));
            QVERIFY(outputs.contains(QStringLiteral(" -b:v 768k ")));
        }
    }

    // The conversion run over the real converter: progress rises to the end and "Done"; a stop
    // ends with "Cancelled" and leaves no converter behind.
    void conversionRun() {
        // The trailing slash lets the file name be appended directly in the size check below.
        const QString folder = m_dir.filePath(QStringLiteral("run")) + u'/';
        QVERIFY(QDir().mkpath(folder));
        const QString wmv = QStringLiteral("WMV - Windows Media Video (*.wmv)");
        ConversionEngine run(TestEnvironment::builtAppFolder());
        QList<int> seconds;
        QStringList statuses;
        connect(&run, &ConversionEngine::progress, this,
                [&](qint32, qint32 current) { seconds << current; });
        connect(&run, &ConversionEngine::status, this, [&](const QString& s) { statuses << s; });
        QSignalSpy finished(&run, &ConversionEngine::finished);
        // The engine picks the output name itself: for clip.flv into this folder the check below
        // expects "clip(1).wmv".
        run.start(wmv, m_clip, folder);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 120000);
        QCOMPARE(statuses, QStringList{QStringLiteral("Done")});
        QVERIFY(run.succeeded());
        // The first report must be 1 and at least one more must follow; only the reports from the
        // second on have to be non-decreasing.
        QCOMPARE(seconds.first(), 1);
        QVERIFY(seconds.size() >= 2);
        QVERIFY(std::is_sorted(seconds.begin() + 1, seconds.end()));
        QVERIFY(QFileInfo(folder + QStringLiteral("clip(1).wmv")).size() > 0);

        ConversionEngine stopped(TestEnvironment::builtAppFolder());
        QStringList stoppedStatuses;
        connect(&stopped, &ConversionEngine::status, this,
                [&](const QString& s) { stoppedStatuses << s; });
        // Stops the run from its own progress handler once 2 seconds of the 60-second clip are
        // converted, so the stop lands mid-conversion; any later report with current >= 2 calls
        // stop again.
        connect(&stopped, &ConversionEngine::progress, this, [&](qint32, qint32 current) {
            if (current >= 2)
                stopped.stop();
        });
        QSignalSpy stoppedFinished(&stopped, &ConversionEngine::finished);
        stopped.start(wmv, m_longClip, folder);
        QTRY_VERIFY_WITH_TIMEOUT(stoppedFinished.size() == 1, 120000);
        // Only the last status is compared, because other statuses may come before "Cancelled".
        QCOMPARE(stoppedStatuses.last(), QStringLiteral("Cancelled"));
        QVERIFY(!stopped.succeeded());
        QVERIFY(stopped.targetFileName().isEmpty());
        // Retries until the test process has no children left, so neither run leaves its adapter
        // behind.
        QTRY_VERIFY(ProcessProbe::ChildrenOf(QCoreApplication::applicationPid()).isEmpty());
    }

    void failedConversionIsNotFinished() {
        // Not media at all: FFmpeg gives up, and the empty output is left as it was.
        const QString source = m_dir.filePath(QStringLiteral("not media.flv"));
        // The text gets an .flv name, so only its content, not its extension, makes ffmpeg give
        // up.
        QFile text(source);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is no video\n");
        text.close();
        const QString dest = m_dir.filePath(QStringLiteral("failed.mp4"));

        Converter engine(TestEnvironment::builtAppFolder());
        // The returned extension is not used here, because dest already ends in .mp4.
        FormatProfiles::apply(QStringLiteral("MPEG-4 Video (*.mp4)"), engine);
        engine.setSourceFile(source);
        engine.setDestFile(dest);
        QSignalSpy complete(&engine, &Converter::complete);
        engine.convertMedia(true);
        QTRY_VERIFY_WITH_TIMEOUT(complete.size() == 1, 60000);
        QCOMPARE(engine.result(), Converter::ConvertResult::Failed);
        // A nonzero exit code is also required, so the Failed result must go with a process that
        // really failed.
        QVERIFY(engine.runner()->exitCode() != 0);
        // QFileInfo reports size 0 for a missing file as well, so this holds whether the file was
        // left empty or never created.
        QCOMPARE(QFileInfo(dest).size(), 0);
    }

    void stopLeavesNoProcess() {
        Converter engine(TestEnvironment::builtAppFolder());
        // A 1920x1080 H.264 encode of the 60-second clip leaves the poll time to catch ffmpeg
        // while it works.
        FormatProfiles::apply(QStringLiteral("HD H.264/MPEG-4 AVC Video 1920x1080 (*.mp4)"),
                              engine);
        engine.setSourceFile(m_longClip);
        engine.setDestFile(m_dir.filePath(QStringLiteral("stopped.mp4")));
        qint64 adapter = 0;
        qint64 ffmpeg = 0;
        convertWhile(engine, [&](qint64 a, qint64 f) {
            adapter = a;
            ffmpeg = f;
            // Confirms that ffmpeg is alive just before the cancel, so the checks after completion
            // show that the cancel ended it.
            QVERIFY(ProcessProbe::Running(ffmpeg));
            // The cancel runs inside the poll callback, while convertMedia's conversion is still
            // under way.
            engine.cancelConvert();
        });
        // A requested cancel must end as Cancelled, not Failed, even though the processes were
        // ended.
        QCOMPARE(engine.result(), Converter::ConvertResult::Cancelled);
        QVERIFY(!engine.runner()->isActive());
        // Both have ended by the time the conversion tells its end.
        QVERIFY(!ProcessProbe::Running(adapter));
        QVERIFY(!ProcessProbe::Running(ffmpeg));
    }

    void killedAdapterLeavesNoOrphan() {
        Converter engine(TestEnvironment::builtAppFolder());
        FormatProfiles::apply(QStringLiteral("HD H.264/MPEG-4 AVC Video 1920x1080 (*.mp4)"),
                              engine);
        engine.setSourceFile(m_longClip);
        engine.setDestFile(m_dir.filePath(QStringLiteral("killed.mp4")));
        qint64 ffmpeg = 0;
        // SIGKILL goes to the adapter alone, giving it no chance to stop ffmpeg itself; the test
        // then expects ffmpeg to be gone within five seconds anyway.
        convertWhile(engine, [&](qint64 adapter, qint64 f) {
            ffmpeg = f;
            ::kill(pid_t(adapter), SIGKILL);
        });
        // An adapter killed from outside must count as Failed, unlike a requested stop, which
        // gives Cancelled.
        QCOMPARE(engine.result(), Converter::ConvertResult::Failed);
        // FFmpeg is killed with its parent, though someone else has to reap it.
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessProbe::Running(ffmpeg), 5000);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication without GUI support; its event loop drives the
// QTRY waits, the poll timer and the process signals.
QTEST_GUILESS_MAIN(tst_ConvertFFmpeg)
#include "tst_convert_ffmpeg.moc"
