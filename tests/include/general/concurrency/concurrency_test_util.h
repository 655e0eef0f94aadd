// concurrency_test_util.h - small helpers shared by the concurrency tests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace ConcurrencyTest {

/// Polls cond every millisecond for at most limitMs; true as soon as it holds.
inline bool WaitUntil(const std::function<bool()>& cond, int limitMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Milliseconds a call took.
inline double MillisecondsOf(const std::function<void()>& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace ConcurrencyTest
