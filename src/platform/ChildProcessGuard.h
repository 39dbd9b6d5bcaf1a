#pragma once

// What the engines need from the system to run outside programs as children: the part of a
// launch that is not portable.
namespace ChildProcessGuard {

// Runs in the child between fork and exec: the child gets SIGTERM when the application ends,
// however it ends, which lets a launcher end its own children in turn.
void endWithParent();

// Whether a pipe can be made now: 0 when it can, else the system's error number. A launch that
// cannot make its output pipe is told apart from a missing program by trying first.
int pipeError();

} // namespace ChildProcessGuard
