// vehicleScene.h - the frame of the mobile-unit and vehicle tests: both grids and the object
// model's set-up made once, empty voxel stores and placement grids before each test, flat
// ground on chosen stacks, and vehicles from the catalogue, optionally entered in vehicleGrid.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/vehicle.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/grids.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"

namespace ObjectsTest {

using Objects::Cell;
using Result = Objects::MobilePlacementResult;

class VehicleScene : public ObjectsFixture {
protected:
    static void SetUpTestSuite()
    {
        EnsureBothGrids();
        EnsureObjectStatics();
    }
    VehicleScene() { Grid::PrepareStores(); }
    ~VehicleScene() override
    {
        Objects::vehicleGrid.Clear();
        Objects::structureGrid.Clear();
        Objects::vehicles.clear();
        Objects::storedMobileEntities.clear();
    }

    static Objects::Component::Catalogue& Parts() { return Objects::Component::GetCatalogue(); }

    /// Every fine column of the stack: top voxel of the content at layer top - 1, Clear from top.
    static void FlatStack(std::uint32_t stack, int top,
                          Grid::Content content = Grid::CellStack::CompactCell::Granite)
    {
        const Grid::TLowColumns c = Grid::LowColumns(Cell{stack, 0});
        for (std::uint32_t k = 0; k < c.count; ++k)
            for (int layer = 0; layer < 32; ++layer)
                Grid::world[c.cell[k]][layer] = {
                    0, std::uint8_t(layer < top + 16 ? content : Grid::CellStack::CompactCell::Clear), 0};
    }
    static std::uint32_t Beside(std::uint32_t stack, int k = 0)
    {
        return Grid::Setup<5>::grid.cells[stack].neighbors.cell[k];
    }

    /// A live vehicle (health set) of chassis and tool for owner at location, not in a grid.
    std::shared_ptr<Objects::Vehicle> Make(const Cell& at, const Objects::Component::VehicleBase& base,
                                           const Objects::Component::Turret& tool,
                                           const std::shared_ptr<Objects::Faction>& by = nullptr)
    {
        auto v = std::make_shared<Objects::Vehicle>(by ? by : owner, at, &base, &tool);
        v->health = v->GetMaxHealth();
        return v;
    }
    /// The same, entered in vehicleGrid at its location.
    std::shared_ptr<Objects::Vehicle> Place(const Cell& at, const Objects::Component::VehicleBase& base,
                                            const Objects::Component::Turret& tool,
                                            const std::shared_ptr<Objects::Faction>& by = nullptr)
    {
        auto v = Make(at, base, tool, by);
        Objects::InsertIntoGrid(Objects::vehicleGrid, at, std::shared_ptr<Objects::WorldEntity>(v));
        return v;
    }

    std::shared_ptr<Objects::Faction> owner = std::make_shared<Objects::Faction>(TUniqueID{}, "owner");
};

} // namespace ObjectsTest
