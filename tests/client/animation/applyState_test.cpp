// Received states applied to the mirror: where a unit goes (or not), how its tasks merge with the
// local ones, what a refused state leaves, automation switched on and off, and each structure
// kind's fields.
#include <vector>

#include "client/components/animation/applyState.h"
#include "client/components/animation/taskMerge.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structures.h"
#include "shared/objects/placementGrid.h"
#include "tests/client/mirror/mirrorFixture.h"

namespace {

using MirrorTest::Cell;
using MirrorTest::NewID;
using Task = Objects::MobileEntity::Task;

// Feeds hand-built server states to Animation::ApplyState and Animation::UpdateState and compares
// the mirrored objects with what was sent. StateOf and Move build the received side, LocalMove
// builds the tasks the unit already holds, and the optional parts of a message are switched on
// with Select. The router installed here records its mode and invents no path, so a route found on
// a task afterwards comes from a local one. Refusals show as a false return, an unchanged object
// and a counted log record.
class ApplyStateTest : public MirrorTest::MirrorFixture {
protected:
    ApplyStateTest()
    {
        Animation::taskRouter() = [this](Task&, const Cell&, Objects::MobileEntity&, std::int32_t mode) {
            routes.push_back(mode);
            return true;
        };
    }
    ~ApplyStateTest() override
    {
        // The router captures this fixture and a test's hook captures that test's locals, while
        // both are stored globally. They are cleared here so that no later state application calls
        // into a dead object; the producer queues are emptied so that the next test starts without
        // old pictures.
        Animation::taskRouter() = nullptr;
        Animation::stateHooks() = Animation::StateHooks{};
        Animation::producerQueues().clear();
    }
    // Without a tool the fixture's own Vehicle helper picks the parts; with one, the same chassis
    // carries the given turret. A failed spawn or an entity of another kind comes back as null
    // from the cast.
    std::shared_ptr<Objects::MobileEntity> Own(const Cell& at, const Objects::Component::Turret* tool = nullptr)
    {
        const Client::EntityPtr e = tool ? Client::SpawnVehicle(me, NewID(), at, Chassis().id, tool->id, true, true)
                                         : Vehicle(me, at, true);
        return std::dynamic_pointer_cast<Objects::MobileEntity>(e);
    }
    // Sets just the fields that tests compare. The owner's part stays unselected, so a caller that
    // wants to speak of storage, production or tasks must select it, and leaving it out differs
    // from sending it empty.
    static Protocol::MobileState StateOf(const Objects::WorldEntity& e, const Cell& at, std::uint32_t health = 7)
    {
        Protocol::MobileState s;
        s.state.id.value = e.id;
        s.state.location = at;
        s.state.health.value = health;
        return s;
    }
    // A received task carries its type, name and focus cells but no path. A route must therefore
    // be carried over from a matching local task or be asked of the router.
    static Protocol::MobileTask Move(const std::vector<Cell>& foci)
    {
        Protocol::MobileTask t;
        t.type.value = Task::Move;
        t.name = "Move To";
        t.focus.SetSize(foci.size());
        for (std::uint64_t i = 0; i < foci.size(); ++i)
            t.focus[i] = foci[i];
        return t;
    }
    // Gives the unit a queued task with a ready path, using the same type and name as Move, so
    // that a received task with equal foci can match it. Calls add up in queue order.
    static void LocalMove(Objects::MobileEntity& v, const std::vector<Cell>& foci, const std::vector<Cell>& path)
    {
        Task t;
        t.type = Task::Move;
        t.name = "Move To";
        for (const Cell& c : foci) {
            Task::Focus f;
            f.cell = c;
            t.focus.Append(f);
        }
        for (const Cell& c : path)
            t.path.Append(Objects::PathNode{c, 1});
        v.AppendTask(t);
    }
    static std::vector<Cell> RouteOf(const Task& t)
    {
        std::vector<Cell> out;
        for (std::uint64_t i = 0; i < t.path.Count(); ++i)
            out.push_back(t.path[i].cell);
        return out;
    }
    // Counts the location updates by their log text, since an applied but unchanged location can't
    // be told from a skipped one by the cell alone. Searching backwards from position 0 makes
    // rfind a test for the prefix.
    int Updates() const
    {
        int n = 0;
        for (const auto& r : log.records)
            n += r.text.rfind("ApplyState(): Updating location: ", 0) == 0;
        return n;
    }
    // Separate stacks in layer 0, so that units and structures placed on them do not compete for
    // one cell.
    Cell a{300, 0}, b{310, 0}, c{320, 0}, d{330, 0};
    std::vector<std::int32_t> routes;
};

TEST_F(ApplyStateTest, LocationMovesOnlyToAValidOtherCellOfAUnitInTheWorld)
{
    auto v = Own(a);
    // Both states are accepted as a whole: the call returns true and the health is taken although
    // the location is passed over.
    for (const Cell& at : {Grid::LCellIdI::Invalid, a}) {
        ASSERT_TRUE(Animation::ApplyState(v, StateOf(*v, at), false, false));
        EXPECT_EQ(v->location, a);
    }
    EXPECT_EQ(Updates(), 0) << "an invalid or the current location logs nothing";
    EXPECT_EQ(v->health, 7);

    ASSERT_TRUE(Animation::ApplyState(v, StateOf(*v, b), false, false));
    EXPECT_EQ(v->location, b);
    // The location from before the animation has to follow as well, and the unit has to be found
    // under its new cell.
    EXPECT_EQ(v->preAnimationLocation, b);
    EXPECT_EQ(Objects::GetVehicle(b), v);
    EXPECT_EQ(Updates(), 1);

    // Stored: the state names the store; then its location is never taken.
    auto store = Client::SpawnStructure(me, NewID(), d, Objects::TypeCode::VehicleStore, true, true);
    ASSERT_TRUE(store);
    Protocol::MobileState stored = StateOf(*v, b);
    // Both choices are needed: the outer one says the owner's data is present, the inner one that
    // the unit is in a store, named by its id.
    stored.ownerPart.Select<1>().container.Select<1>().value = store->id;
    ASSERT_TRUE(Animation::ApplyState(v, stored, false, false));
    EXPECT_FALSE(v->storedIn.expired());
    EXPECT_FALSE(v->isInsertedIntoGrid);
    // The state still names the store, so the new cell c must be passed over; the unit keeps b,
    // its last cell in the world, and stays out of the grid.
    stored.state.location = c;
    ASSERT_TRUE(Animation::ApplyState(v, stored, false, false));
    EXPECT_EQ(v->location, b) << "a stored unit never moves";

    // Out again at c, where it has footing (the client holds no unit limits of its own).
    const bool limits = Objects::GetRuleValues().unitLimitEnabled;
    // The rule values are shared by the whole program, so the earlier setting is kept in limits
    // and put back after the call.
    Objects::GetRuleValues().unitLimitEnabled = false;
    const Grid::TLowColumns columns = Grid::LowColumns(c);
    // Fills 16 layers of each low column belonging to c with granite, which gives the unit ground
    // to stand on when it is put back into the grid.
    for (std::uint32_t k = 0; k < columns.count; ++k)
        for (int layer = 0; layer < 16; ++layer)
            Grid::world[columns.cell[k]][layer] = {0, Grid::CellStack::CompactCell::Granite, 0};
    Protocol::MobileState out = StateOf(*v, c);
    // The owner's part is present but its container is not chosen, which means stored nowhere.
    // This is what takes the unit out; a state without the owner's part would not say so.
    out.ownerPart.Select<1>();
    ASSERT_TRUE(Animation::ApplyState(v, out, false, false));
    Objects::GetRuleValues().unitLimitEnabled = limits;
    EXPECT_TRUE(v->storedIn.expired());
    EXPECT_EQ(v->location, c);
    EXPECT_EQ(Objects::GetVehicle(c), v);
}

// The rows share one unit and offer it cell b and health 1 along with one bad item. Finding it
// still at a with another health shows that the bad item is noticed before the first field is
// written, and leaves the unit fit for the next row.
TEST_F(ApplyStateTest, RefusedServerDataChangesNothing)
{
    auto v = Own(a);
    auto plain = Client::SpawnStructure(me, NewID(), d, Objects::TypeCode::Connector, true, true);
    struct Row {
        const char* what;
        std::function<void(Protocol::MyMobileEntity&)> fill;
        // The error text expected at the start of the record; when empty, the row checks just that
        // one error was logged.
        std::string text;
    };
    // An id handed to no entity, so looking it up must fail.
    const TUniqueID ghost = NewID();
    const TUniqueID order = NewID();
    const std::vector<Row> rows = {
        {"a storage id of no entity", [&](auto& o) { o.container.template Select<1>().value = ghost; },
         "storeIn (with id->value.ToString()='" + std::string(ghost.ToString().c_str()) + "') evaluates to false"},
        {"a storage id of no hangar", [&](auto& o) { o.container.template Select<1>().value = plain->id; },
         "storeInHangar (with storeIn->GetName()='" + std::string(plain->GetName().c_str()) + "') evaluates to false"},
        {"a production task of three parameters",
         [&](auto& o) {
             // Three names are one more than the chassis and tool pair that the vehicle plant
             // accepts in the structure test below.
             Protocol::ProducerState& p = o.production.template Select<1>();
             p.queue.SetSize(1);
             p.queue[0].names.SetSize(3);
             p.queue[0].id.value = order;
         },
         "Unexpected parameter count: 3 while decoding task " + std::string(order.ToString().c_str()) + " of " +
             std::string(v->GetName().c_str())},
        {"a focus outside the grid",
         [&](auto& o) {
             o.tasks.SetSize(1);
             o.tasks[0] = Move({Cell{999999, 0}});
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Records are dropped for each row, so the count of one error below belongs to this row
        // alone.
        log.records.clear();
        Protocol::MobileState s = StateOf(*v, b, 1);
        row.fill(s.ownerPart.Select<1>());
        EXPECT_FALSE(Animation::ApplyState(v, s, false, false));
        EXPECT_EQ(v->location, a);
        EXPECT_NE(v->health, 1);
        EXPECT_EQ(Logged(Logging::Severity::NonFatalError), 1);
        if (!row.text.empty()) {
            EXPECT_EQ(Logged(Logging::Severity::NonFatalError, row.text), 1);
        }
    }
}

// For a unit in the world an invalid cell means keep the old one and the state is accepted. A unit
// leaving its store needs a cell to stand on, so here the same value refuses the state and the
// unit stays stored.
TEST_F(ApplyStateTest, ACheckoutToAnInvalidCellIsRefused)
{
    auto v = Own(a);
    auto store = Client::SpawnStructure(me, NewID(), d, Objects::TypeCode::VehicleStore, true, true);
    Protocol::MobileState in = StateOf(*v, a);
    in.ownerPart.Select<1>().container.Select<1>().value = store->id;
    ASSERT_TRUE(Animation::ApplyState(v, in, false, false));
    Protocol::MobileState out = StateOf(*v, Grid::LCellIdI::Invalid);
    out.ownerPart.Select<1>();
    EXPECT_FALSE(Animation::ApplyState(v, out, false, false));
    EXPECT_FALSE(v->storedIn.expired());
    EXPECT_EQ(Logged(Logging::Severity::NonFatalError,
                     "vs.entityState.location != Grid::LCellIdI::Invalid (with v->GetName()='" +
                         std::string(v->GetName().c_str()) + "') evaluates to false"),
              1);
}

// Goes through four received lists on one unit, each starting from the queue the step before left:
// [b, c] against [b, c], [c] against [b, c], [d] against [c], and an empty list.
TEST_F(ApplyStateTest, ReceivedTasksMergeWithTheLocalOnes)
{
    auto v = Own(a);
    // Identical lists: each pair merged, the local routes kept, nothing routed.
    LocalMove(*v, {b}, {a, b});
    LocalMove(*v, {c}, {b, d, c});
    Protocol::MobileState same = StateOf(*v, a);
    Protocol::MyMobileEntity& owner = same.ownerPart.Select<1>();
    owner.tasks.SetSize(2);
    owner.tasks[0] = Move({b});
    owner.tasks[1] = Move({c});
    ASSERT_TRUE(Animation::ApplyState(v, same, false, false));
    ASSERT_EQ(v->myTasks.Count(), 2u);
    // Neither the message nor the recording router supplies a path, so a, b and b, d, c can only
    // be the local routes carried over.
    EXPECT_EQ(RouteOf(v->myTasks[0]), (std::vector<Cell>{a, b}));
    EXPECT_EQ(RouteOf(v->myTasks[1]), (std::vector<Cell>{b, d, c}));
    EXPECT_TRUE(routes.empty());

    // The server has finished the first task: it is dropped, the second keeps its route.
    Protocol::MobileState later = StateOf(*v, a);
    later.ownerPart.Select<1>().tasks.SetSize(1);
    // Select has chosen the owner's part on the line before; Get reaches that same part to fill
    // its task.
    later.ownerPart.Get<1>().tasks[0] = Move({c});
    ASSERT_TRUE(Animation::ApplyState(v, later, false, false));
    ASSERT_EQ(v->myTasks.Count(), 1u);
    EXPECT_EQ(v->myTasks[0].focus[0].cell, c);
    EXPECT_EQ(RouteOf(v->myTasks[0]), (std::vector<Cell>{b, d, c}));
    EXPECT_TRUE(routes.empty());

    // A different order: taken and routed whole.
    Protocol::MobileState other = StateOf(*v, a);
    other.ownerPart.Select<1>().tasks.SetSize(1);
    other.ownerPart.Get<1>().tasks[0] = Move({d});
    ASSERT_TRUE(Animation::ApplyState(v, other, false, false));
    ASSERT_EQ(v->myTasks.Count(), 1u);
    EXPECT_EQ(v->myTasks[0].focus[0].cell, d);
    // One call with mode 1: the received task to d matched nothing local, so it came without a
    // route and had to be given one.
    EXPECT_EQ(routes, (std::vector<std::int32_t>{1}));

    // No tasks: the queue empties.
    Protocol::MobileState none = StateOf(*v, a);
    // Selecting the owner's part with no tasks in it states that the queue is empty.
    none.ownerPart.Select<1>();
    ASSERT_TRUE(Animation::ApplyState(v, none, false, false));
    EXPECT_TRUE(v->myTasks.IsEmpty());
}

TEST_F(ApplyStateTest, AutomationSwitchedOnStartsTheSurveyOfAnOwnSurveyor)
{
    const Objects::Component::Turret* surveyTool = nullptr;
    // Takes the last turret in the catalogue that detects resources, so the test does not depend
    // on a particular id; the check after the loop catches a catalogue without one.
    for (const Objects::Component::Turret* t : Objects::Component::GetCatalogue().turrets)
        if (t->detectsResources)
            surveyTool = t;
    ASSERT_NE(surveyTool, nullptr);
    auto v = Own(a, surveyTool);
    std::vector<TUniqueID> surveyed;
    // Stands in for the survey and notes which unit it was started for. It refers to a local of
    // this test, and the fixture's destructor removes it.
    Animation::stateHooks().updateAutomation = [&](std::shared_ptr<Objects::Vehicle>& s) { surveyed.push_back(s->id); };
    Protocol::MobileState on = StateOf(*v, a);
    on.flags.value = Protocol::MobileState::automated;
    ASSERT_TRUE(Animation::ApplyState(v, on, false, false));
    EXPECT_EQ(surveyed, std::vector<TUniqueID>{v->id});
    // The same state again leaves the flag as it was. The hook answers to the change from off to
    // on, not to the flag being set.
    ASSERT_TRUE(Animation::ApplyState(v, on, false, false));
    EXPECT_EQ(surveyed.size(), 1u) << "no change, no new survey";
    ASSERT_TRUE(Animation::ApplyState(v, StateOf(*v, a), false, false));
    EXPECT_EQ(surveyed.size(), 1u) << "switched off";
    EXPECT_FALSE(std::static_pointer_cast<Objects::Vehicle>(v)->automated);
}

// Each kind reads its own alternative of the state: 1 for the mine, 2 for the producer, 3 for the
// port and 4 for the tower. The fields common to structures are checked once, on the mine.
TEST_F(ApplyStateTest, EachStructureKindTakesItsFields)
{
    auto structureAt = [&](std::uint8_t type, const Cell& at) {
        return std::dynamic_pointer_cast<Objects::Structure>(Client::SpawnStructure(me, NewID(), at, type, true, true));
    };
    auto stateOf = [](const Objects::WorldEntity& e) {
        Protocol::StructureState s;
        s.state.id.value = e.id;
        // An invalid location leaves the structure where it stands, so these states test the other
        // fields without moving anything.
        s.state.location = Grid::LCellIdI::Invalid;
        s.state.health.value = 9;
        s.state.empDamageLevel.value = 2;
        s.state.flags.value = Protocol::EntityState::sleeping;
        s.enabled.value = 1;
        return s;
    };

    auto mine = structureAt(Objects::TypeCode::Mine, a);
    ASSERT_TRUE(mine);
    Protocol::StructureState m = stateOf(*mine);
    Protocol::MineState& yields = m.kind.Select<1>();
    // Four different amounts make a mixed-up slot visible: 4 is fuel, 5 mineral, 6 is skipped as
    // energy, and uranium must be 7 from the last slot.
    yields.yields.amounts.amount[0] = 4;
    yields.yields.amounts.amount[1] = 5;
    yields.yields.amounts.amount[2] = 6;
    yields.yields.amounts.amount[3] = 7;
    yields.operational.value = true;
    ASSERT_TRUE(Animation::UpdateState(mine, m));
    const auto& mined = static_cast<Objects::Mine&>(*mine);
    EXPECT_EQ(mined.fuelYield, 4);
    EXPECT_EQ(mined.mineralYield, 5);
    EXPECT_EQ(mined.uraniumYield, 7) << "Energy is not a mine's";
    EXPECT_TRUE(mined.operational);
    EXPECT_EQ(mine->health, 9);
    EXPECT_EQ(mine->empDamageLevel, 2);
    EXPECT_TRUE(mine->sleeping);
    EXPECT_TRUE(static_cast<Objects::WorkingStructure&>(*mine).isEnabled);

    auto tower = structureAt(Objects::TypeCode::CannonTower, b);
    ASSERT_TRUE(tower);
    Protocol::StructureState t = stateOf(*tower);
    Protocol::TowerState& queue = t.kind.Select<4>();
    queue.attackActionLeft.value = 1.5f;
    queue.targets.SetSize(2);
    queue.targets[0] = c;
    queue.targets[1] = d;
    ASSERT_TRUE(Animation::UpdateState(tower, t));
    auto& towered = static_cast<Objects::Tower&>(*tower);
    EXPECT_EQ(towered.attackActions, 1.5f);
    ASSERT_EQ(towered.attackQueue.Count(), 2u);
    // Looking at the second entry shows that the order of the targets is kept, not just their
    // number.
    EXPECT_EQ(towered.attackQueue[1].target, d);

    auto port = structureAt(Objects::TypeCode::NexusPort, c);
    ASSERT_TRUE(port);
    Protocol::StructureState p = stateOf(*port);
    p.kind.Select<3>().value = 3;
    ASSERT_TRUE(Animation::UpdateState(port, p));
    EXPECT_EQ(static_cast<Objects::NexusPort&>(*port).controlCountdown, 3);

    auto plant = structureAt(Objects::TypeCode::VehiclePlant, d);
    ASSERT_TRUE(plant);
    Protocol::StructureState q = stateOf(*plant);
    Protocol::ProducerState& production = q.kind.Select<2>();
    production.productionDone.value = 12;
    production.gatheringPoint = a;
    production.queue.SetSize(1);
    production.queue[0].names.SetSize(2);
    // The order of the two names matters: first the chassis, then the tool.
    production.queue[0].names[0] = static_cast<Protocol::ConstName>(Chassis().id);
    production.queue[0].names[1] = static_cast<Protocol::ConstName>(Tool().id);
    production.queue[0].id.value = NewID();
    ASSERT_TRUE(Animation::UpdateState(plant, q));
    Objects::MobileEntityProducer* producer = plant->AsMobileEntityProducer();
    ASSERT_NE(producer, nullptr);
    EXPECT_EQ(producer->productionDone, 12);
    EXPECT_EQ(producer->gatheringPoint, a);
    EXPECT_EQ(Animation::ProducerPicture(*plant).queue.size(), 1u);

    // The state accepted just before is sent again with one name more, so the count alone is what
    // refuses it.
    production.queue[0].names.SetSize(3);
    EXPECT_FALSE(Animation::UpdateState(plant, q)) << "three parameters";
    EXPECT_EQ(Logged(Logging::Severity::NonFatalError), 1);

    // A new location moves the structure and rebuilds its frame.
    Protocol::StructureState moved = stateOf(*port);
    moved.state.location = Cell{340, 0};
    ASSERT_TRUE(Animation::UpdateState(port, moved));
    EXPECT_EQ(port->location, (Cell{340, 0}));
}

} // namespace
