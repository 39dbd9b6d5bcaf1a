#pragma once

#include <QString>

#include <functional>

// Application-wide values fixed at start-up, and the start-up road itself.
namespace Startup {

// Monitored extensions for this run, ";"-separated, each with its dot.
extern QString MonitoredFileTypes;
extern const QString DefaultMonitoredFileTypes;

// Ends the process with code once the event loop runs (the handler lets a test watch it).
void EndProcess(int code);
void setEndProcessHandler(std::function<void(int)> handler);

// The process entry: returns the exit code when the process must end at once, or -1 when the
// event loop should run.
int Main();

} // namespace Startup
