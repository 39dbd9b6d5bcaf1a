#pragma once

#include <QSet>
#include <QString>

// The running slots of the job scheduler, held per job key. A job takes its slot once and gives
// it back once, whichever of its ends (finished, failed, stopped, deleted) comes first, so a
// second release of the same job never frees another job's slot.
class JobSlots {
public:
    // False when the job holds its slot already.
    bool Take(const QString& key);
    // False when the job holds no slot.
    bool Release(const QString& key);
    bool Holds(const QString& key) const;
    // Jobs holding a slot.
    int Count() const { return int(m_keys.size()); }
    // A job may start while fewer jobs than the chosen maximum (allowed + 1) hold a slot.
    static bool MayStart(int count, int allowed) { return count <= allowed; }

private:
    // Keys compare without regard to case.
    QSet<QString> m_keys;
};
