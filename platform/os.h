// os.h - the process, thread and error services the library takes from the operating system.
//
// This folder is the only code that calls POSIX or Linux directly; everything above it speaks
// in the library's own terms. The functions here are small, never throw, and are safe to call
// from any thread (each says otherwise where it is not).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Platform {

/// Kernel id of the calling thread (never 0 for a live thread).
std::uint32_t CurrentThreadId() noexcept;

/// Writes the whole text to the standard error stream, retrying short writes.
void WriteStdErr(const char* text, std::size_t length) noexcept;

/// Ends the process at once with a non-zero status (no destructors, no atexit handlers).
[[noreturn]] void AbortProcess() noexcept;

/// Blocks the calling thread until the process ends; used by threads that must not run on.
[[noreturn]] void ParkForever() noexcept;

/// Sleeps the calling thread for the given number of milliseconds (0 yields).
void SleepMilliseconds(std::uint32_t ms) noexcept;

/// The system's text for the calling thread's last error (errno), cut to fit; returns buffer.
const char* LastErrorText(char* buffer, std::size_t size) noexcept;

/// A non-recursive kernel mutex that reports misuse instead of leaving it undefined:
/// unlocking a mutex the caller does not hold fails and changes nothing.
class KernelMutex {
public:
    KernelMutex() noexcept; ///< created free
    ~KernelMutex(); ///< destroys the native mutex
    KernelMutex(const KernelMutex&) = delete; ///< not copyable
    KernelMutex& operator=(const KernelMutex&) = delete; ///< not copyable

    void lock() noexcept;       ///< waits without time limit
    bool tryLock() noexcept;    ///< never waits; true when the lock was taken
    bool unlock() noexcept;     ///< false when the calling thread did not hold the lock

private:
    alignas(16) unsigned char storage_[64]; ///< the native mutex, kept opaque to callers
    std::atomic<std::uint32_t> holder_{0};  ///< thread id of the holder, 0 when free
};

} // namespace Platform
