#pragma once

#include <QString>

class QLockFile;

// Tells whether another instance of the application runs for this user. The first caller
// takes a lock in the user's runtime folder and keeps it for the rest of the run, so asking
// again from the running instance keeps answering false.
class SingleInstance {
public:
    static bool anotherInstanceRunning();
    static QString lockPath();
    // Gives up the lock (tests that start several instances in one process).
    static void release();

private:
    static QLockFile* s_lock;
};
