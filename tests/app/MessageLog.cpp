// Linked into the test copy of the program only (tessaly-test, started by the tests that run the
// whole program as a child): with TESSALY_MESSAGE_LOG naming a file, every message is answered
// at once and written there. The delivered program has no such switch.
#include "support/MessageAnswers.h"

namespace {

[[maybe_unused]] const bool logging = [] {
    const QString path = qEnvironmentVariable("TESSALY_MESSAGE_LOG");
    if (!path.isEmpty())
        MessageAnswers::logTo(path);
    return true;
}();

} // namespace
