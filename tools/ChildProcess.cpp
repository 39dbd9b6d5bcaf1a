/*
 * Starts one outside program and ties its lifetime to this process. InstallStopForwarding installs
 * handlers that pass SIGTERM, SIGINT and SIGHUP on to the child recorded in gChild and arm an
 * alarm whose handler sends SIGKILL. Start forks and execs with those signals blocked, so the
 * child's id is recorded before a stop can be handled. Wait reaps the child, clears gChild and
 * cancels the alarm. The handlers and the normal flow share the three file-scope variables, so
 * forwarding only happens once InstallStopForwarding has run.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ChildProcess {

namespace {

// Written by Start and Wait and read inside the handlers, so it is a volatile sig_atomic_t that a
// handler always reads as a whole value.
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gStopSignal = 0;
unsigned gGraceSeconds = 3;

const int StopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onStop(int signal) {
    gStopSignal = signal;
    const pid_t child = gChild;
    if (child > 0) {
        kill(child, signal);
        // A later alarm replaces an earlier one, so each further stop signal starts the grace
        // again.
        alarm(gGraceSeconds);
    }
}

void onAlarm(int) {
    const pid_t child = gChild;
    if (child > 0)
        kill(child, SIGKILL);
}

} // namespace

void InstallStopForwarding(unsigned graceSeconds) {
    gGraceSeconds = graceSeconds;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onStop;
    for (int s : StopSignals)
        sigaction(s, &action, nullptr);
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, nullptr);
    // A reader that has gone away is noticed as a failed write.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

int StopSignal() {
    return gStopSignal;
}

pid_t Running() {
    return gChild;
}

pid_t Start(const char* launcher, const char* program, const std::vector<std::string>& arguments,
            int out, int err) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    sigset_t stops, previous;
    sigemptyset(&stops);
    for (int s : StopSignals)
        sigaddset(&stops, s);
    // While these are blocked, a stop arriving between fork and the recording of gChild stays
    // pending until the mask is restored below, and is then handled with the child's id already
    // known.
    sigprocmask(SIG_BLOCK, &stops, &previous);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        // Between fork and exec the child still has the parent's handlers, and an ignored SIGPIPE
        // would survive exec, so all are reset before the inherited mask is lifted; a pending stop
        // then ends the child.
        action.sa_handler = SIG_DFL;
        for (int s : StopSignals)
            sigaction(s, &action, nullptr);
        sigaction(SIGALRM, &action, nullptr);
        sigaction(SIGPIPE, &action, nullptr);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The launcher may have ended before the line above took effect.
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        if (out >= 0)
            dup2(out, STDOUT_FILENO);
        if (err >= 0)
            dup2(err, STDERR_FILENO);
        else if (err == DevNull && null >= 0)
            dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        const std::string message =
            std::string(launcher) + ": cannot run " + program + ": " + std::strerror(errno) + "\n";
        // Goes to the given output when there is one, so whoever reads that pipe sees why nothing
        // ran.
        WriteAll(out >= 0 ? out : STDERR_FILENO, message.data(), message.size());
        _exit(127);
    }
    if (pid > 0) {
        gChild = pid;
        // A stop that came before the child existed is passed on now.
        if (gStopSignal) {
            kill(pid, gStopSignal);
            alarm(gGraceSeconds);
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    // The handlers are installed without SA_RESTART, so a stop or alarm can interrupt waitpid and
    // it has to be retried.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    gChild = 0;
    alarm(0);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 127;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data += n;
        // A partial write only moves past the bytes that were written, and the loop writes the
        // rest.
        size -= size_t(n);
    }
    return true;
}

void Say(const std::string& text) {
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

} // namespace ChildProcess
