// Tests of the improved gradient noise: its table, its lattice zeros and published values.
#include "shared/sphereGrid/noise.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace {

TEST(NoisePermutation, IsTheReferencePermutationTwice)
{
    // A set drops duplicates, so a size of 256 after 256 inserts proves that no value repeats.
    std::set<int> seen;
    for (int i = 0; i < 256; ++i) {
        seen.insert(Noise::permutation[i]);
        EXPECT_EQ(Noise::permutation[i + 256], Noise::permutation[i]) << "entry " << i;
    }
    EXPECT_EQ(seen.size(), 256u) << "the first half must hold each of 0..255 once";
    const int published[] = {151, 160, 137, 91, 90, 15};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Noise::permutation[i], published[i]);
    EXPECT_EQ(Noise::permutation[255], 180);
    EXPECT_EQ(Noise::permutation[180], 19) << "a known misprint of the table has 9 here";
}

TEST(ImprovedNoise, ZeroAtWholeNumberPoints)
{
    // At a lattice point the distance to its own corner is zero and the other corners have zero
    // weight, so the result is exactly 0 and needs no tolerance. Negative coordinates and those
    // from 256 up also exercise the wrapping of the lattice index.
    const float coords[] = {0.0f, 1.0f, -1.0f, 2.0f, 7.0f, -13.0f, 255.0f, 256.0f, -257.0f, 1000.0f};
    for (float x : coords)
        for (float y : coords)
            for (float z : coords)
                EXPECT_EQ(ImprovedNoise(x, y, z), 0.0f) << x << "," << y << "," << z;
}

TEST(ImprovedNoise, MatchesPublishedValues)
{
    // Values of the reference implementation (double precision); floats agree to about 1e-6.
    struct Case {
        float x, y, z;
        double want;
    };
    // In the second case x = -4.2 lies 0.8 into its cell, where the fade weight is 0.94208. The
    // two corner terms, 0.188416 and -0.046336, add up to 0.14208.
    const Case cases[] = {
        {3.14f, 42.0f, 7.0f, 0.13691995878400012},
        {-4.20f, 10.0f, 6.0f, 0.14208000000000043},
        {0.5f, 0.5f, 0.5f, -0.25},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ImprovedNoise(c.x, c.y, c.z), c.want, 2e-5) << c.x << "," << c.y << "," << c.z;
}

TEST(ImprovedNoise, RepeatsEvery256AndStaysInRange)
{
    float lowest = 0.0f, highest = 0.0f;
    for (int i = 0; i < 4000; ++i) {
        // The moduli 97, 89 and 83 share no factor, so the 4000 sample points are all different.
        const float x = 0.37f * static_cast<float>(i % 97) - 11.0f;
        const float y = 0.53f * static_cast<float>(i % 89) - 7.5f;
        const float z = 0.71f * static_cast<float>(i % 83) + 0.25f;
        const float n = ImprovedNoise(x, y, z);
        lowest = std::fmin(lowest, n);
        highest = std::fmax(highest, n);
        ASSERT_LE(std::fabs(n), 1.05f);
        // The fractions are the same at x and x + 256 when both are exact in float.
        const float xs = std::floor(x) + 256.0f;
        // Only the floor of x is shifted, because adding 256 to a whole number this small is exact
        // in float; y and z keep their fractions.
        EXPECT_EQ(ImprovedNoise(std::floor(x), y, z), ImprovedNoise(xs, y, z));
    }
    // Without these two checks, a noise that is zero everywhere would pass the range test.
    EXPECT_LT(lowest, -0.3f);
    EXPECT_GT(highest, 0.3f);
}

} // namespace
