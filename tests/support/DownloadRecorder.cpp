/*
 * Subscribes to a download engine's signals and appends each one as an Event with the engine's
 * fileSize() at that moment, so a test can check order and totals afterwards. Start failures go to
 * a separate list, and the queries scan the recorded events.
 */
#include "support/DownloadRecorder.h"

#include "download/HttpEngine.h"

#include <algorithm>

DownloadRecorder::DownloadRecorder(HttpEngine& engine) {
    HttpEngine* const e = &engine;
    // The engine is the context of each connection, so the connections go when it does; this is
    // captured raw, so the recorder must outlive those signals. onProgress runs after the append
    // and sees its own event.
    QObject::connect(e, &HttpEngine::progress, e, [this, e](qint64 bytes) {
        events.append({Event::Progress, bytes, {}, e->fileSize()});
        if (onProgress)
            onProgress(bytes);
    });
    QObject::connect(e, &HttpEngine::completed, e, [this, e](qint64 bytes) {
        events.append({Event::Complete, bytes, {}, e->fileSize()});
    });
    QObject::connect(e, &HttpEngine::cancelled, e, [this, e](qint64 bytes) {
        events.append({Event::Cancelled, bytes, {}, e->fileSize()});
    });
    QObject::connect(e, &HttpEngine::failed, e, [this, e](const QString& text) {
        // Errors carry no byte count; their text is the failure message.
        events.append({Event::Error, 0, text, e->fileSize()});
    });
    QObject::connect(e, &HttpEngine::startFailed, e,
                     [this](const QString& text) { startFailures.append(text); });
}

bool DownloadRecorder::ended() const {
    // Any event other than progress counts, so a cancel or error ends the transfer as well as
    // completion does; start failures do not.
    return std::any_of(events.cbegin(), events.cend(),
                       [](const Event& e) { return e.kind != Event::Progress; });
}

int DownloadRecorder::count(Event::Kind kind) const {
    return int(std::count_if(events.cbegin(), events.cend(),
                             [kind](const Event& e) { return e.kind == kind; }));
}

QList<DownloadRecorder::Event> DownloadRecorder::progress() const {
    QList<Event> result;
    for (const Event& e : events) {
        if (e.kind == Event::Progress)
            result.append(e);
    }
    return result;
}
