#pragma once

#include <QHash>
#include <QString>

// Recognises the connect and play commands of RTMP clients in the raw stream texts of the
// capture source and turns a play into an RTMP URL and a play path.
//
// A raw stream text holds the remote port in characters 1-5 and the remote IPv4 address in
// characters 6-20, each padded with blanks, then the command's bytes one character per byte
// (at least 0x00 and 0x04 shown as "."). The AMF0 data is not decoded: the commands are
// found by fixed byte patterns and cut at fixed distances from them.
class RtmpDetection {
public:
    // True for a port-1935 text holding a play command for a server whose application is
    // known; then url is "rtmp://<server>/<app>/<play path>" and playPath the play path.
    // A connect command records the server's application and gives False. url is emptied
    // on every call; playPath is written only on success.
    bool detect(const QString& text, QString& url, QString& playPath);

    // True for a port-1935 text holding a connect command; app receives the application
    // name, always ending in "/".
    static bool parseConnect(const QString& text, QString& app);
    // True for a port-1935 text holding a play command; playPath receives the play path
    // (possibly empty when the text ends early).
    static bool parsePlay(const QString& text, QString& playPath);

    // The applications seen so far: "K" followed by the lower-cased server text -> the
    // application name ending in "/". The first connect to a server decides its entry.
    const QHash<QString, QString>& apps() const { return m_rtmpApps; }

private:
    QHash<QString, QString> m_rtmpApps;
};
