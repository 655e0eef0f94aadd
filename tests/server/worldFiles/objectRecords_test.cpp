// The object records of the world files: a world of units and structures comes back from a
// save whole (tasks, foci, stored units, queues, storage, port state), and a file whose object
// records the object model would trip over is refused whole.
#include <gtest/gtest.h>

#include "server/worldFiles/objectRecords.h"
#include "shared/objects/assembly.h"
#include "shared/objects/compound.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/jobs.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/production.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/world.h"
#include "tests/server/worldFiles/worldFileScene.h"
#include "tests/support/riffBuilder.h"

namespace WorldFileTest {
namespace {

using Cell = GridSetup<5>::CellIdI;
using Objects::MobileEntity;

// The object model keeps its lists and grids in globals, so each test starts from the same flat
// ground, a faction of its own and the installed object records. RoundTrip compares the save of a
// loaded world with the save it came from. LoadSynthetic puts hand-made object records into a file
// that was really saved, so the rest of the file stays well formed.
class ObjectRecordsTest : public WorldFileScene {
protected:
    ObjectRecordsTest() : worldScope(world) {}
    void SetUp() override
    {
        WorldFileScene::SetUp();
        // The lower half of each stack is granite and the upper half clear, which gives level
        // ground everywhere. The tests can then put entities on layer 0 of whichever stack they
        // like.
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (int k = 0; k < Grid::CellStack::Range; ++k)
                Grid::world[c][k] = Grid::CellStack::CompactCell{
                    0, k < Grid::CellStack::HalfRange ? Grid::Content::Granite : Grid::Content::Clear, 0};
        Grid::discovery.CopyFrom(Grid::world);
        ada = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
        Objects::factions.push_back(ada);
        FileIO::InstallObjectRecords(&FileIO::ServerObjectRecords());
        // The rule values are shared by the whole process. The limit is switched off so that it
        // cannot get in the way of the units a test inserts, and TearDown switches it on again for
        // the tests that follow.
        Objects::GetRuleValues().unitLimitEnabled = false;
    }
    void TearDown() override
    {
        // The fixture's own reference goes first, so that it does not keep the faction alive while
        // the scene is taken down.
        ada.reset();
        Objects::GetRuleValues().unitLimitEnabled = true;
        WorldFileScene::TearDown();
    }

    static Objects::Component::Catalogue& Parts() { return Objects::Component::GetCatalogue(); }

    // Puts a hoverbase with the given tool on layer 0 of the stack, at full health. The caller
    // shares ownership with the world, so a test that clears the world has to drop its pointer
    // too.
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
    // T must be the class that the prototype of code creates. With another class the cast gives
    // null, and that null would be passed on to InsertConstructed.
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
        // ada is null after this call, so Unit and Build cannot be used any more and a test has to
        // find its objects again by id. The files are compared inside EXPECT_TRUE so that a
        // difference does not print both of them in full.
        FileIO::Save(WideOf("a.qrz"));
        ada.reset();
        FileIO::ClearRunningWorld();
        ASSERT_TRUE(FileIO::LoadWorld(WideOf("a.qrz"))) << ::testing::PrintToString(Texts());
        FileIO::Save(WideOf("b.qrz"));
        EXPECT_TRUE(FileSystemTest::ReadFile(PathOf("a.qrz")) == FileSystemTest::ReadFile(PathOf("b.qrz")));
    }

    /// Writes the running world (flat ground, no entities) as a file of version whose object
    /// group holds objects, and loads it; true when it loaded.
    bool LoadSynthetic(std::uint32_t version, const RiffTest::ChunkList& objects)
    {
        // The version reaches the version chunk and the world group, but the records in objects
        // are taken as they are. The caller has to build them for the same version, or the health
        // in "ENTI" has the wrong form.
        WriteSynthetic(version, objects);
        return FileIO::LoadWorld(WideOf("synthetic.qrz"));
    }
    /// The file of LoadSynthetic, written only. A Nexus unit far off makes the Nexus faction
    /// part of the file, so the records may name it as their owner.
    void WriteSynthetic(std::uint32_t version, const RiffTest::ChunkList& objects)
    {
        // A load that succeeds replaces the world, and the next call adds this unit again. A load
        // that is refused leaves it standing, and the lookup then keeps a second one from being
        // put on the same cell. Stack 9000 is clear of the stacks that the hand-made records use.
        const Cell anchor{9000, 0};
        if (!Objects::GetEntityAt(anchor)) {
            auto v = Objects::AssembleVehicle(Objects::Faction::nexus, TUniqueID{{0xA7}}, anchor,
                                              Parts().hoverbase.name, Parts().terraformer.name);
            float t = 0.0f;
            Objects::InsertConstructed(std::shared_ptr<MobileEntity>(v), t, false, false);
        }
        FileIO::Save(WideOf("base.qrz"));
        Riff::Chunk saved, root;
        EXPECT_TRUE(saved.FromFile(WideOf("base.qrz")));
        // At the top level a group is a two-byte name followed by its list. tag holds the last
        // such name, so that a list can be recognised when its turn comes.
        std::uint16_t tag = 0;
        for (Riff::Chunk* c = saved.FirstChild(); c; c = c->NextSibling()) {
            // Chunks are appended in the order they are read. Only the version, the world group
            // and the object group are exchanged; the others, with the factions among them, are
            // copied from the saved file.
            if (c->Id() == RID::version)
                root.AppendChild(RID::version, &version, sizeof version);
            else if (c->Id() == RID::list && (tag == RID::worldGroup || tag == RID::objectGroup))
                RiffTest::Append(*root.AppendChild(RID::list),
                                 tag == RID::worldGroup ? RiffTest::WorldGroup(version) : objects);
            else
                Copy(*c, root);
            // This runs after the chunk has been handled, so a list is judged by the name before
            // it.
            if (c->Id() == RID::name && c->Size() == 2)
                std::memcpy(&tag, c->Data(), 2);
        }
        EXPECT_TRUE(root.ToFile(WideOf("synthetic.qrz")));
    }
    // Copies the chunk's data and then its children, depth first and in order. The order matters
    // because a group's name has to stay directly before its list.
    static void Copy(const Riff::Chunk& from, Riff::Chunk& to)
    {
        Riff::Chunk* c = to.AppendChild(from.Id(), from.Data(), from.Size());
        for (Riff::Chunk* child = from.FirstChild(); child; child = child->NextSibling())
            Copy(*child, *c);
    }
    static TUniqueID Nexus() { return Objects::Faction::nexus->id; }

    // world has to be declared before worldScope: members are built in this order and destroyed in
    // reverse, so the scope begins after the world exists and ends before it is gone.
    Rules::ServerWorld world;
    Objects::ScopedWorld worldScope;
    std::shared_ptr<Objects::Faction> ada;
};

// Both lists are searched because a unit kept in a store is alive without standing on the grid.
// Gives null when neither list holds the id.
std::shared_ptr<MobileEntity> FindUnit(const TUniqueID& id)
{
    for (const auto* list : {&Objects::vehicles, &Objects::storedMobileEntities})
        for (const auto& e : *list)
            if (e->id == id)
                return std::static_pointer_cast<MobileEntity>(e);
    return nullptr;
}

// The result is null for an unknown id and also for a structure of another class, so one check of
// the pointer covers both presence and type.
template <class T> std::shared_ptr<T> FindStructure(const TUniqueID& id)
{
    for (const auto& s : Objects::structures)
        if (s->id == id)
            return std::dynamic_pointer_cast<T>(s);
    return nullptr;
}


// ---- hand-made object records (owned by the Nexus faction, which every file holds) ----

using RiffTest::ChunkList;
using RiffTest::ChunkSpec;
using RiffTest::Raw;

// Builds a chunk's data by appending the raw bytes of each value, in the machine's byte order and
// without padding. A "VEHC" of two floats, a 32-bit and a 16-bit number so becomes 4 + 4 + 4 + 2 =
// 14 bytes, where a struct of the same fields would be padded to 16. T must be trivially copyable,
// and its exact type decides the width, hence the casts and typed literals at the calls.
struct Bytes {
    std::vector<std::uint8_t> data;
    template <class T> Bytes& Put(const T& v)
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        data.insert(data.end(), p, p + sizeof v);
        return *this;
    }
    ChunkSpec As(const char* id) const { return ChunkSpec{Riff::MakeId(id), data, {}}; }
};

TUniqueID NewID()
{
    TUniqueID id;
    TUniqueID::Generate(id);
    return id;
}

/// "ENTI" of the version's form: health as a fraction above 1043, else as a count.
ChunkSpec Entity(const TUniqueID& id, const TUniqueID& owner, std::uint32_t version, float health,
                 std::uint8_t flags = 0)
{
    // Two ids of 16 bytes, four bytes of health and the flags make 37 bytes in both forms, with
    // the flags at offset 36. Only the meaning of the health bytes changes with the version: for
    // 1043 a health of 10.0f is written as the integer 10.
    Bytes b;
    b.Put(id).Put(owner);
    if (version > 1043)
        b.Put(health);
    else
        b.Put(static_cast<std::int32_t>(health));
    return b.Put(flags).As("ENTI");
}

// Two flag values go to different places: flags ends up in "VEHC", where 4 marks a unit kept in a
// store, and entityFlags is the last byte of "ENTI". The extra chunks, such as task groups or
// "EMPD", are put between the cell and "VEHC".
ChunkSpec UnitRecord(const TUniqueID& id, const TUniqueID& owner, Cell at, std::uint32_t version = 1045, float health = 1.0f,
               ChunkList extra = {}, std::uint16_t flags = 0, std::uint8_t entityFlags = 0)
{
    ChunkList c{Entity(id, owner, version, health, entityFlags), Raw("LOCA", at)};
    for (ChunkSpec& e : extra)
        c.push_back(std::move(e));
    // The flags start at offset 12, after three values of four bytes each.
    c.push_back(Bytes().Put(1.0f).Put(1.0f).Put(std::uint32_t{0}).Put(flags).As("VEHC"));
    c.push_back(RiffTest::Text("VEHT", "Terraformer"));
    c.push_back(RiffTest::Text("VEHB", "Hoverbase"));
    return RiffTest::List(std::move(c));
}

ChunkSpec StructureRecord(const TUniqueID& id, const TUniqueID& owner, Cell at, const std::string& type,
                    ChunkList extra = {}, std::uint32_t version = 1045)
{
    // Full health is 1.0 as a fraction, but an old record needs a count, for which 10 is used. A
    // caller that writes an old file has to pass the version here as well as to LoadSynthetic.
    ChunkList c{Entity(id, owner, version, version > 1043 ? 1.0f : 10.0f), Raw("LOCA", at), RiffTest::Text("STYP", type)};
    for (ChunkSpec& e : extra)
        c.push_back(std::move(e));
    return RiffTest::List(std::move(c));
}

/// A task group's two chunks: the NAME and its LIST.
void Task(ChunkList& out, const std::string& name, std::int16_t type, ChunkList extra, std::uint16_t tag = 0x0402)
{
    // One focus cell goes with one flag byte, as a reader expects one flag for each focus. "TDAT"
    // is two 16-bit numbers, of which the second is the task type. A tag other than the default is
    // for the test of refusals.
    ChunkList c{Raw("FOCI", Cell{5001, 0}), Raw("FCIF", std::uint8_t{1}), RiffTest::Text("TNME", name),
                Bytes().Put(std::int16_t{0}).Put(type).As("TDAT")};
    for (ChunkSpec& e : extra)
        c.push_back(std::move(e));
    RiffTest::Group(out, tag, std::move(c));
}

std::string WallCode()
{
    // The chunk id of a wall job is taken from the job class itself, so these records follow its
    // type code.
    return Objects::ConstNameText(Objects::VehicleJob::BuildWallUp().GetTypeCode()).c_str();
}

/// A job part: "VHBJ" (ioID number), "MJPI" when parent is given, the wall job's empty record.
ChunkList Job(std::uint32_t number, std::optional<std::uint32_t> parent = {})
{
    // The first number is the count of rounds left, which the storage test reads back as 3. The
    // last one is the number by which the "MJPI" of another job refers to this one.
    ChunkList c{Bytes().Put(std::uint32_t{3}).Put(std::uint32_t{0}).Put(number).As("VHBJ")};
    if (parent)
        c.push_back(Raw("MJPI", *parent));
    // The job's own record has to stay last, since the test of refusals damages or removes it
    // through back() and pop_back().
    c.push_back(RiffTest::Empty(WallCode().c_str()));
    return c;
}

/// An "SVPI" record: the two names with their one-byte lengths, then two ids.
ChunkSpec PlantItem(const std::string& base, const std::string& turret)
{
    // For "Hoverbase" without a turret this gives the length 9, nine letters, the length 0 and two
    // ids: 1 + 9 + 1 + 32 = 43 bytes. A name may have at most 255 letters, as a longer one would
    // not fit its length byte.
    Bytes b;
    for (const std::string* text : {&base, &turret}) {
        b.Put(static_cast<std::uint8_t>(text->size()));
        b.data.insert(b.data.end(), text->begin(), text->end());
    }
    return b.Put(NewID()).Put(NewID()).As("SVPI");
}

/// The object LIST of the entity with the id in a read file.
Riff::Chunk* RecordOf(Riff::Chunk& root, const TUniqueID& id)
{
    // "ENTI" begins with the entity's own id, so comparing its first bytes finds the record. The
    // result points into root, which has to outlive it.
    for (const FileIO::Group& g : FileIO::Groups(root))
        for (Riff::Chunk* c = g.list->FirstChild(); c; c = c->NextSibling())
            if (Riff::Chunk* e = c->Id() == RID::list ? c->FindChild(Riff::MakeId("ENTI")) : nullptr)
                if (std::memcmp(e->Data(), &id, sizeof id) == 0)
                    return c;
    ADD_FAILURE() << "no record of " << id.ToString().c_str();
    // A miss is reported as a failure, but the caller still gets an empty chunk instead of null
    // and can call FindChild on it.
    static Riff::Chunk none;
    return &none;
}

TEST_F(ObjectRecordsTest, AWorldOfUnitsAndStructuresComesBackWhole)
{
    float t = 0.0f;
    auto idle = Unit(5000, Parts().terraformer);
    auto busy = Unit(5010, Parts().terraformer);
    // The first task gets five focus cells and the others one, so the sizes of its chunks show
    // whether every focus was written.
    Cell five[] = {{5011, 0}, {5012, 0}, {5013, 0}, {5014, 0}, {5015, 0}};
    Cell one[] = {{5020, 0}};
    for (const char* name : {"Move To", "Second", "Third"}) {
        MobileEntity::Task task(name, std::string(name) == "Move To" ? ArrayRef<Cell>(five, 5) : ArrayRef<Cell>(one, 1),
                                true, MobileEntity::Task::Move, 0);
        busy->AppendTask(task);
    }
    auto worker = Unit(5030, Parts().terraformer);
    for (const char* name : {"First wall", "Second wall"}) {
        MobileEntity::Task task(name, ArrayRef<Cell>(one, 1), false, MobileEntity::Task::Job, 0);
        task.job = std::make_shared<Objects::VehicleJob::BuildWallUp>();
        task.job->roundsToJobCompletion = 6;
        worker->AppendTask(task);
    }
    // A job holds its parent weakly, so the link itself has to be saved as a number and joined
    // again by the load.
    worker->myTasks[1].job->parent = worker->myTasks[0].job;
    // The values from here on differ from those of a fresh unit, so a field that was not saved
    // would show. 0.5 is exact in binary and can be compared with EXPECT_EQ.
    worker->empDamageLevel = 2;
    worker->SetSleeping(true, t, false);
    // Three quarters in whole numbers. The file holds health as a fraction, so the load has to
    // arrive at this same count again.
    busy->health = 30 * busy->GetMaxHealth() / 40;
    busy->automated = true;
    busy->movementActionLeft = 0.5f;

    auto store = Build<Objects::VehicleStore>(Objects::TypeCode::VehicleStore, 6000);
    auto kept = Unit(6010, Parts().terraformer);
    // The unit moves from stack 6010 into the store on 6000; its record is then expected to carry
    // the store's cell.
    ASSERT_TRUE(store->TryStore(kept, t));
    // Two plants, one left untouched and one with a queue and a gathering point, cover both the
    // missing and the present form of those chunks.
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
    // What the container reports is compared after the load. If it were zero here, a load that
    // lost the storage would pass as well.
    ASSERT_FALSE(before.IsZero());
    auto port = Build<Objects::NexusPort>(Objects::TypeCode::NexusPort, 6600);

    Objects::RebuildCompounds(t); // as a load leaves them
    port->controlCountdown = 4;
    port->lastReinforcementRound = 9;
    port->lastReinforcementSubRound = 2; // not in the file
    // The checks below go by position in this array, for example 1 for busy and 10 for worker. The
    // ids are copied because the pointers are dropped before the world is cleared.
    const TUniqueID ids[] = {idle->id, busy->id, kept->id, store->id, plant->id, queued->id,
                             tower->id, mine->id, full->id, port->id, worker->id};
    // With these references gone nothing in the test keeps the old objects alive, and the lookups
    // after the load can find only new ones.
    idle.reset(), busy.reset(), kept.reset(), store.reset(), plant.reset(), queued.reset(), tower.reset(),
        mine.reset(), full.reset(), port.reset(), worker.reset();
    RoundTrip();

    // What the file holds.
    Riff::Chunk root;
    ASSERT_TRUE(root.FromFile(WideOf("a.qrz")));
    auto record = [&](const TUniqueID& id) { return RecordOf(root, id); };
    // A missing chunk answers -1, which keeps it apart from one that is there but empty.
    auto sizeOf = [](Riff::Chunk* list, const char* id) {
        Riff::Chunk* c = list->FindChild(Riff::MakeId(id));
        return c ? static_cast<int>(c->Size()) : -1;
    };
    EXPECT_EQ(FileIO::Groups(*record(ids[0])).size(), 0u);
    ASSERT_EQ(FileIO::Groups(*record(ids[1])).size(), 3u);
    Riff::Chunk* first = FileIO::Groups(*record(ids[1]))[0].list;
    // Five cells of eight bytes each make 40, and their flags five more bytes in a chunk of their
    // own.
    EXPECT_EQ(sizeOf(first, "FOCI"), 40);
    EXPECT_EQ(sizeOf(first, "FCIF"), 5);
    const auto walls = FileIO::Groups(*record(ids[10]));
    ASSERT_EQ(walls.size(), 2u);
    // The first wall has no parent and so writes no "MJPI". The second names the first by the
    // number 1; numbering does not begin at 0 because a 0 there stands for no parent.
    EXPECT_EQ(sizeOf(walls[0].list, "MJPI"), -1);
    ASSERT_EQ(sizeOf(walls[1].list, "MJPI"), 4);
    EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(walls[1].list->FindChild(Riff::MakeId("MJPI"))->Data()), 1u);
    Riff::Chunk* keptRecord = record(ids[2]);
    // A stored unit is tied to its store by two things in its record: the store's cell and the bit
    // 4 in the flags of "VEHC".
    EXPECT_TRUE(*reinterpret_cast<const Cell*>(keptRecord->FindChild(Riff::MakeId("LOCA"))->Data()) == (Cell{6000, 0}));
    EXPECT_EQ(keptRecord->FindChild(Riff::MakeId("VEHC"))->Data()[12] & 4, 4);
    // The untouched plant writes neither a gathering point nor a list for its queue, so the load
    // has to take their absence as "none".
    EXPECT_EQ(sizeOf(record(ids[4]), "SVPG"), -1);
    EXPECT_EQ(record(ids[4])->FindChild(RID::list), nullptr);
    EXPECT_EQ(sizeOf(record(ids[7]), "RSRM"), -1);
    // Four amounts of four bytes. The mine above, which holds nothing, has no such chunk at all.
    EXPECT_EQ(sizeOf(record(ids[8]), "RSRM"), 16);

    auto worker2 = FindUnit(ids[10]);
    ASSERT_TRUE(worker2);
    ASSERT_EQ(worker2->myTasks.Count(), 2u);
    EXPECT_TRUE(worker2->myTasks[0].job->parent.expired());
    // This compares pointers: the parent has to be the very job of the first task, not an equal
    // copy of it.
    EXPECT_EQ(worker2->myTasks[1].job->parent.lock(), worker2->myTasks[0].job);
    EXPECT_EQ(worker2->myTasks[1].job->roundsToJobCompletion, 6);
    EXPECT_EQ(worker2->empDamageLevel, 2);
    EXPECT_TRUE(worker2->sleeping);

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
    EXPECT_TRUE(store2->HasStoredLocally(kept2));
    // The unit is back in the store's keeping and must not occupy a cell of the grid as well.
    EXPECT_FALSE(kept2->isInsertedIntoGrid);
    auto plant2 = FindStructure<Objects::VehiclePlant>(ids[4]);
    auto queued2 = FindStructure<Objects::VehiclePlant>(ids[5]);
    ASSERT_TRUE(plant2 && queued2);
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
    Objects::ResourceVector after{};
    full2->GetResourceFlow(flow, after, capacity);
    EXPECT_TRUE(after == before);
    auto port2 = FindStructure<Objects::NexusPort>(ids[9]);
    ASSERT_TRUE(port2);
    EXPECT_EQ(port2->controlCountdown, 4);
    EXPECT_EQ(port2->lastReinforcementRound, 9);
    EXPECT_EQ(port2->lastReinforcementSubRound, 0);
    EXPECT_EQ(port2->owner->nexusPortsAcquiring, 1u); // countdown 4: not yet controlled
    EXPECT_EQ(port2->owner->nexusPortsControlled, 0u);
}


TEST_F(ObjectRecordsTest, OlderRecordsLoadInTheirOwnForms)
{
    // This vehicle is assembled only to learn the maximum health and is not inserted into the
    // world.
    const std::int32_t maximum =
        Objects::AssembleVehicle(ada, NewID(), Cell{1, 0}, Parts().hoverbase.name, Parts().terraformer.name)->GetMaxHealth();
    const std::int32_t threeQuarters = static_cast<std::int32_t>(std::lround(maximum * 0.75));
    // The same three quarters of health are given as a fraction for 1044 and 1045 and as a count
    // for 1043. Flags of 3 put a unit to sleep only from 1045 on; in 1044 the bit 2 has no such
    // effect.
    struct Case {
        std::uint32_t version;
        float health;
        std::uint8_t flags;
        bool sleeping;
    } cases[] = {{1044, 0.75f, 3, false}, {1043, static_cast<float>(threeQuarters), 0, false}, {1045, 0.75f, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const TUniqueID id = NewID();
        ASSERT_TRUE(LoadSynthetic(c.version, {UnitRecord(id, Nexus(), Cell{5000, 0}, c.version, c.health, {}, 0, c.flags)}))
            << ::testing::PrintToString(Texts());
        auto unit = FindUnit(id);
        ASSERT_TRUE(unit);
        EXPECT_EQ(unit->health, threeQuarters);
        EXPECT_EQ(unit->sleeping, c.sleeping);
    }

    // 1038 names: the old store name and the old tower names.
    const TUniqueID store = NewID(), tower = NewID(), bogus = NewID();
    // The same name "Artillery Tower" is known in a file of 1038 and unknown in one of 1039, so
    // the version decides which names are translated.
    ASSERT_TRUE(LoadSynthetic(1038, {StructureRecord(store, Nexus(), Cell{5000, 0}, "VehicleStore", {}, 1038),
                                     StructureRecord(tower, Nexus(), Cell{5100, 0}, "Artillery Tower",
                                               {Raw("SENA", std::uint8_t{0}), Raw("STAL", 1.0f)}, 1038)}))
        << ::testing::PrintToString(Texts());
    ASSERT_TRUE(FindStructure<Objects::VehicleStore>(store));
    ASSERT_TRUE(FindStructure<Objects::Tower>(tower));
    EXPECT_EQ(FindStructure<Objects::Tower>(tower)->GetTypeCode(), 48);
    // 1039: an unknown type is skipped with the warning.
    ASSERT_TRUE(LoadSynthetic(1039, {StructureRecord(bogus, Nexus(), Cell{5000, 0}, "Artillery Tower", {}, 1039)}));
    EXPECT_TRUE(Logged("Warning: Unable to import structure of type 'Artillery Tower', which is not supported by "
                       "the local version"));
    // The load succeeds although the record was dropped, and the two structures of the file before
    // are gone with the old world. The record has no "SENA" or "STAL", which a skipped type does
    // not need.
    EXPECT_TRUE(Objects::structures.empty());
}

TEST_F(ObjectRecordsTest, TheUnstableFlagOfEveryEntitySurvivesASaveAndALoad)
{
    // The flags byte of a loaded record, and what a save of the loaded world writes for it.
    struct Case {
        // A save is made in the current form, so a 1045 byte comes back as it was. From the 3 of a
        // 1044 record only the bit 1 is taken over, and the save writes 1.
        std::uint32_t version;
        std::uint8_t flags;
        std::uint8_t saved;
    } cases[] = {{1045, 1, 1}, {1045, 3, 3}, {1045, 2, 2}, {1044, 3, 1}, {1044, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " flags " + std::to_string(c.flags));
        const TUniqueID id = NewID();
        ASSERT_TRUE(LoadSynthetic(c.version, {UnitRecord(id, Nexus(), Cell{5000, 0}, c.version, 1.0f, {}, 0, c.flags)}))
            << ::testing::PrintToString(Texts());
        FileIO::Save(WideOf("a.qrz"));
        Riff::Chunk root;
        ASSERT_TRUE(root.FromFile(WideOf("a.qrz")));
        const Riff::Chunk* entity = RecordOf(root, id)->FindChild(Riff::MakeId("ENTI"));
        ASSERT_TRUE(entity);
        // The size is settled first, because the next check reads the last of the 37 bytes.
        ASSERT_EQ(entity->Size(), 37u);
        EXPECT_EQ(entity->Data()[36], c.saved);
        // Loaded again, the world is the same.
        ASSERT_TRUE(FileIO::LoadWorld(WideOf("a.qrz")));
        // The two saves are compared with each other and not with the hand-made file, whose older
        // form a save does not repeat.
        FileIO::Save(WideOf("b.qrz"));
        EXPECT_TRUE(FileSystemTest::ReadFile(PathOf("a.qrz")) == FileSystemTest::ReadFile(PathOf("b.qrz")));
    }
}

TEST_F(ObjectRecordsTest, StorageJobsAndGatheringPointsOfOtherWritersLoad)
{
    // Five different amounts tell which entry a container took: fuel reads the first, minerals the
    // second and uranium the fifth.
    const std::int32_t five[5] = {1, 2, 3, 4, 5};
    const TUniqueID fuel = NewID(), minerals = NewID(), uranium = NewID(), plant = NewID(), unit = NewID();
    ChunkList tasks;
    // The jobs are numbered 0, 1 and 2. B names 0 as its parent and C names 1, so only C can end
    // up with one.
    Task(tasks, "A", 3, Job(0));
    Task(tasks, "B", 3, Job(1, 0u));
    Task(tasks, "C", 3, Job(2, 1u));
    // The second copy has three bytes, which would be refused as a job that does not read. That
    // the file loads shows that the first copy was used.
    ChunkList twice = Job(0);
    twice.push_back(ChunkSpec{Riff::MakeId(WallCode().c_str()), {1, 2, 3}, {}}); // a second copy is not read
    Task(tasks, "D", 3, twice);
    // Both storage chunks are present with different values. The minerals read 2 and not 9
    // afterwards, so "RSRC" is the one that counts here.
    const ChunkList storage{Raw("RSRC", five), Raw("RSRM", std::array<std::int32_t, 4>{9, 9, 9, 9}),
                            Raw("SENA", std::uint8_t{0})};
    ASSERT_TRUE(LoadSynthetic(1045, {StructureRecord(fuel, Nexus(), Cell{5000, 0}, "Fuel Container", storage),
                                     StructureRecord(minerals, Nexus(), Cell{5100, 0}, "Mineral Container", storage),
                                     StructureRecord(uranium, Nexus(), Cell{5200, 0}, "Uranium Storage", storage),
                                     StructureRecord(plant, Nexus(), Cell{5300, 0}, "Vehicle Plant",
                                               {Raw("SENA", std::uint8_t{0}), Raw("SVPL", std::uint32_t{0}),
                                                Raw("SVPG", Cell{0xFFFFFFFFu, -1})}),
                                     UnitRecord(unit, Nexus(), Cell{5400, 0}, 1045, 1.0f, tasks)}))
        << ::testing::PrintToString(Texts());
    // The structure has to exist and be a WorkingStructure, as the pointer is used without a
    // check.
    auto level = [](const TUniqueID& id, int r) {
        Objects::ResourceVector flow{}, stored{}, capacity{};
        FindStructure<Objects::WorkingStructure>(id)->GetResourceFlow(flow, stored, capacity);
        return stored.amount[r];
    };
    EXPECT_EQ(level(fuel, Objects::Fuel), 1);
    EXPECT_EQ(level(minerals, Objects::Minerals), 2);
    EXPECT_EQ(level(uranium, Objects::Uranium), 5);
    // Here the invalid cell is written out in the file, where a save of this program leaves the
    // chunk away. Both load as no gathering point.
    EXPECT_TRUE(FindStructure<Objects::VehiclePlant>(plant)->gatheringPoint == Cell::Invalid);
    auto u = FindUnit(unit);
    ASSERT_TRUE(u);
    ASSERT_EQ(u->myTasks.Count(), 4u);
    EXPECT_TRUE(u->myTasks[0].job->parent.expired());
    EXPECT_TRUE(u->myTasks[1].job->parent.expired()); // 0 names no parent
    EXPECT_EQ(u->myTasks[2].job->parent.lock(), u->myTasks[1].job);
    EXPECT_EQ(u->myTasks[3].job->roundsToJobCompletion, 3);
}

TEST_F(ObjectRecordsTest, EveryFaultOfAnObjectRecordRefusesTheFileWhole)
{
    // a is used for the units and b for the structures. They can be shared by all rows because no
    // row's file is ever loaded into the world.
    const TUniqueID a = NewID(), b = NewID();
    auto unitWith = [&](ChunkList extra) { return UnitRecord(a, Nexus(), Cell{5000, 0}, 1045, 1.0f, std::move(extra)); };
    auto tasked = [&](const std::string& name, std::int16_t type, ChunkList extra, std::uint16_t tag = 0x0402) {
        ChunkList t;
        Task(t, name, type, std::move(extra), tag);
        return unitWith(t);
    };
    // UnitRecord has fixed names for base and tool, so a record with other names is put together
    // here. "VEHB" comes last, and an unknown tool is also reported at that chunk.
    auto named = [&](const char* base, const char* tool) {
        return RiffTest::List({Entity(a, Nexus(), 1045, 1.0f), Raw("LOCA", Cell{5000, 0}),
                               Bytes().Put(1.0f).Put(1.0f).Put(std::uint32_t{0}).Put(std::uint16_t{0}).As("VEHC"),
                               RiffTest::Text("VEHT", tool), RiffTest::Text("VEHB", base)});
    };
    auto plantWith = [&](ChunkSpec item) {
        return StructureRecord(b, Nexus(), Cell{5100, 0}, "Vehicle Plant",
                         {Raw("SENA", std::uint8_t{0}), Raw("SVPL", std::uint32_t{0}), RiffTest::List({item})});
    };
    // Five units marked as stored, all on the cell of the store that overfull adds after them, are
    // one more than its four places. The list is copied for that, so that its first unit can serve
    // alone in the row without a store.
    std::vector<ChunkSpec> stored;
    for (int i = 0; i < 5; ++i)
        stored.push_back(UnitRecord(NewID(), Nexus(), Cell{5100, 0}, 1045, 1.0f, {}, 4));
    ChunkList overfull = stored;
    overfull.push_back(StructureRecord(b, Nexus(), Cell{5100, 0}, "Vehicle Store"));
    // Task always writes a matching flag byte, so this group is built by hand: one focus with two
    // bytes of flags.
    ChunkList wrongFoci;
    RiffTest::Group(wrongFoci, 0x0402,
                    {Raw("FOCI", Cell{5001, 0}), Raw("FCIF", std::uint16_t{1}), RiffTest::Text("TNME", "Move To"),
                     Bytes().Put(std::int16_t{0}).Put(std::int16_t{1}).As("TDAT")});
    ChunkList badJob = Job(1);
    // The last chunk is the wall's record, which is empty when it is right.
    badJob.back().data = {1, 2, 3};
    ChunkList noCode = Job(1);
    noCode.pop_back();
    struct Row {
        const char* what;
        const char* fault; ///< part of the refusal's log line
        ChunkList objects;
    };
    // Several values sit just past a limit: layers 16 and -17 around -16..15, 2^31 for a damage
    // level one above the largest signed 32-bit number, and an "ENTI" of 36 bytes instead of 37.
    // The item {200, 1} announces a name of 200 letters where only one byte follows. The rows for
    // units carry an otherwise complete record, so that the named fault is the one to be met.
    const Row rows[] = {
        {"cell 10892", "'LOCA': cell 10892 is outside the grid", {UnitRecord(a, Nexus(), Cell{10892, 0})}},
        {"layer 16", "'LOCA': layer 16 is outside -16..15", {UnitRecord(a, Nexus(), Cell{5000, 16})}},
        {"layer -17", "'LOCA': layer -17 is outside -16..15", {UnitRecord(a, Nexus(), Cell{5000, -17})}},
        {"owner outside the file", "is no faction of the file", {UnitRecord(a, NewID(), Cell{5000, 0})}},
        {"unknown chassis", "'VEHB': [b] evaluates to false", {named("Skateboard", "Terraformer")}},
        {"unknown tool", "'VEHB': [t] evaluates to false", {named("Hoverbase", "Flamethrower")}},
        {"id twice", "is used twice", {UnitRecord(a, Nexus(), Cell{5000, 0}), UnitRecord(a, Nexus(), Cell{5100, 0})}},
        {"store over capacity", "keeps at most 4 units", overfull},
        {"stored without store", "has no store there", {stored[0]}},
        {"item of an unknown prototype", "no prototype is named 'Bogus'", {plantWith(PlantItem("Bogus", ""))}},
        {"item of a structure", "'Mine' is not mobile", {plantWith(PlantItem("Mine", ""))}},
        {"item of an unknown tool", "'SVPI': [t] evaluates to false", {plantWith(PlantItem("Hoverbase", "Flamethrower"))}},
        {"item that does not read", "the production item does not read", {plantWith(ChunkSpec{Riff::MakeId("SVPI"), {200, 1}, {}})}},
        {"job that does not read", "the job does not read", {tasked("Wall", 3, badJob)}},
        {"job without its record", "Unable to find matching job implementation. Found FOCI FCIF TNME TDAT", {tasked("Wall", 3, noCode)}},
        {"foci flags of another length", "'FCIF': expected 1 bytes, found 2", {unitWith(wrongFoci)}},
        {"task tag 0x0403", "a task group tag other than 0x0402", {tasked("Move To", 1, {}, 0x0403)}},
        {"task type 7", "task type 7 is unknown", {tasked("Move To", 7, {})}},
        {"EMPD of 2^31", "'EMPD': damage level 2147483648", {UnitRecord(a, Nexus(), Cell{5000, 0}, 1045, 1.0f, {Raw("EMPD", 0x80000000u)})}},
        {"ENTI of 36 bytes", "'ENTI': expected 37 bytes, found 36", {RiffTest::List({ChunkSpec{Riff::MakeId("ENTI"), std::vector<std::uint8_t>(36), {}},
                                               Raw("LOCA", Cell{5000, 0})})}},
        {"VEHC of 12 bytes", "'VEHC': expected 14 bytes, found 12", {RiffTest::List({Entity(a, Nexus(), 1045, 1.0f), Raw("LOCA", Cell{5000, 0}),
                                               ChunkSpec{Riff::MakeId("VEHC"), std::vector<std::uint8_t>(12), {}},
                                               RiffTest::Text("METY", "x")})}},
        {"tower without STAL", "'STAL': required chunk missing", {StructureRecord(b, Nexus(), Cell{5100, 0}, "Missile Launcher Tower", {Raw("SENA", std::uint8_t{1})})}},
        {"tower queue of no attack", "a tower queue item that is no attack", {StructureRecord(b, Nexus(), Cell{5100, 0}, "Missile Launcher Tower",
                    {Raw("SENA", std::uint8_t{1}), Raw("STAL", 1.0f), RiffTest::List({Raw("SVPI", std::uint8_t{0})})})}},
        {"port without NEXD", "'NEXD': required chunk missing", {StructureRecord(b, Nexus(), Cell{5100, 0}, "Nexus Port", {Raw("SENA", std::uint8_t{1})})}},
        {"structure without STYP", "'STYP': required chunk missing", {RiffTest::List({Entity(a, Nexus(), 1045, 1.0f), Raw("LOCA", Cell{5000, 0})})}},
        {"a chunk that is no LIST", "Encountered unexpected block type in object-group: LOCA", {Raw("LOCA", Cell{5000, 0})}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Writing and loading are separate here because writing may add the Nexus unit. The hash
        // has to be taken after that and before the load.
        WriteSynthetic(1045, row.objects);
        const std::uint64_t before = WorldHash();
        // Only lines logged from here on are searched, so the refusal of an earlier row cannot
        // satisfy this one.
        const std::size_t earlier = Texts().size();
        EXPECT_FALSE(FileIO::LoadWorld(WideOf("synthetic.qrz")));
        const std::vector<std::string> texts = Texts();
        // One and the same line has to begin with the chunk report and contain the row's fault; a
        // refusal for some other reason does not pass.
        EXPECT_TRUE(std::any_of(texts.begin() + static_cast<std::ptrdiff_t>(earlier), texts.end(), [&](const std::string& t) {
            return t.find("World file chunk ") == 0 && t.find(row.fault) != std::string::npos;
        })) << ::testing::PrintToString(texts);
        // An equal hash shows that the file was turned down before the running world was changed.
        EXPECT_EQ(WorldHash(), before);
        EXPECT_EQ(Objects::vehicles.size(), 1u); // the Nexus unit of the world before
        EXPECT_TRUE(Objects::structures.empty());
        EXPECT_TRUE(Logged("Unable to restore saved world state from"));
    }
}

} // namespace
} // namespace WorldFileTest
