// The describers: what the owner and what other factions learn of a structure or a unit (the
// common part, the structure kinds, the flow, the owner part and its task records, the action
// points' exposure, a new unit's codes), and that every description travels and reads back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shared/objects/hangar.h"
#include "shared/objects/jobRules.h"
#include "shared/objects/jobs.h"
#include "shared/objects/production.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicleJob.h"
#include "support/objects/testJob.h"
#include "shared/protocol/describe.h"
#include "shared/objects/ruleValues.h"
#include "tests/shared/objects/vehicleScene.h"
#include "tests/shared/protocol/message_bytes.h"

namespace {

using namespace WireTest;
using Objects::Cell;
using Protocol::StructureState;
using Task = Objects::MobileEntity::Task;

// A timestamp with both members set away from zero, so that a describer that forgets to copy it is
// noticed. 2.5 is exact in a float and can be compared with ==.
Protocol::Timestamp Stamp()
{
    Protocol::Timestamp t;
    t.flag = true;
    t.time = 2.5f;
    return t;
}
const Protocol::Timestamp stamp = Stamp();
// What a location or gathering point holds when none is given.
const Grid::LCellIdI invalid = Grid::LCellIdI::Invalid;

using Job = ObjectsTest::TestJob;

/// A hangar that only names its entity.
class Keeper : public Objects::Hangar {
public:
    // Shares ownership of the entity, so a test may hand over a structure it keeps no pointer to
    // and still read its id through the public member.
    explicit Keeper(std::shared_ptr<Objects::WorldEntity> e) : entity(std::move(e)) {}
    const Objects::WorldEntity& ToEntity() const override { return *entity; }
    Objects::WorldEntity& ToEntity() override { return *entity; }
    // Storing is refused and the capacity is 0; the describer test needs only the id that ToEntity
    // leads to.
    bool TryStore(const std::shared_ptr<Objects::WorldEntity>&, float&) override { return false; }
    std::uint32_t GetCapacity() const override { return 0; }
    bool CanStore(const std::shared_ptr<Objects::WorldEntity>&) const override { return false; }
    void StoreLocallyFromImport(const std::shared_ptr<Objects::WorldEntity>&) override {}
    std::shared_ptr<Objects::WorldEntity> entity;
};

/// A vehicle that also builds units: a mobile producer, idle while its head item is paid.
class ProducerVehicle : public Objects::Vehicle, public Objects::MobileEntityProducer {
public:
    using Vehicle::Vehicle;
    void OnQueueEmpty(float&) override {}
    void OnQueueFilled(float) override {}
    bool CanProduce(const std::shared_ptr<Objects::WorldEntity>&) const override { return true; }
    // The producer is a second base class, so the conversion of this yields a pointer to that part
    // of the object; an unchecked cast from the vehicle could not do that.
    Objects::MobileEntityProducer* AsMobileEntityProducer() override { return this; }
    // Ties the answer to the queue: it becomes true through the head item and productionDone,
    // which is how the tests below switch it.
    bool HasProductReady() const override { return HeadIsFinished(); }
};

/// Job rules that record where each sequence estimate starts and answer values of their own.
class EstimateRecorder : public Objects::JobRules {
public:
    struct Call {
        Cell start;
        std::uint64_t tasksBefore;
    };
    // Both answers contain tasksBefore, so a value found in a message also tells which call made
    // it: the sequence with four tasks before it gets 14 rounds and a cost of 104. Start and count
    // are stored for the test to compare.
    void EstimateRoundsAndCost(const Objects::VehicleJob::Sequence&, const Objects::MobileEntity&, const Cell& start,
                               std::uint64_t tasksBefore, std::uint16_t& rounds, std::uint16_t& cost) override
    {
        calls.push_back({start, tasksBefore});
        rounds = static_cast<std::uint16_t>(10 + tasksBefore);
        cost = static_cast<std::uint16_t>(100 + tasksBefore);
    }
    std::vector<Call> calls;
};

// Adds the structure side to the vehicle scene: one helper makes a structure of the scene's owner,
// the other describes it for both sides.
class Describe : public ObjectsTest::VehicleScene {
protected:
    // The rule values are shared by the whole program and a test below changes this one. Setting
    // it back in the destructor also covers a test that an ASSERT ends early.
    ~Describe() override { Objects::GetRuleValues().exposeActionLeftToHostileFactions = true; }

    // Fills the health up to the maximum, because a freshly constructed entity has health -1 and
    // would be described as one outside the world. The structure is only built here, not entered
    // into a map cell by this helper.
    template <class T> std::shared_ptr<T> Structure(const Cell& at = {3000, 0})
    {
        auto s = std::make_shared<T>(owner, at);
        s->health = s->GetMaxHealth();
        return s;
    }
    /// Both views of a structure, each read back from its bytes at the top of a package.
    void Views(const Objects::Structure& s, StructureState& own, StructureState& other, std::uint32_t flags = 0)
    {
        // The two messages are the caller's and are used again from call to call, so the describer
        // has to overwrite what an earlier structure left in them. The flags default to 0, which
        // leaves out the location.
        Game::DescribeStructure(own, s, true, stamp, flags);
        Game::DescribeStructure(other, s, false, stamp, flags);
        for (StructureState* m : {&own, &other}) {
            StructureState back;
            // Reading back compares only the kind's state here; the values in the messages are
            // checked by the tests themselves.
            TopOfPackage(*m, back);
            EXPECT_EQ(back.kind.state, m->kind.state);
        }
    }
};

// The change flags decide about the location for both views alike, while the view decides about
// the sleeping flag. Health, EMP damage and timestamp reach both sides whatever the change flags
// say.
TEST_F(Describe, TheCommonPartCarriesTheLocationWhenAskedAndTheFlagsOnlyToTheOwner)
{
    const auto link = Structure<Objects::Connector>({3000, 4});
    link->health = 64;
    link->empDamageLevel = 2;
    float t = 0.0f;
    // The second argument is taken by reference, so it needs a variable even though its value is
    // not used afterwards.
    link->SetSleeping(true, t, false);
    struct Case {
        bool ownerView;
        std::uint32_t changeFlags;
        bool location;
        unsigned char flags;
    };
    // Moved brings the location, and an additional bit beside it, 0x40 in the third case, does not
    // prevent that. Health alone does not bring it, and neither does 0.
    for (const Case& c : {Case{true, Objects::ChangeFlag::Moved, true, Protocol::EntityState::sleeping},
                          Case{true, Objects::ChangeFlag::Health, false, Protocol::EntityState::sleeping},
                          Case{false, Objects::ChangeFlag::Moved | 0x40, true, 0}, Case{false, 0, false, 0}}) {
        SCOPED_TRACE(c.changeFlags);
        StructureState s;
        Game::DescribeStructure(s, *link, c.ownerView, stamp, c.changeFlags);
        EXPECT_EQ(s.state.timestamp.time.value, 2.5f);
        EXPECT_TRUE(s.state.timestamp.flag.value);
        EXPECT_EQ(s.state.id.value, link->id);
        // When the location is not asked for, the cell must be the invalid one and not some
        // ordinary cell, or a reader could take it for a move.
        EXPECT_EQ(s.state.location.cell, c.location ? link->location : invalid);
        EXPECT_EQ(s.state.health.value, 64u);
        EXPECT_EQ(s.state.empDamageLevel.value, 2u);
        EXPECT_EQ(s.state.flags.value, c.flags);
        EXPECT_EQ(s.enabled.value, 1); // no working structure
        EXPECT_EQ(s.kind.state, StructureState::none);
    }
}

// The two flags are separate bits: the owner sees unstable alone, then unstable and sleeping
// together, and the other side gets 0 both times although the entity is the same.
TEST_F(Describe, AnUnstableEntityTellsOnlyItsOwner)
{
    const auto link = Structure<Objects::Connector>({3000, 4});
    link->unstable = true;
    float t = 0.0f;
    for (const bool sleeping : {false, true}) {
        SCOPED_TRACE(sleeping);
        link->SetSleeping(sleeping, t, false);
        StructureState own;
        Game::DescribeStructure(own, *link, true, stamp, 0);
        EXPECT_EQ(own.state.flags.value,
                  Protocol::EntityState::unstable | (sleeping ? Protocol::EntityState::sleeping : 0));
        StructureState hostile;
        Game::DescribeStructure(hostile, *link, false, stamp, 0);
        EXPECT_EQ(hostile.state.flags.value, 0);
    }
}

TEST_F(Describe, AnEntityOutOfTheWorldIsDescribedWithHealthAndEmpDamageZero)
{
    // A destroyed entity may still be listed when its state goes out: both values clamp at 0
    // instead of failing the serial unsigned's assertion.
    const auto link = std::make_shared<Objects::Connector>(owner, Cell{3000, 0}); // health -1
    // Now both values are negative, -1 from the constructor and -2 here. The helper Structure is
    // not used because it would fill the health up.
    link->empDamageLevel = -2;
    StructureState s;
    Game::DescribeStructure(s, *link, true, stamp, 0);
    EXPECT_EQ(s.state.health.value, 0u);
    EXPECT_EQ(s.state.empDamageLevel.value, 0u);
}

// Other factions learn whether a working structure is switched on, but neither its kind nor its
// flow. The owner gets the kind's own part as well, where the countdown keeps its negative sign.
TEST_F(Describe, OnlyTheOwnerSeesAWorkingStructuresFlowAndKind)
{
    // A port off a flagged corner: Energy -10 travels as 0.
    const auto port = Structure<Objects::NexusPort>();
    port->controlCountdown = -7;
    port->isEnabled = true;
    StructureState own;
    StructureState other;
    Views(*port, own, other);
    EXPECT_EQ(own.enabled.value, 1);
    EXPECT_EQ(own.kind.state, StructureState::nexusPort);
    EXPECT_EQ(own.kind.Get<StructureState::nexusPort>().value, -7);
    // Energy is the third amount, so its -10 shows as the 0 in {10, 10, 0, 5}; the other three
    // pass unchanged. Both sides are copied into vectors because comparing the bare arrays would
    // compare addresses.
    const Objects::ResourceVector flow{{10, 10, 0, 5}};
    EXPECT_EQ(std::vector<int>(own.stored.amounts.amount, own.stored.amounts.amount + 4),
              std::vector<int>(flow.amount, flow.amount + 4));
    EXPECT_EQ(other.enabled.value, 1);
    EXPECT_EQ(other.kind.state, StructureState::none);
    EXPECT_TRUE(other.stored.amounts.IsZero());

    const auto store = Structure<Objects::FuelContainer>(); // switched off, no kind of its own
    Views(*store, own, other);
    EXPECT_EQ(own.enabled.value, 0);
    EXPECT_EQ(other.enabled.value, 0);
    EXPECT_EQ(own.kind.state, StructureState::none);
}

// The same two messages carry a mine, a tower and a plant in turn, so each description must also
// replace the kind of the one before.
TEST_F(Describe, EachKindSendsItsOwnPart)
{
    // A mine: its yields with Energy 0, and whether its column is foundation.
    const auto mine = Structure<Objects::Mine>({3000, 0});
    mine->fuelYield = 3;
    mine->mineralYield = 0;
    mine->uraniumYield = 70;
    StructureState own;
    StructureState other;
    for (const bool paved : {false, true}) {
        SCOPED_TRACE(paved);
        const Grid::TLowColumns columns = Grid::LowColumns(mine->location);
        // Fills all 16 layers of the first column under the mine with one content. With foundation
        // the mine is described as operational, with earth it is not.
        for (int layer = 0; layer < 16; ++layer)
            Grid::world[columns.cell[0]][layer].content = paved ? Grid::Content::Foundation : Grid::Content::Earth;
        Views(*mine, own, other);
        ASSERT_EQ(own.kind.state, StructureState::mine);
        const Protocol::MineState& m = own.kind.Get<StructureState::mine>();
        // The amounts are read by their named index, so the test does not depend on the order in
        // which they are stored.
        EXPECT_EQ(m.yields.amounts[Objects::Fuel], 3);
        EXPECT_EQ(m.yields.amounts[Objects::Energy], 0);
        EXPECT_EQ(m.yields.amounts[Objects::Uranium], 70);
        EXPECT_EQ(m.operational.value, paved);
        EXPECT_EQ(other.kind.state, StructureState::none);
    }

    // A tower: its attack queue in order and its attack actions.
    const auto tower = std::static_pointer_cast<Objects::Tower>(
        Objects::TowerPrototypes().front()->Instantiate(owner, {3000, 0}, 0.0f));
    // Instantiate is called on the prototype directly, without the helper Structure, so the health
    // has to be set here.
    tower->health = tower->GetMaxHealth();
    // The two cells differ in both numbers, so a swapped order or a lost sign shows. The message
    // is checked for the cells and not for the second value of each task.
    tower->attackQueue.Append(Objects::Tower::AttackTask{{10, 1}, 0});
    tower->attackQueue.Append(Objects::Tower::AttackTask{{11, -2}, 1});
    tower->attackActions = 0.5f;
    Views(*tower, own, other);
    ASSERT_EQ(own.kind.state, StructureState::tower);
    const Protocol::TowerState& tw = own.kind.Get<StructureState::tower>();
    ASSERT_EQ(tw.targets.Count(), 2u);
    EXPECT_EQ(tw.targets[0].cell, (Cell{10, 1}));
    EXPECT_EQ(tw.targets[1].cell, (Cell{11, -2}));
    EXPECT_EQ(tw.attackActionLeft.value, 0.5f);

    // A plant: a vehicle item names chassis then tool; progress and gathering point.
    const auto plant = Structure<Objects::VehiclePlant>();
    // Described first with nothing queued: the producer part is there all the same, with an empty
    // queue and an invalid gathering point.
    Views(*plant, own, other);
    ASSERT_EQ(own.kind.state, StructureState::producer);
    EXPECT_EQ(own.kind.Get<StructureState::producer>().queue.Count(), 0u);
    EXPECT_EQ(own.kind.Get<StructureState::producer>().gatheringPoint.cell, invalid);
    const auto product = Make({0, 0}, Parts().hoverbase, Parts().cannon);
    plant->queue.Append({Id(0x40), product});
    // A product that is no vehicle has just one name, its type code; the vehicle before it has
    // two, so the number of names tells a reader which sort of item follows.
    plant->queue.Append({Id(0x50), Structure<Objects::Connector>()});
    plant->productionDone = 12;
    plant->gatheringPoint = Cell{42, 3};
    Views(*plant, own, other);
    const Protocol::ProducerState& p = own.kind.Get<StructureState::producer>();
    ASSERT_EQ(p.queue.Count(), 2u);
    // Checked before the names are indexed, since the two items have different lengths.
    ASSERT_EQ(p.queue[0].names.Count(), 2u);
    EXPECT_EQ(static_cast<int>(p.queue[0].names[0]), Parts().hoverbase.id);
    EXPECT_EQ(static_cast<int>(p.queue[0].names[1]), Parts().cannon.id);
    EXPECT_EQ(p.queue[0].id.value, Id(0x40));
    ASSERT_EQ(p.queue[1].names.Count(), 1u);
    EXPECT_EQ(static_cast<int>(p.queue[1].names[0]), Objects::TypeCode::Connector);
    EXPECT_EQ(p.productionDone.value, 12u);
    EXPECT_EQ(p.gatheringPoint.cell, (Cell{42, 3}));
}

// The unit is given values that would show if they leaked: the automated flag and two different
// action values. The flag stays hidden in both rounds, while the action values follow the rule.
TEST_F(Describe, AHostileViewOfAUnitHasNoOwnerPartAndActionsOnlyWhenExposed)
{
    const auto unit = Make({1000, 2}, Parts().hoverbase, Parts().cannon);
    unit->automated = true;
    unit->attackActionLeft = 0.25f;
    unit->movementActionLeft = 0.75f;
    for (const bool exposed : {false, true}) {
        SCOPED_TRACE(exposed);
        // Changes the program-wide rule; the fixture's destructor puts it back.
        Objects::GetRuleValues().exposeActionLeftToHostileFactions = exposed;
        Protocol::MobileState m;
        Game::DescribeMobileEntity(m, *unit, false, stamp, 0);
        EXPECT_EQ(m.flags.value, 0);
        EXPECT_FALSE(m.ownerPart.IsSet());
        EXPECT_EQ(m.attackActionLeft.value, exposed ? 0.25f : 0.0f);
        EXPECT_EQ(m.movementActionLeft.value, exposed ? 0.75f : 0.0f);
        EXPECT_EQ(m.state.flags.value, 0);
        Protocol::MobileState back;
        TopOfPackage(m, back);
        // State 0 is the absent owner part, and it has to arrive as absent.
        EXPECT_EQ(back.ownerPart.state, 0);
    }
    // Exposure is switched off for the owner's view, so the values seen here come from being the
    // owner and not from the rule.
    Objects::GetRuleValues().exposeActionLeftToHostileFactions = false;
    Protocol::MobileState own;
    Game::DescribeMobileEntity(own, *unit, true, stamp, 0); // the owner always sees them
    EXPECT_EQ(own.attackActionLeft.value, 0.25f);
    EXPECT_EQ(own.flags.value, Protocol::MobileState::automated);
    ASSERT_TRUE(own.ownerPart.IsSet());
    // No tasks still means an owner part with an empty list, which is not the same as the missing
    // owner part of the hostile view.
    EXPECT_EQ(own.ownerPart.Get<1>().tasks.Count(), 0u); // an empty task list
    EXPECT_FALSE(own.ownerPart.Get<1>().container.IsSet());
}

// Queues a move, three jobs and a construction, and checks them on the message read back from its
// bytes, so both the describer and the wire form are covered. Task order is kept: the move is 0,
// the jobs are 1 to 3 and the construction is 4.
TEST_F(Describe, TheOwnerPartListsEveryTaskAndTheHangar)
{
    const auto unit = Make({1000, 2}, Parts().hoverbase, Parts().cannon);
    // Does not fit the 16 bits sent; the lower ones remain, 0x2345.
    unit->constructionRoundCounter = 0x12345;
    Cell to[2] = {{1001, 2}, {1002, 3}};
    Task move("Move To", ArrayRef<Cell>(to, 2), false, Task::Move, 0);
    // The node is added so that the check for no cells means something: with an empty path the
    // list would be empty anyway.
    move.path.Append(Objects::PathNode{{1000, 2}, 0}); // a move sends no cells
    unit->AppendTask(move);
    struct JobCase {
        std::int32_t rounds;
        std::int32_t cost;
        unsigned short sentRounds;
        unsigned short sentCost;
    };
    // The values sent have 16 bits. Negative rounds become 0xFFFF but a negative cost becomes 0,
    // and 70000 is held at 0xFFFF in both instead of wrapping round to 4464.
    const JobCase jobs[] = {{3, 40, 3, 40}, {-1, -5, 0xFFFF, 0}, {70000, 70000, 0xFFFF, 0xFFFF}};
    for (const JobCase& c : jobs) {
        Cell at{1003, 1};
        // The carriage return is not allowed in a name on the wire. The description replaces it
        // with a question mark, so one bad name does not make the message unreadable.
        Task work("Dig\r", ArrayRef<Cell>(&at, 1), false, Task::Job, 5);
        work.job = std::make_shared<Job>();
        work.job->roundsToJobCompletion = c.rounds;
        work.job->resourceCostLeft = c.cost;
        work.path.Append(Objects::PathNode{{1002, 3}, 0});
        work.path.Append(Objects::PathNode{{1003, 1}, 4});
        unit->AppendTask(work);
    }
    Cell site{1004, 1};
    Task build("Build", ArrayRef<Cell>(&site, 1), false, Task::Job, 0);
    // A real Construct job, since the test job stands for no product. Its prototype supplies the
    // type code checked as product below.
    build.job = std::make_shared<Objects::VehicleJob::Construct>(*unit, Objects::Connector::Prototype());
    unit->AppendTask(build);
    // The hangar is its own object with an entity behind it; the message carries the entity's id
    // as the container.
    const auto keeper = std::make_shared<Keeper>(Structure<Objects::VehicleStore>());
    unit->storedIn = keeper;

    Protocol::MobileState m;
    Game::DescribeMobileEntity(m, *unit, true, stamp, 0);
    Protocol::MobileState back;
    TopOfPackage(m, back);
    ASSERT_TRUE(back.ownerPart.IsSet());
    const Protocol::MyMobileEntity& own = back.ownerPart.Get<1>();
    EXPECT_EQ(own.constructionRoundCounter.value, 0x2345);
    ASSERT_TRUE(own.container.IsSet());
    EXPECT_EQ(own.container.Get<1>().value, keeper->entity->id);
    // One move, three jobs and one construction. An ASSERT, because the checks below index the
    // list.
    ASSERT_EQ(own.tasks.Count(), 5u);
    EXPECT_EQ(own.tasks[4].product.value, static_cast<Protocol::ConstName>(Objects::Connector::Prototype()->GetTypeCode()))
        << "a construction names what it builds";

    const Protocol::MobileTask& first = own.tasks[0];
    EXPECT_EQ(first.type.value, Task::Move);
    ASSERT_EQ(first.focus.Count(), 2u);
    // A move is told by its focus cells, here both of them, and not by its path.
    EXPECT_EQ(first.focus[1].cell, to[1]);
    EXPECT_STREQ(first.name.c_str(), "Move To");
    // A task without a job has a fixed marker in place of the rounds, so a reader can tell it from
    // a job with 0 rounds left.
    EXPECT_EQ(first.roundsToJobCompletion.value, Protocol::MobileTask::noJob);
    EXPECT_EQ(first.resourceCostLeft.value, 0);
    EXPECT_EQ(first.jobFlags.value, 0);
    EXPECT_EQ(first.cells.Count(), 0u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // One further on than the table, because the move takes index 0.
        const Protocol::MobileTask& job = own.tasks[i + 1];
        EXPECT_EQ(job.type.value, Task::Job);
        EXPECT_EQ(job.parameter.value, 5);
        EXPECT_STREQ(job.name.c_str(), "Dig?"); // a name outside the alphabet is mended
        EXPECT_EQ(job.roundsToJobCompletion.value, jobs[i].sentRounds);
        EXPECT_EQ(job.resourceCostLeft.value, jobs[i].sentCost);
        ASSERT_EQ(job.cells.Count(), 2u);
        EXPECT_EQ(job.cells[1].cell, (Cell{1003, 1}));
        EXPECT_EQ(job.product.value, Protocol::ConstName::None);
    }

    // A clear pending under the lock reads as an empty queue.
    unit->LockedPeekTask();
    // The order matters: the lock is taken by LockedPeekTask, so the clear stays pending while the
    // unit is described. After UnlockTasks the same check would say nothing about a pending clear.
    unit->ClearAllTasks(true, "test");
    Game::DescribeMobileEntity(m, *unit, true, stamp, 0);
    EXPECT_EQ(m.ownerPart.Get<1>().tasks.Count(), 0u);
    unit->UnlockTasks();
}

// Puts one task per table row into a single unit and compares flags and product by index after a
// round trip. Jobs of the same class appear twice or more where the product depends on how the job
// was made.
TEST_F(Describe, EveryJobKindSendsItsTwoStateFlagsAndItsProduct)
{
    namespace J = Objects::VehicleJob;
    constexpr unsigned char moves = Protocol::MobileTask::movesPerformer;
    constexpr unsigned char wakes = Protocol::MobileTask::wakesPerformer;
    const auto unit = Make({1000, 2}, Parts().hoverbase, Parts().terraformer);
    GridSetup<6>::CellIdI fine[1] = {{4000, 1}};
    // Type codes are plain numbers and the product is a ConstName, so the expected value needs the
    // cast.
    const auto code = [](std::uint8_t c) { return static_cast<Protocol::ConstName>(c); };
    struct Case {
        const char* name;
        std::shared_ptr<J::BaseJob> job;
        unsigned char flags;
        Protocol::ConstName product;
    };
    // Building a wall up, both ways of digging and the sequence have both flags; self-detonation
    // has neither, and the others only wake the performer. Only a construction with a prototype
    // names a product; without one it sends None, as the other kinds do.
    const Case cases[] = {
        {"BLDH", std::make_shared<J::BuildHorizontalWall>(*unit), wakes, Protocol::ConstName::None},
        {"BLDW", std::make_shared<J::BuildWallUp>(*unit), moves | wakes, Protocol::ConstName::None},
        {"BLDR", std::make_shared<J::BuildRoad>(*unit), wakes, Protocol::ConstName::None},
        {"CONS connector", std::make_shared<J::Construct>(*unit, Objects::Connector::Prototype()), wakes,
         code(Objects::TypeCode::Connector)},
        {"CONS mine", std::make_shared<J::Construct>(*unit, Objects::Mine::Prototype()), wakes,
         code(Objects::TypeCode::Mine)},
        {"CONS without prototype", std::make_shared<J::Construct>(), wakes, Protocol::ConstName::None},
        {"DIGD", std::make_shared<J::DigDown>(*unit), moves | wakes, Protocol::ConstName::None},
        {"DIGH", std::make_shared<J::DigHorizontal>(*unit), moves | wakes, Protocol::ConstName::None},
        {"ALTT", std::make_shared<J::AlterTerrain>(*unit, 3, ArrayRef<GridSetup<6>::CellIdI>(fine, 1)), wakes,
         Protocol::ConstName::None},
        {"REPA", std::make_shared<J::RepairJob>(*unit), wakes, Protocol::ConstName::None},
        {"CLRA", std::make_shared<J::ClearAbove>(*unit), wakes, Protocol::ConstName::None},
        {"SEQC", std::make_shared<J::Sequence>(*unit), moves | wakes, Protocol::ConstName::None},
        {"SLFD", std::make_shared<J::SelfDetonate>(*unit, 'x'), 0, Protocol::ConstName::None},
    };
    // Appending in table order is what lets own.tasks[i] be compared with cases[i] below.
    for (const Case& c : cases) {
        Cell at{1001, 2};
        Task work("work", ArrayRef<Cell>(&at, 1), false, Task::Job, 0);
        work.job = c.job;
        unit->AppendTask(work);
    }
    Protocol::MobileState m;
    Game::DescribeMobileEntity(m, *unit, true, stamp, 0);
    Protocol::MobileState back;
    TopOfPackage(m, back);
    const Protocol::MyMobileEntity& own = back.ownerPart.Get<1>();
    // Must match before the loop indexes the tasks; it also shows that no job is dropped from the
    // list, not even the construction without a prototype.
    ASSERT_EQ(own.tasks.Count(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(own.tasks[i].jobFlags.value, cases[i].flags);
        EXPECT_EQ(own.tasks[i].product.value, cases[i].product);
    }
}

// One bit has three causes, and each is tried alone and beside a case that must not set it. The
// hostile view has to stay 0 in every case, sleeping or not.
TEST_F(Describe, TheOwnerIsToldOfAUnitWhoseFinishedJobWaitsOrWhoseProductIsReady)
{
    // The entity part's flag 0x1 in the owner's view: the unit is unstable, its finished job
    // waits for its next move with nothing queued, or its product is paid. Never in the public
    // view; the sleeping bit stays its own.
    const auto product = Make({0, 0}, Parts().hoverbase, Parts().cannon);
    // The producer number 3 is a producer whose queue stays empty: it selects the producing unit
    // below but matches neither number that fills the queue.
    struct Case {
        const char* name;
        bool unstable;
        bool onMoveJob;
        bool queued;
        int producer; ///< 0 none, 1 head unpaid, 2 head paid
        bool flagged;
    };
    const Case cases[] = {
        {"plain", false, false, false, 0, false},
        {"unstable", true, false, false, 0, true},
        {"finished job, nothing queued", false, true, false, 0, true},
        {"finished job, a task queued", false, true, true, 0, false},
        {"a task queued", false, false, true, 0, false},
        {"producer, head unpaid", false, false, false, 1, false},
        {"producer, head paid", false, false, false, 2, true},
        {"producer with an empty queue", false, false, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto unit = std::make_shared<ProducerVehicle>(owner, Cell{1000, 2}, &Parts().hoverbase, &Parts().cannon);
        unit->health = unit->GetMaxHealth();
        const std::shared_ptr<Objects::MobileEntity> plain = Make({1000, 2}, Parts().hoverbase, Parts().terraformer);
        // Any number but 0 picks the producing unit, otherwise the plain one. Both are made in
        // each round and held by their pointers, so the reference stays valid to the end of it.
        Objects::MobileEntity& subject = c.producer ? static_cast<Objects::MobileEntity&>(*unit) : *plain;
        subject.unstable = c.unstable;
        if (c.onMoveJob)
            subject.onMoveJob = std::make_shared<Job>();
        // A queued task takes the bit away again: the finished job then no longer waits with
        // nothing to do, so this row expects no flag although onMoveJob is set.
        if (c.queued) {
            Cell to{1001, 2};
            Task move("Move To", ArrayRef<Cell>(&to, 1), false, Task::Move, 0);
            subject.AppendTask(move);
        }
        if (c.producer == 1 || c.producer == 2) {
            unit->queue.Append({Id(0x40), product});
            // The head counts as paid once productionDone reaches its cost. With 0 it is queued
            // but unpaid, and the flag must stay off.
            unit->productionDone = c.producer == 2 ? product->GetCost() : 0;
        }
        for (const bool sleeping : {false, true}) {
            SCOPED_TRACE(sleeping);
            subject.sleeping = sleeping;
            const unsigned char sleepBit = sleeping ? Protocol::EntityState::sleeping : 0;
            Protocol::MobileState own;
            Game::DescribeMobileEntity(own, subject, true, stamp, 0);
            // Both bits are compared at once, so a flag that overwrote the sleeping bit, or the
            // reverse, would fail.
            EXPECT_EQ(own.state.flags.value, (c.flagged ? Protocol::EntityState::unstable : 0) | sleepBit);
            Protocol::MobileState hostile;
            Game::DescribeMobileEntity(hostile, subject, false, stamp, 0);
            EXPECT_EQ(hostile.state.flags.value, 0);
        }
    }
}

// An estimate needs the cell where the unit will stand when the sequence begins. The describer
// therefore has to follow the tasks in order: a task with a route moves the start to the route's
// end, a task without one leaves it where it was.
TEST_F(Describe, ASequenceIsEstimatedFromWhereTheTasksBeforeItLeaveTheUnit)
{
    EstimateRecorder rules;
    // Declared after the rules it installs, so it is destroyed before them and never refers to
    // rules that are gone.
    const Objects::ScopedJobRules installed(rules);
    const auto unit = Make({1000, 2}, Parts().hoverbase, Parts().terraformer);
    // Adds a sequence without a path, so a sequence itself does not move the start for the ones
    // after it.
    const auto sequence = [&] {
        Cell at{1009, 2};
        Task t("line", ArrayRef<Cell>(&at, 1), false, Task::Job, 0);
        t.job = std::make_shared<Objects::VehicleJob::Sequence>(*unit);
        unit->AppendTask(t);
    };
    // Adds a task whose route begins at {1000, 2} wherever the unit would really be by then; only
    // the last node may count for the start of the next estimate.
    const auto routed = [&](std::uint32_t type, Cell end, std::shared_ptr<Objects::VehicleJob::BaseJob> job) {
        Task t("routed", ArrayRef<Cell>(&end, 1), false, type, 0);
        t.job = std::move(job);
        t.path.Append(Objects::PathNode{{1000, 2}, 0});
        t.path.Append(Objects::PathNode{end, 1});
        unit->AppendTask(t);
    };
    sequence();                                                      // 0: from the unit's own cell
    routed(Task::Move, Cell{1003, 3}, nullptr);                      // 1: a move ends at its route's end
    sequence();                                                      // 2
    // The site is {1004, 3}, but the task has no route. The sequence after it must still start
    // from {1003, 3}, which shows that the focus cell is not taken for the unit's position.
    Cell site{1004, 3};
    Task build("Build", ArrayRef<Cell>(&site, 1), false, Task::Job, 0);
    build.job = std::make_shared<Job>(Objects::VehicleJob::Kind::Construct, false, 4);
    unit->AppendTask(build);                                         // 3: no route: the unit stays
    sequence();                                                      // 4
    routed(Task::Job, Cell{1005, 4}, std::make_shared<Objects::VehicleJob::DigDown>(*unit)); // 5
    sequence();                                                      // 6

    Protocol::MobileState m;
    Game::DescribeMobileEntity(m, *unit, true, stamp, 0);
    const Protocol::MyMobileEntity& own = m.ownerPart.Get<1>();
    ASSERT_EQ(own.tasks.Count(), 7u);
    struct Expected {
        std::uint64_t task;
        Cell start;
    };
    // Traced through the queue: task 0 starts at the unit's own cell, 2 at the end of the move, 4
    // at the same place because the construction has no route, and 6 at {1005, 4}, where the
    // digging job's route ends.
    const Expected expected[] = {{0, {1000, 2}}, {2, {1003, 3}}, {4, {1003, 3}}, {6, {1005, 4}}};
    // Four calls for seven tasks: the rules are asked for the sequences only, not for the move or
    // the other two jobs.
    ASSERT_EQ(rules.calls.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].task);
        EXPECT_EQ(rules.calls[i].start, expected[i].start);
        EXPECT_EQ(rules.calls[i].tasksBefore, expected[i].task);
        // The number of tasks before a sequence is also its index, so the answers are 10 and 100
        // plus that index; for task 6 they are 16 and 106.
        const Protocol::MobileTask& t = own.tasks[expected[i].task];
        EXPECT_EQ(t.roundsToJobCompletion.value, 10 + expected[i].task);
        EXPECT_EQ(t.resourceCostLeft.value, 100 + expected[i].task);
    }
    // Any other job sends its own values.
    EXPECT_EQ(own.tasks[3].roundsToJobCompletion.value, 4u);
}

// A unit that produces sends the same producer record as a plant, but as an optional part inside
// its owner part. The checks run on the message read back from its bytes.
TEST_F(Describe, AMobileProducerSendsItsQueueProgressAndGatheringPoint)
{
    const auto unit = std::make_shared<ProducerVehicle>(owner, Cell{1000, 2}, &Parts().hoverbase, &Parts().cannon);
    unit->health = unit->GetMaxHealth();
    unit->queue.Append({Id(0x40), Make({0, 0}, Parts().heavyBase, Parts().radar)});
    unit->queue.Append({Id(0x50), Structure<Objects::Connector>()});
    // Less or more than the item's cost makes no difference here; the progress is expected as it
    // stands in the unit.
    unit->productionDone = 7;
    unit->gatheringPoint = Cell{42, 3};
    Protocol::MobileState m;
    Game::DescribeMobileEntity(m, *unit, true, stamp, 0);
    Protocol::MobileState back;
    TopOfPackage(m, back);
    const Protocol::MyMobileEntity& own = back.ownerPart.Get<1>();
    ASSERT_TRUE(own.production.IsSet());
    const Protocol::ProducerState& p = own.production.Get<1>();
    ASSERT_EQ(p.queue.Count(), 2u);
    ASSERT_EQ(p.queue[0].names.Count(), 2u);
    EXPECT_EQ(static_cast<int>(p.queue[0].names[0]), Parts().heavyBase.id);
    EXPECT_EQ(static_cast<int>(p.queue[0].names[1]), Parts().radar.id);
    EXPECT_EQ(p.queue[0].id.value, Id(0x40));
    ASSERT_EQ(p.queue[1].names.Count(), 1u);
    EXPECT_EQ(static_cast<int>(p.queue[1].names[0]), Objects::TypeCode::Connector);
    EXPECT_EQ(p.productionDone.value, 7u);
    EXPECT_EQ(p.gatheringPoint.cell, (Cell{42, 3}));

    // A unit that builds nothing has no producer part; nor does the public view of a producer.
    Game::DescribeMobileEntity(m, *Make({1000, 2}, Parts().hoverbase, Parts().cannon), true, stamp, 0);
    // The message was last filled from the producer, so this also shows that the describer clears
    // the production part left in it.
    EXPECT_FALSE(m.ownerPart.Get<1>().production.IsSet());
    Game::DescribeMobileEntity(m, *unit, false, stamp, 0);
    EXPECT_FALSE(m.ownerPart.IsSet());
}

// For other factions this message may be the first they hear of the unit, so it has to be complete
// without change flags: the call takes none, and the location is there in both views.
TEST_F(Describe, ANewVehicleNamesChassisAndToolAndAlwaysItsLocation)
{
    const auto unit = Make({1000, 2}, Parts().hoverbase, Parts().cannon);
    for (const bool ownerView : {false, true}) {
        SCOPED_TRACE(ownerView);
        Protocol::NewMobileEntity n;
        Game::DescribeNewMobileEntity(n, *unit, ownerView, stamp);
        EXPECT_EQ(static_cast<int>(n.type.value), Parts().hoverbase.id);
        EXPECT_EQ(static_cast<int>(n.tool.value), Parts().cannon.id);
        EXPECT_EQ(n.owner.value, owner->GetID());
        EXPECT_EQ(n.state.state.location.cell, unit->location);
        // The owner part follows the view as in an ordinary state message, while chassis, tool and
        // owner id are the same for both sides.
        EXPECT_EQ(n.state.ownerPart.IsSet(), ownerView);
        Protocol::NewMobileEntity back;
        TopOfPackage(n, back);
        EXPECT_EQ(back.state.state.location.cell, unit->location);
    }
}

} // namespace
