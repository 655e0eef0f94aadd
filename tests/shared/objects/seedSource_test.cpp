// The seed source: the clock by default, a fixed source inside a scope, nested scopes unwind.
#include <gtest/gtest.h>

#include "include/timer/timer.h"
#include "shared/objects/seedSource.h"

namespace {

// Tells the two kinds of seed apart by System::seedCounter: a clock seed adds one to it, while an
// installed function returns its own constant and leaves it alone. The counter is global, so the
// checks are relative to the value read first.
std::uint32_t Seven() { return 7; }
std::uint32_t Nine() { return 9; }

TEST(SeedSource, ClockByDefaultAndTheInstalledSourceInsideAScope)
{
    const std::int32_t counter = System::seedCounter.load();
    Objects::TakeSeed();
    EXPECT_EQ(System::seedCounter.load(), counter + 1) << "the clock seed advances the counter";
    {
        Objects::ScopedSeedSource fixed(&Seven);
        EXPECT_EQ(Objects::TakeSeed(), 7u);
        {
            Objects::ScopedSeedSource inner(&Nine);
            EXPECT_EQ(Objects::TakeSeed(), 9u);
        }
        EXPECT_EQ(Objects::TakeSeed(), 7u);
        EXPECT_EQ(System::seedCounter.load(), counter + 1) << "a fixed source leaves the counter alone";
    }
    // Both scopes have ended, so the clock is in use again and the counter goes from +1 to +2.
    Objects::TakeSeed();
    EXPECT_EQ(System::seedCounter.load(), counter + 2);
}

} // namespace
