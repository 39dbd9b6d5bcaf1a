#include "support/PrivateNetwork.h"

namespace {

// Linked into every test that serves or captures on loopback: it moves the test into a network
// of its own before main runs, and so before any thread exists, so that no other process on
// the machine probes its servers or shows up in its captures. Where namespaces are not allowed
// the test runs in the machine's network, as it would without this.
[[maybe_unused]] const bool g_entered = PrivateNetwork::enter().isEmpty();

} // namespace
