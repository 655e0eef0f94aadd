// endedGame_test.cpp - the built server plays a closed game to its end over loopback. Every
// faction must keep an economy and starts with a base whose Terraformers keep it going; one
// faction gives up its last units in the first round, its countdown runs out at the sixth
// round's end, and the other faction is declared the winner. The clients are told "EndOfGame"
// once; no later phase or round follows, not even for a request of a new round.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/server/launcherScene.h"

namespace {

using SessionTest::ScriptedClient;
using SessionTest::WaitUntil;
using RuntimeConfig::Phase;
namespace S = Protocol::Send;
namespace R = Protocol::Receive;
using Request = Protocol::ClientFactionRequest;
using E2ETest::replyMs;

class EndedGame : public E2ETest::LauncherScene {
protected:
    void SetUp() override
    {
        LauncherScene::SetUp();
        // The closed game's own settings file (tests/data/e2e/closedGame) instead of the common one.
        server = std::make_unique<E2ETest::ServerLauncher>(root / "closedGame", QV_SERVER_PATH,
                                                           QV_E2E_DATA_PATH "/closedGame");
        ASSERT_NE(server->BasePort(), 0) << "no free base port";
    }

    /// The phase changes a client received, in order.
    static std::vector<std::pair<Phase, RoundNumber>> Phases(const ScriptedClient& c)
    {
        std::vector<std::pair<Phase, RoundNumber>> out;
        for (const auto& p : c.Received<S::PhaseChange>())
            out.emplace_back(static_cast<Phase>(p->phase.value), p->round.value);
        return out;
    }
    static bool Ended(const ScriptedClient& c)
    {
        const auto phases = Phases(c);
        return std::any_of(phases.begin(), phases.end(), [](const auto& p) { return p.first == Phase::EndOfGame; });
    }
    /// The ids of the faction's own units as the join streamed them.
    static std::vector<TUniqueID> Units(const ScriptedClient& c, const TUniqueID& faction)
    {
        std::vector<TUniqueID> out;
        for (const auto& v : c.Received<S::NewMobileEntity>())
            if (v->owner.value == faction)
                out.push_back(v->state.state.id.value);
        return out;
    }
};

TEST_F(EndedGame, AFactionWithoutUnitsFallsTheOtherWinsAndNoRoundFollows)
{
    ASSERT_TRUE(StartOnline());
    EXPECT_EQ(server->CountLog(" -Closed: Joining will be restricted to first round and access tokens\\. Game can be won\\."), 1u);
    ScriptedClient* ann = Greeted("ann");
    ScriptedClient* bea = Greeted("bea");
    ASSERT_TRUE(ann && bea);
    for (ScriptedClient* c : {ann, bea}) {
        const auto joined = Ask(*c, Request::regular);
        ASSERT_TRUE(joined);
        ASSERT_EQ(joined->result.value, Protocol::ClientFactionResponse::regular);
        ASSERT_EQ(c->Received<S::FactionID>().size(), 1u);
    }
    const TUniqueID beaFaction = bea->Received<S::FactionID>()[0]->faction.value;

    // bea gives up every unit of her start: her base stays, but nothing works it any more.
    const std::vector<TUniqueID> units = Units(*bea, beaFaction);
    ASSERT_EQ(units.size(), 3u) << "a start base comes with two Terraformers and a Surveyor";
    for (const TUniqueID& id : units)
        ASSERT_TRUE(bea->Send<R::RemoveEntity>(Package::Native<TUniqueID>(id)));
    ASSERT_TRUE(server->WaitForLog("Begin: Removing entity .*", replyMs, units.size()));

    // Round after round both request the next one, until the game has ended: bea's countdown
    // runs 5, 4, 3, 2, 1 and she falls at the sixth check.
    std::uint32_t round = 0;
    for (; round < 8 && !Ended(*ann); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(ann->Signal(Protocol::Signal::requestNewRound));
        ASSERT_TRUE(bea->Signal(Protocol::Signal::requestNewRound));
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const auto& p : Phases(*ann))
                    if (p.first == Phase::EndOfGame || (p.first == Phase::CommandPhase && p.second.round == round + 1))
                        return true;
                return false;
            },
            replyMs))
            << "the round neither ended nor ended the game";
    }
    ASSERT_TRUE(Ended(*ann)) << "the game did not end in eight rounds";
    EXPECT_EQ(round, 6u) << "the countdown runs 5, 4, 3, 2, 1, then the faction falls";
    EXPECT_EQ(server->CountLog(".*'bea' died: .*"), 1u);
    EXPECT_EQ(server->CountLog(".*'ann' died: .*"), 0u) << "ann's Terraformers keep her economy going";
    EXPECT_EQ(server->CountLog("Only one faction left\\. Declaring winner\\."), 1u);
    EXPECT_EQ(server->CountLog("All factions destroyed\\. Application requires restart\\."), 0u);
    // The winner is told so.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& p : ann->Received<S::GameProgress>())
                if (p->over.value && p->designated.value)
                    return true;
            return false;
        },
        replyMs))
        << "ann was not told that she won";

    // Nothing follows: no phase after "EndOfGame", however long one waits, nor for a request.
    ASSERT_TRUE(ann->Signal(Protocol::Signal::requestNewRound));
    WaitUntil([] { return false; }, 3000);
    for (const ScriptedClient* c : {ann, bea}) {
        const auto phases = Phases(*c);
        ASSERT_FALSE(phases.empty());
        EXPECT_EQ(phases.back().first, Phase::EndOfGame);
        EXPECT_EQ(std::count_if(phases.begin(), phases.end(), [](const auto& p) { return p.first == Phase::EndOfGame; }), 1);
        EXPECT_EQ(phases.back().second.round, 5u) << "the round that ended the game";
    }
    EXPECT_TRUE(server->IsRunning());
    EXPECT_EQ(TerminateAndWait(), 0);
}

} // namespace
