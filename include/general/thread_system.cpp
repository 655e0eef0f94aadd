// thread_system.cpp - kernel mutex owner and the recursive report lock.
#include "include/general/thread_system.h"

#include "include/except/assert.h"

namespace System {

// Releases a kernel mutex on destruction and builds a re-entrant lock on top of one. The
// re-entrant lock's owner and depth are read and changed only under guard, which is released
// before a fatal report is raised. Each successful tryLock needs one unlock by the same thread.
Mutex::~Mutex()
{
    // The destroying thread may still hold the mutex; a release by a non-holder is refused.
    handle.unlock();
}

bool RecursiveMutex::tryLock()
{
    const std::uint32_t self = Platform::CurrentThreadId();
    guard.lock();
    if (level != 0 && owner == self) {
        ++level;
        guard.unlock();
        return true;
    }
    // Must not wait here: guard is held, and the current holder needs guard in unlock to give the
    // lock up.
    if (!tryLockNative()) {
        guard.unlock();
        return false;
    }
    if (level == 0) {
        level = 1;
        owner = self;
        guard.unlock();
        return true;
    }
    guard.unlock();
    QV_FATAL("Trying to lock recursive mutex on lock_level != 0");
    return false;
}

void RecursiveMutex::unlock()
{
    const std::uint32_t self = Platform::CurrentThreadId();
    guard.lock();
    if (owner == self && level != 0) {
        // Nested locks took the kernel mutex only once, so a depth of 2 drops to 1 without
        // releasing it and then to 0, which does.
        if (--level == 0)
            Mutex::unlock();
        guard.unlock();
        return;
    }
    const bool otherOwner = owner != self;
    guard.unlock();
    if (otherOwner)
        QV_FATAL("Trying to unlock mutex that was not locked by this thread");
    else
        QV_FATAL("Trying to unlock mutex that was not locked at all");
}

bool RecursiveMutex::isHeldByCaller()
{
    const std::uint32_t self = Platform::CurrentThreadId();
    guard.lock();
    const bool held = level != 0 && owner == self;
    guard.unlock();
    return held;
}

} // namespace System
