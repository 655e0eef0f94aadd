// The sphere walks against a brute-force intersection of the sphere with every cell's radial
// segment, on both grids: random spheres, a small one, one that meets nothing and one that holds
// a whole segment.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "include/math/vector.h"
#include "shared/rules/sphereVolume.h"
#include "support/objects/grids.h"

namespace {

using Range = std::pair<std::int32_t, std::int32_t>;

/// Every cell whose segment 28.8 d .. 50.5 d meets the sphere, with its layer range, by testing
/// each cell of the grid on its own.
template <unsigned N> std::map<std::uint32_t, Range> BruteForce(const Objects::Sphere& s)
{
    std::map<std::uint32_t, Range> hits;
    const BaseGrid::NetCells& cells = Grid::Setup<N>::NetCells().cells;
    const Math::TVec3<float> c{s.x, s.y, s.z};
    for (std::uint32_t i = 0; i < Grid::Setup<N>::GridType::CellCount; ++i) {
        const Math::TVec3<float> d = cells[i].centroid;
        const Math::TVec3<float> p0 = d * 28.8f;
        const Math::TVec3<float> dir = d * 50.5f - p0;
        const Math::TVec3<float> m = p0 - c;
        float roots[2];
        const unsigned n = Math::SolveQuadratic(Math::Dot(dir, dir), 2.0f * Math::Dot(dir, m),
                                                Math::Dot(m, m) - s.r * s.r, roots);
        float t0, t1;
        if (n == 2 && roots[0] <= 1.0f && roots[1] >= 0.0f) {
            t0 = roots[0];
            t1 = roots[1];
        } else if (n == 1 && roots[0] >= 0.0f && roots[0] <= 1.0f) {
            t0 = t1 = roots[0];
        } else {
            continue;
        }
        hits[i] = {static_cast<std::int32_t>(std::floor(std::max(0.0f, t0) * 31.0f)),
                   static_cast<std::int32_t>(std::ceil(std::min(1.0f, t1) * 31.0f)) + 1};
    }
    return hits;
}

/// The walk lists every hit cell with the brute force's range, each cell once, and its other
/// cells (missed, 0..0) only beside hit cells or as the lone start cell.
template <unsigned N, class Stack>
void ExpectWalkEqualsBruteForce(const Objects::Sphere& s, const std::vector<Stack>& walk)
{
    const std::map<std::uint32_t, Range> hits = BruteForce<N>(s);
    ASSERT_FALSE(walk.empty());
    std::map<std::uint32_t, Range> walked;
    std::vector<std::uint32_t> missed;
    for (const Stack& e : walk) {
        EXPECT_TRUE(walked.find(e.stack) == walked.end()) << "cell " << e.stack << " listed twice";
        if (e.fromLayer == 0 && e.toLayer == 0)
            missed.push_back(e.stack);
        else
            walked[e.stack] = {e.fromLayer, e.toLayer};
    }
    EXPECT_EQ(walked, hits) << "sphere (" << s.x << ", " << s.y << ", " << s.z << ") r " << s.r;
    for (std::uint32_t m : missed) {
        EXPECT_TRUE(hits.find(m) == hits.end());
        if (walk.size() == 1)
            continue; // the start cell alone
        bool besideHit = false;
        const BaseGrid::TNeighbors& n = Grid::Setup<N>::grid.cells[m].neighbors;
        for (std::uint8_t k = 0; k < n.count; ++k)
            besideHit = besideHit || hits.count(n.cell[k]) != 0;
        EXPECT_TRUE(besideHit) << "missed cell " << m << " is beside no hit cell";
    }
}

class SphereVolume : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ObjectsTest::EnsureBothGrids(); }

    /// Both walks of s against the brute force; the fine walk's list is returned.
    std::vector<Objects::FineVolumeStack> CheckBoth(const Objects::Sphere& s)
    {
        std::vector<Objects::FineVolumeStack> fine;
        Objects::GetSphereVolume(s, fine);
        ExpectWalkEqualsBruteForce<6>(s, fine);
        std::vector<Objects::CoarseVolumeStack> coarse;
        Objects::GetLowSphereVolume(s, coarse);
        ExpectWalkEqualsBruteForce<5>(s, coarse);
        const std::vector<Objects::CoarseVolumeStack>& kept = Objects::GetLowSphereVolume(s);
        EXPECT_EQ(kept.size(), coarse.size());
        return fine;
    }
};

Objects::Sphere OnCell(std::uint32_t fineCell, float radius, float r)
{
    const Math::TVec3<float> d = Grid::high.cells[fineCell].centroid;
    return {d.x * radius, d.y * radius, d.z * radius, r};
}

TEST_F(SphereVolume, RandomSpheresEqualTheBruteForceOnBothGrids)
{
    std::mt19937 random(24);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> radius(26.0f, 54.0f);
    std::uniform_real_distribution<float> size(0.3f, 12.0f);
    for (int i = 0; i < 200; ++i) {
        Math::TVec3<float> d{unit(random), unit(random), unit(random)};
        Math::Normalize(d);
        const float at = radius(random);
        CheckBoth({d.x * at, d.y * at, d.z * at, i % 4 == 0 ? 0.3f : size(random)});
    }
}

TEST_F(SphereVolume, ASmallSphereInsideTheShellEqualsTheBruteForce)
{
    // Radius 0.3 is below the fine cells' spacing at radius 40 (about 0.7): on a cell's own
    // segment it hits that cell only, between segments it may hit none.
    const std::vector<Objects::FineVolumeStack> onSegment = CheckBoth(OnCell(20000, 40.0f, 0.3f));
    std::int32_t hits = 0;
    for (const auto& e : onSegment)
        hits += e.toLayer > e.fromLayer ? 1 : 0;
    EXPECT_EQ(hits, 1);
    const Math::TVec3<float> a = Grid::high.cells[20000].centroid;
    const Math::TVec3<float> b = Grid::high.cells[Grid::Setup<6>::grid.cells[20000].neighbors.cell[0]].centroid;
    Math::TVec3<float> between = a + b;
    Math::Normalize(between);
    CheckBoth({between.x * 40.0f, between.y * 40.0f, between.z * 40.0f, 0.3f});
}

TEST_F(SphereVolume, ASphereThatMeetsNoSegmentGivesTheStartCellAloneAndMarksNothing)
{
    const Objects::Sphere outside = OnCell(20000, 60.0f, 1.0f); // beyond 50.5 + 1
    std::vector<Objects::FineVolumeStack> fine;
    Objects::GetSphereVolume(outside, fine);
    ASSERT_EQ(fine.size(), 1u);
    EXPECT_EQ(fine[0].stack, 20000u);
    EXPECT_EQ(fine[0].fromLayer, 0);
    EXPECT_EQ(fine[0].toLayer, 0);
    std::vector<Objects::CoarseVolumeStack> coarse;
    Objects::GetLowSphereVolume(outside, coarse);
    ASSERT_EQ(coarse.size(), 1u);
    EXPECT_EQ(coarse[0].toLayer, 0);

    // Nothing stayed marked: the same cell is walked again by the next sphere.
    const std::vector<Objects::FineVolumeStack> after = CheckBoth(OnCell(20000, 40.0f, 2.0f));
    EXPECT_EQ(after[0].stack, 20000u);
    EXPECT_GT(after[0].toLayer, 0);
}

TEST_F(SphereVolume, ASphereHoldingAWholeSegmentMarksAllLayersOfIt)
{
    // Centre at radius 40 on the cell, radius 12: both ends (28.8 and 50.5) lie inside, t0 < 0
    // and t1 > 1.
    const std::vector<Objects::FineVolumeStack> fine = CheckBoth(OnCell(20000, 40.0f, 12.0f));
    ASSERT_FALSE(fine.empty());
    EXPECT_EQ(fine[0].stack, 20000u);
    EXPECT_EQ(fine[0].fromLayer, 0);
    EXPECT_EQ(fine[0].toLayer, 32); // layer indices 0 to 31
}

TEST_F(SphereVolume, AVisitingWalkSeesTheListsElementsInOrderAndMayStopAnywhere)
{
    // A sphere of many cells: the visiting walk hands over the list's elements in its order; a
    // walk stopped after k elements has seen exactly the first k and leaves no cell marked, so
    // the full walk that follows is the list again.
    const Objects::Sphere s = OnCell(20000, 40.0f, 3.0f);
    std::vector<Objects::FineVolumeStack> list;
    Objects::GetSphereVolume(s, list);
    ASSERT_GT(list.size(), 20u);
    for (std::size_t stopAfter : {std::size_t{1}, std::size_t{2}, list.size() / 2, list.size() - 1, list.size()}) {
        std::vector<Objects::FineVolumeStack> seen;
        Objects::WalkSphereVolume(s, [&](const Objects::FineVolumeStack& e) {
            seen.push_back(e);
            return seen.size() < stopAfter;
        });
        ASSERT_EQ(seen.size(), stopAfter);
        for (std::size_t i = 0; i < stopAfter; ++i) {
            EXPECT_EQ(seen[i].stack, list[i].stack) << "element " << i << " of a walk stopped after " << stopAfter;
            EXPECT_EQ(seen[i].fromLayer, list[i].fromLayer);
            EXPECT_EQ(seen[i].toLayer, list[i].toLayer);
        }
        std::vector<Objects::FineVolumeStack> again;
        Objects::GetSphereVolume(s, again);
        ASSERT_EQ(again.size(), list.size()) << "after a walk stopped after " << stopAfter;
    }
}

} // namespace
