// Mirror update cost on the client: the family export for the logic link (serial and on the
// pool), Kelmite unit chunks, a coverage update and applying family deltas, each at two sizes,
// each against a flat baseline measured in the same run (vs_* = baseline time / timed time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/elapsed.h"
#include "bench/quiet.h"
#include "client/mirror/exportFamily.h"
#include "client/mirror/factions.h"
#include "client/mirror/gridMirror.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/objectModel.h"
#include "shared/protocol/family_delta.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bench::Seconds;
using Grid::Content;

/// Grids, a layered world with a sprinkle of Kelmite, the Fuel resource and one Kelmite faction.
Kelmites::Faction& Prepare()
{
    static Kelmites::Faction* faction = [] {
        Bench::Quietly([] {
            Grid::Setup<5>::Create();
            Grid::Setup<6>::Create();
            Grid::PrepareStores();
            Objects::FlushScene();
        });
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (int h = 0; h < 32; ++h) {
                const int surface = 14 + static_cast<int>((c * 2654435761u) >> 30);
                std::uint8_t content = h < 6 ? Content::Granite : h < surface ? Content::Rock : Content::Clear;
                std::uint8_t kelmite = 0;
                if (h == surface && c % 13 == 0) {
                    content = Content::Kelmite;
                    kelmite = 2;
                }
                Grid::world[c][h] = Grid::CellStack::CompactCell{kelmite, content, 0};
            }
        if (!Grid::Resource::Find("Fuel"))
            Grid::RegisterResource("Fuel", ';', 0.5f, 0.5f, 0.5f, 0);
        TUniqueID id{};
        id.bytes[0] = 7;
        return &static_cast<Kelmites::Faction&>(*Client::GetOrCreateFaction(id, 2));
    }();
    return *faction;
}

/// The voxel bytes of the first families read into two flat arrays: the export without packing.
double FlatReadSeconds(unsigned families)
{
    std::vector<std::uint8_t> a(62784);
    std::vector<std::uint8_t> b(62784);
    const int reps = 5;
    const auto start = Clock::now();
    for (int r = 0; r < reps; ++r)
        for (unsigned f = 0; f < families; ++f) {
            const std::uint32_t first = Grid::FineFamilyFirstCell(f);
            const std::uint32_t count = Grid::FineFamilyCellCount(f);
            for (std::uint32_t i = 0; i < count * 32; ++i) {
                const auto& v = Grid::world[first + i % count][static_cast<int>(i / count)];
                a[i] = v.content;
                b[i] = v.kelmiteFaction ? static_cast<std::uint8_t>(v.kelmiteFaction + 1) : 0;
            }
            benchmark::DoNotOptimize(a.data());
            benchmark::DoNotOptimize(b.data());
        }
    return Seconds(start) / reps;
}

void Export(benchmark::State& state, bool parallel)
{
    Prepare();
    const auto families = static_cast<unsigned>(state.range(0));
    const double flat = FlatReadSeconds(families);
    Protocol::WorldDelta delta;
    const auto start = Clock::now();
    for (auto _ : state)
        for (unsigned f = 0; f < families; ++f)
            Client::ExportFamily(Grid::world, delta, static_cast<std::uint8_t>(f), parallel);
    const double perPass = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["vs_flat_read"] = flat / perPass;
}

// Families 0 to n - 1 exported on the caller.
void BM_ExportFamiliesSerial(benchmark::State& state) { Export(state, false); }
BENCHMARK(BM_ExportFamiliesSerial)->Arg(10)->Arg(41)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the voxel pass on the worker pool.
void BM_ExportFamiliesParallel(benchmark::State& state) { Export(state, true); }
BENCHMARK(BM_ExportFamiliesParallel)->Arg(10)->Arg(41)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Two chunks of n records at distinct voxels, the first flagged first.
std::vector<Protocol::KelmiteChunk> Chunks(std::uint32_t n)
{
    std::vector<Protocol::KelmiteChunk> chunks(2);
    for (std::uint32_t k = 0; k < 2; ++k) {
        chunks[k].flags = k == 0 ? Protocol::KelmiteChunk::firstChunk : 0;
        chunks[k].states.SetSize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t u = k * n + i;
            chunks[k].states[i].location = (u * 7 % Grid::fineCellCount) << 8 | (u * 7 / Grid::fineCellCount);
            chunks[k].states[i].energy = static_cast<std::uint8_t>(u);
        }
    }
    return chunks;
}

// Two chunks of n records each replacing a faction's units; baseline: the records copied into
// a plain unit list, no map.
void BM_KelmiteChunks(benchmark::State& state)
{
    Kelmites::Faction& faction = Prepare();
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto chunks = Chunks(n);
    std::vector<Kelmites::Kelmite> plain;
    const int reps = 20;
    const auto flatStart = Clock::now();
    for (int r = 0; r < reps; ++r) {
        plain.clear();
        for (const auto& c : chunks)
            for (std::uint64_t i = 0; i < c.states.Count(); ++i) {
                Kelmites::Kelmite k{};
                k.location = c.states[i].location;
                k.energy = c.states[i].energy;
                plain.push_back(k);
            }
        benchmark::DoNotOptimize(plain.data());
    }
    const double flat = Seconds(flatStart) / reps;
    const auto start = Clock::now();
    for (auto _ : state)
        for (const auto& c : chunks)
            Client::ApplyKelmiteChunk(faction, c);
    const double perPass = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["vs_plain_copy"] = flat / perPass;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * n);
}
BENCHMARK(BM_KelmiteChunks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A coverage update of n cells (10892: the whole grid); baseline: the coverage bytes written
// without checks or family marks.
void BM_CoverageUpdate(benchmark::State& state)
{
    Prepare();
    const auto n = static_cast<std::uint32_t>(state.range(0));
    std::vector<Grid::TCellResourceCoverage> cells(n);
    for (std::uint32_t i = 0; i < n; ++i)
        cells[i] = {i * (10892 / n), static_cast<std::uint8_t>(i % 5)};
    Grid::Resource& fuel = Grid::Resource::Require(';');
    const int reps = 200;
    const auto flatStart = Clock::now();
    for (int r = 0; r < reps; ++r) {
        for (const auto& c : cells)
            fuel.coverage[c.stackID] = c.coverage;
        benchmark::DoNotOptimize(fuel.coverage);
    }
    const double flat = Seconds(flatStart) / reps;
    const auto start = Clock::now();
    for (auto _ : state)
        Client::UpdateResourceMap(';', cells.data(), n);
    const double perPass = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["vs_plain_write"] = flat / perPass;
}
BENCHMARK(BM_CoverageUpdate)->Arg(1089)->Arg(10892)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Applying the received deltas of the first n families to the mirror; baseline: the same
// contents written from flat byte arrays.
void BM_ApplyFamilyDeltas(benchmark::State& state)
{
    Prepare();
    const auto families = static_cast<unsigned>(state.range(0));
    std::vector<Protocol::WorldDelta> deltas(families);
    for (unsigned f = 0; f < families; ++f)
        Client::ExportFamily(Grid::world, deltas[f], static_cast<std::uint8_t>(f), false);
    const double flat = FlatReadSeconds(families); // one flat pass over the same voxels
    Grid::WorldData store;
    const auto start = Clock::now();
    for (auto _ : state)
        for (unsigned f = 0; f < families; ++f)
            store.TryApplyFamilyDelta(static_cast<std::uint8_t>(f), deltas[f].types, false);
    const double perPass = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["vs_flat_pass"] = flat / perPass;
}
BENCHMARK(BM_ApplyFamilyDeltas)->Arg(10)->Arg(41)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
