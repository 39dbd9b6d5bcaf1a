#pragma once

#include <QString>

// A network namespace of the test's own, with only its loopback interface, up: a capture on
// "lo" then sees this test's traffic and nobody else's, and nobody sees the test's.
namespace PrivateNetwork {

// Moves the calling process (and the children it starts later) into a fresh network namespace;
// as another user than root, inside a user namespace that maps it to root. Call it first in
// main, before any thread starts. "" on success (or when done already), else why it could not
// be done.
QString enter();

} // namespace PrivateNetwork
