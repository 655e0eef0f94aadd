// The survival check: the countdown, its reset, the death of one or two factions, the end of a
// closed game, a dead faction's client (also over loopback), and the EMP zones.
#include <gtest/gtest.h>

#include "server/engine/roundOutput.h"
#include "server/sessionState/empZones.h"
#include "shared/objects/objectModel.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "support/objects/testEntity.h"
#include "support/server/sessionScene.h"
#include "worldEventsScene.h"

namespace {

using WorldEventsTest::Decode;
using WorldEventsTest::Delivery;

// Runs the survival check by hand and reads its effects from the log, the messages sent to
// clients, the faction list and the countdowns. All cases but the last use a fixture that swaps
// the scene's factions for three whose requirements are a plain switch, so a test decides who is
// doomed and then calls the check round by round. A faction that stays unmet dies at the sixth
// call. The last case repeats the death over a real connection.
const std::string lacking = "Lacking endless mineral production facility (Fuel Mine, Mineral Mine, Generator)";

/// A faction that meets the requirements exactly while alive is set.
class Keeper : public Objects::Faction {
public:
    using Faction::Faction;
    bool HasUnits() const override { return alive; }
    bool alive = false;
};

class FactionDeath : public WorldEventsTest::Scene {
protected:
    // Switches the base rule on, because without it no countdown runs, and empties the global
    // faction list so that only the three keepers are checked. dora is left unable to meet the
    // requirements and is the one who dies by default; emil and finn survive until a test clears
    // their flag.
    FactionDeath()
    {
        Settings::GetValues().basesRequired = true;
        Objects::factions.clear();
        for (const char* name : {"dora", "emil", "finn"}) {
            auto f = std::make_shared<Keeper>(TUniqueID{}, name);
            f->CreateSight();
            Objects::factions.push_back(f);
            keepers.push_back(f);
        }
        dora = keepers[0];
        emil = keepers[1];
        finn = keepers[2];
        emil->alive = finn->alive = true;
    }
    // The EMP zone mask is global and outlives the fixture, so a mask set by one test would
    // otherwise reach the next.
    ~FactionDeath() override { Game::ResetEmpZones(); }

    static void Checks(int n)
    {
        for (int i = 0; i < n; ++i)
            Game::CheckFactionDeath(1.0f);
    }
    static bool Listed(const std::shared_ptr<Objects::Faction>& f) { return Objects::Faction::Find(f->id) == f; }
    /// The progress messages client received.
    std::vector<Protocol::GameProgress> Progress(const std::shared_ptr<Network::Client>& client) const
    {
        std::vector<Protocol::GameProgress> out;
        for (const Delivery& d : outlet.To(PeerOf(client)))
            if (d.channel == Protocol::Send::GameProgress::id)
                out.push_back(Decode<Protocol::GameProgress>(d));
        return out;
    }

    std::vector<std::shared_ptr<Keeper>> keepers;
    std::shared_ptr<Keeper> dora, emil, finn;
};

TEST_F(FactionDeath, AFactionThatNeverMeetsTheRequirementsCountsDownAndDiesAtTheSixthCheck)
{
    const auto client = Seat(dora);
    // Taken before the checks, since death clears the client's faction and its text would then
    // differ from the one in the death line.
    const std::string label = client->ToString().c_str();
    // The first unmet check sets the countdown to 5 and each further one lowers it, so five checks
    // log 5, 4, 3, 2 and 1. Nobody dies while the counter stands at 1.
    Checks(5);
    EXPECT_EQ(Logged("Faction death imminent. 5 (initial) round(s) remaining"), 1);
    for (const char* n : {"4", "3", "2", "1"})
        EXPECT_EQ(Logged(std::string("Faction death imminent. ") + n + " round(s) remaining"), 1) << n;
    EXPECT_TRUE(Listed(dora));
    Checks(1);
    EXPECT_FALSE(Listed(dora));
    EXPECT_EQ(Logged(label + " died: " + lacking), 1);

    const auto progress = Progress(client);
    // Five countdown messages, one per check, then the game-over message of the sixth. Index 4
    // belongs to a countdown of 1, which has its own singular wording.
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_EQ(std::string(progress[0].status.c_str()), lacking + ": Faction death in 5 rounds");
    EXPECT_EQ(std::string(progress[4].status.c_str()), lacking + ": Faction death in ONE round");
    EXPECT_FALSE(progress[4].over.value);
    // The dead faction's client: over, with "Game Over" twice.
    EXPECT_TRUE(progress[5].over.value);
    EXPECT_EQ(std::string(progress[5].summary.c_str()), "Game Over");
    EXPECT_EQ(std::string(progress[5].status.c_str()), "Game Over");
    EXPECT_TRUE(Listed(emil));
    EXPECT_TRUE(Listed(finn));
}

TEST_F(FactionDeath, TheRoundEnginesOutputRunsTheCheck)
{
    Evolver::RoundOutput defaults; // what the evolver calls when the round closes
    defaults.CheckFactionDeath(1.0f);
    EXPECT_EQ(dora->deathCountdown, 5);
}

TEST_F(FactionDeath, MeetingTheRequirementsAtTheLastCheckResetsTheCountdown)
{
    const auto client = Seat(dora);
    Checks(5);
    ASSERT_EQ(dora->deathCountdown, 1);
    dora->alive = true;
    outlet.deliveries.clear();
    Checks(1);
    EXPECT_EQ(dora->deathCountdown, 0);
    EXPECT_TRUE(Listed(dora));
    const auto progress = Progress(client);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_FALSE(progress[0].over.value);
    EXPECT_EQ(std::string(progress[0].status.c_str()), "");
    EXPECT_EQ(std::string(progress[0].summary.c_str()), "Nexus Ports enabled: 0, conquered: 0/2");
    Checks(1); // met again, nothing to tell
    EXPECT_EQ(Progress(client).size(), 1u);
}

TEST_F(FactionDeath, TwoFactionsDyingInOneCheckAreBothTerminated)
{
    // Both countdowns start in the same check and run out in the same one, so the check has to
    // remove two neighbouring entries of the faction list in one go without skipping the second or
    // disturbing finn.
    emil->alive = false;
    Seat(dora);
    Seat(emil);
    Checks(6);
    EXPECT_FALSE(Listed(dora));
    EXPECT_FALSE(Listed(emil));
    EXPECT_TRUE(Listed(finn));
    EXPECT_EQ(LoggedContaining(" died: "), 2);
    EXPECT_TRUE(Network::Clients().empty());
}

TEST_F(FactionDeath, InAClosedGameTheLastFactionStandingWinsOnce)
{
    Settings::GetValues().closedGame = true;
    Objects::factions.pop_back(); // dora and emil only
    const auto winner = Seat(emil);
    Checks(6);
    EXPECT_FALSE(Listed(dora));
    EXPECT_EQ(Logged("Only one faction left. Declaring winner."), 1);
    EXPECT_EQ(RuntimeConfig::phase.load(), RuntimeConfig::Phase::EndOfGame);
    EXPECT_EQ(Game::winningFaction, emil);
    const auto progress = Progress(winner);
    // emil met the requirements at every check, so no countdown message precedes the one that
    // declares the win.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_TRUE(progress[0].over.value);
    EXPECT_TRUE(progress[0].designated.value);
    // Later checks in EndOfGame declare nobody again, even when the winner falls.
    emil->alive = false;
    // The countdown still runs in EndOfGame: six more unmet checks remove emil, and the empty list
    // is reported as destroyed factions instead of a second winner.
    Checks(6);
    EXPECT_FALSE(Listed(emil));
    EXPECT_EQ(Logged("Only one faction left. Declaring winner."), 1);
    EXPECT_EQ(Logged("All factions destroyed. Application requires restart."), 1);
}

TEST_F(FactionDeath, AnOpenGameNeverReportsAllFactionsDestroyed)
{
    for (const auto& k : keepers)
        k->alive = false;
    Checks(6);
    for (const auto& k : keepers)
        EXPECT_FALSE(Listed(k));
    EXPECT_EQ(LoggedContaining("All factions destroyed."), 0);
    EXPECT_EQ(LoggedContaining("Only one faction left."), 0);
    EXPECT_EQ(RuntimeConfig::phase.load(), RuntimeConfig::Phase::CommandPhase);
}

TEST_F(FactionDeath, ADeadFactionsClientIsGreetedAgainAndKeepsItsRecord)
{
    const auto client = Seat(dora);
    const std::shared_ptr<TCP::Peer> peer = client->peer.lock();
    Checks(6);
    EXPECT_EQ(peer->userLevel.load(), Protocol::Level::greeted);
    // The peer keeps its client record, but the record loses its faction and leaves
    // Network::Clients(), so neither the faction nor its access token leads back to it.
    EXPECT_EQ(Network::ClientOf(*peer), client);
    EXPECT_EQ(client->faction, nullptr);
    EXPECT_FALSE(dora->online);
    EXPECT_TRUE(Network::Clients().empty());
    EXPECT_FALSE(Network::FindClient(dora));
    std::shared_ptr<Objects::Faction> byToken;
    EXPECT_FALSE(Network::factionByToken().Query(dora->accessToken, byToken));
    // Its connection ending finds nothing more to take offline.
    Network::DropClient(client);
    EXPECT_TRUE(Network::Clients().empty());
}

TEST_F(FactionDeath, WithoutTheBaseRuleNobodyCountsDownButTheEmpZonesStillBite)
{
    Settings::GetValues().basesRequired = false;
    Game::SetEmpZoneMask(1, false); // only the zone of pole 0 is free
    const auto& grid = Grid::Setup<5>::grid;
    // 0 means not found, which works because the search starts at cell 12, past the twelve poles.
    // A cell whose corner flags share a bit with the mask goes to inside, any other to outside;
    // each keeps the latest match until both are set.
    std::uint32_t outside = 0, inside = 0;
    for (std::uint32_t c = 12; c < GridSetup<5>::CellCount && !(outside && inside); ++c)
        ((grid.GetCell(c).cornerFlags & Game::empZoneMask) ? inside : outside) = c;
    ASSERT_TRUE(outside && inside);
    const auto exposed = ObjectsTest::MakeTestEntity(dora, {outside, 0});
    const auto sheltered = ObjectsTest::MakeTestEntity(dora, {inside, 0});
    const auto nexusOwned = ObjectsTest::MakeTestEntity(Objects::Faction::nexus, {outside, 0});
    Objects::vehicles = {exposed, sheltered, nexusOwned};
    // Two checks take the exposed entity to a damage level of 10 but log its entry once. The
    // sheltered entity and the Nexus-owned one stay at 0.
    Checks(2);
    EXPECT_EQ(dora->deathCountdown, 0);
    EXPECT_EQ(LoggedContaining("Faction death imminent."), 0);
    EXPECT_TRUE(Listed(dora));
    EXPECT_EQ(exposed->empDamageLevel, 10);
    EXPECT_EQ(sheltered->empDamageLevel, 0);
    EXPECT_EQ(nexusOwned->empDamageLevel, 0);
    EXPECT_EQ(Logged("Entering EMP-Zone"), 1);
    Objects::vehicles.clear();
}

/// The same death with the real session service and a scripted client on loopback.
class DeadFactionOnLoopback : public SessionTest::SessionScene {};

TEST_F(DeadFactionOnLoopback, TheClientHearsGameOverDropsToLevelOneAndLeavesWithoutFault)
{
    Settings::GetValues().basesRequired = true;
    SessionTest::ScriptedClient* player = nullptr;
    std::shared_ptr<TCP::Peer> peer;
    const auto client = Join(ada, &player);
    peer = client->peer.lock();
    ASSERT_TRUE(peer);
    for (int i = 0; i < 6; ++i)
        Game::CheckFactionDeath(0.0f);
    using Progress = Protocol::Send::GameProgress;
    // The messages cross a real connection, so the scene is pumped until all six have come in:
    // five countdown steps and then the game over.
    ASSERT_TRUE(PumpUntil([&] { return player->Count(Progress::id) == 6; }));
    const auto last = player->Received<Progress>().back();
    EXPECT_EQ(std::string(last->summary.c_str()), "Game Over");
    EXPECT_EQ(std::string(last->status.c_str()), "Game Over");
    EXPECT_TRUE(last->over.value);
    EXPECT_EQ(peer->userLevel.load(), Protocol::Level::greeted);

    player->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return Seen("Player disconnected: [no faction]:'ada'") == 1; }));
    EXPECT_TRUE(Network::Clients().empty());
}

} // namespace
