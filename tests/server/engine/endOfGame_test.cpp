// The end of a game sticks: real rounds through the main loop and the Kelmite evolver, over the
// real session service, end in EndOfGame and go no further, whether the last rival dies when the
// round closes or a Nexus port's control reaches the goal when the round begins.
#include <gtest/gtest.h>

#include <limits>

#include "server/engine/evolver.h"
#include "server/rules/factionDeath.h"
#include "server/rules/worldEvents.h"
#include "server/program/mainLoop.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/objects/worldEvents.h"
#include "support/server/sessionScene.h"

namespace {

using RuntimeConfig::Phase;
using SessionTest::ScriptedClient;
namespace S = Protocol::Send;

/// Every phase and animation window is over at once; the loop never sleeps for real.
class ElapsedClock : public Server::LoopClock {
public:
    float SecondsSince(std::uint64_t) override { return 1.0e6f; }
    void Sleep(std::uint32_t) override {}
};

/// The program's loop services without the LAN announcement, the AI process and the ping check
/// (the clock above would time every peer out).
class LocalServices : public Server::ProgramLoopServices {
public:
    void UpdateAIProcess() override {}
    void UpdateBroadcast() override {}
    void ProcessAICoverage() override {}
    void ForEachSessionPeer(const std::function<void(const std::shared_ptr<TCP::Peer>&)>&) override {}
};

class EndOfGame : public SessionTest::SessionScene {
protected:
    EndOfGame() : eventsScope(distributor)
    {
        savedEvolver = Evolver::active;
        Evolver::active = &Evolver::KelmiteInstance();
        Settings::GetValues().simulateLiquids = false;
    }
    ~EndOfGame() override
    {
        Evolver::active = savedEvolver;
        Game::winningFaction.reset();
    }

    /// Both players have ended their command phase.
    void RequestRound()
    {
        for (const auto& client : Network::Clients())
            client->roundRequested = true;
    }
    /// Passes of the loop, each followed by the handlers it made due.
    void Passes(Server::MainLoop& loop, int n)
    {
        for (int i = 0; i < n; ++i) {
            loop.Pass();
            Pump();
        }
    }
    /// The phases a client was told, in order, once the messages in flight have arrived.
    static std::vector<Phase> Told(ScriptedClient& c, std::size_t atLeast)
    {
        SessionTest::WaitUntil([&] { return c.Received<S::PhaseChange>().size() >= atLeast; }, 2000);
        SessionTest::WaitUntil([] { return false; }, 50); // anything that would follow
        std::vector<Phase> phases;
        for (const auto& m : c.Received<S::PhaseChange>())
            phases.push_back(static_cast<Phase>(m->phase.value));
        return phases;
    }

    Game::WorldEventDistributor distributor;
    Objects::ScopedWorldEvents eventsScope;
    Evolver::Abstract* savedEvolver = nullptr;
    ElapsedClock clock;
    LocalServices services;
};

TEST_F(EndOfGame, TheDeathOfTheLastRivalWhenTheRoundClosesEndsTheGameForGood)
{
    Settings::GetValues().closedGame = true;
    Settings::GetValues().basesRequired = true;
    bob->deathCountdown = 1; // bob dies at this round's check; ada's countdown starts
    ScriptedClient* adaClient = nullptr;
    Join(ada, &adaClient);
    Join(bob);
    RequestRound();

    Server::MainLoop loop(clock, services);
    Passes(loop, 20);

    EXPECT_EQ(RuntimeConfig::phase.load(), Phase::EndOfGame);
    EXPECT_EQ(RuntimeConfig::round.load().round, 0u);
    EXPECT_EQ(Game::winningFaction, ada);
    EXPECT_EQ(Told(*adaClient, 3), (std::vector<Phase>{Phase::AttackPhase, Phase::MovementPhase, Phase::EndOfGame}));

    // The winner's requests change nothing either.
    RequestRound();
    Passes(loop, 5);
    EXPECT_EQ(RuntimeConfig::phase.load(), Phase::EndOfGame);
    EXPECT_EQ(Told(*adaClient, 3).size(), 3u);
}

TEST_F(EndOfGame, ANexusPortGoalReachedWhenTheRoundBeginsEndsTheGameForGood)
{
    Settings::GetValues().gameGoal = Settings::GameGoal::ConquerNexus;
    Settings::GetValues().empZones = false; // two controlled ports win
    // ada controls one port and acquires a second one, which its compound's next round flow
    // completes; a Generator covers the port's energy from the port's fuel.
    const GridSetup<5>::CellIdI at{site, 0};
    const GridSetup<5>::CellIdI beside{Grid::Setup<5>::grid.cells[site].neighbors.cell[0], 0};
    auto port = std::make_shared<Objects::NexusPort>(ada, at);
    auto generator = std::make_shared<Objects::Generator>(ada, beside);
    for (const std::shared_ptr<Objects::Structure>& s : {std::shared_ptr<Objects::Structure>(port),
                                                         std::shared_ptr<Objects::Structure>(generator)}) {
        s->health = s->GetMaxHealth();
        Objects::InsertIntoGrid(Objects::structureGrid, s->location, s);
        ada->structures.push_back(s);
    }
    port->isEnabled = true;
    port->controlCountdown = 1;
    generator->isEnabled = true;
    ada->nexusPortsControlled = 1;
    ada->nexusPortsAcquiring = 1;
    ada->RebuildCompound();

    ScriptedClient* adaClient = nullptr;
    Join(ada, &adaClient);
    Join(bob);
    RequestRound();

    Server::MainLoop loop(clock, services);
    Passes(loop, 20);

    ASSERT_EQ(ada->nexusPortsControlled, 2u) << "the round flow completed the control";
    EXPECT_EQ(RuntimeConfig::phase.load(), Phase::EndOfGame);
    EXPECT_EQ(RuntimeConfig::round.load().round, 0u);
    EXPECT_EQ(Game::winningFaction, ada);
    EXPECT_EQ(Told(*adaClient, 1), (std::vector<Phase>{Phase::EndOfGame}));
    ada->structures.clear();
}

} // namespace
