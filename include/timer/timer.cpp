// timer.cpp - the process-wide timer over the platform's monotonic clock, and the seed counter.
#include "include/timer/timer.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/os.h"

namespace System {

// Initialised from the calendar before main; holds no resources and starts no thread.
std::atomic<std::int32_t> seedCounter{static_cast<std::int32_t>(
    static_cast<std::uint32_t>(static_cast<std::uint64_t>(Platform::CalendarSeconds())))};

void Timer::Init()
{
    const std::uint64_t f = Platform::MonotonicFrequency();
    // Returning before the assignments keeps the fields of a new Timer at 0, so SecondsSinceOn
    // then multiplies by 0.
    if (f == 0) {
        static const char report[] = "timer-error\nnot available\n";
        Platform::WriteStdErr(report, std::strlen(report));
        return;
    }
    frequency = f;
    secondsPerTick = static_cast<float>(1.0 / static_cast<double>(f));
}

float Timer::SecondsSinceOn(std::uint64_t ticks) const
{
    // The leading :: picks the namespace, because plain Timer here means this class. Subtracting
    // as integers before the float conversion keeps large tick counts exact: 2500000000 elapsed
    // ticks at 1000000000 per second give about 2.5. A start value ahead of now would wrap to a
    // huge duration.
    const std::uint64_t elapsed = ::Timer::GetTicks() - ticks;
    return static_cast<float>(elapsed) * secondsPerTick;
}

const Timer& Timer::Global()
{
    // Init runs once, on the first call; threads that arrive meanwhile wait until the object is
    // complete.
    static const Timer timer = [] {
        Timer t;
        t.Init();
        return t;
    }();
    return timer;
}

float Timer::SecondsSince(std::uint64_t ticks)
{
    return Global().SecondsSinceOn(ticks);
}

std::uint64_t Timer::GetTicks()
{
    return ::Timer::GetTicks();
}

std::uint32_t TakeTimeSeedAt(std::int64_t calendarSeconds)
{
    const std::uint32_t low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(calendarSeconds));
    // fetch_add answers the value before the step: with both inputs at 1000 the seeds are 2000,
    // then 2001.
    const std::int32_t counter = seedCounter.fetch_add(1, std::memory_order_relaxed);
    return low + static_cast<std::uint32_t>(counter);
}

std::uint32_t TakeTimeSeed()
{
    return TakeTimeSeedAt(Platform::CalendarSeconds());
}

} // namespace System

namespace Timer {

std::uint64_t GetTicks()
{
    return Platform::MonotonicTicks();
}

} // namespace Timer
