#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>

// A static DASH manifest (MPD) read from its text: for every representation of the first
// period the addresses of its initialisation section and media segments, in order. Templates
// ($Number$, $Time$ with a SegmentTimeline), segment lists and a single BaseURL file
// (SegmentBase) are expanded here. Encrypted content (ContentProtection) is refused as
// "protected stream"; a live ("dynamic") manifest is refused as well.
class DashManifest {
public:
    enum class Kind { Video, Audio, Other };
    struct Segment {
        QUrl uri;
        // Byte range inside uri; length -1 for the whole resource.
        qint64 offset = 0;
        qint64 length = -1;
        double duration = 0;
    };
    struct Representation {
        QString id;
        Kind kind = Kind::Other;
        qint64 bandwidth = 0;
        QSize resolution;
        QString codecs;
        QString mimeType;
        // Empty uri: no initialisation section.
        Segment initialization;
        QList<Segment> segments;
    };

    // More segments than any real manifest holds: the rest is refused as malformed input.
    static constexpr int MaxSegments = 200000;

    static DashManifest parse(const QByteArray& text, const QUrl& base);

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Seconds, from mediaPresentationDuration (or the segments when it is absent).
    double duration() const { return m_duration; }
    const QList<Representation>& representations() const { return m_representations; }
    // The best (highest bandwidth) audio representation; -1 when there is none.
    int bestAudio() const;

    // "PT1H2M3.5S" into seconds; -1 when malformed.
    static double parseDuration(const QString& text);

private:
    friend class DashManifestReader;
    QString m_error;
    double m_duration = 0;
    QList<Representation> m_representations;
};
