#include "jobs/JobSlots.h"

bool JobSlots::Take(const QString& key) {
    const QString folded = key.toCaseFolded();
    if (m_keys.contains(folded))
        return false;
    m_keys.insert(folded);
    return true;
}

bool JobSlots::Release(const QString& key) {
    return m_keys.remove(key.toCaseFolded());
}

bool JobSlots::Holds(const QString& key) const {
    return m_keys.contains(key.toCaseFolded());
}
