#pragma once

#include <QProcess>
#include <QString>

// A live stream published in real time by ffmpeg (FLV1 test pattern 320x240 at 25 frames per
// second and an MP3 tone), so that a download of it runs for a while. The publisher ends with
// the object.
class TestRtmpPublisher {
public:
    TestRtmpPublisher() = default;
    ~TestRtmpPublisher();
    TestRtmpPublisher(const TestRtmpPublisher&) = delete;
    TestRtmpPublisher& operator=(const TestRtmpPublisher&) = delete;

    // Publishes to url ("rtmp://127.0.0.1:PORT/live/<name>") for the given seconds. False when
    // ffmpeg could not be started.
    bool start(const QString& url, int seconds);

private:
    QProcess m_ffmpeg;
};
