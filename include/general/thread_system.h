// thread_system.h - the two lock objects the concurrency layer and the assertion report stand on.
//
// System::Mutex is a plain owner of a kernel mutex. System::RecursiveMutex adds an owner thread and
// a depth; its tryLock never waits for another holder, which is what lets a thread that fails a
// check while another thread is reporting carry on instead of blocking behind the report.
#pragma once

#include <cstdint>

#include "platform/os.h"

namespace System {

/// Kernel mutex: lock waits without limit. The destroying thread may still hold it.
class Mutex {
public:
    Mutex() = default; ///< creates the kernel mutex, not held
    virtual ~Mutex(); ///< releases once if the caller holds it, then closes
    Mutex(const Mutex&) = delete; ///< not copyable
    Mutex& operator=(const Mutex&) = delete; ///< not copyable

    void lock() { handle.lock(); }       ///< waits without time limit
    void unlock() { handle.unlock(); }   ///< releases; a release by a non-holder changes nothing
    bool tryLockNative() { return handle.tryLock(); } ///< never waits

private:
    Platform::KernelMutex handle; ///< the kernel mutex itself
};

/// Re-entrant lock with an owner and a depth. Misuse is reported as a fatal assertion.
class RecursiveMutex : public Mutex {
public:
    RecursiveMutex() = default; ///< free, depth 0
    ~RecursiveMutex() override = default; ///< guard first, then the lock itself

    bool tryLock(); ///< takes the lock for the calling thread without ever waiting for another holder
    void unlock();  ///< gives up one level

    /// True when the calling thread holds at least one level.
    bool isHeldByCaller();

private:
    std::uint32_t owner = 0; ///< thread id of the holder; stale while level is 0
    std::uint32_t level = 0; ///< lock depth; 0 = free
    Mutex guard;             ///< protects owner and level
};

} // namespace System
