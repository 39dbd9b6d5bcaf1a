#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// nginx with its RTMP module, on 127.0.0.1, with its own temporary prefix and configuration:
// application "vod" plays the files of vodFolder(), application "live" relays what is published
// to it. The server ends with the object.
class TestRtmpServer {
public:
    TestRtmpServer();
    ~TestRtmpServer();
    TestRtmpServer(const TestRtmpServer&) = delete;
    TestRtmpServer& operator=(const TestRtmpServer&) = delete;

    // Why nginx with the RTMP module cannot run here, or empty when it can.
    static QString unavailableReason();

    // Starts the server on the given port, or on a free one when port is 0. False (with the
    // reason in error()) when it did not come up.
    bool start(quint16 port = 0);
    void stop();

    quint16 port() const { return m_port; }
    // Ends in "/".
    QString vodFolder() const { return m_dir.path() + QStringLiteral("/vod/"); }
    // "rtmp://127.0.0.1:PORT/<application>/<name>".
    QString url(const QString& application, const QString& name) const;
    QString error() const { return m_error; }
    qint64 processId() const { return m_nginx.processId(); }

    // A test clip from FFmpeg's own sources as Flash video (FLV1 video 320x240 at 25 frames per
    // second, MP3 tone at 44.1 kHz); extra arguments go before the output path.
    static bool makeClip(const QString& path, double seconds,
                         const QStringList& extraArguments = QStringList());

private:
    bool tryStart(quint16 port);

    QTemporaryDir m_dir;
    QProcess m_nginx;
    quint16 m_port = 0;
    QString m_error;
};
