// The object records of the world files: a world of units and structures comes back from a
// save whole (tasks, foci, stored units, queues, storage, port state), and a file whose object
// records the object model would trip over is refused whole.
#include <gtest/gtest.h>

#include "server/fileIO/objectRecords.h"
#include "shared/objects/assembly.h"
#include "shared/objects/compound.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/production.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/world.h"
#include "tests/server/fileIO/worldFileScene.h"

namespace WorldFileTest {
namespace {

using Cell = GridSetup<5>::CellIdI;
using Objects::MobileEntity;

// Fixture that sets up a terrain, one faction and the installed object records. Its tests build
// entities through Unit and Build, send them through RoundTrip, then look the loaded ones up by
// id, because the pointers from before the save belong to the cleared world.
class ObjectRecordsTest : public WorldFileScene {
protected:
    ObjectRecordsTest() : worldScope(world) {}
    void SetUp() override
    {
        WorldFileScene::SetUp();
        // Voxels below HalfRange become granite and those from HalfRange up become clear, in each
        // stack, so units and structures can be placed at any stack index a test picks.
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (int k = 0; k < Grid::CellStack::Range; ++k)
                Grid::world[c][k] = Grid::CellStack::CompactCell{
                    0, k < Grid::CellStack::HalfRange ? Grid::Content::Granite : Grid::Content::Clear, 0};
        Grid::discovery.CopyFrom(Grid::world);
        ada = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
        Objects::factions.push_back(ada);
        FileIO::InstallObjectRecords(&FileIO::ServerObjectRecords());
        // The limit is a global rule value, so it is switched off for the many entities built here
        // and TearDown has to switch it on again for later tests.
        Objects::GetRuleValues().unitLimitEnabled = false;
    }
    void TearDown() override
    {
        ada.reset();
        Objects::GetRuleValues().unitLimitEnabled = true;
        WorldFileScene::TearDown();
    }

    static Objects::Component::Catalogue& Parts() { return Objects::Component::GetCatalogue(); }

    std::shared_ptr<Objects::Vehicle> Unit(std::uint32_t stack, const Objects::Component::Turret& tool)
    {
        TUniqueID id;
        TUniqueID::Generate(id);
        auto v = Objects::AssembleVehicle(ada, id, Cell{stack, 0}, Parts().hoverbase.name, tool.name);
        v->health = v->GetMaxHealth();
        float t = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<MobileEntity>(v), t, false, false);
        return v;
    }
    // The caller must pair T with the matching type code. The prototype decides the real class,
    // and the dynamic cast yields null when T is not that class or a base of it.
    template <class T> std::shared_ptr<T> Build(std::uint8_t code, std::uint32_t stack)
    {
        auto s = std::dynamic_pointer_cast<T>(
            Objects::GetStructurePrototype(code)->Instantiate(ada, Cell{stack, 0}, 0.0f));
        float t = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(s), t, false, true);
        return s;
    }
    /// Saves, clears, loads and saves again; the two files must be equal.
    void RoundTrip()
    {
        FileIO::Save(WideOf("a.qrz"));
        // The fixture gives up its own reference first, so it does not carry the old faction past
        // the clearing. From here on ada is null, and Unit and Build can no longer be used in the
        // same test.
        ada.reset();
        FileIO::ClearRunningWorld();
        // A failed ASSERT leaves only this helper, not the calling test, so callers check what
        // they look up before they dereference it.
        ASSERT_TRUE(FileIO::LoadWorld(WideOf("a.qrz"))) << ::testing::PrintToString(Texts());
        FileIO::Save(WideOf("b.qrz"));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
        EXPECT_TRUE(FileSystemTest::ReadFile(PathOf("a.qrz")) == FileSystemTest::ReadFile(PathOf("b.qrz")));
    }

    // Declared before worldScope, which is constructed from it. Members are destroyed in reverse
    // order, so the scope ends while the world still exists.
    Rules::ServerWorld world;
    Objects::ScopedWorld worldScope;
    std::shared_ptr<Objects::Faction> ada;
};

// Searches the units on the map and then the stored ones, since a unit inside a store is looked
// for by the same call. Returns null when neither list has the id.
std::shared_ptr<MobileEntity> FindUnit(const TUniqueID& id)
{
    for (const auto* list : {&Objects::vehicles, &Objects::storedMobileEntities})
        for (const auto& e : *list)
            if (e->id == id)
                return std::static_pointer_cast<MobileEntity>(e);
    return nullptr;
}

// Null means either that no structure has the id or that the one that has it is not a T, so a type
// changed by the load fails the caller's ASSERT too.
template <class T> std::shared_ptr<T> FindStructure(const TUniqueID& id)
{
    for (const auto& s : Objects::structures)
        if (s->id == id)
            return std::dynamic_pointer_cast<T>(s);
    return nullptr;
}

TEST_F(ObjectRecordsTest, AWorldOfUnitsAndStructuresComesBackWhole)
{
    auto idle = Unit(5000, Parts().terraformer);
    auto busy = Unit(5010, Parts().terraformer);
    Cell five[] = {{5011, 0}, {5012, 0}, {5013, 0}, {5014, 0}, {5015, 0}};
    Cell one[] = {{5020, 0}};
    for (const char* name : {"Move To", "Second", "Third"}) {
        // The first task gets five focus cells and the other two get one each, so a load that
        // mixed up focus lists or their lengths would show.
        MobileEntity::Task task(name, std::string(name) == "Move To" ? ArrayRef<Cell>(five, 5) : ArrayRef<Cell>(one, 1),
                                true, MobileEntity::Task::Move, 0);
        busy->AppendTask(task);
    }
    // The check after the load evaluates the same expression, so rounding in the division cannot
    // make the two sides differ.
    busy->health = 30 * busy->GetMaxHealth() / 40;
    busy->automated = true;
    // 0.5 is exact in binary, as is the tower's 0.25 below, so the loaded values can be compared
    // with plain equality.
    busy->movementActionLeft = 0.5f;

    auto store = Build<Objects::VehicleStore>(Objects::TypeCode::VehicleStore, 6000);
    auto kept = Unit(6010, Parts().terraformer);
    float t = 0.0f;
    ASSERT_TRUE(store->TryStore(kept, t));
    auto plant = Build<Objects::VehiclePlant>(Objects::TypeCode::VehiclePlant, 6100);
    auto queued = Build<Objects::VehiclePlant>(Objects::TypeCode::VehiclePlant, 6200);
    ASSERT_TRUE(queued->EnqueueProductionOfVehicle(&Parts().hoverbase, &Parts().cannon));
    queued->SetGatheringPoint(Cell{6210, 0});
    auto tower = Build<Objects::Tower>(Objects::TypeCode::MissileTower, 6300);
    tower->attackActions = 0.25f;
    tower->attackQueue.Append({Cell{6301, 0}, 1});
    auto mine = Build<Objects::Mine>(Objects::TypeCode::Mine, 6400);
    auto full = Build<Objects::MineralContainer>(Objects::TypeCode::MineralContainer, 6500);
    Objects::ResourceVector levels{};
    levels.amount[0] = levels.amount[1] = levels.amount[2] = levels.amount[3] = 7;
    full->SetStorage(levels);
    Objects::ResourceVector flow{}, before{}, capacity{};
    full->GetResourceFlow(flow, before, capacity);
    // Makes sure there is something stored. If the container were empty here, the comparison after
    // the load could pass with zero on both sides.
    ASSERT_FALSE(before.IsZero());
    auto port = Build<Objects::NexusPort>(Objects::TypeCode::NexusPort, 6600);

    Objects::RebuildCompounds(t); // as a load leaves them
    port->controlCountdown = 4;
    port->lastReinforcementRound = 9;
    // The checks below use positions in this array: 0 idle, 1 busy, 2 kept, up to 9 port. The mine
    // at 7 is not looked up again; it is covered by the comparison of the two files.
    const TUniqueID ids[] = {idle->id, busy->id, kept->id, store->id, plant->id, queued->id,
                             tower->id, mine->id, full->id, port->id};
    // Drops the test's references so that no entity of the old world is kept alive by them while
    // the world is cleared and loaded.
    idle.reset(), busy.reset(), kept.reset(), store.reset(), plant.reset(), queued.reset(), tower.reset(),
        mine.reset(), full.reset(), port.reset();
    RoundTrip();

    auto idle2 = FindUnit(ids[0]);
    auto busy2 = FindUnit(ids[1]);
    auto kept2 = FindUnit(ids[2]);
    ASSERT_TRUE(idle2 && busy2 && kept2);
    EXPECT_EQ(idle2->myTasks.Count(), 0u);
    ASSERT_EQ(busy2->myTasks.Count(), 3u);
    EXPECT_EQ(std::string(busy2->myTasks[0].name.c_str()), "Move To");
    EXPECT_EQ(std::string(busy2->myTasks[2].name.c_str()), "Third");
    EXPECT_EQ(busy2->myTasks[0].focus.Count(), 5u);
    EXPECT_EQ(busy2->health, 30 * busy2->GetMaxHealth() / 40);
    EXPECT_TRUE(busy2->automated);
    EXPECT_EQ(busy2->movementActionLeft, 0.5f);
    auto store2 = FindStructure<Objects::VehicleStore>(ids[3]);
    ASSERT_TRUE(store2);
    // Storage is checked from both sides: the store must list the unit, and the unit itself must
    // not stand in the grid.
    EXPECT_TRUE(store2->HasStoredLocally(kept2));
    EXPECT_FALSE(kept2->isInsertedIntoGrid);
    auto plant2 = FindStructure<Objects::VehiclePlant>(ids[4]);
    auto queued2 = FindStructure<Objects::VehiclePlant>(ids[5]);
    ASSERT_TRUE(plant2 && queued2);
    // This plant was never given a gathering point or an order, so it shows that the empty state
    // survives next to the filled one of queued2.
    EXPECT_TRUE(plant2->gatheringPoint == Cell::Invalid);
    EXPECT_EQ(plant2->queue.Count(), 0u);
    EXPECT_EQ(queued2->queue.Count(), 1u);
    EXPECT_TRUE(queued2->gatheringPoint == (Cell{6210, 0}));
    auto tower2 = FindStructure<Objects::Tower>(ids[6]);
    ASSERT_TRUE(tower2);
    EXPECT_EQ(tower2->attackActions, 0.25f);
    ASSERT_EQ(tower2->attackQueue.Count(), 1u);
    EXPECT_TRUE(tower2->attackQueue[0].target == (Cell{6301, 0}));
    auto full2 = FindStructure<Objects::MineralContainer>(ids[8]);
    ASSERT_TRUE(full2);
    // A fresh vector receives the loaded levels and is compared with before. The flow and capacity
    // vectors are just reused as outputs and not compared.
    Objects::ResourceVector after{};
    full2->GetResourceFlow(flow, after, capacity);
    EXPECT_TRUE(after == before);
    auto port2 = FindStructure<Objects::NexusPort>(ids[9]);
    ASSERT_TRUE(port2);
    EXPECT_EQ(port2->controlCountdown, 4);
    EXPECT_EQ(port2->lastReinforcementRound, 9);
}

} // namespace
} // namespace WorldFileTest
