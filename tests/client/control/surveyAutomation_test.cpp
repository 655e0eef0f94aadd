// Tests of survey automation: a worthwhile survey move is kept, a surveyed destination is
// replaced, the two passes over the flood, candidates in foreign sight or reach or outside the
// free zones, nothing left to survey, a vehicle of range 1, and how the own vehicles are handed
// to the AI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/components/ai/surveyAutomation.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/trajectory.h"
#include "shared/protocol/channels.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "tests/client/control/aiScene.h"

namespace {

using ControlTest::dropTasks;
using ControlTest::order;

using ControlTest::Cell;
using Task = Objects::MobileEntity::Task;


// Fixture with one automated surveyor at the centre. The tests decide which cells are left to
// survey, run one automation step through Update, and read the outcome from the orders sent and
// from the surveyor's task list.
class SurveyTest : public ControlTest::AIScene {
protected:
    SurveyTest()
    {
        surveyor = Unit(centre, Parts().surveyor, owner);
        surveyor->automated = true;
    }
    /// Every stack of the disc surveyed but those listed.
    void SurveyAllBut(const std::vector<std::uint32_t>& open)
    {
        // Works on whole stacks, so an open entry leaves each layer of its stack open. An empty
        // list surveys the full disc of 14 rings; stacks farther out stay as they were.
        std::vector<std::uint32_t> stacks;
        for (const auto& ring : Rings(centre, 14))
            for (std::uint32_t s : ring)
                if (std::find(open.begin(), open.end(), s) == open.end())
                    stacks.push_back(s);
        Survey(stacks);
    }
    /// The flood the automation makes for the surveyor, as (cell, cost) in order.
    std::vector<Objects::ReachabilityMapper::TReachableNode> Flood()
    {
        Objects::ReachabilityMapper mapper;
        // The budget and both flags must match the automation's own flood, or the tests would pick
        // candidates it never considers. Unknown ground is impassable only during this flood; the
        // switch is then set to true, whatever it was before.
        Objects::assumeUnknownPassable = false;
        mapper.Map(surveyor, surveyor->location, static_cast<std::uint32_t>(5 * (surveyor->GetSpeed() - 1)), true);
        Objects::assumeUnknownPassable = true;
        return mapper.Results();
    }
    /// Gives the surveyor one move task along the cells (the first is its own).
    void MoveTask(const std::vector<Cell>& path)
    {
        Cell goal = path.back();
        Task t("Move To", ArrayRef<Cell>(&goal, 1), false, Task::Move, 0);
        // The path holds the start cell as well as the goal, while the task's own cell list holds
        // the goal alone.
        for (const Cell& c : path)
            t.path.Append(Objects::PathNode{c, 0});
        surveyor->AppendTask(t);
    }
    /// The destination of the one move order sent, or none.
    std::vector<Cell> Destinations() const
    {
        std::vector<Cell> out;
        for (const auto& o : Orders()) {
            // Mode and flags are checked here, so each test that reads a destination also checks
            // the form of the orders. An order without cells adds nothing, and an empty result
            // means that no move was sent.
            EXPECT_EQ(o.mode, 0);
            EXPECT_EQ(o.flags, 2);
            if (o.cells.Count() > 0)
                out.push_back(o.cells[o.cells.Count() - 1]);
        }
        return out;
    }
    void Update() { Animation::UpdateAutomation(surveyor); }

    std::shared_ptr<Objects::Vehicle> surveyor;
};

TEST_F(SurveyTest, AWorthwhileMoveIsKeptAndAnyFlawReplacesIt)
{
    const auto rings = Rings(centre, 3);
    std::uint32_t goal = 0;
    // The goal lies two steps out and touches the first cell of ring 1, so the route centre, ring
    // 1, goal is connected. If several stacks qualify, the last one wins.
    for (std::uint32_t s : rings[2])
        if (Adjacent(s, rings[1][0]))
            goal = s;
    std::uint32_t watcher = 0; // a stack beside the goal, farther out
    for (std::uint32_t s : rings[3])
        if (Adjacent(s, goal))
            watcher = s;
    const std::vector<Cell> route = {Cell{centre, 0}, Cell{rings[1][0], 0}, Cell{goal, 0}};
    enum Flaw { None, SurveyedGoal, LossNearby, ForeignSight, Occupied };
    const struct {
        const char* name;
        Flaw flaw;
    } cases[] = {{"clear", None},
                 {"surveyed goal", SurveyedGoal},
                 {"own loss within 16", LossNearby},
                 {"in foreign sight", ForeignSight},
                 {"vehicle on the way", Occupied}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same state: no messages, survey marks, markers, tasks or other
        // units. Anything left from the case before would be a second flaw and hide which one
        // caused the replacement.
        net.sent.clear();
        Client::ClearGridMirror();
        Client::Markers().Clear();
        while (surveyor->myTasks.IsNotEmpty())
            surveyor->myTasks.EraseFirst();
        KeepOnly({surveyor});
        MoveTask(route);
        switch (c.flaw) {
        case None: break;
        case SurveyedGoal: Survey({goal}); break;
        case LossNearby: {
            // The ghost of an own loss 10 units away (and no closer than the 1.41 that refuses a cell).
            auto lost = Make(Cell{Rings(centre, 8)[8][0], 0}, Parts().hoverbase, Parts().cannon, owner);
            TUniqueID::Generate(lost->id);
            TUniqueID marker;
            TUniqueID::Generate(marker);
            // The marker must exist before its ghost can be taken from the back of the list, hence
            // the assertion. The lost vehicle is not put into Objects::vehicles here; the marker
            // and its ghost carry the loss.
            ASSERT_TRUE(Client::Markers().Create(marker, Objects::Marker::EntityDeath, lost->location,
                                                 RoundNumber{199, 0}, lost->id, owner->id, lost->chassis->id,
                                                 lost->turret->id, RuntimeConfig::round.load()));
            Client::Markers().ghostMobiles.back()->owner = owner;
            break;
        }
        // The watcher stands in ring 3, beside the goal but off the route, so it spoils the move
        // by sight and not by blocking a cell.
        case ForeignSight: Unit(watcher, Parts().mechanic, enemy); break;
        case Occupied: Unit(rings[1][0], Parts().radar, owner); break;
        }
        Update();
        if (c.flaw == None) {
            // A kept move causes no traffic at all: the task is neither dropped nor sent again.
            EXPECT_TRUE(net.sent.empty());
            EXPECT_EQ(surveyor->myTasks.Count(), 1u);
        } else {
            ASSERT_FALSE(net.sent.empty());
            // The drop has to be the first message, ahead of any new move order, and the local
            // task list is emptied in the same step.
            EXPECT_EQ(net.sent[0].channel, dropTasks);
            EXPECT_EQ(IdsOn(dropTasks), std::vector<TUniqueID>{surveyor->id});
            EXPECT_TRUE(surveyor->myTasks.IsEmpty());
        }
        // Only this case demands a new destination. For the other flaws the test requires the old
        // move to go and leaves open whether another is found.
        if (c.flaw == SurveyedGoal) {
            EXPECT_EQ(Destinations().size(), 1u);
        }
    }
}

TEST_F(SurveyTest, TheFirstPassTakesOnlyCellsAtLeastARangeAwayTheSecondAll)
{
    const auto nodes = Flood();
    // The range r is speed - 1 and the flood budget is 5r. With a speed of 5, for example, r is 4
    // and the budget 20: costs of 4 and more belong to the first pass, and costs 0 to 3 are left
    // to the second.
    const std::int64_t r = surveyor->GetSpeed() - 1;
    const auto nearNode = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.cost < r; });
    const auto farNode = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.cost >= r; });
    ASSERT_NE(nearNode, nodes.end());
    ASSERT_NE(farNode, nodes.end());

    // With just these two stacks open, the farther one must win although the nearer is cheaper to
    // reach. Once it is surveyed too, the first pass finds nothing and the second takes the near
    // cell.
    SurveyAllBut({nearNode->cell.stackID, farNode->cell.stackID});
    Update();
    EXPECT_EQ(Destinations(), std::vector<Cell>{farNode->cell});

    net.sent.clear();
    Survey({farNode->cell.stackID});
    Update();
    EXPECT_EQ(Destinations(), std::vector<Cell>{nearNode->cell});
}

TEST_F(SurveyTest, NoCandidateInForeignSightOrReachIsChosen)
{
    const auto nodes = Flood();
    const std::int64_t r = surveyor->GetSpeed() - 1;
    // Two candidates of the first pass in different directions.
    std::vector<Objects::ReachabilityMapper::TReachableNode> picks;
    for (const auto& n : nodes)
        if (n.cost >= r && (picks.empty() || Math::LengthSquared(AI::CellPoint(n.cell) - AI::CellPoint(picks[0].cell)) > 64.0f))
            if (picks.size() < 2)
                picks.push_back(n);
    ASSERT_EQ(picks.size(), 2u);
    SurveyAllBut({picks[0].cell.stackID, picks[1].cell.stackID});
    // A run without hindrance shows which of the two the automation prefers, so the test need not
    // repeat its rule of choice.
    Update();
    const std::vector<Cell> unhindered = Destinations();
    ASSERT_EQ(unhindered.size(), 1u);
    const Cell preferred = unhindered[0];
    const Cell other = preferred == picks[0].cell ? picks[1].cell : picks[0].cell;

    // A foreign unarmed unit (sight 3) beside the preferred cell; an artillery that can hit it
    // from out of its own sight, with the flood told to accept that firepower.
    enum Hindrance { Sight, Reach };
    for (Hindrance h : {Sight, Reach}) {
        SCOPED_TRACE(static_cast<int>(h));
        net.sent.clear();
        KeepOnly({surveyor});
        AI::referenceThreat = AI::TThreat{};
        switch (h) {
        case Sight: Unit(Beside(preferred.stackID), Parts().mechanic, enemy); break;
        case Reach: {
            std::shared_ptr<Objects::Vehicle> gun;
            for (const auto& ring : Rings(preferred.stackID, 6))
                for (std::uint32_t s : ring) {
                    // This leaves only the inner loop. The remaining rings are still entered but
                    // stop at their first stack, so the first gun that fits is kept.
                    if (gun)
                        break;
                    auto a = Make(Cell{s, 0}, Parts().hoverbase, Parts().artillery, enemy);
                    a->UpdateSystem();
                    const float reach = a->ApplyEMPFalloff(a->GetSightRange(), 2.0f);
                    const bool hits = a->CanHitCell(a->location, Objects::TrajectoryEndpoint::ForCell(preferred, 0.0f));
                    const bool hitsOther = a->CanHitCell(a->location, Objects::TrajectoryEndpoint::ForCell(other, 0.0f));
                    const bool seesPreferred =
                        Math::LengthSquared(AI::CellPoint(preferred) - AI::PositionOf(*a)) < reach * reach;
                    const bool seesOther = Math::LengthSquared(AI::CellPoint(other) - AI::PositionOf(*a)) < reach * reach;
                    // The gun must hit the preferred cell, miss the other and see neither. A
                    // refusal can then come from its reach alone, not from sight, and the other
                    // cell stays free of both.
                    if (hits && !hitsOther && !seesPreferred && !seesOther)
                        gun = a;
                }
            ASSERT_TRUE(gun);
            TUniqueID::Generate(gun->id);
            Objects::vehicles.push_back(gun);
            AI::referenceThreat = AI::TThreat{false, 1000, 0.0f};
            break;
        }
        }
        Update();
        const auto chosen = Destinations();
        // Only the preferred cell is ruled out; sending no destination at all passes as well.
        EXPECT_TRUE(std::find(chosen.begin(), chosen.end(), preferred) == chosen.end());
    }
}

TEST_F(SurveyTest, ACandidateOutsideTheFreeZonesIsNeverChosen)
{
    // A start whose zone word has a bit the disc's centre lacks: with only that zone free, the
    // cells of the centre's zone alone are out.
    std::uint32_t start = 0;
    std::uint16_t bit = 0;
    for (const auto& ring : Rings(centre, 6))
        for (std::uint32_t s : ring) {
            // Keeps the zone bits that this stack has and the centre lacks. The first stack with
            // such a bit becomes the start.
            const std::uint16_t extra = Grid::Setup<5>::grid.GetCell(s).cornerFlags &
                                        static_cast<std::uint16_t>(~Grid::Setup<5>::grid.GetCell(centre).cornerFlags);
            if (bit == 0 && extra != 0) {
                start = s;
                // Isolates the lowest set bit: 0110 & -0110 gives 0010. The mask thus frees
                // exactly one zone, even if the stack has several extra bits.
                bit = static_cast<std::uint16_t>(extra & -extra);
            }
        }
    ASSERT_NE(bit, 0);
    surveyor = Unit(start, Parts().surveyor, owner);
    surveyor->automated = true;
    KeepOnly({surveyor});
    // The flood is taken while the zone mask is still unchanged, because cells outside the free
    // zones count as dangerous and would be missing from it afterwards. The assertion below proves
    // that a first-pass candidate outside the zone exists, so the test cannot pass for lack of
    // one.
    const auto nodes = Flood();
    const std::int64_t r = surveyor->GetSpeed() - 1;
    const auto outside = [&](const Cell& c) { return (Grid::Setup<5>::grid.GetCell(c.stackID).cornerFlags & bit) == 0; };
    ASSERT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.cost >= r && outside(n.cell); }));

    Game::empZoneMask = bit;
    Update();
    const auto chosen = Destinations();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_FALSE(outside(chosen[0]));
}

TEST_F(SurveyTest, NothingLeftToSurveyOrARangeOf1LeavesTheSurveyorWithoutTasks)
{
    const auto rings = Rings(centre, 2);
    MoveTask({Cell{centre, 0}, Cell{rings[1][0], 0}});
    SurveyAllBut({});
    Update();
    // One drop and nothing else: the task is removed, and no move order follows.
    EXPECT_EQ(Channels(), std::vector<std::uint32_t>{dropTasks});
    EXPECT_TRUE(surveyor->myTasks.IsEmpty());

    // A budget of 5 x (1 - 1) floods nothing, although every cell is open.
    Client::ClearGridMirror();
    net.sent.clear();
    Objects::Component::VehicleBase slow = Parts().hoverbase;
    slow.speed = 1;
    // The chassis is a pointer to a local, so it must be set back before the test ends, since the
    // surveyor outlives this function.
    surveyor->chassis = &slow;
    ASSERT_EQ(surveyor->GetSpeed(), 1);
    Update();
    // The drop is sent again although the task list is already empty.
    EXPECT_EQ(Channels(), std::vector<std::uint32_t>{dropTasks});
    surveyor->chassis = &Parts().hoverbase;
}

TEST_F(SurveyTest, OwnVehiclesGoToTheAIInListOrderAndAutomatedSurveyorsAreSteered)
{
    const auto rings = Rings(centre, 8);
    auto radar = Unit(rings[3][0], Parts().radar, owner);
    auto foreign = Unit(rings[8][0], Parts().cannon, enemy);
    auto cannon = Unit(rings[4][2], Parts().cannon, owner);
    auto manual = Unit(rings[5][1], Parts().surveyor, owner); // automation off
    AI::VehicleQueue() = {cannon};                            // left from before: emptied
    Animation::AutomateOwnVehicles(QV_HERE);
    // The old cannon entry would show up as a duplicate had the queue not been emptied. The
    // foreign unit is left out, and so is the automated surveyor, while the surveyor with
    // automation off is queued like any other own vehicle.
    EXPECT_EQ(AI::VehicleQueue(), (std::vector<std::shared_ptr<Objects::Vehicle>>{radar, cannon, manual}));
    EXPECT_FALSE(AI::Done());
    const auto debug = Logged(Logging::Severity::Debug);
    EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& t) {
        // A match at position 0 makes this a prefix test; the rest of the text is left open.
        return t.rfind("AI: Starting (UpdateAutomation, by ", 0) == 0;
    }));
    EXPECT_EQ(IdsOn(dropTasks), std::vector<TUniqueID>{surveyor->id});

    // Not playing as the AI: only the surveyor is steered.
    ControlTest::ResetAI(seed);
    net.sent.clear();
    Client::Runtime().ai = false;
    AI::VehicleQueue() = {cannon};
    Animation::AutomateOwnVehicles(QV_HERE);
    // The queue keeps its old entry, so without the AI it is neither cleared nor filled, and the
    // AI still counts as done.
    EXPECT_EQ(AI::VehicleQueue(), std::vector<std::shared_ptr<Objects::Vehicle>>{cannon});
    EXPECT_TRUE(AI::Done());
    EXPECT_EQ(IdsOn(dropTasks), std::vector<TUniqueID>{surveyor->id});
    (void)foreign;
}

} // namespace
