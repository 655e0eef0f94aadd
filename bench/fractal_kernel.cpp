// Cost of the fractal kernel per segment: generate + computeNormals on an 8385-vertex field (and
// a 2145-vertex one) with 0, 10 and 100 craters, scalar against four-wide. "vs_scalar" is the
// four-wide time over the scalar time measured in the same run. The passes run on the process's
// worker pool: set NUMBER_OF_PROCESSORS to 1, 2 or 8 to compare worker counts ("workers").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "bench/elapsed.h"
#include "include/fractal/surface/kernel.h"
#include "include/general/parallel_loop.h"
#include "tests/support/fractal/planet_body.h"

namespace {

/// A refined root with one built child, ready for repeated generation of that child.
template <unsigned E> struct Scene {
    FractalTest::BasicPlanetBody<E> planet;
    Fractal::SurfaceSegment* child = nullptr;

    explicit Scene(int craters)
    {
        Fractal::SurfaceSegment& root = *planet.roots[0];
        for (int i = 0; i < craters; ++i) {
            const float a = 0.1f * float(i);
            root.craters.Append(Fractal::TCrater{{0, 1, 0}, {100.0f * std::cos(a), 990, 100.0f * std::sin(a)},
                                                 150.0f + float(i % 7) * 20.0f, 0.02f});
        }
        FractalTest::BasicPlanetBody<E>::MarkMerged(root);
        root.createChildren();
        child = root.c0;
    }

    void Run()
    {
        Fractal::Kernel::generate(*child, planet.body.params, planet.full.map);
        Fractal::Kernel::computeNormals(*child, planet.full.map);
    }
};

template <unsigned E> double SecondsPerRun(Scene<E>& scene, Fractal::Kernel::Mode mode, int reps)
{
    const Fractal::Kernel::Mode previous = Fractal::Kernel::SetMode(mode);
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r)
        scene.Run();
    Fractal::Kernel::SetMode(previous);
    return Bench::Seconds(start) / reps;
}

template <unsigned E> void BM_GenerateAndNormals(benchmark::State& state)
{
    const int craters = static_cast<int>(state.range(0));
    const auto mode = state.range(1) ? Fractal::Kernel::Mode::Sse : Fractal::Kernel::Mode::Scalar;
    static std::map<int, std::unique_ptr<Scene<E>>> scenes;
    auto& scene = scenes[craters];
    if (!scene)
        scene = std::make_unique<Scene<E>>(craters);
    const double scalar = SecondsPerRun(*scene, Fractal::Kernel::Mode::Scalar, 10);
    const Fractal::Kernel::Mode previous = Fractal::Kernel::SetMode(mode);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        scene->Run();
        benchmark::DoNotOptimize(scene->child->vertex_field.pointer());
    }
    const double perRun = Bench::Seconds(start) / static_cast<double>(state.iterations());
    Fractal::Kernel::SetMode(previous);
    state.counters["vs_scalar"] = perRun / scalar;
    state.counters["vertices"] = static_cast<double>(scene->planet.full.map.vertex_count);
    state.counters["workers"] = static_cast<double>(System::ParallelLoop::DefaultWorkerCount());
}

BENCHMARK_TEMPLATE(BM_GenerateAndNormals, 7)
    ->ArgsProduct({{0, 10, 100}, {0, 1}})
    ->ArgNames({"craters", "sse"})
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_GenerateAndNormals, 6)
    ->ArgsProduct({{0, 10, 100}, {0, 1}})
    ->ArgNames({"craters", "sse"})
    ->UseRealTime();

} // namespace
