#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>

// A token bucket that readers draw from before they take bytes off the network: at most rate()
// bytes per second pass, shared fairly by the readers attached to it (each draw is capped at an
// equal share of one tick's worth). One global limit, which a switch turns on and off, and one
// per job; a reader draws from both (see grant()). Safe to use from any thread.
class SpeedLimit : public QObject {
    Q_OBJECT
public:
    // A reader that was granted nothing tries again after this long.
    static constexpr int TickMs = 25;

    explicit SpeedLimit(QObject* parent = nullptr);

    // The limit of all downloads together.
    static SpeedLimit& global();

    // Bytes per second; 0: no limit.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const;
    // The switch: off lets everything pass whatever the rate.
    void setEnabled(bool enabled);
    bool isEnabled() const;
    bool isLimiting() const;

    // Readers that draw from it, for their fair share.
    void attach();
    void detach();

    // Up to want bytes that may be read now (all of want when not limiting).
    qint64 take(qint64 want);
    // Returns what was taken and not used.
    void giveBack(qint64 bytes);

    // What a reader of a job may read now: drawn from the job's limit (may be null) and the
    // global one.
    static qint64 grant(SpeedLimit* job, qint64 want);
    // Whether the job's limit (may be null) or the global one holds anything back. A reader
    // that is held back takes one grant per tick, so that every reader gets its turn.
    static bool holds(SpeedLimit* job);

signals:
    void enabledChanged(bool enabled);

private:
    void refill();

    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    qint64 m_rate = 0;
    bool m_enabled = true;
    double m_tokens = 0;
    qint64 m_lastMs = 0;
    int m_readers = 0;
};
