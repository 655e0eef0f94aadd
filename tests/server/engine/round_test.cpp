// The round frame of the core and Kelmite evolvers: the phases of an empty round, EMP recovery
// in and outside a field, queued explosions at the start of a step, the animation time, the
// towers' reload and the next command phase's window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/engine/roundServices.h"
#include "tests/server/engine/roundScene.h"

namespace RoundTest {

using RuntimeConfig::Phase;

// Runs rounds of the evolvers as a server would: BeginRound, then Step until it answers false, and
// NextRound for the following command phase. The tests read the results from the global phase and
// round, from the calls noted by RecordingOutput and from the units themselves. Some tests force
// the phase by hand to reach one part of a round directly. ResetRuntime does not touch
// Evolver::active, so a test that points it at a local evolver sets it back to null itself.
class CoreRound : public RoundScene {};

/// The phases a round goes through, recorded at every step.
std::vector<Phase> PhasesOfRound(Evolver::Abstract& evolver, int& steps)
{
    std::vector<Phase> phases;
    evolver.BeginRound();
    phases.push_back(RuntimeConfig::phase.load());
    steps = 0;
    bool more = true;
    while (more && steps < 100) {
        more = evolver.Step();
        ++steps;
        // A phase is noted only if the step answers true, so whatever phase the closing step
        // leaves behind stays out of the list.
        if (more && RuntimeConfig::phase.load() != phases.back())
            phases.push_back(RuntimeConfig::phase.load());
    }
    return phases;
}

// With nothing to resolve, each step ends one phase: three for the Kelmite evolver, two for the
// core, which has no Kelmite phase.
TEST_F(CoreRound, AnEmptyRoundGoesThroughItsPhasesInThreeSteps)
{
    Evolver::Kelmite kelmite;
    int steps = 0;
    EXPECT_EQ(PhasesOfRound(kelmite, steps),
              (std::vector<Phase>{Phase::AttackPhase, Phase::MovementPhase, Phase::KelmitePhase}));
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(kelmite.animationTime, 0.0f);
    // The order counts as well as the content. The check comes before the core's round because
    // that round writes to the same list.
    EXPECT_EQ(output.calls, (std::vector<std::string>{"SendStateChanges(true)", "CheckFactionDeath",
                                                      "ClearWorldDeltaSent", "BroadcastDirtyFamilies"}));

    Evolver::Core core;
    EXPECT_EQ(PhasesOfRound(core, steps), (std::vector<Phase>{Phase::AttackPhase, Phase::MovementPhase}));
    EXPECT_EQ(steps, 2);
    RuntimeConfig::phase.store(Phase::EndOfGame);
    // Outside a round's phases the step answers true, so the end of the game is not mistaken for
    // the end of a round.
    EXPECT_TRUE(core.Step());
}

TEST_F(CoreRound, EMPDamageHealsOneLevelPerRoundOnlyOutsideTheFields)
{
    auto free = AddVehicle(Parts().cannon, Cell{site, 0});
    auto fielded = AddVehicle(Parts().cannon, Cell{site + 400, 0});
    free->empDamageLevel = 3;
    fielded->empDamageLevel = 3;
    // The field covers exactly the zones of the second vehicle's cell.
    Game::empZoneMask = static_cast<std::uint16_t>(~Grid::Setup<5>::grid.GetCell(fielded->location.stackID).cornerFlags);
    // A set bit in the mask is a zone without a field. The second vehicle's zones are all cleared,
    // so this makes sure that the first one's cell still has a zone outside.
    ASSERT_NE(Grid::Setup<5>::grid.GetCell(free->location.stackID).cornerFlags & Game::empZoneMask, 0);
    Evolver::Core core;
    std::vector<std::int32_t> levels;
    for (int round = 0; round < 4; ++round) {
        free->changeFlags = 0;
        core.BeginRound();
        Resolve(core);
        levels.push_back(free->empDamageLevel);
        // Rounds 0 to 2 lower the level from 3 to 0 and flag it; in round 3 it is already 0, so
        // nothing may be flagged.
        EXPECT_EQ((free->changeFlags & Objects::ChangeFlag::EMPDamage) != 0, round < 3) << round;
    }
    EXPECT_EQ(levels, (std::vector<std::int32_t>{2, 1, 0, 0}));
    EXPECT_EQ(fielded->empDamageLevel, 3);
}

/// Records the blasts instead of carrying them out.
class BlastLog : public Rules::ServerCombat {
public:
    explicit BlastLog(std::vector<std::string>& log) : log(log) {}
    void Explode(const Objects::AttackDescription&, const GridSetup<6>::CellIdI&, const Math::TVec3<float>& centre,
                 std::int32_t radius, std::int32_t damage, bool doomsday, float&) override
    {
        log.push_back("blast " + std::to_string(radius) + " " + std::to_string(damage) + (doomsday ? " doomsday" : ""));
        centres.push_back(centre);
    }
    std::vector<std::string>& log;
    std::vector<Math::TVec3<float>> centres;
};

// The turn function below is a lambda without captures, so it reaches the test's log through this
// pointer.
std::vector<std::string>* turnLog = nullptr;

TEST_F(CoreRound, ExplosionsQueuedInTheMovementPhaseGoOffInOrderBeforeTheNextMove)
{
    std::vector<std::string> log;
    turnLog = &log;
    BlastLog blasts(log);
    Objects::ScopedCombatRules scope(blasts);
    auto mover = AddVehicle(Parts().cannon, Cell{site, 0});
    Evolver::Core core;
    core.BeginRound();
    // Skips the attack phase, so the first step already moves the unit.
    RuntimeConfig::phase.store(Phase::MovementPhase);
    Evolver::CoreDetails::performTurn = [](Objects::MobileEntity&) {
        turnLog->push_back("turn");
        return 1;
    };
    AddMover(mover);
    ASSERT_TRUE(core.Step());
    // The object model's request reaches the running evolver.
    Evolver::active = &core;
    // One blast goes in through the active evolver and one directly, and both land in the same
    // queue. The radii 2.7 and 1.2 reach the combat rules cut to 2 and 1.
    Evolver::QueueOnActive(Cell{site, 2}, 2.7f, 30, 0.5f);
    core.QueueExplosion({Cell{site + 1, 0}, 1.2f, 10, 0.6f});
    ASSERT_TRUE(core.Step());
    Evolver::active = nullptr;
    EXPECT_EQ(log, (std::vector<std::string>{"turn", "blast 2 30", "blast 1 10", "turn"}));
    // The blast's cell has 2 as its second number, so the centre is the cell's position times 40 +
    // 0.7 x 2 = 41.4.
    const Math::TVec3<float> expected = Grid::Setup<5>::grid.GetCell(site).position * (40.0f + 0.7f * 2.0f);
    ASSERT_EQ(blasts.centres.size(), 2u);
    EXPECT_FLOAT_EQ(blasts.centres[0].x, expected.x);
    EXPECT_FLOAT_EQ(blasts.centres[0].z, expected.z);
    // The log is a local of this test, so the pointer must not outlive it.
    turnLog = nullptr;
}

TEST_F(CoreRound, ABombsRemovalQueuesItsBlastWithTheRunningEvolver)
{
    std::vector<std::string> log;
    BlastLog blasts(log);
    Objects::ScopedCombatRules scope(blasts);
    Game::ServerRoundServices services;
    Objects::ScopedRoundServices servicesScope(services);
    Evolver::Core core;
    // Set before the removal, because the blast is queued with whichever evolver is active at that
    // moment.
    Evolver::active = &core;
    auto bomb = AddVehicle(Parts().bomb, Cell{site, 0});
    float t = 0.0f;
    Objects::Remove(bomb, Objects::RemovalType::UncontrolledExplosion, t, false, false);
    EXPECT_TRUE(log.empty()); // queued, not yet detonated
    RuntimeConfig::phase.store(Phase::AttackPhase);
    core.Step();
    Evolver::active = nullptr;
    ASSERT_EQ(log.size(), 1u);
    // Radius and damage come from the bomb, so just the kind of entry is checked.
    EXPECT_EQ(log[0].rfind("blast ", 0), 0u);
}

TEST_F(CoreRound, TheAnimationTimeIsTheLatestActionAndIdleTowersKeepTheirReload)
{
    auto mover = AddVehicle(Parts().cannon, Cell{site, 0});
    auto idle = AddTower(Parts().cannon, Cell{site + 300, 0});
    auto fired = AddTower(Parts().cannon, Cell{site + 600, 0});
    Evolver::Core core;
    core.BeginRound();
    Resolve(core);
    // A round without actions brings the time from its initial 1 down to 0, so the 2.5 below must
    // come from the second round.
    EXPECT_EQ(core.animationTime, 0.0f);

    core.BeginRound();
    Evolver::CoreDetails::performTurn = [](Objects::MobileEntity& unit) {
        unit.time = 2.5f;
        return 0;
    };
    AddMover(mover);
    // Spent after BeginRound, so the reload seen below is the work of the steps.
    fired->attackActions = 0.5f;
    idle->changeFlags = 0;
    fired->changeFlags = 0;
    Resolve(core);
    EXPECT_EQ(core.animationTime, 2.5f);
    EXPECT_EQ(output.deathTime, 2.5f);
    EXPECT_EQ(idle->attackActions, 1.0f);
    EXPECT_EQ(idle->changeFlags, 0u);
    EXPECT_EQ(fired->attackActions, 1.0f);
    // Compared for equality, so a reload that flagged anything besides the budgets would fail. The
    // idle tower, already at 1, must not be flagged at all.
    EXPECT_EQ(fired->changeFlags, Objects::ChangeFlag::Budgets);
    EXPECT_EQ(fired->changeTime, 2.5f);
}

/// Shows the window the next command phase gets.
class WindowProbe : public Evolver::Core {
public:
    using Core::CommandWindow;
};

// A window of -1 stands for no time limit running: the timer is 0 or negative, or it is paused.
// Just the running timer of 30 gives 30.
TEST_F(CoreRound, TheCommandWindowIsTheRoundTimerOnlyWhileItRuns)
{
    struct Case {
        std::int32_t timer;
        bool paused;
        float window;
    };
    for (const Case c : {Case{0, false, -1.0f}, Case{30, true, -1.0f}, Case{30, false, 30.0f}, Case{-5, false, -1.0f}}) {
        Settings::GetValues().roundTimer = c.timer;
        Server::roundTimerPaused = c.paused;
        EXPECT_EQ(WindowProbe::CommandWindow(), c.window) << c.timer << " " << c.paused;
    }
    Evolver::Core core;
    RuntimeConfig::round.store(RoundNumber{7, 0});
    // The settings of the last case still hold here, a timer of -5 that is not paused, so this
    // command phase opens without a timed window.
    core.NextRound();
    EXPECT_EQ(RuntimeConfig::round.load().round, 8u);
    EXPECT_EQ(RuntimeConfig::phase.load(), Phase::CommandPhase);
}

} // namespace RoundTest
