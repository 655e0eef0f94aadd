// Tests of the duration timer and the clock seed rule.
#include "include/timer/timer.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/os.h"

namespace {

// The tests compare the global timer's fields, tick readings and measured durations with bounds
// wide enough for a busy machine. The seed tests check that a seed is the low 32 bits of the
// calendar seconds plus a counter that grows by one per seed. That counter is shared by the whole
// process, so each test reads it first instead of expecting a start value.
TEST(Timer, GlobalTimerIsFilled)
{
    const System::Timer& t = System::Timer::Global();
    EXPECT_GT(t.frequency, 0u);
    EXPECT_FLOAT_EQ(t.secondsPerTick, static_cast<float>(1.0 / static_cast<double>(t.frequency)));
}

TEST(Timer, TicksNeverRunBackwards)
{
    std::uint64_t last = Timer::GetTicks();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = System::Timer::GetTicks();
        // Equal readings are allowed, because two calls can fall within one tick.
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(Timer, SecondsSinceFreshReadIsNearZero)
{
    const std::uint64_t start = Timer::GetTicks();
    const float s = System::Timer::SecondsSince(start);
    EXPECT_GE(s, 0.0f);
    EXPECT_LT(s, 0.05f);
}

TEST(Timer, SecondsSinceShortSleepIsInBand)
{
    const std::uint64_t start = Timer::GetTicks();
    Platform::SleepMilliseconds(50);
    const float s = System::Timer::SecondsSince(start);
    // The lower bound lies 5 ms under the sleep to allow for clock differences, and the upper one
    // leaves time for a late wake-up.
    EXPECT_GE(s, 0.045f);
    EXPECT_LT(s, 2.0f);
}

TEST(Timer, WithoutClockEveryDurationIsZero)
{
    System::Timer unfilled; // as left by Init when the system has no clock
    EXPECT_EQ(unfilled.SecondsSinceOn(0), 0.0f);
}

TEST(TimeSeed, SuccessiveSeedsInOneSecondDifferByOne)
{
    const std::int64_t now = Platform::CalendarSeconds();
    const std::uint32_t a = System::TakeTimeSeedAt(now);
    const std::uint32_t b = System::TakeTimeSeedAt(now);
    // The unsigned difference stays 1 even if the seed wraps past the largest 32-bit value between
    // the two calls.
    EXPECT_EQ(b - a, 1u);
}

TEST(TimeSeed, SeedIsLowCalendarBitsPlusCounter)
{
    const std::int64_t when = 0x123456789LL; // the high bits are dropped
    const std::int32_t counter = System::seedCounter.load();
    const std::uint32_t seed = System::TakeTimeSeedAt(when);
    // 0x123456789 keeps its low 32 bits, 0x23456789; the counter is added in unsigned arithmetic,
    // which may wrap.
    EXPECT_EQ(seed, 0x23456789u + static_cast<std::uint32_t>(counter));
    EXPECT_EQ(System::seedCounter.load(), counter + 1);
}

TEST(TimeSeed, CurrentSeedUsesTheCalendar)
{
    // Retry across a second boundary: the two readings must fall in the same second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::int64_t before = Platform::CalendarSeconds();
        // The counter is read before the seed is taken, since taking it moves the counter on. A
        // retry must therefore read it again.
        const std::int32_t counter = System::seedCounter.load();
        const std::uint32_t seed = System::TakeTimeSeed();
        if (Platform::CalendarSeconds() != before)
            continue;
        EXPECT_EQ(seed, static_cast<std::uint32_t>(before) + static_cast<std::uint32_t>(counter));
        return;
    }
    FAIL() << "calendar seconds kept changing";
}

TEST(Clock, CalendarSecondsArePlausible)
{
    EXPECT_GT(Platform::CalendarSeconds(), 1600000000LL); // after 2020
}

} // namespace
