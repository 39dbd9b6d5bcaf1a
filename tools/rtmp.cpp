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
#include "ChildProcess.h"
#include "FlvTimeline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Shorter than the console runner's own grace, so that a stopped rtmpdump is ended from here.
constexpr unsigned StopGraceSeconds = 2;
// rtmpdump's exit status for a download that ended early.
constexpr int RtmpdumpIncomplete = 2;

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
    ChildProcess::InstallStopForwarding(StopGraceSeconds);
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    const pid_t pid = ChildProcess::Start("rtmp.dll", "rtmpdump", arguments, ChildProcess::Inherit,
                                          ChildProcess::Inherit);
    if (pid < 0) {
        ChildProcess::Say(std::string("rtmp.dll: cannot start rtmpdump: ") + std::strerror(errno) +
                          "\n");
        return 127;
    }
    const int status = ChildProcess::Wait(pid);
    // A stopped download is never called complete, whatever the file holds.
    if (ChildProcess::StopSignal() || status != RtmpdumpIncomplete)
        return status;

    const std::string file = outputFile(arguments);
    if (file.empty() || file == "-")
        return status;
    const FlvTimeline::Summary saved = FlvTimeline::Read(file);
    if (!FlvTimeline::SavedWhole(saved))
        return status;
    ChildProcess::Say("rtmp.dll: the stream was saved whole (" + seconds(saved.endSeconds) +
                      " of " + seconds(saved.durationSeconds) + " seconds)\nDownload complete\n");
    return 0;
}
