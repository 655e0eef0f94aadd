// spin_lock.h - a lock for short critical sections that are taken far more often than they are
// contended: a peer's send queue, appended to once per message by the sending thread and taken
// by its writer once per batch.
//
// Promises:
//   1. lock, try_lock and unlock meet Lockable, so std::lock_guard, std::unique_lock and
//      std::condition_variable_any work with it.
//   2. unlock is one release store: an uncontended lock and unlock cost one atomic exchange,
//      where a std::mutex costs two read-modify-writes (the second to look for sleepers).
//   3. A waiter spins on a plain load for a while, then yields its time slice between looks, so
//      a holder that was preempted (or copies a large package) is not raced by a busy loop.
#pragma once

#include <atomic>
#include <thread>

namespace TCP {

class SpinLock {
public:
    void lock()
    {
        int looks = 0;
        while (!try_lock())
            while (held.load(std::memory_order_relaxed))
                if (++looks > spinLooks)
                    std::this_thread::yield(); // promise 3
    }
    bool try_lock() { return !held.exchange(true, std::memory_order_acquire); }
    void unlock() { held.store(false, std::memory_order_release); } // promise 2

private:
    static constexpr int spinLooks = 100; ///< looks before a waiter starts yielding
    std::atomic<bool> held{false};
};

} // namespace TCP
