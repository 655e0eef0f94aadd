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
#include "support/server/oneStepMove.h"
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
    const E2ETest::StepOrder step = E2ETest::ChooseOneStepMove(*c, faction);
    ASSERT_NE(step.to, Cell::Invalid) << "no Terraformer has a free neighbour cell one step away";
    const TUniqueID mover = step.mover;
    const Cell to = step.to;
    const std::string moverText = mover.ToString().c_str();
    ASSERT_EQ(start.at(moverText), step.from);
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
    const std::unique_ptr<Grid::WorldData> known = E2ETest::ToldTerrain(*c);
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
    EXPECT_EQ(Differences(*E2ETest::ToldTerrain(*back), *known), 0u) << "the terrain differs from what the faction knew";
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
