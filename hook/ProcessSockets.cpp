/*
 * Answers whether a process holds a socket with a given inode by reading the symlinks in its
 * /proc/PID/fd folder. The constructor opens the folder once and keeps the DIR; each holds() call
 * rewinds it and compares every link with "socket:[INODE]" for either inode.
 */
#include "ProcessSockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace capture {

ProcessSockets::ProcessSockets(long pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    // O_DIRECTORY makes the open fail on a non-directory, and O_CLOEXEC keeps the descriptor from
    // crossing an exec.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    m_dir = fdopendir(fd);
    // When fdopendir fails the descriptor has no DIR owning it, so it is closed here; m_dir stays
    // null and holds() returns false.
    if (!m_dir)
        close(fd);
}

ProcessSockets::~ProcessSockets() {
    if (m_dir)
        closedir(m_dir);
}

bool ProcessSockets::holds(std::uint64_t first, std::uint64_t second) {
    if (!m_dir || (first == 0 && second == 0))
        return false;
    // Rewinding makes each call list the process's current descriptors rather than continue the
    // last scan.
    rewinddir(m_dir);
    // A socket's link reads "socket:[INODE]".
    char wanted[2][40] = {};
    std::snprintf(wanted[0], sizeof wanted[0], "socket:[%llu]",
                  static_cast<unsigned long long>(first));
    std::snprintf(wanted[1], sizeof wanted[1], "socket:[%llu]",
                  static_cast<unsigned long long>(second));
    char target[64];
    while (const dirent* entry = readdir(m_dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // readlinkat adds no terminator, so one byte is kept free for it; a longer target is cut
        // short and cannot match.
        const ssize_t length = readlinkat(dirfd(m_dir), entry->d_name, target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        if ((first != 0 && std::strcmp(target, wanted[0]) == 0) ||
            (second != 0 && std::strcmp(target, wanted[1]) == 0))
            return true;
    }
    return false;
}

} // namespace capture
