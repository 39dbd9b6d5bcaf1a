#include "support/DownloadRecorder.h"

#include "download/HttpDownloader.h"

#include <algorithm>

DownloadRecorder::DownloadRecorder(HttpDownloader& engine) {
    HttpDownloader* const e = &engine;
    QObject::connect(e, &HttpDownloader::progress, e, [this, e](qint64 bytes) {
        events.append({Event::Progress, bytes, {}, e->fileSize()});
        if (onProgress)
            onProgress(bytes);
    });
    QObject::connect(e, &HttpDownloader::completed, e, [this, e](qint64 bytes) {
        events.append({Event::Complete, bytes, {}, e->fileSize()});
    });
    QObject::connect(e, &HttpDownloader::cancelled, e, [this, e](qint64 bytes) {
        events.append({Event::Cancelled, bytes, {}, e->fileSize()});
    });
    QObject::connect(e, &HttpDownloader::failed, e, [this, e](const QString& text) {
        events.append({Event::Error, 0, text, e->fileSize()});
    });
    QObject::connect(e, &HttpDownloader::startFailed, e,
                     [this](const QString& text) { startFailures.append(text); });
}

bool DownloadRecorder::ended() const {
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
