// world_file.cpp - fuzz target for the world file reader.
//
// The input is a world file. It is loaded into a scratch world with the server's rules and its
// object records installed, so units, structures, stored units, production queues and tasks
// are read and built as a load builds them: either the reader refuses it (with the loader's
// working state put back), or it loads, and then the loaded world, saved and loaded again, is
// the same world: terrain, coverage, world id, round, planet record, settings, the saved
// Kelmite factions and every entity (id, type, owner, place, health).
//
// The Nexus faction a load makes takes the sight of the one a load before left behind
// (fuzz_sight_pool.h), and the voxel stores are compared by a hash of their bytes: copies of
// whole stores cost most of an input's time under the sanitizers. After each input the running
// world is emptied as a load empties it, so every input meets the same empty world.
//
// With QV_FUZZ_WORLD_SEEDS set to a folder, the initialisation saves the seed worlds into it and
// the process ends; fuzz/corpus/world_file holds them. They hold what the object records carry:
// units with move and job task paths, a hangar with a stored unit, a plant with a production
// item and a gathering point, a tower with an attack queue, a mine, a mineral container, a Nexus
// port, markers of every kind, and every faction group (the Nexus, a player, a Kelmite faction).
// Such a file is larger than libFuzzer's default input limit; scripts/fuzz.sh gives this target
// a larger one.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_sight_pool.h"
#include "fuzz/fuzz_temp_file.h"
#include "include/io/riff_handler.h"
#include "server/journal/round.h"
#include "server/worldFiles/chunks.h"
#include "server/worldFiles/objectRecords.h"
#include "shared/objects/assembly.h"
#include "shared/objects/compound.h"
#include "shared/objects/production.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/jobs.h"
#include "shared/objects/marker.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/sightRules.h"
#include "shared/sphereGrid/grid_setups.h"
#include "server/worldFiles/worldFile.h"
#include "server/settingsTree/settingsTree.h"
#include "server/settings/settings.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/worldValues.h"
#include "shared/rules/serverRules.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/planet.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"

namespace {

void Quiet(const char*) {}

/// What a save keeps of the running world, as bytes.
std::string Kept()
{
    std::string out;
    auto add = [&out](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
    const Objects::WorldValues& values = Objects::GetWorldValues();
    const RoundNumber round = RuntimeConfig::round.load();
    add(&values.worldID, sizeof values.worldID);
    add(&values.maxFactionCount, sizeof values.maxFactionCount);
    add(&round, sizeof round);
    add(&Grid::planet.shared, sizeof Grid::planet.shared);
    for (std::uint64_t i = 0; i < Grid::resources.Count(); ++i)
        add(Grid::resources[i].coverage, Grid::Resource::cellCount);
    Reflection::ForEachSetting([&](Reflection::Variable::Base& v) {
        if (v.GetPersistence() >= Reflection::Persistence::SavedConfigWins)
            out += v.ToString().c_str();
    });
    for (const std::shared_ptr<Kelmites::Faction>& f : Kelmites::factions) {
        if (!f->HasUnits())
            continue;
        add(&f->id, sizeof f->id);
        add(&f->accessToken, sizeof f->accessToken);
        add(&f->gridID, 1);
        out += f->name.c_str();
        add(f->kelmites.pointer(), f->kelmites.Count() * sizeof(Kelmites::Kelmite));
        add(f->sight->visibility.resourceKnown.pointer(), f->sight->visibility.resourceKnown.GetContentSize());
    }
    // Every entity in the world or in storage, in a fixed order.
    std::vector<std::string> entities;
    const auto entity = [&entities](const Objects::WorldEntity& e) {
        std::string text(reinterpret_cast<const char*>(e.id.bytes), sizeof e.id.bytes);
        const std::uint8_t type = e.GetTypeCode();
        text.append(reinterpret_cast<const char*>(&type), 1);
        if (e.owner)
            text.append(reinterpret_cast<const char*>(e.owner->id.bytes), sizeof e.owner->id.bytes);
        text.append(reinterpret_cast<const char*>(&e.location.stackID), sizeof e.location.stackID);
        text.append(reinterpret_cast<const char*>(&e.location.height), sizeof e.location.height);
        text.append(reinterpret_cast<const char*>(&e.health), sizeof e.health);
        entities.push_back(text);
    };
    for (const auto& v : Objects::vehicles)
        entity(*v);
    for (const auto& st : Objects::structures)
        entity(*st);
    for (const auto& v : Objects::storedMobileEntities)
        entity(*v);
    std::sort(entities.begin(), entities.end());
    for (const std::string& e : entities)
        out += e;
    return out;
}

/// A hash of the raw bytes of a voxel store.
std::size_t Bytes(const Grid::WorldData& store)
{
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(store.pointer()), store.GetContentSize()));
}

/// The voxel stores a save keeps: the world, the discovery and each saved faction's known world.
std::vector<std::size_t> Terrain()
{
    std::vector<std::size_t> out{Bytes(Grid::world), Bytes(Grid::discovery)};
    for (const std::shared_ptr<Kelmites::Faction>& f : Kelmites::factions)
        if (f->HasUnits())
            out.push_back(Bytes(f->sight->knownWorld));
    return out;
}

FuzzSightPool& Pool()
{
    static FuzzSightPool pool;
    return pool;
}

/// Runs step; a Nexus faction it replaces leaves its sight to the pool.
template <class Step> auto KeepingNexusSight(Step step)
{
    const std::shared_ptr<Objects::Faction> before = Objects::Faction::nexus;
    const auto result = step();
    if (before && before != Objects::Faction::nexus)
        Pool().TakeFrom(*before);
    return result;
}

/// Loads the file.
bool Load(const StringW& path)
{
    return KeepingNexusSight([&path] { return FileIO::LoadWorld(path); });
}

/// Empties the running world, as a load does before it builds, and releases the journal: what
/// the input's world holds (its factions' sights, entities, markers, changed settings) is freed
/// by the input that made it. A world left to the next input's load made nearly every input
/// allocate more than it freed, and the fuzzer then checked the whole heap for leaks.
void Clear()
{
    KeepingNexusSight([] {
        FileIO::ClearRunningWorld();
        return true;
    });
    // The settings a load applies are journal events, which a server's round commit releases.
    Journal::Round::ClearRound();
}

// ---------------------------------------------------------------- seeds

using Cell = GridSetup<5>::CellIdI;

TUniqueID FixedID(unsigned char k)
{
    TUniqueID id{};
    id.bytes[0] = 0xF0;
    id.bytes[1] = k;
    return id;
}

Objects::Component::Catalogue& Parts()
{
    return Objects::Component::GetCatalogue();
}

std::shared_ptr<Objects::Vehicle> Unit(const std::shared_ptr<Objects::Faction>& owner, unsigned char k, std::uint32_t stack,
                                       const Objects::Component::Turret& tool)
{
    auto v = Objects::AssembleVehicle(owner, FixedID(k), Cell{stack, 0}, Parts().hoverbase.name, tool.name);
    v->health = v->GetMaxHealth();
    float t = 0.0f;
    Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(v), t, false, false);
    return v;
}

template <class T>
std::shared_ptr<T> Build(const std::shared_ptr<Objects::Faction>& owner, unsigned char k, std::uint8_t code, std::uint32_t stack)
{
    auto s = std::dynamic_pointer_cast<T>(Objects::GetStructurePrototype(code)->Instantiate(owner, Cell{stack, 0}, 0.0f));
    s->id = FixedID(k);
    float t = 0.0f;
    Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(s), t, false, true);
    return s;
}

void AddMarker(Objects::Faction& faction, unsigned char k, std::int32_t kind, const TUniqueID& entity,
               const TUniqueID& owner, std::uint32_t stack)
{
    const Grid::LCellIdI at{stack, 0};
    QV_FUZZ_CHECK(faction.IsValidMarkerConfiguration(FixedID(k), kind, entity, at));
    Objects::Marker& m = faction.CreateMarker(FixedID(k), false, kind, entity, owner);
    m.location = at;
    m.round = RoundNumber{2, 0};
}

void CopyChunk(const Riff::Chunk& from, Riff::Chunk& to)
{
    Riff::Chunk* c = to.AppendChild(from.Id(), from.Data(), from.Size());
    for (Riff::Chunk* child = from.FirstChild(); child; child = child->NextSibling())
        CopyChunk(*child, *c);
}

/// Rewrites the saved file without its resource groups (three quarters of a flat world's file),
/// so that the mutations of the fuzzer land on the rest.
void DropResourceGroups(const StringW& path)
{
    Riff::Chunk saved, root;
    bool complete = false;
    QV_FUZZ_CHECK(saved.FromFile(path, complete) && complete);
    bool skipList = false;
    for (Riff::Chunk* c = saved.FirstChild(); c; c = c->NextSibling()) {
        std::uint16_t tag = 0;
        if (c->Id() == RID::name && c->Size() == 2)
            std::memcpy(&tag, c->Data(), 2);
        if (tag == RID::resourceGroup) {
            skipList = true;
            continue;
        }
        if (skipList && c->Id() == RID::list) {
            skipList = false;
            continue;
        }
        CopyChunk(*c, root);
    }
    QV_FUZZ_CHECK(root.ToFile(path));
}

/// The running world as a seed: flat ground, then what the kind asks for.
void SaveSeed(const std::string& path, bool units, bool structures, bool kelmites, bool markers, bool resources = false)
{
    FileIO::ClearRunningWorld();
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            Grid::world[c][k] = Grid::CellStack::CompactCell{
                0, k < Grid::CellStack::HalfRange ? Grid::Content::Granite : Grid::Content::Clear, 0};
    Grid::discovery.CopyFrom(Grid::world);
    auto ada = Objects::Faction::CreateServerFaction(FixedID(1), "ada");
    Objects::factions.push_back(ada);
    ada->sight->knownWorld.CopyFrom(Grid::world);
    float t = 0.0f;
    Unit(Objects::Faction::nexus, 0x70, 9000, Parts().terraformer); // the Nexus group
    Unit(ada, 0x10, 5000, Parts().terraformer);
    if (units) {
        auto busy = Unit(ada, 0x11, 5010, Parts().terraformer);
        Cell path[] = {{5011, 0}, {5012, 0}, {5013, 0}};
        Cell one[] = {{5020, 0}};
        Objects::MobileEntity::Task move("Move To", ArrayRef<Cell>(path, 3), true, Objects::MobileEntity::Task::Move, 0);
        busy->AppendTask(move);
        Objects::MobileEntity::Task then("Then", ArrayRef<Cell>(one, 1), true, Objects::MobileEntity::Task::Move, 0);
        busy->AppendTask(then);
        busy->automated = true;
        auto worker = Unit(ada, 0x12, 5030, Parts().terraformer);
        for (const char* name : {"First wall", "Second wall"}) {
            Objects::MobileEntity::Task task(name, ArrayRef<Cell>(one, 1), false, Objects::MobileEntity::Task::Job, 0);
            task.job = std::make_shared<Objects::VehicleJob::BuildWallUp>();
            task.job->roundsToJobCompletion = 3;
            worker->AppendTask(task);
        }
        worker->myTasks[1].job->parent = worker->myTasks[0].job;
        worker->SetSleeping(true, t, false);
    }
    if (structures) {
        auto store = Build<Objects::VehicleStore>(ada, 0x20, Objects::TypeCode::VehicleStore, 6000);
        auto kept = Unit(ada, 0x13, 6010, Parts().terraformer);
        QV_FUZZ_CHECK(store->TryStore(kept, t));
        auto plant = Build<Objects::VehiclePlant>(ada, 0x21, Objects::TypeCode::VehiclePlant, 6200);
        QV_FUZZ_CHECK(plant->EnqueueProductionOfVehicle(&Parts().hoverbase, &Parts().cannon));
        plant->SetGatheringPoint(Cell{6210, 0});
        auto tower = Build<Objects::Tower>(ada, 0x22, Objects::TypeCode::MissileTower, 6300);
        tower->attackQueue.Append({Cell{6301, 0}, 1});
        Build<Objects::Mine>(ada, 0x23, Objects::TypeCode::Mine, 6400);
        auto full = Build<Objects::MineralContainer>(ada, 0x24, Objects::TypeCode::MineralContainer, 6500);
        Objects::ResourceVector levels{};
        levels.amount[0] = levels.amount[1] = levels.amount[2] = levels.amount[3] = 7;
        full->SetStorage(levels);
        Build<Objects::NexusPort>(ada, 0x25, Objects::TypeCode::NexusPort, 6600);
        Objects::RebuildCompounds(t);
    }
    if (markers) {
        AddMarker(*ada, 0x30, Objects::Marker::EntityDeath, FixedID(0x60), ada->id, 5100);
        AddMarker(*ada, 0x31, Objects::Marker::HostileContact, FixedID(0x70), Objects::Faction::nexus->id, 5101);
        AddMarker(*ada, 0x32, Objects::Marker::Visited, TUniqueID{}, TUniqueID{}, 5102);
        AddMarker(*ada, 0x33, Objects::Marker::ControlMarker, TUniqueID{}, TUniqueID{}, 5103);
    }
    if (kelmites) {
        auto swarm = Kelmites::Faction::CreateInFreeSlot();
        QV_FUZZ_CHECK(swarm != nullptr);
        const std::uint32_t fine = Grid::Setup<5>::grid.cells[7000].higherEquivalent;
        for (std::uint32_t k = 0; k < 3; ++k)
            QV_FUZZ_CHECK(swarm->CreateSingleKelmite(GridSetup<6>::CellIdU{fine, Grid::CellStack::HalfRange + k}, 0.0f));
    }
    const StringW wide(path.c_str());
    QV_FUZZ_CHECK(FileIO::SaveWorld(wide, wide));
    if (!resources)
        DropResourceGroups(wide);
    QV_FUZZ_CHECK(FileIO::LoadWorld(wide)); // every seed loads
}

void WriteSeeds(const std::string& folder)
{
    Objects::GetRuleValues().unitLimitEnabled = false;
    SaveSeed(folder + "/units-and-tasks", true, false, false, false);
    SaveSeed(folder + "/structures-hangar-production", false, true, false, false);
    SaveSeed(folder + "/markers", false, false, false, true);
    SaveSeed(folder + "/kelmite-faction", false, false, true, false);
    SaveSeed(folder + "/every-group", true, true, true, true);
    SaveSeed(folder + "/every-group-with-resources", true, true, true, true, true);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    Logging::RedirectConsole(&Quiet);
    Logging::Stop(); // nothing prints the console queue here: its lines go nowhere instead of piling up
    Grid::Create0();
    Objects::InitStatics();
    Rules::InstallServerRules();
    FileIO::InstallObjectRecords(&FileIO::ServerObjectRecords());
    Reflection::Setup();
    // A load re-reads the settings files: the user's copies go to a scratch folder of their own.
    static const std::filesystem::path user =
        std::filesystem::temp_directory_path() / ("world_file_user_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(user);
    RuntimeConfig::configDir().SetPath(StringW(user.string().c_str()));
    static FuzzPooledSight pooledSight(Pool());
    Objects::InstallSightRules(&pooledSight);
    Objects::Faction::CreateNexus();
    FileIO::ClearRunningWorld();
    if (const char* folder = std::getenv("QV_FUZZ_WORLD_SEEDS")) {
        WriteSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFile input("world_file_in");
    static const FuzzTempFile saved("world_file_saved");
    input.Write(data, size);

    const bool loaded = Load(input.Path());
    QV_FUZZ_CHECK(!Objects::GetWorldValues().loading);
    QV_FUZZ_CHECK(Objects::GetWorldValues().fileDataVersion == Objects::WorldValues::currentFileDataVersion);
    if (loaded) {
        const std::string kept = Kept();
        const std::vector<std::size_t> terrain = Terrain();
        QV_FUZZ_CHECK(FileIO::SaveWorld(saved.Path(), saved.Path()));
        QV_FUZZ_CHECK(Load(saved.Path()));
        QV_FUZZ_CHECK(Kept() == kept);
        QV_FUZZ_CHECK(Terrain() == terrain);
    }
    Clear();
    return 0;
}
