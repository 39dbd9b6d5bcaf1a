// The capture hook library. The application loads it from its own folder and switches capture
// on and off through StartHook and EndHook; the capturing itself happens in the helper
// tessaly-capture beside this library, the only part that holds a capture privilege.
//
// StartHook returns 0 once the helper captures, otherwise one of the statuses of
// protocol/CaptureStatus.h; HookError() then tells why, in a sentence. SetReceiverPath names the
// receiver socket; without it the helper writes to the application's default one.
// TESSALY_CAPTURE_INTERFACE, when set, names the one interface to capture on (default: all).
#include "protocol/CaptureStatus.h"
#include "protocol/ReceiverFrame.h"
#include "protocol/RuntimeFolder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* HelperName = "tessaly-capture";
// The helper answers within this time once it can capture (or cannot).
constexpr int StartTimeoutMs = 5000;
// How long a helper gets to end after SIGTERM before it is killed.
constexpr int StopGraceMs = 1000;
// The status pipe's end in the helper.
constexpr int StatusFd = 3;

std::mutex g_lock;
pid_t g_helper = 0;
std::string g_receiverPath;
std::string g_error;

std::int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The helper beside this library.
std::string HelperPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&HelperPath), &info) || !info.dli_fname)
        return std::string();
    std::string library = info.dli_fname;
    const std::size_t slash = library.rfind('/');
    if (slash == std::string::npos)
        return std::string("./") + HelperName;
    return library.substr(0, slash + 1) + HelperName;
}

// Reaps the helper if it has ended; true while it runs.
bool HelperRunning() {
    if (g_helper <= 0)
        return false;
    int status = 0;
    const pid_t reaped = waitpid(g_helper, &status, WNOHANG);
    if (reaped == 0)
        return true;
    g_helper = 0;
    return false;
}

void StopHelper() {
    if (!HelperRunning())
        return;
    kill(g_helper, SIGTERM);
    const std::int64_t deadline = NowMs() + StopGraceMs;
    while (NowMs() < deadline) {
        int status = 0;
        const pid_t reaped = waitpid(g_helper, &status, WNOHANG);
        if (reaped == g_helper || (reaped < 0 && errno != EINTR)) {
            g_helper = 0;
            return;
        }
        usleep(5000);
    }
    kill(g_helper, SIGKILL);
    while (waitpid(g_helper, nullptr, 0) < 0 && errno == EINTR) {
    }
    g_helper = 0;
}

// Reads the helper's start-up line: "OK" or "ERROR <status> <reason>".
int AwaitStart(int fd, std::string& reason) {
    std::string line;
    const std::int64_t deadline = NowMs() + StartTimeoutMs;
    while (line.find('\n') == std::string::npos && line.size() < 4096) {
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) {
            reason = "the capture helper did not start in time";
            return capture::StatusCaptureFailed;
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the helper ended without a word
        line.append(buffer, std::size_t(n));
    }
    line = line.substr(0, line.find('\n'));
    if (line == "OK")
        return capture::StatusOk;
    if (line.rfind("ERROR ", 0) == 0) {
        char* end = nullptr;
        const long status = std::strtol(line.c_str() + 6, &end, 10);
        reason = end && *end == ' ' ? std::string(end + 1) : std::string();
        if (reason.empty())
            reason = "the capture helper could not start";
        return status > 0 && status < 100 ? int(status) : capture::StatusCaptureFailed;
    }
    reason = "the capture helper ended at start";
    return capture::StatusNotStarted;
}

int Start(std::int32_t processId) {
    // The default receiver is trusted only in a runtime folder that is the user's alone: the
    // helper hands it every header text, cookies and all.
    std::string receiver = g_receiverPath;
    if (receiver.empty()) {
        const RuntimeFolder folder = RuntimeFolder::find(false);
        if (!folder.error.empty()) {
            g_error = folder.error;
            return capture::StatusNoReceiver;
        }
        receiver = folder.path + '/' + ReceiverFrame::SocketName;
    }
    const std::string helper = HelperPath();
    if (helper.empty() || access(helper.c_str(), X_OK) != 0) {
        g_error = "the capture helper " + (helper.empty() ? std::string(HelperName) : helper) +
                  " is missing";
        return capture::StatusNotStarted;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        g_error = std::string("cannot start the capture helper: ") + std::strerror(errno);
        return capture::StatusNotStarted;
    }
    // Kept clear of the helper's status descriptor so that dup2 always makes a fresh one.
    for (int& fd : pipeFds) {
        if (fd <= StatusFd) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, StatusFd + 1);
            close(fd);
            fd = moved;
        }
    }
    if (pipeFds[0] < 0 || pipeFds[1] < 0) {
        for (const int fd : pipeFds) {
            if (fd >= 0)
                close(fd);
        }
        g_error = "cannot start the capture helper: no descriptors left";
        return capture::StatusNotStarted;
    }

    std::vector<std::string> args = {helper,
                                     "--socket",
                                     receiver,
                                     "--pid",
                                     std::to_string(processId),
                                     "--status-fd",
                                     std::to_string(StatusFd)};
    const char* interface = std::getenv("TESSALY_CAPTURE_INTERFACE");
    if (interface && *interface) {
        args.push_back("-i");
        args.push_back(interface);
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], StatusFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Whatever the application did with its own signals, the helper starts with none blocked
    // and SIGTERM (how EndHook stops it) at its default.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        g_error = "cannot start the capture helper " + helper + ": " + std::strerror(spawned);
        return capture::StatusNotStarted;
    }
    g_helper = pid;

    std::string reason;
    const int status = AwaitStart(pipeFds[0], reason);
    close(pipeFds[0]);
    if (status != capture::StatusOk) {
        StopHelper();
        g_error = reason;
        return status;
    }
    return capture::StatusOk;
}

} // namespace

extern "C" {

// Starts capturing for the application processId: the helper ends by itself when that process
// is gone or its receiver closes. A call while the helper runs changes nothing.
__attribute__((visibility("default"))) std::int32_t StartHook(std::int32_t processId) {
    const std::lock_guard<std::mutex> lock(g_lock);
    g_error.clear();
    if (HelperRunning())
        return capture::StatusOk;
    return Start(processId);
}

// Stops the helper; harmless when none runs.
__attribute__((visibility("default"))) std::int32_t EndHook() {
    const std::lock_guard<std::mutex> lock(g_lock);
    StopHelper();
    return 0;
}

// The receiver socket the next StartHook hands the helper; null or "" for the default one.
__attribute__((visibility("default"))) void SetReceiverPath(const char* path) {
    const std::lock_guard<std::mutex> lock(g_lock);
    g_receiverPath = path ? path : "";
}

// Why the last StartHook failed; "" after a successful one. Valid until the next call.
__attribute__((visibility("default"))) const char* HookError() {
    const std::lock_guard<std::mutex> lock(g_lock);
    return g_error.c_str();
}
}
