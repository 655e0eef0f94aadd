// Mirror update cost of the round's replay: one driver step with 10^3 and 10^4 primitives due at
// once, and applying states to 10^2 and 10^3 foreign vehicles and to 10 and 100 own vehicles with
// five queued moves each, each against a plain baseline measured in the same run
// (vs_* = baseline time / timed time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/elapsed.h"
#include "bench/quiet.h"
#include "client/components/animation/applyState.h"
#include "client/components/animation/driver.h"
#include "client/components/animation/sequencer.h"
#include "client/components/animation/taskMerge.h"
#include "client/mirror/entities.h"
#include "client/mirror/factions.h"
#include "client/mirror/mirrorWorld.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/startup.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bench::Seconds;
using Cell = GridSetup<5>::CellIdI;
using Task = Objects::MobileEntity::Task;

// Lives at namespace scope because Prepare hands its address to InstallWorld, and the benchmarks
// go on using that world after Prepare returns.
Client::MirrorWorld mirror;

/// Grids, object model, the client's world and its own faction, once.
void Prepare()
{
    // The static's initialiser runs the setup on the first call only, so each benchmark can call
    // Prepare at its start and later calls cost nothing.
    static const bool done = [] {
        Bench::Quietly([] {
            Logging::Stop();
            Grid::Create0();
            Objects::InitStatics();
            Objects::vehicleGrid.Create();
            Objects::structureGrid.Create();
        });
        Objects::InstallWorld(&mirror);
        TUniqueID own{};
        // The own id has its 1 in byte 1, the foreign faction in Vehicles has 0x77 in byte 0, so
        // the two ids differ and GetOrCreateFaction is asked for two separate factions.
        own.bytes[1] = 1;
        Client::SetOwnFaction(Client::GetOrCreateFaction(own, Client::plainFaction));
        RuntimeConfig::phase.store(RuntimeConfig::Phase::AnimationPhase);
        return true;
    }();
    (void)done;
}

// The tag fills byte 0 and i bytes 1 to 4 in the machine's byte order, the rest stays zero. Ids
// are unique within one tag, and the tags 0x41 and 0x42 keep foreign and own vehicles apart. Two
// calls with the same tag give the same ids again.
TUniqueID IdOf(std::uint32_t i, std::uint8_t tag)
{
    TUniqueID id{};
    id.bytes[0] = tag;
    std::memcpy(&id.bytes[1], &i, sizeof i);
    return id;
}

/// n vehicles of faction on cells 0, 7, 14, ...
std::vector<std::shared_ptr<Objects::MobileEntity>> Vehicles(std::uint32_t n, bool own, std::uint8_t tag)
{
    // Each run starts from a flushed scene, since the run before it with the same tag spawned
    // vehicles under the same ids and on the same cells.
    Objects::FlushScene();
    const auto& parts = Objects::Component::GetCatalogue();
    TUniqueID other{};
    other.bytes[0] = 0x77;
    // OwnFaction is set in Prepare, so Prepare has to run before this.
    const auto faction = own ? Client::OwnFaction() : Client::GetOrCreateFaction(other, Client::plainFaction);
    std::vector<std::shared_ptr<Objects::MobileEntity>> out;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Cells stay distinct up to 1556 vehicles: 1556 * 7 = 10892 wraps to cell 0. The largest
        // run, 1000 vehicles, ends at 999 * 7 = 6993.
        auto e = Client::SpawnVehicle(faction, IdOf(i, tag), Cell{i * 7 % 10892, 0}, parts.vehicleBases[0]->id,
                                      parts.turrets[1]->id, true, own);
        // The cast yields null for anything that is not a MobileEntity; callers dereference the
        // entries without a check.
        out.push_back(std::dynamic_pointer_cast<Objects::MobileEntity>(e));
    }
    return out;
}

// One driver step with n zero-length primitives due at distinct times, in reverse order;
// baseline: the same primitives' start times sorted and the primitives copied once.
void BM_UpdateDue(benchmark::State& state)
{
    Prepare();
    const auto n = static_cast<std::uint64_t>(state.range(0));
    // A single one-entry delta list is shared by all n primitives, so filling the source allocates
    // no list per primitive.
    auto deltas = std::make_shared<Animation::Primitive::DeltaList>(1);
    deltas->back().family.value = 3;
    std::vector<Animation::Primitive> source(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        source[i].kind = Animation::Primitive::WorldDelta;
        source[i].deltas = deltas;
        // Equal min and max make the length zero. With n = 1000 the times fall from 0.05 at i = 0
        // to 0.00005 at i = 999, so the input is in exactly the opposite of due order and no time
        // is 0.
        source[i].time.min = source[i].time.max = 0.05f * static_cast<float>(n - i) / static_cast<float>(n);
    }
    const int reps = 10;
    const auto flatStart = Clock::now();
    for (int r = 0; r < reps; ++r) {
        std::vector<std::pair<float, std::uint64_t>> order(n);
        for (std::uint64_t i = 0; i < n; ++i)
            order[i] = {source[i].time.min, i};
        // Pairs compare by time first and by index second, so the index carried along finds the
        // primitive again after the sort.
        std::stable_sort(order.begin(), order.end());
        std::vector<Animation::Primitive> copy;
        // Reserving first keeps regrowth of the vector out of the baseline.
        copy.reserve(n);
        for (const auto& o : order)
            copy.push_back(source[o.second]);
        benchmark::DoNotOptimize(copy.data());
    }
    const double flat = Seconds(flatStart) / reps;
    double spent = 0.0;
    for (auto _ : state) {
        // Update uses up what was appended, so every iteration resets and refills the sequencer.
        // Both happen before the clock starts and stay out of the reported time.
        Animation::ResetSequencer();
        for (const Animation::Primitive& p : source)
            Animation::pending().Append(p);
        const auto start = Clock::now();
        Animation::Update();
        const double s = Seconds(start);
        spent += s;
        state.SetIterationTime(s);
    }
    // Baseline over mean step time: a baseline of 2 ms against a step of 4 ms gives 0.5, so higher
    // is better.
    state.counters["vs_sort_copy"] = flat / (spent / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_UpdateDue)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseManualTime();

// A state for each of n foreign vehicles, health changed, location kept; baseline: the health
// set directly.
void BM_ApplyStateForeign(benchmark::State& state)
{
    Prepare();
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto units = Vehicles(n, false, 0x41);
    std::vector<Protocol::MobileState> states(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        states[i].state.id.value = units[i]->id;
        states[i].state.location = units[i]->location;
    }
    const int reps = 20;
    const auto flatStart = Clock::now();
    for (int r = 0; r < reps; ++r)
        for (std::uint32_t i = 0; i < n; ++i) {
            units[i]->health = static_cast<std::int32_t>(r + 1);
            benchmark::DoNotOptimize(units[i]->health);
        }
    const double flat = Seconds(flatStart) / reps;
    // The baseline leaves health at 20 and the first pass sends 2, then 3, 4 and so on, so no pass
    // repeats the value sent just before it.
    std::uint32_t health = 1;
    const auto start = Clock::now();
    for (auto _ : state) {
        ++health;
        for (std::uint32_t i = 0; i < n; ++i) {
            states[i].state.health.value = health;
            Animation::ApplyState(units[i], states[i], false, false);
        }
    }
    const double perPass = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["vs_plain_set"] = flat / perPass;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_ApplyStateForeign)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A state for each of n own vehicles carrying the same five move tasks the vehicle has queued
// (each pair merged, the local routes kept); baseline: the five received tasks decoded only.
void BM_ApplyStateOwn(benchmark::State& state)
{
    Prepare();
    // This stub accepts every task without searching a route, which keeps route search out of the
    // timing. It is global state, so it is taken out again at the end.
    Animation::taskRouter() = [](Task&, const Cell&, Objects::MobileEntity&, std::int32_t) { return true; };
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto units = Vehicles(n, true, 0x42);
    std::vector<Protocol::MobileState> states(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        Protocol::MobileState& s = states[i];
        s.state.id.value = units[i]->id;
        s.state.location = units[i]->location;
        Protocol::MyMobileEntity& owner = s.ownerPart.Select<1>();
        owner.tasks.SetSize(5);
        for (std::uint32_t k = 0; k < 5; ++k) {
            // The targets are the five cells after the vehicle's own: vehicle 2 stands on 14 and
            // gets 15 to 19, short of vehicle 3 on 21.
            const Cell focus{(i * 7 + k + 1) % 10892, 0};
            Protocol::MobileTask& t = owner.tasks[k];
            t.type.value = Task::Move;
            t.name = "Move To";
            t.focus.SetSize(1);
            t.focus[0] = focus;
            Task local;
            // The queued task is decoded from the very message task that is applied later, so the
            // two correspond. Only the queued copy then gets a path node.
            Animation::DecodeTask(units[i], t, local);
            local.path.Append(Objects::PathNode{focus, 1});
            units[i]->AppendTask(local);
        }
    }
    const int reps = 20;
    const auto flatStart = Clock::now();
    for (int r = 0; r < reps; ++r)
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t k = 0; k < 5; ++k) {
                // A fresh Task per decode keeps earlier contents from carrying over; 100 vehicles
                // make 500 decodes per pass.
                Task t;
                Animation::DecodeTask(units[i], states[i].ownerPart.Get<1>().tasks[k], t);
                benchmark::DoNotOptimize(t.focus.Count());
            }
    const double flat = Seconds(flatStart) / reps;
    const auto start = Clock::now();
    // The states never change between iterations, so each pass meets the queues the previous one
    // left.
    for (auto _ : state)
        for (std::uint32_t i = 0; i < n; ++i)
            Animation::ApplyState(units[i], states[i], false, false);
    const double perPass = Seconds(start) / static_cast<double>(state.iterations());
    state.counters["vs_decode_only"] = flat / perPass;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
    Animation::taskRouter() = nullptr;
}
BENCHMARK(BM_ApplyStateOwn)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
