#pragma once

#include <QElapsedTimer>
#include <QVector>

// A fixed-size rotating store of 64-bit values with one time stamp per slot; the size
// judgement uses it to drop a size seen a moment ago.
class RecentSizes {
public:
    void create(int count);
    void push(qint64 value);
    // 1..count() reads that slot; any other index reads at the cursor, re-stamps the slot,
    // sets elapsedTime() and advances the cursor.
    qint64 peek(int index);
    int count() const { return m_count; }
    qint32 elapsedTime() const { return m_elapsed; }

private:
    qint64 now() const;

    int m_count = 0;
    int m_cursor = 1;
    qint32 m_elapsed = 0;
    QVector<qint64> m_values; // index 0 unused: slots count from 1
    QVector<qint64> m_stamps;
};
