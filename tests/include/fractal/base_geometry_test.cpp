// Tests of the base polyhedron: the twelve vertices with their rounding, face orientation and
// the edge table against the faces.
#include "include/fractal/base_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Vec = Math::TVec3<float>;

// Checks one spherical-to-Cartesian conversion against exact float results, then builds the solid
// afresh in two further tests. One compares its vertices with a fixed table and pins a few index
// entries; the other derives winding and edge sharing from the index arrays alone. Faces are flat
// triples and edges flat pairs of vertex indices.
TEST(UnitVectorFromLongLat, RoundsEachComponentAsDocumented)
{
    Vec v{};
    Fractal::UnitVectorFromLongLat(0, 90, v);
    // cos(pi/2) in double is 6.123234e-17, rounded to float and kept as the pole's x.
    EXPECT_EQ(v.x, static_cast<float>(std::cos(3.141592653589793 / 2)));
    EXPECT_EQ(v.y, 1.0f);
    EXPECT_EQ(v.z, 0.0f);
    // Rules out a pole whose x was snapped to zero.
    EXPECT_GT(v.x, 6.0e-17f);

    Fractal::UnitVectorFromLongLat(-72, 30, v);
    // The latitude's cosine is rounded to float before the double multiplication, and the product
    // is rounded again; exact equality below depends on that order.
    const float c = static_cast<float>(std::cos(30 * 3.141592653589793 / 180));
    EXPECT_EQ(v.y, static_cast<float>(std::sin(30 * 3.141592653589793 / 180)));
    EXPECT_EQ(v.x, static_cast<float>(std::cos(-72 * 3.141592653589793 / 180) * static_cast<double>(c)));
    EXPECT_EQ(v.z, static_cast<float>(std::sin(-72 * 3.141592653589793 / 180) * static_cast<double>(c)));
}

TEST(MakeIcosahedron, VerticesMatchTheTable)
{
    Fractal::TBaseGeometry g;
    g.MakeIcosahedron();
    ASSERT_EQ(g.vertices.Count(), 12u);
    // Twenty faces of three indices; the 60 edge entries are thirty pairs.
    ASSERT_EQ(g.faces.Count(), 60u);
    ASSERT_EQ(g.edges.Count(), 60u);
    const float expected[12][3] = {
        {0, 1, 0},
        {0.8660254f, 0.5f, 0},
        {0.2676166f, 0.5f, -0.8236391f},
        {-0.7006292f, 0.5f, -0.509037f},
        {-0.7006292f, 0.5f, 0.509037f},
        {0.2676166f, 0.5f, 0.8236391f},
        {0.7006292f, -0.5f, -0.509037f},
        {-0.2676166f, -0.5f, -0.8236391f},
        {-0.8660254f, -0.5f, 0},
        {-0.2676166f, -0.5f, 0.8236391f},
        {0.7006292f, -0.5f, 0.509037f},
        {0, -1, 0},
    };
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(g.vertices[k].x, expected[k][0], 5e-7);
        EXPECT_NEAR(g.vertices[k].y, expected[k][1], 5e-7);
        EXPECT_NEAR(g.vertices[k].z, expected[k][2], 5e-7);
        EXPECT_NEAR(Math::Length(g.vertices[k]), 1.0f, 1e-6);
    }
    // Spot checks of the tables' order, which every cell index rests on.
    EXPECT_EQ(g.faces[3 * 5 + 0], 2u);
    EXPECT_EQ(g.faces[3 * 5 + 2], 6u);
    // Edge 5 starts at vertex 5, and the last entry, index 59, is the bottom pole, vertex 11.
    EXPECT_EQ(g.edges[2 * 5 + 0], 5u);
    EXPECT_EQ(g.edges[2 * 20 + 0], 10u);
    EXPECT_EQ(g.edges[2 * 29 + 1], 11u);
}

TEST(MakeIcosahedron, FacesAreCounterClockwiseAndEveryEdgeBordersTwoFaces)
{
    Fractal::TBaseGeometry g;
    g.MakeIcosahedron();
    for (unsigned f = 0; f < 20; ++f) {
        const Vec& a = g.vertices[g.faces[3 * f]];
        const Vec& b = g.vertices[g.faces[3 * f + 1]];
        const Vec& c = g.vertices[g.faces[3 * f + 2]];
        // The corner sum points from the origin through the face's centre, so a positive dot
        // product means the normal faces outwards.
        EXPECT_GT(Math::Dot(Math::Cross(b - a, c - a), a + b + c), 0.0f) << "face " << f;
    }
    for (unsigned e = 0; e < 30; ++e) {
        const unsigned a = g.edges[2 * e];
        const unsigned b = g.edges[2 * e + 1];
        int with = 0, against = 0;
        for (unsigned f = 0; f < 20; ++f)
            for (unsigned s = 0; s < 3; ++s) {
                const unsigned from = g.faces[3 * f + s];
                // The modulo closes the triangle: side 2 runs from the third corner back to the
                // first.
                const unsigned to = g.faces[3 * f + (s + 1) % 3];
                with += from == a && to == b;
                against += from == b && to == a;
            }
        // Two faces wound alike cross their shared edge in opposite directions, hence one match
        // each way.
        EXPECT_EQ(with, 1) << "edge " << e;
        EXPECT_EQ(against, 1) << "edge " << e;
    }
}

} // namespace
