// Mobile entities: a new unit's state, the task lock and the deferred clear, the look-ahead
// along the queue, the unit's frame, the bomb's blast on removal, and the consistency check of
// the world lists in its reporting and its fatal form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/idMap.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/vehicleJob.h"
#include "support/objects/testJob.h"
#include "support/objects/logCapture.h"
#include "vehicleScene.h"

namespace {

using ObjectsTest::Result;
using Objects::Cell;
using Objects::MobileEntity;
using Task = Objects::MobileEntity::Task;

using ObjectsTest::TestJob;

// Works on one unit, built on the home cell and rebuilt for each test. The helpers queue tasks on
// it directly, without planning a route, so the tests see only the queue's own rules.
class MobileEntityTest : public ObjectsTest::VehicleScene {
protected:
    MobileEntityTest() { unit = Make(home, Parts().hoverbase, Parts().artillery); }

    void Move(const Cell& to)
    {
        Cell c = to;
        Task t("Move To", ArrayRef<Cell>(&c, 1), false, Task::Move, 0);
        unit->AppendTask(t);
    }
    void Attack(const Cell& at) { unit->EnqueueAttack(at); }
    // A null job still queues a Job task, under the name "none". The name is chosen before job is
    // moved into the task, because the pointer is empty afterwards.
    void AddJob(const Cell& at, std::shared_ptr<Objects::VehicleJob::BaseJob> job)
    {
        Cell c = at;
        Task t(job ? "job" : "none", ArrayRef<Cell>(&c, 1), false, Task::Job, 0);
        t.job = std::move(job);
        unit->AppendTask(t);
    }

    // Initialised before the constructor body runs, so Make can already use it there.
    const Cell home{1000, 2};
    std::shared_ptr<Objects::Vehicle> unit;
};

// Movement and attack budgets are shares of a round that start at 1.0, while the work budget is a
// whole number. A capacity of 0 shows that the queue takes no storage before its first task.
TEST_F(MobileEntityTest, ANewUnitHasNothingQueuedAndFullBudgets)
{
    EXPECT_TRUE(unit->myTasks.IsEmpty());
    EXPECT_FALSE(unit->HasTasks());
    EXPECT_FALSE(unit->TasksAreLocked());
    EXPECT_EQ(unit->movementActionLeft, 1.0f);
    EXPECT_EQ(unit->attackActionLeft, 1.0f);
    EXPECT_EQ(unit->workActionLeft, 128);
    EXPECT_EQ(unit->constructionRoundCounter, 0);
    EXPECT_EQ(unit->GetPlannedLocation(), home);
    EXPECT_EQ(unit->GetPlannedLocationBeforeLastTask(), home);
    EXPECT_FALSE(unit->HasPlannedMotion());
    EXPECT_TRUE(unit->IsMobile());
    EXPECT_EQ(unit->myTasks.Capacity(), 0u);
    // The threadsafe style runs the dying statement in a fresh child process. Whatever that
    // statement changes is lost with the child, and the unit in this process stays as it was.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(unit->LockedPeekTask(), "\\[myTasks.IsNotEmpty\\(\\)\\] evaluates to false");
}

// The lock is a counter, not a flag: two peeks need two unlocks, and a clear asked for in between
// is carried out by the second one.
TEST_F(MobileEntityTest, AClearWhileLockedWaitsForTheLastUnlockAndKeepsTheOnMoveJob)
{
    Move(Cell{1001, 2});
    Move(Cell{1002, 2});
    const auto job = std::make_shared<TestJob>(21, false, 3);
    unit->onMoveJob = job;
    unit->LockedPeekTask();
    unit->LockedPeekTask();
    EXPECT_TRUE(unit->TasksAreLocked());
    // The first request is accepted and only remembered. The second answers false, because a clear
    // is already waiting.
    EXPECT_TRUE(unit->ClearAllTasks(true, "test"));
    EXPECT_FALSE(unit->ClearAllTasks(true, "test")); // already pending
    EXPECT_FALSE(unit->HasTasks());
    EXPECT_EQ(unit->GetPlannedLocation(), home); // a pending clear reads as empty
    unit->UnlockTasks();
    // The counter went from 2 to 1, so both tasks are still stored. HasTasks nevertheless answers
    // false, because the pending clear hides them from readers.
    EXPECT_EQ(unit->myTasks.Count(), 2u);
    EXPECT_FALSE(unit->HasTasks());
    unit->UnlockTasks();
    EXPECT_TRUE(unit->myTasks.IsEmpty());
    EXPECT_FALSE(unit->clearOnUnlock);
    EXPECT_EQ(unit->onMoveJob, job);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The counter is back at 0 here, so one more unlock takes it to -1 and the check ends the
    // program.
    EXPECT_DEATH(unit->UnlockTasks(), "\\(privateLockCounter\\)>=\\(0\\) \\(with privateLockCounter='-1'");
}

// The answer covers the on-move job as well as the queue. With neither present, a clear changes no
// time and no flags and writes only its opening log line.
TEST_F(MobileEntityTest, AnUnlockedClearAnswersWhetherAnythingWasThere)
{
    ObjectsTest::LogCapture log;
    const float before = unit->time;
    EXPECT_FALSE(unit->ClearAllTasks(true, "nothing"));
    EXPECT_EQ(unit->time, before);
    EXPECT_EQ(unit->changeFlags, 0u);
    ASSERT_FALSE(log.records.empty());
    EXPECT_EQ(log.records.back().text, "ClearAllTasks(true, nothing)");

    const auto job = std::make_shared<TestJob>(21, false, 3);
    unit->onMoveJob = job;
    // The queue is empty, but the waiting job alone makes this true. The argument true keeps that
    // job; the false in the next call releases it.
    EXPECT_TRUE(unit->ClearAllTasks(true, "keep"));
    EXPECT_EQ(unit->onMoveJob, job);
    EXPECT_TRUE(unit->ClearAllTasks(false, "release"));
    EXPECT_FALSE(unit->onMoveJob);
    EXPECT_EQ(unit->changeFlags, Objects::ChangeFlag::Queue);
    // Two clears found something to act on, and together they advanced the unit's time by 0.002.
    // The first call, which found nothing, added no time.
    EXPECT_FLOAT_EQ(unit->time, before + 0.002f);
    EXPECT_EQ(log.records.back().text, " ...cleared");
}

TEST_F(MobileEntityTest, LockedChangesAndPeeksAreProgrammingErrors)
{
    Move(Cell{1001, 2});
    unit->LockedPeekTask();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The three statements each die in their own child, so the parent's queue still holds its
    // single task. That is why one EraseFirstTask after the unlock leaves it empty.
    EXPECT_DEATH(unit->EraseFirstTask(), "\\[!TasksAreLocked\\(\\)\\] evaluates to false");
    EXPECT_DEATH(unit->EnqueueAttack(Cell{1001, 2}), "\\[!TasksAreLocked\\(\\)\\] evaluates to false");
    EXPECT_DEATH(Move(Cell{1003, 2}), "\\[!TasksAreLocked\\(\\)\\] evaluates to false");
    unit->UnlockTasks();
    unit->EraseFirstTask();
    EXPECT_TRUE(unit->myTasks.IsEmpty());
    // A task must have a destination whether or not the queue is locked. The extra parentheses
    // keep the preprocessor from splitting the braced list at its commas.
    EXPECT_DEATH((Task{"empty", ArrayRef<Cell>(), false, Task::Move, 0}),
                 "\\[destination.IsNotEmpty\\(\\)\\] evaluates to false");
}

// The planned location is where the unit stands once the whole queue is done; the one before the
// last task leaves the final entry out. For "A B" these are b and a, for "A attack" both are a,
// because an attack moves nothing.
TEST_F(MobileEntityTest, PlannedLocationsFollowTheTasksThatMoveTheUnit)
{
    const Cell a{1001, 2};
    const Cell b{1002, 3};
    struct Case {
        const char* queue;
        Cell planned;
        Cell beforeLast;
        bool motion;
    } cases[] = {
        {"attack", home, home, false},
        {"A B", b, a, true},
        {"A", a, home, true},
        {"A attack", a, a, true},
        {"A job", a, a, true},   // a job that stays does not move the unit
        {"A moving-job", b, a, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queue);
        // The unit is shared by all cases, so the tasks of the previous one must go first. The
        // answer is ignored, since the first pass has nothing to clear.
        unit->ClearAllTasks(true, "next case");
        const std::string q = c.queue;
        if (q == "attack")
            Attack(a);
        // This is a prefix test and it is case-sensitive: "attack" does not match, while the five
        // queues starting with a capital A all begin with a move to a.
        if (q.rfind("A", 0) == 0)
            Move(a);
        if (q == "A B")
            Move(b);
        if (q == "A attack")
            Attack(b);
        if (q == "A job")
            AddJob(b, std::make_shared<TestJob>(21, false, 2));
        if (q == "A moving-job")
            AddJob(b, std::make_shared<TestJob>(23, true, 2));
        EXPECT_EQ(unit->GetPlannedLocation(), c.planned);
        EXPECT_EQ(unit->GetPlannedLocationBeforeLastTask(), c.beforeLast);
        EXPECT_EQ(unit->HasPlannedMotion(), c.motion);
    }
}

// The queried cell is compared with the unit's running position, not with the job's own cell. The
// unit stands at height 2 and the job is at height 3, yet heights 1 and 3 both answer true, and 4
// answers false.
TEST_F(MobileEntityTest, ConstructionIsPlannedFromOneLayerOffButNotTwo)
{
    const Cell site{home.stackID, home.height + 1};
    AddJob(site, std::make_shared<TestJob>(Objects::VehicleJob::Kind::Construct, false, 4));
    EXPECT_TRUE(unit->HasConstructionPlannedAt(site));                                   // one below
    EXPECT_TRUE(unit->HasConstructionPlannedAt(Cell{home.stackID, home.height - 1}));   // one above
    EXPECT_FALSE(unit->HasConstructionPlannedAt(Cell{home.stackID, home.height + 2}));  // two below
    EXPECT_FALSE(unit->HasConstructionPlannedAt(Cell{home.stackID + 1, home.height}));  // other stack

    unit->ClearAllTasks(true, "no work rate");
    // Same site and same kind as before; only the last argument differs, -1 in place of 4, and
    // that alone turns the answer to false.
    AddJob(site, std::make_shared<TestJob>(Objects::VehicleJob::Kind::Construct, false, -1));
    EXPECT_FALSE(unit->HasConstructionPlannedAt(site));

    unit->ClearAllTasks(true, "other kind");
    AddJob(site, std::make_shared<TestJob>(21, false, 4));
    EXPECT_FALSE(unit->HasConstructionPlannedAt(site));

    // After a move the running position is the move's destination.
    unit->ClearAllTasks(true, "after a move");
    // Both the stack and the height differ from home, so the site that counted from the starting
    // position is out of reach once the move has been taken into account.
    const Cell away{2000, 0};
    Move(away);
    AddJob(away, std::make_shared<TestJob>(Objects::VehicleJob::Kind::Construct, false, 4));
    EXPECT_TRUE(unit->HasConstructionPlannedAt(away));
    EXPECT_FALSE(unit->HasConstructionPlannedAt(site));
}

// The capacity goes 0, 2, 4. It is already 4 with two tasks queued, so the growth comes with the
// second task and not with a third.
TEST_F(MobileEntityTest, TheQueueGrowsByDoublingFromTwoSlots)
{
    Move(Cell{1001, 2});
    EXPECT_EQ(unit->myTasks.Capacity(), 2u);
    Move(Cell{1002, 2});
    EXPECT_EQ(unit->myTasks.Capacity(), 4u);
    // The tasks were swapped into the new slots, not copied: each kept its own focus.
    EXPECT_EQ(unit->myTasks[0].LastFocus().cell, (Cell{1001, 2}));
    EXPECT_EQ(unit->myTasks[1].LastFocus().cell, (Cell{1002, 2}));
    EXPECT_EQ(unit->myTasks[1].name, "Move To");
}

// With three cells, entries 0 and 1 are waypoints and entry 2 is the goal. The detailed flag given
// to the task is repeated on each focus entry.
TEST_F(MobileEntityTest, TaskFocusMarksEveryCellButTheLastAsAWaypoint)
{
    Cell cells[] = {{1001, 2}, {1002, 2}, {1003, 2}};
    Task t("Move To", ArrayRef<Cell>(cells, 3), true, Task::Move, 0);
    ASSERT_EQ(t.focus.Count(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.focus[i].cell, cells[i]);
        EXPECT_TRUE(t.focus[i].detailed);
        EXPECT_EQ(t.focus[i].intermediate, i < 2);
    }
}

/// Largest deviation of a x b from the identity.
float IdentityError(const Math::Matrix4& a, const Math::Matrix4& b)
{
    float worst = 0.0f;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.m[i][k] * b.m[k][j];
            worst = std::max(worst, std::fabs(sum - (i == j ? 1.0f : 0.0f)));
        }
    return worst;
}

TEST_F(MobileEntityTest, TheFrameStandsOnTheCellAtTheLayersRadius)
{
    // The radii follow 40 + 0.7 x layer: layer 15 gives 40 + 10.5 = 50.5, and layer -16 gives 40 -
    // 11.2 = 28.8.
    const struct {
        std::int32_t layer;
        float radius;
    } cases[] = {{0, 40.0f}, {15, 50.5f}, {-16, 28.8f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        auto v = Make(Cell{777, c.layer}, Parts().hoverbase, Parts().cannon);
        v->UpdateSystem();
        const Math::TVec3<float> d = Grid::low.cells[777].centroid;
        // Rows 0 to 2 of the frame are the local axes and row 3 is the origin, so the length of
        // row 3 is the unit's distance from the centre.
        const Math::Matrix4& m = v->system;
        const float px = m.m[3][0], py = m.m[3][1], pz = m.m[3][2];
        EXPECT_NEAR(std::sqrt(px * px + py * py + pz * pz), c.radius, 1e-4f);
        EXPECT_NEAR(px, d.x * c.radius, 1e-4f);
        EXPECT_EQ(m.m[2][0], d.x); // local z is the cell's centre direction
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                float dot = 0.0f;
                for (int k = 0; k < 3; ++k)
                    dot += m.m[i][k] * m.m[j][k];
                EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
            }
        EXPECT_LT(IdentityError(v->systemInverse, v->system), 1e-4f);
        EXPECT_LT(IdentityError(v->system, v->systemInverse), 1e-4f);
        // Again on the same cell: the reference vector keeps the frame defined and the same.
        const Math::Matrix4 first = v->system;
        v->UpdateSystem();
        EXPECT_LT(IdentityError(v->systemInverse, v->system), 1e-4f);
        // Asked for separately because comparisons with NaN are false: std::max in IdentityError
        // would keep its old value and not show it.
        EXPECT_FALSE(std::isnan(v->system.m[0][0]));
        EXPECT_EQ(v->system.m[3][0], first.m[3][0]);
    }
    // A move: local y points back towards the previous position.
    auto v = Make(Cell{777, 0}, Parts().hoverbase, Parts().cannon);
    v->UpdateSystem();
    const Math::TVec3<float> before{v->system.m[3][0], v->system.m[3][1], v->system.m[3][2]};
    v->SetLocation(Cell{Beside(777), 0});
    v->UpdateSystem();
    const Math::TVec3<float> after{v->system.m[3][0], v->system.m[3][1], v->system.m[3][2]};
    // Only the sign of the projection on row 1 is checked. A positive value means local y points
    // into the half-space of the old position; the exact angle is left open.
    const Math::TVec3<float> back = before - after;
    EXPECT_GT(back.x * v->system.m[1][0] + back.y * v->system.m[1][1] + back.z * v->system.m[1][2], 0.0f);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Valid stacks run from 0 to 10891, so this is the first index past the end. SetLocation takes
    // it without complaint, and the range check fires only when the frame is computed.
    v->SetLocation(Cell{10892, 0});
    EXPECT_DEATH(v->UpdateSystem(), "\\(location.stackID\\)<\\(Grid::LowSetup::GridType::CellCount\\) \\(with "
                                    "location.stackID='10892' and Grid::LowSetup::GridType::CellCount='10892'\\)");
}

TEST_F(MobileEntityTest, OnlyAnUncontrolledBombExplodesWhenTheRuleIsOn)
{
    // An explosion needs a bomb, an uncontrolled removal and the rule switched on. The first case
    // has all three, and each of the others drops exactly one.
    const struct {
        const char* name;
        bool bomb;
        Objects::RemovalType type;
        bool rule;
        std::size_t explosions;
    } cases[] = {
        {"bomb, uncontrolled", true, Objects::RemovalType::UncontrolledExplosion, true, 1},
        {"bomb, controlled", true, Objects::RemovalType::ControlledExplosion, true, 0},
        {"bomb, rule off", true, Objects::RemovalType::UncontrolledExplosion, false, 0},
        {"cannon, uncontrolled", false, Objects::RemovalType::UncontrolledExplosion, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded service calls pile up across cases, and the count below must cover this
        // removal alone.
        services.records.clear();
        // Set before the removal, since OnRemoval is where the rule takes effect.
        Objects::GetRuleValues().bombsExplodeWhenDestroyed = c.rule;
        auto v = Make(Cell{1234, -3}, Parts().heavyBase, c.bomb ? Parts().bomb : Parts().cannon);
        float t = 0.625f;
        v->OnRemoval(c.type, t);
        ASSERT_EQ(services.records.size(), c.explosions);
        if (c.explosions) {
            const auto& r = services.records[0];
            EXPECT_EQ(r.service, "QueueExplosion");
            EXPECT_EQ(r.cell, (Cell{1234, -3}));
            EXPECT_EQ(r.radius, 4.0f);
            EXPECT_EQ(r.damage, 14);
            // The time given to OnRemoval reaches the queued explosion unchanged.
            EXPECT_EQ(r.time, 0.625f);
        }
    }
}

class MobileSanity : public MobileEntityTest {
protected:
    // An empty text means that no check failed.
    static std::string Inconsistency() { return Objects::FindMobileEntityInconsistency().c_str(); }
    /// unit as the insertion leaves it: listed, registered, alive, booked by its owner.
    void Insert()
    {
        // Four records have to agree for a unit in the world: its own flag, the vehicle list, the
        // id map and its owner's list. The tests below upset one of them at a time.
        unit->isInserted = true;
        Objects::vehicles.push_back(unit);
        Objects::idMap.SetNew(unit->id, unit);
        owner->activeMobiles.push_back(unit);
    }
};

TEST_F(MobileSanity, TheReportingFormNamesTheFirstFailedCheck)
{
    // The unit exists but is in neither world list yet, so there is nothing to check.
    EXPECT_EQ(Inconsistency(), "");
    Insert();
    EXPECT_EQ(Inconsistency(), "");
    const std::string name = unit->GetName().c_str();

    unit->health = 0;
    EXPECT_EQ(Inconsistency(),
              "v->health > 0 (with v->GetName()='" + name + "') evaluates to false");
    // Each disturbance is undone before the next, because only the first failed check is reported
    // and an older one could hide the new one.
    unit->health = 5;
    owner->activeMobiles.clear();
    EXPECT_EQ(Inconsistency(),
              "v->owner->HasActiveMobile(v) (with v->GetName()='" + name + "' and v->owner->GetName()='owner') "
              "evaluates to false");
    owner->activeMobiles.push_back(unit);
    Objects::idMap.Unset(unit->id);
    EXPECT_EQ(Inconsistency(),
              "GetEntity(v->id) == v (with v->GetName()='" + name + "') evaluates to false");

    // A stored unit without a hangar.
    Objects::idMap.SetNew(unit->id, unit);
    // The unit changes from the world's list to the stored one, and its flag is dropped to match.
    // Its id is registered again above, so the missing hangar is what gets reported.
    Objects::vehicles.clear();
    Objects::storedMobileEntities.push_back(unit);
    unit->isInserted = false;
    EXPECT_EQ(Inconsistency(), "hangar (with v->GetName()='" + name + "') evaluates to false");
}

TEST_F(MobileSanity, TheFatalFormEndsTheProgramOnTheSameText)
{
    Insert();
    Objects::CheckMobileEntitySanity(); // sound: nothing happens
    unit->isInserted = false;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is a regular expression, hence the escaped parentheses. It stops before the
    // unit's name, so the test does not depend on it.
    EXPECT_DEATH(Objects::CheckMobileEntitySanity(), "v->isInserted \\(with v->GetName\\(\\)='");
}

} // namespace
