// Tests of the sensory sphere pass, which runs its per-cell work on the parallel-for (this
// suite also runs under ThreadSanitizer): agreement with an unpruned reference, delta 0, the
// family flags, the between-layers ball and the inclusive family box test.
#include "shared/sphereGrid/sensory_sphere.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shared/sphereGrid/grid_setups.h"
#include "tests/shared/sphereGrid/created_setups.h"

namespace {

using V = Math::TVec3<float>;
using Records = std::vector<Grid::TVisibilityRecord>;
constexpr std::uint32_t fineCells = GridSetup<6>::CellCount;

class SensorySphere : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestGrids::CreateSetups(); }

    /// Every layer of every column against the ball, no pruning at all.
    static void Reference(const V& centre, float radius, std::int16_t delta, Records& records,
                          std::uint8_t flags[BaseGrid::NumFamilies])
    {
        for (std::uint32_t c = 0; c < fineCells; ++c) {
            const V d = Grid::high.cells[c].direction.xyz();
            for (std::uint32_t l = 0; l < Grid::layersPerColumn; ++l) {
                const V p = d * (static_cast<float>(static_cast<int>(l) - 16) * 0.7f + 40.0f);
                if (Math::LengthSquared(p - centre) > radius * radius)
                    continue;
                Grid::TVisibilityRecord& r = records[c * Grid::layersPerColumn + l];
                r.count = static_cast<std::int16_t>(r.count + delta);
                if (delta >= 0)
                    r.sighted = 1;
                flags[Grid::Setup<6>::grid.GetCell(c).family] = 1;
            }
        }
    }

    static V Centre(std::uint32_t cell, float height)
    {
        return Grid::high.cells[cell].direction.xyz() * (40.0f + 0.7f * height);
    }
};

TEST_F(SensorySphere, AgreesWithTheUnprunedReference)
{
    const struct {
        std::uint32_t cell;
        float height, radius;
        std::int16_t delta;
    } cases[] = {
        {0, 0.5f, 1, 1},       {11, -3, 5, 1},       {1962, 2, 5, -1},      {1962 + 1040 - 1, 10, 20, 2},
        {30000, -15.5f, 1, 1}, {43561, 0, 20, 0},    {500, 15, 5, 3},       {20000, 0, 2.5f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        SCOPED_TRACE(c.radius);
        const V centre = Centre(c.cell, c.height);
        Records got(fineCells * Grid::layersPerColumn), want(got.size());
        for (std::size_t i = 0; i < got.size(); i += 7) // some prior state the pass must keep
            got[i] = want[i] = Grid::TVisibilityRecord{3, 1, 0};
        std::uint8_t gotFlags[BaseGrid::NumFamilies] = {}, wantFlags[BaseGrid::NumFamilies] = {};
        gotFlags[40] = wantFlags[40] = 1; // flags are only ever set
        Grid::ApplySensorySphere(centre, c.radius, c.delta, got.data(), gotFlags);
        Reference(centre, c.radius, c.delta, want, wantFlags);
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(Grid::TVisibilityRecord)), 0);
        EXPECT_EQ(std::memcmp(gotFlags, wantFlags, sizeof gotFlags), 0);
    }
}

TEST_F(SensorySphere, DeltaZeroMarksLayersSeenAndLeavesCounters)
{
    Records records(fineCells * Grid::layersPerColumn, Grid::TVisibilityRecord{5, 1, 0});
    std::uint8_t flags[BaseGrid::NumFamilies] = {};
    Grid::ApplySensorySphere(Centre(5000, 0), 5, 0, records.data(), flags);
    std::uint64_t seen = 0;
    for (const auto& r : records) {
        ASSERT_EQ(r.count, 5);
        ASSERT_EQ(r.visible, 1);
        seen += r.sighted;
    }
    EXPECT_GT(seen, 0u);
    EXPECT_EQ(flags[Grid::Setup<6>::grid.GetCell(5000).family], 1);

    // A negative delta lowers counters without marking anything seen.
    Records lowered(fineCells * Grid::layersPerColumn);
    Grid::ApplySensorySphere(Centre(5000, 0), 5, -1, lowered.data(), flags);
    std::int64_t sum = 0;
    for (const auto& r : lowered) {
        ASSERT_EQ(r.sighted, 0);
        sum += r.count;
    }
    EXPECT_EQ(sum, -static_cast<std::int64_t>(seen));
}

TEST_F(SensorySphere, BallBetweenTwoLayerPointsChangesNothing)
{
    // The middle of a voxel is 0.35 from both layer points of its column; columns are farther apart.
    Records records(fineCells * Grid::layersPerColumn);
    std::uint8_t flags[BaseGrid::NumFamilies] = {};
    for (std::uint32_t cell : {0u, 1962u, 25000u}) {
        Grid::ApplySensorySphere(Centre(cell, 3.5f), 0.3f, 1, records.data(), flags);
        for (const auto& r : records)
            ASSERT_EQ(r.count | r.sighted | r.visible, 0);
        for (std::uint8_t f : flags)
            ASSERT_EQ(f, 0);
    }
}

TEST_F(SensorySphere, FamilyBoxTouchedOnlyAtItsBoundaryIsProcessed)
{
    int exact = 0;
    for (std::uint32_t f = 0; f < BaseGrid::NumFamilies; ++f) {
        const Grid::TFamilyBox& b = Grid::Setup<6>::shellBoxes[f];
        const float midY = (b.minY + b.maxY) / 2, midZ = (b.minZ + b.maxZ) / 2;
        // A point ball on the box's upper x face, and one just beyond it.
        EXPECT_TRUE(Grid::SphereReachesFamily(V{b.maxX, midY, midZ}, 0.0f, f)) << f;
        EXPECT_FALSE(Grid::SphereReachesFamily(V{b.maxX + 0.01f, midY, midZ}, 0.0f, f)) << f;
        // A ball whose cube's lower y side lies exactly on the box's upper y face.
        const float r = 0.5f;
        const V centre{(b.minX + b.maxX) / 2, b.maxY + r, midZ};
        if (centre.y - r != b.maxY)
            continue; // the sum rounded: this box cannot be touched this way exactly
        ++exact;
        EXPECT_TRUE(Grid::SphereReachesFamily(centre, r, f)) << f;
        EXPECT_FALSE(Grid::SphereReachesFamily(V{centre.x, centre.y + 0.01f, centre.z}, r, f)) << f;
    }
    EXPECT_GT(exact, 30);
}

} // namespace
