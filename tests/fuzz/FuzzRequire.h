#pragma once

#include <cstdio>
#include <cstdlib>

// A rule every input must keep. A broken one names itself before the crash, so that a finding
// says what it is.
#define FUZZ_REQUIRE(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
