// The self-test runner: the generator's draws, the seeds of tests started in one second, the
// fixed first seed, the printed lines, the seed in a failing test's report, and the noise
// offsets the world generation draws through the same generator.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <stdexcept>
#include <string>

#include "platform/thread.h"
#include "server/rules/random.h"
#include "server/rules/randomTransform.h"
#include "server/selfTest/selfTest.h"

namespace {

TEST(SelfTestRandom, FirstDrawsFromSeedOneFollowTheGenerator)
{
    // Each row holds the state after one step and the values taken from it. In the first, 1 *
    // 1103515245 + 12345 = 1103527590, whose bits 16 to 30 are 16838; then 16838 * 10 / 32768
    // gives 5 and 16838 / 32767 gives 0.51387.
    const struct {
        std::uint32_t state;
        std::uint32_t draw;
        std::uint32_t below10;
        float fraction;
    } rows[] = {
        {1103527590u, 16838, 5, 0.513870656f},
        {2524885223u, 5758, 1, 0.175725579f},
        {662824084u, 10113, 3, 0.308633685f},
        {3295386429u, 17515, 5, 0.534531713f},
        {4182499122u, 31051, 9, 0.947630227f},
    };
    // Each form advances a state of its own, so all three can be compared with the same row.
    std::uint32_t draws = 1, below = 1, fractions = 1;
    for (const auto& row : rows) {
        EXPECT_EQ(::Test::Draw(draws), row.draw);
        EXPECT_EQ(draws, row.state);
        EXPECT_EQ(::Test::Below(below, 10), row.below10);
        EXPECT_EQ(below, row.state) << "each form takes exactly one step";
        EXPECT_FLOAT_EQ(::Test::Fraction(fractions), row.fraction);
        EXPECT_EQ(fractions, row.state);
    }
}

TEST(SelfTestRandom, FormsCoverTheirWholeRanges)
{
    std::uint32_t top = 0;
    std::uint32_t zero = 0;
    // States whose next draw is 32767 and 0: below(n) is n - 1 and 0, fraction 1 and 0.
    for (std::uint32_t s = 0; s < 2000000u && (top == 0 || zero == 0); ++s) {
        // The largest product, 1999999 * 977, is below 2^32, so no state is tried twice.
        std::uint32_t probe = s * 977u;
        const std::uint32_t d = ::Test::Draw(probe);
        if (d == 32767 && top == 0)
            top = s * 977u;
        if (d == 0 && zero == 0)
            zero = s * 977u;
    }
    // The value 0 also means "not found yet" in the search. That does no harm to zero, because
    // state 0 steps to 12345, whose draw is 0 anyway; only top needs the assertion.
    ASSERT_NE(top, 0u);
    std::uint32_t a = top, b = top, c = zero, e = zero;
    // The largest draw gives 32767 * 10893 / 32768 = 10892.67, cut to 10892, so the bound itself
    // is not reached.
    EXPECT_EQ(::Test::Below(a, 10893), 10892u);
    // Unlike Below, Fraction includes its upper end, so code that scales it must cope with exactly
    // 1.
    EXPECT_EQ(::Test::Fraction(b), 1.0f);
    EXPECT_EQ(::Test::Below(c, 10893), 0u);
    EXPECT_EQ(::Test::Fraction(e), 0.0f);
}

/// A test body that records the seed it was given.
class Probe : public Test::Test {
public:
    Probe() : Test("Probe") {}
    void Run(std::uint32_t& seed) override
    {
        // The seed is recorded before the draw below advances it, so given is the seed the runner
        // handed over.
        given = seed;
        ::Test::Draw(seed);
    }
    std::uint32_t given = 0;
};

/// A test that always fails its check.
class Failing : public Test::Test {
public:
    Failing() : Test("Failing") {}
    void Run(std::uint32_t& seed) override
    {
        QV_TEST_CHECK_NAMED(seed == 0, "seed == 0");
    }
};

class SelfTestRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The run counter is shared by the whole process and is added to each seed. Starting from
        // 0 makes the expected seeds independent of the tests that ran before.
        savedCounter = ::Test::RunCounter();
        ::Test::SetRunCounter(0);
        // Passing nullptr removes the variable; one set in the caller's environment would
        // otherwise take the place of the clock.
        Platform::SetEnvironmentValue(::Test::seedVariable, nullptr);
    }
    void TearDown() override
    {
        Platform::SetEnvironmentValue(::Test::seedVariable, nullptr);
        ::Test::SetRunCounter(savedCounter);
    }
    std::uint32_t savedCounter = 0;
};

TEST_F(SelfTestRunner, TestsStartedInOneSecondGetSeedsOneApart)
{
    const std::int64_t second = 0x1'2345'6789LL; // only the low 32 bits count
    EXPECT_EQ(::Test::TakeSeed(second), 0x23456789u);
    EXPECT_EQ(::Test::TakeSeed(second), 0x2345678Au);
    EXPECT_EQ(::Test::RunCounter(), 2u);
    // The clock part is now 0x2345678A and two seeds have been taken, so the result is 0x2345678A
    // + 2.
    EXPECT_EQ(::Test::TakeSeed(second + 1), 0x2345678Cu) << "a later second adds the counter too";
}

TEST_F(SelfTestRunner, TheEnvironmentFixesTheFirstSeedOfARun)
{
    ASSERT_TRUE(Platform::SetEnvironmentValue(::Test::seedVariable, "4242"));
    EXPECT_EQ(::Test::TakeSeed(1000), 4242u);
    // The variable replaces the clock but not the counter: 4242 + 1, whatever second is passed in.
    EXPECT_EQ(::Test::TakeSeed(2000), 4243u);
    // The last value is 2^32, one more than a 32-bit seed can hold. The counter goes back to 0 for
    // each value; otherwise the fallback would not be exactly 1000.
    for (const char* unusable : {"", "seed", "-1", "4294967296"}) {
        ::Test::SetRunCounter(0);
        ASSERT_TRUE(Platform::SetEnvironmentValue(::Test::seedVariable, unusable));
        EXPECT_EQ(::Test::TakeSeed(1000), 1000u) << "'" << unusable << "' falls back to the clock";
    }
}

TEST_F(SelfTestRunner, ExecutePrintsTheTwoLinesAndRunsWithTheSeed)
{
    ASSERT_TRUE(Platform::SetEnvironmentValue(::Test::seedVariable, "77"));
    Probe probe;
    testing::internal::CaptureStdout();
    probe.Execute();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(probe.given, 77u);
    // The whole output has to match, so an additional line fails as well. The class for the
    // seconds admits exponents such as 1e-05.
    EXPECT_TRUE(std::regex_match(out, std::regex("Running test 'Probe'\\.\\.\\.\n"
                                                 "    \\.\\.\\.completed\\. No errors detected after "
                                                 "[0-9.e+-]+ seconds\n")))
        << out;
}

TEST_F(SelfTestRunner, AFailingTestEndsTheProcessWithItsSeedInTheReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, so the fixed seed and the fatal end do not touch
    // the process that runs the remaining tests.
    EXPECT_DEATH(
        {
            Platform::SetEnvironmentValue(::Test::seedVariable, "31337");
            Failing failing;
            failing.Execute();
        },
        "\\[seed == 0\\] evaluates to false \\[test 'Failing', seed 31337\\]");
}

TEST_F(SelfTestRunner, TheFatalHandlerIsPutBackWhenATestReturns)
{
    const Except::FatalHandler before = Except::fatalHandler;
    Probe probe;
    ::Test::RunWithSeedNote(probe, 5);
    // The handler is a global, so one left behind would add this test's name and seed to later,
    // unrelated failures.
    EXPECT_EQ(Except::fatalHandler, before);
    EXPECT_EQ(probe.given, 5u);
    EXPECT_EQ(::Test::SeedNote("X", 5).c_str(), std::string(" [test 'X', seed 5]"));
}

/// A test body that throws.
class Throwing : public Test::Test {
public:
    Throwing() : Test("Throwing") {}
    void Run(std::uint32_t&) override { throw std::runtime_error("thrown"); }
};

TEST_F(SelfTestRunner, TheFatalHandlerIsPutBackWhenATestThrows)
{
    const Except::FatalHandler before = Except::fatalHandler;
    Throwing throwing;
    // The exception leaves Run early, so the handler must be restored during unwinding; a plain
    // statement after the call would be skipped.
    EXPECT_THROW(::Test::RunWithSeedNote(throwing, 5), std::runtime_error);
    EXPECT_EQ(Except::fatalHandler, before);
}

TEST(FillRandomTransform, ThirtyOffsetsOfAFixedSeedInTheirOrder)
{
    // Drawn in the order 0-14, 18-29, 15-17 from seed 12345.
    const float golden[30] = {
        4.96548271f,  -6.2457962f,  5.59929276f,  -12.5838804f, 0.530776978f, -0.330576897f, 3.27890778f,
        -4.16174793f, -7.78685856f, -4.02600193f, 10.4187756f,  -10.473464f,  -6.47041225f,  4.59340096f,
        9.26932526f,  7.67650414f,  -10.4715109f, -15.4980316f, 15.6103401f,  9.61894608f,   -1.14407825f,
        1.24759674f,  4.01623535f,  -8.00073242f, 6.52510071f,  6.92159843f,  15.3447075f,   -5.4713583f,
        -1.74565887f, 6.66866112f,
    };
    Grid::TPlanetConfig layer;
    layer.baseHeight = 3;
    std::uint32_t seed = 12345;
    FillRandomTransform(layer, seed);
    // The comparison is exact, as the values must be reproducible from the seed. Offsets 15 to 17
    // take the last three draws, so filling the array in index order would change everything from
    // offset 15 on.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(layer.offsets[i], golden[i]) << "offset " << i;
    EXPECT_EQ(seed, 33727075u) << "thirty steps";
    // The test set this to 3 before the call, so the fill must leave the field alone.
    EXPECT_EQ(layer.baseHeight, 3);
    EXPECT_EQ(layer.noiseHeightScale, 1.0f);
    EXPECT_EQ(layer.frequency, 1.0f);
    EXPECT_EQ(layer.dampening, 2);
}

} // namespace
