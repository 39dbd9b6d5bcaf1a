#include "platform/SingleInstance.h"

#include "platform/SystemIntegration.h"

#include <QLockFile>

QLockFile* SingleInstance::s_lock = nullptr;

QString SingleInstance::lockPath() {
    return SystemIntegration::runtimeFolder() + QStringLiteral("/tessaly.lock");
}

bool SingleInstance::anotherInstanceRunning() {
    if (s_lock && s_lock->isLocked())
        return false;
    if (!s_lock) {
        s_lock = new QLockFile(lockPath());
        // The lock lives as long as the process; a crashed holder's lock is found stale by
        // its process id.
        s_lock->setStaleLockTime(0);
    }
    return !s_lock->tryLock(0);
}

void SingleInstance::release() {
    if (s_lock) {
        s_lock->unlock();
        delete s_lock;
        s_lock = nullptr;
    }
}
