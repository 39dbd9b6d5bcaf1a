/*
 * Keeps one lazily started worker thread, a context object living in it, and a mutex-guarded set
 * of adopted root objects. thread() creates and starts it on the first call and registers
 * shutdown() to run as the application object is destroyed. adopt() moves a root in and tracks it
 * until it is destroyed, release() schedules its deletion there, and shutdown() deletes the
 * remaining roots inside the thread before stopping and freeing it.
 */
#include "download/TransferThread.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSet>
#include <QThread>

namespace {

QThread* gThread = nullptr;
// Lives in the thread, as the target of the calls made to it.
QObject* gContext = nullptr;
QMutex gMutex;
QSet<QObject*> gRoots;

} // namespace

QThread* TransferThread::thread() {
    if (!gThread) {
        gThread = new QThread;
        gThread->setObjectName(QStringLiteral("transfers"));
        gContext = new QObject;
        gContext->moveToThread(gThread);
        gThread->start();
        qAddPostRoutine(&TransferThread::shutdown);
    }
    return gThread;
}

void TransferThread::adopt(QObject* root) {
    root->moveToThread(thread());
    {
        QMutexLocker lock(&gMutex);
        gRoots.insert(root);
    }
    QObject::connect(root, &QObject::destroyed, [](QObject* gone) {
        QMutexLocker lock(&gMutex);
        gRoots.remove(gone);
    });
}

void TransferThread::release(QObject* root) {
    if (!root || !gThread)
        return;
    root->deleteLater();
}

QList<QObject*> TransferThread::roots() {
    QMutexLocker lock(&gMutex);
    return gRoots.values();
}

void TransferThread::shutdown() {
    if (!gThread)
        return;
    QMetaObject::invokeMethod(
        gContext,
        [] {
            // Copied under the lock and deleted outside it, because each deletion's destroyed
            // handler takes gMutex again to remove itself from gRoots.
            QSet<QObject*> roots;
            {
                QMutexLocker lock(&gMutex);
                roots = gRoots;
            }
            qDeleteAll(roots);
        },
        Qt::BlockingQueuedConnection);
    // Deferred deletions are carried out as the thread finishes.
    gContext->deleteLater();
    gThread->quit();
    gThread->wait();
    delete gThread;
    gThread = nullptr;
    gContext = nullptr;
}
