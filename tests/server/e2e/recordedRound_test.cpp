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
#include "support/server/oneStepMove.h"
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

    // A Terraformer moves to a free neighbour cell it reaches in one step.
    const E2ETest::StepOrder step = E2ETest::ChooseOneStepMove(*c, faction);
    ASSERT_NE(step.to, Cell::Invalid) << "no Terraformer has a free neighbour cell one step away";
    const TUniqueID mover = step.mover;
    const Cell to = step.to;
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
