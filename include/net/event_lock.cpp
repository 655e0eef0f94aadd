// event_lock.cpp - timed recursive holds with a deadlock report naming the last holder.
#include "include/net/event_lock.h"

#include <chrono>
#include <cstring>

#include "include/except/assert.h"

namespace TCP {

bool EventLock::LockUntil(std::chrono::steady_clock::time_point deadline)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(mutex);
    if (holds > 0 && owner == self) {
        ++holds;
        return true;
    }
    if (!freed.wait_until(guard, deadline, [&] { return holds == 0; }))
        return false;
    owner = self;
    holds = 1;
    return true;
}

void EventLock::UnlockOnce()
{
    std::unique_lock<std::mutex> guard(mutex);
    if (holds == 0 || owner != std::this_thread::get_id())
        return; // defence: a release without a hold changes nothing
    if (--holds == 0) {
        owner = std::thread::id();
        guard.unlock();
        freed.notify_one();
    }
}

bool EventLock::TimedLock::TryLock(EventLock& lock, const TCodeSite& location)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (lock.LockUntil(deadline)) {
        const std::uint64_t n = lock.lockerCount.load(std::memory_order_relaxed);
        if (n < keptLockers) {
            lock.lockers[n] = location;
        }
        // Released after the location is in place, so a timed-out waiter that reads the count
        // also sees the text it names.
        lock.lockerCount.store(n + 1, std::memory_order_release);
        return true;
    }
    if (!System::BeginAssertionReport())
        return false; // another thread is reporting: the caller skips its guarded work
    const std::uint64_t n = lock.lockerCount.load(std::memory_order_acquire);
    StringTemplate<char> text(location.Location().c_str());
    text.Append(": Failed to lock thread after ");
    text += StringTemplate<char>(timeoutMs);
    if (n == 0) {
        text.Append("ms. Deadlock assumed. No lockers. This should not happen. Like, ever!");
    } else if (n > keptLockers) {
        text.Append("ms. Deadlock assumed. Too many lockers");
    } else {
        text.Append("ms. Deadlock assumed. Last locker was ");
        text.Append(lock.lockers[n - 1].Location().c_str());
    }
    Except::ReportFatal(QV_HERE, text);
    return false;
}

void EventLock::TimedLock::Unlock(EventLock& lock)
{
    lock.lockerCount.fetch_sub(1, std::memory_order_relaxed);
    lock.UnlockOnce();
}

void EventLock::Block(const TCodeSite& location)
{
    TimedLock hold(*this, location);
    if (hold.Held())
        ++blockLevel;
}

bool EventLock::Unblock(const TCodeSite& location)
{
    TimedLock hold(*this, location);
    if (!hold.Held())
        return false;
    QV_ASSERT(blockLevel > 0);
    if (blockLevel == 0)
        return true; // defence: reached only when the report above was not ours to make
    --blockLevel;
    return blockLevel == 0;
}

} // namespace TCP
