// Entity registry speed: insertion, lookup and removal of 10^5 entities by id, each beside the
// same work on a std::map from id to entity measured in the same run. Every benchmark reports
// "vs_std_map", its mean time per pass divided by the map's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "shared/objects/idMap.h"
#include "shared/objects/worldEntity.h"

namespace {

// One pass handles this many entities, and BM_Pass multiplies the iteration count by it to report
// items, so 10 iterations count as 1,000,000 items.
constexpr std::size_t entityCount = 100000;

/// The least a world entity must answer.
class BenchEntity : public Objects::WorldEntity {
public:
    using WorldEntity::WorldEntity;
    StringTemplate<char> GetTypeName() const override { return "Bench"; }
    std::uint8_t GetTypeCode() const override { return Objects::TypeCode::Connector; }
    void UpdateSystem() override {}
    std::int32_t GetCost() const override { return 0; }
    std::shared_ptr<Objects::WorldEntity> Instantiate(const std::shared_ptr<Objects::Faction>& o,
                                                      const GridSetup<5>::CellIdI& at, float) const override
    {
        return std::make_shared<BenchEntity>(o, at);
    }
    bool DirectTo(std::int32_t, ArrayRef<GridSetup<5>::CellIdI>, bool, bool) override { return false; }
};

/// 10^5 entities with fresh random ids, made once.
const std::vector<std::shared_ptr<Objects::WorldEntity>>& Entities()
{
    // The lambda runs on the first call only, so registry and map passes see the same ids in the
    // same order. This vector keeps a reference to every entity, so erasing one from a container
    // never destroys it inside a timed loop.
    static const std::vector<std::shared_ptr<Objects::WorldEntity>> entities = [] {
        std::vector<std::shared_ptr<Objects::WorldEntity>> v;
        for (std::size_t i = 0; i < entityCount; ++i)
            v.push_back(std::make_shared<BenchEntity>(nullptr, GridSetup<5>::CellIdI{0, 0}));
        return v;
    }();
    return entities;
}

// Orders ids by their 16 raw bytes as unsigned values, first difference deciding: 00 FF... sorts
// before 01 00.... Equal ids compare false both ways, which the map takes as the same key.
struct IdLess {
    bool operator()(const TUniqueID& a, const TUniqueID& b) const { return std::memcmp(a.bytes, b.bytes, 16) < 0; }
};
using StdMap = std::map<TUniqueID, std::shared_ptr<Objects::WorldEntity>, IdLess>;

using Clock = std::chrono::steady_clock;
using Bench::Seconds;

enum class Work { Insert, Find, Erase };

/// One pass of work over every entity on the registry (filled first for Find and Erase).
double RegistryPass(Work work)
{
    // Fetched before the clock starts, so the first call's construction of the entities is not
    // timed.
    const auto& entities = Entities();
    Objects::EntityRegistry registry;
    // Find and Erase need a full registry; filling it ahead of the clock leaves only their own
    // work in the result.
    if (work != Work::Insert)
        for (const auto& e : entities)
            registry.SetNew(e->id, e);
    const auto start = Clock::now();
    // Sums the outcome of every call; handing it to DoNotOptimize below keeps the compiler from
    // dropping work whose result is otherwise unused.
    std::size_t n = 0;
    for (const auto& e : entities) {
        if (work == Work::Insert)
            n += registry.SetNew(e->id, e);
        else if (work == Work::Find)
            n += registry.Get(e->id) != nullptr;
        else
            n += registry.Unset(e->id);
    }
    // Read before the return destroys the registry, so its teardown is not counted.
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(n);
    return seconds;
}

/// The same pass on a std::map.
double MapPass(Work work)
{
    const auto& entities = Entities();
    StdMap map;
    if (work != Work::Insert)
        for (const auto& e : entities)
            map.emplace(e->id, e);
    const auto start = Clock::now();
    std::size_t n = 0;
    for (const auto& e : entities) {
        if (work == Work::Insert)
            n += map.emplace(e->id, e).second;
        else if (work == Work::Find) {
            const auto it = map.find(e->id);
            // The extra null test mirrors the comparison on Get's result in RegistryPass, keeping
            // the work per lookup alike.
            n += it != map.end() && it->second != nullptr;
        } else
            n += map.erase(e->id);
    }
    const double seconds = Seconds(start);
    benchmark::DoNotOptimize(n);
    return seconds;
}

template <Work work, bool onMap> void BM_Pass(benchmark::State& state)
{
    // Sums the seconds of whichever container onMap selects. In the StdMap variants that is the
    // map itself, so their ratio should lie near 1 and its distance from 1 shows the noise.
    double ours = 0;
    for (auto _ : state) {
        const double seconds = onMap ? MapPass(work) : RegistryPass(work);
        // Manual timing needs this call in each iteration; it passes on the loop's time without
        // the filling.
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    double baseline = 0;
    constexpr int baselineRuns = 5;
    for (int i = 0; i < baselineRuns; ++i)
        baseline += MapPass(work);
    baseline /= baselineRuns;
    // Below 1 means faster than the map: a mean of 12 ms against a baseline of 20 ms gives 0.6.
    state.counters["vs_std_map"] = ours / baseline;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entityCount));
}

BENCHMARK_TEMPLATE(BM_Pass, Work::Insert, false)->Name("Registry/Insert")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pass, Work::Insert, true)->Name("StdMap/Insert")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pass, Work::Find, false)->Name("Registry/Find")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pass, Work::Find, true)->Name("StdMap/Find")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pass, Work::Erase, false)->Name("Registry/Erase")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pass, Work::Erase, true)->Name("StdMap/Erase")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
