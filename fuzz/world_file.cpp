// world_file.cpp - fuzz target for the world file reader.
//
// The input is a world file. It is loaded into a scratch world: either the reader refuses it
// (with the loader's working state put back), or it loads, and then the loaded world, saved and
// loaded again, is the same world: terrain, coverage, world id, round, planet record, settings
// and the saved factions (the Kelmite factions with units: no object records are installed, so
// no other faction owns anything).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_temp_file.h"
#include "server/fileIO/worldFile.h"
#include "server/settings/settings.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/worldValues.h"
#include "shared/rules/sight.h"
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
            out += v.GetText().c_str();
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
    static Rules::ServerSight rules;
    Logging::RedirectConsole(&Quiet);
    Grid::Create0();
    Objects::InitStatics();
    Objects::InstallSightRules(&rules);
    Reflection::Setup();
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
