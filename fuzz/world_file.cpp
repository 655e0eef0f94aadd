// world_file.cpp - fuzz target for the world file reader.
//
// The input is a world file. It is loaded into a scratch world with the server's rules and its
// object records installed, so units, structures, stored units, production queues and tasks
// are read and built as a load builds them: either the reader refuses it (with the loader's
// working state put back), or it loads, and then the loaded world, saved and loaded again, is
// the same world: terrain, coverage, world id, round, planet record, settings, the saved
// Kelmite factions and every entity (id, type, owner, place, health).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_temp_file.h"
#include "server/fileIO/objectRecords.h"
#include "server/fileIO/worldFile.h"
#include "server/components/reflection/settingsTree.h"
#include "server/settings/settings.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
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

/// The raw bytes of a voxel store.
std::string Bytes(const Grid::WorldData& store)
{
    return std::string(reinterpret_cast<const char*>(store.pointer()), store.GetContentSize());
}

/// The voxel stores a save keeps: the world, the discovery and each saved faction's known world.
std::vector<std::string> Terrain()
{
    std::vector<std::string> out{Bytes(Grid::world), Bytes(Grid::discovery)};
    for (const std::shared_ptr<Kelmites::Faction>& f : Kelmites::factions)
        if (f->HasUnits())
            out.push_back(Bytes(f->sight->knownWorld));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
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
    Objects::Faction::CreateNexus();
    Objects::Faction::nexus->CreateSight();
    FileIO::ClearRunningWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzTempFile input("world_file_in");
    static const FuzzTempFile saved("world_file_saved");
    input.Write(data, size);

    const bool loaded = FileIO::LoadWorld(input.Path());
    QV_FUZZ_CHECK(!Objects::GetWorldValues().loading);
    QV_FUZZ_CHECK(Objects::GetWorldValues().fileDataVersion == Objects::WorldValues::currentFileDataVersion);
    if (!loaded)
        return 0;
    const std::string kept = Kept();
    const std::vector<std::string> terrain = Terrain();
    QV_FUZZ_CHECK(FileIO::SaveWorld(saved.Path(), saved.Path()));
    QV_FUZZ_CHECK(FileIO::LoadWorld(saved.Path()));
    QV_FUZZ_CHECK(Kept() == kept);
    QV_FUZZ_CHECK(Terrain() == terrain);
    return 0;
}
