// Tests of a unit's turns in the movement phase: EMP damage, the work points of standalone and
// front jobs over whole rounds, a delayed job, jobs that cannot start with their offspring and
// parent, deferred starts, automatic relocation for an on-move job, and a performer lost in a
// step; and the round driver's refills and turn order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/objectModel.h"
#include "shared/objects/vehicleJob.h"
#include "support/objects/logCapture.h"
#include "support/objects/recordingWorld.h"
#include "support/objects/roundDriver.h"
#include "support/objects/testJob.h"
#include "tests/shared/objects/routeScene.h"

namespace {

using Objects::Cell;
using Objects::VehicleJob::JobBeginResult;
using Objects::VehicleJob::JobResult;

/// A test job with a name and a chosen start answer; before runs once at the first Begin.
class ScriptedJob : public ObjectsTest::TestJob {
public:
    // Keeps the pointer and does not copy the text, so the name has to outlive the job. The tests
    // pass string literals.
    ScriptedJob(const char* jobName, std::int32_t rounds) : jobName(jobName) { roundsToJobCompletion = rounds; }
    StringTemplate<char> GetName() const override { return jobName; }
    const char* jobName;
    JobBeginResult beginResult = JobBeginResult::Commence;
    std::function<void(Objects::MobileEntity&)> before;
    int begins = 0;

protected:
    // Counts each Begin, runs the hook if there is one, and answers with the chosen result. The
    // hook runs before the answer is returned, so it can queue front jobs that a Deferred answer
    // then waits for.
    JobBeginResult OnBegin(Objects::MobileEntity& performer, const Cell&, bool) override
    {
        ++begins;
        if (before) {
            // The hook is moved out and the member cleared before the call, so a second Begin,
            // even one from within the hook, doesn't run it again. A moved-from std::function has
            // no specified state, hence the explicit null.
            auto once = std::move(before);
            before = nullptr;
            once(performer);
        }
        return beginResult;
    }
};

/// Remembers how many tasks the unit held when the world removed it.
class WatchingWorld : public ObjectsTest::RecordingWorld {
public:
    // The count is taken before the base class records the call, so it shows the queue as it was
    // when the removal was asked for.
    void Remove(const std::shared_ptr<Objects::WorldEntity>& entity, Objects::RemovalType type, float& time,
                bool notInGrid, bool ignoreIndestructible) override
    {
        if (auto* u = dynamic_cast<Objects::MobileEntity*>(entity.get()))
            tasksAtRemoval = u->myTasks.Count();
        RecordingWorld::Remove(entity, type, time, notInGrid, ignoreIndestructible);
    }
    std::uint64_t tasksAtRemoval = 0;
};

// Puts a flat disc of radius 3 around the centre and a chassis with simple numbers on it, so that
// steps and work points can be counted by hand.
class TaskExecutionTest : public ObjectsTest::RouteScene {
protected:
    TaskExecutionTest()
    {
        rings = Rings(centre, 3);
        FlatDisc(centre, 3, 0);
        // A copy of the catalogue's chassis, so the changes below stay within the test.
        chassis = Parts().hoverbase;
        chassis.speed = 4;
        chassis.loadCapacity = 1000;
        chassis.workFactor = 1;
        for (std::int32_t& c : chassis.movementCost)
            c = 1;
    }
    // The k-th cell of the ring at the given distance from the centre, at height 0. Ring 1 is thus
    // one step away and ring 3 three steps.
    Cell At(int ring, std::size_t k = 0) const { return Cell{rings[static_cast<std::size_t>(ring)][k], 0}; }

    /// A terraformer (building rate 10) whose building steps cost 128 >> shift, in the grid and
    /// the world list.
    std::shared_ptr<Objects::Vehicle> Unit(std::uint8_t shift = 0)
    {
        // The shift halves the cost each time: 0 gives 128 points a step, 1 gives 64 and 2 gives
        // 32. It is set before the vehicle is placed with this chassis.
        chassis.actionCostShift[Objects::VehicleJob::WorkKind::Building] = shift;
        auto v = Place(Cell{centre, 0}, chassis, Parts().terraformer);
        Objects::vehicles.push_back(v);
        return v;
    }
    // Counts texts equal to the whole string since the capture began with the test, so the numbers
    // add up over rounds.
    int Logged(const std::string& text) const
    {
        const auto texts = log.Texts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    /// The caught texts from the first one equal to first on.
    std::vector<std::string> TextsFrom(const std::string& first) const
    {
        // Empty when the text was never logged, so a comparison with the expected list then fails.
        const auto texts = log.Texts();
        return {std::find(texts.begin(), texts.end(), first), texts.end()};
    }
    // The answers of the recorded turns in order: 1 where the unit could go on, 0 where it was
    // done.
    std::vector<std::int32_t> Answers() const
    {
        std::vector<std::int32_t> out;
        for (const auto& t : driver.turns)
            out.push_back(t.answer);
        return out;
    }

    std::vector<std::vector<std::uint32_t>> rings;
    Objects::Component::VehicleBase chassis;
    ObjectsTest::RoundDriver driver;
    ObjectsTest::LogCapture log;
};

// With EMP damage the job is stopped before its first Begin, so neither its begin count nor its
// rounds change. A plotted move is carried out at the same damage level.
TEST_F(TaskExecutionTest, EMPDamageHoldsJobsButNotMoves)
{
    auto unit = Unit();
    unit->empDamageLevel = 1;
    auto job = std::make_shared<ScriptedJob>("Build Road", 3);
    ASSERT_TRUE(unit->RegisterNewJob(job, std::nullopt));
    EXPECT_EQ(unit->PerformNonAttack(), 0);
    EXPECT_EQ(Logged("EMP damage: Unable to continue job at this time."), 1);
    EXPECT_EQ(job->begins, 0);
    EXPECT_EQ(job->roundsToJobCompletion, 3);

    unit->ClearAllTasks(true, "test");
    Cell to = At(1);
    ASSERT_TRUE(unit->PlotCourse(ArrayRef<Cell>(&to, 1), false));
    EXPECT_EQ(unit->PerformNonAttack(), 1);
    EXPECT_EQ(unit->location, At(1));
}

TEST_F(TaskExecutionTest, AStandaloneJobStepsOncePerRoundAFrontJobWhileWorkPointsLast)
{
    {
        SCOPED_TRACE("standalone, 64 points a step");
        // A step costs 128 >> 1 = 64 points, so two would fit into a round's 128.
        auto unit = Unit(1);
        auto job = std::make_shared<ScriptedJob>("Build Road", 10);
        ASSERT_TRUE(unit->RegisterNewJob(job, std::nullopt));
        for (int round = 0; round < 2; ++round) {
            driver.RunRound();
            // One turn with answer 0, although 64 points are left: a standalone job gets a single
            // step a round. The list holds one entry in the second round too, so each round
            // records its turns afresh.
            EXPECT_EQ(Answers(), (std::vector<std::int32_t>{0}));
            EXPECT_EQ(unit->workActionLeft, 64);
        }
        // Two rounds with one step each take the job from 10 to 8.
        EXPECT_EQ(job->roundsToJobCompletion, 8);
        EXPECT_EQ(Logged("Started 'Build Road'"), 1);
        EXPECT_EQ(Logged("Job continued: 'Build Road'"), 2);
        EXPECT_EQ(unit->constructionRoundCounter, 2);
        // The next unit is placed on the same centre cell, so the list and the grid are emptied
        // first.
        Objects::vehicles.clear();
        Objects::vehicleGrid.Clear();
    }
    {
        SCOPED_TRACE("front job of a sequence, 32 points a step");
        auto unit = Unit(2);
        auto parent = std::make_shared<ScriptedJob>("Sequence", 10);
        auto front = std::make_shared<ScriptedJob>("Build Road", 10);
        ASSERT_TRUE(unit->RegisterNewJob(parent, std::nullopt));
        unit->RegisterNewFrontJob(front, parent, std::nullopt);
        driver.RunRound();
        // Steps of 32 points fit four times into 128. The first three leave points over and answer
        // 1, the fourth uses up the rest and answers 0, and the job goes from 10 to 6.
        EXPECT_EQ(Answers(), (std::vector<std::int32_t>{1, 1, 1, 0}));
        EXPECT_EQ(front->roundsToJobCompletion, 6);
        EXPECT_EQ(unit->workActionLeft, 0);
        // The parent is not begun while its front job is still queued before it.
        EXPECT_EQ(parent->begins, 0);
    }
}

// A job that can't be paid for still uses up work points, but neither the job's rounds nor the
// unit's construction counter move.
TEST_F(TaskExecutionTest, ADelayedStepSpendsItsPointsButDoesNotCount)
{
    auto unit = Unit(2);
    auto parent = std::make_shared<ScriptedJob>("Sequence", 10);
    auto front = std::make_shared<ScriptedJob>("Build Road", 3);
    front->resourceCostLeft = 7; // the owner has no Minerals
    ASSERT_TRUE(unit->RegisterNewJob(parent, std::nullopt));
    unit->RegisterNewFrontJob(front, parent, std::nullopt);
    // Set to a value other than zero so that both a reset and an increment would show.
    unit->constructionRoundCounter = 5;
    EXPECT_EQ(unit->PerformNonAttack(), 1);
    EXPECT_EQ(unit->constructionRoundCounter, 5);
    // One step of 32 points was taken from 128, and the answer 1 above says that the unit may try
    // again.
    EXPECT_EQ(unit->workActionLeft, 96);
    EXPECT_EQ(front->roundsToJobCompletion, 3);
    EXPECT_EQ(Logged("Insufficient Minerals available (0/7). Delaying operation."), 1);
}

TEST_F(TaskExecutionTest, AJobThatCannotStartTakesItsOffspringAndParentAlong)
{
    auto unit = Unit();
    auto parent = std::make_shared<ScriptedJob>("Sequence", 4);
    auto after = std::make_shared<ScriptedJob>("Dig Down", 4);
    ASSERT_TRUE(unit->RegisterNewJob(parent, std::nullopt));
    ASSERT_TRUE(unit->RegisterNewJob(after, std::nullopt));
    auto second = std::make_shared<ScriptedJob>("Build Wall", 4);
    auto first = std::make_shared<ScriptedJob>("Clear Above", 4);
    auto failing = std::make_shared<ScriptedJob>("Build Road", 4);
    failing->beginResult = JobBeginResult::CannotStart;
    // Each front job goes to the very front, so they are registered last to first. The queue then
    // reads Build Road, Clear Above, Build Wall, Sequence, Dig Down.
    unit->RegisterNewFrontJob(second, parent, std::nullopt);
    unit->RegisterNewFrontJob(first, parent, std::nullopt);
    unit->RegisterNewFrontJob(failing, parent, std::nullopt);
    ASSERT_EQ(unit->myTasks.Count(), 5u);

    EXPECT_EQ(unit->PerformNonAttack(), 0); // the next job starts and does its standalone step
    // The failure takes along the other offspring in queue order and then the parent. The
    // unrelated job behind them starts in the same call.
    EXPECT_EQ(TextsFrom("Cannot start 'Build Road'. Skipping"),
              (std::vector<std::string>{"Cannot start 'Build Road'. Skipping",
                                        "Cannot continue offspring 'Clear Above'. Skipping",
                                        "Cannot continue offspring 'Build Wall'. Skipping",
                                        "Cannot continue parent 'Sequence'. Skipping", "Started 'Dig Down'",
                                        "Job continued: 'Dig Down'"}));
    ASSERT_EQ(unit->myTasks.Count(), 1u);
    EXPECT_EQ(unit->myTasks.First().job, after);

    // A parent that is no longer queued is reported.
    unit->ClearAllTasks(true, "test");
    // This parent is not queued at all, so the clean-up finds nothing to drop, reports it, and
    // still removes the orphan.
    auto gone = std::make_shared<ScriptedJob>("Sequence", 4);
    auto orphan = std::make_shared<ScriptedJob>("Build Road", 4);
    orphan->beginResult = JobBeginResult::CannotStart;
    unit->RegisterNewFrontJob(orphan, gone, std::nullopt);
    EXPECT_EQ(unit->PerformNonAttack(), 0);
    EXPECT_EQ(Logged("Cannot find parent job 'Sequence'"), 1);
    EXPECT_TRUE(unit->myTasks.IsEmpty());
}

// A deferred job may be asked again within a turn if it has put work before itself. Without that
// the unit has to wait, as a second question would get the same answer.
TEST_F(TaskExecutionTest, ADeferredStartIsAskedAgainOnlyWhenFrontJobsWereIssued)
{
    auto unit = Unit(2);
    auto job = std::make_shared<ScriptedJob>("Sequence", 4);
    auto front = std::make_shared<ScriptedJob>("Build Road", 4);
    job->beginResult = JobBeginResult::Deferred;
    // Runs inside the first Begin and queues the front job there, so the same turn can go on with
    // it and take its rounds from 4 to 3.
    job->before = [&](Objects::MobileEntity& u) { u.RegisterNewFrontJob(front, job, std::nullopt); };
    ASSERT_TRUE(unit->RegisterNewJob(job, std::nullopt));
    EXPECT_EQ(unit->PerformNonAttack(), 1);
    EXPECT_EQ(Logged("Delayed Job"), 1);
    EXPECT_EQ(Logged("Started 'Build Road'"), 1);
    EXPECT_EQ(front->roundsToJobCompletion, 3);

    // Deferred again with nothing put before it: the unit waits instead of asking forever.
    unit->ClearAllTasks(true, "test");
    auto waiting = std::make_shared<ScriptedJob>("Sequence", 4);
    waiting->beginResult = JobBeginResult::Deferred;
    ASSERT_TRUE(unit->RegisterNewJob(waiting, std::nullopt));
    EXPECT_EQ(unit->PerformNonAttack(), 0);
    // Begun once and kept in the queue: the turn ended and did not loop on the deferral.
    EXPECT_EQ(waiting->begins, 1);
    EXPECT_EQ(unit->myTasks.Count(), 1u);
}

// Each pass parks a job, lets the unit queue its own move away, and then takes the step that
// finishes the job. No new round begins in between, so the count of relocations builds up to the
// limit.
TEST_F(TaskExecutionTest, AnOnMoveJobWithNothingQueuedRelocatesAtMostFiveTimesARound)
{
    auto unit = Unit();
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        auto parked = std::make_shared<ScriptedJob>("Build Road", 0);
        unit->onMoveJob = parked;
        const Cell from = unit->location;
        // The answer 2 marks a relocation that was queued but not yet made. The step itself
        // follows in the next call.
        EXPECT_EQ(unit->PerformNonAttack(), 2);
        EXPECT_EQ(unit->autoRelocations, k);
        ASSERT_EQ(unit->myTasks.Count(), 1u);
        EXPECT_TRUE(unit->myTasks.First().LastFocus().detailed);
        unit->movementActionLeft = 1.0f; // a fresh budget for each step
        unit->hasMoved = false;
        EXPECT_EQ(unit->PerformNonAttack(), 1); // the step, which completes the job
        EXPECT_NE(unit->location, from);
        EXPECT_EQ(parked->finished, 1);
        EXPECT_FALSE(unit->onMoveJob);
        EXPECT_TRUE(unit->myTasks.IsEmpty());
    }
    EXPECT_EQ(Logged("Automatically moving to finish 'Build Road'"), 5);
    // The sixth attempt is turned down: nothing is queued, the player is told to move the unit,
    // and the job stays parked.
    unit->onMoveJob = std::make_shared<ScriptedJob>("Build Road", 0);
    EXPECT_EQ(unit->PerformNonAttack(), 0);
    EXPECT_EQ(Logged("Unable to automatically relocate. Move manually to finish 'Build Road'"), 1);
    EXPECT_TRUE(unit->onMoveJob);
}

// The parked job destroys its performer during the first of three steps. The removal reaches the
// world at once, but the task being carried out is locked and can be dropped after the unlock at
// the earliest.
TEST_F(TaskExecutionTest, APerformerLostOnItsWayIsRemovedAtOnceAndItsTasksGoAtTheUnlock)
{
    WatchingWorld world;
    Objects::ScopedWorld scope(world);
    auto unit = Unit();
    unit->isInserted = true;
    owner->RegisterActiveMobileGain(unit);
    auto parked = std::make_shared<ScriptedJob>("Self-Denotate", 0);
    parked->finishResult = JobResult::JobPerformerLost;
    unit->onMoveJob = parked;
    // Three steps away, so a unit that went on after its loss would add moves that must not
    // happen.
    Cell to = At(3);
    ASSERT_TRUE(unit->PlotCourse(ArrayRef<Cell>(&to, 1), false));
    EXPECT_EQ(unit->PerformNonAttack(), 0);
    EXPECT_NE(unit->location, (Cell{centre, 0})); // one step taken
    int completions = 0;
    // Matched by its start, because the time follows in the text.
    for (const std::string& t : log.Texts())
        completions += t.rfind("Completing on-move job 'Self-Denotate' at t=", 0) == 0 ? 1 : 0;
    EXPECT_EQ(completions, 1); // after the first step, which stays the only one
    EXPECT_EQ(Logged("Terminal failure. Remaining tasks dropped. Vehicle destroyed."), 1);
    ASSERT_EQ(world.Whats(), (std::vector<std::string>{"Remove"}));
    EXPECT_EQ(world.calls[0].type, Objects::RemovalType::UncontrolledExplosion);
    EXPECT_EQ(world.tasksAtRemoval, 1u); // still queued while the step held the lock
    // By the time the call returns, the lock is released and the queue has been emptied.
    EXPECT_TRUE(unit->myTasks.IsEmpty());
    EXPECT_FALSE(unit->TasksAreLocked());
}

// Spends the budgets of two units, follows their refill phase by phase, and then checks who moves
// first.
TEST_F(TaskExecutionTest, TheRoundDriverRefillsBudgetsAndGivesTurnsByTimePriority)
{
    auto slow = Unit();
    Objects::Component::VehicleBase fastChassis = chassis;
    // The heavier time weight is to win the first turn. The other unit was put in the list
    // earlier, so list order alone would give the opposite result.
    fastChassis.timeWeight = 300;
    auto fast = Place(Cell{At(2).stackID, 0}, fastChassis, Parts().terraformer);
    Objects::vehicles.push_back(fast);
    // Spent or partly spent budgets and cleared flags make each refill visible, whichever phase it
    // comes from.
    for (const auto& u : {slow, fast}) {
        u->movementActionLeft = 0.0f;
        u->attackActionLeft = 0.25f;
        u->workActionLeft = 0;
        u->hasMoved = true;
        u->changeFlags = 0;
    }
    Cell a = At(1, 0);
    Cell b = At(3, 5);
    ASSERT_TRUE(slow->PlotCourse(ArrayRef<Cell>(&a, 1), false));
    ASSERT_TRUE(fast->PlotCourse(ArrayRef<Cell>(&b, 1), false));
    driver.BeginRound(0.5f);
    for (const auto& u : {slow, fast}) {
        EXPECT_EQ(u->movementActionLeft, 0.0f); // no chassis refills it at the round's start
        EXPECT_EQ(u->attackActionLeft, 1.0f);
        EXPECT_FALSE(u->hasMoved);
        EXPECT_EQ(u->time, 0.5f);
        EXPECT_NE(u->changeFlags & Objects::ChangeFlag::Budgets, 0u);
    }
    // Movement and work points are back after this phase, while the attack budget was already
    // refilled when the round began. No shot is fired, as no attack was ordered.
    driver.AttackPhase();
    for (const auto& u : {slow, fast}) {
        EXPECT_EQ(u->movementActionLeft, 1.0f);
        EXPECT_EQ(u->workActionLeft, 128);
    }
    EXPECT_EQ(driver.shots, 0u);
    driver.MovementPhase();
    ASSERT_GE(driver.turns.size(), 2u);
    // Fast comes first although it was listed second. Both units reach their targets within the
    // phase, one ring away for one of them and on the outer ring for the other.
    EXPECT_EQ(driver.turns[0].unit, fast.get());
    EXPECT_EQ(driver.turns[1].unit, slow.get());
    EXPECT_FALSE(driver.exhausted);
    EXPECT_EQ(slow->location, a);
    EXPECT_EQ(fast->location, b);
}

} // namespace
