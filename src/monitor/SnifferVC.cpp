#include "monitor/SnifferVC.h"

#include "app/StartInitial.h"

#include <QCoreApplication>
#include <QLibrary>
#include <cstdint>

SnifferVC::SnifferVC(QObject* parent) : QObject(parent) {}

SnifferVC::~SnifferVC()
{
    if (m_sniffing)
        callHook(false);
}

void SnifferVC::setSniffing(bool sniffing)
{
    m_sniffing = sniffing;
    callHook(sniffing);
}

bool SnifferVC::callHook(bool start)
{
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
