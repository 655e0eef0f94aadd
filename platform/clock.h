// clock.h - the clocks the library reads: a monotonic tick counter for durations and the
// calendar time for seeds and time stamps.
//
// The monotonic counter never goes backwards and is not moved by changes of the wall clock;
// reading it needs no processor pinning. Every function is safe from any thread and never throws.
#pragma once

#include <cstdint>

namespace Platform {

/// Ticks per second of MonotonicTicks, or 0 when the system has no monotonic clock.
std::uint64_t MonotonicFrequency() noexcept;

/// The current value of the monotonic counter (0 when the clock cannot be read).
std::uint64_t MonotonicTicks() noexcept;

/// Calendar time: whole seconds since 1970-01-01 00:00 UTC.
std::int64_t CalendarSeconds() noexcept;

} // namespace Platform
