// recordedRound_test.cpp - the first rounds of the built server as a scripted client hears them:
// a new faction joins, moves a Terraformer and plays three rounds. The messages from the join to
// the command phase after the third round read back from their recording exactly as they
// arrived; with QV_RECORD_ROUND set, the recording is written to that path (the client's replay
// test keeps one as its fixture).
#include <gtest/gtest.h>

#include <cstdlib>

#include "shared/objects/components.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "support/server/launcherScene.h"
#include "support/session/roundRecording.h"

namespace {

using SessionTest::ScriptedClient;
using SessionTest::WaitUntil;
using RuntimeConfig::Phase;
namespace S = Protocol::Send;
using Cell = Grid::LCellIdI;
using E2ETest::replyMs;

constexpr std::uint32_t rounds = 3; ///< a small game: what the client's replay test plays

class RecordedRound : public E2ETest::LauncherScene {
protected:
    static void SetUpTestSuite()
    {
        Grid::Create0();
        static const bool catalogue = (Objects::InitComponentCatalogue(), true);
        (void)catalogue;
    }
};

TEST_F(RecordedRound, ARoundOfMessagesReadsBackAsItArrived)
{
    ASSERT_TRUE(StartOnline());
    ScriptedClient* c = Greeted("rec");
    ASSERT_TRUE(c);
    const auto joined = Ask(*c, Protocol::ClientFactionRequest::regular);
    ASSERT_TRUE(joined);
    ASSERT_EQ(c->Received<S::FactionID>().size(), 1u);
    const TUniqueID faction = c->Received<S::FactionID>()[0]->faction.value;

    // The Terraformer moves to a free neighbour cell.
    const std::uint8_t terraformer = Objects::Component::FindTurret("Terraformer")->id;
    TUniqueID mover{};
    Cell from = Cell::Invalid;
    std::vector<Cell> taken;
    for (const auto& v : c->Received<S::NewMobileEntity>()) {
        taken.push_back(v->state.state.location.cell);
        if (v->owner.value == faction && static_cast<std::uint8_t>(v->tool.value) == terraformer) {
            mover = v->state.state.id.value;
            from = v->state.state.location.cell;
        }
    }
    ASSERT_NE(mover, TUniqueID{});
    Cell to = Cell::Invalid;
    const auto& neighbours = Grid::Setup<5>::grid.cells[from.stackID].neighbors;
    for (std::uint8_t k = 0; k < neighbours.count && to == Cell::Invalid; ++k)
        if (std::none_of(taken.begin(), taken.end(), [&](const Cell& t) { return t.stackID == neighbours.cell[k]; }))
            to = Cell{neighbours.cell[k], from.height};
    ASSERT_NE(to, Cell::Invalid);
    Protocol::EntityDirectCommand order;
    order.id = mover;
    order.mode = 0;
    order.cells.SetSize(1);
    order.cells[0] = to;
    ASSERT_TRUE(c->Send<Protocol::Receive::DirectEntity>(order));
    ASSERT_TRUE(server->WaitForLog("Begin: Directing entity .* in mode 0 given flags 0 to .*", replyMs));

    // Each round ends with the command phase of the next round number.
    auto roundOver = [&](std::uint32_t round) {
        for (const auto& m : c->Messages())
            if (m.channel == S::PhaseChange::id && m.object) {
                const auto& p = static_cast<const Protocol::PhaseChange&>(*m.object);
                if (static_cast<Phase>(p.phase.value) == Phase::CommandPhase && p.round.value.round == round)
                    return true;
            }
        return false;
    };
    for (std::uint32_t round = 1; round <= rounds; ++round) {
        ASSERT_TRUE(c->Signal(Protocol::Signal::requestNewRound));
        ASSERT_TRUE(WaitUntil([&] { return roundOver(round); }, replyMs)) << "round " << round << " did not end";
    }

    std::vector<SessionTest::RecordedMessage> recorded;
    bool moved = false;
    for (const auto& m : c->Messages()) {
        SessionTest::RecordedMessage r;
        r.channel = m.channel;
        r.signal = m.signal;
        if (m.object)
            r.payload = SessionTest::PayloadOf(*m.object);
        moved = moved || m.channel == S::Motion::id;
        recorded.push_back(std::move(r));
    }
    EXPECT_TRUE(moved) << "no motion in the round";
    const std::string path = (root / "round.qvrr").string();
    ASSERT_TRUE(SessionTest::WriteRecording(path, recorded));
    const auto back = SessionTest::ReadRecording(path);
    ASSERT_EQ(back.size(), recorded.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].channel, recorded[i].channel);
        EXPECT_EQ(back[i].signal, recorded[i].signal);
        EXPECT_EQ(back[i].payload, recorded[i].payload);
    }
    if (const char* keep = std::getenv("QV_RECORD_ROUND")) {
        EXPECT_TRUE(SessionTest::WriteRecording(keep, recorded));
    }
    c->Disconnect();
    EXPECT_EQ(TerminateAndWait(), 0);
}

} // namespace
