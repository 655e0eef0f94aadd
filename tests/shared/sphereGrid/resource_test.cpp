// Tests of the resource registry, its lookups and the per-cell deposit rule.
#include "shared/sphereGrid/resource.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/planet.h"
#include "tests/shared/sphereGrid/created_setups.h"

namespace {

/// Runs each test on an empty registry and puts the process's registry back afterwards.
class ResourceRegistry : public ::testing::Test {
protected:
    // The tests depend on the moved-from list being empty: the growth test, for one, expects
    // exactly nine records after nine registrations.
    void SetUp() override { saved = std::move(Grid::resources); }
    // Assigning the saved list replaces whatever the test registered, so no record leaks into the
    // next test.
    void TearDown() override { Grid::resources = std::move(saved); }

    // The order matters to callers: Fuel becomes record 0, Minerals 1 and Uranium 2, and the
    // sampling test writes to records by these indexes.
    void RegisterMapResources()
    {
        Grid::RegisterResource("Fuel", ';', 0.1f, 1.0f, 0.1f, 0);
        Grid::RegisterResource("Minerals", '<', 0.9f, 0.9f, 0.9f, 1);
        Grid::RegisterResource("Uranium", '=', 1.0f, 1.0f, 0.1f, 3);
    }

    Grid::ResourceList saved;
};

TEST_F(ResourceRegistry, RequireByNameIgnoresCase)
{
    RegisterMapResources();
    const struct {
        const char* asked;
        const char* found;
    } cases[] = {{"Uranium", "Uranium"}, {"URANIUM", "Uranium"}, {"uranium", "Uranium"},
                 {"fUeL", "Fuel"},       {"minerals", "Minerals"}};
    for (const auto& c : cases) {
        EXPECT_TRUE(Grid::Resource::Require(c.asked).name == c.found) << c.asked;
        ASSERT_NE(Grid::Resource::Find(c.asked), nullptr) << c.asked;
        EXPECT_TRUE(Grid::Resource::Find(c.asked)->name == c.found) << c.asked;
    }
}

TEST_F(ResourceRegistry, FindFailsSoftlyForNamesFromOutside)
{
    RegisterMapResources();
    // A match needs the whole name: a prefix, a trailing space or an extra byte is a miss. The
    // byte 0xC4 is negative where char is signed, so it also tests the case folding.
    for (const char* name : {"Gold", "", "Uran", "Uranium ", "Fuel\xC4"})
        EXPECT_EQ(Grid::Resource::Find(name), nullptr) << name;
    // The explicit length 6 keeps the zero and the x after it; a comparison that stopped at the
    // zero would wrongly find Fuel.
    EXPECT_EQ(Grid::Resource::Find(StringTemplate<char>("Fuel\0x", 6)), nullptr) << "a zero inside the name";
}

TEST_F(ResourceRegistry, LookupsByCodeAndSample)
{
    RegisterMapResources();
    // Two records get different values in the same cell, so a sample that picked the wrong record
    // would show. Cell 10891 is the last valid one.
    Grid::resources[0].coverage[5] = 7;
    Grid::resources[1].coverage[5] = 3;
    EXPECT_EQ(Grid::Resource::Sample(';', 5), 7);
    EXPECT_EQ(Grid::Resource::Sample('<', 5), 3);
    EXPECT_EQ(Grid::Resource::Sample('=', 10891), 0);
    EXPECT_TRUE(Grid::Resource::Require('=').name == "Uranium");
    EXPECT_EQ(Grid::Resource::Require('<').resourceType, 1u);
}

TEST_F(ResourceRegistry, UnknownNamesAndCodesOfTheProgramAreFatal)
{
    // In this style the child process runs the test again from the start, so it registers its own
    // resources before the statement that must die.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RegisterMapResources();
    EXPECT_DEATH(Grid::Resource::Require("Gold"), "Unable to locate resource 'Gold\"");
    // The code is printed as a number: '?' is 63.
    EXPECT_DEATH(Grid::Resource::Require('?'), "Unable to locate resource #63");
    EXPECT_DEATH(Grid::Resource::Sample('?', 0), "Unable to locate resource #63");
    // The code is registered and the cell is the first one past the end, so the lookup succeeds
    // and the range check is what ends the process.
    EXPECT_DEATH(Grid::Resource::Sample(';', 10892),
                 "\\(stackID\\)<\\(\\(sizeof\\(\\(\\(Resource\\*\\)nullptr\\)->coverage\\)/"
                 "sizeof\\(\\(\\(Resource\\*\\)nullptr\\)->coverage\\[0\\]\\)\\)\\)");
}

TEST_F(ResourceRegistry, GrowingKeepsEveryEarlierRecord)
{
    for (int i = 0; i < 9; ++i) {
        // The reference is used only until the next registration, because growing the list may
        // move the records.
        Grid::Resource& r = Grid::RegisterResource(StringTemplate<char>("R") + StringTemplate<char>(i),
                                                   static_cast<char>('a' + i), 0.1f * i, 0.2f, 0.3f, i % 4);
        // The marks differ per record and sit near both ends of the array: record 4 holds 6 in
        // cell 4 and 104 in cell 10891. Swapped records or a copy cut short would be noticed.
        r.coverage[i] = static_cast<std::uint8_t>(i + 2);
        r.coverage[10891] = static_cast<std::uint8_t>(100 + i);
    }
    ASSERT_EQ(Grid::resources.Count(), 9u);
    EXPECT_GE(Grid::resources.Capacity(), 9u);
    for (int i = 0; i < 9; ++i) {
        const Grid::Resource& r = Grid::resources[i];
        EXPECT_TRUE(r.name == (StringTemplate<char>("R") + StringTemplate<char>(i))) << i;
        EXPECT_EQ(r.code, 'a' + i);
        EXPECT_EQ(r.colour[0], 0.1f * i);
        EXPECT_EQ(r.colour[2], 0.3f);
        EXPECT_EQ(r.coverage[i], i + 2);
        EXPECT_EQ(r.coverage[10891], 100 + i);
        EXPECT_EQ(r.resourceType, static_cast<std::uint64_t>(i % 4));
    }
}

TEST(Resource, MoveAdoptsTheNameAndCopiesTheRest)
{
    Grid::Resource a;
    EXPECT_TRUE(a.name.IsEmpty());
    EXPECT_EQ(a.colour[0], 0.0f);
    a.name = "Minerals";
    a.code = '<';
    a.colour[1] = 0.9f;
    a.coverage[42] = 9;
    a.resourceType = 1;
    // The coverage array lies inside the record, so a move has to copy it; only the name can hand
    // over its storage, which leaves the source's name empty.
    Grid::Resource b(std::move(a));
    EXPECT_TRUE(b.name == "Minerals");
    EXPECT_TRUE(a.name.IsEmpty());
    EXPECT_EQ(b.code, '<');
    EXPECT_EQ(b.colour[1], 0.9f);
    EXPECT_EQ(b.coverage[42], 9);
    EXPECT_EQ(b.resourceType, 1u);
}

/// Unit directions spread evenly over the sphere.
Math::TVec3<float> SpherePoint(int i, int n)
{
    // Equal steps in z cut the sphere into bands of equal area, and the half step keeps points off
    // the poles: with n = 5000, z runs from 0.9999 to -0.9999, so r stays above zero. Each point
    // turns about 137.5 degrees from the one before.
    const float z = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
    const float r = std::sqrt(1.0f - z * z);
    const float a = 2.39996323f * static_cast<float>(i);
    return {r * std::cos(a), r * std::sin(a), z};
}

TEST(ResourceCoverage, ValuesAreZeroOrTwoToLevels)
{
    const struct {
        float p;
        std::uint8_t levels;
    } cases[] = {{0.08f, 12}, {0.008f, 6}, {0.3f, 6}, {0.999f, 12}};
    for (const auto& c : cases) {
        int zero = 0, deposit = 0;
        for (int i = 0; i < 5000; ++i) {
            const std::uint8_t v =
                Grid::Resource::CoverageAt({1.5f, -3.0f, 7.25f}, SpherePoint(i, 5000), c.p, c.levels);
            // A cell holds either no deposit or at least 2, so the value 1 must not occur.
            ASSERT_NE(v, 1) << "p " << c.p;
            ASSERT_LE(v, c.levels) << "p " << c.p;
            (v == 0 ? zero : deposit)++;
        }
        // Each check applies only where the probability makes it a fair demand: 0.999 may leave no
        // cell empty, and 0.008 may place no deposit on this pattern. The cases 0.08 and 0.3 must
        // show both.
        if (c.p < 0.5f) {
            EXPECT_GT(zero, 0) << "p " << c.p;
        }
        if (c.p >= 0.08f) {
            EXPECT_GT(deposit, 0) << "p " << c.p;
        }
    }
}

TEST(ResourceCoverage, EnergyParametersGiveNoDeposit)
{
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(Grid::Resource::CoverageAt({-2.0f, 4.0f, 0.5f}, SpherePoint(i, 5000), 0.0f, 0), 0);
}

// A higher base probability never gives fewer deposits on the same pattern.
TEST(ResourceCoverage, MoreProbabilityMoreDeposits)
{
    // Starting at -1 lets the lowest probability pass with no deposits at all. Offset and points
    // stay the same for each p, so the counts can be compared, and ties are allowed.
    int previous = -1;
    for (float p : {0.0001f, 0.008f, 0.04f, 0.08f, 0.2f, 0.999f}) {
        int deposit = 0;
        for (int i = 0; i < 5000; ++i)
            deposit += Grid::Resource::CoverageAt({3.0f, 1.0f, -5.0f}, SpherePoint(i, 5000), p, 12) != 0;
        EXPECT_GE(deposit, previous) << "p " << p;
        previous = deposit;
    }
}

/// The texts of every record logged through the forwarding hook while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // The hook is a plain static function without an object, so the lines live in shared
        // storage. They must be cleared here, and two captures must not overlap: the destructor
        // removes the hook whichever capture set it.
        lines().clear();
        Logging::SetForwardHook(&LogCapture::Hook);
    }
    ~LogCapture() { Logging::SetForwardHook(nullptr); }

    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }

private:
    static void Hook(const Logging::IConnection*, const Logging::MessageType&, const Logging::IEntity*,
                     const StringTemplate<char>& text)
    {
        lines().emplace_back(text.c_str());
    }
};

class ResourceDistribution : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestGrids::CreateSetups(); }
    // A fixed seed makes the offsets drawn by Distribute, and so the log and the redraw counts,
    // the same on each run.
    void SetUp() override { Grid::SetTerrainSeed(4711); }

    static std::uint64_t FamilySum(const Grid::Resource& r, unsigned f)
    {
        // Family 0 has the first 972 coarse cells and the other forty have 248 each. Family 2
        // starts at 972 + 248 = 1220, and family 40 ends at 10892, the size of the coverage array.
        const std::uint64_t first = f == 0 ? 0 : 972 + (f - 1) * 248, n = f == 0 ? 972 : 248;
        std::uint64_t sum = 0;
        for (std::uint64_t i = first; i < first + n; ++i)
            sum += r.coverage[i];
        return sum;
    }
};

TEST_F(ResourceDistribution, EnergyParametersNeitherEqualiseNorLog)
{
    Grid::Resource r;
    r.name = "Energy";
    LogCapture log;
    Grid::Resource::Distribute(r, 0.0f, 0, 0.0f);
    // Even the opening "Equalizing" line must be missing, which shows that the whole equalising
    // pass is skipped.
    EXPECT_TRUE(LogCapture::lines().empty());
    for (std::uint8_t v : r.coverage)
        ASSERT_EQ(v, 0);
}

// Every family ends inside its band, or gives up after eleven redraws and says so.
TEST_F(ResourceDistribution, FamiliesEndInTheirBandOrGiveUp)
{
    // The last set has density 0, so its target is 0 and the band shrinks to a sum of exactly 0.
    for (const auto& params : {Grid::TResourceDistribution{0.08f, 12, 0.04f}, Grid::TResourceDistribution{0.008f, 6, 0.02f},
                               Grid::TResourceDistribution{0.08f, 12, 0.0f}}) {
        Grid::Resource r;
        r.name = "Fuel";
        LogCapture log;
        Grid::Resource::Distribute(r, params.probability, params.levels, params.density);
        const std::vector<std::string>& lines = LogCapture::lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "Equalizing resource distribution of Fuel");
        // The index walks the log and consumes each line once: a line per family, its redraw
        // lines, then perhaps the giving-up line. An unexpected line stops the walk and fails the
        // next check.
        std::size_t at = 1;
        for (unsigned f = 0; f < 41; ++f) {
            ASSERT_LT(at, lines.size());
            ASSERT_EQ(lines[at++], "Processing family " + std::to_string(f));
            int redraws = 0;
            // Searching backwards from position 0 tests for a prefix, since the rest of the line
            // varies with the numbers.
            while (at < lines.size() && lines[at].rfind(" Family found out of range (", 0) == 0) {
                ++redraws;
                ++at;
            }
            const bool gaveUp = at < lines.size() && lines[at] == " Max retries reached for this family. Giving up";
            if (gaveUp) {
                ++at;
                EXPECT_EQ(redraws, 11) << "family " << f;
            } else {
                EXPECT_LE(redraws, 10) << "family " << f;
                // The band runs from 0.75 to 1.5 times cells times density. At density 0.04,
                // family 0 has a target of 38.88 and may end between 29.16 and 58.32; the others
                // have 9.92 and may end between 7.44 and 14.88.
                const float target = (f == 0 ? 972.0f : 248.0f) * params.density;
                const float sum = static_cast<float>(FamilySum(r, f));
                EXPECT_LE(sum, 1.5f * target) << "family " << f;
                EXPECT_GE(sum, 0.75f * target) << "family " << f;
            }
        }
        EXPECT_EQ(at, lines.size()) << "nothing after the last family";
        for (std::uint8_t v : r.coverage)
            ASSERT_TRUE(v == 0 || (v >= 2 && v <= params.levels));
    }
}

// With density 0 every redraw lowers p: 4^(-1), then 4^(-1/3), 4^(-1/5), ... in floating point.
TEST_F(ResourceDistribution, FactorsShrinkInFloatingPoint)
{
    Grid::Resource r;
    r.name = "Minerals";
    LogCapture log;
    Grid::Resource::Distribute(r, 0.9f, 12, 0.0f);
    std::vector<std::string> factors;
    for (const std::string& line : LogCapture::lines()) {
        const std::size_t by = line.find("p adjusted by ");
        // "p adjusted by " is 14 characters long, so the factor starts 14 past the match and ends
        // before " to ".
        if (by != std::string::npos && factors.size() < 3)
            factors.push_back(line.substr(by + 14, line.find(" to ") - by - 14));
        // Stopping at family 1 keeps its factors out, as they would start again from the first
        // exponent.
        if (line.rfind("Processing family 1", 0) == 0)
            break;
    }
    ASSERT_EQ(factors.size(), 3u) << "family 0 is redrawn at least three times from p 0.9";
    EXPECT_EQ(factors[0], StringTemplate<char>(0.25f).c_str());
    // The expected text goes through the same float formatting as the log. The exponent -1/3 gives
    // about 0.63; integer division would make it 0 and the factor 1.
    EXPECT_EQ(factors[1], StringTemplate<char>(std::pow(4.0f, -1.0f / 3.0f)).c_str());
    EXPECT_EQ(factors[2], StringTemplate<char>(std::pow(4.0f, -1.0f / 5.0f)).c_str());
}

TEST_F(ResourceDistribution, InRangeFamilyIsLeftAsDrawn)
{
    // Predict the first draw of family 0 (the offset takes three draws, the third is x) and ask
    // for exactly that density: the family is in its band at once and stays as drawn.
    Grid::SetTerrainSeed(99);
    float d[3];
    // This maps a draw of 0 to -10 and one of 32767 to 10, and must match the scaling in
    // Distribute or the prediction fails.
    for (float& x : d)
        x = static_cast<float>(Grid::TerrainRandom()) * 20.0f / 32767.0f - 10.0f;
    const Math::TVec3<float> offset{d[2], d[1], d[0]};
    std::vector<std::uint8_t> firstDraw(972);
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < 972; ++i) {
        firstDraw[i] = Grid::Resource::CoverageAt(offset, Grid::low.cells[i].direction.xyz(), 0.08f, 12);
        sum += firstDraw[i];
    }
    // With a sum of 0 the requested density would be 0, and the test would compare nothing but
    // empty cells.
    ASSERT_GT(sum, 0u);

    // Seeding again makes Distribute repeat the three draws consumed above and arrive at the same
    // offset.
    Grid::SetTerrainSeed(99);
    Grid::Resource r;
    r.name = "Fuel";
    LogCapture log;
    // Dividing by the 972 cells of family 0 makes its target equal to the predicted sum, well
    // inside the band despite rounding.
    Grid::Resource::Distribute(r, 0.08f, 12, static_cast<float>(sum) / 972.0f);
    const std::vector<std::string>& lines = LogCapture::lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Processing family 0");
    EXPECT_EQ(lines[2], "Processing family 1") << "one line for a family in its band, no other";
    for (std::uint32_t i = 0; i < 972; ++i)
        ASSERT_EQ(r.coverage[i], firstDraw[i]) << "coarse cell " << i;
}

} // namespace
