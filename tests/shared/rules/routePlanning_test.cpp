// On the server a vehicle plans its routes and settles its destinations on the terrain its
// faction knows, not on the live world: what the faction has not seen does not exist for it.
#include <gtest/gtest.h>

#include <memory>

#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/grids.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"

// A namespace of its own: the suite compiles its files in batches.
namespace RoutePlanningCases {

namespace {

using Objects::Cell;
using Voxel = Grid::CellStack::CompactCell;

class RoutePlanning : public ObjectsTest::ObjectsFixture {
protected:
    static constexpr std::uint32_t home = 5000;

    static void SetUpTestSuite()
    {
        ObjectsTest::EnsureBothGrids();
        ObjectsTest::EnsureObjectStatics();
    }
    RoutePlanning() : worldScope(world), sightScope(sight)
    {
        Grid::PrepareStores();
        owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
        // Flat ground on the home stack and two rings around it, in both worlds.
        for (std::uint32_t s : Around())
            Flat(Grid::world, s, Voxel::Granite);
        owner->sight->knownWorld.CopyFrom(Grid::world);
        const auto& parts = Objects::Component::GetCatalogue();
        unit = std::make_shared<Objects::Vehicle>(owner, Cell{home, 0}, &parts.heavyBase, &parts.cannon);
        unit->health = unit->GetMaxHealth();
    }
    ~RoutePlanning() override { Objects::vehicleGrid.Clear(); }

    static std::vector<std::uint32_t> Around()
    {
        std::vector<std::uint32_t> out{home};
        for (std::size_t i = 0; i < out.size() && out.size() < 19; ++i) {
            const BaseGrid::TNeighbors& n = Grid::CoarseNeighbors(out[i]);
            for (std::uint8_t k = 0; k < n.count; ++k)
                if (std::find(out.begin(), out.end(), n.cell[k]) == out.end())
                    out.push_back(n.cell[k]);
        }
        return out;
    }
    /// Ground of content below layer 0 in the stack's columns of the store, open space above.
    static void Flat(Grid::WorldData& store, std::uint32_t stack, std::uint8_t content)
    {
        const Grid::TLowColumns c = Grid::LowColumns(Cell{stack, 0});
        for (std::uint32_t k = 0; k < c.count; ++k)
            for (int layer = 0; layer < 32; ++layer)
                store[c.cell[k]][layer] = {0, layer < 16 ? std::uint8_t(content) : std::uint8_t(Voxel::Clear), 0};
    }

    Rules::ServerWorld world;
    Rules::ServerSight sight;
    Objects::ScopedWorld worldScope;
    Objects::ScopedSightRules sightScope;
    std::shared_ptr<Objects::Faction> owner;
    std::shared_ptr<Objects::Vehicle> unit;
};

TEST_F(RoutePlanning, RoutesFollowTheKnownWorldNotTheLiveOne)
{
    const Cell goal{Around()[10], 0};
    Objects::RoutePath path;
    ASSERT_TRUE(Objects::AppendBestPath(unit, Cell{home, 0}, goal, path));

    // Water there in the live world, which a Heavy Base cannot stand on: the faction has not
    // seen it, so it still plans to drive there.
    Flat(Grid::world, goal.stackID, Voxel::Water);
    path.Clear();
    EXPECT_TRUE(Objects::AppendBestPath(unit, Cell{home, 0}, goal, path));
    // Once its known world holds the water, the goal is refused.
    Flat(owner->sight->knownWorld, goal.stackID, Voxel::Water);
    path.Clear();
    EXPECT_FALSE(Objects::AppendBestPath(unit, Cell{home, 0}, goal, path));
    Cell destination = goal;
    EXPECT_FALSE(unit->PlotCourse(ArrayRef<Cell>(&destination, 1), false));
    EXPECT_TRUE(unit->myTasks.IsEmpty());

    // Ground the faction knows of, where the live world has none, is ground to it.
    const Cell other{Around()[12], 0};
    Flat(Grid::world, other.stackID, Voxel::Water);
    Cell second = other;
    EXPECT_TRUE(unit->PlotCourse(ArrayRef<Cell>(&second, 1), false));
}

} // namespace

} // namespace RoutePlanningCases
