// world_file.cpp - Save and Load of a generated world with 8 and 32 Kelmite factions of 10^4 units
// each, and of a flat world of 10^4 vehicles and structures (argument 0), in MB/s of the file,
// beside writing and reading the same bytes as one plain file ("vs_plain": the world file's rate
// divided by the plain file's, both measured in this run). The plain write goes, like a save,
// into a private temporary file that is flushed to the disk and renamed over the target, so the
// ratio measures the save's own work, not the disk; it is timed beside each save and load, so
// both meet the same state of the disk. The server's round services are installed,
// as the server installs them: a load's sight rebuild brings the factions' known terrain up to
// date through them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/quiet.h"
#include "platform/files.h"
#include "platform/stdio_file.h"
#include "server/engine/roundServices.h"
#include "server/worldFiles/objectRecords.h"
#include "server/worldFiles/worldFile.h"
#include "shared/objects/assembly.h"
#include "shared/objects/components.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/world.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "server/settings/settings.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/sightRules.h"
#include "shared/rules/sight.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/terrain.h"
#include "tests/support/fixed_planet.h"

namespace {

constexpr std::uint32_t unitsPerFaction = 10000;

void Quiet(const char*) {}

std::string PathFor(std::int64_t factions, const char* kind)
{
    return (std::filesystem::temp_directory_path() /
            ("qv_bench_world_" + std::to_string(factions) + "_" + kind + ".qrz"))
        .string();
}

/// Removes the benchmark's files when the program ends.
struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        for (const std::int64_t n : {0, 8, 32})
            for (const char* kind : {"world", "plain", "save"})
                std::filesystem::remove(PathFor(n, kind), ec);
    }
} cleanup;

/// Flat ground with 5000 vehicles (each with a move task) and 5000 structures of one faction,
/// saved; answers the file's bytes.
std::string SavedObjectWorld()
{
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            Grid::world[c][k] = Grid::CellStack::CompactCell{
                0, k < Grid::CellStack::HalfRange ? Grid::Content::Granite : Grid::Content::Clear, 0};
    Grid::discovery.CopyFrom(Grid::world);
    auto owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "bench");
    Objects::factions.push_back(owner);
    const Objects::Component::Catalogue& parts = Objects::Component::GetCatalogue();
    float t = 0.0f;
    for (std::uint32_t i = 0; i < 10000; ++i) {
        const GridSetup<5>::CellIdI cell{i, 0};
        if (i % 2 == 0) {
            const std::uint8_t code = i % 4 == 0 ? Objects::TypeCode::Connector : Objects::TypeCode::MineralContainer;
            auto s = std::static_pointer_cast<Objects::Structure>(
                Objects::GetStructurePrototype(code)->Instantiate(owner, cell, 0.0f));
            Objects::InsertConstructed(s, t, false, true);
            continue;
        }
        TUniqueID id;
        TUniqueID::Generate(id);
        std::shared_ptr<Objects::MobileEntity> v =
            Objects::AssembleVehicle(owner, id, cell, parts.hoverbase.name, parts.terraformer.name);
        v->health = v->GetMaxHealth();
        GridSetup<5>::CellIdI next{i + 1, 0};
        Objects::MobileEntity::Task task("Move To", ArrayRef<GridSetup<5>::CellIdI>(&next, 1), true,
                                         Objects::MobileEntity::Task::Move, 0);
        v->AppendTask(task);
        Objects::InsertConstructed(v, t, false, false);
    }
    const std::string path = PathFor(0, "world");
    FileIO::SaveWorld(StringW(path.c_str()), StringW(path.c_str()));
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The generated world with the factions, saved once; answers the file's bytes.
const std::string& PreparedFile(std::int64_t factions)
{
    static std::map<std::int64_t, std::string> files;
    static const bool started = [] {
        static Rules::ServerSight rules;
        static Rules::ServerWorld world;
        static Game::ServerRoundServices services;
        Objects::InstallRoundServices(&services);
        Logging::RedirectConsole(&Quiet);
        Bench::Quietly([] {
            Grid::Create0();
            Objects::InitStatics();
        });
        Objects::InstallSightRules(&rules);
        Objects::InstallWorld(&world);
        FileIO::InstallObjectRecords(&FileIO::ServerObjectRecords());
        Objects::GetRuleValues().unitLimitEnabled = false;
        Reflection::Setup();
        Objects::Faction::CreateNexus();
        Objects::Faction::nexus->CreateSight();
        return true;
    }();
    (void)started;
    auto found = files.find(factions);
    if (found != files.end())
        return found->second;

    FileIO::ClearRunningWorld();
    if (factions == 0)
        return files[0] = SavedObjectWorld();
    Testing::GenerateResourcedPlanet();
    // Units on distinct voxels: unit g of the whole set at stack g mod 43562, layer g / 43562.
    std::vector<Kelmites::Kelmite> units(unitsPerFaction);
    for (std::int64_t f = 0; f < factions; ++f) {
        for (std::uint32_t j = 0; j < unitsPerFaction; ++j) {
            const std::uint32_t g = static_cast<std::uint32_t>(f) * unitsPerFaction + j;
            units[j] = Kelmites::Kelmite{};
            units[j].location = Kelmites::Kelmite::Location(Kelmites::CellIdU{g % Grid::fineCellCount, g / Grid::fineCellCount});
            units[j].flags = 0x40;
        }
        auto faction = Kelmites::Faction::CreateFromFile("bench", static_cast<std::uint8_t>(f + 1));
        faction->RestoreUnits(units.data(), units.size());
    }
    // What each faction knows is the world with every faction's units in it, as a running
    // server's snapshot holds it: a copy made before the later factions' units were placed would
    // leave each faction blind to its neighbours, and the load's grid check would measure the
    // rebuild of every sight it then makes.
    for (const std::shared_ptr<Kelmites::Faction>& faction : Kelmites::factions)
        faction->sight->knownWorld.CopyFrom(Grid::world);
    const std::string path = PathFor(factions, "world");
    FileIO::SaveWorld(StringW(path.c_str()), StringW(path.c_str()));
    std::ifstream in(path, std::ios::binary);
    return files[factions] = std::string(std::istreambuf_iterator<char>(in), {});
}

/// Seconds of one plain write (or read) of the bytes.
double PlainSeconds(const std::string& bytes, bool write, const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    if (write) {
        const std::u16string target(path.begin(), path.end()); // the temporary folder's path is ASCII
        const std::u16string temporary = target + u".tmp";
        Platform::File f;
        if (!f.OpenPrivate(temporary.c_str(), temporary.size()))
            return 0;
        std::fwrite(bytes.data(), 1, bytes.size(), f.Get());
        const bool ok = f.FlushToDisk() && f.Close() && Platform::RenameReplace(temporary, target);
        if (!ok)
            return 0;
    } else {
        std::string back(bytes.size(), '\0');
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return 0;
        const std::size_t got = std::fread(back.data(), 1, back.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(got);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, const std::string& bytes, double seconds, double plainSeconds)
{
    const double perRun = seconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["vs_plain"] = perRun > 0 ? plainSeconds / perRun : 0;
}

void BM_WorldSave(benchmark::State& state)
{
    const std::string& bytes = PreparedFile(state.range(0));
    const std::string plain = PathFor(state.range(0), "plain");
    double plainSeconds = 0;
    const StringW path(PathFor(state.range(0), "save").c_str());
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!FileIO::SaveWorld(path, path)) {
            state.SkipWithError("save failed");
            break;
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += t;
        state.SetIterationTime(t);
        plainSeconds += PlainSeconds(bytes, true, plain); // beside each save: the same state of the disk
    }
    Report(state, bytes, seconds, plainSeconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WorldSave)->Arg(0)->Arg(8)->Arg(32)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WorldLoad(benchmark::State& state)
{
    const std::string& bytes = PreparedFile(state.range(0));
    const std::string world = PathFor(state.range(0), "world");
    double plainSeconds = 0;
    const StringW path(world.c_str());
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!FileIO::LoadWorld(path)) {
            state.SkipWithError("load failed");
            break;
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += t;
        state.SetIterationTime(t);
        plainSeconds += PlainSeconds(bytes, false, world);
    }
    Report(state, bytes, seconds, plainSeconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WorldLoad)->Arg(0)->Arg(8)->Arg(32)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
