// Cost of the worker pool: execute overhead per run and per block, and the speed-up of a
// CPU-bound operator over 1, 2, 4 and 8 workers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "bench/pools.h"
#include "include/general/parallel_loop.h"

namespace {

using Bench::PoolOf;

/// Does nothing: what remains is the hand-out and the final token.
struct EmptyOperator : System::ParallelLoop::Operator {
    void operator()(std::uint64_t, std::uint64_t, std::uint64_t) override {}
};

/// A fixed amount of floating-point work per index.
struct BusyOperator : System::ParallelLoop::Operator {
    std::vector<double>* out = nullptr;
    void operator()(std::uint64_t first, std::uint64_t end, std::uint64_t) override
    {
        for (std::uint64_t i = first; i < end; ++i) {
            double x = static_cast<double>(i) * 1e-3;
            for (int k = 0; k < 200; ++k)
                x = std::sqrt(x * x + 1.0) * 0.5;
            (*out)[i] = x;
        }
    }
};

// Run overhead: an empty operator over `blocks` blocks on a pool of all processors.
void BM_ExecuteOverhead(benchmark::State& state)
{
    const std::uint64_t blocks = static_cast<std::uint64_t>(state.range(0));
    System::ParallelLoop& pool = PoolOf(System::ParallelLoop::DefaultWorkerCount());
    EmptyOperator op;
    for (auto _ : state)
        pool.execute(&op, blocks * System::ParallelLoop::defaultBlockSize);
    state.counters["per_run"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_block"] = benchmark::Counter(static_cast<double>(state.iterations() * blocks),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["workers"] = static_cast<double>(pool.WorkerCount());
}
BENCHMARK(BM_ExecuteOverhead)->Arg(1)->Arg(2)->Arg(16)->Arg(256)->Arg(4096)->UseRealTime();

// Speed-up: the same CPU-bound run on 1, 2, 4 and 8 workers; "speedup" is against 1 worker.
void BM_CpuBoundSpeedup(benchmark::State& state)
{
    const std::uint64_t workers = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t n = 64 * 512;
    std::vector<double> out(n);
    BusyOperator op;
    op.out = &out;
    static double oneWorkerSeconds = 0;
    if (oneWorkerSeconds == 0) {
        System::ParallelLoop& single = PoolOf(1);
        auto start = std::chrono::steady_clock::now();
        const int reps = 5;
        for (int r = 0; r < reps; ++r)
            single.execute(&op, n);
        oneWorkerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
    }
    System::ParallelLoop& pool = PoolOf(workers);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pool.execute(&op, n);
        benchmark::DoNotOptimize(out.data());
    }
    const double perRun =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.counters["speedup"] = oneWorkerSeconds / perRun;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_CpuBoundSpeedup)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
