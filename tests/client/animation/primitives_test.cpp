// The replay's primitives: what received timed messages leave in the pending queue, the record of
// a new primitive, removals, the refused server data and the misuse of Append.
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/client/animation/animationScene.h"

namespace {

using namespace AnimationTest;
using Animation::Primitive;

// Feeds hand-built messages to Schedule, RegisterRemoval, InitFrom and Append, then reads the
// resulting primitives directly, mostly from the pending queue. No test here advances the replay,
// so what is checked is the state before anything plays. The queues are global: a test that runs
// several cases calls ResetSequencer before each one, while the log keeps growing across them.
// Times are mostly sums that float holds exactly, which is why they are compared without a
// tolerance.
class PrimitivesTest : public AnimationScene {};

const Cell c0{100, 2};
const Cell c1{101, 2};
const Cell c2{102, 3};
// The negative layer is deliberate: a motion to this cell is accepted in the table below, whereas
// layer 16 is refused.
const Cell c3{900, -1};
const TUniqueID a = Id(0xA1);
const TUniqueID b = Id(0xB2);

/// One pending primitive as the table states it: kind, time, and its count (deltas of a
/// WorldDelta, raw cells of a Motion, rewrites of a MobileState, else 0).
struct Row {
    int kind;
    float min;
    float max;
    std::uint64_t count;
};

// Follows the pointer that belongs to the primitive's kind without a null check, so a WorldDelta
// must already own its deltas and a Motion its path.
std::uint64_t CountOf(const Primitive& p)
{
    switch (p.kind) {
    case Primitive::WorldDelta:
        return p.deltas->size();
    case Primitive::Motion:
        return p.path->rawPath.Count();
    case Primitive::MobileState:
        return p.rewriteCount;
    default:
        return 0;
    }
}

TEST_F(PrimitivesTest, MessagesInGiveThePendingPrimitivesOfTheTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Added in float, as the end time is start plus duration and the table compares it exactly.
    const float shortEnd = 1.0f + 0.1f;
    struct Case {
        const char* name;
        std::function<void()> feed;
        std::vector<Row> pending;
    };
    const std::vector<Case> cases = {
        {"two deltas of one time share a primitive, another time gets its own",
         [] {
             // Named variables, because Schedule empties the arrays of the delta it is given.
             auto d1 = Delta(1.0f), d2 = Delta(1.0f), d3 = Delta(2.0f);
             Animation::Schedule(d1);
             Animation::Schedule(d2);
             Animation::Schedule(d3);
         },
         {{Primitive::WorldDelta, 1.0f, 1.0f, 2}, {Primitive::WorldDelta, 2.0f, 2.0f, 1}}},
        {"a motion starting where the entity's pending path ends extends it",
         [] {
             Animation::Schedule(Motion(a, 0.5f, 0.25f, c0, c1));
             // Starts at c1, where the first motion ends. The shared cell is stored once, so the
             // path holds c0, c1, c2, and the end moves from 0.75 to 0.75 + 0.25 = 1.
             Animation::Schedule(Motion(a, 0.75f, 0.25f, c1, c2));
         },
         {{Primitive::Motion, 0.5f, 1.0f, 3}}},
        {"a motion starting elsewhere is a new Motion",
         [] {
             Animation::Schedule(Motion(a, 0.5f, 0.25f, c0, c1));
             // Entity and time fit the pending path, but that path ends at c1 and this motion
             // starts at c2, so the cell alone prevents the join.
             Animation::Schedule(Motion(a, 0.75f, 0.25f, c2, c3));
         },
         {{Primitive::Motion, 0.5f, 0.75f, 2}, {Primitive::Motion, 0.75f, 1.0f, 2}}},
        {"another entity's motion from the path's end is a new Motion",
         [] {
             Animation::Schedule(Motion(a, 0.5f, 0.25f, c0, c1));
             Animation::Schedule(Motion(b, 0.75f, 0.25f, c1, c2));
         },
         {{Primitive::Motion, 0.5f, 0.75f, 2}, {Primitive::Motion, 0.75f, 1.0f, 2}}},
        {"a mobile state of a pending state's entity and time rewrites it",
         [] {
             Animation::Schedule(State(a, 1.0f));
             // Same entity and same time, so the queue stays at one entry and its rewrite count
             // goes from 0 to 1.
             Animation::Schedule(State(a, 1.0f, 7.0f));
         },
         {{Primitive::MobileState, 1.0f, 1.0f, 1}}},
        {"states of another time or entity are primitives of their own",
         [] {
             Animation::Schedule(State(a, 1.0f));
             Animation::Schedule(State(a, 2.0f));
             // Arrives last with an earlier time than the state before it. The expected rows keep
             // it last, so the queue holds arrival order and is not sorted by time.
             Animation::Schedule(State(b, 1.0f));
         },
         {{Primitive::MobileState, 1.0f, 1.0f, 0},
          {Primitive::MobileState, 2.0f, 2.0f, 0},
          {Primitive::MobileState, 1.0f, 1.0f, 0}}},
        {"precise attacks, turret rotations and explosions last 0.1",
         [] {
             Animation::Schedule(Precise(a, 1.0f, 0.1f));
             Animation::Schedule(Rotation(a, 1.0f, 0.1f));
             // Blast is given no duration here, yet the primitive is expected to end at 1 + 0.1.
             Animation::Schedule(Blast(1.0f));
         },
         {{Primitive::Attack, 1.0f, shortEnd, 0},
          {Primitive::TurretRotation, 1.0f, shortEnd, 0},
          {Primitive::Explosion, 1.0f, shortEnd, 0}}},
        {"a vague attack of a catalogue turret, a removal, a structure state",
         [] {
             // The type comes from the catalogue because an attack whose turret type cannot be
             // found there is refused, as the next case shows with 0xEE.
             Animation::Schedule(Vague(Objects::Component::GetCatalogue().artillery.id, 1.0f, 0.5f));
             Animation::Schedule(Destroy(a, 2.0f, 2));
             // A default message carries time 0, hence the row from 0 to 0.
             Animation::Schedule(Protocol::StructureState{});
         },
         {{Primitive::Attack, 1.0f, 1.5f, 0}, {Primitive::Removal, 2.0f, 2.0f, 0},
          {Primitive::StructureState, 0.0f, 0.0f, 0}}},
        {"refused: an unknown vague turret type, a time not a number, a negative or NaN duration, "
         "a cell off the grid",
         [nan] {
             // 0xEE is the 238 that the log line below names.
             Animation::Schedule(Vague(0xEE, 1.0f, 0.5f));
             auto d = Delta(nan);
             Animation::Schedule(d);
             Animation::Schedule(State(a, nan));
             Animation::Schedule(Motion(a, 1.0f, -0.5f, c0, c1));
             Animation::Schedule(Rotation(a, 1.0f, nan));
             // Cell ids start at 0, so CellCount is the first id past the grid. Here the
             // destination is bad; the next motion has a bad start cell instead, so both ends are
             // covered.
             Animation::Schedule(Motion(a, 1.0f, 0.5f, c0, Cell{GridSetup<5>::CellCount, 0}));
             Animation::Schedule(Motion(a, 1.0f, 0.5f, Cell{5, 16}, c0));
             auto far = Vague(Objects::Component::GetCatalogue().artillery.id, 1.0f, 0.5f);
             far.launch.value = Vec{1.0e9f, 0.0f, 0.0f}; // its trace would sample two billion points
             Animation::Schedule(far);
             auto lost = Blast(1.0f);
             // One bad component is enough to have the whole point refused.
             lost.position.value.y = nan;
             Animation::Schedule(lost);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, primitives of the previous case would still be pending and could be joined
        // or counted by this one.
        Animation::ResetSequencer();
        c.feed();
        // Fatal on purpose: the loop below indexes the queue by the expected count, so a shorter
        // queue would be read past its end.
        ASSERT_EQ(Animation::pending().Count(), c.pending.size());
        for (std::size_t i = 0; i < c.pending.size(); ++i) {
            SCOPED_TRACE(i);
            const Primitive& p = Animation::pending()[i];
            EXPECT_EQ(p.kind, c.pending[i].kind);
            EXPECT_EQ(p.time.min, c.pending[i].min);
            EXPECT_EQ(p.time.max, c.pending[i].max);
            EXPECT_EQ(CountOf(p), c.pending[i].count);
        }
        // Scheduling only fills the pending queue; nothing may start running or wait for the end
        // of the replay yet.
        EXPECT_TRUE(Animation::running().IsEmpty());
        EXPECT_TRUE(Animation::postAnimation().IsEmpty());
    }
    // Each refusal is one NonFatalError line.
    EXPECT_TRUE(Logged("NonFatalError", "Vague attack trajectory at t=1 names the unknown turret type 238"));
    // The log is read after the loop, which works because resetting the sequencer between cases
    // does not clear it.
    EXPECT_TRUE(Logged("NonFatalError", "Dropped world delta message: its time is not a number"));
    EXPECT_TRUE(Logged("NonFatalError", "Dropped mobile state message: its time is not a number"));
    EXPECT_TRUE(Logged("NonFatalError", "Dropped mobile entity motion message at t=1: its duration (-0.5) is negative or not a number"));
    EXPECT_TRUE(Logged("NonFatalError", "Dropped entity turret rotation message at t=1: its duration (NAN)"));
    EXPECT_TRUE(Logged("NonFatalError", "Dropped mobile entity motion of a1000000 from 100[h=2] to 10892[h=0]"));
    EXPECT_TRUE(Logged("NonFatalError", "Dropped mobile entity motion of a1000000 from 5[h=16]"));
    EXPECT_TRUE(Logged("NonFatalError", "Dropped vague attack trajectory message at t=1: its point"));
    EXPECT_TRUE(Logged("NonFatalError", "Dropped explosion message at t=1: its point"));
}

TEST_F(PrimitivesTest, ANewPrimitiveHoldsTheDefaultsOfItsRecord)
{
    const Primitive p;
    EXPECT_EQ(p.rewriteCount, 0u);
    EXPECT_EQ(p.time.min, -1.0f);
    EXPECT_EQ(p.time.max, -1.0f);
    EXPECT_EQ(p.target, (Vec{-1.0f, -1.0f, -1.0f}));
    EXPECT_EQ(p.blastRadius, -1.0f);
    // No payload is allocated up front. A fresh primitive therefore has no path, which is what
    // makes Append fail on it in the last test.
    EXPECT_FALSE(p.deltas || p.allocatedTarget || p.mobileState || p.structureState || p.resourceUpdate || p.path);
    EXPECT_EQ(p.attackerTurret, nullptr);
    EXPECT_EQ(p.time.ToString(), "[-1,-1]");
}

TEST_F(PrimitivesTest, FillOperationsTakeTheMessagesFieldsAndMoveTheirArrays)
{
    // A delta's runs move into the primitive; a joining delta's too.
    auto first = Delta(0.5f, 0x83);
    auto second = Delta(0.5f, 7);
    const Primitive* p = Animation::Schedule(first).primitive;
    const Animation::Scheduled joined = Animation::Schedule(second);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(joined.joined);
    // The same address shows that the second delta was added to the queued primitive, not stored
    // in a new one.
    EXPECT_EQ(joined.primitive, p);
    EXPECT_TRUE(first.types.IsEmpty() && first.factions.IsEmpty() && second.types.IsEmpty());
    ASSERT_EQ(p->deltas->size(), 2u);
    // The family byte is kept as sent, including its top bit. The recorded-game test masks with
    // 0x7F before applying a delta, which would turn 0x83 into 3.
    EXPECT_EQ((*p->deltas)[0].family.value, 0x83);
    EXPECT_EQ((*p->deltas)[0].types.Count(), 2u);
    EXPECT_EQ((*p->deltas)[1].family.value, 7);
    EXPECT_EQ((*p->deltas)[1].factions.Count(), 1u);

    // A rewritten state holds the newer copy.
    Animation::Schedule(State(a, 1.0f, 1.0f));
    // Same entity and time as the state just queued, but 9 instead of 1, so the value read below
    // tells which of the two messages the primitive holds.
    Protocol::MobileState newer = State(a, 1.0f, 9.0f);
    const Primitive* s = Animation::Schedule(newer).primitive;
    ASSERT_NE(s, nullptr);
    newer.movementActionLeft.value = 0.0f; // the primitive keeps its own copy
    EXPECT_EQ(s->mobileState->movementActionLeft.value, 9.0f);
    EXPECT_EQ(s->targetEntityID, a);

    // A resource update's coverage moves.
    Protocol::ResourceUpdate update;
    update.timestamp = Stamp(2.0f);
    update.resource.value = static_cast<Protocol::ConstName>(4);
    update.coverage.SetSize(3);
    const Primitive* r = Animation::Schedule(update).primitive;
    ASSERT_NE(r, nullptr);
    // An empty source array together with three entries in the primitive shows a move, not a copy.
    EXPECT_TRUE(update.coverage.IsEmpty());
    EXPECT_EQ(r->kind, Primitive::ResourceUpdate);
    EXPECT_EQ(r->resourceUpdate->coverage.Count(), 3u);
    EXPECT_EQ(r->resourceUpdate->resource.value, static_cast<Protocol::ConstName>(4));

    // Attacks: the precise one names its shooter, the vague one its turret.
    ASSERT_NE(Animation::Schedule(Precise(b, 3.0f, 0.5f)).primitive, nullptr);
    // Taken by value, so the checks do not depend on what later Schedule calls do to the queue.
    const Primitive precise = Animation::pending().Last();
    // For a precise attack, targetEntityID holds the shooter's id, not that of whoever is hit; the
    // point aimed at is in target.
    EXPECT_EQ(precise.targetEntityID, b);
    EXPECT_EQ(precise.attackerTurret, nullptr);
    EXPECT_EQ(precise.angle, 0.25f);
    EXPECT_EQ(precise.target, (Vec{1.0f, 2.0f, 3.0f}));
    EXPECT_TRUE(precise.flag);
    // Must stay a reference: the check below compares addresses, and a copy of the component would
    // never match the catalogue's own object.
    const auto& missile = Objects::Component::GetCatalogue().missileLauncher;
    ASSERT_NE(Animation::Schedule(Vague(missile.id, 3.0f, 0.5f)).primitive, nullptr);
    const Primitive vague = Animation::pending().Last();
    EXPECT_EQ(vague.attackerTurret, &missile);
    EXPECT_EQ(vague.targetEntityID, TUniqueID{});
    EXPECT_EQ(vague.range, 12.0f);
    EXPECT_EQ(vague.angle, 0.5f);
    EXPECT_EQ(vague.source, (Vec{40.0f, 0.0f, 0.0f}));
    EXPECT_EQ(vague.target, (Vec{0.0f, 40.0f, 0.0f}));
    EXPECT_FALSE(vague.flag);

    // New entities: the primitive holds the entity the caller created.
    auto vehicle = MakeVehicle(c0);
    Protocol::NewMobileEntity born;
    // The time sits two levels down, in the state nested inside the message. It becomes both start
    // and end, so placing an entity takes no time.
    born.state.state.timestamp = Stamp(4.0f);
    ASSERT_NE(Animation::Schedule(born, vehicle).primitive, nullptr);
    const Primitive placed = Animation::pending().Last();
    EXPECT_EQ(placed.kind, Primitive::PlaceMobile);
    EXPECT_EQ(placed.allocatedTarget, vehicle);
    EXPECT_EQ(placed.time.min, 4.0f);
    EXPECT_EQ(placed.time.max, 4.0f);

    ASSERT_NE(Animation::Schedule(Blast(5.0f)).primitive, nullptr);
    const Primitive blast = Animation::pending().Last();
    EXPECT_EQ(blast.blastRadius, 2.5f);
    EXPECT_TRUE(blast.explosionFlag);
    EXPECT_EQ(blast.target, (Vec{0.0f, 41.0f, 0.0f}));
}

TEST_F(PrimitivesTest, AllDoneLooksAtPendingAndRunningOnly)
{
    EXPECT_TRUE(Animation::AllDone());
    // Goes into the post-animation queue, which AllDone ignores, so the answer stays true.
    Animation::RegisterRemoval(Animation::postAnimation(), Destroy(a, 0.0f, 0));
    EXPECT_TRUE(Animation::AllDone());
    Animation::running().Append(Primitive{});
    EXPECT_FALSE(Animation::AllDone());
    // Empties the running queue first, so that the next false can only come from the pending one.
    Animation::running().Clear();
    Animation::Schedule(Blast(1.0f));
    EXPECT_FALSE(Animation::AllDone());
    Animation::ResetSequencer();
    EXPECT_TRUE(Animation::AllDone());
    EXPECT_EQ(Animation::clock(), 0.0f);
    EXPECT_EQ(Animation::timeWindow(), 1.0f);
    EXPECT_EQ(Animation::displaced().Capacity(), 4u);
}

TEST_F(PrimitivesTest, RegisterRemovalFillsTheRemovalAndLogsIt)
{
    struct Case {
        unsigned char type;
        bool explosion;
        const char* name;
    };
    // Types 2 and 3 set the explosion flag, the others do not. Type 9 has no name of its own and
    // is logged as Vanished, yet its number is stored unchanged.
    for (const Case& c : {Case{0, false, "Vanished"}, Case{2, true, "ControlledExplosion"},
                          Case{3, true, "UncontrolledExplosion"}, Case{5, false, "DestroyedInStorage"},
                          Case{9, false, "Vanished"}}) {
        SCOPED_TRACE(c.name);
        Animation::ResetSequencer();
        const Primitive& p = Animation::RegisterRemoval(Animation::pending(), Destroy(a, 1.5f, c.type));
        EXPECT_EQ(p.kind, Primitive::Removal);
        EXPECT_EQ(p.targetEntityID, a);
        EXPECT_EQ(p.flag, c.explosion);
        EXPECT_EQ(p.removalType, c.type);
        EXPECT_EQ(p.time.min, 1.5f);
        EXPECT_EQ(p.time.max, 1.5f);
        // Counts matching lines over the whole test, since the reset leaves the log alone: type 0
        // writes the first Vanished line and type 9 the second.
        EXPECT_EQ(Count("Debug", std::string("Registered removal of entity a1000000 (") + c.name +
                                     ") at t=[1.5,1.5]"),
                  c.type == 9 ? 2 : 1); // the first case logged Vanished too
    }
}

TEST_F(PrimitivesTest, AppendOfAnotherEntityOrAForeignStartCellIsAFailedAssertion)
{
    // In this style the child process runs the test again from its start up to the death
    // statement, instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Primitive p;
    p.InitFrom(Motion(a, 0.0f, 0.5f, c0, c1));
    // The call runs in a child process, so p is unchanged here afterwards and can still be
    // extended at the end of the test.
    EXPECT_DEATH(p.Append(Motion(b, 0.5f, 0.5f, c1, c2)),
                 "targetEntityID == motion.id \\(with targetEntityID.ToString\\(\\)='a1000000' and "
                 "motion.id.value.ToString\\(\\)='b2000000'\\) evaluates to false");
    // The entity is right this time, so the id check passes and the start cell is what fails: the
    // path ends at c1, the motion begins at c2.
    EXPECT_DEATH(p.Append(Motion(a, 0.5f, 0.5f, c2, c3)),
                 "\\[path->rawPath.last\\(\\).first == motion.fromLocation\\] evaluates to false");
    Primitive pathless;
    // The id of this empty primitive does not match either, so the expected message also fixes the
    // order: the path is checked before the entity.
    EXPECT_DEATH(pathless.Append(Motion(a, 0.5f, 0.5f, c1, c2)), "\\[path\\] evaluates to false");
    // The right entity from the path's end extends it and widens the time.
    p.Append(Motion(a, 0.25f, 1.0f, c1, c2));
    // The appended motion starts at 0.25, before the first one ends at 0.5, and is still accepted:
    // Append checks entity and cell, not time. The start stays 0 and the end becomes 0.25 + 1 =
    // 1.25.
    EXPECT_EQ(p.time.min, 0.0f);
    EXPECT_EQ(p.time.max, 1.25f);
    // While this is set, ApplyTo fails its assertion; Rebuild has to run before the extended path
    // can move anything.
    EXPECT_TRUE(p.path->changed);
    ASSERT_EQ(p.path->rawPath.Count(), 3u);
    EXPECT_EQ(p.path->rawPath[2].first, c2);
    // The second member of a raw path entry is the arrival time at its cell, so the last one
    // equals the end of the primitive.
    EXPECT_EQ(p.path->rawPath[2].second, 1.25f);
}

} // namespace
