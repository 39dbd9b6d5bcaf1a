#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

// One quality a stream is offered in.
struct StreamQuality {
    qint64 bandwidth = 0; // bits per second
    QSize resolution;     // invalid when not told
    bool audioOnly = false;

    // "1280x720, 2400 kbps"; "128 kbps" when the resolution is unknown.
    QString label() const {
        const QString rate = QStringLiteral("%1 kbps").arg((bandwidth + 500) / 1000);
        if (!resolution.isValid())
            return rate;
        return QStringLiteral("%1x%2, %3")
            .arg(resolution.width())
            .arg(resolution.height())
            .arg(rate);
    }
    bool operator==(const StreamQuality&) const = default;
};

// What a playlist or manifest offers: its qualities (the best first) and its playing time.
struct StreamInfo {
    QList<StreamQuality> qualities;
    // Seconds; for a live playlist the time its current window covers.
    double duration = 0;
    bool live = false;
    // Why the stream cannot be downloaded ("protected stream", an HTTP error...); "" when it can.
    QString error;
    // The addresses the stream is made of (media playlists, segments): never offered apart.
    QStringList members;

    // What a playlist's or manifest's text offers, its addresses resolved against address. A
    // master playlist tells no duration: that is in its media playlists.
    static StreamInfo read(const QByteArray& text, const QUrl& address);
    // The text is a DASH manifest rather than an HLS playlist.
    static bool isDash(const QByteArray& text);
};
