/*
 * Runs an ffmpeg child that makes a test-pattern video and a 440 Hz tone for the given seconds. It
 * encodes them as FLV1 and MP3 in an FLV container and sends them to url. -re paces input at real
 * time, so publishing lasts about that long. The destructor kills a process that is still running.
 */
#include "support/TestRtmpPublisher.h"

TestRtmpPublisher::~TestRtmpPublisher() {
    // Kills rather than asks ffmpeg to stop, then waits up to 5 s so no child outlives the object.
    if (m_ffmpeg.state() != QProcess::NotRunning) {
        m_ffmpeg.kill();
        m_ffmpeg.waitForFinished(5000);
    }
}

bool TestRtmpPublisher::start(const QString& url, int seconds) {
    m_ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    const QString duration = QString::number(seconds);
    m_ffmpeg.start(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"),
                    QStringLiteral("-hide_banner"),
                    QStringLiteral("-loglevel"),
                    QStringLiteral("error"),
                    QStringLiteral("-re"),
                    QStringLiteral("-f"),
                    QStringLiteral("lavfi"),
                    QStringLiteral("-i"),
                    QStringLiteral("testsrc=size=320x240:rate=25:duration=") + duration,
                    QStringLiteral("-f"),
                    QStringLiteral("lavfi"),
                    QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:sample_rate=44100:duration=") + duration,
                    QStringLiteral("-c:v"),
                    QStringLiteral("flv"),
                    QStringLiteral("-c:a"),
                    QStringLiteral("libmp3lame"),
                    QStringLiteral("-f"),
                    QStringLiteral("flv"),
                    url});
    // Reports only whether the process started within 10 s; a failed publish shows later, in
    // ffmpeg's output or exit.
    return m_ffmpeg.waitForStarted(10000);
}
