// The Kelmite evolver: the extra Kelmite command sub-rounds between rounds, by the rule setting
// and the Kelmite factions online, the wrap of the sub-round counter, the unit records sent
// after the Kelmite phase only to factions with a connected client, and a unit born where its
// faction already sees reaching the faction's known world by a delta, not by the check's mend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/general/parallel_loop.h"
#include "include/net/server.h"
#include "server/engine/roundServices.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/rules/kelmitePhase.h"
#include "shared/sphereGrid/startup.h"
#include "support/objects/logCapture.h"
#include "tests/server/engine/roundScene.h"

namespace RoundTest {

using RuntimeConfig::Phase;

class KelmiteRound : public RoundScene {
protected:
    static void SetUpTestSuite()
    {
        RoundScene::SetUpTestSuite();
        static const bool started = (Grid::Create0(), true); // a unit's sight needs the fine-to-coarse map
        (void)started;
    }
    KelmiteRound() : pool(1, false) { previousPool = Kelmites::SetPhasePool(&pool); }
    ~KelmiteRound() override
    {
        Kelmites::factions.clear();
        for (auto& slot : Kelmites::factionSlots)
            slot.reset();
        Kelmites::SetPhasePool(previousPool);
    }
    System::ParallelLoop pool;
    System::ParallelLoop* previousPool = nullptr;
    Evolver::Kelmite kelmite;
};

TEST_F(KelmiteRound, TheSubRoundsFollowTheRuleWhileAKelmiteFactionIsOnline)
{
    struct Case {
        const char* what;
        std::uint32_t extra;
        std::uint64_t online;
        RoundNumber from;
        RoundNumber to;
        Phase phase;
    };
    const Case cases[] = {
        {"no extra rounds", 0, 1, {4, 0}, {5, 0}, Phase::CommandPhase},
        {"first sub-round", 2, 1, {4, 0}, {4, 1}, Phase::KelmiteCommandPhase},
        {"second sub-round", 2, 1, {4, 1}, {4, 2}, Phase::KelmiteCommandPhase},
        {"after the last sub-round", 2, 1, {4, 2}, {5, 0}, Phase::CommandPhase},
        {"nobody online", 2, 0, {4, 0}, {5, 0}, Phase::CommandPhase},
        {"the counter wraps", 0xFFFFFFFFu, 1, {4, 0xFFFFFFFFu}, {5, 0}, Phase::CommandPhase},
    };
    for (const Case& c : cases) {
        Settings::GetValues().extraKelmiteRounds = c.extra;
        output.online = c.online;
        RuntimeConfig::round.store(c.from);
        RuntimeConfig::phase.store(Phase::AnimationPhase);
        kelmite.NextRound();
        EXPECT_EQ(RuntimeConfig::round.load().round, c.to.round) << c.what;
        EXPECT_EQ(RuntimeConfig::round.load().subRound, c.to.subRound) << c.what;
        EXPECT_EQ(RuntimeConfig::phase.load(), c.phase) << c.what;
    }
}

TEST_F(KelmiteRound, ASubRoundIsAKelmitePhaseOnly)
{
    auto unit = AddVehicle(Parts().cannon, Cell{site, 0});
    unit->time = 0.75f;
    unit->movementActionLeft = 0.25f;
    kelmite.QueueExplosion({Cell{site, 0}, 2.0f, 100, 0.0f});
    RuntimeConfig::phase.store(Phase::KelmiteCommandPhase);
    kelmite.BeginRound();
    EXPECT_EQ(RuntimeConfig::phase.load(), Phase::KelmitePhase);
    EXPECT_EQ(unit->movementActionLeft, 0.25f); // no round resets
    EXPECT_EQ(unit->time, 0.75f);
    EXPECT_FALSE(kelmite.Step());
    EXPECT_EQ(unit->health, unit->GetMaxHealth()); // the explosion waits for the next round
    EXPECT_EQ(kelmite.animationTime, 1.0f);       // the last full round's
}

/// A peer whose socket reads as open.
class OpenPeer : public TCP::Peer {
public:
    using Peer::Peer;
    bool IsConnected() const override { return true; }
};

TEST_F(KelmiteRound, OnlyFactionsWithAConnectedClientGetTheirUnitRecords)
{
    const auto connected = Kelmites::Faction::CreateFromFile("connected", 1);
    const auto gone = Kelmites::Faction::CreateFromFile("gone", 2);
    const auto closed = Kelmites::Faction::CreateFromFile("closed", 3);
    const auto alone = Kelmites::Faction::CreateFromFile("alone", 4);
    TCP::Server owner;
    auto open = std::make_shared<OpenPeer>(&owner);
    auto shut = std::make_shared<TCP::Peer>(&owner);
    const auto client = [this](const std::shared_ptr<Kelmites::Faction>& f, const std::shared_ptr<TCP::Peer>& p) {
        auto c = std::make_shared<Network::Client>();
        c->faction = f;
        c->peer = p;
        output.clients.push_back(c);
    };
    client(connected, open);
    client(gone, nullptr);
    client(closed, shut);
    RuntimeConfig::phase.store(Phase::KelmiteCommandPhase);
    kelmite.BeginRound();
    EXPECT_EQ(Resolve(kelmite), 4); // one step per faction, the last one ends the phase
    EXPECT_EQ(output.chunksTo, (std::vector<const void*>{connected.get()}));
    EXPECT_EQ(output.calls, (std::vector<std::string>{"BroadcastDirtyFamilies"}));
    (void)alone;
}

TEST_F(KelmiteRound, AUnitBornWhereItsFactionAlreadySeesReachesItsKnownWorldByADelta)
{
    // A colony's inner voxels stay seen while units come and go there, so a birth flips no
    // voxel's sight and the faction's own changed families miss it: only the world's changed
    // families can tell the faction (and its client) of the new unit before the check looks.
    Game::ServerRoundServices services;
    Objects::ScopedRoundServices scope(services);
    const auto f = Kelmites::Faction::CreateFromFile("kelmites", 1);
    const std::uint32_t stack = 20000;
    Kelmites::Kelmite parent{};
    parent.energy = 10;
    parent.matter = 10;
    parent.task = static_cast<std::uint8_t>(Kelmites::TaskType::Replicate);
    parent.state = static_cast<std::uint8_t>(Kelmites::TaskResult::Pending);
    parent.location = (stack << 8) | 16;
    parent.flags = 64;
    parent.parameter = 0x2F; // the voxel above
    f->RestoreUnits(&parent, 1);
    std::vector<Grid::VisibilityState::TVisibleRange> everywhere;
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        everywhere.push_back({c, 0, Grid::CellStack::Range});
    f->sight->visibility.AddVisibleRanges(everywhere.data(), everywhere.size(), 1);
    f->sight->visibility.ProcessChangedFamilies(0.0f);
    services.SendDirtyFamilies(f); // no client: the known world alone follows what it sees
    const Grid::CellStack::CompactCell& born = f->sight->knownWorld[stack][17];
    ASSERT_EQ(born.content, Grid::Content::Clear);

    ObjectsTest::LogCapture caught;
    RuntimeConfig::phase.store(Phase::KelmiteCommandPhase);
    kelmite.BeginRound();
    Resolve(kelmite);
    ASSERT_EQ(f->kelmites.Count(), 2u);
    EXPECT_EQ(f->kelmites[1].location, (stack << 8) | 17);
    EXPECT_EQ(ObjectsTest::CountLogged(caught, "Expected kelmite"), 0u);
    EXPECT_EQ(born.content, Grid::Content::Kelmite);
    EXPECT_EQ(born.kelmiteFaction, f->gridID);
}

} // namespace RoundTest
