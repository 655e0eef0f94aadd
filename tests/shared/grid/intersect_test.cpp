// Tests of the segment-sphere and ray-box tests, edge cases included.
#include "shared/grid/intersect.h"

#include <gtest/gtest.h>

namespace {

using V = Math::TVec3<float>;

TEST(SegmentIntersectsSphere, Cases)
{
    const struct {
        V centre;
        float radius;
        V p, q;
        bool meets;
        const char* what;
    } cases[] = {
        {{0, 0, 0}, 1, {1, 0, 0}, {5, 0, 0}, true, "endpoint P exactly on the sphere"},
        {{0, 0, 0}, 1, {5, 0, 0}, {1, 0, 0}, true, "endpoint Q exactly on the sphere"},
        {{0, 0, 0}, 2, {0, 0, 0}, {0.5f, 0, 0}, true, "segment inside"},
        {{0, 0, 0}, 1, {-5, 0.5f, 0}, {5, 0.5f, 0}, true, "crosses through"},
        {{0, 0, 0}, 1, {-5, 1, 0}, {5, 1, 0}, true, "tangent"},
        {{0, 0, 0}, 1, {-5, 1.5f, 0}, {5, 1.5f, 0}, false, "passes beside"},
        {{0, 0, 0}, 1, {2, 0, 0}, {5, 0, 0}, false, "line meets, segment ends before"},
        {{0, 0, 0}, 1, {-5, 0, 0}, {-2, 0, 0}, false, "line meets, segment starts after"},
        {{0, 0, 0}, 1, {3, 3, 3}, {3, 3, 3}, false, "point segment outside"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Math::SegmentIntersectsSphere(c.centre, c.radius, c.p, c.q), c.meets) << c.what;
}

TEST(RayIntersectsBox, NearestFaceAndAxisParallelRays)
{
    const float box[6] = {-1, 1, -2, 2, -3, 3}; // minX, maxX, minY, maxY, minZ, maxZ
    float t = 100;
    EXPECT_TRUE(Math::RayIntersectsBox(box, V{-5, 0, 0}, V{1, 0, 0}, t));
    EXPECT_EQ(t, 4.0f); // the lower x face; the y and z faces are parallel and skipped

    t = 100;
    EXPECT_TRUE(Math::RayIntersectsBox(box, V{0, 0, 0}, V{0, 0, 1}, t));
    EXPECT_EQ(t, 3.0f); // from inside: only the upper face ahead counts

    t = 2; // the hit at 4 is beyond the given distance
    EXPECT_FALSE(Math::RayIntersectsBox(box, V{-5, 0, 0}, V{1, 0, 0}, t));
    EXPECT_EQ(t, 2.0f);

    t = 100; // misses beside the box
    EXPECT_FALSE(Math::RayIntersectsBox(box, V{-5, 2.5f, 0}, V{1, 0, 0}, t));

    t = 100; // grazing the box's edge counts (inclusive ranges)
    EXPECT_TRUE(Math::RayIntersectsBox(box, V{-5, 2, 3}, V{1, 0, 0}, t));
    EXPECT_EQ(t, 4.0f);

    t = 100; // a lower face a hair behind the origin still counts
    EXPECT_TRUE(Math::RayIntersectsBox(box, V{-1.0000005f, 0, 0}, V{-1, 0, 0}, t));
    EXPECT_LT(t, 0.0f);

    t = 100; // a diagonal ray enters through the nearest face
    EXPECT_TRUE(Math::RayIntersectsBox(box, V{-3, -3, 0}, V{1, 1, 0}, t));
    EXPECT_EQ(t, 2.0f); // x = -1, y = -1: the lower x face

    t = 100; // a zero direction hits nothing
    EXPECT_FALSE(Math::RayIntersectsBox(box, V{-5, 0, 0}, V{0, 0, 0}, t));
}

} // namespace
