// semaphore.cpp - counting semaphore with stop-aware waits.
#include "platform/semaphore.h"

#include "platform/thread.h"

namespace Platform {

KernelSemaphore::KernelSemaphore(std::int64_t initial) noexcept
    : value_(initial < 0 ? 0 : (initial > maxCount ? maxCount : initial))
{
}

void KernelSemaphore::Wake(void* self) noexcept
{
    KernelSemaphore* sem = static_cast<KernelSemaphore*>(self);
    // Taking the lock orders the wake after the waiter's check of the stop flag.
    std::lock_guard<std::mutex> guard(sem->lock_);
    sem->changed_.notify_all();
}

bool KernelSemaphore::wait(bool interruptible) noexcept
{
    if (!interruptible) {
        std::unique_lock<std::mutex> guard(lock_);
        ++waiters_;
        changed_.wait(guard, [this] { return value_ > 0; });
        --waiters_;
        --value_;
        return true;
    }
    WakeHook hook(&Wake, this);
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (CallingThreadStopRequested()) {
            // A post meant for some waiter may have woken this one: pass it on.
            if (value_ > 0)
                changed_.notify_one();
            return false;
        }
        if (value_ > 0) {
            --value_;
            return true;
        }
        ++waiters_;
        changed_.wait(guard);
        --waiters_;
    }
}

bool KernelSemaphore::tryWait() noexcept
{
    std::lock_guard<std::mutex> guard(lock_);
    if (value_ == 0)
        return false;
    --value_;
    return true;
}

bool KernelSemaphore::post(std::int64_t n) noexcept
{
    if (n <= 0)
        return n == 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (n > maxCount - value_)
        return false;
    value_ += n;
    // Wake no more sleepers than there are new units: the rest would only contend. The wake-ups
    // go out under the lock: a waiter that got its unit may destroy the semaphore at once, so
    // post must be done with it before any waiter can return.
    const std::int64_t wake = n < waiters_ ? n : waiters_;
    for (std::int64_t i = 0; i < wake; ++i)
        changed_.notify_one();
    return true;
}

std::int64_t KernelSemaphore::count() noexcept
{
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
}

} // namespace Platform
