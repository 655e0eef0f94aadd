// The replay driver: the clock by phase, the order primitives begin in, one that is over before it
// begins, the events held for the end, where a moved vehicle ends up (frame, grid, sight), the
// markers an impact drops, and when control passes to the player.
#include <cmath>
#include <string>
#include <vector>

#include "client/components/animation/driver.h"
#include "client/components/animation/schedule.h"
#include "client/components/animation/sequencer.h"
#include "client/components/control/playerControl.h"
#include "shared/protocol/world_events.h"
#include "tests/client/animation/animationScene.h"
#include "shared/objects/placementGrid.h"
#include "tests/client/mirror/mirrorFixture.h"

namespace {

using MirrorTest::Cell;
using MirrorTest::NewID;
using Vec = Math::TVec3<float>;

/// The recording networking that also says whether the game has begun.
class BegunNet : public ClientTest::RecordingNet {
public:
    bool GameBegun() override { return begun; }
    bool begun = false;
};

// Steps the replay by hand: a test schedules primitives, calls Animation::Update, which moves the
// clock by 0.1, and looks at the mirror and the log. The replay, the turret angles, the phase, the
// installed network and the control state are shared by the program, so they are set before each
// test and put back after it.
class DriverTest : public MirrorTest::MirrorFixture {
protected:
    DriverTest()
    {
        Animation::ResetSequencer();
        Animation::turretAngles().clear();
        // Replaces the base fixture's network, so packets sent during a test are found in
        // session.sent and not in net.sent.
        Client::InstallNet(&session);
        RuntimeConfig::phase.store(RuntimeConfig::Phase::AnimationPhase);
        Control::State() = Control::ControlState{};
    }
    ~DriverTest() override
    {
        Animation::ResetSequencer();
        Animation::turretAngles().clear();
        // The base's network goes back in before session, a member of this object, is destroyed;
        // otherwise the client would keep a pointer to a dead one.
        Client::InstallNet(&net);
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
        Control::State() = Control::ControlState{};
    }
    // A state for a structure that need not exist. With an unknown id it logs one error when it
    // begins and does not stay running, which makes it a cheap mark on the clock: it shows when
    // time t is reached and keeps the replay open until then.
    static Protocol::StructureState StructureState(const TUniqueID& id, float t)
    {
        Protocol::StructureState s;
        s.state.timestamp = AnimationTest::Stamp(t);
        s.state.id.value = id;
        return s;
    }
    /// The texts logged at severity that start with prefix, in order.
    std::vector<std::string> Texts(Logging::Severity severity, const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& r : log.records)
            if (r.type.severity == severity && r.text.rfind(prefix, 0) == 0)
                out.push_back(r.text);
        return out;
    }
    // Returns the number of Update calls the replay needed, 0 if it was already done. The limit
    // ends the loop when the replay cannot finish, for instance in a phase where the clock stands
    // still.
    int RunToEnd(int most = 100)
    {
        int calls = 0;
        while (!Animation::AllDone() && calls < most) {
            Animation::Update();
            ++calls;
        }
        return calls;
    }
    BegunNet session;
};

TEST_F(DriverTest, TheClockMovesATenthOfTheWindowPerCallInAnimationAndCommandPhasesOnly)
{
    // Due at 100, far beyond the three steps of 0.1 that the rows add up to, so the replay stays
    // open and its clock is not reset between rows.
    Animation::Schedule(StructureState(NewID(), 100.0f));
    struct Row {
        RuntimeConfig::Phase phase;
        float step;
    };
    const Row rows[] = {{RuntimeConfig::Phase::AnimationPhase, 0.1f},
                        {RuntimeConfig::Phase::CommandPhase, 0.1f},
                        {RuntimeConfig::Phase::KelmiteCommandPhase, 0.1f},
                        {RuntimeConfig::Phase::MovementPhase, 0.0f},
                        {RuntimeConfig::Phase::AttackPhase, 0.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(RuntimeConfig::PhaseName(row.phase));
        RuntimeConfig::phase.store(row.phase);
        // The clock runs on from row to row, so the step is measured as a difference.
        const float before = Animation::clock();
        Animation::Update();
        EXPECT_FLOAT_EQ(Animation::clock() - before, row.step);
    }
    EXPECT_EQ(Animation::pending().Count(), 1u);

    // In MovementPhase even a due primitive stays pending.
    Animation::ResetSequencer();
    // Due at time 0, so nothing but the phase can hold it back.
    Animation::Schedule(StructureState(NewID(), 0.0f));
    RuntimeConfig::phase.store(RuntimeConfig::Phase::MovementPhase);
    Animation::Update();
    EXPECT_EQ(Animation::pending().Count(), 1u);
    EXPECT_TRUE(Texts(Logging::Severity::NonFatalError, "Unable to structure").empty());
}

// The five arrive out of order with starts 0.5, 0.05, 0.08, 0.02 and 0.08. One step to 0.1 makes
// four of them due, which must begin as 0.02, 0.05 and then the two at 0.08 as they came; the one
// at 0.5 waits.
TEST_F(DriverTest, DuePrimitivesBeginByStartTimeAndEqualStartsInArrivalOrder)
{
    const TUniqueID late = NewID(), second = NewID(), first = NewID(), tieA = NewID(), tieB = NewID();
    Animation::Schedule(StructureState(late, 0.5f));
    Animation::Schedule(StructureState(second, 0.05f));
    Animation::Schedule(StructureState(tieA, 0.08f));
    Animation::Schedule(StructureState(first, 0.02f));
    Animation::Schedule(StructureState(tieB, 0.08f));
    Animation::Update(); // clock 0.1
    const std::vector<std::string> begun = Texts(Logging::Severity::NonFatalError, "Unable to structure ");
    ASSERT_EQ(begun.size(), 4u);
    const TUniqueID order[] = {first, second, tieA, tieB};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(begun[i].rfind("Unable to structure " + std::string(order[i].ToString().c_str()) + " at t=", 0), 0u)
            << begun[i];
    ASSERT_EQ(Animation::pending().Count(), 1u);
    EXPECT_EQ(Animation::pending()[0].targetEntityID, late);
    // States for unknown structures fail as they begin and leave nothing running.
    EXPECT_TRUE(Animation::running().IsEmpty());
}

TEST_F(DriverTest, APrimitiveOverBeforeItBeginsEndsInTheSameCall)
{
    auto v = Vehicle(me, Cell{400, 0}, true);
    Animation::Schedule(StructureState(NewID(), 5.0f)); // keeps the replay open
    // Lasts from 0 to 0.05, so the first step to 0.1 already passes its end. It must still be
    // begun and updated, or the turret would never reach its final angle.
    Protocol::EntityTurretRotation r = AnimationTest::Rotation(v->id, 0.0f, 0.05f);
    r.direction.value = Grid::low.cells[v->location.stackID].direction.xyz();
    ASSERT_TRUE(Animation::Schedule(r).primitive);
    Animation::Update();
    EXPECT_TRUE(Animation::running().IsEmpty()) << "begun, updated and ended in one call";
    ASSERT_TRUE(Animation::turretAngles().contains(v->id));
    // The direction is the cell's own: the turret points straight up, pitch (90 - 0) * -pi / 180.
    EXPECT_NEAR(Animation::turretAngles()[v->id].pitch, -1.5707964f, 1e-3f);

    // A zero-duration rotation ends at once in its final state too.
    Animation::ResetSequencer();
    Animation::Schedule(StructureState(NewID(), 5.0f));
    // Starts at 0.05 and lasts 0, so its progress cannot be had by dividing by the duration; the
    // final direction has to be applied all the same.
    Protocol::EntityTurretRotation z = AnimationTest::Rotation(v->id, 0.05f, 0.0f);
    z.direction.value = Grid::low.cells[v->location.stackID].direction.xyz();
    Animation::Schedule(z);
    // Wipes the pitch left by the first rotation, so the value checked below must come from the
    // second.
    Animation::turretAngles()[v->id] = {};
    Animation::Update();
    EXPECT_TRUE(Animation::running().IsEmpty());
    EXPECT_NEAR(Animation::turretAngles()[v->id].pitch, -1.5707964f, 1e-3f);
}

// Two events are held back, one for an unknown unit and one that moves a real vehicle, while a
// single scheduled primitive at 0.25 keeps the replay open. The clock reads 0.1 and 0.2 after the
// first two calls and passes 0.25 in the third.
TEST_F(DriverTest, PostAnimationEventsRunOnceWhenTheLastPrimitiveEnds)
{
    auto v = Vehicle(me, Cell{410, 0}, true);
    const Cell to{Grid::Setup<5>::grid.cells[410].neighbors.cell[0], 0};
    const TUniqueID ghost = NewID();
    Animation::Primitive& held = Animation::postAnimation().Append(Animation::Primitive{});
    // Each event is filled through its reference before the next one is appended, so no reference
    // has to outlive a growth of the list.
    held.InitFrom(AnimationTest::State(ghost, 7.0f));
    Animation::Primitive& move = Animation::postAnimation().Append(Animation::Primitive{});
    move.InitFrom(AnimationTest::Motion(v->id, 4.0f, 2.0f, v->location, to));
    Animation::Schedule(StructureState(NewID(), 0.25f));

    Animation::Update();
    Animation::Update();
    EXPECT_TRUE(Texts(Logging::Severity::Debug, "Executing").empty()) << "not before the last primitive ends";
    Animation::Update(); // clock 0.3: the last one ends
    EXPECT_EQ(Texts(Logging::Severity::Debug, "Executing 2 post-animation event(s)").size(), 1u);
    // The event was stamped 7.0 but reports t=1.1: held events do not keep their own times when
    // they are run.
    EXPECT_EQ(Texts(Logging::Severity::NonFatalError,
                    "Unable to update mobile entity " + std::string(ghost.ToString().c_str()) + " at t=1.1")
                  .size(),
              1u);
    const auto started = Texts(Logging::Severity::Debug, "Starting movement stream at ");
    ASSERT_EQ(started.size(), 1u);
    // The motion was stamped 4.0 with a duration of 2.0, yet its stream is logged with [0,1]. The
    // vehicle stands on its new cell within this same call.
    EXPECT_NE(started[0].find("/[0,1]"), std::string::npos) << started[0];
    EXPECT_TRUE(Animation::postAnimation().IsEmpty());
    // The clock is back at zero, so whatever is scheduled next starts a new replay from 0.
    EXPECT_EQ(Animation::clock(), 0.0f);
    EXPECT_EQ(v->location, to);
    Animation::Update();
    EXPECT_EQ(Texts(Logging::Severity::Debug, "Executing").size(), 1u) << "once";
}

// Follows one vehicle over two joined steps: lifted out of the grid on the first call, put back at
// the end, with the record of displaced units empty, its old cell free and its sight moved along.
TEST_F(DriverTest, AMovedVehicleEndsOnItsCellInTheGridWithItsSight)
{
    auto v = Vehicle(me, Cell{420, 1}, true);
    const Cell mid{Grid::Setup<5>::grid.cells[420].neighbors.cell[0], 1};
    const Cell to{Grid::Setup<5>::grid.cells[mid.stackID].neighbors.cell[1], 1};
    const Cell from = v->location;
    Animation::Schedule(AnimationTest::Motion(v->id, 0.0f, 0.2f, from, mid));
    // Begins at 0.2 on the cell where the first motion ends at 0.2, so both become one movement
    // from 0 to 0.4.
    Animation::Schedule(AnimationTest::Motion(v->id, 0.2f, 0.2f, mid, to));
    ASSERT_EQ(Animation::pending().Count(), 1u) << "the second step extends the first";

    Animation::Update();
    EXPECT_FALSE(v->isInsertedIntoGrid) << "lifted while it moves";
    // While the vehicle moves, this keeps the cell it set out from; it changes to the new cell
    // when the movement ends.
    EXPECT_EQ(v->preAnimationLocation, from);
    // The movement takes about four steps of 0.1. The bound is loose so that rounding of the clock
    // cannot fail the test, but a replay that hangs does.
    EXPECT_LT(RunToEnd(), 10);
    EXPECT_EQ(v->location, to);
    EXPECT_EQ(v->preAnimationLocation, to);
    EXPECT_TRUE(v->isInsertedIntoGrid);
    EXPECT_EQ(Objects::GetVehicle(to), v);
    EXPECT_FALSE(Objects::GetVehicle(from));
    EXPECT_EQ(Animation::displaced().Count(), 0u);
    // Its sight: one sphere held, the last one added above its new cell.
    EXPECT_EQ(me->SpheresHeld(), 1);
    // Must hold before back() is called, which is undefined on an empty list.
    ASSERT_FALSE(me->calls.empty());
    const ObjectsTest::SphereCall& last = me->calls.back();
    ASSERT_TRUE(last.add);
    Vec centre{last.sphere.x, last.sphere.y, last.sphere.z};
    Math::Normalize(centre);
    // Both vectors have length 1, so the product is the cosine of the angle between them; 0.99999
    // allows about a quarter of a degree. The sphere's height is left out of the comparison.
    EXPECT_GT(Math::Dot(centre, Grid::low.cells[to.stackID].direction.xyz()), 0.99999f);
    // Its frame stands at the curve's end: the centroid of the cell at the layer's radius.
    const Vec end = Grid::low.cells[to.stackID].centroid * (1.0f * 0.7f + 40.0f);
    // Row 3 of the frame holds the position. In layer 1 the radius is 1 * 0.7 + 40 = 40.7.
    EXPECT_NEAR(v->system.m[3][0], end.x, 1e-3f);
    EXPECT_NEAR(v->system.m[3][1], end.y, 1e-3f);
    EXPECT_NEAR(v->system.m[3][2], end.z, 1e-3f);
}

TEST_F(DriverTest, AHostileContactMarkerAtTheBlastRadiusStaysOneInsideIsDropped)
{
    const Cell at{430, 2};
    const Vec point = Grid::low.cells[at.stackID].direction.xyz() * (2.0f * 0.7f + 40.0f);
    // An impact 0.5 along the point's largest axis: the difference is exact in floats, so the
    // marker stands at exactly the radius.
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs((&point.x)[k]) > std::fabs((&point.x)[axis]))
            axis = k;
    Vec impact = point;
    (&impact.x)[axis] += 0.5f;
    // Takes the distance as the floats give it instead of the literal 0.5, because the test needs
    // the exact edge and one rounding step would put the marker on the other side.
    const float exact = std::fabs((&impact.x)[axis] - (&point.x)[axis]);
    // The second radius is the next larger float, the smallest blast that reaches past the marker.
    // Together they show that a marker is dropped when its distance is less than the radius, not
    // when it is equal.
    for (float radius : {exact, std::nextafter(exact, 1.0f)}) {
        SCOPED_TRACE(radius);
        Client::Markers().Clear();
        // Both networks are emptied so that a packet counted below was sent by this blast.
        net.sent.clear();
        session.sent.clear();
        const TUniqueID id = NewID();
        ASSERT_TRUE(Client::Markers().Create(id, Objects::Marker::HostileContact, at, RoundNumber{10, 0}, NewID(),
                                             them->id, Objects::TypeCode::Connector, 0, RoundNumber{10, 0}));
        Protocol::Explosion blast = AnimationTest::Blast(0.0f);
        blast.position.value = impact;
        blast.radius.value = radius;
        ASSERT_TRUE(Animation::Schedule(blast).primitive);
        RunToEnd();
        const bool inside = radius != exact;
        EXPECT_EQ(Client::Markers().Find(id) == nullptr, inside);
        const std::string dropped =
            "HostileContact '" + std::string(id.ToString().c_str()) + "' considered near occuring explosion. Dropping marker";
        EXPECT_EQ(Texts(Logging::Severity::Common, dropped).size(), inside ? 1u : 0u);
        // Dropping the marker is also told to the server, in one packet on channel 43; a marker
        // that stays sends nothing.
        EXPECT_EQ(session.sent.size(), inside ? 1u : 0u);
        if (inside) {
            EXPECT_EQ(session.sent[0].channel, 43u);
        }
    }
}

// The rows take away one condition at a time: the right game in the wrong phase, the right phase
// before the game has begun, then both together.
TEST_F(DriverTest, ControlPassesToThePlayerOnlyAfterACommandPhaseAnimationOfABegunGame)
{
    struct Row {
        RuntimeConfig::Phase phase;
        bool begun;
        bool handed;
    };
    const Row rows[] = {{RuntimeConfig::Phase::AnimationPhase, true, false},
                        {RuntimeConfig::Phase::CommandPhase, false, false},
                        {RuntimeConfig::Phase::CommandPhase, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(RuntimeConfig::PhaseName(row.phase) + std::string(row.begun ? " begun" : " not begun"));
        log.records.clear();
        // A control state left by the row before must not decide whether this one hands over.
        Control::State() = Control::ControlState{};
        RuntimeConfig::phase.store(row.phase);
        session.begun = row.begun;
        // Due at once and finished at once, so the single Update below both begins and ends the
        // replay, which is the moment control may pass.
        Animation::Schedule(StructureState(NewID(), 0.0f));
        Animation::Update();
        EXPECT_TRUE(Animation::AllDone());
        EXPECT_EQ(Texts(Logging::Severity::Debug, "Animation done. OnPlayerControlBegin").size(), row.handed ? 1u : 0u);
    }
}

TEST_F(DriverTest, RefusedServerDataDropsThePrimitiveAndTheReplayGoesOn)
{
    const TUniqueID ghost = NewID();
    Animation::Schedule(AnimationTest::Motion(ghost, 0.0f, 0.3f, Cell{440, 0}, Cell{441, 0}));
    Animation::Schedule(AnimationTest::Destroy(ghost, 0.0f, 3));
    Animation::Schedule(AnimationTest::Precise(ghost, 0.0f, 0.2f));
    Animation::Schedule(StructureState(NewID(), 0.15f));
    // The first call drops the three primitives of the unknown unit, the second reaches 0.2 and
    // begins the state at 0.15. Had the motion stayed, its 0.3 would have kept the replay running
    // longer.
    EXPECT_EQ(RunToEnd(), 2);
    const std::string id = ghost.ToString().c_str();
    // One record is from the motion and one from the destruction; the attack words its refusal
    // differently, by its attacker.
    EXPECT_EQ(Texts(Logging::Severity::NonFatalError,
                    "allocatedTarget (with targetEntityID.ToString()='" + id + "') evaluates to false")
                  .size(),
              2u);
    EXPECT_EQ(Texts(Logging::Severity::NonFatalError, "attacker (with targetEntityID.ToString()='" + id + "'").size(), 1u);
    EXPECT_EQ(Texts(Logging::Severity::NonFatalError, "Unable to structure ").size(), 1u);
}

TEST_F(DriverTest, WhatTheMirrorCannotTakeIsRefusedAtItsPlaceInTheReplay)
{
    // A lifted vehicle whose arrival cell another vehicle took meanwhile stays out of the grid.
    auto mover = Vehicle(me, Cell{450, 0}, true);
    const Cell to{Grid::Setup<5>::grid.cells[450].neighbors.cell[0], 0};
    Animation::Schedule(AnimationTest::Motion(mover->id, 0.0f, 0.1f, mover->location, to));
    // Lifts the mover off its cell while the arrival cell is still empty, which lets the other
    // vehicle be spawned there before the motion ends.
    Animation::Update();
    auto squatter = Vehicle(them, to, false);
    ASSERT_TRUE(squatter);
    RunToEnd();
    // The mover's location is updated even though it could not be put into the grid; the cell
    // itself still answers with the vehicle that took it.
    EXPECT_EQ(mover->location, to);
    EXPECT_FALSE(mover->isInsertedIntoGrid);
    EXPECT_EQ(Objects::GetVehicle(to), squatter);
    EXPECT_EQ(Texts(Logging::Severity::NonFatalError, "Cannot put " + std::string(mover->GetName().c_str())).size(), 1u);

    // A structure placed under an id the mirror holds already is not placed twice.
    auto twin = Client::SpawnStructure(them, squatter->id, Cell{460, 0}, Objects::TypeCode::Connector, false, false);
    ASSERT_TRUE(twin);
    // Builds the message under the id the squatter already has and hands the prepared structure
    // over as the second argument. The lookup by id must still give the vehicle, and the structure
    // must stay uninserted.
    Protocol::StructureConstruction built;
    built.state.state.timestamp = AnimationTest::Stamp(0.0f);
    built.state.state.id.value = squatter->id;
    Animation::Schedule(built, twin);
    RunToEnd();
    EXPECT_EQ(Objects::GetEntity(squatter->id), squatter);
    EXPECT_FALSE(twin->isInserted);
    EXPECT_EQ(Texts(Logging::Severity::NonFatalError, "Cannot place ").size(), 1u);
}

} // namespace
