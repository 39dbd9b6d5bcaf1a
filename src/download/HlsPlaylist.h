#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>

// An HLS playlist read from its text: a master playlist (the variants and their audio
// renditions) or a media playlist (the segments). Addresses are resolved against the playlist's
// own address. A playlist that cannot be used says why in error(); an encrypted stream other than
// AES-128 is refused as "protected stream".
class HlsPlaylist {
public:
    struct Variant {
        QUrl uri;
        qint64 bandwidth = 0;
        QSize resolution; // invalid when not told
        QString codecs;
        QString audioGroup;
    };
    struct Rendition {
        QString type; // AUDIO, SUBTITLES, ...
        QString groupId;
        QString name;
        QString language;
        QUrl uri; // empty: the rendition is inside the variant's own stream
        bool isDefault = false;
    };
    struct Key {
        QUrl uri;
        // 16 bytes, or empty when the segment's media sequence number is the IV.
        QByteArray iv;
    };
    struct Segment {
        QUrl uri;
        double duration = 0;
        qint64 sequence = 0;
        // Byte range inside uri; length -1 for the whole resource.
        qint64 offset = 0;
        qint64 length = -1;
        // Index into keys(); -1 when the segment is not encrypted.
        int key = -1;
        // Index into maps() of the initialisation section; -1 when there is none.
        int map = -1;
        bool discontinuity = false;
    };
    struct Map {
        QUrl uri;
        qint64 offset = 0;
        qint64 length = -1;
        bool operator==(const Map&) const = default;
    };

    // More segments than any real playlist holds: the rest is dropped as malformed input.
    static constexpr int MaxSegments = 200000;

    static HlsPlaylist parse(const QByteArray& text, const QUrl& base);

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    bool isMaster() const { return m_master; }

    const QList<Variant>& variants() const { return m_variants; }
    const QList<Rendition>& renditions() const { return m_renditions; }
    // The audio renditions of a group with their own address, the default one first.
    QList<Rendition> audioFor(const Variant& variant) const;

    const QList<Segment>& segments() const { return m_segments; }
    const QList<Key>& keys() const { return m_keys; }
    const QList<Map>& maps() const { return m_maps; }
    double targetDuration() const { return m_targetDuration; }
    qint64 mediaSequence() const { return m_mediaSequence; }
    // EXT-X-ENDLIST seen: nothing will be added; without it the playlist is live.
    bool isEnded() const { return m_ended; }
    // Sum of the segments' durations, in seconds.
    double duration() const;
    // The IV a segment is decrypted with: the key's own, else its sequence number big-endian.
    QByteArray ivFor(const Segment& segment) const;

    // Attribute list of a tag ("A=1,B="x,y"") into name/value pairs, quotes removed; false when
    // the list is malformed.
    static bool parseAttributes(const QByteArray& text, QList<QPair<QByteArray, QByteArray>>& out);

private:
    friend class HlsReader;
    QString m_error;
    bool m_master = false;
    QList<Variant> m_variants;
    QList<Rendition> m_renditions;
    QList<Segment> m_segments;
    QList<Key> m_keys;
    QList<Map> m_maps;
    double m_targetDuration = 0;
    qint64 m_mediaSequence = 0;
    bool m_ended = false;
};
