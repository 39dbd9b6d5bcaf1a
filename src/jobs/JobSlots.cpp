/*
 * Stores each slot-holding key case-folded, so "Abc" and "abc" count as one job; take and release
 * say whether the set changed.
 */
#include "jobs/JobSlots.h"

bool JobSlots::take(const QString& key) {
    const QString folded = key.toCaseFolded();
    if (m_keys.contains(folded))
        return false;
    m_keys.insert(folded);
    return true;
}

bool JobSlots::release(const QString& key) {
    return m_keys.remove(key.toCaseFolded());
}

bool JobSlots::holds(const QString& key) const {
    return m_keys.contains(key.toCaseFolded());
}
