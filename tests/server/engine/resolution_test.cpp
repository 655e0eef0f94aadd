// Attack and motion resolution: the random factor, which units are given an attack reference,
// the order of shots by key, who is dropped before or after firing, the turns of the movement
// passes and the fatal answer, and the same order on every run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/server/engine/roundScene.h"

namespace RoundTest {

namespace CD = Evolver::CoreDetails;
using Objects::Component::Turret;

// Tests the attack and movement passes one call at a time, through the shared buffers of
// CoreDetails. The first tests check the random factor and which units the Prepare functions put
// into attackBuffer. The later ones fill the buffers themselves, call ProcessAttacks or
// ProcessVehicleMotion until it answers false, and compare the recorded order with the expected
// one. A scripted turret and a scripted turn function replace real shots and moves, so that order
// depends on keys and answers alone. The buffers and the round clock are global; RoundScene
// empties them around each test.
class Resolution : public RoundScene {};

// The table agrees with next = state x 1103515245 + 12345, modulo 2^32. State 1 gives 1103527590;
// shifted right by 16 that is 16838, so the factor is 0.95 + 16838 x 0.05 / 32767, about 0.9757.
// State 0xFFFFFFFF covers the unsigned wrap. The factors are compared exactly, so even a change in
// the order of the float operations can fail the test.
TEST_F(Resolution, TheRandomFactorFollowsTheEntitysOwnGenerator)
{
    struct Case {
        std::uint32_t state;
        std::uint32_t next;
        float factor;
    };
    // b = (next >> 16) & 0x7FFF; factor = 0.95f + b x 0.050000012f / 32767.0f, in single precision.
    const Case cases[] = {{0, 12345, 0.95f},
                          {1, 1103527590, 0.975693524f},
                          {12345, 3554416254u, 0.982758582f},
                          {0xFFFFFFFFu, 3191464396u, 0.974306464f}};
    auto unit = AddVehicle(Parts().cannon, Cell{site, 0});
    for (const Case& c : cases) {
        unit->randomState = c.state;
        EXPECT_EQ(CD::RandomFactor(*unit), c.factor) << c.state;
        EXPECT_EQ(unit->randomState, c.next);
    }
}

TEST_F(Resolution, AUnitWithLessThanOneShotLeftGetsNoReference)
{
    auto unit = AddVehicle(Parts().artillery, Cell{site, 0}, ada);
    // Asserted first, so that an empty buffer below cannot come from a refused order.
    ASSERT_TRUE(unit->EnqueueAttack(CellAt(unit->location, 4.0f, 5.0f)));
    unit->attackActionLeft = 0.5f; // one shot per round: 0.5 x 1 truncates to 0
    CD::PrepareVehicleAttack(*unit);
    EXPECT_TRUE(CD::attackBuffer.empty());
    unit->attackActionLeft = 1.0f;
    CD::PrepareVehicleAttack(*unit);
    EXPECT_EQ(CD::attackBuffer.size(), 1u);
}

TEST_F(Resolution, ATowerIsQueuedOnlyWhenItsFactionCanPayTheShot)
{
    // Static storage keeps the tools alive past the scene's teardown, which runs after this body
    // has returned. One element per case leaves the tools of the earlier towers unchanged.
    static Turret tools[3];
    struct Case {
        std::int32_t need;
        bool queued;
    };
    // The store holds 4: a need of 5 is refused, a need of exactly 4 can be paid, and 0 costs
    // nothing.
    const Case cases[] = {{5, false}, {4, true}, {0, true}};
    AddStore<Objects::MineralContainer>(Cell{site + 40, 0}, Objects::Minerals, 4);
    ASSERT_EQ(ada->compound.total.storage[Objects::Minerals], 4);
    for (std::size_t i = 0; i < 3; ++i) {
        tools[i] = Parts().cannon;
        tools[i].ammunitionResource = Objects::Minerals;
        tools[i].ammunitionPerShot = cases[i].need;
        auto tower = AddTower(tools[i], Cell{site + 300 * static_cast<std::uint32_t>(i + 1), 0});
        ASSERT_TRUE(tower->QueueAttack(Cell{tower->location.stackID, 1}, false));
        // Queueing the attack may itself have set flags or logged, so both are cleared to leave
        // just what the preparation does.
        tower->changeFlags = 0;
        log.records.clear();
        CD::attackBuffer.clear();
        CD::PrepareTowerAttacks(*ada);
        const bool queued = !CD::attackBuffer.empty() && CD::attackBuffer.back().owner.lock() == tower;
        EXPECT_EQ(queued, cases[i].queued) << cases[i].need;
        EXPECT_EQ(tower->attackQueue.IsEmpty(), !cases[i].queued);
        EXPECT_EQ(tower->changeFlags, cases[i].queued ? 0u : Objects::ChangeFlag::Queue);
        EXPECT_EQ(Logged("Insufficient ammunition. Attacks cancelled"), cases[i].queued ? 0 : 1);
        // The tower stays in the world for the next case; an attack left in its queue could be
        // prepared again there and blur that result.
        tower->ClearAttackQueue();
    }
}

/// A turret whose shots are written down; each shot costs 1 / shots of the round.
class ScriptedTurret : public Objects::TurretBase {
public:
    ScriptedTurret(std::string name, std::int32_t weight, std::int32_t shots, std::vector<std::string>& fired)
        : name(std::move(name)), fired(fired)
    {
        tool.timeWeight = weight;
        tool.shotsPerRound = shots;
    }
    float GetAttackActions() const override { return actions; }
    bool HasPendingAttack() const override { return actions > 0.0f; }
    float GetAttackRange() const override { return 10.0f; }
    bool HasAmmunition() const override { return true; }
    void Attack(float& time) override
    {
        fired.push_back(name);
        // Use shot counts whose reciprocal is exact in binary, such as 1, 2 or 4: the actions then
        // end at exactly 0. Another count could leave a tiny remainder, which HasPendingAttack
        // would take for one more shot.
        actions -= 1.0f / static_cast<float>(tool.shotsPerRound);
        // The caller's clock is moved on directly, so five shots starting from 0 end at 1.25.
        time += 0.25f;
    }
    bool AutoTarget() override { return false; }
    const Turret& GetTool() const override { return tool; }

    std::string name;
    std::vector<std::string>& fired;
    Turret tool;
    float actions = 1.0f;
};

// A shot's key here is factor x timeWeight x actions left, so a turret's key falls with each shot
// it fires.
class AttackOrder : public Resolution {
protected:
    /// An attack reference with factor 1 for a unit of bob's.
    std::shared_ptr<ScriptedTurret> Shooter(const std::string& name, std::int32_t weight, std::int32_t shots,
                                            std::shared_ptr<Objects::Vehicle>* owner = nullptr, float factor = 1.0f)
    {
        // The counter is not reset between runs within a test, so every unit made gets a cell of
        // its own.
        auto unit = AddVehicle(Parts().cannon, Cell{site + 37 * made++, 0});
        auto turret = std::make_shared<ScriptedTurret>(name, weight, shots, fired);
        turrets.push_back(turret);
        CD::TAttackReference r;
        r.turret = turret;
        r.owner = unit;
        r.factor = factor;
        CD::attackBuffer.push_back(r);
        if (owner)
            *owner = unit;
        return turret;
    }
    int Fire()
    {
        // Counting starts at 1 because the call that answers false is a step too. The limit of 100
        // ends the loop if the buffer never empties.
        int steps = 1;
        while (CD::ProcessAttacks() && steps < 100)
            ++steps;
        return steps;
    }
    // Each turret holds a reference to this list, so it is declared before the turrets and
    // destroyed after them.
    std::vector<std::string> fired;
    std::vector<std::shared_ptr<ScriptedTurret>> turrets;
    std::uint32_t made = 0;
};

TEST_F(AttackOrder, TheHighestKeyFiresAndAgainOnlyWhileItStaysAhead)
{
    Shooter("A", 80, 4);                    // keys 80, 60, 40, 20
    Shooter("B", 40, 1, nullptr, 0.99f);    // key 39.6, just below A's third
    EXPECT_EQ(Fire(), 5); // one shot per step, the last step finds none left
    EXPECT_EQ(fired, (std::vector<std::string>{"A", "A", "A", "B", "A"}));
    EXPECT_EQ(CD::roundClock, 1.25f); // every shot timed from the round's clock
}

// The key of the dead unit is the highest, 90, yet it gets no shot. After one shot the shaken
// unit's key would be 25, still above steady's 10, so its missing second shot shows that it was
// dropped and not merely outranked.
TEST_F(AttackOrder, ADeadOwnerIsDroppedUnfiredAnEMPDamagedOneFiresOnce)
{
    std::shared_ptr<Objects::Vehicle> dead;
    std::shared_ptr<Objects::Vehicle> shaken;
    Shooter("dead", 90, 2, &dead);
    Shooter("shaken", 50, 2, &shaken);
    Shooter("steady", 10, 2);
    // The harm is done after the references are made, so it is ProcessAttacks that must notice it.
    dead->health = -1;
    shaken->empDamageLevel = 1;
    Fire();
    EXPECT_EQ(fired, (std::vector<std::string>{"shaken", "steady", "steady"}));
    EXPECT_TRUE(CD::attackBuffer.empty());
}

TEST_F(AttackOrder, EqualKeysKeepTheOrderOnEveryRun)
{
    std::vector<std::string> runs[2];
    for (std::vector<std::string>& run : runs) {
        fired.clear();
        turrets.clear();
        for (const char* name : {"p", "q", "r", "s"})
            Shooter(name, 60, 2);
        Fire();
        run = fired;
    }
    EXPECT_EQ(runs[0], runs[1]);
    // Of equal keys the one furthest back in the buffer fires first: at the start the last made;
    // a unit that fired moves down, behind those that fired before it.
    EXPECT_EQ(runs[0], (std::vector<std::string>{"s", "r", "q", "p", "p", "q", "r", "s"}));
}

// ScriptedTurn is a free function and cannot capture, so its script and its record live at
// namespace scope. The constructor of MotionOrder clears both for each test.
std::vector<std::int32_t> answers;
std::vector<const Objects::MobileEntity*> turnsTaken;

std::int32_t ScriptedTurn(Objects::MobileEntity& unit)
{
    turnsTaken.push_back(&unit);
    // A script that has run out answers 0, which ends the unit's movement, so tests that need no
    // repeated turns can leave it empty.
    const std::int32_t r = answers.empty() ? 0 : answers.front();
    if (!answers.empty())
        answers.erase(answers.begin());
    return r;
}

class MotionOrder : public Resolution {
protected:
    MotionOrder()
    {
        // RoundScene has already saved the previous function in savedTurn when this body runs, and
        // its destructor puts that one back.
        CD::performTurn = &ScriptedTurn;
        turnsTaken.clear();
        answers.clear();
    }
    int Move()
    {
        int steps = 1;
        while (CD::ProcessVehicleMotion() && steps < 100)
            ++steps;
        return steps;
    }
};

// Each 1 puts the unit into the next pass and the 0 ends it: three passes of one turn, and the
// third call already answers false.
TEST_F(MotionOrder, AUnitAnsweringOneMovesAgainInTheNextPass)
{
    auto unit = AddVehicle(Parts().cannon, Cell{site, 0});
    answers = {1, 1, 0};
    AddMover(unit);
    EXPECT_EQ(Move(), 3);
    EXPECT_EQ(turnsTaken.size(), 3u);
}

// The current pass holds just the destroyed unit. If emptying it counted as the end of the
// movement, the waiting unit would never get its turn.
TEST_F(MotionOrder, ADestroyedTailOfThePassGoesOnWithTheNextPass)
{
    auto gone = AddVehicle(Parts().cannon, Cell{site, 0});
    auto waiting = AddVehicle(Parts().cannon, Cell{site + 50, 0});
    AddMover(gone);
    AddMover(waiting, 1.0f, true);
    gone->health = -1;
    EXPECT_TRUE(CD::ProcessVehicleMotion()); // the pass empties, the next one holds a unit
    EXPECT_TRUE(turnsTaken.empty());
    EXPECT_FALSE(CD::ProcessVehicleMotion());
    EXPECT_EQ(turnsTaken, (std::vector<const Objects::MobileEntity*>{waiting.get()}));
}

TEST_F(MotionOrder, EqualKeysMoveInTheSameOrderOnEveryRun)
{
    std::vector<std::shared_ptr<Objects::Vehicle>> units;
    for (std::uint32_t i = 0; i < 4; ++i)
        units.push_back(AddVehicle(Parts().cannon, Cell{site + 60 * i, 0}));
    std::vector<const Objects::MobileEntity*> runs[2];
    for (auto& run : runs) {
        turnsTaken.clear();
        for (const auto& u : units)
            AddMover(u);
        Move();
        run = turnsTaken;
    }
    EXPECT_EQ(runs[0], runs[1]);
    // As with the shots, of equal keys the one furthest back in the buffer goes first, here the
    // last unit added.
    EXPECT_EQ(runs[0].front(), units.back().get());
}

TEST_F(MotionOrder, AnyOtherAnswerIsFatal)
{
    auto unit = AddVehicle(Parts().cannon, Cell{site, 0});
    answers = {3};
    AddMover(unit);
    // The statement runs in a child process, so the abort does not end the test run; the text is
    // matched against what the child writes to its error output.
    EXPECT_DEATH(CD::ProcessVehicleMotion(), "Unexpected return value");
}

} // namespace RoundTest
