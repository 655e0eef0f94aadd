// A segment's texels without GL: placement of normal and material texels with their gutters, the
// material shading, and the texture coordinates of the normal-map half.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "include/fractal/surface/texture.h"
#include "support/fractal/planet_body.h"

namespace {

using namespace Fractal;
using FractalTest::PlanetBody;

constexpr std::uint8_t untouched = 0xAB;

/// A root whose vertices all face (0, 0, 1), but for the few the table below gives other normals.
struct TexelField {
    PlanetBody t{4};
    SurfaceSegment& s = *t.roots[0];
    std::uint32_t T = Kernel::TextureSide(t.body.params);
    std::vector<std::uint8_t> pixels;

    TexelField()
    {
        t.body.params.latitude_factor = 1.0f;
        t.body.params.cover_gain = 1.0f;
        for (std::uint64_t i = 0; i < s.vertex_field.Count(); ++i) {
            TVertex& v = s.vertex_field[i];
            v.normal[0] = v.normal[1] = 0.0f;
            v.normal[2] = 1.0f;
            v.moisture = 0.1f + 0.8f * float(i % 7) / 6.0f; // materials differ from vertex to vertex
        }
    }

    TVertex& At(std::uint32_t x, std::uint32_t y) { return s.vertex_field[t.full.map.getIndex(x, y)]; }

    void Generate()
    {
        pixels.assign(std::size_t(T) * T * 3, untouched);
        const std::uint32_t count = t.full.map.vertex_count;
        for (std::uint64_t b = 0; b < count / 4 + (count % 4 ? 1 : 0); ++b)
            Kernel::Operation::generateTexelBlock(b, s, t.body.params, t.full.map, pixels.data());
    }

    std::vector<int> Texel(std::uint32_t column, std::uint32_t row) const
    {
        const std::uint8_t* p = &pixels[(std::size_t(row) * T + column) * 3];
        return {p[0], p[1], p[2]};
    }

    /// The material bytes of the vertex at (x, y), from the shading.
    std::vector<int> Material(std::uint32_t x, std::uint32_t y)
    {
        const TVertex& v = At(x, y);
        Math::TVec3<float> n{v.normal[0], v.normal[1], v.normal[2]}, up{v.position[0], v.position[1], v.position[2]};
        Math::Normalize(n);
        Math::Normalize(up);
        const float nn[3] = {n.x, n.y, n.z}, u[3] = {up.x, up.y, up.z};
        const Kernel::TMaterial w = Kernel::Shade(v.height, v.moisture, nn, u, t.body.params, s.level);
        return {int(w.red * 255.0f), int(w.green * 255.0f), int(w.blue * 255.0f)};
    }
};

struct TexelRow {
    std::uint32_t x, y;
    float normal[3];
    std::vector<int> bytes;
};

TEST(FractalTexels, NormalAndMaterialTexelsAndTheirGutters)
{
    TexelField f;
    ASSERT_EQ(f.T, 36u);
    const TexelRow rows[] = {
        {5, 10, {0, 0, 5}, {128, 128, 255}},        // interior, unnormalised normal
        {7, 7, {2, 0, 0}, {255, 128, 128}},         // diagonal
        {0, 0, {0, -1, 0}, {128, 1, 128}},          // apex
        {32, 32, {0.6f, 0, 0.8f}, {204, 128, 229}}, // corner on the diagonal, last row
        {0, 32, {0, 0.6f, -0.8f}, {128, 204, 26}},  // corner at the start of the last row
    };
    for (const TexelRow& r : rows)
        for (int k = 0; k < 3; ++k)
            f.At(r.x, r.y).normal[k] = r.normal[k];
    f.Generate();
    const std::uint32_t T = f.T;
    for (const TexelRow& r : rows) {
        SCOPED_TRACE(::testing::Message() << "vertex (" << r.x << ", " << r.y << ")");
        EXPECT_EQ(f.Texel(r.x, r.y + 3), r.bytes);
        const std::vector<int> material = f.Material(r.x, r.y);
        EXPECT_EQ(f.Texel(T - 1 - r.x, T - 4 - r.y), material); // the point mirror
        if (r.x == r.y) {
            EXPECT_EQ(f.Texel(r.x + 1, r.y + 3), r.bytes);
            EXPECT_EQ(f.Texel(r.x + 1, r.y + 2), r.bytes);
            EXPECT_EQ(f.Texel(T - 2 - r.x, T - 4 - r.y), material);
            EXPECT_EQ(f.Texel(T - 2 - r.x, T - 3 - r.y), material);
        }
        if (r.y == 0) {
            EXPECT_EQ(f.Texel(0, 2), r.bytes);
            EXPECT_EQ(f.Texel(T - 1 - r.x, T - 3), material);
        }
    }
    // Texels of neither triangle nor gutter are left alone.
    for (auto [column, row] : {std::pair{35u, 35u}, {34u, 35u}, {35u, 34u}, {0u, 0u}, {1u, 1u}})
        EXPECT_EQ(f.Texel(column, row), (std::vector<int>{untouched, untouched, untouched})) << column << ", " << row;
}

TEST(FractalTexels, BlocksWrapAroundTheVertexCount)
{
    TexelField f;
    f.At(0, 0).normal[2] = -1.0f; // vertex 0, the apex
    f.pixels.assign(std::size_t(f.T) * f.T * 3, untouched);
    // 561 vertices: block 140 holds vertex 560 and then vertices 0, 1 and 2 again.
    Kernel::Operation::generateTexelBlock(140, f.s, f.t.body.params, f.t.full.map, f.pixels.data());
    EXPECT_EQ(f.Texel(0, 3), (std::vector<int>{128, 128, 1}));
    EXPECT_EQ(f.Texel(32, 35), (std::vector<int>{128, 128, 255})); // vertex 560 = (32, 32)
    EXPECT_EQ(f.Texel(1, 4), (std::vector<int>{128, 128, 255}));   // vertex 2 = (1, 1)
    EXPECT_EQ(f.Texel(5, 13), (std::vector<int>{untouched, untouched, untouched}));
}

using FractalTexelsDeathTest = ::testing::Test;

TEST(FractalTexelsDeathTest, AVertexOutsideTheTextureNamesItsPlaceInTheBlock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TexelField f;
    f.t.body.params.field_range = 20; // T = 23: the row of (0, 20) lies outside
    f.pixels.assign(23 * 23 * 3, 0);
    // Vertex 210 = (0, 20) is the third of block 52.
    EXPECT_DEATH(Kernel::Operation::generateTexelBlock(52, f.s, f.t.body.params, f.t.full.map, f.pixels.data()),
                 "Texel 2 out of bounds: 0, 23 / 23");
}

struct ShadeRow {
    const char* name;
    float h, m;
    float nn[3];
    std::uint8_t ocean;
    std::int32_t level;
    float red, green, blue;
};

TEST(FractalShading, MaterialWeightsOverLandOceanAndShore)
{
    // At the equator, latitude_factor and cover_gain 1, four levels.
    const float up[3] = {1, 0, 0};
    const ShadeRow rows[] = {
        // Without an ocean every vertex is land: below sea level it still greens, and no shore step.
        {"below sea, no ocean", -0.005f, 0.8f, {1, 0, 0}, 0, 3, 0.0f, 0.995f, 0.0f},
        // The same vertex with an ocean is water on the shore: its red goes up, green to 0.
        {"below sea, ocean shore", -0.005f, 0.8f, {1, 0, 0}, 1, 3, 1.0f, 0.0f, 0.0f},
        // Flat ground at 0.95: half of the second cover ramp, so k = 0.5 and blue = 0.5.
        {"flat at 0.95", 0.95f, 0.0f, {1, 0, 0}, 0, 3, 0.00125f, 0.04875f, 0.5f},
        // A land vertex on the shore, slope 0.8: red lowered by the shore step, green removed.
        {"land shore", 0.001f, 0.3f, {0.8f, 0.6f, 0}, 1, 1, 0.3107135f, 0.0f, 0.0f},
        {"land shore, no ocean", 0.001f, 0.3f, {0.8f, 0.6f, 0}, 0, 1, 0.3992004f, 0.5997996f, 0.0f},
        // Steeper (0.6): the shore step clears red as well.
        {"steep shore", 0.001f, 0.3f, {0.6f, 0.8f, 0}, 1, 1, 0.0f, 0.0f, 0.0f},
        {"steep, no ocean", 0.001f, 0.3f, {0.6f, 0.8f, 0}, 0, 1, 0.3129731f, 0.6860269f, 0.0f},
    };
    for (const ShadeRow& r : rows) {
        TBodyParameters p;
        p.levels = 4;
        p.latitude_factor = 1.0f;
        p.cover_gain = 1.0f;
        p.has_ocean = r.ocean;
        const Kernel::TMaterial w = Kernel::Shade(r.h, r.m, r.nn, up, p, r.level);
        EXPECT_NEAR(w.red, r.red, 2e-5f) << r.name;
        EXPECT_NEAR(w.green, r.green, 2e-5f) << r.name;
        EXPECT_NEAR(w.blue, r.blue, 2e-5f) << r.name;
    }
    // Twice the cover gain doubles k: blue is then the full ramp.
    TBodyParameters p;
    p.levels = 4;
    p.latitude_factor = 1.0f;
    p.cover_gain = 2.0f;
    EXPECT_NEAR(Kernel::Shade(0.95f, 0.0f, up, up, p, 3).blue, 1.0f, 2e-5f);
}

TEST(FractalTexels, TextureCoordinatesRunOverTheNormalMapHalf)
{
    struct Row {
        std::uint32_t x, y, range;
        float s, t;
    };
    const float b = 3.0f / 36.0f;
    const Row rows[] = {
        {0, 0, 33, 0.0f, b},                        // apex: the first normal texel row
        {32, 32, 33, 1.0f - b, 1.0f},               // last corner of the full map
        {0, 32, 33, 0.0f, 1.0f},
        {8, 8, 9, 1.0f - b, 1.0f},                  // reduced map, same corner
        {4, 8, 9, (1.0f - b) / 2.0f, 1.0f},         // middle of the last row
        {2, 4, 9, (1.0f - b) / 4.0f, (1.0f - b) / 2.0f + b},
    };
    for (const Row& r : rows) {
        float s = -1, t = -1;
        Kernel::TextureCoordinates(r.x, r.y, r.range, 33, s, t);
        EXPECT_FLOAT_EQ(s, r.s) << r.x << ", " << r.y << " of " << r.range;
        EXPECT_FLOAT_EQ(t, r.t) << r.x << ", " << r.y << " of " << r.range;
    }
}

} // namespace
