// aiScene.h - the frame of the AI player and survey tests: the control scene on flat ground, the
// client marker store with its ghosts seen by the AI, the client playing as the AI, a fixed
// generator seed, and the AI's state and the resource mirror put back before and after each test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/components/ai/aiPlayer.h"
#include "client/components/ai/threat.h"
#include "client/mirror/gridMirror.h"
#include "client/mirror/markers.h"
#include "client/runtimeParameters.h"
#include "include/package/native.h"
#include "shared/protocol/channels.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/structure.h"
#include "tests/client/control/controlScene.h"

namespace ControlTest {

constexpr std::uint32_t dropTasks = Protocol::Receive::DropAllTasks::id; // 32
constexpr std::uint32_t order = Protocol::Receive::DirectEntity::id;     // 30

inline void ResetAI(std::uint32_t seed)
{
    AI::Done() = true;
    AI::VehicleQueue().clear();
    AI::VisitedSpots().clear();
    AI::SeedRandom(seed);
    AI::Counts() = AI::PlanningCounts{};
    Client::Markers().Clear();
    Client::ClearGridMirror();
}

/// The seed whose next draw is value (the generator run backwards by one step).
inline std::uint32_t SeedForDraw(std::uint32_t value)
{
    // 1103515245 is odd, so it has an inverse modulo 2^32 (Newton's iteration doubles the bits).
    std::uint32_t inverse = 1103515245u;
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - 1103515245u * inverse;
    const std::uint32_t next = value << 16;
    return (next - 12345u) * inverse;
}

class AIScene : public ControlScene {
protected:
    static constexpr std::uint32_t seed = 20261216;

    AIScene()
    {
        FlatDisc(centre, 12, 0);
        ResetAI(seed);
        AI::Ghosts() = AI::GhostLists{&Client::Markers().ghostStructures, &Client::Markers().ghostMobiles};
        Client::Runtime().ai = true;
        RuntimeConfig::round.store(RoundNumber{200, 0});
    }
    ~AIScene() override
    {
        Client::Runtime() = Client::RuntimeState{};
        ResetAI(seed);
    }

    /// A vehicle of the chassis and tool for by on cell (layer 0), in vehicleGrid and the list.
    std::shared_ptr<Objects::Vehicle> Unit(std::uint32_t stack, const Objects::Component::Turret& tool,
                                           const std::shared_ptr<Objects::Faction>& by = nullptr,
                                           const Objects::Component::VehicleBase* base = nullptr)
    {
        auto v = Place(Cell{stack, 0}, base ? *base : Parts().hoverbase, tool, by);
        TUniqueID::Generate(v->id);
        v->UpdateSystem();
        Objects::vehicles.push_back(v);
        return v;
    }
    /// The mirror's vehicles become keep alone, each in vehicleGrid.
    static void KeepOnly(const std::vector<std::shared_ptr<Objects::Vehicle>>& keep)
    {
        for (const auto& e : Objects::vehicles)
            if (e->isInsertedIntoGrid)
                Objects::RemoveFromGrid(Objects::vehicleGrid, e->location, e);
        Objects::vehicles.clear();
        for (const auto& v : keep) {
            Objects::InsertIntoGrid(Objects::vehicleGrid, v->location, std::shared_ptr<Objects::WorldEntity>(v));
            Objects::vehicles.push_back(v);
        }
    }
    /// A marker made in round made (the current round is 200).
    TUniqueID AddMarker(std::int32_t kind, const Cell& at, std::uint32_t made,
                        const Objects::Vehicle* marked = nullptr, const TUniqueID& by = TUniqueID{})
    {
        TUniqueID id;
        TUniqueID::Generate(id);
        const std::uint8_t chassis = marked ? marked->chassis->id : 0;
        const std::uint8_t tool = marked ? marked->turret->id : 0;
        EXPECT_TRUE(Client::Markers().Create(id, kind, at, RoundNumber{made, 0}, marked ? marked->id : TUniqueID{}, by,
                                             chassis, tool, RuntimeConfig::round.load()));
        return id;
    }
    std::vector<std::uint32_t> Channels() const
    {
        std::vector<std::uint32_t> out;
        for (const auto& s : net.sent)
            out.push_back(s.channel);
        return out;
    }
    /// The ids sent on channel, in order.
    std::vector<TUniqueID> IdsOn(std::uint32_t channel) const
    {
        std::vector<TUniqueID> out;
        for (const auto& s : net.sent)
            if (s.channel == channel)
                out.push_back(Decode<Package::Native<TUniqueID>>(s.payload).value);
        return out;
    }
    std::size_t CountLogged(const std::string& text) const
    {
        std::size_t n = 0;
        for (const auto& r : log.records)
            n += r.text == text;
        return n;
    }
    /// Marks the coarse stacks surveyed.
    static void Survey(const std::vector<std::uint32_t>& stacks)
    {
        std::vector<Grid::TCellResourceCoverage> cells;
        for (std::uint32_t s : stacks)
            cells.push_back(Grid::TCellResourceCoverage{s, 0});
        ASSERT_TRUE(Client::UpdateResourceMap(Grid::resources[0].code, cells.data(), cells.size()));
    }
};

} // namespace ControlTest
