// event_lock.h - the dispatcher's lock: recursive, timed, and with a block level for teardown.
//
// TCP::EventLock guards a dispatcher's event queue and its block level. It never waits forever: a
// lock that cannot be had within 5000 ms is taken for a deadlock and ends the process with a
// report that names the code location of the last holder. The block level mutes connection events
// while a server or client tears a connection or a service down.
// Invariants:
//   1. lockerCount counts the current holds, all by one thread; the first 16 locations are kept.
//   2. Every successful TryLock is paired with exactly one Unlock (TimedLock is that pair).
//   3. blockLevel is changed and read only while the lock is held; every Block has one Unblock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "include/except/code_location.h"

namespace TCP {

class EventLock {
public:
    static constexpr int timeoutMs = 5000;          ///< a longer hold by another thread is a deadlock
    static constexpr std::uint64_t keptLockers = 16; ///< locations kept of the current holds

    EventLock() = default;
    EventLock(const EventLock&) = delete;
    EventLock& operator=(const EventLock&) = delete;

    /// Takes and gives back the lock; used as a scope (TryLock in the constructor).
    class TimedLock {
    public:
        /// Takes the lock, recording location; true on success. A timeout ends the process with
        /// the deadlock report; false only while another thread is already making a fatal report.
        static bool TryLock(EventLock& lock, const TCodeSite& location);
        /// Gives one hold back.
        static void Unlock(EventLock& lock);

        TimedLock(EventLock& lock, const TCodeSite& location) : lock(lock), held(TryLock(lock, location)) {}
        ~TimedLock()
        {
            if (held)
                Unlock(lock);
        }
        TimedLock(const TimedLock&) = delete;
        TimedLock& operator=(const TimedLock&) = delete;
        bool Held() const { return held; } ///< the lock was taken; otherwise skip the guarded work

    private:
        EventLock& lock; ///< the lock held
        bool held;       ///< TryLock succeeded
    };

    /// Raises the block level by one (events are muted while it is above 0).
    void Block(const TCodeSite& location);
    /// Lowers the block level by one; true when it has returned to 0. Unblocking a level of 0 is
    /// a fatal assertion.
    bool Unblock(const TCodeSite& location);
    /// The block level; call only while holding the lock.
    std::uint64_t BlockLevel() const { return blockLevel; }
    /// Number of current holds (a snapshot when read by another thread).
    std::uint64_t LockerCount() const { return lockerCount.load(std::memory_order_acquire); }

private:
    /// Takes the recursive hold, waiting until the deadline for another holder; true on success.
    bool LockUntil(std::chrono::steady_clock::time_point deadline);
    void UnlockOnce(); ///< gives one level back; wakes a waiter when the count reaches 0

    // The recursive timed lock: a plain mutex, a condition variable, a hold count and the owner.
    std::mutex mutex;                             ///< guards holds and owner
    std::condition_variable freed;                ///< signalled when holds returns to 0
    std::uint64_t holds = 0;                      ///< recursion depth of the owner
    std::thread::id owner;                        ///< the holding thread while holds > 0
    TCodeSite lockers[keptLockers];               ///< sites of the holds, outermost first; texts built for a report alone
    std::atomic<std::uint64_t> lockerCount{0};    ///< current holds (may exceed keptLockers)
    std::uint64_t blockLevel = 0;                 ///< events are muted while above 0
};

} // namespace TCP
