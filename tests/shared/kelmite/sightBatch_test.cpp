// SightBatch against adding each volume's ranges in order (sightVolume.h promise 4): the
// counters, the touched and pending lists in their order, and what the change checks find, on volumes all over the grid (the
// corners, the edges' family and the faces, the column's lowest and highest layers), flushed on
// the caller, on a pool and on the shared pool; and the quick look at a unit's volume by its voxel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "include/general/parallel_loop.h"
#include "shared/kelmite/sightVolume.h"
#include "shared/sphereGrid/grid_setups.h"
#include "support/objects/kelmiteWorld.h"

namespace {

using Kelmites::CellIdU;

class SightBatchTest : public KelmiteTest::KelmiteFixture {};

/// Volumes of random voxels (a third of them near the grid's start, where the corners and the
/// edge family lie, so that volumes span families), some voxels twice.
std::vector<CellIdU> RandomVoxels(std::uint32_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<CellIdU> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t stack = i % 3 == 0 ? static_cast<std::uint32_t>(random() % 3000)
                                               : static_cast<std::uint32_t>(random() % Grid::fineCellCount);
        const std::uint32_t layers[] = {0, 1, 2, 16, 29, 30, 31, static_cast<std::uint32_t>(random() % 32)};
        out.push_back(CellIdU{stack, layers[random() % std::size(layers)]});
        if (i % 50 == 0)
            out.push_back(out.back());
    }
    return out;
}

/// Two sights alike: every entry, family record and listed cell, the lists in their order.
void ExpectSameSight(const Grid::VisibilityState& a, const Grid::VisibilityState& b, const char* what)
{
    EXPECT_EQ(std::memcmp(a.stacks.pointer(), b.stacks.pointer(), a.stacks.GetContentSize()), 0) << what;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        EXPECT_EQ(a.families[f].dirty, b.families[f].dirty) << what << " family " << f;
        EXPECT_EQ(a.families[f].changed, b.families[f].changed) << what << " family " << f;
        EXPECT_EQ(a.families[f].changeTime, b.families[f].changeTime) << what << " family " << f;
        EXPECT_EQ(a.TouchedCells(f), b.TouchedCells(f)) << what << " family " << f;
        EXPECT_EQ(a.PendingCells(f), b.PendingCells(f)) << what << " family " << f;
    }
}

TEST_F(SightBatchTest, AFlushLeavesWhatAddingEachVolumeInOrderLeaves)
{
    System::ParallelLoop pool(4);
    for (int way = 0; way < 3; ++way) {
        auto expected = std::make_unique<Grid::VisibilityState>();
        auto batched = std::make_unique<Grid::VisibilityState>();
        Kelmites::SightBatch batch;
        float t = 1.0f;
        // Rounds of batches (a small one stays on the caller), each followed by the change
        // checks, so that the touched and pending lists the flush left are used in turn.
        for (const std::uint32_t count : {3000u, 100u, 5000u}) {
            const std::vector<CellIdU> voxels = RandomVoxels(count, count + 17 * way);
            batch.Reset(voxels.size());
            for (std::uint64_t i = 0; i < voxels.size(); ++i) {
                batch.Keep(i, voxels[i]);
                const Kelmites::SightVolume v = Kelmites::SightVolumeOf(voxels[i]);
                expected->AddVisibleRanges(v.ranges, v.rangeCount, 1);
            }
            for (std::uint64_t i = 0; i < voxels.size(); ++i)
                batch.Add(i);
            batch.Flush(*batched, way == 0 ? nullptr : way == 1 ? &pool : &System::ParallelLoop::Shared());
            ExpectSameSight(*expected, *batched, "after the flush");
            expected->ProcessChangedFamilies(t);
            batched->ProcessChangedFamilies(t);
            ExpectSameSight(*expected, *batched, "after the checks");
            // Some sight taken away again, as a unit's death does, then checked.
            for (std::uint64_t i = 0; i < voxels.size(); i += 7) {
                const Kelmites::SightVolume v = Kelmites::SightVolumeOf(voxels[i]);
                expected->AddVisibleRanges(v.ranges, v.rangeCount, -1);
                batched->AddVisibleRanges(v.ranges, v.rangeCount, -1);
            }
            t += 1.0f;
            expected->ProcessChangedFamilies(t);
            batched->ProcessChangedFamilies(t);
            ExpectSameSight(*expected, *batched, "after a removal");
            t += 1.0f;
            if (HasFailure())
                return;
        }
    }
}

TEST_F(SightBatchTest, VolumesAreAddedInTheOrderOfAdd)
{
    const std::vector<CellIdU> voxels = RandomVoxels(4000, 99);
    auto expected = std::make_unique<Grid::VisibilityState>();
    auto batched = std::make_unique<Grid::VisibilityState>();
    Kelmites::SightBatch batch;
    batch.Reset(voxels.size());
    for (std::uint64_t i = 0; i < voxels.size(); ++i)
        batch.Keep(i, voxels[i]);
    for (std::uint64_t i = voxels.size(); i-- > 0;) {
        if (i % 3 == 0)
            continue; // never added
        const Kelmites::SightVolume v = Kelmites::SightVolumeOf(voxels[i]);
        expected->AddVisibleRanges(v.ranges, v.rangeCount, 1);
        batch.Add(i);
    }
    System::ParallelLoop pool(3);
    batch.Flush(*batched, &pool);
    ExpectSameSight(*expected, *batched, "after the flush");
    expected->ProcessChangedFamilies(2.0f);
    batched->ProcessChangedFamilies(2.0f);
    ExpectSameSight(*expected, *batched, "after the checks");
}

TEST_F(SightBatchTest, TheVolumeOfEveryStackIsItsWalk)
{
    // The stacks and coarse cells copied from the table of every stack, against the walk they
    // were found by, for all stacks at one layer.
    Grid::VisibilityState::TVisibleRange ranges[Kelmites::SightVolume::maxStacks];
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s) {
        const Kelmites::SightVolume v = Kelmites::SightVolumeOf({s, 5});
        ASSERT_EQ(Kelmites::SightRangesOf({s, 5}, ranges), v.rangeCount) << s;
        ASSERT_EQ(v.ranges[0].cell, s);
        for (std::uint32_t i = 0; i < v.rangeCount; ++i) {
            ASSERT_EQ(ranges[i].cell, v.ranges[i].cell) << s;
            ASSERT_EQ(v.ranges[i].from, 3u);
            ASSERT_EQ(v.ranges[i].to, 8u);
        }
        ASSERT_GE(v.rangeCount, 16u) << s;
        ASSERT_LE(v.rangeCount, 19u) << s;
        ASSERT_GE(v.lowCellCount, 6u) << s;
    }
}

} // namespace
