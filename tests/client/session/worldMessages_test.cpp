// worldMessages_test.cpp - the world messages' handlers: where each message goes (applied now,
// held for the replay's end, a new primitive, or joined to a pending one) with its log line, the
// turret angles of an immediate rotation, the server data refused without a change, the logic
// link told, and every receive channel reaching its handler through the connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/components/animation/driver.h"
#include "client/components/session/worldHandlers.h"
#include "shared/objects/idMap.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/removalType.h"
#include "shared/protocol/channels.h"
#include "support/client/fakeConnection.h"
#include "support/session/roundRecording.h"
#include "tests/client/animation/animationScene.h"
#include "tests/client/session/sessionScene.h"

namespace {

using AnimationTest::Stamp;
using MirrorTest::Cell;
using Vec = Math::TVec3<float>;
using testing::Contains;
using testing::HasSubstr;
using Kind = Animation::Primitive::Kind;

constexpr float pi = 3.1415927f;

// Timestamp of an immediate message: the flag is set and the time is 0. The handlers tell
// immediate from animated by the flag, so a test can take any message from the AnimationTest
// builders and overwrite its timestamp with this one. The start time given to the builder then no
// longer matters.
Protocol::Timestamp Now()
{
    Protocol::Timestamp s;
    s.flag.value = true;
    s.time.value = 0.0f;
    return s;
}

/// A delta that changes nothing: it passes every check.
Protocol::WorldDelta Unchanged(float t, bool immediate, unsigned char family = 3)
{
    // Both run lists stay empty, which a handler accepts as no change at all. Tests that only look
    // at queueing, joining or forwarding can therefore send it without touching a voxel. For an
    // immediate delta the argument t is ignored.
    Protocol::WorldDelta d;
    d.timestamp = immediate ? Now() : Stamp(t);
    d.family.value = family;
    return d;
}

/// A delta that makes every voxel of the family content (one run over the whole family).
Protocol::WorldDelta Filled(unsigned char family, std::uint8_t content, bool immediate, float t = 0.0f)
{
    // The family's cell count times the height range of a stack gives its number of voxels, and a
    // single run of that length is exactly what the coverage check asks for. The faction runs stay
    // empty, which is accepted too. The content code is not checked here, so a test can also build
    // a delta that must be refused, as with code 13.
    Protocol::WorldDelta d = Unchanged(t, immediate, family);
    d.types.SetSize(1);
    d.types[0].count = Grid::FineFamilyCellCount(family) * Grid::CellStack::Range;
    d.types[0].value.code = content;
    return d;
}

// Fixture shared by all tests here. Messages go straight into the scene's world handlers, and
// their effects are read back from the replay queues, the object maps, the grid, the log and the
// list of logic calls. The two table-driven suites derive from it, and their rows receive it as an
// argument, which is why some inherited members are made public.
class WorldMessages : public SessionTest::SessionScene {
public:
    // The case tables reach these.
    using SessionScene::calls;
    using SessionScene::Logged;
    using SessionScene::log;
    using SessionScene::scene;
    using SessionScene::TextsOf;

    WorldMessages()
    {
        // A new mobile entity is refused while the session has no faction ID and is no spectator.
        // Setting the ID to that of `me` lets those messages pass, and one refused case takes the
        // flag away again for a single call.
        scene.link.session.haveID = true;
        scene.link.session.faction = me->id;
        Network::LinkHooks& h = scene.link.hooks;
        // Each hook only adds a line to `calls`, so a test can compare both which messages were
        // passed on and in what order. The delta's line also carries its family number, to tell
        // one delta from another.
        h.forwardLogicWorldDelta = [this](const Protocol::WorldDelta& d) {
            calls.push_back("logic delta " + std::to_string(d.family.value));
        };
        h.logicNewMobile = [this](const Protocol::NewMobileEntity&) { calls.push_back("logic new mobile"); };
        h.logicMobileState = [this](const Protocol::MobileState&) { calls.push_back("logic mobile state"); };
        h.logicMotion = [this](const Protocol::MobileEntityMotion&) { calls.push_back("logic motion"); };
        h.logicNewStructure = [this](const Protocol::StructureConstruction&) { calls.push_back("logic new structure"); };
        h.logicStructureState = [this](const Protocol::EntityState&) { calls.push_back("logic structure state"); };
        h.logicDestroy = [this](const TUniqueID&) { calls.push_back("logic destroy"); };
        // The replay's queues are reached through free functions and outlive the fixture. Without
        // a reset on both sides, a primitive left by one test would count in the next one's totals
        // or make its replay look busy.
        Animation::ResetReplay();
    }
    ~WorldMessages() override { Animation::ResetReplay(); }

    Network::WorldHandlers& W() { return handlers.world; }

    int Debug(const std::string& text) const { return Logged(Logging::Severity::Debug, text); }

    /// A pending primitive, so the replay is not idle.
    void Busy()
    {
        // An explosion serves because it can only be animated: it ends up in the pending queue and
        // changes no entity the cases look at. Its time of 5 s lies well after the times used by
        // the rows, so nothing joins it.
        Protocol::Explosion e = AnimationTest::Blast(5.0f);
        W().Explosion(e);
        // A fatal assertion returns from this function only, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop their own test as well.
        ASSERT_FALSE(Animation::AllDone());
    }

    // An immediate state with a chosen health. Health is the value the rows look at to see whether
    // the state was applied, held back or refused, so pass one that differs from what the entity
    // starts with.
    Protocol::MobileState ImmediateState(const TUniqueID& id, std::uint64_t health)
    {
        Protocol::MobileState s = AnimationTest::State(id, 0.0f);
        s.state.timestamp = Now();
        s.state.health.value = health;
        return s;
    }

    // A message for a new vehicle owned by `me`, built from the scene's chassis and tool. The
    // health of 7 is a marker: finding it on the placed vehicle proves that the state inside the
    // message was applied along with the placement.
    Protocol::NewMobileEntity NewVehicle(const TUniqueID& id, const Cell& at, bool immediate, float t = 0.0f)
    {
        Protocol::NewMobileEntity n;
        n.state.state.timestamp = immediate ? Now() : Stamp(t);
        n.state.state.id.value = id;
        n.state.state.location = at;
        n.state.state.health.value = 7;
        n.owner.value = me->id;
        n.type.value = static_cast<Protocol::ConstName>(Chassis().id);
        n.tool.value = static_cast<Protocol::ConstName>(Tool().id);
        return n;
    }
};

// ---- where a message goes ----

struct RouteCase {
    // One row of the routing table. The name becomes part of the test's name, so it must be unique
    // and made of letters, digits or underscores only.
    const char* name;
    bool busy;                                          ///< a primitive pending before the messages
    std::function<void(WorldMessages&, Client::EntityPtr&)> feed; ///< v: an own vehicle at (300, 0)
    std::uint64_t pending;                              ///< after the messages (the busy one included)
    std::uint64_t post;
    // Runs after the queue lengths are compared and answers with one bool. It gets the vehicle by
    // pointer, so it can still read the ID of an entity that the message has removed from the
    // maps.
    std::function<bool(WorldMessages&, const Client::EntityPtr&)> outcome;
    std::string log;                                    ///< a Debug or Common line logged exactly once
};

class WorldMessageRoutes : public WorldMessages, public testing::WithParamInterface<RouteCase> {};

// Shorthand for a pending primitive by position. There is no range check here, so a row should
// index only below its own `pending` count.
const Animation::Primitive& P(std::uint64_t i)
{
    return Animation::pending()[i];
}

const std::vector<RouteCase>& RouteCases()
{
    // Built on the first call rather than as a namespace-scope object, so the suite's
    // instantiation below can read it whatever the order in which static objects are set up.
    static const std::vector<RouteCase> cases = {
        {"TwoDeltasOfOneTimeShareAPrimitiveAThirdTimeGetsItsOwn", false,
         [](WorldMessages& w, Client::EntityPtr&) {
             // The first delta at 0.5 opens a primitive, the second joins it because the time is
             // the same, and the one at 0.75 opens another. Three messages thus leave two
             // primitives, holding two deltas and one. Joining writes no second line, so each
             // "Appended" line is seen once.
             for (const float t : {0.5f, 0.5f, 0.75f}) {
                 Protocol::WorldDelta d = Unchanged(t, false);
                 w.W().OnWorldDelta(d);
             }
         },
         2, 0,
         [](WorldMessages& w, const Client::EntityPtr&) {
             return P(0).kind == Kind::WorldDelta && P(0).deltas->size() == 2 && P(1).deltas->size() == 1 &&
                    P(1).time.min == 0.75f &&
                    w.Debug("Appended world delta primitive to animation sequence at t=0.75") == 1;
         },
         "Appended world delta primitive to animation sequence at t=0.5"},
        {"AnImmediateDeltaAppliesAtOnce", false,
         [](WorldMessages& w, Client::EntityPtr&) {
             Protocol::WorldDelta d = Filled(4, Grid::Content::Rock, true);
             w.W().OnWorldDelta(d);
         },
         0, 0,
         [](WorldMessages&, const Client::EntityPtr&) {
             // One voxel stands for the whole family, because the delta is a single run that gives
             // all of them the same content.
             return Grid::world[Grid::FineFamilyFirstCell(4)][0].content == Grid::Content::Rock;
         },
         ""},
        {"AnImmediateDeltaWritesItsKelmiteSlotsToo", false,
         [](WorldMessages& w, Client::EntityPtr&) {
             Protocol::WorldDelta d = Filled(4, Grid::Content::Kelmite, true);
             d.factions.SetSize(1);
             // The faction run must cover as many voxels as the type run, since a list that is
             // present but too short is refused. The code on the wire is one above the slot: 3 is
             // read back below as faction slot 2.
             d.factions[0].count = d.types[0].count;
             d.factions[0].value.code = 3; // slot 2
             w.W().OnWorldDelta(d);
         },
         0, 0,
         [](WorldMessages&, const Client::EntityPtr&) {
             const auto& v = Grid::world[Grid::FineFamilyFirstCell(4)][0];
             return v.content == Grid::Content::Kelmite && v.kelmiteFaction == 2;
         },
         ""},
        {"ThreeStatesOfOneEntityAndTimeLeaveOnePrimitiveWithTheLast", false,
         [](WorldMessages& w, Client::EntityPtr& v) {
             // The first state is appended and the next two overwrite it in place, because entity
             // and time are the same. That gives one primitive, a rewrite count of 2 and the last
             // health, 3.
             for (const std::uint64_t health : {1u, 2u, 3u}) {
                 Protocol::MobileState s = AnimationTest::State(v->id, 0.25f);
                 s.state.health.value = health;
                 w.W().OnMobileState(s);
             }
         },
         1, 0,
         [](WorldMessages& w, const Client::EntityPtr& v) {
             const std::string id = v->id.ToString().c_str();
             // Two rewrites happened, but only the first is logged, with n=1. The second falls
             // under the log limit that the test of the rewrite lines checks further down.
             return P(0).kind == Kind::MobileState && P(0).rewriteCount == 2 &&
                    P(0).mobileState->state.health.value == 3 &&
                    w.Debug("Rewrote 'mobile state(" + id + ")' primitive to animation sequence at t=0.25 n=1") ==
                        1 &&
                    w.Debug("Appended 'mobile state(" + id + ")' primitive to animation sequence at t=0.25") == 1;
         },
         ""},
        {"AMotionStartingWhereTheQueuedMovementEndsExtendsIt", false,
         [](WorldMessages& w, Client::EntityPtr& v) {
             // The second motion begins at 0.1 s in cell 301, just when and where the first one
             // ends, so it lengthens the queued path instead of opening a new primitive.
             Protocol::MobileEntityMotion a = AnimationTest::Motion(v->id, 0.0f, 0.1f, Cell{300, 0}, Cell{301, 0});
             Protocol::MobileEntityMotion b = AnimationTest::Motion(v->id, 0.1f, 0.1f, Cell{301, 0}, Cell{302, 0});
             w.W().MobileEntityMotion(a);
             w.W().MobileEntityMotion(b);
         },
         1, 0,
         [](WorldMessages&, const Client::EntityPtr&) {
             // Three path points remain: 300, 301 and 302. The shared cell 301 is stored once, not
             // as the end of one leg and again as the start of the next.
             return P(0).kind == Kind::Motion && P(0).path->rawPath.Count() == 3;
         },
         "Appended 'mobile entity motion' primitive to animation sequence at t=0"},
        {"AMotionStartingElsewhereStartsANewMovement", false,
         [](WorldMessages& w, Client::EntityPtr& v) {
             // The times still meet at 0.1 s, but the first motion ends in cell 301 and the second
             // starts in 305. The place alone is enough to prevent joining, so two primitives are
             // left.
             Protocol::MobileEntityMotion a = AnimationTest::Motion(v->id, 0.0f, 0.1f, Cell{300, 0}, Cell{301, 0});
             Protocol::MobileEntityMotion b = AnimationTest::Motion(v->id, 0.1f, 0.1f, Cell{305, 0}, Cell{306, 0});
             w.W().MobileEntityMotion(a);
             w.W().MobileEntityMotion(b);
         },
         2, 0,
         [](WorldMessages& w, const Client::EntityPtr&) {
             return P(1).kind == Kind::Motion &&
                    w.Debug("Appended 'mobile entity motion' primitive to animation sequence at t=0.1") == 1;
         },
         "Appended 'mobile entity motion' primitive to animation sequence at t=0"},
        {"AnImmediateStateWithAPrimitivePendingWaitsForTheReplaysEnd", true,
         [](WorldMessages& w, Client::EntityPtr& v) {
             Protocol::MobileState s = w.ImmediateState(v->id, 3);
             w.W().OnMobileState(s);
         },
         1, 1,
         [](WorldMessages&, const Client::EntityPtr& v) {
             // The pending count of 1 is the busy explosion, and the state itself sits in the
             // queue for the replay's end. The health check shows that nothing was written to the
             // vehicle early.
             return Animation::postAnimation()[0].kind == Kind::MobileState && v->health != 3;
         },
         ""},
        {"AnImmediateStateWithBothQueuesEmptyAppliesAtOnce", false,
         [](WorldMessages& w, Client::EntityPtr& v) {
             Protocol::MobileState s = w.ImmediateState(v->id, 3);
             w.W().OnMobileState(s);
         },
         0, 0, [](WorldMessages&, const Client::EntityPtr& v) { return v->health == 3; }, ""},
        {"AnImmediateMotionMovesTheEntityEvenWhileAReplayRuns", true,
         [](WorldMessages& w, Client::EntityPtr& v) {
             // Unlike an immediate state or removal, an immediate motion is not held back while
             // something is pending. The vehicle is put in the motion's last cell at once, and the
             // queue keeps only the busy explosion.
             Protocol::MobileEntityMotion m = AnimationTest::Motion(v->id, 0.0f, 0.1f, Cell{300, 0}, Cell{301, 0});
             m.timestamp = Now();
             w.W().MobileEntityMotion(m);
         },
         1, 0,
         [](WorldMessages&, const Client::EntityPtr& v) {
             // Both sides of the placement are checked: the entity's own location and the lookup
             // from cell to vehicle. A move that updated only one of them would leave the two
             // disagreeing.
             return v->location == Cell{301, 0} && Objects::GetVehicle(Cell{301, 0}) == v;
         },
         ""},
        {"AnImmediateRemovalOfType9RemovesAsVanished", false,
         [](WorldMessages& w, Client::EntityPtr& v) {
             // The type byte picks the removal reason in the log: 9 is written as Vanished. The
             // row looks for two lines, one naming the reason and one saying that the removal
             // happened outside the replay.
             Protocol::DestroyEntity d = AnimationTest::Destroy(v->id, 0.0f, 9);
             d.timestamp = Now();
             w.W().DestroyEntity(d);
         },
         0, 0,
         [](WorldMessages& w, const Client::EntityPtr& v) {
             return !Objects::GetEntity(v->id) && w.Logged(Logging::Severity::Common, "Removing entity (Vanished)") == 1;
         },
         "Removed entity outside animation"},
        {"AnImmediateRemovalWhileAReplayRunsWaitsForItsEnd", true,
         [](WorldMessages& w, Client::EntityPtr& v) {
             Protocol::DestroyEntity d = AnimationTest::Destroy(v->id, 0.0f, 3);
             d.timestamp = Now();
             w.W().DestroyEntity(d);
         },
         1, 1,
         [](WorldMessages& w, const Client::EntityPtr& v) {
             // The message is logged on arrival with its reason, here type 3 as
             // UncontrolledExplosion, but the entity stays registered. It has to, since primitives
             // still waiting in the replay may refer to it.
             return Objects::GetEntity(v->id) == v && Animation::postAnimation()[0].kind == Kind::Removal &&
                    w.Debug("Reception of entity destruction message for " + std::string(v->id.ToString().c_str()) +
                            " (UncontrolledExplosion)") == 1;
         },
         ""},
        {"AnAnimatedRemovalIsADestructionPrimitive", false,
         [](WorldMessages& w, Client::EntityPtr& v) {
             Protocol::DestroyEntity d = AnimationTest::Destroy(v->id, 0.5f, 8);
             // An animated removal only queues a primitive. The entity must still be found by its
             // ID afterwards, as it is to disappear when the replay reaches 0.5 s and not when the
             // message comes in.
             w.W().DestroyEntity(d);
         },
         1, 0, [](WorldMessages&, const Client::EntityPtr& v) { return P(0).kind == Kind::Removal && Objects::GetEntity(v->id) == v; },
         "Appended 'destruction' primitive to animation sequence at t=0.5"},
        {"AnExplosionLastsATenthOfASecond", false,
         [](WorldMessages& w, Client::EntityPtr&) {
             Protocol::Explosion e = AnimationTest::Blast(0.5f);
             w.W().Explosion(e);
         },
         1, 0,
         [](WorldMessages&, const Client::EntityPtr&) {
             // The message carries no duration that the row sets, so the end is the start plus a
             // fixed tenth: 0.5 to 0.6 s.
             return P(0).kind == Kind::Explosion && P(0).time.min == 0.5f && P(0).time.max == 0.5f + 0.1f;
         },
         "Appended 'explosion' primitive to animation sequence at t=0.5"},
        {"APreciseAttackIsAnAttackPrimitive", false,
         [](WorldMessages& w, Client::EntityPtr& v) {
             // An attack takes its length from the message: a start of 0.5 s and a duration of
             // 0.25 s must give an end of 0.75 s. These values are exact in binary, so comparing
             // with == is sound.
             Protocol::PreciseAttackTrajectory a = AnimationTest::Precise(v->id, 0.5f, 0.25f);
             w.W().PreciseAttackTrajectory(a);
         },
         1, 0, [](WorldMessages&, const Client::EntityPtr&) { return P(0).kind == Kind::Attack && P(0).time.max == 0.75f; },
         "Appended 'precise trajectory' primitive to animation sequence at t=0.5"},
        {"AnAnimatedTurretRotationIsATurretPrimitive", false,
         [](WorldMessages& w, Client::EntityPtr& v) {
             Protocol::EntityTurretRotation r = AnimationTest::Rotation(v->id, 0.5f, 0.25f);
             w.W().EntityTurretRotation(r);
         },
         1, 0, [](WorldMessages&, const Client::EntityPtr&) { return P(0).kind == Kind::TurretRotation; },
         "Appended 'entity turret rotation' primitive to animation sequence at t=0.5"},
        {"AnAnimatedStructureStateIsANewPrimitive", false,
         [](WorldMessages& w, Client::EntityPtr& v) {
             Protocol::StructureState s;
             s.state.timestamp = Stamp(0.5f);
             // The ID is that of a vehicle, and the state is queued all the same: the kind of
             // entity is not checked on arrival of an animated state. The immediate form of the
             // same mistake is refused, as the second table shows.
             s.state.id.value = v->id;
             w.W().OnStructureState(s);
         },
         1, 0,
         [](WorldMessages& w, const Client::EntityPtr& v) {
             return P(0).kind == Kind::StructureState &&
                    w.Debug("Appended 'structure state(" + std::string(v->id.ToString().c_str()) +
                            ")' primitive to animation sequence at t=0.5") == 1;
         },
         ""},
        {"AnAnimatedResourceUpdateIsANewPrimitive", false,
         [](WorldMessages& w, Client::EntityPtr&) {
             Protocol::ResourceUpdate u;
             u.timestamp = Stamp(0.5f);
             w.W().ResourceUpdate(u);
         },
         1, 0, [](WorldMessages&, const Client::EntityPtr&) { return P(0).kind == Kind::ResourceUpdate; },
         "Appended 'resource update' primitive to animation sequence at t=0.5"},
        {"AnImmediateResourceUpdateIsDroppedWithoutALogLine", false,
         [](WorldMessages& w, Client::EntityPtr&) {
             Protocol::ResourceUpdate u;
             u.timestamp = Now();
             // The log was emptied just before the row ran, so an empty list afterwards proves
             // that this message wrote nothing at any severity.
             w.W().ResourceUpdate(u);
         },
         0, 0, [](WorldMessages& w, const Client::EntityPtr&) { return w.log.records.empty(); }, ""},
        {"AnAnimatedNewVehicleIsCreatedAndQueuedWithItsState", false,
         [](WorldMessages& w, Client::EntityPtr&) {
             Protocol::NewMobileEntity n = w.NewVehicle(AnimationTest::Id(0x41), Cell{310, 0}, false, 0.5f);
             w.W().OnNewMobileEntity(n);
         },
         2, 0,
         [](WorldMessages& w, const Client::EntityPtr&) {
             // One message makes two primitives, in this order: first the placement, then the
             // state, which needs a placed vehicle. Until the replay gets there, the new ID must
             // not be found in the map.
             return P(0).kind == Kind::PlaceMobile && P(1).kind == Kind::MobileState &&
                    !Objects::GetEntity(AnimationTest::Id(0x41)) &&
                    w.Debug("Appended 'new mobile entity(" + std::string(AnimationTest::Id(0x41).ToString().c_str()) +
                            ")' primitive to animation sequence at t=0.5") == 1;
         },
         ""},
        {"AnImmediateNewVehicleIsPlacedWithItsState", false,
         [](WorldMessages& w, Client::EntityPtr&) {
             Protocol::NewMobileEntity n = w.NewVehicle(AnimationTest::Id(0x42), Cell{311, 0}, true);
             w.W().OnNewMobileEntity(n);
         },
         0, 0,
         [](WorldMessages&, const Client::EntityPtr&) {
             const auto e = Objects::GetEntity(AnimationTest::Id(0x42));
             // Health 7 comes from the state inside the message and the ownership from its owner
             // field. The lookup by cell shows that the vehicle was also entered in the placement
             // grid.
             return e && e->health == 7 && e->isOwnedByMe && Objects::GetVehicle(Cell{311, 0}) == e;
         },
         "Placed vehicle entity outside animation"},
    };
    return cases;
}

TEST_P(WorldMessageRoutes, GoWhereTheTableSays)
{
    const RouteCase& c = GetParam();
    Client::EntityPtr v = Vehicle(me, Cell{300, 0}, true);
    ASSERT_TRUE(v);
    if (c.busy) {
        ASSERT_NO_FATAL_FAILURE(Busy());
    }
    // Cleared after the setup, so that the lines written by spawning the vehicle or by the busy
    // explosion do not count. The latter would otherwise add an "Appended 'explosion'" line of its
    // own.
    log.records.clear();
    c.feed(*this, v);
    EXPECT_EQ(Animation::pending().Count(), c.pending);
    EXPECT_EQ(Animation::postAnimation().Count(), c.post);
    EXPECT_TRUE(c.outcome(*this, v)) << testing::PrintToString(TextsOf(Logging::Severity::Debug));
    if (!c.log.empty()) {
        int seen = 0;
        // Every severity is searched, since some rows name a Debug line and others a Common one.
        // The texts must be equal as a whole, so a line ending in "t=0" is not mistaken for one
        // ending in "t=0.1".
        for (const auto& r : log.records)
            seen += r.text == c.log;
        EXPECT_EQ(seen, 1) << c.log << "\n" << testing::PrintToString(TextsOf(Logging::Severity::Debug));
    }
    // Holds for every row: no message in this table may be refused, even if the queue lengths
    // happen to come out right.
    EXPECT_EQ(Logged(Logging::Severity::NonFatalError), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, WorldMessageRoutes, testing::ValuesIn(RouteCases()),
                         [](const testing::TestParamInfo<RouteCase>& i) { return std::string(i.param.name); });

TEST_F(WorldMessages, RewroteIsLoggedAtTheFirstAndEveryHundredThousandthRewrite)
{
    // No entity has been created under this ID. Animated states are queued without looking the
    // entity up, so the test needs no vehicle.
    const TUniqueID id = AnimationTest::Id(0x43);
    int rewrote = 0;
    // The bound is inclusive on purpose. The first pass appends the primitive and the remaining
    // `rewriteLogEvery` passes rewrite it, so the count ends exactly on the limit. Lines are due
    // at the first rewrite and at that last one, which makes two; one pass fewer would give only
    // one.
    for (std::uint64_t i = 0; i <= Network::WorldHandlers::rewriteLogEvery; ++i) {
        Protocol::MobileState s = AnimationTest::State(id, 0.5f);
        W().OnMobileState(s);
    }
    for (const auto& r : log.records)
        rewrote += r.text.rfind("Rewrote", 0) == 0;
    EXPECT_EQ(rewrote, 2);
    EXPECT_EQ(P(0).rewriteCount, Network::WorldHandlers::rewriteLogEvery);
}

// ---- turret angles ----

TEST_F(WorldMessages, AnImmediateTurretRotationSetsHeadingAndPitch)
{
    const Client::EntityPtr v = Vehicle(me, Cell{320, 0}, true);
    ASSERT_TRUE(v);
    // The yaw is measured against the first two rows of the entity's own axes and the pitch
    // against the direction of its cell. The test reads both from the scene, so it holds wherever
    // the vehicle stands.
    const Vec first{v->system.m[0][0], v->system.m[0][1], v->system.m[0][2]};
    const Vec second{v->system.m[1][0], v->system.m[1][1], v->system.m[1][2]};
    const Vec up = Grid::low.cells[v->location.stackID].direction.xyz();
    const Vec neither = Math::Cross(first, second); // no component along the first two axes
    // A cross product with `up` is perpendicular to it, so this direction has no part along the
    // cell's direction and must give a pitch of 0. It is normalized because the two vectors need
    // not be at right angles.
    Vec across = Math::Cross(up, first);
    Math::Normalize(across);
    struct Case {
        const char* name;
        Vec direction;
        float yaw;
        float pitch; ///< NaN: not looked at
    };
    const float any = std::nanf("");
    // The expected yaws fit atan2(part along second, part along first) + pi/2: the first axis
    // gives 0 + pi/2, the second pi/2 + pi/2 = pi, and no part along either gives atan2(0, 0) = 0,
    // hence pi/2 again. The pitches run from -pi/2 along the cell's direction to pi/2 against it.
    const Case cases[] = {
        {"along the first axis", first, pi / 2, any},
        {"along the second axis", second, pi, any},
        {"no component along either", neither, pi / 2, any},
        {"along the cell's direction", up, any, -pi / 2},
        {"across the cell's direction", across, any, 0.0f},
        {"against the cell's direction", up * -1.0f, any, pi / 2},
    };
    // Headings are compared as angles: a component a rounding below 0 wraps by 2 pi.
    auto turn = [](float a, float b) { return std::remainder(a - b, 2.0f * pi); };
    for (const Case& c : cases) {
        Protocol::EntityTurretRotation r = AnimationTest::Rotation(v->id, 0.0f, 0.0f);
        r.timestamp = Now();
        r.direction.value = c.direction;
        W().EntityTurretRotation(r);
        const Animation::TurretAngles a = Animation::turretAngles()[v->id];
        // NaN marks an angle the row says nothing about. It has to be tested with isnan, since NaN
        // compares unequal to everything, itself included.
        if (!std::isnan(c.yaw)) {
            EXPECT_NEAR(turn(a.yaw, c.yaw), 0.0f, 2e-3f) << c.name;
        }
        if (!std::isnan(c.pitch)) {
            EXPECT_NEAR(a.pitch, c.pitch, 2e-3f) << c.name;
        }
    }
    // Immediate rotations write the angles directly. If one of them had been queued instead, the
    // replay would no longer be idle here.
    EXPECT_TRUE(Animation::AllDone());
}

// ---- refused server data ----

struct RefusedCase {
    // One row of the table of refusals. The feed gets a vehicle and a structure, both owned by the
    // other side, so that it can name an entity of the wrong kind or in the wrong state.
    const char* name;
    std::function<void(WorldMessages&, const Client::EntityPtr& v, const Client::EntityPtr& s)> feed;
    std::string text; ///< the NonFatalError line
};

class RefusedWorldMessages : public WorldMessages, public testing::WithParamInterface<RefusedCase> {};

/// What a refused message must leave as it was.
struct MirrorPicture {
    // Totals of the global maps and queues, next to details of the one vehicle. The totals catch
    // an entity created or removed by mistake, and the queue lengths catch a message that was
    // refused but still queued.
    std::uint64_t registered, vehicles, structures, pending, post;
    Cell at;
    std::int32_t health;
    const Objects::Faction* owner;
    std::uint8_t voxel;
    // The defaulted comparison covers every member, so a new member is compared by itself once
    // Picture fills it in. Its place in the initializer there must match the order of declaration.
    bool operator==(const MirrorPicture&) const = default;
};

MirrorPicture Picture(const Client::EntityPtr& v)
{
    return {Objects::idMap.Count(), Objects::vehicles.size(), Objects::structures.size(), Animation::pending().Count(),
            Animation::postAnimation().Count(), v->location, v->health, v->owner.get(),
            Grid::world[Grid::FineFamilyFirstCell(4)][0].content};
}

const std::vector<RefusedCase>& RefusedCases()
{
    static const std::vector<RefusedCase> cases = {
        {"AnImmediateExplosion",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::Explosion e = AnimationTest::Blast(0.0f);
             e.timestamp = Now();
             w.W().Explosion(e);
         },
         "[!explosion.timestamp.flag] evaluates to false"},
        {"AnImmediatePreciseAttack",
         [](WorldMessages& w, auto& v, auto&) {
             Protocol::PreciseAttackTrajectory a = AnimationTest::Precise(v->id, 0.0f, 0.1f);
             a.timestamp = Now();
             w.W().PreciseAttackTrajectory(a);
         },
         "[!attack.timestamp.flag] evaluates to false"},
        {"AnImmediateVagueAttack",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::VagueAttackTrajectory a = AnimationTest::Vague(Objects::Component::GetCatalogue().turrets[1]->id, 0.0f, 0.1f);
             a.timestamp = Now();
             w.W().VagueAttackTrajectory(a);
         },
         "[!attack.timestamp.flag] evaluates to false"},
        {"AnImmediateStateOfAnUnknownEntity",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::MobileState s = w.ImmediateState(AnimationTest::Id(0x61), 1);
             w.W().OnMobileState(s);
         },
         "[e] evaluates to false"},
        {"AnImmediateMobileStateOfAStructure",
         [](WorldMessages& w, auto&, auto& s) {
             // The ID is known this time, but it belongs to a structure. The lookup succeeds and
             // the step to a vehicle fails, hence the failed check on `v` and not on `e` as in the
             // row before.
             Protocol::MobileState m = w.ImmediateState(s->id, 1);
             w.W().OnMobileState(m);
         },
         "[v] evaluates to false"},
        {"AnImmediateStructureStateOfAnUnknownEntity",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::StructureState s;
             s.state.timestamp = Now();
             s.state.id.value = AnimationTest::Id(0x62);
             w.W().OnStructureState(s);
         },
         "e (with vs.entityState.id.value.ToString()='" + std::string(AnimationTest::Id(0x62).ToString().c_str()) +
             "') evaluates to false"},
        {"AnImmediateStructureStateOfAVehicle",
         [](WorldMessages& w, auto& v, auto&) {
             Protocol::StructureState s;
             s.state.timestamp = Now();
             s.state.id.value = v->id;
             s.state.health.value = 1;
             w.W().OnStructureState(s);
         },
         "s (with vs.entityState.id.value.ToString()='"},
        {"AnImmediateMotionOfAnUnknownEntity",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::MobileEntityMotion m =
                 AnimationTest::Motion(AnimationTest::Id(0x63), 0.0f, 0.1f, Cell{300, 0}, Cell{303, 0});
             m.timestamp = Now();
             w.W().MobileEntityMotion(m);
         },
         "[v] evaluates to false"},
        {"AnImmediateMotionOfAStructure",
         [](WorldMessages& w, auto&, auto& s) {
             Protocol::MobileEntityMotion m = AnimationTest::Motion(s->id, 0.0f, 0.1f, Cell{330, 0}, Cell{303, 0});
             m.timestamp = Now();
             w.W().MobileEntityMotion(m);
         },
         "[v] evaluates to false"},
        {"AnImmediateTurretRotationOfAnUnknownEntity",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::EntityTurretRotation r = AnimationTest::Rotation(AnimationTest::Id(0x64), 0.0f, 0.0f);
             r.timestamp = Now();
             w.W().EntityTurretRotation(r);
         },
         "[v] evaluates to false"},
        {"AnImmediateTurretRotationOfAnEntityWithoutTurret",
         [](WorldMessages& w, auto&, auto& s) {
             Protocol::EntityTurretRotation r = AnimationTest::Rotation(s->id, 0.0f, 0.0f);
             r.timestamp = Now();
             w.W().EntityTurretRotation(r);
         },
         "[v] evaluates to false"},
        {"AnImmediateRemovalOfAnUnknownEntity",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::DestroyEntity d = AnimationTest::Destroy(AnimationTest::Id(0x65), 0.0f, 0);
             d.timestamp = Now();
             w.W().DestroyEntity(d);
         },
         "[e] evaluates to false"},
        {"AnImmediateRemovalInStorageOfAUnitInTheWorld",
         [](WorldMessages& w, auto& v, auto&) {
             // Type 5 asks for a removal from storage, while this vehicle stands in the world. The
             // unit must stay registered, which the comparison of the two pictures confirms.
             Protocol::DestroyEntity d = AnimationTest::Destroy(v->id, 0.0f, 5);
             d.timestamp = Now();
             w.W().DestroyEntity(d);
         },
         "Cannot remove "},
        {"AnOwnerChangeOfAnUnknownEntity",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::ChangeEntityOwner c;
             c.id.value = AnimationTest::Id(0x66);
             c.owner.value = AnimationTest::Id(0x67);
             w.W().ChangeEntityOwner(c);
         },
         "[e] evaluates to false"},
        {"AnOwnerChangeToTheCurrentOwner",
         [](WorldMessages& w, auto& v, auto&) {
             Protocol::ChangeEntityOwner c;
             c.id.value = v->id;
             // Names the owner the vehicle already has. The handler treats a change that changes
             // nothing as an error and not as a harmless repeat.
             c.owner.value = v->owner->id;
             w.W().ChangeEntityOwner(c);
         },
         "[e->owner->id != c.ownerID] evaluates to false"},
        {"AStructureThatCannotBeCreated",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::StructureConstruction n;
             n.state.state.timestamp = Now();
             n.state.state.id.value = AnimationTest::Id(0x68);
             n.state.state.location = Cell{340, 0};
             n.owner.value = AnimationTest::Id(0x69);
             n.type.value = static_cast<Protocol::ConstName>(49); // no structure type
             w.W().OnNewStructure(n);
         },
         "[s] evaluates to false"},
        {"ANewMobileEntityBeforeTheFactionID",
         [](WorldMessages& w, auto&, auto&) {
             // Takes back what the fixture's constructor set, for this one message, and then
             // restores it so that the rest of the test runs in the usual session state.
             w.scene.link.session.haveID = false;
             Protocol::NewMobileEntity n = w.NewVehicle(AnimationTest::Id(0x6A), Cell{341, 0}, true);
             w.W().OnNewMobileEntity(n);
             w.scene.link.session.haveID = true;
         },
         "[Network::haveID || Network::amSpectator] evaluates to false"},
        {"AnImmediateDeltaOfAFamilyOutOfRange",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::WorldDelta d = Filled(4, Grid::Content::Rock, true);
             // The delta is built for family 4 and renumbered afterwards, so that Filled never has
             // to ask the grid for the size of family 41.
             d.family.value = 41;
             w.W().OnWorldDelta(d);
         },
         "Dropped world delta of family 41: family number out of range"},
        {"AnAnimatedDeltaWhoseRunsFallShort",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::WorldDelta d = Filled(4, Grid::Content::Rock, false, 0.5f);
             // One voxel short of the family. The delta is animated, yet it must be refused on
             // arrival: the checks are not left to the moment when the replay applies it.
             d.types[0].count -= 1;
             w.W().OnWorldDelta(d);
         },
         "Dropped world delta of family 4: runs do not cover the family"},
        {"AnImmediateDeltaOfContent13",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::WorldDelta d = Filled(4, 13, true);
             w.W().OnWorldDelta(d);
         },
         "Dropped world delta of family 4: content code out of range"},
        {"AnImmediateDeltaWhoseFactionRunsFallShort",
         [](WorldMessages& w, auto&, auto&) {
             Protocol::WorldDelta d = Filled(4, Grid::Content::Rock, true);
             d.factions.SetSize(1);
             // The type run is complete, so only the faction run, one voxel short, can be the
             // cause of the refusal. The rock must not be written either: a delta is applied as a
             // whole or not at all.
             d.factions[0].count = d.types[0].count - 1;
             d.factions[0].value.code = 2;
             w.W().OnWorldDelta(d);
         },
         "Dropped world delta of family 4: faction runs do not cover the family"},
    };
    return cases;
}

TEST_P(RefusedWorldMessages, AreLoggedChangeNothingAndTheNextMessageIsHandled)
{
    const RefusedCase& c = GetParam();
    const Client::EntityPtr v = Vehicle(them, Cell{300, 0}, false);
    const Client::EntityPtr s = Client::SpawnStructure(them, AnimationTest::Id(0x70), Cell{330, 0},
                                                       Objects::TypeCode::Generator, true, false);
    ASSERT_TRUE(v && s);
    log.records.clear();
    calls.clear();
    // Taken after the spawning, which itself changes the totals, and before the row's message, so
    // any difference later comes from that message.
    const MirrorPicture before = Picture(v);
    c.feed(*this, v, s);
    // Asks for one matching line among the errors and allows others beside it. The rows give part
    // of the text only, as some messages go on with an ID.
    EXPECT_THAT(TextsOf(Logging::Severity::NonFatalError), Contains(HasSubstr(c.text)));
    EXPECT_TRUE(Picture(v) == before);
    for (const std::string& call : calls)
        EXPECT_NE(call.rfind("logic delta", 0), 0u) << "a refused delta reached the logic link";
    // A plain valid message afterwards shows that a refusal does not block the handlers. It must
    // add exactly one primitive to what was pending before.
    Protocol::Explosion next = AnimationTest::Blast(0.5f);
    W().Explosion(next);
    EXPECT_EQ(Animation::pending().Count(), before.pending + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedWorldMessages, testing::ValuesIn(RefusedCases()),
                         [](const testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// ---- the logic link ----

TEST_F(WorldMessages, TheLogicLinkHearsOfEachMessageAndOfAPassingDeltaOnly)
{
    const Client::EntityPtr v = Vehicle(me, Cell{300, 0}, true);
    Protocol::WorldDelta good = Unchanged(0.5f, false);
    // Content code 13 makes this delta fail its check. It is for family 4, so had it been passed
    // on, a "logic delta 4" would stand in the list.
    Protocol::WorldDelta bad = Filled(4, 13, false, 0.5f);
    Protocol::NewMobileEntity n = NewVehicle(AnimationTest::Id(0x44), Cell{312, 0}, false, 0.5f);
    Protocol::MobileState st = AnimationTest::State(v->id, 0.5f);
    Protocol::MobileEntityMotion m = AnimationTest::Motion(v->id, 0.0f, 0.1f, Cell{300, 0}, Cell{301, 0});
    Protocol::StructureConstruction sc;
    sc.state.state.timestamp = Stamp(0.5f);
    sc.state.state.id.value = AnimationTest::Id(0x45);
    sc.state.state.location = Cell{350, 0};
    sc.owner.value = me->id;
    sc.type.value = static_cast<Protocol::ConstName>(Objects::TypeCode::Generator);
    Protocol::StructureState ss;
    ss.state.timestamp = Stamp(0.5f);
    Protocol::DestroyEntity d = AnimationTest::Destroy(v->id, 0.5f, 0);
    // Spawning the vehicle may have told the logic link something already, so the list starts
    // afresh here.
    calls.clear();
    W().OnWorldDelta(good);
    W().OnWorldDelta(bad);
    W().OnNewMobileEntity(n);
    W().OnMobileState(st);
    W().MobileEntityMotion(m);
    W().OnNewStructure(sc);
    W().OnStructureState(ss);
    W().DestroyEntity(d);
    // Eight messages give seven calls, in the order of sending. All of them are animated and the
    // replay is never run, so the logic link hears of a message when it arrives and not when it is
    // shown.
    EXPECT_EQ(calls, (std::vector<std::string>{"logic delta 3", "logic new mobile", "logic mobile state", "logic motion",
                                               "logic new structure", "logic structure state", "logic destroy"}));
}

// ---- every channel through the connection ----

TEST_F(WorldMessages, EveryReceiveChannelReachesItsHandlerOnceThroughTheConnection)
{
    ASSERT_TRUE(scene.link.Setup(false, {}));
    scene.link.eventsLocked = false;
    std::map<std::uint32_t, int> reached;
    Network::Receivers& r = scene.link.receivers;
    // First checks that the link already has a handler in this slot, then replaces it with a
    // counter. The payloads below are default-built, so the real handlers must not see them. The
    // assertion leaves only the lambda, but a missing handler shows again as a count of 0 further
    // down.
    auto count = [&](auto& handler, std::uint32_t channel) {
        ASSERT_TRUE(static_cast<bool>(handler)) << "channel " << channel << " has no handler";
        handler = [&reached, channel](auto&) { ++reached[channel]; };
    };
    count(r.ControlMessage, 3);
    count(r.GameProgress, 4);
    count(r.PhaseChange, 5);
    count(r.OnHelloResponse, 7);
    count(r.ClientFactionResponse, 8);
    count(r.SetFactionID, 9);
    count(r.OnWorldDelta, 13);
    count(r.Explosion, 14);
    count(r.OnNewMobileEntity, 15);
    count(r.OnMobileState, 16);
    count(r.MobileEntityMotion, 17);
    count(r.PreciseAttackTrajectory, 18);
    count(r.VagueAttackTrajectory, 19);
    count(r.EntityTurretRotation, 20);
    count(r.ChangeEntityOwner, 21);
    count(r.OnNewStructure, 24);
    count(r.OnStructureState, 25);
    count(r.DestroyEntity, 26);
    count(r.ResourceUpdate, 40);
    count(r.CreateMarker, 41);
    count(r.MarkerCreationFailedLimitReached, 42);
    count(r.DestroyMarker, 43);
    count(r.Identify, 45);
    count(r.FactionOnline, 47);
    count(r.FactionOffline, 48);
    count(r.FactionDoneThinking, 49);
    count(r.FactionThinkingMore, 50);
    count(r.EmpZoneMask, 51);
    count(r.UnitLimits, 53);
    count(r.KelmiteChunk, 55);
    count(r.KelmiteColors, 57);
    using SessionTest::PayloadOf;
    // One readable payload for each counted channel. Several channels share a payload type, such
    // as 47 to 50 with a bare ID, so a mix-up between them would not show as a read error. It
    // shows in the counts: one channel would have 2 and the other 0.
    const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> packages = {
        {3, PayloadOf(Protocol::ControlMessage{})},
        {4, PayloadOf(Protocol::GameProgress{})},
        {5, PayloadOf(Protocol::PhaseChange{})},
        {7, PayloadOf(Protocol::Result{})},
        {8, PayloadOf(Protocol::ClientFactionResponse{})},
        {9, PayloadOf(Protocol::FactionID{})},
        {13, PayloadOf(Protocol::WorldDelta{})},
        {14, PayloadOf(Protocol::Explosion{})},
        {15, PayloadOf(Protocol::NewMobileEntity{})},
        {16, PayloadOf(Protocol::MobileState{})},
        {17, PayloadOf(Protocol::MobileEntityMotion{})},
        {18, PayloadOf(Protocol::PreciseAttackTrajectory{})},
        {19, PayloadOf(Protocol::VagueAttackTrajectory{})},
        {20, PayloadOf(Protocol::EntityTurretRotation{})},
        {21, PayloadOf(Protocol::ChangeEntityOwner{})},
        {24, PayloadOf(Protocol::StructureConstruction{})},
        {25, PayloadOf(Protocol::StructureState{})},
        {26, PayloadOf(Protocol::DestroyEntity{})},
        {40, PayloadOf(Protocol::ResourceUpdate{})},
        {41, PayloadOf(Protocol::Marker{})},
        {42, PayloadOf(Protocol::Marker{})},
        {43, PayloadOf(Package::Native<TUniqueID>{})},
        {45, PayloadOf(Protocol::IdentifyUser{})},
        {47, PayloadOf(Package::Native<TUniqueID>{})},
        {48, PayloadOf(Package::Native<TUniqueID>{})},
        {49, PayloadOf(Package::Native<TUniqueID>{})},
        {50, PayloadOf(Package::Native<TUniqueID>{})},
        {51, PayloadOf(Package::Native<unsigned short>{})},
        {53, PayloadOf(Protocol::UnitLimits{})},
        {55, PayloadOf(Protocol::KelmiteChunk{})},
        {57, PayloadOf(Protocol::KelmiteColours{})},
    };
    for (const auto& [channel, bytes] : packages)
        ClientTest::Arrive(scene.link, channel, bytes);
    // Three packages that must reach no handler, each for a different reason. Channel 16 also gets
    // a good package above, so its count of 1 proves that the three stray bytes were not
    // delivered.
    ClientTest::Arrive(scene.link, 52, PayloadOf(Package::Native<int>(7))); // read and dropped
    ClientTest::Arrive(scene.link, 99, {1, 2, 3});                            // nothing receives it
    ClientTest::Arrive(scene.link, 16, {1, 2, 3});                            // does not read
    scene.link.Update();
    for (const auto& [channel, bytes] : packages)
        EXPECT_EQ(reached[channel], 1) << "channel " << channel;
    // Reading `reached[channel]` in the loop adds an entry of 0 for a channel that was never
    // reached, so this line cannot find a missing one; the loop does that. It catches a handler
    // that was reached although its channel is not in the list.
    EXPECT_EQ(reached.size(), packages.size());
    const auto errors = TextsOf(Logging::Severity::NonFatalError);
    EXPECT_THAT(errors, Contains(HasSubstr("on channel 99: nothing receives it")));
    EXPECT_THAT(errors, Contains(HasSubstr("payload on channel 16 that could not be read")));
    // An unused but known channel is dropped silently, so no record of any severity may mention
    // 52. Channel 99, which is unknown, must be reported as an error instead.
    for (const auto& rec : log.records)
        EXPECT_EQ(rec.text.find("channel 52"), std::string::npos) << rec.text;
    // The link goes on: the next package reaches its handler.
    ClientTest::Arrive(scene.link, 14, PayloadOf(Protocol::Explosion{}));
    scene.link.Update();
    EXPECT_EQ(reached[14], 2);
}

} // namespace
