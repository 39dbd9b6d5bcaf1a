// rtmp.dll: the RTMP downloader. Runs the system's rtmpdump (found on PATH) with its own
// arguments, unchanged, as an argument vector; rtmpdump writes straight into this program's
// standard output and error, and this program exits with rtmpdump's exit status (128 + the
// signal number when rtmpdump was ended by a signal, 127 when it could not be run).
//
// One correction: rtmpdump calls a stream incomplete (exit status 2, "Download may be
// incomplete") whenever the server closes it without a play-complete status and the last
// timestamp falls short of the announced duration by a frame, which is how nginx's RTMP module
// ends every whole file. When the saved file shows that it was saved whole -- no tag cut off and
// its audio and video reaching the duration its onMetaData announces, see FlvTimeline.h -- this
// program says "Download complete" itself and exits with 0. A stream that was cut keeps
// rtmpdump's verdict.
//
// rtmpdump never outlives this program: SIGTERM, SIGINT and SIGHUP are passed on to it (SIGKILL
// follows when it has not ended after a grace), and it is started with PR_SET_PDEATHSIG set to
// SIGKILL, so that it dies with this program even when this program is killed outright.
#include "download/FlvTimeline.h"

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

// Shorter than the console runner's own grace, so that a stopped rtmpdump is ended from here.
constexpr unsigned StopGraceSeconds = 2;
// rtmpdump's exit status for a download that ended early.
constexpr int RtmpdumpIncomplete = 2;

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
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

void say(const std::string& text) {
    const char* data = text.data();
    size_t size = text.size();
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

// Starts rtmpdump with the arguments; its standard output and error are this program's, its
// standard input reads nothing. Returns the child's id, or -1.
pid_t startRtmpdump(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    static char program[] = "rtmpdump";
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
        // This program may have ended before the line above took effect.
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        execvp(argv[0], argv.data());
        say(std::string("rtmp.dll: cannot run rtmpdump: ") + std::strerror(errno) + "\n");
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

// The file rtmpdump writes to, as its option parser reads it ("-o F", "-oF", "--flv F",
// "--flv=F"); empty when none is named.
std::string outputFile(const std::vector<std::string>& arguments) {
    std::string file;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--")
            break;
        if ((a == "-o" || a == "--flv") && i + 1 < arguments.size())
            file = arguments[++i];
        else if (a.starts_with("--flv="))
            file = a.substr(6);
        else if (a.starts_with("-o") && a.size() > 2)
            file = a.substr(2);
    }
    return file;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    installHandlers();
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    const pid_t pid = startRtmpdump(arguments);
    if (pid < 0) {
        say(std::string("rtmp.dll: cannot start rtmpdump: ") + std::strerror(errno) + "\n");
        return 127;
    }
    const int status = waitFor(pid);
    // A stopped download is never called complete, whatever the file holds.
    if (gStopSignal || status != RtmpdumpIncomplete)
        return status;

    const std::string file = outputFile(arguments);
    if (file.empty() || file == "-")
        return status;
    const FlvTimeline::Summary saved = FlvTimeline::Read(file);
    if (!FlvTimeline::SavedWhole(saved))
        return status;
    say("rtmp.dll: the stream was saved whole (" + seconds(saved.endSeconds) + " of " +
        seconds(saved.durationSeconds) + " seconds)\nDownload complete\n");
    return 0;
}
