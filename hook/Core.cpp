// The capture hook library. The application loads it from its own folder and switches
// capture on and off through these two entry points.
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) int32_t StartHook(int32_t processId)
{
    (void)processId;
    return 0;
}

__attribute__((visibility("default"))) int32_t EndHook()
{
    return 0;
}
}
