// Voxel store speed: applying a family delta (worst case, every position its own run; best
// case, one run) against writing the same contents from a flat byte array; building and coding
// the deltas of all 41 families (mode 3, no view) against LZ4 compressing the same delta bytes;
// and carving craters of radius 1 to 5 against testing every voxel of the world.
#include <benchmark/benchmark.h>

#include <lz4.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/elapsed.h"
#include "shared/protocol/family_delta.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using Grid::CellStack;
using Grid::Content;

constexpr std::uint8_t family = 5;
constexpr std::uint32_t positions = 1040 * 32;

using Bench::Seconds;

/// Grids built and a terrain-like world: granite deep down, rock, earth and grass to a surface
/// that rolls with the cell index, a little sand and water, clear above.
void PrepareWorld()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Grid::Setup<5>::Create();
    Grid::Setup<6>::Create();
    Grid::PrepareStores();
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c) {
        const int surface = static_cast<int>((c * 2654435761u) >> 29) - 2; // -2 to 5
        for (int h = -16; h < 16; ++h) {
            std::uint8_t content = Content::Clear;
            if (h < -8)
                content = Content::Granite;
            else if (h < surface - 2)
                content = Content::Rock;
            else if (h < surface)
                content = Content::Earth;
            else if (h == surface)
                content = (c % 17 == 0) ? Content::Sand : Content::Grass;
            else if (h <= 0)
                content = Content::Water;
            Grid::world[c][h + 16] = CellStack::CompactCell{static_cast<std::uint8_t>(c % 97 == 0), content, 0};
        }
    }
}

/// The family's contents written from one byte per position: what a delta without runs costs.
double FlatWriteSeconds(const std::vector<std::uint8_t>& bytes)
{
    Grid::WorldData store;
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const int reps = 200;
    const auto start = Clock::now();
    for (int r = 0; r < reps; ++r) {
        for (std::uint32_t n = 0; n < positions; ++n)
            store[first + n % 1040][static_cast<int>(n / 1040)].content = bytes[n];
        benchmark::DoNotOptimize(store.pointer());
    }
    return Seconds(start) / reps;
}

void ApplyDelta(benchmark::State& state, const Grid::TypeDeltaBlocks& delta, const std::vector<std::uint8_t>& flat)
{
    Grid::WorldData store;
    const double flatSeconds = FlatWriteSeconds(flat);
    const auto start = Clock::now();
    for (auto _ : state) {
        store.ApplyFamilyDelta(family, delta, false);
        benchmark::DoNotOptimize(store.pointer());
    }
    const double perRun = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["runs"] = static_cast<double>(delta.Count());
    state.counters["vs_flat_write"] = flatSeconds / perRun;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * positions);
}

// Every position its own run: 33280 blocks of count 1, alternating Rock and Earth.
void BM_ApplyFamilyDeltaWorst(benchmark::State& state)
{
    PrepareWorld();
    Grid::TypeDeltaBlocks delta(positions);
    std::vector<std::uint8_t> flat(positions);
    for (std::uint32_t n = 0; n < positions; ++n) {
        flat[n] = (n & 1) ? Content::Earth : Content::Rock;
        delta[n] = Grid::TypeDeltaBlock{1, {flat[n]}};
    }
    ApplyDelta(state, delta, flat);
}
BENCHMARK(BM_ApplyFamilyDeltaWorst)->Unit(benchmark::kMicrosecond);

// One run over the whole family.
void BM_ApplyFamilyDeltaBest(benchmark::State& state)
{
    PrepareWorld();
    Grid::TypeDeltaBlocks delta(1);
    delta[0] = Grid::TypeDeltaBlock{positions, {Content::Clear}};
    ApplyDelta(state, delta, std::vector<std::uint8_t>(positions, Content::Clear));
}
BENCHMARK(BM_ApplyFamilyDeltaBest)->Unit(benchmark::kMicrosecond);

/// The delta bytes of every family in mode 3 (content; faction + 1), layer-major, as the builder
/// produces them before coding.
std::vector<std::vector<std::uint8_t>> DeltaBytesOfAllFamilies()
{
    std::vector<std::vector<std::uint8_t>> out;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        const std::uint32_t first = Grid::FineFamilyFirstCell(f);
        const std::uint32_t range = Grid::FineFamilyCellCount(f);
        std::vector<std::uint8_t> types(range * 32), factions(range * 32);
        for (std::uint32_t n = 0; n < range * 32; ++n) {
            const auto& v = Grid::world[first + n % range][static_cast<int>(n / range)];
            types[n] = v.content;
            factions[n] = v.kelmiteFaction ? static_cast<std::uint8_t>(v.kelmiteFaction + 1) : 0;
        }
        out.push_back(std::move(types));
        out.push_back(std::move(factions));
    }
    return out;
}

// Building and run-length coding all 41 families; bytes are the two delta bytes per voxel.
void BM_BuildFamilyDeltaAllFamilies(benchmark::State& state)
{
    PrepareWorld();
    const std::uint64_t bytesPerPass = std::uint64_t{Grid::fineCellCount} * 32 * 2;

    // Baseline: LZ4 over the same delta bytes, family array by family array.
    const auto arrays = DeltaBytesOfAllFamilies();
    std::vector<char> lz4Out(LZ4_compressBound(62784));
    std::uint64_t lz4Bytes = 0;
    const int reps = 20;
    const auto lz4Start = Clock::now();
    for (int r = 0; r < reps; ++r) {
        lz4Bytes = 0;
        for (const auto& a : arrays)
            lz4Bytes += static_cast<std::uint64_t>(LZ4_compress_default(reinterpret_cast<const char*>(a.data()), lz4Out.data(),
                                                                        static_cast<int>(a.size()), static_cast<int>(lz4Out.size())));
    }
    const double lz4Seconds = Seconds(lz4Start) / reps;

    Protocol::WorldDelta delta;
    std::uint64_t runBytes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        runBytes = 0;
        for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
            Protocol::BuildFamilyDelta(nullptr, Grid::world, delta, static_cast<std::uint8_t>(f), true, f == 40,
                                       Protocol::DeltaMode::Mirror);
            runBytes += (delta.types.Count() + delta.factions.Count()) * sizeof(Grid::TypeDeltaBlock);
        }
    }
    const double perPass = Seconds(start) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerPass));
    state.counters["MB/s"] = static_cast<double>(bytesPerPass) / perPass / 1e6;
    state.counters["lz4_MB/s"] = static_cast<double>(bytesPerPass) / lz4Seconds / 1e6;
    state.counters["vs_lz4_speed"] = lz4Seconds / perPass;
    state.counters["run_bytes"] = static_cast<double>(runBytes);
    state.counters["lz4_bytes"] = static_cast<double>(lz4Bytes);
    state.counters["vs_lz4_size"] = static_cast<double>(runBytes) / static_cast<double>(lz4Bytes);
}
BENCHMARK(BM_BuildFamilyDeltaAllFamilies)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Baseline of a crater: every voxel of the world tested against the ball, no pruning.
double BruteCarveSeconds(const GridSetup<6>::CellIdI& at, float r)
{
    const auto centre = Grid::FineDirection(at.stackID) * (40.0f + 0.7f * (static_cast<float>(at.height) + 0.5f));
    std::uint64_t inside = 0;
    const auto start = Clock::now();
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c) {
        const auto d = Grid::FineDirection(c);
        for (int h = -16; h < 16; ++h)
            inside += Math::LengthSquared(centre - d * (40.0f + 0.7f * static_cast<float>(h))) < r * r;
    }
    benchmark::DoNotOptimize(inside);
    return Seconds(start);
}

// A crater of radius 1 to 5 in rock; the world is restored between runs outside the timing.
void BM_CarveCrater(benchmark::State& state)
{
    PrepareWorld();
    const float radius = static_cast<float>(state.range(0));
    const GridSetup<6>::CellIdI at{20000, -4};
    Grid::WorldData saved;
    saved.CopyFrom(Grid::world);
    const double bruteSeconds = BruteCarveSeconds(at, radius);
    double timed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Grid::CarveCrater(at, radius, 1.0f);
        timed += Seconds(start);
        state.PauseTiming();
        Grid::world.CopyFrom(saved);
        state.ResumeTiming();
    }
    state.counters["vs_brute_force"] = bruteSeconds / (timed / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CarveCrater)->DenseRange(1, 5)->Unit(benchmark::kMicrosecond);

} // namespace
