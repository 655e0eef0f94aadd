// semaphore.h - counting semaphores and the signal the work pipes are built on.
//
// System::Semaphore holds up to 0x7FFFFFFF units; waits have no time limit. On a thread that
// System::Thread::terminate stops, a wait throws System::ThreadStopRequest (see thread_stop.h).
// System::Signal adds a mutex and a counter that the work pipe keeps its pending wake-ups in.
#pragma once

#include <atomic>
#include <cstdint>

#include "include/general/thread_system.h"
#include "platform/semaphore.h"

namespace System {

/// Counting semaphore, unnamed; initial count 0 unless given.
class Semaphore {
public:
    static constexpr std::int64_t maxCount = Platform::KernelSemaphore::maxCount; ///< 0x7FFFFFFF

    explicit Semaphore(std::int64_t initial = 0) : handle(initial) {} ///< initial units
    virtual ~Semaphore() = default;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    /// Takes one unit, waiting without time limit. Throws ThreadStopRequest on a thread being
    /// stopped (returns false instead while another exception unwinds); true otherwise.
    bool wait();
    /// Takes one unit without giving way to stop requests (for waits that must complete).
    void waitUninterruptible() { handle.wait(false); }
    bool tryWait() { return handle.tryWait(); } ///< takes one unit if available; never waits
    /// Adds n units; false (nothing added) when the count would pass maxCount.
    bool post(std::int64_t n = 1) { return handle.post(n); }
    std::int64_t available() { return handle.count(); } ///< units available now (a snapshot)

private:
    Platform::KernelSemaphore handle; ///< the semaphore itself
};

/// A semaphore with a mutex and a wake-up counter (the work pipe's wake-ups).
class Signal : public Semaphore {
public:
    Signal() : Semaphore(0) {}
    ~Signal() override = default;

    Mutex mutex;                          ///< spare lock for the signal's users (the pipe uses none)
    std::atomic<std::int64_t> counter{0}; ///< wake-ups not yet consumed; changed by atomic add only
};

} // namespace System
