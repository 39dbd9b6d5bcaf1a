#pragma once

#include <QList>

class QObject;
class QThread;

// The one thread that runs every download engine: their network managers, file writes and
// decryption. Their owners on the user-interface thread talk to them by queued calls and hear
// from them by queued signals only. Started on first use; ended when the application ends, after
// every engine in it has been deleted there (an unfinished ".part" stays for Resume). Nothing
// here waits on the thread but the end.
class TransferThread {
public:
    static QThread* thread();
    // Moves root (without parent, in the calling thread) and its children into the thread.
    static void adopt(QObject* root);
    // Deletes root in the thread, after the calls sent to it before; nothing when the thread has
    // already ended (and deleted it).
    static void release(QObject* root);
    // The adopted roots not deleted yet; to be looked at in the thread only.
    static QList<QObject*> roots();
    // Deletes every adopted root in the thread and ends it; waits for both.
    static void shutdown();
};
