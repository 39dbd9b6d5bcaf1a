#pragma once

class QString;

// The converter processes of this user that outlive their jobs: those running this
// installation's converter only, never another installation's (or another test's) of the same
// name. A job's converter is its own
// child; one left behind by a job that was stopped hard, or by an earlier run of the program, is
// ended when the application exits so it cannot keep writing into a download folder.
class LeftoverConverters {
public:
    // Ends them one by one. Bounded: a converter that cannot be ended must not hold the exit
    // forever.
    static void end(const QString& appFolder);
};
