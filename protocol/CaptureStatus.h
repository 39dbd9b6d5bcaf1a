#pragma once

// How the capture helper's start ends: its exit status when it cannot start, the number in its
// "ERROR <status> <reason>" start-up line, and what StartHook returns.
namespace capture {

enum Status : int {
    StatusOk = 0,
    StatusNotStarted = 1,    // the helper is missing or could not be run
    StatusUsage = 2,         // wrong arguments
    StatusNoPermission = 3,  // not allowed to capture: no CAP_NET_RAW
    StatusNoInterface = 4,   // the interface does not exist, is down or cannot be read
    StatusNoReceiver = 5,    // the application's receiver socket cannot be reached
    StatusCaptureFailed = 6, // any other failure of the capture
};

} // namespace capture
