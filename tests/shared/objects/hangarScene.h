// hangarScene.h - the frame of the hangar and vehicle-store tests: the server's insertion and
// sight over the recording hooks, a Nexus and two server factions ("ada" owns the stores and
// units, "bob" is the other), flat ground (rock below layer 0, open from layer 0 up), stores and
// vehicles entered through the server's insertion, and the game log caught.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/objects/compound.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/hangar.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/grids.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"
#include "tests/shared/rules/serverScene.h"

namespace HangarTest {

using namespace Objects;
using Cell = GridSetup<5>::CellIdI;

class HangarScene : public ServerSceneTest::ServerScene {
protected:
    /// The k-th neighbour stack of stack.
    static std::uint32_t Beside(std::uint32_t stack, int k = 0)
    {
        return Grid::Setup<5>::grid.cells[stack].neighbors.cell[k];
    }
    static bool Adjacent(std::uint32_t a, std::uint32_t b)
    {
        const auto& n = Grid::Setup<5>::grid.cells[a].neighbors;
        for (std::uint32_t k = 0; k < n.count; ++k)
            if (n.cell[k] == b)
                return true;
        return false;
    }
    /// A neighbour of b that is neither a nor adjacent to a: three stacks in a row a, b, c.
    static std::uint32_t Past(std::uint32_t a, std::uint32_t b)
    {
        const auto& n = Grid::Setup<5>::grid.cells[b].neighbors;
        for (std::uint32_t k = 0; k < n.count; ++k)
            if (n.cell[k] != a && !Adjacent(a, n.cell[k]))
                return n.cell[k];
        ADD_FAILURE() << "no stack in a row";
        return b;
    }

    /// A Vehicle Store of owner at the cell, entered into the world.
    std::shared_ptr<VehicleStore> AddStore(const Cell& at, const std::shared_ptr<Faction>& by = nullptr)
    {
        auto s = std::make_shared<VehicleStore>(by ? by : ada, at);
        float time = 0.0f;
        InsertConstructed(std::shared_ptr<Structure>(s), time, false, true);
        return s;
    }
    /// A vehicle (a hoverbase with a cannon unless told) of owner at the cell, entered into the world.
    std::shared_ptr<Vehicle> AddVehicle(const Cell& at, const std::shared_ptr<Faction>& by = nullptr,
                                        const Component::Turret* tool = nullptr)
    {
        auto v = NewVehicle(at, by, tool);
        float time = 0.0f;
        InsertConstructed(std::shared_ptr<MobileEntity>(v), time, false, true);
        return v;
    }
    /// The same, not inserted: a unit fresh from production, with full health.
    std::shared_ptr<Vehicle> NewVehicle(const Cell& at, const std::shared_ptr<Faction>& by = nullptr,
                                        const Component::Turret* tool = nullptr)
    {
        auto v = std::make_shared<Vehicle>(by ? by : ada, at, &Parts().hoverbase, tool ? tool : &Parts().cannon);
        v->health = v->GetMaxHealth();
        return v;
    }
    /// A new unit stored straight into store.
    std::shared_ptr<Vehicle> StoreNew(VehicleStore& store)
    {
        auto v = NewVehicle(Cell{Beside(store.location.stackID), 0});
        float time = 0.0f;
        EXPECT_TRUE(store.TryStore(v, time));
        return v;
    }
    /// The stored units of a hangar, in list order (null for an expired entry).
    static std::vector<std::shared_ptr<MobileEntity>> Units(const Hangar& h)
    {
        std::vector<std::shared_ptr<MobileEntity>> out;
        for (const Hangar::TStored& s : h.stored)
            out.push_back(s.entity.lock());
        return out;
    }
    /// The live members of a park, in order.
    static std::vector<std::shared_ptr<VehicleStore>> Members(const std::shared_ptr<VehicleStore::Park>& park)
    {
        std::vector<std::shared_ptr<VehicleStore>> out;
        if (park)
            for (const auto& m : park->members)
                if (auto s = m.lock())
                    out.push_back(s);
        return out;
    }
    /// The consistency check of mobile units: empty when sound.
    static std::string Inconsistency() { return FindMobileEntityInconsistency().c_str(); }
    /// The records of a hook, in order.
    std::vector<ObjectsTest::WorldEventRecord> Hooked(const std::string& hook) const
    {
        std::vector<ObjectsTest::WorldEventRecord> out;
        for (const auto& r : events.records)
            if (r.hook == hook)
                out.push_back(r);
        return out;
    }

};

} // namespace HangarTest
