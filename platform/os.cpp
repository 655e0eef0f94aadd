// os.cpp - POSIX implementation of the process, thread and error services.
#include "platform/os.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

// Provides thread ids, error output, sleeping, error text and a mutex over direct system calls.
// KernelMutex builds the native mutex inside its own bytes and keeps the holder's CurrentThreadId
// beside it, which unlock compares before it touches the native one.
static_assert(sizeof(pthread_mutex_t) <= 64, "KernelMutex storage too small");

std::uint32_t CurrentThreadId() noexcept
{
    // Kept per thread, so the system call runs once in each.
    thread_local std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

void WriteStdErr(const char* text, std::size_t length) noexcept
{
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A short write moves on by what was taken; the loop sends the rest.
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void AbortProcess() noexcept
{
    std::abort();
}

void ParkForever() noexcept
{
    for (;;)
        ::pause();
}

void SleepMilliseconds(std::uint32_t ms) noexcept
{
    if (ms == 0) {
        ::sched_yield();
        return;
    }
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep puts the time left back into ts, so a signal does not restart the full wait.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

const char* LastErrorText(char* buffer, std::size_t size) noexcept
{
    if (size == 0)
        return buffer;
    // Saved first, before another call can change errno.
    int code = errno;
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = ::strerror_r(code, buffer, size);
    if (text != buffer) {
        std::strncpy(buffer, text ? text : "Unknown error", size - 1);
        buffer[size - 1] = 0;
    }
    return buffer;
}

static pthread_mutex_t* Native(unsigned char* storage)
{
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

KernelMutex::KernelMutex() noexcept
{
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    ::pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
    ::pthread_mutexattr_destroy(&attr);
}

KernelMutex::~KernelMutex()
{
    ::pthread_mutex_destroy(Native(storage_));
}

void KernelMutex::lock() noexcept
{
    // The error-checking type refuses a second lock by the holder with an error code instead of
    // hanging; holder_ then stays as it was.
    if (::pthread_mutex_lock(Native(storage_)) == 0)
        holder_.store(CurrentThreadId(), std::memory_order_relaxed);
}

bool KernelMutex::tryLock() noexcept
{
    if (::pthread_mutex_trylock(Native(storage_)) != 0)
        return false;
    holder_.store(CurrentThreadId(), std::memory_order_relaxed);
    return true;
}

bool KernelMutex::unlock() noexcept
{
    // Only the holder may release; anyone else is refused without touching the native mutex.
    if (holder_.load(std::memory_order_relaxed) != CurrentThreadId())
        return false;
    // Cleared while the lock is still held: after the release another thread may have stored its
    // id, and a late 0 would make that thread's unlock fail.
    holder_.store(0, std::memory_order_relaxed);
    return ::pthread_mutex_unlock(Native(storage_)) == 0;
}

} // namespace Platform
