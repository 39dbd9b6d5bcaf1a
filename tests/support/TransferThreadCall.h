#pragma once

#include <functional>

// Runs work in the transfer thread and waits for it: for tests that look at the engines from
// outside. The program itself never waits on that thread.
class TransferThreadCall {
public:
    static void run(const std::function<void()>& work);
};
