// Structure frames: the origin and axes on the cell, the scale limit at cell 0's size, and for
// every coarse cell a finite frame whose inverse undoes it.
#include <gtest/gtest.h>

#include <cmath>

#include "shared/objects/structureFrame.h"
#include "support/objects/grids.h"

namespace {

using V = Math::TVec3<float>;

// Builds the frame of a structure for chosen cells and layers and measures its rows: 0 and 1 are
// the horizontal axes, 2 points outward and 3 is the origin. Expected lengths are worked out here
// from the cell radius and the layer height, apart from the code under test. The last test
// multiplies each frame by its inverse and compares the product with the identity. Cells are read
// from the global grid, so it is set up once before the suite.
class StructureFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ObjectsTest::EnsureGrids(); }
};

// Drops the fourth column, leaving the part that is an axis or the origin.
V Row(const Math::Matrix4& M, int r)
{
    return V{M.m[r][0], M.m[r][1], M.m[r][2]};
}

Math::Matrix4 Multiply(const Math::Matrix4& a, const Math::Matrix4& b)
{
    Math::Matrix4 p{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += a.m[r][k] * b.m[k][c];
            p.m[r][c] = s;
        }
    return p;
}

float Radius(std::uint32_t cell)
{
    return Grid::low.cells[cell].radius;
}

// The factors multiply to 34.56 times the cell radius. They have to agree with those in
// ComputeStructureSystem.
float HorizontalScale(float radius)
{
    return radius * 40.0f * 0.96f * 0.9f;
}

TEST_F(StructureFrame, StandsOnTheCellATenthAboveTheLayerFloorFacingOutward)
{
    for (std::int32_t layer : {-16, -3, 0, 15}) {
        const GridSetup<5>::CellIdI at{972, layer};
        Math::Matrix4 M;
        Objects::ComputeStructureSystem(at, M);
        const V origin = Row(M, 3);
        // For layer -3 the floor is 40 - 2.1 = 37.9, so the origin is expected at 38.0 from the
        // centre.
        const float floor = static_cast<float>(layer) * 0.7f + 40.0f;
        EXPECT_NEAR(Math::Length(origin), floor + 0.1f, 1e-4f) << "layer " << layer;
        const V d = Grid::low.cells[at.stackID].centroid;
        // This is the cosine of the angle between the origin and the cell's centroid; 1 means the
        // same direction. Dividing by one length is enough as long as the centroid is a unit
        // vector.
        EXPECT_NEAR(Math::Dot(origin, d) / Math::Length(origin), 1.0f, 1e-6f);
        EXPECT_NEAR(Math::Dot(Row(M, 2), d) / Math::Length(Row(M, 2)), 1.0f, 1e-6f) << "z points outward";
        EXPECT_NEAR(Math::Length(Row(M, 2)), 0.7f, 1e-5f);
        EXPECT_EQ(M.m[3][3], 1.0f);
    }
    Math::Matrix4 lowest;
    Objects::ComputeStructureSystem({0, -16}, lowest);
    // The lowest layer in numbers: 40 - 16 * 0.7 + 0.1 = 28.9.
    EXPECT_NEAR(Math::Length(Row(lowest, 3)), 28.9f, 1e-4f);
}

TEST_F(StructureFrame, HorizontalScaleFollowsTheCellUpToCellZerosSize)
{
    // Cell 0 is a corner cell, among the smallest: most cells are larger and get cell 0's scale;
    // a corner cell whose radius falls below cell 0's in the last bits keeps its own.
    const float first = Radius(0);
    // Zero doubles as "none found yet". That works because cell 0 can meet neither condition
    // below: its radius is neither above 1.1 times itself nor below itself.
    std::uint32_t larger = 0;
    std::uint32_t smaller = 0;
    for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; ++c) {
        const float r = Radius(c);
        if (!larger && r > first * 1.1f)
            larger = c;
        if (!smaller && r < first)
            smaller = c;
        Math::Matrix4 M;
        Objects::ComputeStructureSystem({c, 0}, M);
        // The smaller of the two radii counts, so a cell larger than cell 0 is held to cell 0's
        // scale.
        const float expected = HorizontalScale(r > first ? first : r);
        for (int row = 0; row < 2; ++row)
            ASSERT_NEAR(Math::Length(Row(M, row)), expected, 1e-6f) << "cell " << c;
    }
    EXPECT_NE(larger, 0u) << "some cell is clearly larger than cell 0";
    EXPECT_NE(smaller, 0u) << "some cell is smaller than cell 0";
}

TEST_F(StructureFrame, EveryCoarseCellHasAFiniteFrameThatItsInverseUndoes)
{
    // Keeps the largest deviation over all cells and both layers, so one limit at the end covers
    // every product.
    float worst = 0.0f;
    for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; ++c) {
        // The two ends of the layer range used in these tests, with the smallest and the largest
        // distance from the centre.
        for (std::int32_t layer : {-16, 15}) {
            Math::Matrix4 M;
            Objects::ComputeStructureSystem({c, layer}, M);
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    ASSERT_TRUE(std::isfinite(M.m[r][k])) << "cell " << c;
            Math::Matrix4 inverse = Math::Matrix4::Identity();
            // Stops here on failure, since a product with an unfinished inverse would say nothing.
            ASSERT_TRUE(Math::InvertMatrix(M, inverse)) << "cell " << c;
            const Math::Matrix4 P = Multiply(inverse, M);
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    worst = std::max(worst, std::fabs(P.m[r][k] - (r == k ? 1.0f : 0.0f)));
        }
    }
    EXPECT_LT(worst, 1e-4f);
}

} // namespace
