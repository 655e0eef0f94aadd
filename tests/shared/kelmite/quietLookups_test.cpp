// The quick emptiness lookups that let the Kelmite phase skip a new unit's terrain-change report
// and sight signals, against the queries they stand for, on many random scenes of a few vehicles
// and structures around a random cell (the column's edges included); the placement tables'
// occupancy summaries that the lookups read, against the slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "shared/kelmite/sightVolume.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/placementLookups.h"
#include "shared/objects/structures.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "support/objects/kelmiteWorld.h"
#include "support/objects/testEntity.h"

namespace {

using Objects::Cell;

class QuietLookups : public KelmiteTest::KelmiteFixture {
protected:
    ~QuietLookups() override { Empty(); }
    static void Empty()
    {
        Objects::vehicleGrid.Clear();
        Objects::structureGrid.Clear();
    }
};

TEST_F(QuietLookups, AgreeWithTheQueriesOfTheTerrainChangeAndOfAUnitsSight)
{
    std::mt19937 random(56);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    std::vector<std::shared_ptr<Objects::WorldEntity>> held;
    std::uint64_t quietTerrain = 0;
    std::uint64_t quietSight = 0;
    for (int scene = 0; scene < 400; ++scene) {
        Empty();
        held.clear();
        const std::uint32_t centre = pick(GridSetup<5>::CellCount);
        const std::int32_t height = static_cast<std::int32_t>(pick(32)) - 16;
        const std::uint32_t entities = pick(4);
        for (std::uint32_t e = 0; e < entities; ++e) {
            std::uint32_t stack = centre; // the centre, a neighbour, or one of theirs
            for (std::uint32_t r = pick(3); r > 0; --r) {
                const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.cells[stack].neighbors;
                stack = n.cell[pick(n.count)];
            }
            const Cell at{stack, std::clamp(height + static_cast<std::int32_t>(pick(7)) - 3, -16, 15)};
            if (!Objects::IsCellEmpty(at))
                continue;
            if (pick(2)) {
                std::shared_ptr<Objects::WorldEntity> v = ObjectsTest::MakeTestEntity(nullptr, at);
                Objects::InsertIntoGrid(Objects::vehicleGrid, at, v);
                held.push_back(v);
            } else {
                std::shared_ptr<Objects::Structure> s = std::make_shared<Objects::Connector>(nullptr, at);
                Objects::InsertIntoGrid(Objects::structureGrid, at, s);
                held.push_back(s);
            }
        }

        // What HandleTerrainChange looks at.
        bool found = false;
        const auto lookAround = [&](std::uint32_t stack) {
            for (std::int32_t layer = height - 1; layer <= height + 1; ++layer)
                if (layer >= -16 && layer <= 15 &&
                    (Objects::GetStructure(Cell{stack, layer}) || Objects::GetVehicle(Cell{stack, layer})))
                    found = true;
        };
        lookAround(centre);
        const BaseGrid::TNeighbors& n = Grid::Setup<5>::grid.cells[centre].neighbors;
        for (std::uint8_t k = 0; k < n.count; ++k)
            lookAround(n.cell[k]);
        EXPECT_EQ(Objects::TerrainChangeFindsNoEntity(Cell{centre, height}), !found) << "scene " << scene;
        quietTerrain += found ? 0 : 1;

        // What a unit's sight signals, from a fine column of the cell.
        const Grid::TLowColumns columns = Grid::LowColumns(Cell{centre, height});
        const Kelmites::CellIdU fine{columns.cell[pick(columns.count)], static_cast<std::uint32_t>(height + 16)};
        const Kelmites::SightVolume volume = Kelmites::SightVolumeOf(fine);
        bool seen = false;
        for (std::uint32_t i = 0; i < volume.lowCellCount; ++i)
            for (std::uint32_t k = volume.fromLayer; k < volume.toLayer; ++k)
                if (Objects::GetEntityAt(Cell{volume.lowCells[i], static_cast<std::int32_t>(k) - 16}))
                    seen = true;
        EXPECT_EQ(Kelmites::HoldsNoEntity(volume), !seen) << "scene " << scene;
        EXPECT_EQ(Kelmites::HoldsNoEntity(fine), !seen) << "scene " << scene;
        quietSight += seen ? 0 : 1;
        // The summaries the lookups read say what the slots hold, with the scene's entities
        // in place and, in every other scene, once they left again (each whole table now and
        // then: a walk of all its slots).
        const bool whole = scene % 20 < 2;
        if (whole) {
            EXPECT_TRUE(Objects::vehicleGrid.SummaryAgrees()) << "scene " << scene;
            EXPECT_TRUE(Objects::structureGrid.SummaryAgrees()) << "scene " << scene;
        }
        if (scene % 2) {
            for (const std::shared_ptr<Objects::WorldEntity>& e : held) {
                if (const auto s = std::dynamic_pointer_cast<Objects::Structure>(e))
                    Objects::RemoveFromGrid(Objects::structureGrid, s->location, s);
                else
                    Objects::RemoveFromGrid(Objects::vehicleGrid, e->location, e);
            }
            EXPECT_TRUE(Objects::TerrainChangeFindsNoEntity(Cell{centre, height})) << "scene " << scene;
            EXPECT_TRUE(Kelmites::HoldsNoEntity(fine)) << "scene " << scene;
            if (whole) {
                EXPECT_TRUE(Objects::vehicleGrid.SummaryAgrees()) << "scene " << scene;
                EXPECT_TRUE(Objects::structureGrid.SummaryAgrees()) << "scene " << scene;
            }
        }
    }
    // Both answers came out both ways often enough to mean something.
    EXPECT_GT(quietTerrain, 50u);
    EXPECT_LT(quietTerrain, 350u);
    EXPECT_GT(quietSight, 50u);
    EXPECT_LT(quietSight, 350u);
}

TEST_F(QuietLookups, EveryChangeOfASlotCountsAsAPlacementWrite)
{
    const Cell at{500, 0};
    const std::uint64_t before = Objects::PlacementWrites();
    std::shared_ptr<Objects::WorldEntity> v = ObjectsTest::MakeTestEntity(nullptr, at);
    Objects::InsertIntoGrid(Objects::vehicleGrid, at, v);
    EXPECT_EQ(Objects::PlacementWrites(), before + 1);
    EXPECT_FALSE(Objects::NothingBasedAt(500, 0));
    Objects::RemoveFromGrid(Objects::vehicleGrid, at, v);
    EXPECT_EQ(Objects::PlacementWrites(), before + 2);
    EXPECT_TRUE(Objects::NothingBasedAt(500, 0));
    EXPECT_TRUE(Objects::NothingBasedAt(500, 16)); // above the column
}

} // namespace
