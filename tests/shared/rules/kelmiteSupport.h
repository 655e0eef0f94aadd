// kelmiteSupport.h - the frame of the Kelmite task and phase tests: the grids built once, a flat
// world (Granite up to layer 15, Clear above), an empty Kelmite registry, a recording world for
// the removals, fixed seeds, a pool the test chooses, and helpers that place units the way a
// world file does (record, map entry, world voxel).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "include/general/parallel_loop.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/rules/kelmiteAtomicGrid.h"
#include "shared/rules/kelmitePhase.h"
#include "shared/rules/kelmiteTasks.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/recordingWorld.h"
#include "support/objects/testEntity.h"

namespace KelmitePhaseTest {

using Kelmites::Kelmite;
using Kelmites::TaskResult;
using Kelmites::TaskType;
using Content = Grid::Content;
using Voxel = GridSetup<6>::CellIdU;

/// The parameter byte of a vertical offset (-1, 0, +1) and a neighbour index (15: own stack).
constexpr std::uint8_t Param(int offset, unsigned neighbour)
{
    return static_cast<std::uint8_t>(((offset + 1) << 4) | neighbour);
}
constexpr std::uint8_t below = Param(-1, 15); ///< the voxel under the unit
constexpr std::uint8_t own = Param(0, 15);    ///< the unit's own voxel
constexpr std::uint8_t above = Param(1, 15);  ///< the voxel over the unit

constexpr std::uint32_t surface = 16; ///< the first Clear layer of the flat world

/// A unit that acts in the tests.
struct UnitSpec {
    std::uint32_t stack = 0;
    std::uint32_t layer = surface;
    std::uint8_t energy = 0;
    std::uint8_t matter = 0;
    TaskType task = TaskType::Idle;
    std::uint8_t parameter = own;
    std::uint8_t amount = 0;
    std::uint8_t life = 64;
};

/// A world entity on the vehicle grid that answers as a vehicle; height and indestructibility
/// chosen by the test (a Nexus port stands in as an indestructible one).
class TestVehicle : public ObjectsTest::TestEntity {
public:
    using TestEntity::TestEntity;
    bool IsMobile() const override { return true; }
    bool IsVehicle() const override { return true; }
    std::int32_t GetHeight() const override { return height; }
    bool IsIndestructible() const override { return indestructible; }

    std::int32_t height = 1;
    bool indestructible = false;
};

/// The frame (see the file comment).
class PhaseFixture : public ObjectsTest::ObjectsFixture {
protected:
    static void SetUpTestSuite()
    {
        static const bool built = [] {
            Grid::Create0();
            return true;
        }();
        (void)built;
    }

    explicit PhaseFixture(std::uint64_t workers = 1) : pool(workers, false)
    {
        previousPool = Kelmites::SetPhasePool(&pool);
        FlatWorld();
        ResetRegistry();
        std::memset(Kelmites::eaten, 0, sizeof Kelmites::eaten);
        Kelmites::claimedNodes.Clear();
        Kelmites::SeedOrder(12345);
        Objects::vehicleGrid.Create();
        Objects::structureGrid.Create();
    }
    ~PhaseFixture() override
    {
        Kelmites::EndAtomicPhase();
        for (const auto& v : Objects::vehicles)
            v->isInsertedIntoGrid = false;
        Objects::vehicles.clear();
        Objects::vehicleGrid.Clear();
        Objects::structureGrid.Clear();
        ResetRegistry();
        Kelmites::SetPhasePool(previousPool);
    }

    static void FlatWorld()
    {
        Grid::voxelBelow.content = Content::Granite;
        for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
            for (int l = 0; l < Grid::CellStack::Range; ++l)
                Grid::world[s][l] = Grid::CellStack::CompactCell{
                    0, static_cast<std::uint8_t>(l < static_cast<int>(surface) ? Content::Granite : Content::Clear), 0};
    }

    static void ResetRegistry()
    {
        for (auto& slot : Kelmites::factionSlots)
            slot.reset();
        Kelmites::factions.clear();
        Objects::factions.clear();
        Kelmites::randomizer.clear();
    }

    static std::shared_ptr<Kelmites::Faction> NewFaction(std::uint8_t gridID)
    {
        return Kelmites::Faction::CreateFromFile(("kelmites " + std::to_string(gridID)).c_str(), gridID);
    }

    /// Places a unit as a world file does; answers its index.
    static std::uint32_t Place(Kelmites::Faction& f, const UnitSpec& u)
    {
        Kelmite k{};
        k.energy = u.energy;
        k.matter = u.matter;
        k.task = static_cast<std::uint8_t>(u.task);
        k.state = static_cast<std::uint8_t>(TaskResult::Pending);
        k.location = (u.stack << 8) | u.layer;
        k.flags = u.life;
        k.parameter = u.parameter;
        k.amount = u.amount;
        const auto index = static_cast<std::uint32_t>(f.kelmites.Count());
        f.kelmites.Append(k);
        f.kelmiteMap.Set(Voxel{u.stack, u.layer}, index);
        Grid::world[u.stack][static_cast<int>(u.layer)] = Grid::CellStack::CompactCell{f.gridID, Content::Kelmite, 0};
        return index;
    }

    static void SetContent(std::uint32_t stack, std::uint32_t layer, Content c)
    {
        Grid::world[stack][static_cast<int>(layer)].content = c;
    }
    static std::uint8_t Atomic(std::uint32_t stack, std::uint32_t layer)
    {
        return Kelmites::LoadContent(stack, layer);
    }

    /// A fine stack that only one coarse cell covers (a coarse cell's centre), and that cell.
    static std::uint32_t CentreStack(std::uint32_t lowCell)
    {
        for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
            if (Grid::highToLow[s].first == lowCell && Grid::highToLow[s].second == 0xFFFFFFFFu)
                return s;
        return 0xFFFFFFFFu;
    }

    /// A vehicle of owner on the vehicle grid (and in the vehicle list) at the coarse cell and layer index.
    static std::shared_ptr<TestVehicle> AddVehicle(const std::shared_ptr<Objects::Faction>& owner, std::uint32_t lowCell,
                                                   std::uint32_t layer, std::int32_t cost = 40)
    {
        auto v = std::make_shared<TestVehicle>(
            owner, Objects::Cell{lowCell, static_cast<std::int32_t>(layer) - Grid::CellStack::HalfRange});
        v->cost = cost;
        v->isInserted = true;
        Objects::InsertIntoGrid(Objects::vehicleGrid, v->location, std::shared_ptr<Objects::WorldEntity>(v));
        Objects::vehicles.push_back(v);
        if (owner)
            owner->RegisterActiveMobileGain(v);
        return v;
    }

    /// Takes the entities the recorded removals named off the grid and the vehicle list, as the
    /// world's removal does.
    void ApplyRemovals()
    {
        for (const ObjectsTest::WorldCall& call : removals.calls) {
            const std::shared_ptr<Objects::WorldEntity>& e = call.entity;
            if (!e->isInserted)
                continue;
            e->isInserted = false;
            Objects::RemoveFromGrid(Objects::vehicleGrid, e->location, e);
            std::erase(Objects::vehicles, e);
        }
    }

    /// Runs one faction's whole phase: begin, every turn, the end.
    static void RunPhase(float t = 1.0f)
    {
        Kelmites::BeginPhase(t);
        while (Kelmites::ProcessNextFaction()) {
        }
    }

    System::ParallelLoop pool;                  ///< the phase's workers
    System::ParallelLoop* previousPool = nullptr;
    ObjectsTest::ScopedRecordingWorld removals; ///< every removal the phase asks for
    Kelmites::Faction::WorkerData worker;       ///< the record of direct ExecuteTask calls
};

} // namespace KelmitePhaseTest
