/*
 * A rotating store of values in slots 1..count: push fills from the end, and peek reads one slot
 * or, in turn, the cursor's slot with the time since it was last stamped.
 */
#include "monitor/RecentSizes.h"

#include <QDeadlineTimer>

qint64 RecentSizes::now() const {
    // A monotonic millisecond tick, like the system tick count.
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

void RecentSizes::create(int count) {
    // A negative count gives an empty store, on which push and peek do nothing.
    m_count = qMax(0, count);
    m_values.fill(0, m_count + 1);
    m_stamps.fill(0, m_count + 1);
    m_cursor = 1;
}

void RecentSizes::push(qint64 value) {
    if (m_count <= 0)
        return;
    for (int i = 1; i < m_count; ++i)
        m_values[i] = m_values[i + 1];
    m_values[m_count] = value;
    m_stamps[m_count] = now();
}

qint64 RecentSizes::peek(int index) {
    if (m_count <= 0)
        return 0;
    if (index >= 1 && index <= m_count)
        return m_values[index];
    const qint64 t = now();
    m_elapsed =
        qint32(qBound<qint64>(qint64(INT32_MIN), t - m_stamps[m_cursor], qint64(INT32_MAX)));
    m_stamps[m_cursor] = t;
    const qint64 value = m_values[m_cursor];
    m_cursor = m_cursor >= m_count ? 1 : m_cursor + 1;
    return value;
}
