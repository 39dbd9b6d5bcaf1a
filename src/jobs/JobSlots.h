#pragma once

#include <QSet>
#include <QString>

// The running slots of the job scheduler, held per job key. A job takes its slot once and gives
// it back once, whichever of its ends (finished, failed, stopped, deleted) comes first, so a
// second release of the same job never frees another job's slot.
class JobSlots {
public:
    // False when the job holds its slot already.
    bool take(const QString& key);
    // False when the job holds no slot.
    bool release(const QString& key);
    bool holds(const QString& key) const;
    // Jobs holding a slot.
    int count() const { return int(m_keys.size()); }
    // A job may start while fewer jobs than the chosen maximum (allowed + 1) hold a slot.
    static bool mayStart(int count, int allowed) { return count <= allowed; }

private:
    // Keys compare without regard to case.
    QSet<QString> m_keys;
};
