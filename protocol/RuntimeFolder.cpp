/*
 * Works out the user's private runtime folder and checks that it can be used. The path comes from
 * XDG_RUNTIME_DIR, else TMPDIR, else /tmp. An environment variable counts only when it is
 * absolute, and XDG_RUNTIME_DIR also only when it is an existing directory. find fills path even
 * when a check fails, and puts the first failed check in error. receiverFolder and
 * receiverSocketPath call find without making anything and turn any error into an empty string, so
 * their callers only test for emptiness.
 */
#include "RuntimeFolder.h"

#include "ReceiverFrame.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The absolute path without empty, "." and ".." parts and without a trailing slash ("" for the
// root), so that every program spells the same folder the same way.
std::string cleanAbsolute(const std::string& path) {
    // Example: "/run//user/./1000/../5/" gives the parts run, user, 5 and the result
    // "/run/user/5". ".." at the root is dropped, and "/" gives "".
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The test is <= rather than < so that the part after the last slash is read too. Once that
    // part is read, at passes the size and the loop ends.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string clean;
    for (const std::string& part : parts)
        clean += '/' + part;
    return clean;
}

bool isDirectory(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A relative variable is ignored: the programs that meet in the folder run in different
// working folders.
const char* absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails the first-character test too, so it is treated like an unset variable.
    return value && value[0] == '/' ? value : nullptr;
}

} // namespace

std::string RuntimeFolder::location() {
    const char* runtime = absoluteVariable("XDG_RUNTIME_DIR");
    // The folder is used only when XDG_RUNTIME_DIR already exists as a directory; otherwise the
    // code falls through to the temporary folder.
    if (runtime && isDirectory(runtime))
        return cleanAbsolute(runtime) + "/tessaly";
    const char* temp = absoluteVariable("TMPDIR");
    // The uid keeps users apart in a shared temporary folder. Example: TMPDIR unset and uid 1000
    // give "/tmp/tessaly-1000".
    return cleanAbsolute(temp ? temp : "/tmp") + "/tessaly-" + std::to_string(::getuid());
}

RuntimeFolder RuntimeFolder::find(bool make) {
    RuntimeFolder result;
    result.path = location();
    const char* native = result.path.c_str();
    // EEXIST is accepted because the folder may already be there. The checks below decide whether
    // it can be used.
    if (make && ::mkdir(native, 0700) != 0 && errno != EEXIST) {
        result.error = "The runtime folder \"" + result.path + "\" cannot be made (" +
                       std::strerror(errno) + ").";
        return result;
    }
    struct stat info {};
    // lstat does not follow a link, so a symbolic link in the folder's place fails the directory
    // test instead of leading elsewhere.
    if (::lstat(native, &info) != 0) {
        result.error =
            "The runtime folder \"" + result.path + "\" does not exist (is Tessaly running?).";
    } else if (!S_ISDIR(info.st_mode)) {
        result.error = "\"" + result.path +
                       "\" is not a folder (a link or a file is in the place of Tessaly's runtime "
                       "folder).";
    } else if (info.st_uid != ::getuid()) {
        result.error = "The runtime folder \"" + result.path + "\" belongs to another user (uid " +
                       std::to_string(info.st_uid) +
                       "). Remove it, or set XDG_RUNTIME_DIR to a folder of your own.";
    } else if ((info.st_mode & 077) != 0 && (!make || ::chmod(native, 0700) != 0)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        result.error = "The runtime folder \"" + result.path + "\" is open to other users (mode " +
                       mode + ").";
    }
    return result;
}

std::string receiverFolder() {
    const RuntimeFolder folder = RuntimeFolder::find(false);
    return folder.error.empty() ? folder.path : std::string();
}

std::string receiverSocketPath() {
    const std::string folder = receiverFolder();
    // The socket name is appended only when the folder passed every check.
    return folder.empty() ? folder : folder + '/' + ReceiverFrame::SocketName;
}
