#include "support/TransferThreadCall.h"

#include "download/TransferThread.h"

#include <QObject>
#include <QThread>

void TransferThreadCall::run(const std::function<void()>& work) {
    // A context of its own in the thread, gone again once the work has run.
    auto* context = new QObject;
    context->moveToThread(TransferThread::thread());
    QMetaObject::invokeMethod(
        context,
        [context, &work] {
            work();
            context->deleteLater();
        },
        Qt::BlockingQueuedConnection);
}
