// Tests of the planet settings records, the terrain random state and the terrain noise.
#include "shared/sphereGrid/planet.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace {

std::int32_t Int32At(const unsigned char* bytes, int at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | bytes[at + i];
    return static_cast<std::int32_t>(v);
}

float FloatAt(const unsigned char* bytes, int at)
{
    std::uint32_t v = static_cast<std::uint32_t>(Int32At(bytes, at));
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

TEST(SharedPlanetConfig, DefaultBytesInOrder)
{
    const Grid::TSharedPlanetConfig shared;
    unsigned char bytes[52];
    static_assert(sizeof shared == sizeof bytes);
    std::memcpy(bytes, &shared, sizeof bytes);
    EXPECT_EQ(Int32At(bytes, 0), 1) << "inner core Granite";
    const float want[12] = {0.7f, 0.8f, 1.0f, 0.5f, 0.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(FloatAt(bytes, 4 + 4 * i), want[i]) << "float at offset " << 4 + 4 * i;
}

TEST(PlanetSettings, Defaults)
{
    const Grid::TPlanetSettings s;
    EXPECT_EQ(s.snowHeight, 5);
    EXPECT_EQ(s.liquidLevel, 0);
    EXPECT_EQ(s.mountainTop, 3u);
    EXPECT_EQ(s.mountainType, 0u);
    EXPECT_EQ(s.liquidType, 11u);
    EXPECT_EQ(s.coreType, 1u);
    EXPECT_EQ(s.liquidOutline, 5u);
    for (const Grid::TPlanetConfig* layer : {&s.core, &s.mountains}) {
        for (float o : layer->offsets)
            EXPECT_EQ(o, 0.0f);
        EXPECT_EQ(layer->baseHeight, 0);
        EXPECT_EQ(layer->noiseHeightScale, 1.0f);
        EXPECT_EQ(layer->frequency, 1.0f);
        EXPECT_EQ(layer->dampening, 2);
    }
    // The process-wide record starts with the same values.
    EXPECT_EQ(std::memcmp(&Grid::planet.shared, &s.shared, sizeof s.shared), 0);
    EXPECT_EQ(Grid::planet.liquidType, 11u);
}

TEST(TerrainRandom, ClassicLinearCongruentialSequence)
{
    Grid::SetTerrainSeed(1);
    EXPECT_EQ(Grid::TerrainRandom(), 16838u); // the first draw of the classic C generator from seed 1
    EXPECT_EQ(Grid::terrainSeed, 1103527590u);
    Grid::SetTerrainSeed(0xFFFFFFFFu); // wraps modulo 2^32
    EXPECT_EQ(Grid::TerrainRandom(), ((0xFFFFFFFFu * 1103515245u + 12345u) >> 16) & 0x7FFFu);
}

TEST(TerrainRandom, SeedSetByTestIsKept)
{
    Grid::SetTerrainSeed(4242);
    Grid::SeedTerrainOnce();
    EXPECT_EQ(Grid::terrainSeed, 4242u);
}

TEST(TerrainNoise, ZeroAtTheOriginWithoutOffsets)
{
    const Grid::TPlanetConfig layer;
    EXPECT_EQ(Grid::TerrainNoise({0.0f, 0.0f, 0.0f}, layer), 0.0f);
}

// Values worked out from the formula (octaves, detail, mask, ridges) over the published improved
// noise, independently of this code, in single precision: points where the mask is closed, open
// and half open, without offsets and with offset triple k = (0.25k + 0.125, -0.5k - 0.375,
// 0.75k - 2).
TEST(TerrainNoise, ReferenceValuesOfTheFormula)
{
    Grid::TPlanetConfig none, offset;
    for (int k = 0; k < 10; ++k) {
        offset.offsets[3 * k] = 0.25f * static_cast<float>(k) + 0.125f;
        offset.offsets[3 * k + 1] = -0.5f * static_cast<float>(k) - 0.375f;
        offset.offsets[3 * k + 2] = 0.75f * static_cast<float>(k) - 2.0f;
    }
    struct Case {
        const char* what;
        const Grid::TPlanetConfig& layer;
        Math::TVec3<float> point;
        double want;
    };
    const Case cases[] = {
        {"no offsets, mask a quarter open", none, {-0.36f, 0.48f, 0.8f}, -0.0288242288},
        {"no offsets, mask open", none, {0.6f, 0.0f, -0.8f}, 0.117763907},
        {"no offsets, mask closed", none, {0.3f, -0.7f, 0.45f}, 0.0291342549},
        {"no offsets, a point off the sphere", none, {1.8f, 0.0f, -2.4f}, 0.050639417},
        {"offsets, mask closed", offset, {-0.36f, 0.48f, 0.8f}, 0.0419671647},
        {"offsets, mask almost open", offset, {0.6f, 0.0f, -0.8f}, -0.0634494722},
        {"offsets, mask open", offset, {0.3f, -0.7f, 0.45f}, -0.160771102},
        {"offsets, mask a seventh open", offset, {0.48f, -0.64f, 0.6f}, -0.000855106395},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Grid::TerrainNoise(c.point, c.layer), c.want, 5e-6) << c.what;
}

// Every one of the ten offset triples takes part: moving any one of them changes the noise.
TEST(TerrainNoise, EveryOffsetTripleMatters)
{
    Grid::TPlanetConfig base;
    for (int i = 0; i < 30; ++i)
        base.offsets[i] = 0.31f * static_cast<float>(i) - 4.0f;
    const Math::TVec3<float> points[] = {{0.6f, 0.0f, 0.8f}, {-0.48f, 0.6f, 0.64f}, {0.0f, -1.0f, 0.0f},
                                         {0.36f, 0.48f, -0.8f}, {0.8f, -0.36f, 0.48f}};
    for (int k = 0; k < 10; ++k) {
        Grid::TPlanetConfig moved = base;
        for (int c = 0; c < 3; ++c)
            moved.offsets[3 * k + c] += 0.37f;
        bool differs = false;
        for (const auto& p : points)
            differs = differs || Grid::TerrainNoise(p, moved) != Grid::TerrainNoise(p, base);
        EXPECT_TRUE(differs) << "offset triple " << k;
    }
}

TEST(TerrainNoise, BoundedOverTheSphere)
{
    Grid::TPlanetConfig layer;
    for (int i = 0; i < 30; ++i)
        layer.offsets[i] = std::fmod(7.3f * static_cast<float>(i), 32.0f) - 16.0f;
    float lowest = 0.0f, highest = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        const float z = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / 2000.0f;
        const float r = std::sqrt(1.0f - z * z);
        const float a = 2.39996323f * static_cast<float>(i);
        const float v = Grid::TerrainNoise({r * std::cos(a), r * std::sin(a), z}, layer);
        ASSERT_TRUE(std::isfinite(v));
        lowest = std::fmin(lowest, v);
        highest = std::fmax(highest, v);
    }
    // Octave weights sum below 1 and the ridge term is at most 0.3 in size.
    EXPECT_GT(lowest, -1.4f);
    EXPECT_LT(highest, 1.4f);
    EXPECT_LT(lowest, 0.0f);
    EXPECT_GT(highest, 0.0f);
}

} // namespace
