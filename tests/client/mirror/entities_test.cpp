// Entities from received records: spawning, placing, relocation, EMP levels and the plant's
// production queue as the client pictures it.
#include "mirrorFixture.h"

#include "shared/objects/placementGrid.h"

namespace {

using MirrorTest::Cell;
using Severity = Logging::Severity;

class EntityMirrorTest : public MirrorTest::MirrorFixture {};

/// Costs of the first chassis and tool set for one test, restored afterwards.
class CostOverride {
public:
    // The old costs are read in the initialiser list, before the body overwrites them. The
    // override reaches an order only if the test's chassis and tool are these same catalogue
    // entries.
    CostOverride(std::int32_t chassisCost, std::int32_t toolCost)
        : chassis(Chassis()), tool(Tool()), chassisBefore(chassis.cost), toolBefore(tool.cost)
    {
        chassis.cost = chassisCost;
        tool.cost = toolCost;
    }
    // Restoring in the destructor also covers an ASSERT that leaves the test early, so changed
    // costs never reach the next test.
    ~CostOverride()
    {
        chassis.cost = chassisBefore;
        tool.cost = toolBefore;
    }

private:
    static Objects::Component::VehicleBase& Chassis()
    {
        // The catalogue hands out its entries as const. The cast lets a test write to the shared
        // entry itself, so that code looking up the cost sees the new value.
        return const_cast<Objects::Component::VehicleBase&>(*Objects::Component::GetCatalogue().vehicleBases[0]);
    }
    static Objects::Component::Turret& Tool()
    {
        return const_cast<Objects::Component::Turret&>(*Objects::Component::GetCatalogue().turrets[1]);
    }
    // The references must stay declared ahead of the saved costs: members are initialised in
    // declaration order, and the costs are read through these references.
    Objects::Component::VehicleBase& chassis;
    Objects::Component::Turret& tool;
    std::int32_t chassisBefore;
    std::int32_t toolBefore;
};

TEST_F(EntityMirrorTest, ProductionRoundsCountTheHeadsProgressAndAddUpBehindIt)
{
    Client::ProducerMirror plant;
    // The progress is set before the first order because the head's rounds are worked out from it:
    // a cost of 25 less 4 leaves 21, which takes three rounds at a rate of 10.
    plant.progress = 4;
    {
        // Each override ends with its block, so the two orders see different costs for the same
        // parts.
        CostOverride cost(0, 25);
        ASSERT_TRUE(plant.AppendTask(MirrorTest::NewID(), Chassis().id, Tool().id));
    }
    {
        CostOverride cost(0, 30);
        ASSERT_TRUE(plant.AppendTask(MirrorTest::NewID(), Chassis().id, Tool().id));
    }
    ASSERT_EQ(plant.queue.size(), 2u);
    EXPECT_EQ(plant.headRounds, 3); // ceil(21 / 10)
    EXPECT_EQ(plant.queue[0].finishOffset, 3);
    // The catalogue cost has been restored by now, so a value of 25 shows that the task keeps the
    // cost it had when it was appended.
    EXPECT_EQ(plant.queue[0].cost, 25);
    EXPECT_EQ(plant.queue[1].finishOffset, 6); // 3 + ceil(30 / 10): the progress counts for the head only
    EXPECT_EQ(plant.queue[1].name, Objects::Component::CombinedTypeName(&Chassis(), &Tool()));
}

TEST_F(EntityMirrorTest, AnOrderWithinTheProgressNeedsNoRound)
{
    // The costs lie just below the progress and exactly on it: 3 - 4 is -1 and 4 - 4 is 0. Both
    // must give zero rounds, never a negative count.
    for (const std::int32_t cost : {3, 4}) {
        Client::ProducerMirror plant;
        plant.progress = 4;
        CostOverride override(0, cost);
        ASSERT_TRUE(plant.AppendTask(MirrorTest::NewID(), Chassis().id, Tool().id));
        EXPECT_EQ(plant.headRounds, 0) << cost;
        EXPECT_EQ(plant.queue[0].finishOffset, 0) << cost;
    }
}

TEST_F(EntityMirrorTest, UnknownPartsOfAnOrderAreRefusedAndLogged)
{
    // The id 250 names no part. The orders fail on the tool, on the chassis, and on the chassis
    // with a tool of 0, and each refusal logs one error and leaves the queue empty.
    Client::ProducerMirror plant;
    EXPECT_FALSE(plant.AppendTask(MirrorTest::NewID(), Chassis().id, 250));
    EXPECT_FALSE(plant.AppendTask(MirrorTest::NewID(), 250, Tool().id));
    EXPECT_FALSE(plant.AppendTask(MirrorTest::NewID(), 250, 0));
    EXPECT_TRUE(plant.queue.empty());
    EXPECT_EQ(Logged(Severity::NonFatalError), 3);
}

TEST_F(EntityMirrorTest, ASpawnedPlantStartsWithAnEmptyPictureAndTheFirstChassis)
{
    const Client::EntityPtr p =
        Client::SpawnStructure(them, MirrorTest::NewID(), Cell{600, 0}, Objects::TypeCode::VehiclePlant, true, false);
    auto* plant = dynamic_cast<Client::MirrorPlant*>(p.get());
    ASSERT_TRUE(plant);
    EXPECT_EQ(p->GetTypeName(), "Vehicle Plant");
    // The plant selects the first producible chassis when it is made, which is why that list must
    // not be empty.
    EXPECT_EQ(plant->chassis, Objects::VehiclePlant::ProducibleChassis()[0]);
    Client::ProducerMirror* producer = Client::MirroredProducer(*p);
    // MirroredProducer must return the address of the plant's own member. A copy would take
    // changes that the plant never shows.
    ASSERT_EQ(producer, &plant->producer);
    EXPECT_EQ(producer->deployCell, Cell::Invalid);
    EXPECT_TRUE(producer->queue.empty());
    EXPECT_EQ(producer->rate, 10u);
    EXPECT_EQ(producer->progress, 0);
    EXPECT_EQ(producer->headRounds, 0);
    EXPECT_EQ(Objects::GetStructure(Cell{600, 0}), p);

    // Instantiate must return the mirror's class again, since a plain plant would have no producer
    // to picture.
    const Client::EntityPtr copy = plant->Instantiate(them, Cell{601, 0}, 0.0f);
    EXPECT_TRUE(dynamic_cast<Client::MirrorPlant*>(copy.get()));
    const Client::EntityPtr generator =
        Client::SpawnStructure(them, MirrorTest::NewID(), Cell{610, 0}, Objects::TypeCode::Generator, true, false);
    ASSERT_TRUE(generator);
    // A structure that produces nothing gives null, so callers have to test the result before they
    // use it.
    EXPECT_EQ(Client::MirroredProducer(*generator), nullptr);
}

using EntityMirrorDeathTest = EntityMirrorTest;

TEST_F(EntityMirrorDeathTest, APlantWithoutChassisToSelectIsAProgrammingError)
{
    // In the threadsafe style the death test runs the test binary anew for its child process
    // instead of continuing in a bare fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, so clearing the chassis list there leaves the list
    // of this process intact for later tests.
    EXPECT_DEATH(
        {
            Objects::VehiclePlant::ProducibleChassis().Clear();
            const auto plant = std::make_shared<Client::MirrorPlant>(them, Cell{600, 0});
            (void)plant;
        },
        "\\[baseComponents.IsNotEmpty\\(\\)\\] evaluates to false");
}

TEST_F(EntityMirrorTest, RelocatingInPlaceChangesAndLogsNothing)
{
    const Cell at{100, 0};
    const Client::EntityPtr v = Vehicle(me, at, true);
    // Spawning has already made a sight call and written log records. The count is kept and the
    // log cleared so that just the effects of Relocate are measured.
    const std::size_t calls = me->calls.size();
    log.records.clear();
    Client::Relocate(*v, at, true);
    EXPECT_TRUE(log.records.empty());
    EXPECT_EQ(me->calls.size(), calls);
    EXPECT_EQ(Objects::GetVehicle(at), v);
}

TEST_F(EntityMirrorTest, AForeignVehicleMovesWithoutSightAnOwnOneTakesItsSightAlong)
{
    const Cell from{100, 0};
    const Cell to{101, 1};
    const Client::EntityPtr foreign = Vehicle(them, from, false);
    ASSERT_TRUE(foreign);
    // Spawned with the sight flag off, the vehicle gives its owner no sphere, so the later move
    // has none to take along.
    EXPECT_TRUE(them->calls.empty());
    Client::Relocate(*foreign, to, false);
    EXPECT_TRUE(them->calls.empty());
    EXPECT_EQ(Objects::GetVehicle(to), foreign);
    EXPECT_FALSE(Objects::GetVehicle(from));
    // The location before animation follows the move at once and does not stay at the old cell.
    EXPECT_EQ(foreign->preAnimationLocation, to);
    EXPECT_EQ(Logged(Severity::Common, "Relocating to " + std::string(to.ToString().c_str()) + " (false)"), 1);

    const Client::EntityPtr own = Vehicle(me, from, true);
    ASSERT_EQ(me->calls.size(), 1u); // its insertion
    Client::Relocate(*own, Cell{102, 0}, true);
    // The move adds two calls to the one from insertion: the sphere at the old cell is taken away,
    // then one is added at the new cell. The balance of held spheres therefore stays at one.
    ASSERT_EQ(me->calls.size(), 3u);
    EXPECT_FALSE(me->calls[1].add);
    EXPECT_TRUE(me->calls[2].add);
    EXPECT_EQ(me->SpheresHeld(), 1);
}

TEST_F(EntityMirrorTest, AnOwnStructuresEmpChangeMovesItsSightOnlyWithTheFlag)
{
    const Client::EntityPtr s = Client::SpawnStructure(me, MirrorTest::NewID(), Cell{200, 0},
                                                       Objects::TypeCode::RadarTower, true, true);
    ASSERT_TRUE(s);
    const std::size_t placed = me->calls.size();
    ASSERT_EQ(placed, 1u);
    // Without the flag the level is stored but the sight is left alone, so the number of calls
    // must not change.
    Client::SetEmpLevel(*s, 1, false);
    EXPECT_EQ(me->calls.size(), placed);
    EXPECT_EQ(s->empDamageLevel, 1);
    Client::SetEmpLevel(*s, 2, true);
    // With the flag, the old sphere is removed and a smaller one added, in that order.
    ASSERT_EQ(me->calls.size(), placed + 2);
    EXPECT_FALSE(me->calls[placed].add);
    EXPECT_TRUE(me->calls[placed + 1].add);
    EXPECT_LT(me->calls[placed + 1].sphere.r, me->calls[placed].sphere.r); // sight shrinks with the level
    // Setting the level it already has is no change, so no sphere is removed and added again even
    // though the flag is set.
    Client::SetEmpLevel(*s, 2, true);
    EXPECT_EQ(me->calls.size(), placed + 2);
}

TEST_F(EntityMirrorTest, SpawningWithoutPlaceRegistersNothingAndPlaceDoesLater)
{
    // With the place argument false the entity exists only in the returned pointer: it has no
    // entry in the id map, the lists or the grid, and gives no sight.
    const Cell at{300, 2};
    const Client::EntityPtr v =
        Client::SpawnVehicle(me, MirrorTest::NewID(), at, Chassis().id, Tool().id, false, true);
    const Client::EntityPtr s =
        Client::SpawnStructure(me, MirrorTest::NewID(), Cell{310, 0}, Objects::TypeCode::Generator, false, true);
    ASSERT_TRUE(v);
    ASSERT_TRUE(s);
    EXPECT_EQ(Objects::idMap.Count(), 0u);
    EXPECT_TRUE(Objects::vehicles.empty());
    EXPECT_TRUE(Objects::structures.empty());
    EXPECT_FALSE(Objects::GetVehicle(at));
    EXPECT_TRUE(me->calls.empty());
    EXPECT_FALSE(v->isInserted);

    // Placing does what the spawn left out, using the id and location the entity was given when it
    // was made. Vehicles and structures each have their own call.
    Client::Place(v);
    Client::PlaceStructure(s);
    EXPECT_EQ(Objects::idMap.Count(), 2u);
    EXPECT_EQ(Objects::GetEntity(v->id), v);
    EXPECT_EQ(Objects::GetVehicle(at), v);
    EXPECT_EQ(Objects::GetStructure(s->location), s);
    // A structure placed later must stand at full health, too.
    EXPECT_EQ(s->health, s->GetMaxHealth());
    EXPECT_TRUE(v->isInserted);
}

TEST_F(EntityMirrorTest, UnknownTypesAreRefusedWithTheirTextAndNothingMade)
{
    // Every refused spawn logs exactly one error, so the six calls below add up to six, and none
    // may leave an entry in the id map.
    EXPECT_FALSE(Client::SpawnStructure(me, MirrorTest::NewID(), Cell{1, 0}, 49, true, true));
    EXPECT_EQ(Logged(Severity::NonFatalError, "Type not found for construction #49"), 1);
    EXPECT_FALSE(Client::SpawnVehicle(me, MirrorTest::NewID(), Cell{1, 0}, 250, Tool().id, true, true));
    EXPECT_FALSE(Client::SpawnVehicle(me, MirrorTest::NewID(), Cell{1, 0}, Chassis().id, 250, true, true));
    EXPECT_FALSE(Client::SpawnMobileEntity(me, MirrorTest::NewID(), Cell{1, 0}, 250, 0, true, true));
    EXPECT_FALSE(Client::SpawnMobileEntity(me, MirrorTest::NewID(), Cell{1, 0}, Objects::TypeCode::Generator, 0, true,
                                           true)); // a structure's code names no mobile prototype
    // Both parts are valid here, so the cell alone causes the refusal: stacks end at 10891, and
    // 10892 is one past the last.
    EXPECT_FALSE(Client::SpawnVehicle(me, MirrorTest::NewID(), Cell{10892, 0}, Chassis().id, Tool().id, true, true));
    EXPECT_EQ(Logged(Severity::NonFatalError), 6);
    EXPECT_EQ(Objects::idMap.Count(), 0u);
}

TEST_F(EntityMirrorTest, ASecondEntityWithAKnownIDIsRefused)
{
    // The second spawn uses a free cell, so the repeated id is the only ground for refusing it.
    // The first entity stays registered.
    const TUniqueID id = MirrorTest::NewID();
    ASSERT_TRUE(Vehicle(them, Cell{5, 0}, false, id));
    EXPECT_FALSE(Vehicle(them, Cell{6, 0}, false, id));
    EXPECT_EQ(Objects::vehicles.size(), 1u);
    EXPECT_EQ(Logged(Severity::NonFatalError), 1);
}

TEST_F(EntityMirrorTest, AnOccupiedOrInvalidCellIsRefusedForSpawnAndMove)
{
    const Client::EntityPtr a = Vehicle(them, Cell{5, 0}, false);
    const Client::EntityPtr b = Vehicle(them, Cell{6, 0}, false);
    EXPECT_FALSE(Vehicle(them, Cell{5, 0}, false));
    // A move is held to the same rules as a spawn. The first target is taken by the other vehicle,
    // and the second has layer 16, one above the top layer 15. After both refusals the vehicle is
    // still at its old cell, in its own location and in the grid.
    EXPECT_FALSE(Client::Relocate(*b, Cell{5, 0}, true));
    EXPECT_FALSE(Client::Relocate(*b, Cell{6, 16}, true));
    EXPECT_EQ(b->location, (Cell{6, 0}));
    EXPECT_EQ(Objects::GetVehicle(Cell{5, 0}), a);
    EXPECT_EQ(Objects::GetVehicle(Cell{6, 0}), b);
    ASSERT_TRUE(Client::SpawnStructure(them, MirrorTest::NewID(), Cell{8, 0}, Objects::TypeCode::Generator, true, false));
    EXPECT_FALSE(Client::SpawnStructure(them, MirrorTest::NewID(), Cell{8, 0}, Objects::TypeCode::Generator, true, false));
    // Four refusals were logged: one vehicle spawn, two moves and one structure spawn. The id map
    // holds the two vehicles and the first structure.
    EXPECT_EQ(Logged(Severity::NonFatalError), 4);
    EXPECT_EQ(Objects::idMap.Count(), 3u);
}

TEST_F(EntityMirrorTest, StructureCountsReturnToZeroAfterInsertAndRemove)
{
    std::vector<Client::EntityPtr> built;
    const std::uint8_t types[] = {Objects::TypeCode::Generator, Objects::TypeCode::VehicleStore,
                                  Objects::TypeCode::Connector, Objects::TypeCode::RadarTower};
    std::uint32_t stack = 500;
    // Four types at three layers give twelve structures, seven stacks apart from 500 to 577. Layer
    // -16 is the bottom of the grid and 14 is next to the top, so the counting is also tried where
    // a footprint comes close to the ends of a column.
    for (const std::uint8_t type : types)
        for (const std::int32_t layer : {-16, 0, 14}) {
            built.push_back(Client::SpawnStructure(me, MirrorTest::NewID(), Cell{stack, layer}, type, true, true));
            ASSERT_TRUE(built.back());
            stack += 7;
        }
    // This first scan proves that spawning raised some count. Without it the check for zero below
    // would also pass if structures were never counted at all.
    bool counted = false;
    for (std::uint32_t c = 0; c < Grid::fineCellCount && !counted; ++c)
        for (int slot = 0; slot < Grid::CellStack::Range; ++slot)
            counted = counted || Grid::world[c][slot].structureCount != 0;
    EXPECT_TRUE(counted);
    for (const Client::EntityPtr& s : built) {
        float time = 0.0f;
        Objects::Remove(s, Objects::RemovalType::ControlledExplosion, time, false, false);
    }
    EXPECT_TRUE(Objects::structures.empty());
    EXPECT_EQ(Objects::idMap.Count(), 0u);
    // The whole grid is scanned, not just the cells near the structures, so a count lowered or
    // left over in a wrong place is found as well. ASSERT stops at the first bad value instead of
    // reporting up to 1.4 million.
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int slot = 0; slot < Grid::CellStack::Range; ++slot)
            ASSERT_EQ(Grid::world[c][slot].structureCount, 0) << c << " " << slot;
    EXPECT_EQ(me->SpheresHeld(), 0);
}

TEST_F(EntityMirrorTest, TheWorldWalksVehiclesStructuresThenTheGhosts)
{
    const Client::EntityPtr v = Vehicle(them, Cell{7, 0}, false);
    const Client::EntityPtr s =
        Client::SpawnStructure(them, MirrorTest::NewID(), Cell{40, 0}, Objects::TypeCode::Generator, true, false);
    // The type code decides which ghost a contact marker makes: a structure's code fills
    // ghostStructures, while the chassis id with a tool in the next marker fills ghostMobiles.
    ASSERT_TRUE(Client::Markers().Create(MirrorTest::NewID(), Objects::Marker::HostileContact, Cell{60, 0},
                                         RoundNumber{10, 0}, MirrorTest::NewID(), TUniqueID{},
                                         Objects::TypeCode::Generator, 0, RoundNumber{10, 0}));
    ASSERT_TRUE(Client::Markers().Create(MirrorTest::NewID(), Objects::Marker::HostileContact, Cell{61, 0},
                                         RoundNumber{10, 0}, MirrorTest::NewID(), TUniqueID{}, Chassis().id,
                                         Tool().id, RoundNumber{10, 0}));
    // Raw pointers are collected so that the comparison covers identity and order together. An
    // entity visited twice or left out would also change the list.
    std::vector<Objects::WorldEntity*> walked;
    Objects::ForEachEntity([&](const Client::EntityPtr& e) { walked.push_back(e.get()); });
    const std::vector<Objects::WorldEntity*> expected{v.get(), s.get(), Client::Markers().ghostStructures[0].get(),
                                                      Client::Markers().ghostMobiles[0].get()};
    EXPECT_EQ(walked, expected);
    // A faction's plans use the one shared grid, not a copy of their own, and judge a cell by its
    // content only.
    EXPECT_EQ(&Objects::PlanningTerrain(*them), &Grid::world);
    EXPECT_EQ(Objects::PlanningClearRule(), Grid::ClearRule::ContentOnly);
}

} // namespace
