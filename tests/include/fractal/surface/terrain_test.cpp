// The kernel's per-vertex formulas in their scalar form, and the four-wide form against it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "include/fractal/surface/terrain.h"
#include "include/fractal/surface/terrain_sse.h"

namespace {

using namespace Fractal;
using namespace Fractal::Kernel;

TEST(FractalSeed, HashOfSixtyFourBitKeys)
{
    // Literal hashes pin the function bit for bit. Any change to HashSeed shows up here, even one
    // that still mixes well.
    const std::pair<std::uint64_t, std::uint32_t> rows[] = {
        {0, 720020139u},
        {1, 357654460u},
        {0x0123456789ABCDEFull, 2918899159u},
        {~0ull, 532412650u},
    };
    for (const auto& [key, hash] : rows)
        EXPECT_EQ(HashSeed(key), hash) << std::hex << key;
}

TEST(FractalSeed, KeysFromAClockSeedAndThePerturbation)
{
    EXPECT_EQ(KeyFromSeed(0), 0x9A7D841BAC4EA700ull);
    EXPECT_EQ(KeyFromSeed(1), 0x39B32BF2884F2C83ull);
    // The literals above fix the derivation for a given seed. A clock seed has no known value, so
    // what can be checked is that its hash belongs to its key and that a second call differs.
    const TSeed fresh = SeedFromClock();
    EXPECT_EQ(fresh.hash, HashSeed(fresh.key));
    EXPECT_NE(SeedFromClock().key, fresh.key); // the seed counter moves on within one second

    struct Row {
        std::uint64_t key;
        std::uint8_t level, child;
        std::uint64_t perturbed;
    };
    // In the first row the amount added to each byte starts at the level, 3, and grows by the
    // child number, 2, from the low byte up: EF + 3 = F2, CD + 5 = D2, and so on to 01 + 0x11 =
    // 12.
    const Row rows[] = {
        {0x0123456789ABCDEFull, 3, 2, 0x1232527292B2D2F2ull},
        {0, 0, 0, 0},                      // nothing to add
        {0xFF00, 1, 3, 0x13100D0A07040001ull}, // a byte that wraps to 0 takes c whole
    };
    for (const Row& r : rows) {
        // The hash starts at 0, so the second check below passes only if PerturbSeed also
        // recomputes the hash from the new key.
        TSeed seed{r.key, 0};
        PerturbSeed(seed, r.level, r.child);
        EXPECT_EQ(seed.key, r.perturbed) << std::hex << r.key;
        EXPECT_EQ(seed.hash, HashSeed(r.perturbed));
    }
}

TEST(FractalNoise, DrawsAndNoiseValuesOfASeed)
{
    // Each draw feeds the next, so one wrong step spoils the rest of the row. The noise uses bits
    // 16 to 30 scaled to -1..1: 12345 has none of them set and gives -1, while 3554416254 gives
    // 21468 / 32767 * 2 - 1 = 0.3103.
    const std::uint32_t draws[] = {12345u, 3554416254u, 2802067423u, 3596950572u};
    const float noise[] = {-1.0f, 0.3103427f, -0.3903623f, 0.3499557f};
    std::uint32_t x = 0;
    for (int k = 0; k < 4; ++k) {
        x = NextDraw(x);
        EXPECT_EQ(x, draws[k]) << k;
        EXPECT_NEAR(NoiseValue(x), noise[k], 1e-6f) << k;
    }
    EXPECT_EQ(NoiseValue(0x7FFF0000u), 1.0f);
    EXPECT_EQ(NoiseValue(0xFFFF0000u), 1.0f); // the top bit is not used
}

TEST(FractalNoise, VertexSeedsInsideAndOnTheBorder)
{
    EXPECT_EQ(VertexSeed(7, 5), 4492u);                // interior: segment hash, map index
    EXPECT_EQ(VertexSeed(0xFFFFFFF0u, 1000), 167060989u); // border: edge hash, position; wraps
    EXPECT_EQ(VertexSeed(0, 0), 5u);
}

TEST(FractalTerrain, HeightsOfChosenShapeValues)
{
    struct Row {
        // The minimum and the product take the first four values only; a[4] enters the other
        // terms. In the last row they give 0.5 + (0.5 * 0.5 * 0.6 * 0.5) / 2 = 0.5375.
        float a[5];
        bool rivers;
        float height;
    };
    // v = min + product / 2; sign(v) |v|^1.5 0.6 - ridge - plateau (- river) + lowland + 0.01.
    const Row rows[] = {
        {{0, 0, 0, 0, 0}, false, 0.16f},
        {{1, 1, 1, 1, 1}, false, 0.6f * std::pow(1.5f, 1.5f) - 0.15f - 0.5f + 0.01f},
        {{0.5f, 0.5f, 0.5f, 0.5f, 0.45f}, false,
         0.6f * std::pow(0.53125f, 1.5f) - 0.5f * 0.5f + (1 - 1.0f) * 0.15f + 0.01f},
        // River term: a2 at 0.5 is the channel's middle (full depth 0.02 a3).
        {{0.5f, 0.5f, 0.5f, 0.5f, 0.45f}, true,
         0.6f * std::pow(0.53125f, 1.5f) - 0.25f - 0.02f * 0.5f + 0.01f},
        // Far from the channel (5 |0.5 - a2| >= 0.09): no river term.
        {{0.5f, 0.5f, 0.6f, 0.5f, 0.45f}, true, 0.6f * std::pow(0.5375f, 1.5f) - 0.25f + 0.01f},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(TerrainHeight(r.a, r.rivers), r.height, 2e-6f) << r.a[0] << " " << r.a[2] << " " << r.rivers;
}

TEST(FractalTerrain, PeaksFoldBackBelowOne)
{
    // A height of 0.99 passes unchanged, but 1.0 already drops to 0.99875. Past 1.015 the expected
    // values fall as 2.01 - h, so 1.02 lands on 0.99.
    EXPECT_EQ(PeakFold(0.99f), 0.99f);
    EXPECT_NEAR(PeakFold(1.0f), 1.0f - 0.25f * 0.005f, 1e-6f);
    EXPECT_NEAR(PeakFold(1.01f), 1.0f - 0.25f * 0.005f, 1e-6f);
    EXPECT_NEAR(PeakFold(1.02f), 0.99f, 1e-6f);
    for (float h : {1.0f, 1.01f, 1.02f, 1.2f})
        EXPECT_LT(PeakFold(h), 1.0f) << h;
    EXPECT_NEAR(PeakFold(1.015f), 0.995f, 1e-6f); // continuous where the two branches meet
    EXPECT_NEAR(PeakFold(1.015001f), 0.995f, 1e-5f);
}

/// A crater around the z axis of radius 2, so f = d - 1 at distance d from the axis.
TCrater ZCrater(float depth)
{
    // The point (0, 0, 5) merely lies on the axis. The tests probe at z = -3, 0 and 17 and expect
    // the same profile for the same distance from the axis.
    return TCrater{{0, 0, 1}, {0, 0, 5}, 2.0f, depth};
}

TEST(FractalCrater, ProfileAcrossTheRimIsContinuous)
{
    const TCrater crater = ZCrater(0.3f);
    struct Row {
        float f;
        float profile;
        float weight;
    };
    // At f = 0.5 the profile is (0.03125 / 0.27609113 - 1) * 0.3, about -0.266. The outer rows sit
    // on or beyond the ends 0 and 1, where the floor stays at full depth and the outside at zero.
    const Row rows[] = {
        {-0.1f, -0.3f, 0.9f},
        {0.0f, -0.3f, 0.9f},
        {0.5f, (std::pow(0.5f, 5.0f) / 0.27609113f - 1.0f) * 0.3f, 0.9f},
        {1.0f, 0.0f, 0.0f},
        {1.1f, 0.0f, 0.0f},
    };
    for (const Row& r : rows) {
        // The x coordinate is the distance from the axis, so f + 1 yields the wanted f for this
        // radius.
        const float p[3] = {r.f + 1.0f, 0, -3};
        // No row expects -1, so a branch that forgot to write the weight would be caught.
        float weight = -1;
        EXPECT_NEAR(CraterProfile(crater, p, weight), r.profile, 1e-5f) << r.f;
        EXPECT_NEAR(weight, r.weight, 1e-6f) << r.f;
    }
    // Just inside each end joins the neighbouring branch.
    float w = 0;
    const float nearZero[3] = {1.0001f, 0, 0};
    EXPECT_NEAR(CraterProfile(crater, nearZero, w), -0.3f, 1e-4f);
    const float nearOne[3] = {1.9999f, 0, 0};
    EXPECT_NEAR(CraterProfile(crater, nearOne, w), 0.0f, 1e-4f);
    EXPECT_NEAR(w, 0.0f, 1e-4f);
}

TEST(FractalCrater, OnTheAxisDepthLowerBeyondTheRadiusUntouched)
{
    const TCrater one = ZCrater(0.25f);
    const float onAxis[3] = {0, 0, 17};
    EXPECT_FLOAT_EQ(CraterTerm(&one, 1, onAxis), -0.25f);
    const float beyond[3] = {2.01f, 0, 0};
    EXPECT_EQ(CraterTerm(&one, 1, beyond), 0.0f);
    EXPECT_EQ(CraterTerm(nullptr, 0, onAxis), 0.0f); // no craters, no term
    // Two craters: the second damps the first by its weight.
    const TCrater two[2] = {ZCrater(0.25f), ZCrater(0.1f)};
    // The weight is 0.9 on the axis, so a tenth of the first crater remains: -0.025 - 0.1 =
    // -0.125. The order of the array matters, since swapping the two would give -0.26.
    EXPECT_FLOAT_EQ(CraterTerm(two, 2, onAxis), 0.1f * -0.25f - 0.1f);
}

TEST(FractalTerrain, CoastShaping)
{
    // Heights within 0.01 of sea level are pulled towards it, 0.005 becoming 0.00375, with the
    // sign kept. The value just under 0.01 checks that the curve meets the unchanged heights
    // without a step.
    const std::pair<float, float> rows[] = {
        {0.005f, 0.00375f}, {-0.005f, -0.00375f}, {0.0f, 0.0f},
        {0.0099999f, 0.0099999f}, {0.01f, 0.01f}, {-0.02f, -0.02f}, {0.3f, 0.3f},
    };
    for (const auto& [h, shaped] : rows)
        EXPECT_NEAR(CoastShape(h), shaped, 1e-7f) << h;
}

TEST(FractalTerrain, RadialMoveAlongTheBodySpaceDirection)
{
    float p[3] = {3, 0, 0};
    const float offset[3] = {0, 4, 0}; // body-space position (3, 4, 0)
    // The distance is (0.6 - 0.1) * 10 = 5 along (3, 4, 0) / 5, which adds (3, 4, 0) to p. The
    // result stays relative to the offset; using p's own direction would give (8, 0, 0).
    MoveRadially(p, offset, 0.1f, 0.6f, 10.0f); // 5 units outward
    EXPECT_NEAR(p[0], 6.0f, 1e-6f);
    EXPECT_NEAR(p[1], 4.0f, 1e-6f);
    EXPECT_NEAR(p[2], 0.0f, 1e-6f);
}

// ---------------------------------------------------------------- four-wide against scalar

bool Agrees(float scalar, float wide)
{
    // The tolerance is relative, about 0.00024 of the scalar value. The floor of 1e-3 keeps it
    // from shrinking to nothing near zero, where it stays at about 2.4e-7.
    const float tolerance = std::ldexp(1.0f, -12) * std::max(std::fabs(scalar), 1e-3f);
    return std::fabs(scalar - wide) <= tolerance;
}

float Lane(__m128 v, int i)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}

TEST(FractalKernelSse, FormulasAgreeWithTheScalarForms)
{
    // The fixed seed makes the generator repeat its sequence, so a failure can be reproduced.
    std::mt19937 random(4242);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> coord(-3.0f, 3.0f);
    std::vector<TCrater> craters;
    for (int i = 0; i < 12; ++i) {
        float ax[3] = {coord(random), coord(random), coord(random)};
        const float n = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
        craters.push_back(TCrater{{ax[0] / n, ax[1] / n, ax[2] / n}, {coord(random), coord(random), coord(random)},
                                  0.5f + 2.0f * unit(random), 0.05f + 0.2f * unit(random)});
    }
    AlignedArray<TSSECrater, 16> wide;
    // The expanded array must keep the order of the scalar one, because each crater damps the sum
    // of those before it.
    Sse::ExpandCraters(craters.data(), craters.size(), wide);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(&wide[0]) % 16, 0u);

    int checked = 0;
    for (int round = 0; round < 500; ++round) {
        // The first index picks the quantity and the second the lane, so each row loads straight
        // into one register and column i is one vertex.
        alignas(16) float a[5][4], p[3][4], h[4];
        for (auto& row : a)
            for (float& v : row)
                v = round < 4 ? float(round & 1) : unit(random); // the ends of the range too
        for (auto& row : p)
            for (float& v : row)
                v = coord(random);
        // Heights span -0.02 to 0.02, so lanes on both sides of the 0.01 coast limit can meet in
        // one register and each must take its own branch.
        for (float& v : h)
            v = (unit(random) - 0.5f) * 0.04f;
        __m128 wa[5], wp[3];
        for (int k = 0; k < 5; ++k)
            wa[k] = _mm_load_ps(a[k]);
        for (int k = 0; k < 3; ++k)
            wp[k] = _mm_load_ps(p[k]);
        for (bool rivers : {false, true}) {
            const __m128 heights = Sse::TerrainHeight(wa, rivers);
            for (int i = 0; i < 4; ++i) {
                const float shape[5] = {a[0][i], a[1][i], a[2][i], a[3][i], a[4][i]};
                const float s = TerrainHeight(shape, rivers);
                EXPECT_TRUE(Agrees(s, Lane(heights, i))) << s << " vs " << Lane(heights, i);
                ++checked;
            }
        }
        const __m128 term = Sse::CraterTerm(&wide[0], craters.size(), wp);
        const __m128 coast = Sse::CoastShape(_mm_load_ps(h));
        for (int i = 0; i < 4; ++i) {
            const float at[3] = {p[0][i], p[1][i], p[2][i]};
            const float s = CraterTerm(craters.data(), craters.size(), at);
            EXPECT_TRUE(Agrees(s, Lane(term, i))) << s << " vs " << Lane(term, i);
            EXPECT_TRUE(Agrees(CoastShape(h[i]), Lane(coast, i)));
        }
    }
    // 500 rounds, two river settings and four lanes make 4000, which proves that the comparisons
    // really ran.
    EXPECT_EQ(checked, 4000);
}

TEST(FractalKernelSse, DrawsAreExact)
{
    // Integer steps have no rounding, so the lanes must match exactly. The mixed seeds, with all
    // bits set in one of them, would expose a lane that is skipped or does not wrap at 32 bits.
    alignas(16) std::uint32_t seeds[4] = {0u, 1u, 0xFFFFFFFFu, 123456789u};
    __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(seeds));
    std::uint32_t scalar[4] = {seeds[0], seeds[1], seeds[2], seeds[3]};
    for (int k = 0; k < 6; ++k) {
        x = Sse::NextDraw(x);
        const __m128 noise = Sse::NoiseValue(x);
        alignas(16) std::uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), x);
        for (int i = 0; i < 4; ++i) {
            // Both forms advance from their own previous result, so a difference in any step would
            // carry into the later ones.
            scalar[i] = NextDraw(scalar[i]);
            EXPECT_EQ(lanes[i], scalar[i]);
            EXPECT_EQ(Lane(noise, i), NoiseValue(scalar[i]));
        }
    }
}

} // namespace
