// avformat.dll: the converter adapter. Takes the converter command line as the conversion
// engine writes it, runs the system's ffmpeg (found on PATH) with the translated arguments (see
// FFmpegCommand.h), relays ffmpeg's output with every progress time in seconds, and exits with
// ffmpeg's exit status (128 + the signal number when ffmpeg was ended by a signal, 127 when it
// could not be run).
//
// ffmpeg never outlives the adapter: SIGTERM, SIGINT and SIGHUP are passed on to it (SIGKILL
// follows when it has not ended after a grace), and it is started with PR_SET_PDEATHSIG set to
// SIGKILL, so that it dies with the adapter even when the adapter is killed outright.
#include "convert/FFmpegCommand.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned StopGraceSeconds = 3;
constexpr size_t ReadBytes = 4096;
// Output without a line end is passed on unchanged once this much is held back.
constexpr size_t HoldLimit = 16384;

volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gStopSignal = 0;

void onStop(int signal) {
    gStopSignal = signal;
    const pid_t child = gChild;
    if (child > 0) {
        kill(child, signal);
        alarm(StopGraceSeconds);
    }
}

void onAlarm(int) {
    const pid_t child = gChild;
    if (child > 0)
        kill(child, SIGKILL);
}

const int StopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void installHandlers() {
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

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

void say(const std::string& text) {
    writeAll(STDERR_FILENO, text.data(), text.size());
}

// Starts ffmpeg with the arguments, its standard output and error going to outFd and its
// standard input reading nothing. Returns the child's id, or -1.
pid_t startFfmpeg(const std::vector<std::string>& arguments, int outFd, bool withErrors) {
    std::vector<char*> argv;
    static char program[] = "ffmpeg";
    argv.push_back(program);
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    sigset_t stops, previous;
    sigemptyset(&stops);
    for (int s : StopSignals)
        sigaddset(&stops, s);
    sigprocmask(SIG_BLOCK, &stops, &previous);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_DFL;
        for (int s : StopSignals)
            sigaction(s, &action, nullptr);
        sigaction(SIGALRM, &action, nullptr);
        sigaction(SIGPIPE, &action, nullptr);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The adapter may have ended before the line above took effect.
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        dup2(outFd, STDOUT_FILENO);
        dup2(withErrors ? outFd : null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        const std::string message =
            std::string("avformat.dll: cannot run ffmpeg: ") + std::strerror(errno) + "\n";
        writeAll(outFd, message.data(), message.size());
        _exit(127);
    }
    if (pid > 0) {
        gChild = pid;
        // A stop that came before the child existed is passed on now.
        if (gStopSignal) {
            kill(pid, gStopSignal);
            alarm(StopGraceSeconds);
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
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

// Runs ffmpeg and calls relay with each piece of its output until the output ends; returns its
// exit status.
template <typename Relay>
int runFfmpeg(const std::vector<std::string>& arguments, bool withErrors, Relay relay) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        say(std::string("avformat.dll: cannot make a pipe: ") + std::strerror(errno) + "\n");
        return 127;
    }
    const pid_t pid = startFfmpeg(arguments, fds[1], withErrors);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        say(std::string("avformat.dll: cannot start ffmpeg: ") + std::strerror(errno) + "\n");
        return 127;
    }
    char buffer[ReadBytes];
    while (true) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        relay(buffer, size_t(n));
    }
    close(fds[0]);
    return waitFor(pid);
}

bool haveEncoder(const std::string& name) {
    std::string list;
    runFfmpeg({"-hide_banner", "-encoders"}, false,
              [&list](const char* data, size_t size) { list.append(data, size); });
    return FFmpegCommand::ListsEncoder(list, name);
}

// Passes ffmpeg's output on, complete lines at a time so that a progress time is never cut.
class Relay {
public:
    void add(const char* data, size_t size) {
        mHeld.append(data, size);
        const size_t end = mHeld.find_last_of("\r\n");
        if (end != std::string::npos) {
            send(FFmpegCommand::SecondsProgress(std::string_view(mHeld).substr(0, end + 1)));
            mHeld.erase(0, end + 1);
        } else if (mHeld.size() > HoldLimit) {
            send(mHeld);
            mHeld.clear();
        }
    }
    void finish() {
        send(FFmpegCommand::SecondsProgress(mHeld));
        mHeld.clear();
    }

private:
    void send(const std::string& text) {
        if (mReaderGone || text.empty())
            return;
        if (!writeAll(STDERR_FILENO, text.data(), text.size())) {
            // Nobody reads any more: the conversion is of no use to anyone.
            mReaderGone = true;
            const pid_t child = gChild;
            if (child > 0)
                kill(child, SIGTERM);
        }
    }

    std::string mHeld;
    bool mReaderGone = false;
};

} // namespace

int main(int argc, char** argv) {
    installHandlers();
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    const bool amr = FFmpegCommand::NamesAmrEncoder(arguments) && haveEncoder("libopencore_amrnb");
    if (gStopSignal)
        return 128 + gStopSignal;
    const std::vector<std::string> ffmpegArguments = FFmpegCommand::Translate(arguments, amr);
    say("avformat.dll: ffmpeg " + FFmpegCommand::DisplayText(ffmpegArguments) + "\n");

    Relay relay;
    const int status = runFfmpeg(
        ffmpegArguments, true, [&relay](const char* data, size_t size) { relay.add(data, size); });
    relay.finish();
    return status;
}
