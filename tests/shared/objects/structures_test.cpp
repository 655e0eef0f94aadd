// Structure classes: the prototype table, tower answers, flows, stores and their passes, the
// enable switch and the set-up's lookups.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <typeinfo>
#include <set>
#include <type_traits>

#include "shared/objects/objectModel.h"
#include "shared/objects/structureFrame.h"
#include "shared/objects/structures.h"
#include "shared/objects/typeNames.h"
#include "shared/sphereGrid/created_setups.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"

namespace {

using namespace Objects;
using Component::GetCatalogue;

using RV = ResourceVector;
// The argument order is the index order read back as flow[Fuel], flow[Minerals], flow[Energy] and
// flow[Uranium], so Res(-10, 0, 20, 0) uses 10 Fuel and yields 20 Energy.
RV Res(std::int32_t fuel, std::int32_t minerals, std::int32_t energy, std::int32_t uranium)
{
    return RV{{fuel, minerals, energy, uranium}};
}

// Gives the structure tests one shared set-up and a way to get a fresh structure by type code. The
// prototypes themselves are shared by the whole suite, so a test that changes one has to put it
// back.
class Structures : public ObjectsTest::ObjectsFixture {
protected:
    // Runs once before the suite's first test. The grid setups are created before the object
    // statics are brought up, and the order of these two calls must stay.
    static void SetUpTestSuite()
    {
        TestGrids::CreateSetups();
        ObjectsTest::EnsureObjectStatics();
    }

    // Looks the prototype up by code and instantiates it with no owner. The code must be one the
    // table knows. Callers downcast the result with static_pointer_cast, which checks nothing, so
    // code and class have to match: 36 for NexusPort, 37 for Generator, 42 for FuelContainer.
    static std::shared_ptr<Structure> Make(std::uint8_t code, const GridSetup<5>::CellIdI& at = {5000, 2})
    {
        const std::shared_ptr<Structure>& prototype = FindStructurePrototype(code);
        EXPECT_TRUE(prototype) << int(code);
        return std::static_pointer_cast<Structure>(prototype->Instantiate(nullptr, at, 0.0f));
    }
};

// The expected answers of one prototype. Rows are filled by position, so a new field needs a value
// in each row at the same place.
struct ClassRow {
    std::uint8_t code;
    const char* name;
    std::int32_t cost, health, height, broad;
    bool foundation;
    float sight;
    StructureKind kind;
    // The three values do two jobs: anything from 0 up says the class must cast to
    // WorkingStructure, and 1 against 0 is then the expected IsEnabledOnPlacement answer.
    int enabledOnPlacement; ///< -1: not a working structure
    RV flow;                ///< of the prototype (which stands on corner cell 0)
    // Compared just for classes with a store of their own. It stays zero for the towers, the mine
    // and both munition structures, which have a store but no room in it.
    RV capacity;
};

// Rows are matched by type code, so their order is free and differs from that of the prototype
// list. The Nexus Port row holds the flagged corner's yield of 55, 50, -10 and 10, because the
// prototype stands on cell 0.
const ClassRow classRows[] = {
    {35, "Connector", 5, 1, 1, 0, false, 2.0f, ConnectorKind, -1, {}, {}},
    {36, "Nexus Port", 0, 1, 1, 1, true, 2.0f, WorkingStructureKind, 1, Res(55, 50, -10, 10), {}},
    {37, "Generator", 40, 8, 1, 1, true, 2.0f, WorkingStructureKind, 0, Res(-10, 0, 20, 0), {}},
    {38, "Reactor Core", 120, 24, 2, 2, true, 2.0f, WorkingStructureKind, 1, Res(0, 0, 40, -5), {}},
    {39, "Vehicle Plant", 80, 16, 1, 1, true, 2.0f, VehiclePlantKind, 0, Res(0, -10, -10, 0), {}},
    {40, "Mine", 40, 8, 1, 1, true, 2.0f, WorkingStructureKind, 1, Res(0, 0, -10, 0), {}},
    {41, "Munition Factory", 40, 8, 1, 1, true, 2.0f, WorkingStructureKind, 1, Res(0, -10, -10, 0), {}},
    {42, "Fuel Container", 10, 2, 1, 1, true, 2.0f, WorkingStructureKind, 1, {}, Res(400, 0, 0, 0)},
    {43, "Mineral Container", 10, 2, 1, 1, true, 2.0f, WorkingStructureKind, 1, {}, Res(0, 400, 0, 0)},
    {44, "Uranium Storage", 10, 2, 1, 1, true, 2.0f, WorkingStructureKind, 1, {}, Res(0, 0, 0, 400)},
    {45, "Munition Storage", 10, 2, 1, 1, true, 2.0f, WorkingStructureKind, 1, {}, {}},
    {53, "Vehicle Store", 40, 8, 2, 2, true, 2.0f, VehicleStoreKind, -1, {}, {}},
    {48, "Missile Launcher Tower", 80, 24, 2, 1, true, 2.0f, TowerKind, 1, {}, {}},
    {52, "Radar Tower", 50, 10, 2, 1, true, 14.0f, TowerKind, 1, {}, {}},
    {46, "Cannon Tower", 55, 22, 2, 1, true, 3.0f, TowerKind, 1, {}, {}},
};

// Walks the rows and asks each prototype for its class values, then goes on to resource flow and
// storage for the working structures. The trace names the row in which a check failed.
TEST_F(Structures, EveryPrototypeAnswersItsClassValues)
{
    for (const ClassRow& row : classRows) {
        SCOPED_TRACE(row.name);
        const std::shared_ptr<Structure>& p = FindStructurePrototype(row.code);
        // Ends the test on a missing prototype, since the lines below dereference it.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetTypeCode(), row.code);
        EXPECT_EQ(p->GetTypeName(), StringTemplate<char>(row.name));
        EXPECT_EQ(p->GetCost(), row.cost);
        EXPECT_EQ(p->GetMaxHealth(), row.health);
        EXPECT_EQ(p->GetHeight(), row.height);
        EXPECT_EQ(p->GetBroadHeight(), row.broad);
        EXPECT_EQ(p->NeedsFoundation(), row.foundation);
        EXPECT_EQ(p->GetSightRange(), row.sight);
        // Starts from a value that no row expects, so a class that leaves the out parameter
        // untouched fails the comparison.
        StructureKind kind = static_cast<StructureKind>(-1);
        p->GetStructureKind(kind);
        EXPECT_EQ(kind, row.kind);
        EXPECT_TRUE(p->IsStructure());
        EXPECT_FALSE(p->owner);
        EXPECT_EQ(p->location, (GridSetup<5>::CellIdI{0, 0}));
        EXPECT_EQ(p->system.m[0][0], 1.0f); // a prototype keeps identity frames
        EXPECT_EQ(p->IsTower(), row.kind == TowerKind);
        EXPECT_EQ(p->IsIndestructible(), row.code == 36);
        EXPECT_EQ(p->IsHangar(), row.code == 53);
        auto* working = dynamic_cast<WorkingStructure*>(p.get());
        EXPECT_EQ(p->IsWorkingStructure(), working != nullptr);
        // A fatal check, because the cast result decides whether the rest of the row can be
        // tested. The Connector and the Vehicle Store expect a null cast here and leave the loop
        // body just after.
        ASSERT_EQ(working != nullptr, row.enabledOnPlacement >= 0);
        if (!working)
            continue;
        EXPECT_EQ(working->IsEnabledOnPlacement(), row.enabledOnPlacement == 1);
        EXPECT_EQ(working->IsMine(), row.code == 40);
        EXPECT_EQ(working->HasBalancePriority(), row.code == 36);
        // The flow starts at zero because GetResourceFlow adds to it. Storage and capacity start
        // at 9 so that a zero found later proves the call wrote it.
        RV flow, storage = Res(9, 9, 9, 9), capacity = Res(9, 9, 9, 9);
        working->GetResourceFlow(flow, storage, capacity);
        EXPECT_EQ(flow, row.flow);
        // A zero capacity in the row can't tell a store without room from no store at all, so the
        // classes of the first sort are named by code or kind. For the remaining ones, such as the
        // Generator, storage and capacity are left unchecked.
        const bool ownStore = row.capacity != RV{} || row.code == 40 || row.code == 41 || row.code == 45 ||
                              row.kind == TowerKind;
        if (ownStore) {
            EXPECT_EQ(capacity, row.capacity);
            EXPECT_EQ(storage, RV{});
        }
        // A plant only runs with something queued; its round pays the rate for that.
        MobileEntityProducer* producer = working->AsMobileEntityProducer();
        if (producer)
            producer->queue.Append({TUniqueID{}, Make(37)}); // cost 40 at 10 a round
        // Starting at 1 shows that the round's flow is added and does not replace the balance: a
        // Generator turns 1, 1, 1, 1 into -9, 1, 21, 1.
        RV balance = Res(1, 1, 1, 1);
        working->ApplyRoundFlow(balance);
        EXPECT_EQ(balance, Res(1 + row.flow[Fuel], 1 + row.flow[Minerals], 1 + row.flow[Energy], 1 + row.flow[Uranium]));
        if (producer) {
            // The plant is the shared prototype, so the queue and both production counters go back
            // to their idle values before another test reads them.
            producer->queue.Clear();
            producer->productionDone = 0;
            producer->roundsLeft = 0;
        }
    }
}

// Pins the order of the prototype list, the place of the towers in it, and what the one-time
// set-up logged and filled.
TEST_F(Structures, TheListHoldsFifteenPrototypesInOrderAndTheSetUpLogsTheGrids)
{
    const std::uint8_t order[] = {40, 37, 38, 41, 39, 35, 42, 43, 45, 44, 36, 53, 48, 52, 46};
    const auto& list = StructurePrototypes();
    // Fatal, because the loop below indexes the expected order with the list's own size.
    ASSERT_EQ(list.size(), std::size(order));
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i]->GetTypeCode(), order[i]) << i;
    // The three towers close the list in their own order of 48, 52, 46, so list index 12 and tower
    // index 0 are the same object.
    ASSERT_EQ(TowerPrototypes().size(), 3u);
    EXPECT_EQ(list[12], TowerPrototypes()[0]);

    // Returns the texts caught while the statics were first brought up. At least three are
    // required before the first three are indexed.
    const std::vector<std::string>& texts = ObjectsTest::EnsureObjectStatics();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Vehicle grid of 5576704 bytes allocated");
    EXPECT_EQ(texts[1], "Structure grid of 5576704 bytes allocated");
    EXPECT_EQ(texts[2], "Structure static setup");

    // The set-up filled the component lists once and the plants' lists from them.
    EXPECT_EQ(GetCatalogue().turrets.Count(), 9u);
    // The plant's two lists are compared with the catalogue by size, and the tools also by their
    // first entry.
    EXPECT_EQ(VehiclePlant::ProducibleChassis().Count(), GetCatalogue().vehicleBases.Count());
    EXPECT_EQ(VehiclePlant::ProducibleTools().Count(), GetCatalogue().producibleTurrets.Count());
    EXPECT_EQ(VehiclePlant::ProducibleTools()[0], GetCatalogue().producibleTurrets[0]);
}

// Covers the lookups in both directions, found and not found. The Find functions answer a miss
// with an empty pointer, the name lookup with an empty string and the code lookup with 0.
TEST_F(Structures, LookupsByCodeAndName)
{
    EXPECT_EQ(FindStructurePrototype(40), Mine::Prototype());
    EXPECT_EQ(FindStructurePrototype(48), TowerPrototypes()[0]);
    // These are the gaps between used codes (47 and 49 to 51), the neighbours of the used range of
    // 35 to 53, and both ends of the 8-bit range.
    for (std::uint8_t code : {0, 33, 34, 47, 49, 50, 51, 54, 255})
        EXPECT_FALSE(FindStructurePrototype(code)) << int(code);
    EXPECT_EQ(GetStructurePrototype(53), VehicleStore::Prototype());

    // The name is joined at run time, so a match has to come from comparing the text and not the
    // address of a literal.
    EXPECT_EQ(FindStructurePrototypeByName(StringTemplate<char>("Radar") + " Tower"), TowerPrototypes()[1]);
    // Names must match exactly: other case, an empty name, an unknown name and a trailing space
    // all find nothing.
    EXPECT_FALSE(FindStructurePrototypeByName("vehicle store"));
    EXPECT_FALSE(FindStructurePrototypeByName(""));
    EXPECT_FALSE(FindStructurePrototypeByName("Artillery Tower"));
    EXPECT_FALSE(FindStructurePrototypeByName("Mine "));
    EXPECT_EQ(GetStructurePrototypeByName("Vehicle Store"), VehicleStore::Prototype());

    EXPECT_EQ(TypeNameOfCode(40), StringTemplate<char>("Mine"));
    EXPECT_EQ(TypeNameOfCode(46), StringTemplate<char>("Cannon Tower"));
    EXPECT_EQ(TypeNameOfCode(47), StringTemplate<char>(""));
    EXPECT_EQ(TypeNameOfCode(0), StringTemplate<char>(""));
    EXPECT_EQ(TypeCodeOfName("Radar Tower"), 52);
    EXPECT_EQ(TypeCodeOfName("Nexus Port"), 36);
    EXPECT_EQ(TypeCodeOfName("nexus port"), 0);
    EXPECT_EQ(TypeCodeOfName("EMP Tower"), 0);
}

// Takes one missile launcher tower and checks that it gets its name and tool from the catalogue,
// acts as its own turret part, and derives its attack range from the tool and the EMP level.
TEST_F(Structures, TowersFollowTheirToolAndCarryTheMountHeight)
{
    // Compares bits and not values, so the mount height has to be exactly the float nearest 1.005.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Tower::MountHeight()), 0x3F80A3D7u);
    const auto prototype = std::static_pointer_cast<Tower>(FindStructurePrototype(48));
    auto tower = std::dynamic_pointer_cast<Tower>(prototype->Instantiate(nullptr, {5000, 1}, 0.0f));
    ASSERT_TRUE(tower);
    EXPECT_NE(tower, prototype);
    EXPECT_EQ(tower->GetTypeCode(), 48);
    EXPECT_EQ(tower->GetTypeName(), GetCatalogue().missileLauncher.name + " Tower");
    // Compared by address: the tower refers to the catalogue's entry and holds no copy of it.
    EXPECT_EQ(&tower->GetTool(), &GetCatalogue().missileLauncher);
    EXPECT_EQ(tower->location, (GridSetup<5>::CellIdI{5000, 1}));

    float mount = 0.0f;
    const std::shared_ptr<TurretBase> part = tower->GetTurret(mount);
    // The tower is itself the turret part it hands out, so both pointers must agree once the tower
    // is converted to its TurretBase.
    EXPECT_EQ(part.get(), static_cast<TurretBase*>(tower.get()));
    EXPECT_EQ(mount, Tower::MountHeight());
    EXPECT_EQ(WorldEntity::GetTurret(tower), part);
    const std::shared_ptr<const Tower> constTower = tower;
    // Cleared so that the const overload has to write the height itself and can't pass on the
    // value left by the first call.
    mount = 0.0f;
    EXPECT_EQ(constTower->GetTurret(mount), part);
    EXPECT_EQ(mount, Tower::MountHeight());

    // Cannon 5 + 2 = 7, Missile Launcher 10, Radar none; the EMP level pulls towards 2.
    EXPECT_EQ(tower->GetAttackRange(), 10.0f);
    tower->empDamageLevel = 1;
    EXPECT_EQ(tower->GetAttackRange(), 4.0f);
    EXPECT_EQ(std::static_pointer_cast<Tower>(FindStructurePrototype(46))->GetAttackRange(), 7.0f);
    EXPECT_EQ(std::static_pointer_cast<Tower>(FindStructurePrototype(52))->GetAttackRange(), 0.0f);
    EXPECT_FALSE(tower->HasPendingAttack());
}

// Instantiates each prototype with an owner and checks that the copy has the same class but its
// own id, place and frame, and that nothing is carried over that belongs to a structure already
// standing in the world.
TEST_F(Structures, InstantiateMakesAFreshStructureWithItsFrame)
{
    for (const std::shared_ptr<Structure>& prototype : StructurePrototypes()) {
        SCOPED_TRACE(prototype->GetTypeName().c_str());
        const GridSetup<5>::CellIdI at{972, -3};
        auto s = std::static_pointer_cast<Structure>(prototype->Instantiate(Faction::nexus, at, 0.0f));
        ASSERT_TRUE(s);
        // Bound to references first, because typeid on a reference to a polymorphic object gives
        // the dynamic type, which is what has to match.
        const Structure& made = *s;
        const Structure& model = *prototype;
        EXPECT_EQ(typeid(made), typeid(model));
        EXPECT_EQ(s->GetTypeCode(), prototype->GetTypeCode());
        EXPECT_EQ(s->location, at);
        EXPECT_NE(s->id, prototype->id);
        // A fresh structure holds -1 here and not its maximum health.
        EXPECT_EQ(s->health, -1);
        EXPECT_FALSE(s->isInserted);
        EXPECT_TRUE(s->neighbors.empty());
        Math::Matrix4 frame;
        ComputeStructureSystem(at, frame);
        // The frame must equal the one computed for the same cell bit for bit. A prototype keeps
        // the identity instead, so a copied frame would fail.
        EXPECT_EQ(std::memcmp(&s->system, &frame, sizeof frame), 0);
        if (auto* working = dynamic_cast<WorkingStructure*>(s.get())) {
            // Holds even for classes that answer true to IsEnabledOnPlacement: instantiating does
            // not switch a structure on.
            EXPECT_FALSE(working->isEnabled);
        }
    }
}

// Compares two ports that differ in their cell alone: stack 7 is a flagged corner and stack 5000
// is not.
TEST_F(Structures, NexusPortYieldsMoreOnAFlaggedCorner)
{
    const auto corner = std::static_pointer_cast<NexusPort>(Make(36, {7, 0}));
    const auto plain = std::static_pointer_cast<NexusPort>(Make(36, {5000, 0}));
    EXPECT_TRUE(corner->OnFlaggedCorner());
    EXPECT_FALSE(plain->OnFlaggedCorner());
    RV flow, storage, capacity;
    corner->GetResourceFlow(flow, storage, capacity);
    EXPECT_EQ(flow, Res(55, 50, -10, 10));
    // Emptied because the call adds to it. Without this the plain port would seem to yield 65, 60,
    // -20 and 15.
    flow = RV{};
    plain->GetResourceFlow(flow, storage, capacity);
    EXPECT_EQ(flow, Res(10, 10, -10, 5));
    flow = Res(1, 2, 3, 4); // the flow is added to what the caller passes
    plain->GetResourceFlow(flow, storage, capacity);
    EXPECT_EQ(flow, Res(11, 12, -7, 9));

    // The prototype's countdown is 0, while an instantiated port starts at -1, so the two states
    // can be told apart.
    EXPECT_EQ(NexusPort::Prototype()->controlCountdown, 0);
    EXPECT_EQ(plain->controlCountdown, -1);
    EXPECT_EQ(plain->lastReinforcementRound, -16);
    EXPECT_EQ(plain->lastReinforcementSubRound, 0);
    EXPECT_EQ(plain->GetMaxHealth(), 1);
}

// Follows one generator through its core's states: none, linked but disabled, enabled, and
// destroyed.
TEST_F(Structures, GeneratorDoublesItsEnergyWhileItsCoreIsEnabled)
{
    const auto generator = std::static_pointer_cast<Generator>(Make(37));
    // Uses new vectors for each reading, since flows add up. It also checks Fuel each time, so the
    // doubling is shown to touch the yield and not the consumption.
    const auto energy = [&] {
        RV flow, storage, capacity;
        generator->GetResourceFlow(flow, storage, capacity);
        EXPECT_EQ(flow[Fuel], -10);
        return flow[Energy];
    };
    EXPECT_EQ(energy(), 20);
    auto core = std::static_pointer_cast<ReactorCore>(Make(38, {5001, 2}));
    generator->linkedCore = core;
    EXPECT_EQ(energy(), 20); // linked but disabled
    core->isEnabled = true;
    EXPECT_EQ(energy(), 40);
    // Drops the last owning pointer. The yield falls back from 40 to 20, which shows that the
    // generator's link does not keep the core alive.
    core.reset();
    EXPECT_EQ(energy(), 20); // the core is gone
}

// The capacity is an upper limit for each resource on its own, with no lower limit: 500 Fuel is
// cut to 400, and 3 of a resource without room becomes 0.
TEST_F(Structures, SetStorageKeepsLevelsAtOrBelowTheCapacity)
{
    const auto fuel = std::static_pointer_cast<FuelContainer>(Make(42));
    fuel->SetStorage(Res(500, 3, 3, 3));
    EXPECT_EQ(fuel->storage, Res(400, 0, 0, 0));
    fuel->SetStorage(Res(-7, -1, 0, 0));
    EXPECT_EQ(fuel->storage, Res(-7, -1, 0, 0)); // a negative level is stored as given

    const auto munition = std::static_pointer_cast<MunitionStorage>(Make(45));
    EXPECT_EQ(munition->maxStorage, RV{});
    munition->SetStorage(Res(5, 5, 5, 5));
    EXPECT_EQ(munition->storage, RV{});

    // A tower's capacity is zero, so its ammunition record can hold nothing above zero. Negative
    // values survive and stand for what the tower still lacks.
    const auto tower = std::static_pointer_cast<Tower>(Make(46));
    tower->SetStorage(Res(5, -3, 0, -1));
    EXPECT_EQ(tower->ammunition, Res(0, -3, 0, -1));
}

/// The passes 0 to 5 in which an exchange with need changes something.
template <class S> std::set<std::int32_t> ExchangingPasses(const std::shared_ptr<S>& prototype, const RV& start,
                                                           const RV& need)
{
    std::set<std::int32_t> passes;
    for (std::int32_t pass = 0; pass <= 5; ++pass) {
        // A new structure for each pass, so that what one pass moved can't change the outcome of
        // the next.
        auto s = std::static_pointer_cast<S>(prototype->Instantiate(nullptr, {5000, 0}, 0.0f));
        s->SetStorage(start);
        RV n = need;
        float t = 0.0f;
        s->ExchangeStorage(n, pass, t);
        // The need is the measure: a pass counts when the exchange altered it, whatever happened
        // to the store.
        if (n != need)
            passes.insert(pass);
    }
    return passes;
}

// A store answers in its class's own pass and in pass 4. The start level and need are chosen so
// that an exchange is possible: a container with 100 Fuel meets a deficit of 1, an empty one meets
// a surplus of 1.
TEST_F(Structures, StoresExchangeOnlyInTheirPassOrPassFour)
{
    const std::set<std::int32_t> containers{2, 4}, producers{3, 4}, towers{1, 4}, never{};
    EXPECT_EQ(ExchangingPasses(FuelContainer::Prototype(), Res(100, 0, 0, 0), Res(-1, 0, 0, 0)), containers);
    EXPECT_EQ(ExchangingPasses(MineralContainer::Prototype(), {}, Res(0, 1, 0, 0)), containers);
    EXPECT_EQ(ExchangingPasses(UraniumStorage::Prototype(), {}, Res(0, 0, 0, 1)), containers);
    EXPECT_EQ(ExchangingPasses(MunitionStorage::Prototype(), {}, Res(1, 1, 1, 1)), never); // capacity 0
    EXPECT_EQ(MunitionStorage::storePass, 2);
    // The mine has no room for the surplus and nothing to give, so no pass changes the need. Its
    // pass number is therefore checked directly on the next line.
    EXPECT_EQ(ExchangingPasses(Mine::Prototype(), {}, Res(1, 1, 1, 1)), never);
    EXPECT_EQ(Mine::storePass, 3);
    EXPECT_EQ(MunitionFactory::storePass, 3);
    const auto tower = std::static_pointer_cast<Tower>(FindStructurePrototype(48));
    // With a debt of 5 Minerals, the tower can take the surplus of 2 in its own pass 1 or in pass
    // 4.
    EXPECT_EQ(ExchangingPasses(tower, Res(0, -5, 0, 0), Res(0, 2, 0, 0)), towers);
    EXPECT_EQ(ExchangingPasses(Generator::Prototype(), {}, Res(-1, 1, -1, 1)), never);
}

TEST_F(Structures, ExchangeCoversDeficitsAndTakesSurplusesUpToTheCapacity)
{
    const auto fuel = std::static_pointer_cast<FuelContainer>(Make(42));
    fuel->SetStorage(Res(30, 0, 0, 0));
    float t = 2.0f;
    // Negative entries are deficits to cover and positive ones are surpluses to store, so an
    // exchange moves an entry towards zero.
    RV need = Res(-50, 5, -5, 0);
    fuel->ExchangeStorage(need, 2, t);
    EXPECT_EQ(need, Res(-20, 5, -5, 0)); // gives all 30 Fuel; holds no Energy; takes no Minerals
    EXPECT_EQ(fuel->storage, RV{});
    EXPECT_NE(fuel->changeFlags & ChangeFlag::Store, 0u);
    EXPECT_EQ(fuel->changeTime, 2.0f);
    // The store was just emptied, so it takes 400 of the 500 and leaves 100 for others.
    need = Res(500, 0, 0, 0);
    fuel->ExchangeStorage(need, 4, t);
    EXPECT_EQ(need, Res(100, 0, 0, 0));
    EXPECT_EQ(fuel->storage, Res(400, 0, 0, 0));

    // A tower owes what its record lacks: a surplus fills the debt, a deficit takes nothing.
    const auto tower = std::static_pointer_cast<Tower>(Make(48));
    tower->SetStorage(Res(0, -5, 0, 0));
    // The debt of 5 Minerals takes 5 of the surplus of 8 and leaves 3, while the Fuel deficit
    // stays at -3.
    need = Res(-3, 8, 0, 0);
    tower->ExchangeStorage(need, 1, t);
    EXPECT_EQ(need, Res(-3, 3, 0, 0));
    EXPECT_EQ(tower->ammunition, RV{});
}

// Drives one mine through refused, forced, repeated and disabling calls, and checks state, change
// flags, time and log after them.
TEST_F(Structures, SetEnabledTakesItsFlagsAsNamedFields)
{
    // Each flag has its own type and the fields keep the order RefreshNetwork, Force,
    // SignalStructure. Bare booleans or swapped flags therefore fail to compile and can't silently
    // set the wrong option.
    static_assert(!std::is_constructible_v<EnableOptions, bool, bool, bool>);
    static_assert(!std::is_constructible_v<EnableOptions, Force, RefreshNetwork, SignalStructure>);
    static_assert(!std::is_constructible_v<EnableOptions, RefreshNetwork, SignalStructure, Force>);
    static_assert(std::is_constructible_v<EnableOptions, RefreshNetwork, Force, SignalStructure>);

    ObjectsTest::LogCapture log;
    const auto mine = std::static_pointer_cast<Mine>(Make(40));
    // Earth right below the mine's foundation layer: it cannot work.
    Grid::world[Grid::LowColumns(mine->location).cell[0]][mine->location.height - 2 + 16].content = Grid::Content::Earth;
    float t = 1.0f;
    EXPECT_FALSE(mine->SetEnabled(true, t, {})); // not operational
    EXPECT_FALSE(mine->isEnabled);
    // The refused call leaves the mine disabled but still marks its resource flow as changed.
    EXPECT_EQ(mine->changeFlags, ChangeFlag::ResourceFlow);
    // Force overrides the failed operational check. The change moves the caller's time on by
    // 0.002, and the mine takes over that new time.
    EXPECT_TRUE(mine->SetEnabled(true, t, {.force = Force::Yes}));
    EXPECT_TRUE(mine->isEnabled);
    EXPECT_NE(mine->changeFlags & ChangeFlag::Enabled, 0u);
    EXPECT_FLOAT_EQ(t, 1.002f);
    EXPECT_EQ(mine->time, t);
    EXPECT_TRUE(lastDisabledStructure.expired());

    // Cleared so that the flags seen next come from the repeated call alone.
    mine->changeFlags = 0;
    EXPECT_TRUE(mine->SetEnabled(true, t, {.signalStructure = SignalStructure::Yes}));
    EXPECT_EQ(mine->changeFlags, ChangeFlag::Enabled); // already set: reported, nothing else
    EXPECT_FLOAT_EQ(t, 1.002f);
    EXPECT_TRUE(mine->SetEnabled(false, t, {.refreshNetwork = RefreshNetwork::Yes}));
    EXPECT_FALSE(mine->isEnabled);
    // Disabling records the structure in a global that enabling had left empty.
    EXPECT_EQ(lastDisabledStructure.lock(), mine);

    const std::vector<std::string> texts = log.Texts();
    // One text for each of the four calls, in call order. The two changes are matched by their
    // start and end because the time is printed in between.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Cannot enable at this time");
    EXPECT_EQ(texts[1].rfind("Enabled-state changed false->true at t=", 0), 0u);
    EXPECT_NE(texts[1].find(", given signalStructure=false, refreshNetwork=false"), std::string::npos);
    EXPECT_EQ(texts[2], "Requested structure enable-state already set: true. Notifying client. Ignoring command.");
    EXPECT_NE(texts[3].find(", given signalStructure=false, refreshNetwork=true"), std::string::npos);
    // The record is global, so it is emptied for the tests that follow.
    lastDisabledStructure.reset();
}

// Sleeping halves the distance to 0.5: an enabled structure drops from 1 to 0.75, and a disabled
// one rises from 0 to 0.25.
TEST_F(Structures, ActivityOfWorkingStructuresFollowsTheirEnabledState)
{
    const auto generator = std::static_pointer_cast<Generator>(Make(37));
    EXPECT_EQ(generator->GetActivity(), 0.0f);
    generator->isEnabled = true;
    EXPECT_EQ(generator->GetActivity(), 1.0f);
    generator->sleeping = true;
    EXPECT_EQ(generator->GetActivity(), 0.75f);
    generator->isEnabled = false;
    EXPECT_EQ(generator->GetActivity(), 0.25f);
    const auto connector = Make(35);
    connector->sleeping = true;
    EXPECT_EQ(connector->GetActivity(), 0.5f); // not a working structure
}

// Checks an idle plant, then one with a finished product, and last a port that switches itself off
// when its construction ends.
TEST_F(Structures, PlantProgressAndNexusPortSwitchOff)
{
    const auto plant = std::static_pointer_cast<VehiclePlant>(Make(39));
    std::int32_t done = -1, total = -1;
    EXPECT_FALSE(plant->GetProductionProgress(done, total));
    EXPECT_FALSE(plant->IsOperational());
    EXPECT_FALSE(plant->HasProductReady());
    plant->queue.Append({TUniqueID{}, Make(37)}); // cost 40 at 10 a round
    // Sets up a product that is fully paid but still has a round to go. The total is 40 / 10 = 4
    // rounds and the progress is 4 - 1 = 3, so it follows the rounds left and not the amount paid,
    // which would give 4.
    plant->productionDone = 40;
    plant->roundsLeft = 1;
    EXPECT_TRUE(plant->IsOperational());
    EXPECT_TRUE(plant->HasProductReady());
    EXPECT_TRUE(plant->GetProductionProgress(done, total));
    EXPECT_EQ(total, 4);
    EXPECT_EQ(done, 3);

    const auto port = std::static_pointer_cast<NexusPort>(Make(36));
    port->isEnabled = true;
    // Finishing the construction disables the port and returns a time 0.003 later. Disabling
    // touches the global record again, hence the reset below.
    EXPECT_FLOAT_EQ(port->OnConstructionFinished(1.0f), 1.003f);
    EXPECT_FALSE(port->isEnabled);
    lastDisabledStructure.reset();
}

} // namespace
