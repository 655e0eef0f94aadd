// worldFile.cpp - writing the running world into a world file and restoring it from one.
#include "server/worldFiles/worldFile.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/container/buffer.h"
#include "include/except/assert.h"
#include "include/except/exception.h"
#include "include/filesystem/path.h"
#include "include/general/parallel_for.h"
#include "include/timer/timer.h"
#include "platform/files.h"
#include "platform/stdio_file.h"
#include "server/settingsTree/settingsFile.h"
#include "server/sessionState/networkState.h"
#include "server/worldFiles/configurationReapply.h"
#include "server/worldFiles/worldImage.h"
#include "server/sessionState/empZones.h"
#include "server/settingsTree/settingsTree.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementLookups.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/worldEntity.h"
#include "shared/objects/worldValues.h"
#include "shared/protocol/compress.h"
#include "shared/rules/kelmiteIntegrity.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/planet.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"

namespace FileIO {

namespace {

using Text = StringTemplate<char>;
using Logging::Severity;

constexpr Logging::MessageType commonRecord{Severity::Common, 0};
constexpr Logging::MessageType debugRecord{Severity::Debug, 0};
constexpr Logging::MessageType uncommonRecord{Severity::Uncommon, 0};
constexpr Logging::MessageType worldFileErrorRecord{Severity::NonFatalError, 0};
constexpr std::uint32_t newestOldSettingsVersion = 1041;

ObjectRecords* installedRecords = nullptr;

SessionControl& Session()
{
    static SessionControl control;
    return control;
}

Text NumberText(std::uint64_t n)
{
    return Text(static_cast<unsigned long long>(n));
}

/// The path as the log shows it: the low byte of each character.
Text Narrow(const StringTemplate<char16_t>& path)
{
    std::string bytes;
    for (std::uint64_t i = 0; i < path.Length(); ++i)
        bytes += static_cast<char>(path.c_str()[i] & 0xFF);
    return Text(bytes.c_str(), bytes.size());
}

// ---------------------------------------------------------------- writing

/// A family chunk still to be filled: the content runs of one family of one voxel store.
struct FamilyChunk {
    const Grid::WorldData* store = nullptr;
    unsigned family = 0;
    Riff::Chunk* chunk = nullptr;
};
using FamilyChunks = std::vector<FamilyChunk>;

/// Fills a family chunk with the content runs of one family of its store, position n being
/// layer n / L of the family's cell first + n % L (L its cell count): the runs of the family
/// delta that describes the store (Protocol::DeltaMode::Mirror), without the faction runs, which
/// the file does not keep. The contents are gathered layer-major in one sweep over the columns
/// (a walk in position order would cross every column once a layer), then coded by the delta
/// coder, whose packed runs are the file form (5 bytes each: the count little-endian, then the
/// content).
void FillFamilyChunk(const FamilyChunk& job)
{
    static_assert(sizeof(Grid::TypeDeltaBlock) == 5, "a content run is a 32-bit count and one content byte");
    const std::uint32_t first = Grid::FineFamilyFirstCell(job.family);
    const std::uint32_t range = Grid::FineFamilyCellCount(job.family);
    thread_local std::vector<std::uint8_t> contents; // this thread's, kept between chunks
    thread_local Grid::TypeDeltaBlocks runs;
    contents.resize(std::size_t{range} * Grid::CellStack::Range);
    std::uint8_t* bytes = contents.data();
    for (std::uint32_t j = 0; j < range; ++j) {
        const Grid::CellStack& column = (*job.store)[first + j];
        for (int l = 0; l < Grid::CellStack::Range; ++l)
            bytes[std::size_t(l) * range + j] = column[l].content;
    }
    Protocol::Compress(bytes, contents.size(), runs);
    const std::uint64_t size = runs.Count() * sizeof(Grid::TypeDeltaBlock);
    std::uint8_t* out = job.chunk->AllocateData(size);
    if (size)
        std::memcpy(out, static_cast<const void*>(runs.pointer()), size);
}

/// Appends the 41 family chunks of a voxel store to list, empty; jobs receives what fills them.
void AppendFamilies(Riff::Chunk& list, Riff::TId id, const Grid::WorldData& store, FamilyChunks& jobs)
{
    for (unsigned family = 0; family < familyCount; ++family)
        jobs.push_back(FamilyChunk{&store, family, list.AppendChild(id)});
}

/// Fills every listed family chunk: one task each, in one run of the pool. Each task reads its
/// store and writes only its own chunk's payload.
void FillFamilyChunks(const FamilyChunks& jobs)
{
    System::ParallelTasks(jobs.size(), [&jobs](std::uint64_t k) { FillFamilyChunk(jobs[k]); });
}

/// The persisted settings, one "folder/name<TAB>value<LF>" line each.
const Text& SettingsText()
{
    static std::string text; // lives between saves
    text.clear();
    Reflection::ForEachSetting([](Reflection::Variable::Base& setting) {
        if (setting.GetPersistence() < Reflection::Persistence::SavedConfigWins)
            return;
        text += setting.GetPath().c_str();
        text += '\t';
        text += setting.ToString().c_str();
        text += '\n';
    });
    static Text out;
    out = Text(text.c_str(), text.size());
    return out;
}

bool AppendWorldGroup(Riff::Chunk& root)
{
    const Objects::WorldValues& values = Objects::GetWorldValues();
    Riff::Chunk& list = AppendGroup(root, RID::worldGroup);
    AppendRaw(list, RID::worldID, values.worldID);
    AppendRaw(list, RID::round, RuntimeConfig::round.load());
    AppendRaw(list, RID::planet, Grid::planet.shared);
    AppendRaw(list, RID::maxFactions, values.maxFactionCount);
    const Text& settings = SettingsText();
    list.AppendChild(RID::variables, settings.c_str(), settings.Length());
    return true;
}

/// The tree into a private temporary file beside path, which then replaces path.
bool WriteTree(Riff::Chunk& root, const StringTemplate<char16_t>& path)
{
    const StringTemplate<char16_t> temporary = path + ".tmp";
    const std::u16string temporaryPath = FileSystem::SystemPath(temporary);
    Platform::File file;
    if (!file.OpenPrivate(temporary.c_str(), temporary.Length()))
        return false;
    root.UpdateSize(true);
    bool ok = root.ToFile(file.Get(), true);
    ok = file.FlushToDisk() && ok;
    ok = file.Close() && ok; // a full disk often shows only here
    ok = ok && Platform::RenameReplace(temporaryPath, FileSystem::SystemPath(path));
    if (!ok)
        Platform::RemoveFile(temporaryPath);
    return ok;
}

void ExportFaction(Riff::Chunk& root, const Objects::Faction& faction, FamilyChunks& jobs);

bool BuildTree(Riff::Chunk& root)
{
    static FamilyChunks jobs; // its room lives between saves
    jobs.clear();
    std::uint32_t value = writtenVersion;
    AppendRaw(root, RID::version, value);
    value = contentTypeCount;
    AppendRaw(root, RID::contentTypes, value);
    AppendWorldGroup(root);
    AppendFamilies(AppendGroup(root, RID::worldStoreGroup), RID::worldFamily, Grid::world, jobs);
    AppendFamilies(AppendGroup(root, RID::discoveryStoreGroup), RID::worldFamily, Grid::discovery, jobs);

    FactionSet saved;
    saved.reserve(4);
    Riff::Chunk& objects = AppendGroup(root, RID::objectGroup);
    if (installedRecords)
        installedRecords->Export(objects, saved);

    for (std::uint64_t i = 0; i < Grid::resources.Count(); ++i) {
        const Grid::Resource& resource = Grid::resources[i];
        Riff::Chunk& list = AppendGroup(root, RID::resourceGroup);
        list.AppendChild(RID::resourceName, resource.name.c_str(), resource.name.Length());
        list.AppendChild(RID::resourceCoverage, resource.coverage, sizeof resource.coverage);
    }

    for (const std::shared_ptr<Kelmites::Faction>& faction : Kelmites::factions)
        if (faction && faction->HasUnits())
            saved.insert(faction.get());
    // Nexus first, then the faction list in its order: the same world gives the same file.
    Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& faction) {
        if (saved.count(faction.get()))
            ExportFaction(root, *faction, jobs);
    });
    // The stores do not change while the tree is built, so their runs are coded in one go.
    FillFamilyChunks(jobs);
    return true;
}

// ---------------------------------------------------------------- restoring

void ApplySettingLines(const std::vector<SettingLine>& lines)
{
    Settings::Values& settings = Settings::GetValues();
    for (const SettingLine& line : lines) {
        const Text path = "/" + line.path;
        const std::shared_ptr<CLI::Variable> variable = CLI::GetInterpreter().FindVariable(path);
        if (!variable) {
            Logging::Log(worldFileErrorRecord, "State::Load(): Unable to find variable '" + path + "' for update");
            continue;
        }
        if (variable->FromString(line.value))
            continue;
        Logging::Log(worldFileErrorRecord, "State::Load(): Unable to update variable '" + path + "' to '" + line.value +
                                      "'. Supported values are " + variable->GetRangeText());
        // Files of older writers name the EMP conquest as a goal of its own.
        if (variable->GetName() == "gameGoal" && line.value == "EMPConquerNexus") {
            settings.gameGoal = Settings::GameGoal::ConquerNexus;
            settings.empZones = true;
        }
    }
}

void ApplyOldSettings(const OldSettings& old)
{
    Settings::Values& settings = Settings::GetValues();
    settings.closedGame = old.closedGame != 0;
    settings.haveBases = old.nexusBases.value_or(0) != 0;
    if (old.goal <= 1) {
        settings.gameGoal = static_cast<Settings::GameGoal>(old.goal);
    } else if (old.goal == 2) {
        settings.gameGoal = Settings::GameGoal::ConquerNexus;
        settings.empZones = true;
    } else {
        Logging::Log(worldFileErrorRecord, "Loaded unexpected goal index " + NumberText(old.goal));
        settings.gameGoal = Settings::GameGoal::None;
    }
    settings.startBases = old.startBases != 0;
    settings.basesRequired = old.basesRequired != 0;
    settings.newVehiclesHaveFullAmmo = old.fullAmmo.value_or(1) != 0;
    Objects::GetRuleValues().exposeActionLeftToHostileFactions = old.exposeActionLeft.value_or(1) != 0;
    const std::uint8_t doomsday = old.doomsdayWeapons.value_or(0);
    if (doomsday < 3)
        Objects::GetRuleValues().doomsdayWeapons = static_cast<RuntimeConfig::DoomsdayWeapons>(doomsday);
    settings.supportedFactions = old.supportedFactions.value_or(0xF00);
}

void ApplyWorldGroup(const WorldImage& image)
{
    Objects::WorldValues& values = Objects::GetWorldValues();
    Settings::Values& settings = Settings::GetValues();
    Server::worldID = image.worldID;
    RuntimeConfig::round.store(image.round);
    values.maxFactionCount = image.maxFactionCount;
    // The writer never stores the AI switch: only an older file that names it switches it on.
    if (image.nexusAI)
        settings.enableAI = true;
    settings.empZones = false;
    if (image.version > newestOldSettingsVersion)
        ApplySettingLines(image.settings);
    else
        ApplyOldSettings(image.oldSettings);
    Grid::planet.shared = image.planet;
    Grid::voxelBelow.content = static_cast<std::uint8_t>(image.planet.innerCoreType & 0xFF);
    if (image.extraKelmiteRounds)
        settings.extraKelmiteRounds = *image.extraKelmiteRounds;
}

void ApplyFamilies(Grid::WorldData& store, const StoreDeltas& deltas, bool markChanged)
{
    // A family's runs write its own cells alone, and its mark (Grid::MarkFamilyChanged) only its
    // own family records: the families go side by side.
    System::ParallelTasks(familyCount, [&](std::uint64_t family) {
        store.ApplyFamilyDelta(static_cast<std::uint8_t>(family), deltas[family], markChanged);
    });
}

/// A faction's known world and the file's runs for it.
struct KnownRuns {
    Grid::WorldData* store;
    const StoreDeltas* deltas;
};

/// What the faction builds leave for after the last faction while nothing is placed: the units
/// and the sight of the Kelmite factions and the runs of every known world.
struct BuiltLater {
    std::vector<Kelmites::Faction::StoredUnits> units;
    std::vector<KnownRuns> known;
};

/// The sights of the file's Kelmite factions, in file order, made on this thread before the
/// factions; their stores, most of making a faction, are then written side by side.
class MadeSights {
public:
    explicit MadeSights(const std::vector<FactionImage>& factions)
    {
        for (const FactionImage& f : factions)
            if (f.kelmite)
                sights.push_back(std::make_unique<Objects::FactionSight>(Objects::FactionSight::Unwritten{}));
        System::ParallelTasks(sights.size(), [this](std::uint64_t k) { sights[k]->WriteKnowingNothing(); });
    }
    /// The next Kelmite faction's sight.
    std::unique_ptr<Objects::FactionSight> Next() { return std::move(sights[next++]); }

private:
    std::vector<std::unique_ptr<Objects::FactionSight>> sights;
    std::size_t next = 0;
};

/// Writes each listed known world from its runs, the stores side by side (each task writes only
/// its own store), as ApplyFamilies would one after the other.
void ApplyKnownWorlds(const std::vector<KnownRuns>& known)
{
    System::ParallelTasks(known.size(), [&known](std::uint64_t k) {
        for (unsigned family = 0; family < familyCount; ++family)
            known[k].store->ApplyFamilyDelta(static_cast<std::uint8_t>(family), (*known[k].deltas)[family], false);
    });
}

/// Builds one stored faction. later is null while something is placed (a restored unit's sight
/// may then signal it, so everything happens at once); otherwise a Kelmite faction's sight and
/// the faction's known world are left to it.
bool BuildFaction(const FactionImage& image, OwnerTable& owners, BuiltLater* later, MadeSights& sights, Text& error)
{
    std::shared_ptr<Objects::Faction> faction;
    if (image.nexus) {
        Logging::Log(commonRecord, "Loading nexus faction");
        faction = Objects::Faction::nexus;
        faction->AssignID(image.id);
        faction->sight->knownWorld.ResetContent(); // the file says what it knows
    } else if (image.kelmite) {
        // CheckWorldFile refused all that CheckStoredFaction refuses, across the file's Kelmite
        // factions (slot numbers, locations, shared voxels), and the flushed registry held none:
        // asking each faction built before for every unit would find nothing.
        if (Kelmites::factionSlots[image.gridID]) { // defence: only a registry not flushed has one
            error = "Kelmite faction grid id " + NumberText(image.gridID) + " is already taken";
            return false;
        }
        const std::shared_ptr<Kelmites::Faction> kelmite =
            Kelmites::Faction::CreateFromFile(Text(), image.gridID, sights.Next());
        kelmite->AssignID(image.id);
        if (later) {
            later->units.push_back({kelmite.get(), image.units.data(), image.units.size()});
        } else {
            kelmite->RestoreUnits(image.units.data(), image.units.size());
        }
        // Beside the Nexus faction's line: what a load restored shows in the log alone.
        Logging::Log(commonRecord, "Loading kelmite faction with " + NumberText(image.units.size()) + " units");
        faction = kelmite;
    } else {
        faction = Objects::Faction::CreateServerFaction(image.id, Text());
        Objects::factions.push_back(faction);
        faction->sight->knownWorld.ResetContent();
    }
    faction->accessToken = image.token;
    faction->name = image.name ? *image.name : image.nexus ? Text("<Nexus>") : image.id.ToString();
    if (image.markers) {
        Container::BasicBuffer<Objects::Marker> markers;
        for (std::uint64_t i = 0; i < image.markers->Count(); ++i)
            markers.Append((*image.markers)[i]);
        if (!faction->RestoreMarkers(markers, error))
            return false;
    }
    owners[image.id] = faction;
    if (!image.nexus)
        Network::factionByToken().Set(image.token, faction);
    if (later)
        later->known.push_back(KnownRuns{&faction->sight->knownWorld, &image.known});
    else
        ApplyFamilies(faction->sight->knownWorld, image.known, false);
    Array<bool, Strategy::Primitive>& discovered = faction->sight->visibility.resourceKnown;
    for (const std::uint32_t index : image.discoveredIndices)
        if (index < discovered.Count())
            discovered[index] = true;
    if (image.discoveredMap)
        for (std::uint64_t i = 0; i < discovered.Count() && i < Grid::Resource::cellCount; ++i)
            discovered[i] = image.discoveredMap[i] != 0;
    return true;
}

/// The build phase: the running world is already empty. False with the object model's reason.
bool Build(const WorldImage& image, Text& error)
{
    ApplyWorldGroup(image);
    for (const StoreImage& store : image.stores)
        ApplyFamilies(store.discovery ? Grid::discovery : Grid::world, store.deltas, true);
    for (const ResourceImage& resource : image.resources)
        std::memcpy(resource.resource->coverage, resource.coverage, Grid::Resource::cellCount);
    OwnerTable owners;
    owners.reserve(4);
    // The scene was flushed and the objects come after the factions, so nothing is placed while
    // the factions are built: their units' sight signals nobody and writes only their own
    // counters, and each faction's known world is written only by its own steps; nothing reads
    // either before the objects. So both are done after the last faction, the factions side by
    // side.
    BuiltLater later;
    MadeSights sights(image.factions);
    const bool nothingPlaced = Objects::vehicleGrid.IsEmpty() && Objects::structureGrid.IsEmpty();
    const std::uint64_t placementWrites = Objects::PlacementWrites();
    for (const FactionImage& faction : image.factions)
        if (!BuildFaction(faction, owners, nothingPlaced ? &later : nullptr, sights, error))
            return false;
    QV_ASSERT_EQ(Objects::PlacementWrites(), placementWrites);
    Kelmites::Faction::RestoreManyWithoutSight(later.units);
    std::vector<Kelmites::Faction*> restored;
    for (const Kelmites::Faction::StoredUnits& stored : later.units)
        restored.push_back(stored.faction);
    Kelmites::Faction::AddRestoredSight(restored);
    ApplyKnownWorlds(later.known);
    for (Riff::Chunk* group : image.objectGroups)
        if (installedRecords && !installedRecords->Import(*group, owners, error))
            return false;
    // Nothing restored counts as changed.
    Objects::ForEachPlacedEntity([](const std::shared_ptr<Objects::WorldEntity>& entity) {
        entity->changeFlags = 0;
        entity->changeTime = -FLT_MAX;
    });
    Kelmites::VerifyGrid();
    for (const std::shared_ptr<Kelmites::Faction>& faction : Kelmites::factions)
        faction->VerifyIntegrity();
    const Settings::Values& settings = Settings::GetValues();
    if (settings.empZones)
        Game::SetEmpZoneMask(Objects::GetWorldValues().maxFactionCount, settings.haveBases);
    return true;
}

/// The loading flag and the data version as they are outside a load, at every exit.
struct LoadScope {
    LoadScope() { Objects::GetWorldValues().loading = true; }
    ~LoadScope() { End(); }
    void End()
    {
        Objects::GetWorldValues().loading = false;
        Objects::GetWorldValues().fileDataVersion = Objects::WorldValues::currentFileDataVersion;
    }
};

/// The version of "VERS", or a logged refusal.
bool ReadVersion(Riff::Chunk& root, std::uint32_t& version)
{
    const Riff::Chunk* chunk = root.FindChild(RID::version);
    if (!chunk) {
        Logging::Log(worldFileErrorRecord, "Unable to read version number");
        return false;
    }
    if (chunk->Size() != sizeof version) {
        Logging::Log(worldFileErrorRecord, "Version size mismatch");
        return false;
    }
    std::memcpy(&version, chunk->Data(), sizeof version);
    if (version < oldestVersion) {
        Logging::Log(worldFileErrorRecord, "Version not supported anymore. Expected >= " + NumberText(oldestVersion) + ", found " +
                                      NumberText(version));
        return false;
    }
    if (version > writtenVersion) {
        Logging::Log(worldFileErrorRecord, "Unsupported version: " + NumberText(version) + ". Versions are supported up to " +
                                      NumberText(writtenVersion));
        return false;
    }
    Objects::GetWorldValues().fileDataVersion = version;
    return true;
}

/// "WCTC" (absent counts as 12) must be this program's count; a logged refusal otherwise.
bool ReadContentTypes(Riff::Chunk& root)
{
    std::uint32_t count = 12;
    bool present = false;
    Fault fault;
    if (!GetOptionalBinary(root, RID::contentTypes, &count, sizeof count, present, fault)) {
        Logging::Log(worldFileErrorRecord, FaultLine(fault));
        return false;
    }
    if (count != contentTypeCount) {
        Logging::Log(worldFileErrorRecord, "Grid content type count extracted from file is " + NumberText(count) +
                                      ". Local count is " + NumberText(contentTypeCount));
        return false;
    }
    return true;
}

/// Reads the file whole; a logged refusal when it cannot be opened, is malformed or cut short.
bool ReadTree(const StringTemplate<char16_t>& path, Riff::Chunk& root)
{
    bool opened = false;
    bool complete = false;
    try {
        opened = root.FromFile(path, complete);
    } catch (const Except::Exception& e) {
        Logging::Log(worldFileErrorRecord, Text("Malformed world file: ") + e.what());
        return false;
    }
    if (!opened) {
        Logging::Log(worldFileErrorRecord, "File not found");
        return false;
    }
    if (!complete) {
        // Cut short: before its version is whole nothing can be told of the file; after it, a
        // chunk announces more than the file holds.
        if (!root.FindChild(RID::version))
            Logging::Log(worldFileErrorRecord, "Unable to read version number");
        else
            Logging::Log(worldFileErrorRecord, Text("Malformed world file: ") +
                                          Except::IO::DriveAccess::FileFormatFault("RIFF size violation").what());
        return false;
    }
    return true;
}

} // namespace

void InstallObjectRecords(ObjectRecords* records)
{
    installedRecords = records;
}

void InstallSessionControl(SessionControl control)
{
    Session() = std::move(control);
}

void ExportFaction(Riff::Chunk& root, const Objects::Faction& faction)
{
    FamilyChunks jobs;
    ExportFaction(root, faction, jobs);
    FillFamilyChunks(jobs);
}

namespace {

void ExportFaction(Riff::Chunk& root, const Objects::Faction& faction, FamilyChunks& jobs)
{
    Riff::Chunk& list = AppendGroup(root, RID::factionGroup);
    if (&faction == Objects::Faction::nexus.get())
        list.AppendChild(RID::nexusFaction);
    if (faction.IsKelmiteFaction()) {
        const auto& kelmite = static_cast<const Kelmites::Faction&>(faction);
        AppendRaw(list, RID::kelmiteGridID, kelmite.gridID);
        list.AppendChild(RID::kelmiteUnits, kelmite.kelmites.pointer(),
                         kelmite.kelmites.Count() * sizeof(Kelmites::Kelmite));
    }
    AppendRaw(list, RID::factionID, faction.id);
    list.AppendChild(RID::name, faction.name.c_str(), faction.name.Length());
    AppendRaw(list, RID::accessToken, faction.accessToken);
    if (faction.markers.Count() > 0) {
        MarkerList markers;
        markers.SetSize(faction.markers.Count());
        for (std::uint64_t i = 0; i < faction.markers.Count(); ++i)
            markers[i] = faction.markers[i];
        SerializeToChunk(markers, *list.AppendChild(RID::markers));
    }
    if (!faction.sight)
        return; // a faction without sight is no server faction: nothing more to store
    AppendFamilies(list, RID::knownFamily, faction.sight->knownWorld, jobs);

    const Array<bool, Strategy::Primitive>& discovered = faction.sight->visibility.resourceKnown;
    static std::vector<std::uint32_t> indices; // lives between calls
    indices.clear();
    for (std::uint64_t i = 0; i < discovered.Count(); ++i)
        if (discovered[i])
            indices.push_back(static_cast<std::uint32_t>(i));
    if (indices.empty())
        return;
    if (4 * indices.size() < discovered.GetContentSize()) {
        list.AppendChild(RID::discoveredCompact, indices.data(), 4 * indices.size());
    } else {
        Riff::Chunk* full = list.AppendChild(RID::discoveredFull);
        std::uint8_t* bytes = full->AllocateData(discovered.Count());
        for (std::uint64_t i = 0; i < discovered.Count(); ++i)
            bytes[i] = discovered[i] ? 1 : 0;
    }
}

} // namespace

bool SaveWorld(const StringTemplate<char16_t>& path, const StringTemplate<char16_t>& shownAs)
{
    const std::uint64_t start = System::Timer::GetTicks();
    const Text shown = Narrow(shownAs);
    Riff::Chunk root(nullptr, Riff::idRIFF);
    if (!BuildTree(root) || !WriteTree(root, path)) {
        Logging::Log(worldFileErrorRecord, "Unable to write world to " + shown);
        return false;
    }
    Logging::Log(debugRecord,
                 "World snapshot written to " + shown + " in " + Text(System::Timer::SecondsSince(start)) + " seconds");
    Logging::Log(uncommonRecord, "World snapshot created in " + Text(System::Timer::SecondsSince(start)) + " seconds");
    return true;
}

void Save(const StringTemplate<char16_t>& path)
{
    SaveWorld(path, path);
}

void ClearRunningWorld()
{
    Objects::FlushScene();
    Grid::ClearWorld();
    Game::ResetEmpZones();
    Network::ClearClientTable();
    Network::ClearTokenTable();
    Objects::WorldValues& values = Objects::GetWorldValues();
    Server::NewWorldID();
    values.maxFactionCount = 0;
    RuntimeConfig::round.store(RoundNumber{});
}

void Load(const StringTemplate<char16_t>& path)
{
    LoadWorld(path);
}

bool LoadWorld(const StringTemplate<char16_t>& path)
{
    LoadScope scope;
    const Text shown = Narrow(path);
    const Text failure = "Unable to restore saved world state from '" + shown + "'.";

    Riff::Chunk root;
    if (!ReadTree(path, root)) {
        Logging::Log(worldFileErrorRecord, failure);
        return false;
    }
    std::uint32_t version = 0;
    const bool versionRead = ReadVersion(root, version);
    if (!ReadContentTypes(root) || !versionRead) {
        Logging::Log(worldFileErrorRecord, failure);
        return false;
    }
    WorldImage image;
    Fault fault;
    if (!CheckWorldFile(root, version, installedRecords, image, fault)) {
        Logging::Log(worldFileErrorRecord, FaultLine(fault));
        Logging::Log(worldFileErrorRecord, failure);
        return false;
    }

    // From here the running world is replaced.
    Logging::Log(uncommonRecord, "Restoring saved world state from '" + shown + "'.");
    const bool wasRunning = Session().close ? Session().close() : false;
    ClearRunningWorld();
    Text error;
    if (!Build(image, error)) {
        Logging::Log(worldFileErrorRecord, "World file refused while building: " + error);
        Logging::Log(worldFileErrorRecord, failure);
        ClearRunningWorld();
        return false;
    }
    // The class-2 settings take their configured values again; a faulty data file is logged and
    // leaves the restored values.
    if (ConfigurationReapply())
        ConfigurationReapply()();
    const Objects::WorldValues& values = Objects::GetWorldValues();
    Logging::Log(uncommonRecord, "Restored world '" + values.worldID.ToNiceName() + "'/" + values.worldID.ToString() +
                                     " in round " + RuntimeConfig::round.load().ToString());
    scope.End();
    if (wasRunning && Session().restart)
        Session().restart();
    return true;
}

std::function<void()>& ConfigurationReapply()
{
    static std::function<void()> reapply = &Reflection::ReapplyConfiguration;
    return reapply;
}

} // namespace FileIO
