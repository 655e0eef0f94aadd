// clock.h - the clock the session link's timing rules read (the 0.5 s list rebuild, the 2 s
// silence check, the 10 s silence limit, the 5 s between connection attempts), so tests run
// them on a clock of their own.
//
// Ticks are those of Timer::GetTicks, the unit a peer's last receive time is kept in, so the
// silence of a connection is measured against the same clock.
#pragma once

#include <cstdint>

#include "include/timer/timer.h"

namespace Network {

class Clock {
public:
    virtual ~Clock() = default;
    /// The current tick count.
    virtual std::uint64_t Now() = 0;
    /// Seconds from ticks to now (negative when ticks lie ahead).
    double SecondsSince(std::uint64_t ticks)
    {
        const std::uint64_t now = Now();
        const std::uint64_t frequency = System::Timer::Global().frequency;
        const double perTick = frequency ? 1.0 / static_cast<double>(frequency) : 0.0;
        return now >= ticks ? static_cast<double>(now - ticks) * perTick : -static_cast<double>(ticks - now) * perTick;
    }
};

/// The system's monotonic clock.
class SystemClock : public Clock {
public:
    std::uint64_t Now() override { return Timer::GetTicks(); }
};

} // namespace Network
