// clock.cpp - the clocks on POSIX: CLOCK_MONOTONIC in nanoseconds, CLOCK_REALTIME in seconds.
#include "platform/clock.h"

#include <ctime>

namespace Platform {

namespace {
constexpr std::uint64_t nanosecondsPerSecond = 1000000000ull;
}

std::uint64_t MonotonicFrequency() noexcept
{
    timespec ts;
    // A trial reading decides whether the clock exists; the rate itself is constant because
    // MonotonicTicks composes its value in nanoseconds.
    return ::clock_gettime(CLOCK_MONOTONIC, &ts) == 0 ? nanosecondsPerSecond : 0;
}

std::uint64_t MonotonicTicks() noexcept
{
    timespec ts;
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(ts.tv_sec) * nanosecondsPerSecond +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::int64_t CalendarSeconds() noexcept
{
    timespec ts;
    // Falls back to time(), so a failed reading still yields a calendar value.
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return static_cast<std::int64_t>(::time(nullptr));
    return static_cast<std::int64_t>(ts.tv_sec);
}

} // namespace Platform
