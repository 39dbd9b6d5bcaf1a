#pragma once

// The sockets one process holds open, by their inode, read from /proc/PID/fd. The folder is
// opened once, so a later process that reuses the number is never taken for this one.

#include <dirent.h>

#include <cstdint>

namespace capture {

class ProcessSockets {
public:
    // isOpen() tells whether the process's folder could be opened (errno says why not).
    explicit ProcessSockets(long pid);
    ~ProcessSockets();
    ProcessSockets(const ProcessSockets&) = delete;
    ProcessSockets& operator=(const ProcessSockets&) = delete;

    bool isOpen() const { return m_dir != nullptr; }

    // Whether one of the process's open files is the socket with inode `first` or `second`
    // (0: none). Reads the folder afresh each time.
    bool holds(std::uint64_t first, std::uint64_t second = 0);

private:
    DIR* m_dir = nullptr;
};

} // namespace capture
