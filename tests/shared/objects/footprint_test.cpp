// Structure footprints: the placement test, the structure counts and the clearing of the
// footprint with its family stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "shared/objects/structures.h"
#include "shared/objects/trajectory.h"
#include "shared/sphereGrid/created_setups.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"

namespace {

using namespace Objects;
using Cell = GridSetup<5>::CellIdI;

// Each test starts from an empty world and works on one coarse cell, whose fine columns are looked
// up once in SetUp. Expectations are built from the same neighbour tables the code uses, so no
// column numbers are written out.
class Footprint : public ObjectsTest::ObjectsFixture {
protected:
    static constexpr std::uint32_t site = 5000;

    static void SetUpTestSuite()
    {
        TestGrids::CreateSetups();
        ObjectsTest::EnsureObjectStatics();
    }

    // Some tests call this again in mid-body to get back to an empty world, so it has to reset all
    // that a test may have changed and be repeatable.
    void SetUp() override
    {
        Grid::PrepareStores();
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (int k = 0; k < Grid::CellStack::Range; ++k)
                Grid::world[c][k] = Grid::CellStack::CompactCell{0, Grid::Content::Clear, 0};
        ResetFamilies();
        columns = Grid::LowColumns(Cell{site, 0});
    }

    static void ResetFamilies()
    {
        for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
            // The time of -1 differs from each time the tests stamp with, 0.0f included, so a
            // stamp cannot be mistaken for the initial state.
            Grid::Setup<5>::families[f] = Grid::TFamilyState{0, -1.0f};
            Grid::Setup<6>::families[f] = Grid::TFamilyState{0, -1.0f};
        }
    }

    static Grid::CellStack::CompactCell& Voxel(Grid::WorldData& view, std::uint32_t column, int layer)
    {
        // Layers are signed and layer 0 lies in mid-column: layer -HalfRange is index 0. The index
        // is not checked, so callers must pass a layer inside the column.
        return view[column][layer + Grid::CellStack::HalfRange];
    }
    // Changes the content alone; the structure count of the voxel stays as it was.
    static void Block(std::uint32_t column, int layer, Grid::Content content = Grid::Content::Rock)
    {
        Voxel(Grid::world, column, layer).content = content;
    }

    /// The families of a coarse cell and its coarse neighbours.
    static std::vector<unsigned> FamiliesAround(std::uint32_t stack)
    {
        std::vector<unsigned> out{GridSetup<5>::FamilyOf(stack)};
        const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(stack);
        for (unsigned k = 0; k < around.count; ++k)
            out.push_back(GridSetup<5>::FamilyOf(around.cell[k]));
        // Neighbours often share a family, so duplicates go. The ascending order matches that of
        // StampedFamilies, which lets the tests compare the two vectors directly.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    // Lists the families with a pending change in ascending order and checks on the way that both
    // setups agree. The time is compared only for stamped families, so where an empty result is
    // expected its value has no effect.
    static std::vector<unsigned> StampedFamilies(float time)
    {
        std::vector<unsigned> out;
        for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
            const bool coarse = Grid::Setup<5>::families[f].deltaPending == 1;
            const bool fine = Grid::Setup<6>::families[f].deltaPending == 1;
            EXPECT_EQ(coarse, fine) << f;
            if (coarse) {
                out.push_back(f);
                EXPECT_EQ(Grid::Setup<5>::families[f].changeTime, time);
                EXPECT_EQ(Grid::Setup<6>::families[f].changeTime, time);
            }
        }
        return out;
    }

    // Index 0 is the centre column, 1 to count - 1 are the ring around it. The loops over the ring
    // therefore start at 1.
    Grid::TLowColumns columns{};
};

TEST_F(Footprint, PlacementChecksTheRingAtItsLayersAndTheCentreAtItsHeight)
{
    const Cell at{site, 0};
    EXPECT_EQ(Structure::CheckPlacement(at, 1, 3), CanPlace);
    Block(columns.cell[1], 1); // a neighbour above a ring of one does not matter
    EXPECT_EQ(Structure::CheckPlacement(at, 1, 3), CanPlace);
    // A ring of two covers layers 0 and 1, so the block at layer 1 that a ring of one passed over
    // now counts.
    EXPECT_EQ(Structure::CheckPlacement(at, 2, 3), UpperLevelObstruction);
    Block(columns.cell[0], 2);
    EXPECT_EQ(Structure::CheckPlacement(at, 1, 3), UpperLevelObstruction);
    // The centre block is at layer 2: a height of 3 tests layers 0 to 2 and meets it, a height of
    // 2 stops at layer 1.
    EXPECT_EQ(Structure::CheckPlacement(at, 1, 2), CanPlace);
    Block(columns.cell[columns.count - 1], 0); // neighbours are tested first
    // Two obstructions exist now, the centre's at layer 2 and the neighbour's at layer 0. The
    // result names the one met first, hence ground level.
    EXPECT_EQ(Structure::CheckPlacement(at, 1, 3), GroundLevelObstruction);
    Block(columns.cell[0], 0);
    EXPECT_EQ(Structure::CheckPlacement(at, 1, 3), GroundLevelObstruction);

    // Counts are not looked at, only content; Water is no Clear.
    SetUp();
    Voxel(Grid::world, columns.cell[0], 0).structureCount = 2;
    EXPECT_EQ(Structure::CheckPlacement(at, 1, 1), CanPlace);
    Block(columns.cell[0], 0, Grid::Content::Water);
    EXPECT_EQ(Structure::CheckPlacement(at, 1, 1), GroundLevelObstruction);
}

TEST_F(Footprint, LayersOutsideTheColumnAndBadLocations)
{
    // The footprint spans layers 15 to 17, of which only 15 exists.
    EXPECT_EQ(Structure::CheckPlacement(Cell{site, 15}, 2, 3), CanPlace); // above the top is Clear
    EXPECT_EQ(Structure::CheckPlacement(Cell{site, -17}, 1, 1), GroundLevelObstruction); // the bottom
    EXPECT_EQ(Structure::CheckPlacement(Cell{site, Cell::Invalid.height}, 1, 1), BadLocation);
    EXPECT_EQ(Structure::CheckPlacement(Cell::Invalid, 1, 1), BadLocation);
    // CellCount is the first index past the end, so this pins the upper bound of the range check.
    EXPECT_EQ(Structure::CheckPlacement(Cell{GridSetup<5>::CellCount, 0}, 1, 1), BadLocation);
    EXPECT_EQ(Generator::Prototype()->CheckPlacement(Cell::Invalid), BadLocation);

    EXPECT_STREQ(PlacementResultText(0), "CanPlace");
    EXPECT_STREQ(PlacementResultText(1), "Bad location");
    EXPECT_STREQ(PlacementResultText(2), "GroundLevelObstruction");
    EXPECT_STREQ(PlacementResultText(3), "UpperLevelObstruction");
    EXPECT_STREQ(PlacementResultText(4), "Unknown");
    EXPECT_STREQ(PlacementResultText(-1), "Unknown");
}

TEST_F(Footprint, ATowerChecksARingOfTwoAndACentreOfOne)
{
    const Cell at{site, 0};
    const auto& tower = *FindStructurePrototype(46);
    // A ring column blocked at layer 1 separates the classes: the tower's ring reaches that layer,
    // the generator's does not.
    Block(columns.cell[2], 1);
    EXPECT_EQ(tower.CheckPlacement(at), UpperLevelObstruction);
    EXPECT_EQ(Generator::Prototype()->CheckPlacement(at), CanPlace);
    SetUp();
    Block(columns.cell[0], 1);
    EXPECT_EQ(tower.CheckPlacement(at), CanPlace); // though it occupies two layers there
    // The same centre block at layer 1 stops the reactor core, whose centre test reaches above the
    // ground layer, but not the connector.
    EXPECT_EQ(ReactorCore::Prototype()->CheckPlacement(at), UpperLevelObstruction);
    EXPECT_EQ(Connector::Prototype()->CheckPlacement(at), CanPlace);
}

TEST_F(Footprint, CountsOfAFoundedStructureAndTheirExactRemoval)
{
    const Cell at{site, 0};
    // Some counts already stand there, one at the wrap.
    Voxel(Grid::world, columns.cell[0], 1).structureCount = 255;
    // A count that is already there below ground, where the foundation adds to it, shows that the
    // change is relative and does not overwrite.
    Voxel(Grid::world, columns.cell[1], -1).structureCount = 3;
    Grid::WorldData before;
    before.CopyFrom(Grid::world);

    {
        ObjectsTest::LogCapture log;
        ChangeStructCount(Grid::world, at, 1, 2, true, +1, 4.0f);
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].text, "ChangeStructCount(5000[h=0], broadHeight=1, height=2, foundation=true, dir=1)");
        EXPECT_EQ(log.records[0].type.severity, Logging::Severity::Debug);
    }
    // The cast back to eight bits makes differences right across the wrap: from 255 to 0 is -255,
    // which becomes 1.
    const auto delta = [&](std::uint32_t column, int layer) {
        return static_cast<std::uint8_t>(Voxel(Grid::world, column, layer).structureCount -
                                         Voxel(before, column, layer).structureCount);
    };
    EXPECT_EQ(delta(columns.cell[0], -2), 0);
    // The centre is counted once as part of the ring's layers and once more for itself. Ring and
    // foundation cover layers -1 and 0, giving 2 there; layer 1 belongs to the centre's height
    // alone and gets 1.
    EXPECT_EQ(delta(columns.cell[0], -1), 2);
    EXPECT_EQ(delta(columns.cell[0], 0), 2);
    EXPECT_EQ(delta(columns.cell[0], 1), 1);
    EXPECT_EQ(Voxel(Grid::world, columns.cell[0], 1).structureCount, 0); // 255 + 1 wraps
    EXPECT_EQ(delta(columns.cell[0], 2), 0);
    for (std::uint32_t k = 1; k < columns.count; ++k) {
        EXPECT_EQ(delta(columns.cell[k], -1), 1) << k;
        EXPECT_EQ(delta(columns.cell[k], 0), 1) << k;
        EXPECT_EQ(delta(columns.cell[k], 1), 0) << k;
    }
    EXPECT_EQ(StampedFamilies(4.0f), FamiliesAround(site));

    ChangeStructCount(Grid::world, at, 1, 2, true, -1, 5.0f);
    // Comparing the whole world, not just the footprint, also catches a change to some unrelated
    // voxel. Here the wrapped count has to go from 0 back to 255.
    EXPECT_EQ(std::memcmp(&Grid::world[0], &before[0], Grid::fineCellCount * sizeof(Grid::CellStack)), 0);

    // Without a foundation, at the column's ends: layers outside are skipped and nothing wraps.
    for (const Cell edge : {Cell{site, -16}, Cell{site, 14}}) {
        for (const bool foundation : {false, true}) {
            // At -16 the foundation would lie at -17, and at 14 a height of 3 would reach 16.
            // Adding and removing must skip the same layers, or the comparison below fails.
            ChangeStructCount(Grid::world, edge, 2, 3, foundation, +1, 1.0f);
            ChangeStructCount(Grid::world, edge, 2, 3, foundation, -1, 1.0f);
            EXPECT_EQ(std::memcmp(&Grid::world[0], &before[0], Grid::fineCellCount * sizeof(Grid::CellStack)), 0);
        }
    }
    ChangeStructCount(Grid::world, Cell{site, 15}, 1, 1, false, +1, 1.0f);
    EXPECT_EQ(delta(columns.cell[0], 15), 2);
    EXPECT_EQ(Voxel(Grid::world, columns.cell[0], -16).structureCount, 0);
}

TEST_F(Footprint, EveryBuildAndRemovePairOfEveryClassRestoresTheCounts)
{
    Grid::WorldData known;
    // A pattern that differs from voxel to voxel reveals a change applied in the wrong place, and
    // its byte wrap puts some counts near the limits: column 5000 has 249 at k = 5 and 6 at k = 6.
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            known[c][k].structureCount = static_cast<std::uint8_t>(c * 7 + k * 13);
    Grid::WorldData before;
    before.CopyFrom(known);
    for (const std::shared_ptr<Structure>& p : StructurePrototypes())
        for (const int layer : {-16, -1, 0, 14, 15}) {
            const Cell at{site, layer};
            ChangeStructCount(known, at, p->GetBroadHeight(), p->GetHeight(), p->NeedsFoundation(), +1, 0.0f);
        }
    // All structures are standing before the first is removed, and the layers come off in another
    // order than they went on. Restoring the counts thus depends on the changes being purely
    // additive, with no clamping at 0 or 255.
    for (const std::shared_ptr<Structure>& p : StructurePrototypes())
        for (const int layer : {15, 14, 0, -1, -16}) {
            const Cell at{site, layer};
            ChangeStructCount(known, at, p->GetBroadHeight(), p->GetHeight(), p->NeedsFoundation(), -1, 0.0f);
        }
    EXPECT_EQ(std::memcmp(&known[0], &before[0], Grid::fineCellCount * sizeof(Grid::CellStack)), 0);
    EXPECT_TRUE(StampedFamilies(0.0f).empty()); // a known world stamps nothing
}

TEST_F(Footprint, OverlappingRingsCountTwoAndStopShots)
{
    // Two neighbouring coarse cells share fine columns in their rings.
    const std::uint32_t other = Grid::CoarseNeighbors(site).cell[0];
    const Grid::TLowColumns second = Grid::LowColumns(Cell{other, 0});
    // The cell count serves as "none found", being no valid column. Both searches skip index 0,
    // since a centre column gets 2 from a single structure and would spoil the counts below.
    std::uint32_t shared = Grid::fineCellCount;
    for (std::uint32_t a = 1; a < columns.count && shared == Grid::fineCellCount; ++a)
        for (std::uint32_t b = 1; b < second.count; ++b)
            if (columns.cell[a] == second.cell[b])
                shared = columns.cell[a];
    ASSERT_NE(shared, Grid::fineCellCount);

    ChangeStructCount(Grid::world, Cell{site, 0}, 1, 1, false, +1, 0.0f);
    EXPECT_EQ(Voxel(Grid::world, shared, 0).structureCount, 1);
    EXPECT_TRUE(Trajectory::LetsShotThrough(Grid::world, shared, 0)); // one ring lets shots pass
    ChangeStructCount(Grid::world, Cell{other, 0}, 1, 1, false, +1, 0.0f);
    EXPECT_EQ(Voxel(Grid::world, shared, 0).structureCount, 2);
    EXPECT_FALSE(Trajectory::LetsShotThrough(Grid::world, shared, 0));
    ChangeStructCount(Grid::world, Cell{other, 0}, 1, 1, false, -1, 0.0f);
    EXPECT_EQ(Voxel(Grid::world, shared, 0).structureCount, 1);
}

TEST_F(Footprint, ClearingLogsAndStampsOnlyWhatChanged)
{
    auto generator = std::static_pointer_cast<Structure>(Generator::Prototype()->Instantiate(nullptr, {site, 0}, 0.0f));
    {
        ObjectsTest::LogCapture log;
        float t = 3.0f;
        generator->ClearTerrainForPlacement(true, t);
        // With nothing to clear there is neither a log entry nor a stamp, even though stamping is
        // requested.
        EXPECT_TRUE(log.records.empty());
        EXPECT_TRUE(StampedFamilies(0.0f).empty());
    }
    Block(columns.cell[1], 0);
    Block(columns.cell[0], 0, Grid::Content::Water);
    Block(columns.cell[0], 1); // above the generator's one layer: stays
    {
        ObjectsTest::LogCapture log;
        float t = 3.0f;
        generator->ClearTerrainForPlacement(false, t); // the environment check: no stamps
        ASSERT_EQ(log.records.size(), 2u);
        // The ring is cleared before the centre, so the neighbour's entry comes first.
        EXPECT_EQ(log.records[0].text, "Clearing cell " + std::to_string(columns.cell[1]) + "[h=0]");
        EXPECT_EQ(log.records[1].text, "Clearing cell " + std::to_string(columns.cell[0]) + "[h=0]");
        EXPECT_EQ(log.records[0].entity, generator.get());
        // Without the flag the stamps are left out, but the terrain is still cleared, as the next
        // checks show.
        EXPECT_TRUE(StampedFamilies(0.0f).empty());
    }
    EXPECT_EQ(Voxel(Grid::world, columns.cell[1], 0).content, Grid::Content::Clear);
    EXPECT_EQ(Voxel(Grid::world, columns.cell[0], 0).content, Grid::Content::Clear);
    EXPECT_EQ(Voxel(Grid::world, columns.cell[0], 1).content, Grid::Content::Rock);

    Block(columns.cell[2], 0);
    float t = 6.5f;
    generator->ClearTerrainForPlacement(true, t);
    // One cleared ring column is enough to stamp the families around the structure's own cell, not
    // just the family of that column.
    EXPECT_EQ(StampedFamilies(6.5f), FamiliesAround(site));
    EXPECT_EQ(t, 6.5f);
}

TEST_F(Footprint, MarkFamiliesChangedStampsTheCellAndItsNeighboursInBothSetUps)
{
    // A cell on a family border: a face's first cell has neighbours in family 0.
    const std::uint32_t border = GridSetup<5>::firstFaceCell;
    MarkFamiliesChanged(Cell{border, 3}, 2.25f);
    const std::vector<unsigned> expected = FamiliesAround(border);
    // Guards the test itself: with a single family around the cell, code that forgot the
    // neighbours would pass too.
    EXPECT_GT(expected.size(), 1u);
    EXPECT_EQ(StampedFamilies(2.25f), expected);
}

} // namespace
