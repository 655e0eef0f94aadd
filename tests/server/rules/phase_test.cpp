// Phase changes reach greeted clients, the periodic snapshot, the command-phase resets and the
// game info.
#include <gtest/gtest.h>

#include "server/rules/phase.h"
#include "shared/objects/structures.h"
#include "support/server/sessionScene.h"

namespace {

using SessionTest::ScriptedClient;
using Protocol::Send::PhaseChange;
using RuntimeConfig::Phase;

// Sets the round and the settings, calls the phase and game info functions directly and looks at
// what follows: messages at scripted clients, the scene's list of snapshots, the factions' sight
// tables and the fields of the info. Phase and round are global, and a phase message carries the
// round stored at that moment, so a test stores the round before it changes the phase.
class Phases : public SessionTest::SessionScene {};

TEST_F(Phases, AChangeReachesEveryPeerFromLevelOne)
{
    ScriptedClient& anonymous = Connect();
    ScriptedClient* greeted = nullptr;
    ScriptedClient* player = nullptr;
    Join(nullptr, &greeted, true);
    Join(ada, &player);
    RuntimeConfig::round.store(RoundNumber{4, 0});
    Game::ChangePhase(Phase::AttackPhase, -1.0f);
    EXPECT_EQ(RuntimeConfig::phase.load(), Phase::AttackPhase);
    for (ScriptedClient* c : {greeted, player}) {
        ASSERT_TRUE(SessionTest::WaitUntil([&] { return c->Count(PhaseChange::id) == 1; }));
        const auto change = c->Received<PhaseChange>()[0];
        EXPECT_EQ(change->phase.value, static_cast<unsigned char>(Phase::AttackPhase));
        EXPECT_EQ(change->round.value.round, 4u);
        EXPECT_EQ(change->window.value, -1.0f);
    }
    // Gives a stray message time to arrive; without the wait a count of 0 would prove little.
    PumpFor(50);
    EXPECT_EQ(anonymous.Count(PhaseChange::id), 0u);
}

TEST_F(Phases, TheAnimationPhaseBeforeEveryNthRoundWritesTheNextRoundsSnapshot)
{
    struct Case {
        RoundNumber round;
        std::int32_t everyN;
        std::vector<std::uint32_t> snapshots;
    };
    // A snapshot is due when the interval is not 0, the sub-round is 0 and the next round is a
    // multiple of the interval: 9 + 1 = 10 and 19 + 1 = 20 fit an interval of 10, 8 + 1 = 9 does
    // not.
    const Case cases[] = {
        {{9, 0}, 10, {10}}, // labelled with the round that follows
        {{9, 1}, 10, {}},   // a Kelmite sub-round
        {{9, 0}, 0, {}},    // switched off
        {{8, 0}, 10, {}},
        {{19, 0}, 10, {20}},
    };
    for (const Case& c : cases) {
        snapshots.clear();
        Settings::GetValues().saveEveryNRounds = c.everyN;
        RuntimeConfig::round.store(c.round);
        Game::ChangePhase(Phase::AnimationPhase, 1.0f);
        EXPECT_EQ(snapshots, c.snapshots) << c.round.round << "," << c.round.subRound << " every " << c.everyN;
        // The snapshot's label is one ahead, but the stored round must still be the old one
        // afterwards.
        EXPECT_EQ(RuntimeConfig::round.load().round, c.round.round);
    }
}

TEST_F(Phases, ACommandPhaseEmptiesEveryFactionsTimeTables)
{
    const auto entity = std::make_shared<Objects::Connector>(bob, GridSetup<5>::CellIdI{3000, 0});
    for (const auto& f : {Objects::Faction::nexus, ada}) {
        f->sight->gainedVisualAt.Set(entity, 1.0f);
        f->sight->lostVisualAt.Set(entity, 2.0f);
    }
    // A movement phase must leave the entries alone, which also shows that the tables were filled
    // before the command phase empties them.
    Game::ChangePhase(Phase::MovementPhase, -1.0f);
    EXPECT_EQ(ada->sight->gainedVisualAt.Count(), 1u);
    Game::ChangePhase(Phase::CommandPhase, 30.0f);
    for (const auto& f : {Objects::Faction::nexus, ada}) {
        EXPECT_EQ(f->sight->gainedVisualAt.Count(), 0u);
        EXPECT_EQ(f->sight->lostVisualAt.Count(), 0u);
    }
}

TEST_F(Phases, GameInfoCarriesTheRuleFlagsAndCountsTheAIAsAFaction)
{
    Join(ada);
    Join(nullptr);
    Settings::Values& v = Settings::GetValues();
    v.closedGame = true;
    v.startBases = true;
    v.empZones = false;
    v.supportedFactions = 0x300;
    RuntimeConfig::round.store(RoundNumber{3, 1});
    Protocol::GameInfo info;
    Game::FillGameInfo(info);
    // supportedFactions supplies the bits 0x300 and the two rules switched on add 0x1 and 0x4,
    // which makes 0x305; empZones is off and adds nothing.
    EXPECT_EQ(info.flags.value, 0x300u | 0x1u | 0x4u);
    EXPECT_EQ(info.factions.value, 2u);
    EXPECT_EQ(info.clients.value, 2u);
    EXPECT_EQ(info.round.value.subRound, 1u);
    EXPECT_EQ(info.world.value, Server::worldID);
    v.enableAI = true;
    v.basesRequired = true;
    Game::PublishGameInfo();
    const Protocol::GameInfo published = Game::PublishedGameInfo();
    // One more than before although nobody joined, because the AI is now enabled.
    EXPECT_EQ(published.factions.value, 3u);
    EXPECT_EQ(published.flags.value, 0x300u | 0x1u | 0x2u | 0x4u | 0x8u);
}

} // namespace
