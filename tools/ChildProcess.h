#pragma once

// Running one outside program from the small launchers (avformat.dll, rtmp.dll) so that it never
// outlives them: SIGTERM, SIGINT and SIGHUP are passed on to the child (SIGKILL follows when it
// has not ended after a grace), and the child is started with PR_SET_PDEATHSIG set to SIGKILL,
// so that it dies with its launcher even when the launcher is killed outright.
#include <string>
#include <sys/types.h>
#include <vector>

namespace ChildProcess {

// Where a child's standard stream goes: a descriptor, or one of these.
constexpr int Inherit = -1;
constexpr int DevNull = -2;

void InstallStopForwarding(unsigned graceSeconds);
// The signal that asked this launcher to stop, or 0.
int StopSignal();
// The running child (0 when none), for a launcher that must end it itself.
pid_t Running();

// Starts program (found on PATH) with arguments; its standard input reads nothing. When it
// cannot be run, "<launcher>: cannot run <program>: <reason>" goes to its output and it exits
// with 127. Returns the child's id, or -1.
pid_t Start(const char* launcher, const char* program, const std::vector<std::string>& arguments,
            int out, int err);
// The child's exit status; 128 + the signal number when a signal ended it; 127 on failure.
int Wait(pid_t pid);

bool WriteAll(int fd, const char* data, size_t size);
// Writes text to standard error.
void Say(const std::string& text);

} // namespace ChildProcess
