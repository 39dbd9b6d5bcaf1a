#pragma once

#include "convert/StreamJoiner.h"
#include "download/PieceMap.h"

#include <QList>
#include <QMetaType>
#include <QString>

// What a download engine in the transfer thread tells its owner on the user-interface thread:
// one event and the engine's state at that moment, so that the owner never asks the engine.
struct TransferStatus {
    enum class Event { Progress, Completed, Cancelled, Stopped, Failed, StartFailed };

    Event event = Event::Progress;
    // The event's own count of bytes.
    qint64 bytes = 0;
    QString message;
    // HTTP: the total size told (0 while unknown); bytes per millisecond since the start.
    qint64 fileSize = 0;
    qint32 speed = 0;
    // HTTP: what the ".part" holds; streams: the finished segments.
    PieceMap pieces;
    // HTTP, after a failure: its cause (the network, a 5xx) may pass, so trying again may help.
    bool failureMayPass = false;
    // Streams.
    int segmentsDone = 0;
    int segmentsTotal = 0;
    bool live = false;
    QList<StreamJoiner::Track> tracks;
};

Q_DECLARE_METATYPE(TransferStatus)
