#include "monitor/TrafficMonitor.h"

#include "monitor/MessageReceiver.h"

#include "protocol/CaptureStatus.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <cstdint>

TrafficMonitor::TrafficMonitor(const QString& folder, QObject* parent)
    : TrafficMonitor(folder, MessageReceiver::socketPath(), parent) {}

TrafficMonitor::TrafficMonitor(const QString& folder, const QString& socketPath, QObject* parent)
    : QObject(parent), m_folder(folder), m_receiver(new MessageReceiver(this)) {
    // Relayed as they come: nothing is filtered, buffered or queued on the way.
    connect(m_receiver, &MessageReceiver::headerTextReceived, this,
            &TrafficMonitor::headerTextReceived);
    connect(m_receiver, &MessageReceiver::contentTypeReceived, this,
            &TrafficMonitor::contentTypeReceived);
    // A receiver that cannot listen (another instance holds the socket) just receives nothing.
    m_receiver->listen(socketPath);
}

TrafficMonitor::~TrafficMonitor() {
    if (m_capturing)
        callHook(false);
    delete m_receiver;
    m_receiver = nullptr;
}

void TrafficMonitor::setCapturing(bool capturing) {
    m_capturing = capturing;
    callHook(capturing);
}

bool TrafficMonitor::callHook(bool start) {
    QLibrary core(m_folder + QStringLiteral("Core.dll"));
    if (!core.load()) {
        if (start)
            reportFailure(core.errorString());
        return false;
    }
    if (!start) {
        using EndFn = int32_t (*)();
        if (auto fn = reinterpret_cast<EndFn>(core.resolve("EndHook")))
            fn();
        return true;
    }
    // Without a listening receiver the helper would deliver to nobody, or to another
    // instance's socket.
    if (!m_receiver->isListening()) {
        reportFailure(QStringLiteral("The receiver for captured traffic could not be opened at %1.")
                          .arg(m_receiver->listeningPath().isEmpty()
                                   ? MessageReceiver::socketPath()
                                   : m_receiver->listeningPath()));
        return false;
    }
    using PathFn = void (*)(const char*);
    if (auto fn = reinterpret_cast<PathFn>(core.resolve("SetReceiverPath")))
        fn(QFile::encodeName(m_receiver->listeningPath()).constData());
    using StartFn = int32_t (*)(int32_t);
    using ErrorFn = const char* (*)();
    auto startHook = reinterpret_cast<StartFn>(core.resolve("StartHook"));
    if (!startHook)
        return false;
    const int32_t status = startHook(int32_t(QCoreApplication::applicationPid()));
    if (status != capture::StatusOk) {
        QString reason;
        if (auto error = reinterpret_cast<ErrorFn>(core.resolve("HookError")))
            reason = QString::fromLocal8Bit(error());
        if (status == capture::StatusNoPermission)
            reason +=
                QStringLiteral(" Grant the capture helper its one privilege with: sudo setcap "
                               "cap_net_raw=eip %1tessaly-capture")
                    .arg(m_folder);
        reportFailure(reason.trimmed());
        return false;
    }
    // QLibrary keeps the library loaded for the process; unloading it here would end a
    // capture helper the library started.
    return true;
}

void TrafficMonitor::reportFailure(const QString& reason) {
    // Said once per run: a monitor that sees nothing must not look active.
    if (m_failureReported)
        return;
    m_failureReported = true;
    emit captureFailed(reason);
}
