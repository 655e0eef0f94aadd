// The placement tables: slot numbering, the queries at the column's edges, the blocking and
// free-cell tests, nearby structures, the surface search, and the writers' fatal reports.
#include <gtest/gtest.h>

#include <memory>

#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/grids.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"

namespace {

using Objects::Cell;

class PlacementGrid : public ObjectsTest::ObjectsFixture {
protected:
    static void SetUpTestSuite() { ObjectsTest::EnsureBothGrids(); }
    PlacementGrid() { Grid::PrepareStores(); }
    ~PlacementGrid() override
    {
        Objects::vehicleGrid.Clear();
        Objects::structureGrid.Clear();
    }

    std::shared_ptr<Objects::WorldEntity> Vehicle(const Cell& at, const std::shared_ptr<Objects::Faction>& owner = nullptr)
    {
        std::shared_ptr<Objects::WorldEntity> v = ObjectsTest::MakeTestEntity(owner, at);
        Objects::InsertIntoGrid(Objects::vehicleGrid, at, v);
        return v;
    }
    template <class T> std::shared_ptr<Objects::Structure> Build(const Cell& at, const std::shared_ptr<Objects::Faction>& owner = nullptr)
    {
        std::shared_ptr<Objects::Structure> s = std::make_shared<T>(owner, at);
        Objects::InsertIntoGrid(Objects::structureGrid, at, s);
        return s;
    }
    /// Every fine column of the stack: ground up to layer ground - 1, open above.
    static void Ground(std::uint32_t column, int ground)
    {
        for (int k = 0; k < 32; ++k)
            Grid::world[column][k] = {0, k < ground + 16 ? std::uint8_t(Grid::CellStack::CompactCell::Granite)
                                                         : std::uint8_t(Grid::CellStack::CompactCell::Clear), 0};
    }
    static void FlatStack(std::uint32_t stack, int ground)
    {
        const Grid::TLowColumns c = Grid::LowColumns(Cell{stack, 0});
        for (std::uint32_t k = 0; k < c.count; ++k)
            Ground(c.cell[k], ground);
    }
    std::uint32_t Beside(std::uint32_t stack, int k = 0) const { return Grid::Setup<5>::grid.cells[stack].neighbors.cell[k]; }
};

TEST_F(PlacementGrid, SlotsRunLayerByLayerAndClampBelowTheColumn)
{
    EXPECT_EQ(Objects::CellToGridIndex(Cell{0, -16}), 0u);
    EXPECT_EQ(Objects::CellToGridIndex(Cell{10891, -16}), 10891u);
    EXPECT_EQ(Objects::CellToGridIndex(Cell{0, 15}), 348544u - 10892u);
    EXPECT_EQ(Objects::CellToGridIndex(Cell{10891, 15}), 348543u);
    EXPECT_EQ(Objects::CellToGridIndex(Cell{7, -40}), 7u);
    EXPECT_EQ(Objects::CellToGridIndex(7, 3), 3u * 10892u + 7u);
    EXPECT_FALSE(Objects::GetStructure(Cell{7, 16}));
    EXPECT_FALSE(Objects::GetEntityAt(Cell{7, 16}));
    EXPECT_FALSE(Objects::GetStructure(7, 32));
    EXPECT_FALSE(Objects::GetVehicle(7, 32));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Objects::GetVehicle(Cell{7, 16}), "\\(rs\\)<\\(vehicleGrid.GetLength\\(\\)\\) \\(with rs='348551'");
}

TEST_F(PlacementGrid, AStructureIsFoundAtItsBaseOnly)
{
    const auto plant = Build<Objects::VehicleStore>(Cell{300, 3});
    ASSERT_EQ(plant->GetHeight(), 2);
    EXPECT_EQ(Objects::GetStructure(Cell{300, 3}), plant);
    EXPECT_FALSE(Objects::GetStructure(Cell{300, 4}));
    EXPECT_EQ(Objects::GetStructure(300, 19), plant);
    EXPECT_EQ(Objects::GetEntityAt(Cell{300, 3}), plant);
    const auto v = Vehicle(Cell{300, 3});
    EXPECT_EQ(Objects::GetEntityAt(Cell{300, 3}), v);
}

TEST_F(PlacementGrid, OnlyNonConnectorsAndVehiclesBlock)
{
    Build<Objects::Connector>(Cell{400, 0});
    Build<Objects::Generator>(Cell{401, 0});
    EXPECT_TRUE(Objects::NothingBlockingHere(Cell{400, 0}));
    EXPECT_FALSE(Objects::NothingBlockingHere(Cell{401, 0}));
    EXPECT_FALSE(Objects::NothingBlockingHere(Cell{402, 16}));
    EXPECT_TRUE(Objects::NothingBlockingHere(Cell{402, 0}));
    Vehicle(Cell{400, 0});
    EXPECT_FALSE(Objects::NothingBlockingHere(Cell{400, 0}));
    EXPECT_FALSE(Objects::IsCellEmpty(Cell{401, 0}));
    EXPECT_TRUE(Objects::IsCellEmpty(Cell{402, 0}));
}

TEST_F(PlacementGrid, AVehicleMayPlanThroughItselfAndEmptyCells)
{
    const auto mine = std::make_shared<Objects::Faction>(TUniqueID{}, "mine");
    const auto self = Vehicle(Cell{500, 0}, mine);
    EXPECT_TRUE(Objects::IsCellFreeForVehicle(Cell{500, 0}, *self));
    EXPECT_TRUE(Objects::IsCellFreeForVehicle(Cell{501, 0}, *self));
    Vehicle(Cell{502, 0}, mine); // own units are always seen
    EXPECT_FALSE(Objects::IsCellFreeForVehicle(Cell{502, 0}, *self));
}

TEST_F(PlacementGrid, NearbyStructuresSkipTheCentreAndKeepForeignNexusPorts)
{
    const auto me = std::make_shared<Objects::Faction>(TUniqueID{}, "me");
    const auto them = std::make_shared<Objects::Faction>(TUniqueID{}, "them");
    const std::uint32_t c = 600;
    Build<Objects::Connector>(Cell{c, 0}, me);                       // the centre: never
    const auto mineNear = Build<Objects::Connector>(Cell{Beside(c, 0), -1}, me);
    const auto port = Build<Objects::NexusPort>(Cell{Beside(c, 1), 1}, them);
    Build<Objects::Connector>(Cell{Beside(c, 2), 0}, them);           // foreign: not taken
    Build<Objects::Connector>(Cell{Beside(c, 3), 2}, me);             // too high
    Objects::NearbyStructures list;
    Objects::CollectNearbyStructures(me.get(), false, Cell{c, 0}, list);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.entries[0], mineNear);
    EXPECT_EQ(list.entries[1], port);
    Objects::CollectNearbyStructures(me.get(), true, Cell{c, 0}, list);
    EXPECT_EQ(list.count, 3u);
    // At the bottom layer only -16 and -15 are looked at.
    Build<Objects::Connector>(Cell{Beside(c, 4), -16}, me);
    Build<Objects::Connector>(Cell{Beside(c, 4), -14}, me);
    Objects::CollectNearbyStructures(me.get(), false, Cell{c, -16}, list);
    EXPECT_EQ(list.count, 1u);
}

TEST_F(PlacementGrid, TheSurfaceOfAStack)
{
    const std::uint32_t s = 700;
    FlatStack(s, 0);
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, 3}, false), 0);
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, -5}, false), 0);
    const Grid::TLowColumns c = Grid::LowColumns(Cell{s, 0});
    Ground(c.cell[2], 1);
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, 3}, false), 1);
    FlatStack(s, 0);
    Grid::world[c.cell[0]][16].structureCount = 2;
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, 3}, false), 0x1FFFFFFF);
    FlatStack(s, 0);
    for (std::uint32_t k = 0; k < c.count; ++k)
        Grid::world[c.cell[k]][16].content = Grid::CellStack::CompactCell::Water;
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, 3}, false), 0x1FFFFFFF); // open water is no surface
    EXPECT_EQ(Objects::FindSurfaceHeight(Cell{s, 3}, true), 1);
}

TEST_F(PlacementGrid, RemovingFromASlotAnotherEntityHoldsIsReported)
{
    const auto holder = Vehicle(Cell{800, 0});
    std::shared_ptr<Objects::WorldEntity> stray = ObjectsTest::MakeTestEntity(nullptr, Cell{800, 0});
    stray->isInsertedIntoGrid = true;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Objects::RemoveFromGrid(Objects::vehicleGrid, Cell{801, 0}, stray), "Trying to remove Generator [0-9a-f]+ from location 175073/801");
    EXPECT_DEATH(Objects::RemoveFromGrid(Objects::vehicleGrid, Cell{800, 0}, stray),
                 "Trying to remove Generator [0-9a-f]+ from location 175072/800\\[h=0\\], "
                 "but object is not mapped in the grid");
    EXPECT_DEATH(Objects::InsertIntoGrid(Objects::vehicleGrid, Cell{800, 0}, stray),
                 "isInsertedIntoGrid");
    (void)holder;
}

} // namespace
