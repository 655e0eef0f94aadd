// jobScene.h - the frame of the job tests: the combat scene's world (rock below layer 0, open
// from layer 0 up, the server's insertion, sight and explosions) with the server's job rules
// installed, watching which cells get their terrain-change handling; painting helpers, family
// stamps reset before each test, and vehicles whose placements a test can script.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "shared/objects/jobRules.h"
#include "shared/objects/jobs.h"
#include "shared/rules/jobs.h"
#include "shared/sphereGrid/grid_access.h"
#include "tests/shared/rules/combatScene.h"

namespace JobTest {

using namespace Objects;
using namespace Objects::VehicleJob;
using Cell = GridSetup<5>::CellIdI;
using C = Grid::CellStack::CompactCell;

/// The server's job rules, noting each terrain-change handling.
class WatchedJobs : public Rules::ServerJobs {
public:
    void HandleTerrainChange(const Cell& cell, float time, const WorldEntity* except) override
    {
        handled.push_back(cell);
        ServerJobs::HandleTerrainChange(cell, time, except);
    }
    std::vector<Cell> handled;
};

/// A vehicle whose next placements answer scripted results (then the real placement), each
/// call noted.
class ScriptedVehicle : public Vehicle {
public:
    using Vehicle::Vehicle;
    struct Call {
        Cell cell;
        float delay;
    };
    void PlaceExactlyAt(MobilePlacementResult& result, const Cell& cell, float delay, float t, bool signal,
                        bool updateGrid, bool critical) override
    {
        calls.push_back({cell, delay});
        if (script.empty())
            return Vehicle::PlaceExactlyAt(result, cell, delay, t, signal, updateGrid, critical);
        result = script.front();
        script.pop_front();
    }
    std::deque<MobilePlacementResult> script;
    std::vector<Call> calls;
};

class JobScene : public CombatTest::CombatScene {
protected:
    static constexpr std::uint32_t s = site;

    JobScene() : jobsScope(jobs)
    {
        Grid::voxelBelow = C{0, Grid::Content::Granite, 0};
        GetRuleValues().unitLimitEnabled = false; // building is not limited here
        ResetStamps();
    }
    ~JobScene() override { Grid::voxelBelow = C{0, Grid::Content::Granite, 0}; }

    static C& V(std::uint32_t fine, std::int32_t layer) { return Grid::world[fine][layer + 16]; }
    static Grid::TLowColumns Cols(std::uint32_t stack) { return Grid::LowColumns(Cell{stack, 0}); }
    static std::uint32_t Centre(std::uint32_t stack) { return Cols(stack).cell[0]; }
    static std::uint32_t Near(std::uint32_t stack, int k = 0) { return Grid::CoarseNeighbors(stack).cell[k]; }
    /// The seven voxels of a coarse cell get the content.
    static void Paint(const Cell& at, std::uint8_t content)
    {
        const Grid::TLowColumns c = Grid::LowColumns(at);
        for (std::uint32_t k = 0; k < c.count; ++k)
            V(c.cell[k], at.height).content = content;
    }
    static void ResetStamps()
    {
        for (std::uint32_t f = 0; f < BaseGrid::NumFamilies; ++f) {
            Grid::Setup<5>::families[f] = {0, 0.0f};
            Grid::Setup<6>::families[f] = {0, 0.0f};
        }
    }
    /// The families stamped since the reset, in both set-ups at time.
    static std::vector<std::uint32_t> Stamped(float time)
    {
        std::vector<std::uint32_t> out;
        for (std::uint32_t f = 0; f < BaseGrid::NumFamilies; ++f) {
            const auto& a = Grid::Setup<5>::families[f];
            const auto& b = Grid::Setup<6>::families[f];
            if (a.deltaPending || b.deltaPending) {
                EXPECT_TRUE(a.deltaPending && b.deltaPending && a.changeTime == time && b.changeTime == time)
                    << "family " << f;
                out.push_back(f);
            }
        }
        return out;
    }
    /// The families a change of the fine cell stamps: its own and its neighbours'.
    static std::vector<std::uint32_t> FamiliesOf(std::uint32_t fine)
    {
        std::uint8_t flags[BaseGrid::NumFamilies] = {};
        Grid::MarkCellFamilies(flags, fine);
        std::vector<std::uint32_t> out;
        for (std::uint32_t f = 0; f < BaseGrid::NumFamilies; ++f)
            if (flags[f])
                out.push_back(f);
        return out;
    }
    std::vector<std::int32_t> HandledLayers() const
    {
        std::vector<std::int32_t> out;
        for (const Cell& c : jobs.handled)
            out.push_back(c.height);
        return out;
    }

    /// A scripted vehicle of tool on the chassis for owner at the cell, entered into the world.
    std::shared_ptr<ScriptedVehicle> Worker(const Cell& at, const Component::Turret* tool = nullptr,
                                            const Component::VehicleBase* base = nullptr,
                                            const std::shared_ptr<Faction>& by = nullptr)
    {
        auto v = std::make_shared<ScriptedVehicle>(by ? by : ada, at, base ? base : &Parts().heavyBase,
                                                   tool ? tool : &Parts().terraformer);
        float time = 0.0f;
        InsertConstructed(std::shared_ptr<MobileEntity>(v), time, false, true);
        v->time = 1.0f;
        v->calls.clear();
        return v;
    }
    /// ada's known world becomes the live one.
    void Know() { ada->sight->knownWorld.CopyFrom(Grid::world); }
    /// Whether a caught record has exactly the text.
    bool Says(const std::string& text) const { return Logged(text) > 0; }

    WatchedJobs jobs;
    ScopedJobRules jobsScope;
};

} // namespace JobTest
