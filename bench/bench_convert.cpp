// Converts one clip to "MPEG-4 Video (*.mp4)" through the application's engine (Converter, the
// console runner and the avformat.dll adapter) and with the same FFmpeg command run directly,
// alternating, and prints the best wall times, their ratio and the CPU time the application's
// own process spent while the engine ran.
//
//   bench_convert APP_FOLDER SOURCE OUTPUT_FOLDER [RUNS]
//
// APP_FOLDER holds avformat.dll. Prints one line of key=value pairs.
#include "FFmpegCommand.h"
#include "convert/Converter.h"
#include "convert/FormatProfiles.h"
#include "convert/ProcessRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Sample {
    double wall = 0;
    double selfCpu = 0;
    double childCpu = 0;
};

int fail(const char* message) {
    std::fprintf(stderr, "bench_convert: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return fail("usage: bench_convert APP_FOLDER SOURCE OUTPUT_FOLDER [RUNS]");
    QString appFolder = QString::fromLocal8Bit(argv[1]);
    if (!appFolder.endsWith(u'/'))
        appFolder += u'/';
    const QString source = QString::fromLocal8Bit(argv[2]);
    const QString outFolder = QString::fromLocal8Bit(argv[3]);
    const int runs = argc > 4 ? qMax(1, QString::fromLocal8Bit(argv[4]).toInt()) : 3;
    const QString caption = QStringLiteral("MPEG-4 Video (*.mp4)");

    const QString engineOut = outFolder + QStringLiteral("/engine.mp4");
    const QString directOut = outFolder + QStringLiteral("/direct.mp4");
    std::vector<std::string> ffmpegArguments;
    {
        Converter probe(appFolder);
        FormatProfiles::apply(caption, probe);
        probe.setSourceFile(source);
        probe.setDestFile(directOut);
        std::vector<std::string> converterArguments;
        for (const QString& a : probe.converterArguments(true))
            converterArguments.push_back(a.toStdString());
        ffmpegArguments = FFmpegCommand::Translate(converterArguments, false);
    }
    QStringList directArguments;
    for (const std::string& a : ffmpegArguments)
        directArguments.append(QString::fromStdString(a));

    Sample bestEngine, bestDirect;
    double engineSelfCpuTotal = 0, engineWallTotal = 0;
    for (int i = 0; i < runs; ++i) {
        // The engine: a new one for every conversion, as the application makes them.
        QFile::remove(engineOut);
        {
            Converter engine(appFolder);
            FormatProfiles::apply(caption, engine);
            engine.setSourceFile(source);
            engine.setDestFile(engineOut);
            const double self0 = cpuSeconds(RUSAGE_SELF);
            const double child0 = cpuSeconds(RUSAGE_CHILDREN);
            // The engine's run ends with complete(); the wait is this program's own loop.
            QEventLoop ended;
            QObject::connect(&engine, &Converter::complete, &ended, &QEventLoop::quit);
            QObject::connect(&engine, &Converter::errorEvent, &ended, &QEventLoop::quit);
            QElapsedTimer clock;
            clock.start();
            engine.convertMedia(true);
            ended.exec();
            const Sample s{clock.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_SELF) - self0,
                           cpuSeconds(RUSAGE_CHILDREN) - child0};
            if (!engine.succeeded()) {
                std::fprintf(stderr, "%s\n", qPrintable(engine.runner()->outputs()));
                return fail("the engine's conversion failed");
            }
            engineSelfCpuTotal += s.selfCpu;
            engineWallTotal += s.wall;
            if (i == 0 || s.wall < bestEngine.wall)
                bestEngine = s;
        }

        // The same FFmpeg command, its output read and dropped.
        QFile::remove(directOut);
        {
            QProcess ffmpeg;
            ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
            ffmpeg.setStandardInputFile(QProcess::nullDevice());
            const double child0 = cpuSeconds(RUSAGE_CHILDREN);
            QElapsedTimer clock;
            clock.start();
            ffmpeg.start(QStringLiteral("ffmpeg"), directArguments);
            QObject::connect(&ffmpeg, &QProcess::readyRead, [&ffmpeg] { ffmpeg.readAll(); });
            if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
                return fail("the direct FFmpeg run failed");
            const Sample s{clock.nsecsElapsed() / 1e9, 0, cpuSeconds(RUSAGE_CHILDREN) - child0};
            if (i == 0 || s.wall < bestDirect.wall)
                bestDirect = s;
        }
    }

    std::printf("runs=%d engine_s=%.3f direct_s=%.3f ratio=%.3f app_cpu_s=%.3f "
                "app_cpu_pct=%.2f converter_cpu_s=%.3f ffmpeg_cpu_s=%.3f output_bytes=%lld "
                "command=\"ffmpeg %s\"\n",
                runs, bestEngine.wall, bestDirect.wall, bestEngine.wall / bestDirect.wall,
                engineSelfCpuTotal / runs, 100.0 * engineSelfCpuTotal / engineWallTotal,
                bestEngine.childCpu, bestDirect.childCpu, QFileInfo(engineOut).size(),
                FFmpegCommand::DisplayText(ffmpegArguments).c_str());
    QFile::remove(engineOut);
    QFile::remove(directOut);
    return 0;
}
