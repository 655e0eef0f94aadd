// combatScene.h - the frame of the attack and explosion tests: the server's insertion, sight and
// combat rules installed over the recording hooks, a Nexus and two server factions ("ada" shoots,
// "bob" is shot at), flat ground (rock below layer 0, open from layer 0 up), towers and vehicles
// entered through the server's insertion, and the game log caught.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "include/math/vector.h"
#include "shared/objects/combatRules.h"
#include "shared/objects/compound.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/combat.h"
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

namespace CombatTest {

using namespace Objects;
using Cell = GridSetup<5>::CellIdI;

class CombatScene : public ServerSceneTest::ServerScene {
protected:
    CombatScene() : combatScope(combat) {}

    static Math::TVec3<float> Direction(std::uint32_t stack) { return Grid::Setup<5>::grid.cells[stack].position; }

    /// The first cell of layer `layer` whose end lies between low and high from from's end.
    static Cell CellAt(const Cell& from, float low, float high, std::int32_t layer = 0)
    {
        const TrajectoryEndpoint a = TrajectoryEndpoint::ForCell(from, 0.0f);
        for (std::uint32_t c = 0; c < GridSetup<5>::CellCount; ++c) {
            const float d = Math::Length(TrajectoryEndpoint::ForCell(Cell{c, layer}, 0.0f).position - a.position);
            if (d >= low && d <= high)
                return Cell{c, layer};
        }
        ADD_FAILURE() << "no cell at that distance";
        return from;
    }

    /// A tower of tool for owner at the cell, entered into the world with its compound rebuilt,
    /// with a full round of attack actions.
    std::shared_ptr<Tower> AddTower(const Component::Turret& tool, const Cell& at,
                                    const std::shared_ptr<Faction>& by = nullptr)
    {
        auto t = std::make_shared<Tower>(by ? by : ada, at, tool);
        float time = 0.0f;
        InsertConstructed(std::shared_ptr<Structure>(t), time, true, true);
        t->attackActions = 1.0f;
        return t;
    }
    /// A vehicle of tool on the chassis for owner at the cell, entered into the world.
    std::shared_ptr<Vehicle> AddVehicle(const Component::Turret& tool, const Cell& at,
                                        const std::shared_ptr<Faction>& by = nullptr,
                                        const Component::VehicleBase* base = nullptr)
    {
        auto v = std::make_shared<Vehicle>(by ? by : bob, at, base ? base : &Parts().heavyBase, &tool);
        float time = 0.0f;
        InsertConstructed(std::shared_ptr<MobileEntity>(v), time, false, true);
        return v;
    }
    /// A store of the resource holding amount for owner at the cell, with the compounds rebuilt.
    template <class Store>
    std::shared_ptr<Store> AddStore(const Cell& at, ResourceWithoutMunition r, std::int32_t amount,
                                    const std::shared_ptr<Faction>& by = nullptr)
    {
        auto s = std::make_shared<Store>(by ? by : ada, at);
        s->storage[r] = amount;
        float time = 0.0f;
        InsertConstructed(std::shared_ptr<Structure>(s), time, true, true);
        return s;
    }

    /// The names of the recorded hooks, in order, of the kinds the attacks call.
    std::vector<std::string> AttackHooks() const
    {
        std::vector<std::string> out;
        for (const auto& r : events.records)
            if (r.hook == "SignalTurretRotation" || r.hook == "SignalAttack" || r.hook == "SignalExplosion" ||
                r.hook == "SignalRemoval")
                out.push_back(r.hook);
        return out;
    }
    /// The first recorded call of the hook; fails the test when there is none.
    const ObjectsTest::WorldEventRecord& First(const std::string& hook) const
    {
        for (const auto& r : events.records)
            if (r.hook == hook)
                return r;
        ADD_FAILURE() << "no " << hook;
        static const ObjectsTest::WorldEventRecord none;
        return none;
    }

    Rules::ServerCombat combat;
    ScopedCombatRules combatScope;
};

} // namespace CombatTest
