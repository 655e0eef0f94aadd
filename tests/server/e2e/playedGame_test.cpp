// playedGame_test.cpp - the built server played end to end by a scripted client over loopback:
// a new faction joins, moves a Terraformer, plays three rounds and leaves (one snapshot); a
// second server restores that snapshot, the faction comes back with its token and leaves again
// (a snapshot equal byte for byte to the first). No log or error output of either run holds the
// token, and every save file is the owner's alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "shared/objects/components.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"
#include "support/server/launcherScene.h"
#include "support/tokenText.h"

namespace {

using SessionTest::ScriptedClient;
using SessionTest::WaitUntil;
using RuntimeConfig::Phase;
namespace S = Protocol::Send;
using Request = Protocol::ClientFactionRequest;
using Cell = Grid::LCellIdI;
using E2ETest::replyMs;
namespace fs = std::filesystem;

class PlayedGame : public E2ETest::LauncherScene {
protected:
    static void SetUpTestSuite()
    {
        // The client side's geometry (neighbour cells) and the tool names of the start vehicles.
        Grid::Create0();
        static const bool catalogue = (Objects::InitComponentCatalogue(), true);
        (void)catalogue;
    }

    /// The client's own vehicles as the join streamed them: id text -> cell.
    static std::map<std::string, Cell> Vehicles(const ScriptedClient& c, const TUniqueID& faction)
    {
        std::map<std::string, Cell> out;
        for (const auto& v : c.Received<S::NewMobileEntity>())
            if (v->owner.value == faction)
                out[v->state.state.id.value.ToString().c_str()] = v->state.state.location.cell;
        return out;
    }

    /// The phases of the phase changes received from the index `from` of the message list on.
    static std::vector<std::pair<Phase, RoundNumber>> Phases(const ScriptedClient& c, std::size_t from)
    {
        std::vector<std::pair<Phase, RoundNumber>> out;
        const auto messages = c.Messages();
        for (std::size_t i = from; i < messages.size(); ++i)
            if (messages[i].channel == S::PhaseChange::id && messages[i].object) {
                const auto& p = static_cast<const Protocol::PhaseChange&>(*messages[i].object);
                out.emplace_back(static_cast<Phase>(p.phase.value), p.round.value);
            }
        return out;
    }

    /// How many messages on channel arrived from the index `from` on.
    static std::size_t CountFrom(const ScriptedClient& c, std::uint32_t channel, std::size_t from)
    {
        const auto messages = c.Messages();
        std::size_t n = 0;
        for (std::size_t i = from; i < messages.size(); ++i)
            n += messages[i].channel == channel ? 1 : 0;
        return n;
    }

    /// The terrain the client was told of: every world delta it received applied, in order, to
    /// a store that knows nothing.
    static std::unique_ptr<Grid::WorldData> Terrain(const ScriptedClient& c)
    {
        auto store = std::make_unique<Grid::WorldData>();
        store->ResetContent();
        for (const auto& delta : c.Received<S::WorldDelta>())
            EXPECT_TRUE(store->TryApplyFamilyDelta(delta->family.value & 0x7F, delta->types, false));
        return store;
    }
    /// Where an order to the neighbour column stack settles a vehicle of chassis base standing at
    /// from (the lowest clear layer above the ground met from from's height), when that is one
    /// step the chassis can take on the terrain the faction was told of and the column lies in a
    /// zone free of EMP fields (closed is the zone mask the faction was sent); Invalid otherwise.
    /// The world is new each run, so a neighbour may be a cliff, a drop, ground the chassis cannot
    /// stand on or across the border of a closed zone: an order there is refused or routed round
    /// over other cells.
    static Cell OneStepAway(const Grid::WorldData& known, std::uint16_t closed,
                            const Objects::Component::VehicleBase& base, const Cell& from, std::uint32_t stack)
    {
        if ((Grid::Setup<5>::grid.GetCell(stack).cornerFlags & ~closed & 0xFFFu) == 0)
            return Cell::Invalid;
        constexpr std::int32_t lowest = -Grid::layerHalfRange;
        constexpr std::int32_t highest = Grid::layerHalfRange - 1;
        std::int32_t h = from.height;
        while (h <= highest && !known.IsClear(Cell{stack, h}))
            ++h;
        while (h > lowest && known.IsClear(Cell{stack, h - 1}))
            --h;
        if (h > highest || h <= lowest)
            return Cell::Invalid;
        const std::int32_t climb = h - from.height;
        if (climb > base.maxClimb || climb < base.maxDrop)
            return Cell::Invalid;
        for (std::int32_t up = from.height + 1; up <= h; ++up)
            if (!known.IsClear(Cell{from.stackID, up}))
                return Cell::Invalid; // it cannot rise through its own stack
        const Cell at{stack, h};
        if (!base.CanStandOn(known, Cell{stack, h - 1}, false, false))
            return Cell::Invalid;
        return at;
    }

    /// How many voxels differ in content.
    static std::size_t Differences(const Grid::WorldData& a, const Grid::WorldData& b)
    {
        std::size_t n = 0;
        for (std::uint64_t cell = 0; cell < a.Count(); ++cell)
            for (int layer = 0; layer < 32; ++layer)
                n += a[cell][layer].content != b[cell][layer].content ? 1 : 0;
        return n;
    }

    /// The files below the per-user folder's "saves".
    std::vector<fs::path> SaveFiles() const
    {
        std::vector<fs::path> out;
        const fs::path saves = server->UserFolder() / "saves";
        if (fs::exists(saves))
            for (const auto& e : fs::recursive_directory_iterator(saves))
                if (e.is_regular_file())
                    out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    /// The name and id the log gives the world: "'<name>'/<id>".
    std::string WorldOfThisRun()
    {
        const std::regex re(R"(Preparation of world ('.*'/[0-9a-f]{8}) completed\.)");
        for (const std::string& m : server->LogMessages()) {
            std::smatch match;
            if (std::regex_match(m, match, re))
                return match[1];
        }
        return {};
    }
};

std::string Escaped(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

TEST_F(PlayedGame, AFactionPlaysThreeRoundsLeavesAndComesBackToTheRestoredWorld)
{
    namespace R = Protocol::Receive;
    // ---- 1. a new faction: start vehicles, a Terraformer's move, three rounds, the snapshot ----
    ASSERT_TRUE(StartOnline());
    const std::string world = WorldOfThisRun();
    ASSERT_FALSE(world.empty());
    EXPECT_EQ(server->CountLog(" -Disabled"), 1u) << "no AI player: the faction plays alone";
    ScriptedClient* c = Greeted("ann");
    ASSERT_TRUE(c);
    const auto joined = Ask(*c, Request::regular);
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->result.value, Protocol::ClientFactionResponse::regular);
    const CryptographicID token = joined->factionToken.value;
    ASSERT_NE(token, CryptographicID{});
    ASSERT_EQ(c->Received<S::FactionID>().size(), 1u);
    const TUniqueID faction = c->Received<S::FactionID>()[0]->faction.value;
    const std::map<std::string, Cell> start = Vehicles(*c, faction);
    ASSERT_EQ(start.size(), 6u);

    // A Terraformer is directed to a neighbour cell that no unit stands on and that it reaches
    // in one step on the terrain the faction was told of: the move is done in the first round.
    const std::uint8_t terraformer = Objects::Component::FindTurret("Terraformer")->id;
    const Objects::Component::VehicleBase& chassis = Objects::Component::GetCatalogue().hoverbase;
    const std::unique_ptr<Grid::WorldData> told = Terrain(*c);
    ASSERT_FALSE(c->Received<S::EmpZones>().empty());
    const std::uint16_t closed = c->Received<S::EmpZones>().back()->value;
    std::vector<std::uint32_t> occupied;
    for (const auto& v : c->Received<S::NewMobileEntity>())
        occupied.push_back(v->state.state.location.cell.stackID);
    TUniqueID mover{};
    Cell from = Cell::Invalid;
    Cell to = Cell::Invalid;
    for (const auto& v : c->Received<S::NewMobileEntity>()) {
        if (v->owner.value != faction || static_cast<std::uint8_t>(v->tool.value) != terraformer || to != Cell::Invalid)
            continue;
        ASSERT_EQ(static_cast<std::uint8_t>(v->type.value), chassis.id) << "start vehicles are hoverbases";
        const Cell at = v->state.state.location.cell;
        const auto& neighbours = Grid::Setup<5>::grid.cells[at.stackID].neighbors;
        for (std::uint8_t k = 0; k < neighbours.count && to == Cell::Invalid; ++k) {
            if (std::find(occupied.begin(), occupied.end(), neighbours.cell[k]) != occupied.end())
                continue;
            to = OneStepAway(*told, closed, chassis, at, neighbours.cell[k]);
            if (to != Cell::Invalid) {
                mover = v->state.state.id.value;
                from = at;
            }
        }
    }
    const std::string moverText = mover.ToString().c_str();
    ASSERT_NE(to, Cell::Invalid) << "no Terraformer has a free neighbour cell one step away";
    ASSERT_EQ(start.at(moverText), from);
    const std::size_t beforeOrder = c->Messages().size();
    Protocol::EntityDirectCommand order;
    order.id = mover;
    order.mode = 0; // move
    order.cells.SetSize(1);
    order.cells[0] = to;
    ASSERT_TRUE(c->Send<R::DirectEntity>(order));
    ASSERT_TRUE(server->WaitForLog("Begin: Directing entity .* in mode 0 given flags 0 to .*", replyMs));
    // The accepted order changes the vehicle's queue: its owner hears of it.
    EXPECT_TRUE(WaitUntil([&] { return CountFrom(*c, S::MobileState::id, beforeOrder) > 0; }, replyMs))
        << "no state message after the order";

    const std::vector<Phase> roundPhases{Phase::AttackPhase, Phase::MovementPhase, Phase::KelmitePhase,
                                         Phase::AnimationPhase, Phase::CommandPhase};
    Cell arrived = Cell::Invalid;
    std::vector<std::size_t> states; // state messages per round
    for (std::uint32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t mark = c->Messages().size();
        ASSERT_TRUE(c->Signal(Protocol::Signal::requestNewRound));
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const auto& p : Phases(*c, mark))
                    if (p.first == Phase::CommandPhase && p.second.round == round + 1)
                        return true;
                return false;
            },
            replyMs))
            << "round " << round << " did not end";
        std::vector<Phase> seen;
        for (const auto& p : Phases(*c, mark))
            seen.push_back(p.first);
        EXPECT_EQ(seen, roundPhases);
        states.push_back(CountFrom(*c, S::MobileState::id, mark));
        const auto messages = c->Messages();
        for (std::size_t i = mark; i < messages.size(); ++i)
            if (messages[i].channel == S::Motion::id && messages[i].object) {
                const auto& m = static_cast<const Protocol::MobileEntityMotion&>(*messages[i].object);
                if (m.id.value == mover)
                    arrived = m.to.cell;
            }
        if (round == 0) {
            EXPECT_EQ(arrived.stackID, to.stackID) << "the one step was not taken in the first round";
        }
    }
    EXPECT_EQ(arrived.stackID, to.stackID);
    // The move's round and the next (the spent action points come back) change vehicle states.
    ASSERT_EQ(states.size(), 3u);
    EXPECT_GT(states[0], 0u);
    EXPECT_GT(states[1], 0u);

    // The last player leaves: one snapshot, nothing half-written beside it.
    EXPECT_EQ(server->CountLog("Unable to plot path.*"), 0u);
    const std::unique_ptr<Grid::WorldData> known = Terrain(*c);
    Grid::WorldData nothing;
    nothing.ResetContent();
    EXPECT_GT(Differences(*known, nothing), 0u) << "the faction was told of no terrain";
    c->Disconnect();
    ASSERT_TRUE(server->WaitForLog("Last active player has disconnected\\. Pausing round timer", replyMs));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(server->SnapshotPath(0)); }, replyMs));
    EXPECT_EQ(TerminateAndWait(), 0);
    ASSERT_EQ(SaveFiles(), std::vector<fs::path>{server->SnapshotPath(0)});
    const std::string first = FileSystemTest::ReadFile(server->SnapshotPath(0));

    // ---- 2. a second server restores it; the faction returns with its token ----
    ASSERT_TRUE(StartOnline({"-a", "0"}));
    EXPECT_EQ(server->CountLog("Restored world " + Escaped(world) + " in round 3,0"), 1u) << world;
    ScriptedClient* back = Greeted("ann");
    ASSERT_TRUE(back);
    const auto rejoined = Ask(*back, Request::continueToken, token);
    ASSERT_TRUE(rejoined);
    EXPECT_EQ(rejoined->result.value, Protocol::ClientFactionResponse::regular);
    EXPECT_EQ(rejoined->factionToken.value, token);
    ASSERT_EQ(back->Received<S::FactionID>().size(), 1u);
    EXPECT_EQ(back->Received<S::FactionID>()[0]->faction.value, faction);
    std::map<std::string, Cell> expected = start;
    expected[moverText] = arrived;
    EXPECT_EQ(Vehicles(*back, faction), expected);
    EXPECT_EQ(back->Count(S::WorldDelta::id), 41u) << "one delta per family";
    EXPECT_EQ(Differences(*Terrain(*back), *known), 0u) << "the terrain differs from what the faction knew";
    back->Disconnect();
    ASSERT_TRUE(server->WaitForLog("Last active player has disconnected\\. Pausing round timer", replyMs));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(server->SnapshotPath(1)); }, replyMs));
    EXPECT_EQ(TerminateAndWait(), 0);
    EXPECT_EQ(SaveFiles(), (std::vector<fs::path>{server->SnapshotPath(0), server->SnapshotPath(1)}));
    // Compared as a whole (a difference would print megabytes).
    EXPECT_TRUE(FileSystemTest::ReadFile(server->SnapshotPath(1)) == first) << "the old snapshot changed";
    EXPECT_TRUE(FileSystemTest::ReadFile(server->SnapshotPath(0)) == first) << "the new snapshot differs";

    // ---- 6. no token in any log or error text; save files for the owner only ----
    ASSERT_EQ(server->Runs().size(), 2u);
    EXPECT_NE(server->Runs()[0].gameLog, server->Runs()[1].gameLog) << "each run has a game log of its own";
    std::vector<fs::path> texts;
    for (const auto& run : server->Runs())
        texts.insert(texts.end(), {run.output, run.error, run.gameLog});
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename() == "fatal.log")
            texts.push_back(e.path());
    for (const fs::path& p : texts) {
        ASSERT_FALSE(p.empty());
        EXPECT_FALSE(TokenTest::ContainsToken(FileSystemTest::ReadFile(p), token)) << p;
    }
    for (const fs::path& p : SaveFiles())
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << p;
}

} // namespace
