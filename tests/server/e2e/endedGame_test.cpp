// endedGame_test.cpp - the built server plays a closed game in which every faction must keep an
// economy: two new factions that build none fall at the sixth round's end; the game ends then,
// its clients are told "EndOfGame" once, and no later phase or round follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/server/launcherScene.h"

namespace {

using SessionTest::ScriptedClient;
using SessionTest::WaitUntil;
using RuntimeConfig::Phase;
namespace S = Protocol::Send;
using Request = Protocol::ClientFactionRequest;
using E2ETest::replyMs;

class EndedGame : public E2ETest::LauncherScene {
protected:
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
        for (const auto& p : Phases(c))
            if (p.first == Phase::EndOfGame)
                return true;
        return false;
    }
};

TEST_F(EndedGame, AClosedGameWhoseFactionsFallEndsAndNoRoundFollows)
{
    {
        std::ofstream ini(server->UserFolder() / "config" / "server.ini", std::ios::trunc);
        ini << "[Rules]\n    closedGame = true\n    basesRequired = true\n    [Nexus]\n        enableAI = false\n";
    }
    ASSERT_TRUE(StartOnline());
    ScriptedClient* ann = Greeted("ann");
    ScriptedClient* bea = Greeted("bea");
    ASSERT_TRUE(ann && bea);
    for (ScriptedClient* c : {ann, bea}) {
        const auto joined = Ask(*c, Request::regular);
        ASSERT_TRUE(joined);
        ASSERT_EQ(joined->result.value, Protocol::ClientFactionResponse::regular);
    }

    // Round after round both request the next one, until the game has ended (the sixth check
    // of the economy ends both countdowns).
    std::uint32_t round = 0;
    for (; round < 10 && !Ended(*ann); ++round) {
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
    ASSERT_TRUE(Ended(*ann)) << "the game did not end in ten rounds";
    EXPECT_EQ(round, 6u) << "the economy's countdown runs 5, 4, 3, 2, 1, then the factions fall";
    EXPECT_EQ(server->CountLog("Only one faction left\\. Declaring winner\\."), 1u);

    // Nothing follows: no phase after "EndOfGame", however long one waits, nor for a request.
    EXPECT_TRUE(ann->Signal(Protocol::Signal::requestNewRound));
    WaitUntil([] { return false; }, 3000);
    for (const ScriptedClient* c : {ann, bea}) {
        const auto phases = Phases(*c);
        ASSERT_FALSE(phases.empty());
        EXPECT_EQ(phases.back().first, Phase::EndOfGame);
        std::size_t ends = 0;
        for (const auto& p : phases)
            ends += p.first == Phase::EndOfGame ? 1 : 0;
        EXPECT_EQ(ends, 1u);
        EXPECT_EQ(phases.back().second.round, 5u) << "the round that ended the game";
    }
}

} // namespace
