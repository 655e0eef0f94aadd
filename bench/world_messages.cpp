// Handler cost per world message on the client: 10^5 animated states of 5000 entities at 50
// times (each entity's state at a time rewritten 20 times), the pending queue's joins found
// through its indexes against the scan of the queue (measured once in the same run, vs_scan =
// scan time / indexed time), and the 41 full family deltas of a login applied at once and
// queued for the replay, against the voxel store's own apply (vs_plain_apply).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/elapsed.h"
#include "bench/quiet.h"
#include "client/components/animation/driver.h"
#include "client/components/animation/schedule.h"
#include "client/components/animation/sequencer.h"
#include "client/mirror/mirrorWorld.h"
#include "shared/objects/objectModel.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/support/client/worldHandlerScene.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bench::Seconds;

constexpr std::uint32_t stateCount = 100000;
constexpr std::uint32_t entityCount = 5000;
constexpr std::uint32_t timeCount = 50;
constexpr unsigned familyCount = 41;

Client::MirrorWorld mirror;

using Scene = ClientTest::WorldHandlerScene;

Scene& Prepare()
{
    static Scene* scene = [] {
        Bench::Quietly([] {
            Logging::Stop();
            Grid::Create0();
            Objects::InitStatics();
            Grid::PrepareStores();
        });
        Objects::InstallWorld(&mirror);
        return new Scene;
    }();
    return *scene;
}

/// State i: entity i mod 5000 at time (i mod 50) / 50, so every entity's state at each of its
/// times arrives 20 times.
std::vector<Protocol::MobileState> States()
{
    std::vector<Protocol::MobileState> out(stateCount);
    for (std::uint32_t i = 0; i < stateCount; ++i) {
        Protocol::MobileState& s = out[i];
        const std::uint32_t e = i % entityCount;
        s.state.id.value.bytes[0] = 0x5E;
        std::memcpy(&s.state.id.value.bytes[1], &e, sizeof e);
        s.state.timestamp.time.value = static_cast<float>(i % timeCount) / static_cast<float>(timeCount);
        s.state.health.value = i;
    }
    return out;
}

/// Seconds for every state through the handler, the queue empty at the start.
double Feed(Scene& scene, std::vector<Protocol::MobileState>& states, Animation::Lookup lookup)
{
    Animation::ResetReplay();
    Animation::lookup() = lookup;
    const auto start = Clock::now();
    for (Protocol::MobileState& s : states)
        scene.handlers.OnMobileState(s);
    const double spent = Seconds(start);
    Animation::lookup() = Animation::Lookup::Indexed;
    return spent;
}

void BM_AnimatedStates(benchmark::State& state)
{
    Scene& scene = Prepare();
    std::vector<Protocol::MobileState> states = States();
    const double scan = Feed(scene, states, Animation::Lookup::Scan);
    double spent = 0.0;
    for (auto _ : state) {
        const double s = Feed(scene, states, Animation::Lookup::Indexed);
        spent += s;
        state.SetIterationTime(s);
    }
    benchmark::DoNotOptimize(Animation::pending().Count());
    state.counters["vs_scan"] = scan / (spent / static_cast<double>(state.iterations()));
    state.counters["ns_per_message"] = spent / static_cast<double>(state.iterations()) / stateCount * 1e9;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * stateCount);
    Animation::ResetReplay();
}
BENCHMARK(BM_AnimatedStates)->Unit(benchmark::kMillisecond)->UseManualTime();

/// A full delta of each family: one run per layer, Granite low, Rock in the middle, Clear above.
std::vector<Protocol::WorldDelta> FullDeltas(bool immediate)
{
    std::vector<Protocol::WorldDelta> out(familyCount);
    for (unsigned f = 0; f < familyCount; ++f) {
        Protocol::WorldDelta& d = out[f];
        d.timestamp.flag.value = immediate;
        d.timestamp.time.value = 0.5f;
        d.family.value = static_cast<unsigned char>(f);
        d.types.SetSize(Grid::CellStack::Range);
        for (int h = 0; h < Grid::CellStack::Range; ++h) {
            d.types[h].count = Grid::FineFamilyCellCount(f);
            d.types[h].value.code = h < 6 ? Grid::Content::Granite : h < 14 ? Grid::Content::Rock : Grid::Content::Clear;
        }
    }
    return out;
}

/// Seconds per pass of the voxel store's own apply of the same deltas (the mean of 20 passes).
double PlainApply(const std::vector<Protocol::WorldDelta>& deltas)
{
    constexpr int passes = 20;
    const auto start = Clock::now();
    for (int i = 0; i < passes; ++i)
        for (const Protocol::WorldDelta& d : deltas)
            Grid::world.ApplyFamilyDelta(d.family.value, d.types, true);
    return Seconds(start) / passes;
}

void BM_FullFamilyDeltas(benchmark::State& state)
{
    Scene& scene = Prepare();
    const bool immediate = state.range(0) != 0;
    const std::vector<Protocol::WorldDelta> made = FullDeltas(immediate);
    const double flat = PlainApply(made);
    double spent = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Protocol::WorldDelta> deltas = made; // the handlers move the runs out when queuing
        Animation::ResetReplay();
        state.ResumeTiming();
        const auto start = Clock::now();
        for (Protocol::WorldDelta& d : deltas)
            scene.handlers.OnWorldDelta(d);
        spent += Seconds(start);
    }
    const double perPass = spent / static_cast<double>(state.iterations());
    state.counters["vs_plain_apply"] = flat / perPass;
    state.counters["us_per_message"] = perPass / familyCount * 1e6;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * familyCount);
    state.SetLabel(immediate ? "immediate" : "animated");
    Animation::ResetReplay();
}
BENCHMARK(BM_FullFamilyDeltas)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
