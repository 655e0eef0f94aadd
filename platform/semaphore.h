// semaphore.h - a counting semaphore whose waits give way to a stop request.
//
// Up to 0x7FFFFFFF units. A wait on a thread that was asked to stop (Platform::RequestThreadStop)
// returns false at once instead of taking a unit, so a stopped thread never sleeps here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Platform {

/// Counting semaphore on a mutex and a condition variable.
class KernelSemaphore {
public:
    static constexpr std::int64_t maxCount = 0x7FFFFFFF; ///< most units it can hold

    explicit KernelSemaphore(std::int64_t initial = 0) noexcept;
    KernelSemaphore(const KernelSemaphore&) = delete;
    KernelSemaphore& operator=(const KernelSemaphore&) = delete;

    /// Takes one unit, waiting without time limit; false (no unit) when the calling thread is
    /// asked to stop, or already was, and interruptible is true.
    bool wait(bool interruptible = true) noexcept;
    bool tryWait() noexcept;                ///< takes one unit if there is one; never waits
    bool post(std::int64_t n = 1) noexcept; ///< adds n units; false (nothing added) past maxCount
    std::int64_t count() noexcept;          ///< units available now (a snapshot)

private:
    static void Wake(void* self) noexcept;

    std::mutex lock_;                 ///< guards value_
    std::condition_variable changed_; ///< signalled on post and on a stop request
    std::int64_t value_;              ///< units available
    std::int64_t waiters_ = 0;        ///< threads sleeping in wait
};

} // namespace Platform
