#pragma once

#include "download/TransferStatus.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QTimer;

// Lives in the transfer thread beside an engine and passes the engine's events on as status():
// progress at most every IntervalMs (the newest state; a burst ends with its last), ends at once.
// The engine's state is read when the status leaves, so a burst of progress costs one read.
class TransferRelay : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervalMs = 100;
    using Source = std::function<void(TransferStatus&)>;

    explicit TransferRelay(QObject* parent = nullptr);

    // Fills in the engine's state; called in the transfer thread.
    void setSource(Source source) { m_source = std::move(source); }
    // Called in the transfer thread. An end drops the progress still held back.
    void post(const TransferStatus& status);

signals:
    void status(const TransferStatus& status);

private:
    void flush();
    void send(TransferStatus status);

    Source m_source;
    QTimer* m_timer;
    QElapsedTimer m_last;
    TransferStatus m_pending;
    bool m_hasPending = false;
};
