#pragma once
// Polls a condition until it holds or a limit passes, for tests that wait on another process (a bus daemon,
// a mock service). Tests on a wx event loop use PumpUntil (EventLoop.h), which turns the loop meanwhile.
#include <chrono>
#include <thread>

namespace test {

template <typename Pred>
bool PollUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace test
