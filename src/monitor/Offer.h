#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "download/RequestHeaders.h"
#include "download/StreamInfo.h"

// A media file found in the traffic, probed and judged worth offering: what the new-download
// dialog shows and the job is made from.
struct Offer {
    using RequestHeaders = ::RequestHeaders;

    QString address;
    // "" for HTTP.
    QString rtmpPlayPath;
    // Bytes; -1 when unknown (RTMP, or a server that never told).
    qint64 size = -1;
    // The request's own headers (Referer, Cookie, User-Agent, Origin, Authorization), where the
    // traffic carried them. Kept in memory only: never saved, never logged.
    RequestHeaders requestHeaders;
    // The name the dialog proposes: the site, "_" and the address's name part; and the
    // extension without its dot ("flv" when the address tells none).
    QString defaultName;
    QString extension;
    // The address names an audio file (.mp3, .wma): the audio formats are offered.
    bool audio = false;

    // A streaming playlist (HLS or DASH): its qualities, the best first, its playing time in
    // seconds and whether it is live.
    bool stream = false;
    QList<StreamQuality> qualities;
    double duration = 0;
    bool live = false;
};
