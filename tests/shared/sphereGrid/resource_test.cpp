// Tests of the resource registry, its lookups and the per-cell deposit rule.
#include "shared/sphereGrid/resource.h"

#include <cmath>
#include <utility>

#include <gtest/gtest.h>

namespace {

/// Runs each test on an empty registry and puts the process's registry back afterwards.
class ResourceRegistry : public ::testing::Test {
protected:
    void SetUp() override { saved = std::move(Grid::resources); }
    void TearDown() override { Grid::resources = std::move(saved); }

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
    for (const char* name : {"Gold", "", "Uran", "Uranium ", "Fuel\xC4"})
        EXPECT_EQ(Grid::Resource::Find(name), nullptr) << name;
    EXPECT_EQ(Grid::Resource::Find(StringTemplate<char>("Fuel\0x", 6)), nullptr) << "a zero inside the name";
}

TEST_F(ResourceRegistry, LookupsByCodeAndSample)
{
    RegisterMapResources();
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RegisterMapResources();
    EXPECT_DEATH(Grid::Resource::Require("Gold"), "Unable to locate resource 'Gold\"");
    EXPECT_DEATH(Grid::Resource::Require('?'), "Unable to locate resource #63");
    EXPECT_DEATH(Grid::Resource::Sample('?', 0), "Unable to locate resource #63");
    EXPECT_DEATH(Grid::Resource::Sample(';', 10892),
                 "\\(stackID\\)<\\(\\(sizeof\\(\\(\\(Resource\\*\\)nullptr\\)->coverage\\)/"
                 "sizeof\\(\\(\\(Resource\\*\\)nullptr\\)->coverage\\[0\\]\\)\\)\\)");
}

TEST_F(ResourceRegistry, GrowingKeepsEveryEarlierRecord)
{
    for (int i = 0; i < 9; ++i) {
        Grid::Resource& r = Grid::RegisterResource(StringTemplate<char>("R") + StringTemplate<char>(i),
                                                   static_cast<char>('a' + i), 0.1f * i, 0.2f, 0.3f, i % 4);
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
            ASSERT_NE(v, 1) << "p " << c.p;
            ASSERT_LE(v, c.levels) << "p " << c.p;
            (v == 0 ? zero : deposit)++;
        }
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
    int previous = -1;
    for (float p : {0.0001f, 0.008f, 0.04f, 0.08f, 0.2f, 0.999f}) {
        int deposit = 0;
        for (int i = 0; i < 5000; ++i)
            deposit += Grid::Resource::CoverageAt({3.0f, 1.0f, -5.0f}, SpherePoint(i, 5000), p, 12) != 0;
        EXPECT_GE(deposit, previous) << "p " << p;
        previous = deposit;
    }
}

} // namespace
