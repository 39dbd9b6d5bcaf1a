#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class HttpEngine;

// Records every signal of a download engine in order, with the engine's fileSize() at the time.
class DownloadRecorder {
public:
    struct Event {
        enum Kind { Progress, Complete, Cancelled, Error };
        Kind kind;
        qint64 bytes = 0;
        QString text;
        qint64 fileSize = 0;
    };

    explicit DownloadRecorder(HttpEngine& engine);

    // The transfer has told its end.
    bool ended() const;
    int count(Event::Kind kind) const;
    QList<Event> progress() const;

    QList<Event> events;
    QStringList startFailures;
    // Runs inside the progress signal, after it was recorded.
    std::function<void(qint64)> onProgress;
};
