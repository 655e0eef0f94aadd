// Tests of the AI player: the end of a round (old Visited markers, the round request, Kelmite
// mode), the time budget, which vehicles it plans and how, attack and move orders, the target
// cap, friendly fire, visit marking, the removal draw, the markers Start deletes, the work list,
// and one golden order list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/components/ai/aiPlayer.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/trajectory.h"
#include "shared/protocol/channels.h"
#include "tests/client/control/aiScene.h"

namespace {

using ControlTest::dropTasks;
using ControlTest::order;

using ControlTest::Cell;
using ControlTest::Decode;
using Kind = Objects::Marker::Kind;

// Plays rounds of the AI player in a small scene and judges them by the packages recorded in
// net.sent, the log lines and the client's markers. Start opens a pass, and Process then plans
// vehicles from the back of the queue until its time budget is spent; a call that finds the queue
// empty expires old markers and requests the next round. The queue, visited spots, attack targets
// and random generator are shared and outlive a call, so tests that repeat a step reset what they
// depend on. An infinite budget lets one call run through to the end.
constexpr double unbounded = std::numeric_limits<double>::infinity();
// These follow the protocol's own ids, but the golden list at the end spells the numbers out and
// has to change with them.
constexpr std::uint32_t removeEntity = Protocol::Receive::RemoveEntity::id;  // 22
constexpr std::uint32_t createMarker = Protocol::Receive::CreateMarker::id;  // 41
constexpr std::uint32_t destroyMarker = Protocol::Receive::DestroyMarker::id; // 43
constexpr std::uint32_t touchMarker = Protocol::Receive::TouchMarker::id;    // 44
constexpr std::uint32_t newRound = Protocol::Signal::requestNewRound;        // 28

class AIPlayerTest : public ControlTest::AIScene {
protected:
    /// Start, then plan the whole queue in one call.
    void Round(const std::vector<std::shared_ptr<Objects::Vehicle>>& queue)
    {
        // The queue is set before Start, and Process uses it up.
        AI::VehicleQueue() = queue;
        AI::Start("test", QV_HERE);
        AI::Process(unbounded);
    }
};

TEST_F(AIPlayerTest, AnEmptyQueueExpiresOldVisitedMarkersAndRequestsTheRoundOnce)
{
    // The scene stands at round 200, so a marker's age is 200 less the round given here. The limit
    // of 100 has to be exceeded: 101 goes, 100 stays.
    const TUniqueID old = AddMarker(Kind::Visited, Cell{centre, 0}, 50);       // age 150
    const TUniqueID kept = AddMarker(Kind::Visited, Cell{Beside(centre), 0}, 100); // age 100: not above
    const TUniqueID older = AddMarker(Kind::Visited, Cell{Rings(centre, 3)[3][0], 0}, 99); // age 101
    AI::Start("test", QV_HERE);
    // Start alone does not finish a pass, even with nothing to plan; that takes a call of Process.
    EXPECT_FALSE(AI::Done());
    AI::Process(unbounded);
    EXPECT_TRUE(AI::Done());
    EXPECT_EQ(Channels(), (std::vector<std::uint32_t>{destroyMarker, destroyMarker, newRound}));
    EXPECT_EQ(IdsOn(destroyMarker), (std::vector<TUniqueID>{old, older}));
    ASSERT_EQ(Client::Markers().markers.size(), 1u);
    EXPECT_EQ(Client::Markers().markers[0].record.id, kept);
    EXPECT_EQ(CountLogged("AI: all done. requesting new round"), 1u);
    EXPECT_EQ(CountLogged("AI: Deleting marker Visited '" + std::string(old.ToString().c_str()) +
                          "'. Reached end-of-life after 100 rounds"),
              1u);
    EXPECT_EQ(CountLogged("Requested new round"), 1u);

    // Later passes of the same phase do nothing.
    net.sent.clear();
    AI::Process(unbounded);
    // A budget of 0 still allows one step of work, so this call too could send something if the
    // pass were not over.
    AI::Process(0.0);
    EXPECT_TRUE(net.sent.empty());
    EXPECT_EQ(CountLogged("AI: all done. requesting new round"), 1u);
}

TEST_F(AIPlayerTest, KelmiteModeRequestsNothingWhileTheLogicProgramHasNotAnswered)
{
    net.faction = std::make_shared<Kelmites::Faction>("swarm");
    RuntimeConfig::phase.store(RuntimeConfig::Phase::KelmiteCommandPhase);
    net.answerPending = true;
    AI::Start("test", QV_HERE);
    AI::Process(unbounded);
    // The pass ends and is logged as usual; just the request to the server is held back.
    EXPECT_TRUE(AI::Done());
    EXPECT_TRUE(net.sent.empty());
    EXPECT_EQ(CountLogged("AI: all done. requesting new round"), 1u);

    net.answerPending = false;
    // A finished pass ignores further calls of Process, so a new Start is needed before the
    // request can go out.
    AI::Start("test", QV_HERE);
    AI::Process(unbounded);
    EXPECT_EQ(Channels(), std::vector<std::uint32_t>{newRound});
}

TEST_F(AIPlayerTest, ABudgetOf0PlansExactlyOneVehiclePerCall)
{
    const auto rings = Rings(centre, 8);
    // A braced list is evaluated from left to right, so the units enter Objects::vehicles in queue
    // order, which the check of the planning order below relies on.
    AI::VehicleQueue() = {Unit(centre, Parts().cannon, owner), Unit(rings[4][0], Parts().cannon, owner),
                          Unit(rings[8][0], Parts().cannon, owner)};
    AI::Start("test", QV_HERE);
    // The loop ends by the break, since left is unsigned and would wrap around below 0.
    for (std::size_t left = 2;; --left) {
        const std::size_t drops = IdsOn(dropTasks).size();
        AI::Process(0.0);
        // Planning a vehicle sends exactly one package that drops its tasks, so these packages
        // count the vehicles planned.
        EXPECT_EQ(IdsOn(dropTasks).size(), drops + 1);
        EXPECT_EQ(AI::VehicleQueue().size(), left);
        // Even the call that plans the last vehicle leaves the pass open; the round's end takes
        // one more call.
        EXPECT_FALSE(AI::Done());
        if (left == 0)
            break;
    }
    // Planned from the back.
    EXPECT_EQ(IdsOn(dropTasks), (std::vector<TUniqueID>{Objects::vehicles[2]->id, Objects::vehicles[1]->id,
                                                        Objects::vehicles[0]->id}));
    net.sent.clear();
    AI::Process(0.0);
    EXPECT_TRUE(AI::Done());
    EXPECT_EQ(Channels(), std::vector<std::uint32_t>{newRound});
}

TEST_F(AIPlayerTest, EachToolIsSkippedOrPlannedAsUnarmedOrArmed)
{
    enum Plan { Skipped, Unarmed, Armed };
    // The tool decides the plan: skipped tools send nothing, unarmed ones move without an attack
    // order, and armed ones send an attack order.
    const struct {
        const Objects::Component::Turret& tool;
        Plan plan;
    } cases[] = {
        {Parts().surveyor, Skipped},     {Parts().terraformer, Skipped}, {Parts().bomb, Unarmed},
        {Parts().munitionTransporter, Unarmed}, {Parts().mechanic, Unarmed}, {Parts().radar, Unarmed},
        {Parts().artillery, Armed},      {Parts().missileLauncher, Armed}, {Parts().cannon, Armed},
        {Parts().emp, Armed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool.name.c_str());
        net.sent.clear();
        log.records.clear();
        // The vehicle, markers and spots of the case before would otherwise influence this one.
        KeepOnly({});
        Client::Markers().Clear();
        AI::VisitedSpots().clear();
        auto v = Unit(centre, c.tool, owner);
        AI::HandleVehicle(v);
        const auto orders = Orders();
        // Mode 8 is the attack order. An armed vehicle sends it even with no enemy about, so no
        // target has to be set up.
        const bool attacked = std::any_of(orders.begin(), orders.end(), [](const auto& o) { return o.mode == 8; });
        switch (c.plan) {
        case Skipped:
            EXPECT_TRUE(net.sent.empty());
            ASSERT_EQ(Logged(Logging::Severity::Uncommon), std::vector<std::string>{"AI: Skipping unsupported vehicle type"});
            break;
        case Unarmed:
            ASSERT_FALSE(net.sent.empty());
            // The old tasks are dropped before any new order is sent.
            EXPECT_EQ(net.sent[0].channel, dropTasks);
            EXPECT_FALSE(attacked);
            EXPECT_FALSE(orders.empty()); // moved
            break;
        case Armed:
            ASSERT_FALSE(net.sent.empty());
            EXPECT_EQ(net.sent[0].channel, dropTasks);
            EXPECT_TRUE(attacked);
            break;
        }
    }
}

TEST_F(AIPlayerTest, AnArmedVehicleWithATargetOnlyAttacksAndOneWithoutSendsAnEmptyAttackThenMoves)
{
    auto v = Unit(centre, Parts().cannon, owner);
    auto target = Unit(Rings(centre, 2)[2][0], Parts().radar, enemy);
    AI::HandleVehicle(v);
    // There is no second order: a vehicle that found a target does not also move.
    EXPECT_EQ(Channels(), (std::vector<std::uint32_t>{dropTasks, createMarker, order}));
    EXPECT_EQ(IdsOn(dropTasks), std::vector<TUniqueID>{v->id});
    auto orders = Orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].id.value, v->id);
    EXPECT_EQ(orders[0].mode, 8);
    EXPECT_EQ(orders[0].flags, 1);
    // Each waypoint is one shot, and both of the cannon's shots go to the same target.
    EXPECT_EQ(ControlTest::Waypoints(orders[0]), (std::vector<Cell>{target->location, target->location}));

    // Without a target: the empty attack order, then a detailed path from beside the start.
    KeepOnly({v});
    // The markers are left alone here, so the second call finds the one made by the first and
    // touches it instead of creating another.
    net.sent.clear();
    AI::VisitedSpots().clear();
    AI::HandleVehicle(v);
    EXPECT_EQ(Channels(), (std::vector<std::uint32_t>{dropTasks, touchMarker, order, order}));
    orders = Orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].mode, 8);
    EXPECT_EQ(orders[0].flags, 1);
    EXPECT_EQ(orders[0].cells.Count(), 0u);
    EXPECT_EQ(orders[1].mode, 0);
    EXPECT_EQ(orders[1].flags, 2);
    const auto path = ControlTest::Waypoints(orders[1]);
    ASSERT_FALSE(path.empty());
    // The path begins with the first step, not with the cell on which the vehicle stands.
    EXPECT_TRUE(Adjacent(path[0].stackID, v->location.stackID));
    // A detailed path names every cell, so neighbouring entries must touch.
    for (std::size_t i = 1; i < path.size(); ++i)
        EXPECT_TRUE(Adjacent(path[i - 1].stackID, path[i].stackID)) << i;
}

TEST_F(AIPlayerTest, ACannonKeepsItsTwoBestShotsWhereverTheyWereCollected)
{
    auto v = Unit(centre, Parts().cannon, owner);
    const auto ring = Rings(centre, 2)[2];
    auto tough = Unit(ring[0], Parts().radar, enemy);
    tough->health = 7; // ceiling(7 / 3) = 3 shots, each worth little
    auto weak = Unit(ring[ring.size() / 2], Parts().radar, enemy);
    weak->health = 1; // one shot, worth the most; collected last
    // Lengths are compared squared: the two targets are more than 2 apart.
    ASSERT_GT(Math::LengthSquared(AI::PositionOf(*tough) - AI::PositionOf(*weak)), 4.0f);
    AI::HandleVehicle(v);
    // Three shots for the tough target and one for the weak one: the list holds all candidates,
    // not just the two that are ordered.
    ASSERT_EQ(AI::attackTargets.size(), 4u);
    const auto orders = Orders();
    ASSERT_EQ(orders.size(), 1u);
    // The weak target comes first although it was collected last, so the shots are ranked by worth
    // before the list is cut to two.
    EXPECT_EQ(ControlTest::Waypoints(orders[0]), (std::vector<Cell>{weak->location, tough->location}));
}

// Sets up a launcher whose shots burst on raised ground just before the target. The constructor
// runs before SetUp, so it needs the centre and the parts to be in place once the base class is
// constructed.
class FriendlyFireTest : public AIPlayerTest {
protected:
    FriendlyFireTest()
    {
        // A missile tool of a wide blast; ground one layer up before the target stops its shots
        // in the air within that blast (4 entries for 3 shots).
        tool = Parts().missileLauncher;
        // Against the target's health of 20 this makes ceiling(20 / 7) = 3 shots.
        tool.damage = 7;
        tool.explosionRadius = 3.0f;
        tool.weight = 1; // light enough to move after a dropped attack
        const auto rings = Rings(centre, 4);
        target = Cell{rings[4][0], 0};
        // The loop does not stop at the first match: every stack of ring 3 that touches the target
        // is raised, and bump keeps the last of them.
        for (std::uint32_t s : rings[3])
            if (Adjacent(s, target.stackID)) {
                FlatStack(s, 1);
                bump = s;
            }
    }
    Objects::Component::Turret tool;
    Cell target;
    std::uint32_t bump = 0;
};

TEST_F(FriendlyFireTest, MidFlightShotsNearOwnUnitsAreDropped)
{
    auto v = Unit(centre, tool, owner);
    auto e = Unit(target.stackID, Parts().radar, enemy);
    e->health = 20;
    AI::HandleVehicle(v);
    ASSERT_EQ(AI::attackTargets.size(), 4u);
    // The first entry bursts on the way, so its detonation lies elsewhere than at the target.
    EXPECT_TRUE(AI::attackTargets[0].midFlight);
    auto orders = Orders();
    ASSERT_EQ(orders.size(), 1u);
    // Four entries were collected, but the launcher's order carries a single shot.
    EXPECT_EQ(orders[0].cells.Count(), 1u);

    // An own unit (off the placement grid, so the aim itself is unchanged) beside the burst.
    auto mine = Make(Cell{bump, 1}, Parts().hoverbase, Parts().radar, owner);
    mine->UpdateSystem();
    // 9 is the blast radius of 3 squared. The entries are still those of the first call, so this
    // proves that the own unit stands inside that burst.
    ASSERT_LT(Math::LengthSquared(AI::PositionOf(*mine) - AI::attackTargets[0].detonation), 9.0f);
    // Make does not list the unit, so it is added by hand before the vehicle is planned again.
    Objects::vehicles.push_back(mine);
    net.sent.clear();
    AI::HandleVehicle(v);
    EXPECT_TRUE(AI::attackTargets.empty());
    orders = Orders();
    // With all its shots dropped the vehicle acts like one without a target: an empty attack
    // order, then a move.
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].mode, 8);
    EXPECT_EQ(orders[0].cells.Count(), 0u);
    EXPECT_EQ(orders[1].mode, 0);
}

TEST_F(AIPlayerTest, VehiclesCloseTogetherShareOneVisitedMarkerAndTouchAnOldOne)
{
    auto a = Unit(centre, Parts().cannon, owner);
    auto b = Unit(Beside(centre), Parts().cannon, owner);
    // 25 is 5 squared, so the two vehicles stand less than 5 apart.
    ASSERT_LT(Math::LengthSquared(AI::PositionOf(*a) - AI::PositionOf(*b)), 25.0f);
    Round({a, b});
    const auto channels = Channels();
    EXPECT_EQ(std::count(channels.begin(), channels.end(), createMarker), 1);
    ASSERT_EQ(Client::Markers().markers.size(), 1u);
    const Client::MirrorMarker& made = Client::Markers().markers[0];
    EXPECT_EQ(made.record.kind, Kind::Visited);
    EXPECT_EQ(made.record.location, b->location); // b is planned first
    EXPECT_EQ(made.age, 0);
    // The marker kept by the client and the one sent out must carry the same id, or later touches
    // would name a marker that the server does not know.
    for (const auto& s : net.sent) {
        if (s.channel == createMarker) {
            EXPECT_EQ(Decode<Protocol::Marker>(s.payload).id.value, made.record.id);
        }
    }

    // A later round: the marker is old now, and a vehicle beside it renews it.
    const TUniqueID id = made.record.id;
    RuntimeConfig::round.store(RoundNumber{230, 0});
    // Storing the round does not change ages already worked out. The marker was made in round 200,
    // so its age becomes 30 here, and the 0 expected at the end can come only from the touch.
    Client::Markers().UpdateAge(Client::Markers().markers[0], RuntimeConfig::round.load());
    net.sent.clear();
    Round({a});
    const auto later = Channels();
    EXPECT_EQ(std::count(later.begin(), later.end(), createMarker), 0);
    std::vector<TUniqueID> touched;
    for (const auto& s : net.sent)
        if (s.channel == touchMarker)
            touched.push_back(Decode<Protocol::TouchedMarker>(s.payload).id.value);
    EXPECT_EQ(touched, std::vector<TUniqueID>{id});
    EXPECT_EQ(Client::Markers().markers[0].age, 0);
}

TEST_F(AIPlayerTest, AnUnarmedVehicleBesideAnotherRemovesItselfBelowADrawOf0_3)
{
    auto a = Unit(centre, Parts().radar, owner);
    auto b = Unit(Beside(centre), Parts().radar, owner);
    const struct {
        // Divided by 32768 the two numbers give about 0.29 and 0.31, one on each side of the limit
        // of 0.3.
        std::uint32_t draw;
        bool removed;
    } cases[] = {{9502, true} /* 0.29 */, {10158, false} /* 0.31 */};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draw);
        net.sent.clear();
        // Without clearing, the second case would touch the marker of the first and not start from
        // the same state.
        Client::Markers().Clear();
        AI::VisitedSpots().clear();
        // Seeded directly before the call, so that the chosen draw is the one that decides.
        AI::SeedRandom(ControlTest::SeedForDraw(c.draw));
        AI::HandleVehicle(b);
        const auto channels = Channels();
        if (c.removed) {
            // The place is still marked as visited before the vehicle removes itself, and no order
            // is sent for it.
            EXPECT_EQ(channels, (std::vector<std::uint32_t>{dropTasks, createMarker, removeEntity}));
            EXPECT_EQ(IdsOn(removeEntity), std::vector<TUniqueID>{b->id});
        } else {
            EXPECT_EQ(std::count(channels.begin(), channels.end(), removeEntity), 0);
            // A vehicle that stays ends its plan with an order to move.
            EXPECT_EQ(channels.back(), order);
        }
    }
    (void)a;
}

TEST_F(AIPlayerTest, StartDeletesOutdatedHostileMarkersAndDeathsOfKnownCause)
{
    const auto rings = Rings(centre, 9);
    auto artillery = Unit(rings[9][0], Parts().artillery, enemy);
    // A cell the artillery hits and one it cannot.
    Cell hit{0, 0};
    Cell safe{0, 0};
    bool foundHit = false;
    bool foundSafe = false;
    // Takes the first stack of each sort, going outwards from the centre. The artillery's own
    // stack is left out, as failing to hit itself says nothing about its reach.
    for (const auto& ring : rings)
        for (std::uint32_t s : ring) {
            const bool hits =
                artillery->CanHitCell(artillery->location, Objects::TrajectoryEndpoint::ForCell(Cell{s, 0}, 0.0f));
            if (hits && !foundHit) {
                hit = Cell{s, 0};
                foundHit = true;
            } else if (!hits && !foundSafe && s != artillery->location.stackID) {
                safe = Cell{s, 0};
                foundSafe = true;
            }
        }
    ASSERT_TRUE(foundHit && foundSafe);
    // The marked vehicle is unarmed: its ghost adds no firepower of its own.
    const auto ghostOf = Make(Cell{centre, 0}, Parts().hoverbase, Parts().radar, enemy);
    // In round 200 this marker is 10 rounds old and goes, while the next one is 9 and stays. Both
    // lie where the artillery cannot hit, so age alone decides.
    const TUniqueID hostile10 = AddMarker(Kind::HostileContact, safe, 190, ghostOf.get());
    const TUniqueID hostile9 = AddMarker(Kind::HostileContact, safe, 191, ghostOf.get());
    // The artillery could have caused a death here, so the marker has nothing left to tell; at the
    // safe cell the cause stays open and the marker is kept.
    const TUniqueID deathHit = AddMarker(Kind::EntityDeath, hit, 199);
    const TUniqueID deathSafe = AddMarker(Kind::EntityDeath, safe, 199);
    // Within the artillery's reach too, but that rule concerns death markers alone, so this one
    // stays.
    const TUniqueID visited = AddMarker(Kind::Visited, hit, 199);
    ASSERT_EQ(Client::Markers().markers.size(), 5u);

    AI::Start("UpdateAutomation", QV_HERE);
    // Start does this by itself; Process has not been called yet.
    EXPECT_EQ(IdsOn(destroyMarker), (std::vector<TUniqueID>{hostile10, deathHit}));
    std::vector<TUniqueID> left;
    for (const auto& m : Client::Markers().markers)
        left.push_back(m.record.id);
    EXPECT_EQ(left, (std::vector<TUniqueID>{hostile9, deathSafe, visited}));
    EXPECT_EQ(CountLogged("AI: Deleting marker HostileContact '" + std::string(hostile10.ToString().c_str()) +
                          "' since hostile vehicle markers are considered outdated after 10 rounds (age=10)"),
              1u);
    EXPECT_EQ(CountLogged("AI: Deleting marker EntityDeath '" + std::string(deathHit.ToString().c_str()) +
                          "' because cause of destruction is considered known"),
              1u);
    const auto debug = Logged(Logging::Severity::Debug);
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug[0].rfind("AI: Starting (UpdateAutomation, by ", 0), 0u) << debug[0];

    // Once started, a second start logs no start line.
    log.records.clear();
    // No Process ran in between, so the pass opened above is still open.
    AI::Start("UpdateAutomation", QV_HERE);
    for (const auto& r : log.records)
        EXPECT_NE(r.text.rfind("AI: Starting", 0), 0u);
}

TEST_F(AIPlayerTest, ClearingTheWorkListLeavesOnlyTheRoundsEnd)
{
    AI::VehicleQueue() = {Unit(centre, Parts().cannon, owner)};
    AI::Start("test", QV_HERE);
    // Cleared after Start, so the pass is already open when its vehicles are taken away.
    AI::ClearWorkList();
    EXPECT_TRUE(AI::VehicleQueue().empty());
    AI::Process(unbounded);
    // No package drops any tasks, which shows that the vehicle was never planned.
    EXPECT_EQ(Channels(), std::vector<std::uint32_t>{newRound});
}

/// Every package as text, marker ids masked: "channel" then the decoded order or id.
std::string Describe(const std::vector<ClientTest::RecordingNet::Sent>& sent,
                     const std::vector<std::shared_ptr<Objects::Vehicle>>& units)
{
    // Vehicles are named by their place in units, so the text does not depend on the ids they were
    // given; an id from outside that list becomes a question mark.
    const auto name = [&](const TUniqueID& id) {
        for (std::size_t i = 0; i < units.size(); ++i)
            if (units[i]->id == id)
                return "v" + std::to_string(i);
        return std::string("?");
    };
    // One line per package: "30 v3 m8 f1 321:0" is an order to units[3] with mode 8, flags 1 and
    // one cell, stack 321 at height 0. Touched and destroyed markers show as the bare channel.
    std::ostringstream out;
    for (const auto& s : sent) {
        out << s.channel;
        if (s.channel == order) {
            const auto o = Decode<Protocol::EntityDirectCommand>(s.payload);
            // The conversion makes the flags print as a number even if their type is a character
            // type.
            out << " " << name(o.id.value) << " m" << o.mode << " f" << int(o.flags);
            for (std::uint64_t i = 0; i < o.cells.Count(); ++i)
                out << " " << o.cells[i].stackID << ":" << o.cells[i].height;
        } else if (s.channel == createMarker) {
            const auto m = Decode<Protocol::Marker>(s.payload);
            out << " " << m.location.cell.stackID << ":" << m.location.cell.height;
        } else if (s.channel == dropTasks || s.channel == removeEntity) {
            out << " " << name(Decode<Package::Native<TUniqueID>>(s.payload).value);
        }
        out << "\n";
    }
    return out.str();
}

TEST_F(AIPlayerTest, OneSeedAndOneMirrorGiveOneOrderList)
{
    const auto rings = Rings(centre, 10);
    const auto run = [&] {
        // Both lists are global and run adds to them, so a second run would otherwise meet the
        // units and the tower of the first.
        KeepOnly({});
        Objects::structures.clear();
        ControlTest::ResetAI(seed);
        net.sent.clear();
        // The place in this list gives the names v0 to v4 in the text. The surveyor is last and so
        // is handled first, but it sends nothing, and the text begins with v3.
        std::vector<std::shared_ptr<Objects::Vehicle>> mine = {
            Unit(centre, Parts().cannon, owner), Unit(rings[1][0], Parts().radar, owner),
            Unit(rings[1][3], Parts().mechanic, owner), Unit(rings[3][2], Parts().artillery, owner),
            Unit(rings[2][5], Parts().surveyor, owner)};
        Unit(rings[6][0], Parts().radar, enemy);
        Unit(rings[10][4], Parts().cannon, enemy)->health = 7;
        auto tower = std::dynamic_pointer_cast<Objects::Structure>(
            Objects::GetStructurePrototype(Objects::TypeCode::CannonTower)->Instantiate(enemy, Cell{rings[9][7], 0}, 0.0f));
        // ASSERT_TRUE cannot stand here, because it returns without a value and this lambda
        // returns a string.
        EXPECT_TRUE(tower);
        tower->health = tower->GetMaxHealth();
        tower->UpdateSystem();
        Objects::structures.push_back(tower);
        // In round 200 this marker is 20 rounds old and stays, whereas the next one is 180 and
        // over the limit of 100.
        AddMarker(Kind::Visited, Cell{rings[4][1], 0}, 180);
        AddMarker(Kind::Visited, Cell{rings[7][2], 0}, 20);
        // The queue gets a copy: Process empties it, while Describe still needs the vehicles for
        // their names.
        AI::VehicleQueue() = mine;
        AI::Start("test", QV_HERE);
        AI::Process(unbounded);
        return Describe(net.sent, mine);
    };
    const std::string first = run();
    // A difference here means that state leaks from one run into the next, whereas a failure of
    // the golden text alone means that the planning itself has changed.
    EXPECT_EQ(run(), first);
    // The artillery attacks the radar and touches the old marker; the mechanic marks its place
    // and removes itself beside the radar; the radar and the cannon (after its empty attack)
    // drive off; the surveyor is skipped; the marker of round 20 expires; the round is requested.
    const std::string golden = "32 v3\n44\n30 v3 m8 f1 321:0\n"
                               "32 v2\n41 5001:0\n22 v2\n"
                               "32 v1\n44\n44\n30 v1 m0 f2 4988:0 4978:0 4969:0 4961:0 324:0 2948:0 2917:0\n"
                               "32 v0\n44\n30 v0 m8 f1\n30 v0 m0 f2 4989:0 4979:0 4970:0 4962:0 4961:0 324:0 2948:0 2917:0\n"
                               "43\n28\n";
    EXPECT_EQ(first, golden);
}

} // namespace
