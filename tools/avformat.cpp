// avformat.dll: the converter adapter. Takes the converter command line as the conversion
// engine writes it, runs the system's ffmpeg (found on PATH) with the translated arguments (see
// FFmpegCommand.h), relays ffmpeg's output with every progress time in seconds, and exits with
// ffmpeg's exit status (128 + the signal number when ffmpeg was ended by a signal, 127 when it
// could not be run).
//
// ffmpeg never outlives the adapter: SIGTERM, SIGINT and SIGHUP are passed on to it (SIGKILL
// follows when it has not ended after a grace), and it is started with PR_SET_PDEATHSIG set to
// SIGKILL, so that it dies with the adapter even when the adapter is killed outright.
#include "ChildProcess.h"
#include "FFmpegCommand.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned StopGraceSeconds = 3;
constexpr size_t ReadBytes = 4096;
// Output without a line end is passed on unchanged once this much is held back.
constexpr size_t HoldLimit = 16384;

// Runs ffmpeg and calls relay with each piece of its output until the output ends; returns its
// exit status.
template <typename Relay>
int runFfmpeg(const std::vector<std::string>& arguments, bool withErrors, Relay relay) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ChildProcess::Say(std::string("avformat.dll: cannot make a pipe: ") + std::strerror(errno) +
                          "\n");
        return 127;
    }
    const pid_t pid = ChildProcess::Start("avformat.dll", "ffmpeg", arguments, fds[1],
                                          withErrors ? fds[1] : ChildProcess::DevNull);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        ChildProcess::Say(std::string("avformat.dll: cannot start ffmpeg: ") +
                          std::strerror(errno) + "\n");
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
    return ChildProcess::Wait(pid);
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
        if (!ChildProcess::WriteAll(STDERR_FILENO, text.data(), text.size())) {
            // Nobody reads any more: the conversion is of no use to anyone.
            mReaderGone = true;
            const pid_t child = ChildProcess::Running();
            if (child > 0)
                kill(child, SIGTERM);
        }
    }

    std::string mHeld;
    bool mReaderGone = false;
};

} // namespace

int main(int argc, char** argv) {
    ChildProcess::InstallStopForwarding(StopGraceSeconds);
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    const bool amr = FFmpegCommand::NamesAmrEncoder(arguments) && haveEncoder("libopencore_amrnb");
    if (ChildProcess::StopSignal())
        return 128 + ChildProcess::StopSignal();
    const std::vector<std::string> ffmpegArguments = FFmpegCommand::Translate(arguments, amr);
    ChildProcess::Say("avformat.dll: ffmpeg " + FFmpegCommand::DisplayText(ffmpegArguments) + "\n");

    Relay relay;
    const int status = runFfmpeg(
        ffmpegArguments, true, [&relay](const char* data, size_t size) { relay.add(data, size); });
    relay.finish();
    return status;
}
