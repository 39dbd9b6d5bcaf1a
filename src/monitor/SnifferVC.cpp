#include "monitor/SnifferVC.h"

#include "app/StartInitial.h"
#include "monitor/frmMessage.h"

#include <QCoreApplication>
#include <QLibrary>
#include <cstdint>

SnifferVC::SnifferVC(QObject* parent) : SnifferVC(frmMessage::SocketPath(), parent) {}

SnifferVC::SnifferVC(const QString& socketPath, QObject* parent)
    : QObject(parent), mfrmMessage(new frmMessage(this)) {
    // Relayed as they come: nothing is filtered, buffered or queued on the way.
    connect(mfrmMessage, &frmMessage::mOnPacket, this, &SnifferVC::OnPacket);
    connect(mfrmMessage, &frmMessage::mOnContentType, this, &SnifferVC::OnContentType);
    // A receiver that cannot listen (another instance holds the socket) just receives nothing.
    mfrmMessage->Listen(socketPath);
}

SnifferVC::~SnifferVC() {
    if (m_sniffing)
        callHook(false);
    delete mfrmMessage;
    mfrmMessage = nullptr;
}

void SnifferVC::setSniffing(bool sniffing) {
    m_sniffing = sniffing;
    callHook(sniffing);
}

bool SnifferVC::callHook(bool start) {
    // The hook's results are not examined: a hook that cannot start simply delivers nothing.
    QLibrary core(StartInitial::AppFolder() + QStringLiteral("Core.dll"));
    if (!core.load())
        return false;
    if (start) {
        using StartFn = int32_t (*)(int32_t);
        if (auto fn = reinterpret_cast<StartFn>(core.resolve("StartHook")))
            fn(int32_t(QCoreApplication::applicationPid()));
    } else {
        using EndFn = int32_t (*)();
        if (auto fn = reinterpret_cast<EndFn>(core.resolve("EndHook")))
            fn();
    }
    // QLibrary keeps the library loaded for the process; unloading it here would end a
    // capture helper the library started.
    return true;
}
