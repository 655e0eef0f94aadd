// timer.h - the process-wide duration timer and the seed counter of clock-seeded generators.
//
// Durations: take Timer::GetTicks() when something starts, later ask
// System::Timer::SecondsSince(start) for the seconds passed (a float; one multiplication per read).
// The ticks come from the monotonic clock, so they never run backwards and need no processor
// pinning; any thread may read them. The process-wide timer is filled on first use.
//
// Seeds: every generator that seeds itself from the clock takes
// (low 32 bits of the calendar seconds) + System::seedCounter, then adds 1 to the counter, so
// generators created in the same second still differ. The counter is atomic: seeds taken at the
// same moment on two threads never coincide.
#pragma once

#include <atomic>
#include <cstdint>

namespace System {

/// Converts monotonic clock ticks into seconds.
class Timer {
public:
    std::uint64_t frequency = 0; ///< ticks per second as the system reports them; 0 without a clock
    float secondsPerTick = 0.0f; ///< 1 / frequency (computed in double, kept as float); 0 without a clock

    /// Fills this timer from the system clock; without a clock reports "timer-error" /
    /// "not available" on standard error and leaves both fields 0 (every duration is then 0).
    void Init();

    /// Seconds from ticks to now by this timer's conversion.
    float SecondsSinceOn(std::uint64_t ticks) const;

    /// The process-wide timer, filled on first use (thread-safe).
    static const Timer& Global();

    /// Seconds elapsed since a value returned by Timer::GetTicks, by the process-wide timer.
    static float SecondsSince(std::uint64_t ticks);

    /// The current tick count (the same as ::Timer::GetTicks, for code inside System).
    static std::uint64_t GetTicks();
};

/// Signed 32-bit counter added to the calendar seconds of every clock seed; starts at the
/// calendar seconds of process start (low 32 bits).
extern std::atomic<std::int32_t> seedCounter;

/// The seed rule at the given calendar time: (low 32 bits of calendarSeconds) + seedCounter in
/// 32-bit arithmetic, then seedCounter += 1 (one atomic step).
std::uint32_t TakeTimeSeedAt(std::int64_t calendarSeconds);

/// The seed rule at the current calendar time.
std::uint32_t TakeTimeSeed();

} // namespace System

namespace Timer {

/// The current value of the monotonic tick counter.
std::uint64_t GetTicks();

} // namespace Timer
