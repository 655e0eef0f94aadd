// Vehicles: the answers derived from chassis and tool, placement (falls within the chassis'
// drop, the fall in the own stack, occupied targets, staying put), the terrain-change
// re-placement, the surface placement of a new vehicle, and the direct-to and attack orders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/objects/insertRemove.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/vehicleJob.h"
#include "support/objects/testJob.h"
#include "support/objects/logCapture.h"
#include "vehicleScene.h"

namespace {

using ObjectsTest::Result;
using Objects::Cell;
using Task = Objects::MobileEntity::Task;

// The tests here run vehicles against hand-made voxel ground and check four things together: the
// returned result, the vehicle's own location and time, what the grid lookup finds, and which
// events or log texts were recorded. Each test first lays its ground with FlatStack, then takes a
// vehicle from Make when the grid does not matter or from Place when others must find it. Place
// does not look at the ground, so a test can leave a vehicle floating or buried and let the next
// call settle it. Events pile up in the fixture's records, so a test with several phases clears
// them in between.
class VehicleTest : public ObjectsTest::VehicleScene {
protected:
    /// The motion events recorded so far.
    std::vector<ObjectsTest::WorldEventRecord> Motions() const
    {
        // Copies in recording order, so a result taken earlier stays as it was when more events
        // arrive.
        std::vector<ObjectsTest::WorldEventRecord> out;
        for (const auto& r : events.records)
            if (r.hook == "SignalMotion")
                out.push_back(r);
        return out;
    }
    // Compares the whole text of a record, not a part of it; rewording a log message in the engine
    // therefore breaks the tests that ask for it.
    static bool Logged(const ObjectsTest::LogCapture& log, const std::string& text)
    {
        for (const auto& r : log.records)
            if (r.text == text)
                return true;
        return false;
    }

    const std::uint32_t home = 5000; ///< the vehicle's stack: ground up to layer 5
    const std::uint32_t other = 3000; ///< another stack, far off: ground up to layer -1
};

TEST_F(VehicleTest, AnswersComeFromChassisAndTool)
{
    const auto v = Make(Cell{home, 0}, Parts().hoverbase, Parts().artillery);
    EXPECT_EQ(v->GetTypeCode(), Objects::TypeCode::Vehicle);
    EXPECT_EQ(v->GetTypeName(), Objects::Component::CombinedTypeName(&Parts().hoverbase, &Parts().artillery));
    EXPECT_EQ(v->GetCost(), Parts().hoverbase.cost + Parts().artillery.cost);
    EXPECT_EQ(v->GetSpeed(), Objects::Component::CombinedSpeed(Parts().hoverbase, Parts().artillery, 0));
    EXPECT_EQ(v->GetWorkRate(Objects::WorkDigging), 0);
    // The shift is read from the chassis alone, at index 3 for building work; the tool has no part
    // in it, unlike cost and speed, which combine both.
    EXPECT_EQ(v->GetActionCostShift(Objects::WorkBuilding), Parts().hoverbase.actionCostShift[3]);
    EXPECT_FALSE(v->RefillsMovement());
    EXPECT_TRUE(v->IsVehicle());
    float mount = 0.0f;
    // The vehicle is its own turret: the pointer returned must be the TurretBase part of this same
    // object. The mount height comes back through the reference argument.
    EXPECT_EQ(v->GetTurret(mount).get(), static_cast<Objects::TurretBase*>(v.get()));
    EXPECT_EQ(mount, Parts().hoverbase.turretHeight);
    EXPECT_EQ(v->GetToolID(), Parts().artillery.id);
    // Neither owner nor cell matters to the copy here; what must carry over is the chassis and the
    // turret.
    const auto copy = std::dynamic_pointer_cast<Objects::Vehicle>(v->Instantiate(nullptr, Cell{1, 1}, 0.0f));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->chassis, v->chassis);
    EXPECT_EQ(copy->turret, v->turret);
    // Finishing adds 0.001 to the time passed in, 0.5 to 0.501, and the same value is both
    // returned and kept as the vehicle's time.
    EXPECT_FLOAT_EQ(v->OnConstructionFinished(0.5f), 0.501f);
    EXPECT_FLOAT_EQ(v->time, 0.501f);
    // In this style the child process runs the test again from its start up to the death
    // statement, so everything above it has to be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The owner is null in both calls, yet the expected message names the missing part, so it is
    // the part that stops the construction. The brackets are escaped because the text is a regular
    // expression.
    EXPECT_DEATH(Objects::Vehicle(nullptr, Cell{1, 1}, nullptr, &Parts().cannon), "\\[base\\] evaluates to false");
    EXPECT_DEATH(Objects::Vehicle(nullptr, Cell{1, 1}, &Parts().hoverbase, nullptr), "\\[turret\\] evaluates to false");
}

TEST_F(VehicleTest, PlacementResultNames)
{
    EXPECT_STREQ(Objects::MobilePlacementResultName(0), "PlacementOkay");
    EXPECT_STREQ(Objects::MobilePlacementResultName(5), "PlacementFailedMobileDestroyed");
    // 6 is the last valid value; 7 and -1 test the first step outside at either end. The numbers
    // are written out, so reordering the enumeration shows up here.
    EXPECT_STREQ(Objects::MobilePlacementResultName(6), "EnteredStructure");
    EXPECT_STREQ(Objects::MobilePlacementResultName(7), "<Invalid Enumeration Value>");
    EXPECT_STREQ(Objects::MobilePlacementResultName(-1), "<Invalid Enumeration Value>");
}

TEST_F(VehicleTest, AFallIntoAnotherStackLandsOnlyWithinTheChassisDrop)
{
    FlatStack(home, 6);
    FlatStack(other, 0);
    // The ground of the target stack ends at layer 0, so height is also the number of layers to
    // fall. A refused fall leaves the vehicle in its old cell, so the column at names home for the
    // first case and other for the rest.
    const struct {
        std::int32_t height;
        Result result;
        Cell at;
        std::size_t motions; ///< a step without fall and delay warps instead
    } cases[] = {
        {6, Result::PlacementFailedHarmfulOrBlocked, Cell{home, 6}, 0}, // 6 layers: beyond maxDrop -5
        {5, Result::PlacementOkayFellDown, Cell{other, 0}, 1},          // 5 layers: lands
        {0, Result::PlacementOkay, Cell{other, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        // Without this the vehicle that landed in the second case would still occupy the target of
        // the third and obstruct it.
        Objects::vehicleGrid.Clear();
        events.records.clear();
        const auto v = Place(Cell{home, 6}, Parts().hoverbase, Parts().cannon);
        // Starts with a value that no case expects, so a call that forgets to write the result
        // fails the comparison.
        Result r = Result::EnteredStructure;
        v->PlaceExactlyAt(r, Cell{other, c.height}, 0.0f, 0.0f, true, true, false);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(v->location, c.at);
        EXPECT_EQ(Objects::GetVehicle(c.at), v);
        EXPECT_EQ(Motions().size(), c.motions);
    }
}

TEST_F(VehicleTest, AFallInsideTheOwnStackBeyondTheDropLeavesTheVehicleToBeDestroyed)
{
    FlatStack(home, 6);
    const auto v = Place(Cell{home, 6}, Parts().hoverbase, Parts().cannon);
    // Must come after Place: the vehicle stays at layer 6 while its support drops to layer 0, a
    // fall of 6 where the chassis allows 5. A fall into another stack would be refused, but here
    // there is no old position to keep, so the vehicle is moved down and the result tells the
    // caller to destroy it.
    FlatStack(home, 0); // the ground under it vanished
    ObjectsTest::LogCapture log;
    Result r = Result::PlacementOkay;
    v->PlaceExactlyAt(r, v->location, 0.25f, 0.0f, true, true, false);
    EXPECT_EQ(r, Result::PlacementFailedMobileDestroyed);
    EXPECT_EQ(v->location, (Cell{home, 0}));
    EXPECT_EQ(Objects::GetVehicle(Cell{home, 0}), v);
    EXPECT_FALSE(Objects::GetVehicle(Cell{home, 6}));
    const auto motions = Motions();
    ASSERT_EQ(motions.size(), 1u);
    EXPECT_EQ(motions[0].from, (Cell{home, 6}));
    EXPECT_EQ(motions[0].to, (Cell{home, 0}));
    ASSERT_EQ(motions[0].numbers.size(), 2u);
    // The second number is the end of the motion: start 0.25 plus 0.1 for each of the 6 layers
    // gives 0.85, which also becomes the vehicle's time.
    EXPECT_FLOAT_EQ(motions[0].numbers[1], 0.25f + 6 * 0.1f);
    EXPECT_FLOAT_EQ(v->time, 0.25f + 6 * 0.1f);
    EXPECT_TRUE(Logged(log, "Unable to relocate here. Vehicle destroyed."));
    EXPECT_TRUE(v->isInsertedIntoGrid); // never removed by the placement
}

TEST_F(VehicleTest, StayingOnFirmGroundIsNoMotion)
{
    FlatStack(home, 6);
    const auto v = Place(Cell{home, 6}, Parts().hoverbase, Parts().cannon);
    v->time = 0.125f;
    // A failure as the starting value proves that the call writes PlacementOkay even when nothing
    // moves.
    Result r = Result::PlacementFailedHarmfulOrBlocked;
    v->PlaceExactlyAt(r, v->location, 0.5f, 0.0f, true, true, false);
    EXPECT_EQ(r, Result::PlacementOkay);
    EXPECT_TRUE(events.records.empty());
    // The 0.5 passed as the first time has no effect without a motion. The times used here are
    // exact in binary, so plain equality is enough.
    EXPECT_EQ(v->time, 0.125f);
    EXPECT_EQ(v->changeFlags, 0u);
    // The placement time only ever raises the vehicle's time.
    v->PlaceExactlyAt(r, v->location, 0.0f, 0.75f, true, true, false);
    EXPECT_EQ(v->time, 0.75f);
}

TEST_F(VehicleTest, AnOccupiedTargetIsObstructedForLongerWhenItsVehicleStays)
{
    FlatStack(home, 6);
    FlatStack(other, 0);
    const auto v = Place(Cell{home, 6}, Parts().hoverbase, Parts().cannon);
    const auto occupant = Place(Cell{other, 0}, Parts().heavyBase, Parts().cannon);
    Result r = Result::PlacementOkay;
    v->PlaceExactlyAt(r, Cell{other, 0}, 0.0f, 0.0f, true, true, false);
    // The occupant has no task yet, so nothing suggests that the cell will become free.
    EXPECT_EQ(r, Result::PlacementFailedPermanentlyObstructed);
    Cell away{Beside(other), 0};
    // The task is queued but not run in this test. Having the move pending is enough to turn the
    // obstruction from permanent into temporary, while the occupant still stands in its cell.
    Task move("Move To", ArrayRef<Cell>(&away, 1), false, Task::Move, 0);
    occupant->AppendTask(move);
    v->PlaceExactlyAt(r, Cell{other, 0}, 0.0f, 0.0f, true, true, false);
    EXPECT_EQ(r, Result::PlacementFailedTemporarilyObstructed);
    EXPECT_EQ(v->location, (Cell{home, 6}));
    EXPECT_EQ(Objects::GetVehicle(Cell{other, 0}), occupant);
    // Neither refusal, nor the queued task, may leave an event behind.
    EXPECT_TRUE(events.records.empty());
}

TEST_F(VehicleTest, ABlockedOrDeadPlacementChangesNothing)
{
    FlatStack(home, 6);
    FlatStack(other, 3);
    const auto v = Place(Cell{home, 6}, Parts().hoverbase, Parts().cannon);
    Result r = Result::PlacementOkay;
    v->PlaceExactlyAt(r, Cell{other, 2}, 0.0f, 0.0f, true, true, false); // inside the ground
    EXPECT_EQ(r, Result::PlacementFailedHarmfulOrBlocked);
    EXPECT_EQ(v->location, (Cell{home, 6}));
    // The next target, layer 3, lies right on top of the ground, so the refusal that follows can
    // come only from the missing health.
    v->health = 0;
    r = Result::PlacementOkay;
    v->PlaceExactlyAt(r, Cell{other, 3}, 0.0f, 0.5f, true, true, false);
    EXPECT_EQ(r, Result::PlacementFailedHarmfulOrBlocked);
    // The placement time of 0.5 is not taken over either: a dead vehicle is refused before its
    // time is raised.
    EXPECT_EQ(v->time, 0.0f);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last two flags are now false, true instead of true, false, and the same refusal aborts
    // the program. The abort happens in a child process, so r and v are unchanged here afterwards.
    EXPECT_DEATH(v->PlaceExactlyAt(r, Cell{other, 3}, 0.0f, 0.0f, false, false, true), "Critical abort");
    // Health is restored so that the second abort is due to the buried target and not to the dead
    // vehicle.
    v->health = 10;
    EXPECT_DEATH(v->PlaceExactlyAt(r, Cell{other, 2}, 0.0f, 0.0f, false, false, true), "Critical abort");
}

TEST_F(VehicleTest, AStepWithoutDurationWarpsAndAConstructionCountRestarts)
{
    FlatStack(home, 0);
    FlatStack(Beside(home), 0);
    const auto v = Place(Cell{home, 0}, Parts().hoverbase, Parts().cannon);
    // Any value but 0 would do; it shows that a completed move resets the count.
    v->constructionRoundCounter = 3;
    ObjectsTest::LogCapture log;
    Result r = Result::PlacementFailedHarmfulOrBlocked;
    const Cell next{Beside(home), 0};
    v->PlaceExactlyAt(r, next, 0.0f, 0.0f, true, true, false);
    EXPECT_EQ(r, Result::PlacementOkay);
    EXPECT_EQ(Objects::GetVehicle(next), v);
    EXPECT_TRUE(Motions().empty());
    EXPECT_TRUE(Logged(log, "Time cost is 0. Warping mobile entity at time 0"));
    EXPECT_TRUE(Logged(log, "Motion completed"));
    EXPECT_EQ(v->changeFlags, Objects::ChangeFlag::Moved | Objects::ChangeFlag::Queue);
    EXPECT_EQ(v->constructionRoundCounter, 0);
    // A silent placement moves frame and time only.
    events.records.clear();
    // The fifth argument is false this time: the vehicle moves back and its time reaches 0.5, but
    // no event is recorded.
    v->PlaceExactlyAt(r, Cell{home, 0}, 0.5f, 0.0f, false, true, false);
    EXPECT_EQ(r, Result::PlacementOkay);
    EXPECT_TRUE(events.records.empty());
    EXPECT_FLOAT_EQ(v->time, 0.5f);
    EXPECT_TRUE(Logged(log, "Silent motion completed"));
}

TEST_F(VehicleTest, ATerrainChangePlacesTheVehiclesThereAgainButNotTheExcepted)
{
    FlatStack(home, -2); // the ground sank by two layers
    const auto v = Place(Cell{home, 0}, Parts().hoverbase, Parts().cannon);
    // Stands in the same stack one layer higher, without support. Were it not excepted, it would
    // fall too, and the count of one motion below would fail.
    const auto except = Place(Cell{home, 1}, Parts().hoverbase, Parts().cannon);
    ObjectsTest::LogCapture log;
    Objects::HandleTerrainChange(Cell{home, 0}, 0.25f, except.get());
    EXPECT_EQ(v->location, (Cell{home, -2}));
    EXPECT_EQ(Objects::GetVehicle(Cell{home, -2}), v);
    EXPECT_EQ(except->location, (Cell{home, 1}));
    EXPECT_EQ(Objects::GetVehicle(Cell{home, 1}), except);
    // Has to be asked before the second phase, which uses the same log and does produce this text.
    EXPECT_FALSE(Logged(log, "Cleared terrain to make space for vehicle"));
    ASSERT_EQ(Motions().size(), 1u);
    EXPECT_FLOAT_EQ(Motions()[0].numbers[0], 0.25f); // from the change's time

    // Terrain put into a vehicle's cell is cleared for it.
    FlatStack(other, 1);
    // FlatStack with top 1 fills layer 0, so the vehicle is entered inside solid ground. The
    // terrain gives way and the vehicle keeps its cell.
    const auto buried = Place(Cell{other, 0}, Parts().hoverbase, Parts().cannon);
    Objects::HandleTerrainChange(Cell{other, 0}, 0.0f, nullptr);
    EXPECT_TRUE(Logged(log, "Cleared terrain to make space for vehicle"));
    EXPECT_TRUE(Grid::world.IsClear(Cell{other, 0}));
    EXPECT_EQ(buried->location, (Cell{other, 0}));
}

/// Records the removals asked of the world.
struct RemovalRecorder : Objects::World {
    // Records the request and does nothing else: the entity stays in its grid and time is left as
    // it came in. Tests can therefore still look at the vehicle where it fell.
    void Remove(const std::shared_ptr<Objects::WorldEntity>& entity, Objects::RemovalType type, float& time, bool,
                bool) override
    {
        removed.push_back(entity);
        types.push_back(type);
        times.push_back(time);
    }
    // The three lists grow together, so the same index in each belongs to one removal.
    std::vector<std::shared_ptr<Objects::WorldEntity>> removed;
    std::vector<Objects::RemovalType> types;
    std::vector<float> times;
};

TEST_F(VehicleTest, ATerrainChangeDestroysAVehicleThatFellTooFar)
{
    RemovalRecorder world;
    // Declared after the recorder, so it is destroyed first and the recorder outlives its
    // installation.
    Objects::ScopedWorld installed(world);
    FlatStack(home, -6); // six layers below a Hoverbase (maxDrop -5)
    const auto v = Place(Cell{home, 0}, Parts().hoverbase, Parts().cannon);
    // This flag marks the vehicle as part of the world and decides who is removed: both vehicles
    // fall 6 layers, but the second one lacks it.
    v->isInserted = true;
    const auto stored = Place(Cell{home, 1}, Parts().hoverbase, Parts().cannon); // not in the world
    Objects::HandleTerrainChange(Cell{home, 0}, 0.0f, nullptr);
    ASSERT_EQ(world.removed.size(), 1u);
    EXPECT_EQ(world.removed[0], v);
    EXPECT_EQ(world.types[0], Objects::RemovalType::UncontrolledExplosion);
    // The removal is dated to the end of the fall: start 0.0 plus 6 layers at 0.1 each.
    EXPECT_FLOAT_EQ(world.times[0], 0.6f);
    EXPECT_EQ(v->location, (Cell{home, -6}));
    EXPECT_EQ(stored->location, (Cell{home, -5})); // fell as far, onto v; not in the world: not removed
}

TEST_F(VehicleTest, ANavalVehicleGetsWaterBelowIt)
{
    FlatStack(home, 0);
    const auto boat = Place(Cell{home, 0}, Parts().catamaranBase, Parts().cannon);
    ObjectsTest::LogCapture log;
    Objects::HandleTerrainChange(Cell{home, 0}, 0.0f, nullptr);
    EXPECT_TRUE(Logged(log, "Cleared terrain to make water for naval vehicle"));
    // The water must reach every fine column of the stack, not just one. Voxel indices are shifted
    // by 16, so layer -1, directly below the boat, is index 15.
    const Grid::TLowColumns c = Grid::LowColumns(Cell{home, 0});
    for (std::uint32_t k = 0; k < c.count; ++k)
        EXPECT_EQ(Grid::world[c.cell[k]][-1 + 16].content, Grid::CellStack::CompactCell::Water);
    EXPECT_EQ(boat->location, (Cell{home, 0}));
    EXPECT_EQ(Objects::GetVehicle(Cell{home, 0}), boat);
}

TEST_F(VehicleTest, PositionOnTopLandsOnTheSurfaceAndKeepsOnlyTheOnMoveJob)
{
    FlatStack(home, 4);
    // Starts 8 layers above the surface and outside the grid; the landing takes the stack from the
    // cell passed in and finds the layer itself, so 12 becomes 4.
    const auto v = Make(Cell{home, 12}, Parts().heavyBase, Parts().terraformer);
    Cell c{home, 4};
    Task move("Move To", ArrayRef<Cell>(&c, 1), false, Task::Move, 0);
    v->AppendTask(move);
    const auto job = std::make_shared<ObjectsTest::TestJob>(21, false, 0);
    v->onMoveJob = job;
    v->PositionOnTop(Cell{home, 12});
    EXPECT_EQ(v->location, (Cell{home, 4}));
    EXPECT_TRUE(v->myTasks.IsEmpty());
    EXPECT_EQ(v->onMoveJob, job);
    EXPECT_FALSE(v->isInsertedIntoGrid); // no grid update
    EXPECT_TRUE(events.records.empty());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With top 16 all 32 layers from -16 to 15 are filled, leaving no clear voxel to stand on.
    FlatStack(other, 16); // solid to the top: no surface
    EXPECT_DEATH(v->PositionOnTop(Cell{other, 0}), "\\[h != badHeight\\] evaluates to false");
}

TEST_F(VehicleTest, AttacksGatherInOneTask)
{
    const auto v = Make(Cell{home, 0}, Parts().hoverbase, Parts().artillery);
    EXPECT_TRUE(v->EnqueueAttack(Cell{Beside(home, 0), 0}));
    EXPECT_TRUE(v->EnqueueAttack(Cell{Beside(home, 1), 0}));
    ASSERT_EQ(v->myTasks.Count(), 1u);
    // Refers into the queue itself, so it is read before further tasks are appended below.
    const Task& t = v->myTasks.First();
    EXPECT_EQ(t.name, "Attack Position");
    EXPECT_TRUE(t.IsAttack());
    ASSERT_EQ(t.focus.Count(), 2u);
    // The second attack became another focus of the existing task, in order of the calls, instead
    // of a task of its own.
    EXPECT_EQ(t.focus[1].cell, (Cell{Beside(home, 1), 0}));
    EXPECT_TRUE(v->HasPendingAttack());
    EXPECT_EQ(v->changeFlags, Objects::ChangeFlag::Queue);
    EXPECT_EQ(v->changeTime, -1.0f);
    // A move in between starts a new attack task.
    Cell to{Beside(home, 2), 0};
    Task move("Move To", ArrayRef<Cell>(&to, 1), false, Task::Move, 0);
    v->AppendTask(move);
    EXPECT_TRUE(v->EnqueueAttack(Cell{Beside(home, 3), 0}));
    // Attack, move, attack: the last attack does not reach back past the move to join the first
    // task, which would change the order of execution.
    EXPECT_EQ(v->myTasks.Count(), 3u);
    // A cell from outside that is no cell is refused.
    EXPECT_FALSE(v->EnqueueAttack(Cell{10892, 0}));
    // Layers run from -16 to 15, so 16 is the first one outside. A refused cell must leave the
    // queue as it was.
    EXPECT_FALSE(v->EnqueueAttack(Cell{0, 16}));
    EXPECT_EQ(v->myTasks.Count(), 3u);
}

TEST_F(VehicleTest, DirectToRefusesWhatTheToolCannotDoAndWhatIsNoOrder)
{
    FlatStack(home, 0);
    const auto terraformer = Make(Cell{home, 0}, Parts().hoverbase, Parts().terraformer);
    const auto gun = Make(Cell{home, 0}, Parts().hoverbase, Parts().artillery);
    Cell near[] = {Cell{Beside(home), 0}};
    // The result tells refusal from acceptance, not whether something was queued: an unknown mode
    // and an attack on the own cell both return true with an empty queue. The tool is checked
    // whichever button was used, so the terraformer is refused in both attack cases.
    const struct {
        const char* name;
        std::shared_ptr<Objects::Vehicle> unit;
        std::int32_t mode;
        Cell waypoint;
        bool leftClick;
        bool result;
        std::uint64_t queued;
    } cases[] = {
        {"attack without shots, left", terraformer, 8, near[0], true, false, 0},
        {"attack without shots, right", terraformer, 8, near[0], false, false, 0},
        {"unknown mode: nothing done", gun, 5, near[0], true, true, 0},
        {"unknown mode 14: nothing done", gun, 14, near[0], false, true, 0},
        {"unknown mode, tool without shots", terraformer, -1, near[0], true, true, 0},
        {"invalid waypoint", gun, 8, Cell{20000, 0}, true, false, 0},
        {"waypoint above the column", gun, 0, Cell{home, 16}, true, false, 0},
        {"digging without the tool", gun, 12, near[0], true, false, 0},
        {"attack in range", gun, 8, near[0], true, true, 1},
        {"attack on the own cell is skipped", gun, 8, Cell{home, 0}, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share two vehicles, so tasks left from an earlier case would be counted in the
        // next.
        c.unit->ClearAllTasks(true, "next case");
        // The cases are const while the array reference needs a changeable cell, hence the local
        // copy.
        Cell w = c.waypoint;
        EXPECT_EQ(c.unit->DirectTo(c.mode, ArrayRef<Cell>(&w, 1), false, c.leftClick), c.result);
        EXPECT_EQ(c.unit->myTasks.Count(), c.queued);
    }
    // A capable tool without left click plans a course instead of attacking.
    gun->ClearAllTasks(true, "course");
    // The return value is left unchecked: what counts here is that no attack is queued, not
    // whether a course is found.
    gun->DirectTo(8, ArrayRef<Cell>(near, 1), false, false);
    EXPECT_FALSE(gun->HasPendingAttack());
}

TEST_F(VehicleTest, AnAttackOrderStopsAtTheFirstWaypointOutOfRange)
{
    const auto gun = Make(Cell{home, 0}, Parts().hoverbase, Parts().artillery);
    ObjectsTest::LogCapture log;
    // The second waypoint is stack 10000, far from home; the modulo keeps the number valid if home
    // is ever raised. The third is a neighbour again and would be in range, so its absence from
    // the task shows that the order stopped.
    Cell waypoints[] = {Cell{Beside(home), 0}, Cell{(home + 5000) % 10892, 0}, Cell{Beside(home, 1), 0}};
    // False does not mean that nothing happened: attacks queued before the failing waypoint are
    // not taken back.
    EXPECT_FALSE(gun->DirectTo(8, ArrayRef<Cell>(waypoints, 3), false, true));
    EXPECT_TRUE(Logged(log, "Destination out of range"));
    ASSERT_EQ(gun->myTasks.Count(), 1u);
    EXPECT_EQ(gun->myTasks.First().focus.Count(), 1u); // the first waypoint's attack stays
}

TEST_F(VehicleTest, OwnEnterableStructuresOfferNoHangarYet)
{
    const auto v = Make(Cell{home, 0}, Parts().hoverbase, Parts().cannon);
    // No structure is entered in this test, so the answer is empty for a valid cell and equally
    // for layer 16, which lies above the column.
    EXPECT_FALSE(Objects::GetOwnEnterableStructure(Cell{home, 0}, v));
    EXPECT_FALSE(Objects::GetOwnEnterableStructure(Cell{home, 16}, v));
}

} // namespace
