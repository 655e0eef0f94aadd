// stateCheck_test.cpp - the fingerprint of an entity: what a capture holds for each kind of
// entity, the exact lines a changed entity gives when the capture is executed, the ring queues'
// counts, and the round commit filing one capture per entity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/program/mainLoop.h"
#include "shared/objects/constName.h"
#include "shared/objects/hangar.h"
#include "shared/objects/vehicleJob.h"
#include "tests/server/journal/journalScene.h"

namespace JournalTest {
namespace {

using namespace Journal::Round;
using Strings = std::vector<std::string>;

// Builds an EntityStateCheck from a live entity, changes the entity, then executes the check and
// compares the log lines with the exact text expected. A capture holds copied values, so it must
// be taken before the change, and each field that differs gives one line. The helpers queue dig
// jobs and collect those lines from the scene's global log. The last test follows the same
// captures through a round commit, where they are filed in the entities' strands just before the
// journal is cleared.
class StateCheckTest : public JournalScene {
protected:
    /// The verification lines of executing check on entity; each must be (Common, 0) with
    /// neither entity nor connection.
    Strings Verify(EntityStateCheck& check, const std::shared_ptr<Objects::WorldEntity>& entity)
    {
        // Without this, lines from an earlier check or from setting up the entity would be counted
        // as well.
        Records().clear();
        check.Execute(entity);
        Strings lines;
        for (const Record& r : Records()) {
            // Other messages may be logged during the check. Only verification lines are held to
            // the rules below and returned.
            if (r.text.find(": Verification failed ") == std::string::npos)
                continue;
            EXPECT_EQ(r.type.severity, Logging::Severity::Common) << r.text;
            EXPECT_EQ(r.type.kind, 0) << r.text;
            EXPECT_FALSE(r.withEntity) << r.text;
            EXPECT_FALSE(r.withConnection) << r.text;
            lines.push_back(r.text);
        }
        return lines;
    }
    /// A dig job queued at cell for the unit, owing minerals.
    static void QueueDig(Objects::MobileEntity& unit, const Cell& cell, std::int32_t minerals = 0)
    {
        const auto job = Objects::VehicleJob::FindJobPrototype(Objects::MakeConstName("DIGD"))->CreateBlank();
        job->Prepare(unit);
        // Set after Prepare, so that the amount a capture sees is the one the test asked for.
        job->resourceCostLeft = minerals;
        // A failing ASSERT leaves only this helper, not the calling test, which would go on with a
        // shorter queue.
        ASSERT_TRUE(unit.RegisterNewJob(job, cell));
    }
    static std::string Name(const Objects::WorldEntity& e) { return e.GetName().c_str(); }
    static std::string Text(const Cell& c) { return c.ToString().c_str(); }
};

// The unit, plant and tower each have something queued, so the check has to match real counts and
// targets and not just defaults.
TEST_F(StateCheckTest, AnUnchangedEntityLogsNothing)
{
    auto unit = AddVehicle();
    QueueDig(*unit, Near(0), 7);
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    Queue(*plant, 2);
    auto tower = AddTower(Parts().cannon, Near(5));
    ASSERT_TRUE(tower->QueueAttack(Near(4), false));
    for (const std::shared_ptr<Objects::WorldEntity>& e : std::vector<std::shared_ptr<Objects::WorldEntity>>{unit, plant, tower}) {
        SCOPED_TRACE(Name(*e));
        EntityStateCheck check(*e);
        EXPECT_EQ(Verify(check, e), Strings{});
    }
}

TEST_F(StateCheckTest, AUnitMovedOneCellLogsItsLocationOnly)
{
    auto unit = AddVehicle();
    EntityStateCheck check(*unit);
    Objects::MobilePlacementResult result = Objects::MobilePlacementResult::PlacementOkay;
    unit->PlaceExactlyAt(result, Near(0), 0.0f, 0.0f, false, true, false);
    // Stops here if the placement was refused, since an unmoved unit would make the missing line
    // look like a fault of the check.
    ASSERT_EQ(unit->location, Near(0));
    // The label in the line is the compared expression itself, here location.ToString(), followed
    // by the old and the new value.
    EXPECT_EQ(Verify(check, unit), Strings{Name(*unit) + ": Verification failed location.ToString(): " + Text(Cell{site, 0}) +
                                           " expected, but found " + Text(Near(0))});
}

TEST_F(StateCheckTest, AUnitWhoseOnlyTaskFinishedLogsItsQueue)
{
    auto unit = AddVehicle();
    QueueDig(*unit, Near(0), 12);
    EntityStateCheck check(*unit);
    // A queued dig job at the front gives mode 3, and the minerals it still owes are captured with
    // it.
    EXPECT_EQ(check.nextTaskMode, 3);
    EXPECT_EQ(check.taskListLength, 1u);
    EXPECT_EQ(check.jobMineralsLeft, 12);
    unit->EraseFirstTask();
    const std::string name = Name(*unit);
    // The lines are compared in order as well as in text. Finishing the one task changes four
    // captured fields, with the minerals going from 12 to 0; location and health are unchanged and
    // give no line.
    EXPECT_EQ(Verify(check, unit), (Strings{
                                       name + ": Verification failed (int)nextTaskMode: 3 expected, but found 0",
                                       name + ": Verification failed jobMineralsLeft: 12 expected, but found 0",
                                       name + ": Verification failed taskListLength: 1 expected, but found 0",
                                       name + ": Verification failed nextTaskFocus.ToString(): " + Text(Near(0)) +
                                           " expected, but found " + Text(Cell::Invalid),
                                   }));
}

// The focus and length come from a different source for each kind: a plant gives its directed
// point and its production count, a tower the target and count of its attacks, and an idle unit an
// invalid cell and 0.
TEST_F(StateCheckTest, WhatEachKindOfEntityCaptures)
{
    auto store = AddStructure<Objects::VehicleStore>(Near(2));
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    Queue(*plant, 3);
    Cell point = Near(4);
    // The point is set separately from production, so the plant reports Near(4) with a length of
    // 3.
    ASSERT_TRUE(plant->DirectTo(0, ArrayRef<Cell>(&point, 1), false, false));
    auto tower = AddTower(Parts().cannon, Near(5));
    // Near(1) is queued before Near(0), which shows that the focus is the front of the queue and
    // not the newest attack.
    ASSERT_TRUE(tower->QueueAttack(Near(1), false));
    ASSERT_TRUE(tower->QueueAttack(Near(0), false));
    auto unit = AddVehicle();
    // A nonzero level, so that the comparison in the loop does not rest on zeros alone.
    unit->empDamageLevel = 2;
    const struct {
        std::shared_ptr<Objects::WorldEntity> entity;
        Cell focus;
        std::uint64_t length;
        std::int32_t mode;
        bool enabled;
    } cases[] = {
        // Neither a working structure, a tower nor a producer.
        {store, Cell::Invalid, 0, 0, true},
        {plant, Near(4), 3, 0, plant->isEnabled},
        {tower, Near(1), 2, 8, tower->isEnabled},
        {unit, Cell::Invalid, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(*c.entity));
        const EntityStateCheck check(*c.entity);
        EXPECT_EQ(check.location, c.entity->location);
        EXPECT_EQ(check.health, c.entity->health);
        EXPECT_EQ(check.empDamageLevel, c.entity->empDamageLevel);
        EXPECT_EQ(check.nextTaskFocus, c.focus);
        EXPECT_EQ(check.taskListLength, c.length);
        EXPECT_EQ(check.nextTaskMode, c.mode);
        EXPECT_EQ(check.storedMinerals, 0);
        EXPECT_EQ(check.jobMineralsLeft, 0);
        EXPECT_EQ(check.enabled, c.enabled);
    }
}

// Storing a unit switches it off, and that is the one line expected, so no other captured field
// may change when it is stored.
TEST_F(StateCheckTest, AUnitStoredAfterTheCaptureLogsItsEnabledState)
{
    auto store = AddStructure<Objects::VehicleStore>(Near(2));
    auto unit = std::make_shared<Objects::Vehicle>(ada, Near(1), &Parts().hoverbase, &Parts().cannon);
    float time = 0.0f;
    Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(unit), time, false, true);
    EntityStateCheck check(*unit);
    EXPECT_TRUE(check.enabled);
    ASSERT_TRUE(store->TryStore(unit, time));
    EXPECT_EQ(Verify(check, unit), Strings{Name(*unit) + ": Verification failed isEnabled: true expected, but found false"});
}

// The length must be the number of tasks in the ring, whatever the positions of its head and tail.
TEST_F(StateCheckTest, RingQueuesCountTheirTasks)
{
    // A unit's queue whose tail has wrapped round behind its head.
    auto unit = AddVehicle();
    for (std::uint32_t k = 0; k < 3; ++k)
        QueueDig(*unit, Near(k));
    unit->EraseFirstTask();
    unit->EraseFirstTask();
    QueueDig(*unit, Near(3));
    QueueDig(*unit, Near(4));
    // Confirms that the queue really has wrapped. Three tasks in, two out and two more in leave 3,
    // with Near(2) at the front, while tail minus head would give a wrong count.
    ASSERT_LT(unit->myTasks.TailIndex(), unit->myTasks.HeadIndex());
    EXPECT_EQ(EntityStateCheck(*unit).taskListLength, 3u);
    EXPECT_EQ(EntityStateCheck(*unit).nextTaskFocus, Near(2));

    // A queue of 16 tasks, the order limit, and a tower's full attack queue.
    auto full = AddVehicle(Near(5));
    // The targets repeat after four cells, as k % 4 shows; tasks with the same target still count
    // separately.
    for (std::uint32_t k = 0; k < 16; ++k)
        QueueDig(*full, Near(k % 4));
    EXPECT_EQ(EntityStateCheck(*full).taskListLength, 16u);
    // Placed on layer 3 because the first unit already stands on layer 0 of the site.
    auto tower = AddTower(Parts().cannon, Cell{site, 3});
    for (std::uint64_t k = 0; k < Objects::Tower::maxQueuedAttacks; ++k)
        ASSERT_TRUE(tower->QueueAttack(Near(static_cast<std::uint32_t>(k % 4)), false));
    // When a ring is full its head and tail can meet, which must read as 16 and not as empty.
    EXPECT_EQ(EntityStateCheck(*tower).taskListLength, 16u);
}

// After the commit the strands are gone, so the test looks into them from inside the commit by
// overriding the step that clears the journal.
TEST_F(StateCheckTest, TheRoundCommitFilesOneCapturePerEntityBeforeClearing)
{
    auto unit = AddVehicle();
    auto plant = AddStructure<Objects::VehiclePlant>(Near(3));
    struct Services : Server::LoopServices {
        void ClearJournal() override
        {
            for (const auto* e : entities)
                kinds.push_back(Kinds(GetEntityStrand(*e)));
            // The real clearing still has to run, or the final check for an empty journal would
            // fail.
            Server::LoopServices::ClearJournal();
        }
        // Plain pointers, valid because the test holds the owning unit and plant until after the
        // commit.
        std::vector<const Objects::WorldEntity*> entities;
        std::vector<Strings> kinds;
    } services;
    services.entities = {unit.get(), plant.get()};
    Evolver::RegisterEvolvers();
    Evolver::Abstract* saved = Evolver::active;
    Evolver::active = &Evolver::KelmiteInstance();
    Server::SystemClock clock;
    Server::MainLoop loop(clock, services);
    loop.CommitRound();
    // One entry per entity also shows that the clearing step ran once: a second run would have
    // added two more.
    EXPECT_EQ(services.kinds, (std::vector<Strings>{{"EntityStateCheck"}, {"EntityStateCheck"}}));
    EXPECT_EQ(current().factionStrands.Count(), 0u);
    // The phase and the evolver are global and outlive the test, so both are set back.
    RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
    Evolver::active = saved;
}

} // namespace
} // namespace JournalTest
