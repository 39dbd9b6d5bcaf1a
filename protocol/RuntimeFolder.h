#pragma once

#include <string>

// The one folder private to the user where the application keeps its receiver socket, its
// instance channel and its single-instance lock: "$XDG_RUNTIME_DIR/tessaly", else
// "tessaly-<uid>" in the temporary folder ($TMPDIR, else /tmp). Its owner and mode (0700) are
// checked every time; a folder someone else made first is an error to tell, never a reason to
// move elsewhere, so the application and the programs that reach it always meet at the same
// place. Paths are the file system's bytes.
struct RuntimeFolder {
    std::string path;
    // Why the folder cannot be used ("" when it can).
    std::string error;

    // Where the folder lies, without looking at it.
    static std::string location();
    // The application makes the folder when missing (make); the writers only look it up.
    static RuntimeFolder find(bool make);
};

// The folder the writers reach the receiver in, "" when it cannot be used.
std::string receiverFolder();
// The receiver socket in that folder, "" when the folder cannot be used.
std::string receiverSocketPath();
