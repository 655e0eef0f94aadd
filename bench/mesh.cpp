// Mesh converter containers and geometry: the writer's vertex tree (inserts and iteration of 10^5
// and 10^6 points, a fifth of them repeated) against std::set with the same tolerant comparator,
// the reader's vertex pool of grid coordinates against std::unordered_map with the same hash, and
// ear clipping of convex polygons of 8, 64 and 200 corners, and the refusal of star-shaped ones,
// against the fan split of the same polygon (what the reader falls back to). Each counter vs_* is our time over the
// baseline's, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include "bench/elapsed.h"
#include "include/geometry/converter/binary_tree.h"
#include "include/geometry/converter/mesh.h"
#include "include/geometry/converter/obj_types.h"

namespace {

using Bench::Seconds;
using Clock = std::chrono::steady_clock;
using Converter::IndexedPoolVertex;
using Tree = List::BinaryTree<IndexedPoolVertex, List::OperatorSort>;

struct Less {
    bool operator()(const IndexedPoolVertex& a, const IndexedPoolVertex& b) const { return a.Compare(b) < 0; }
};

std::vector<IndexedPoolVertex> Points(std::size_t n)
{
    std::mt19937 rng(14);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    std::vector<IndexedPoolVertex> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 5 == 4 && i > 0) {
            points.push_back(points[rng() % i]); // shared corners of neighbouring faces
            continue;
        }
        points.push_back(IndexedPoolVertex{coordinate(rng), coordinate(rng), coordinate(rng)});
    }
    return points;
}

double SetInsertSeconds(const std::vector<IndexedPoolVertex>& points)
{
    const auto start = Clock::now();
    std::set<IndexedPoolVertex, Less> set;
    for (const auto& p : points)
        set.insert(p);
    benchmark::DoNotOptimize(set.size());
    return Seconds(start);
}

void BM_TreeInsert(benchmark::State& state)
{
    const auto points = Points(static_cast<std::size_t>(state.range(0)));
    double ours = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            Tree tree;
            for (const auto& p : points)
                tree.Insert(p);
            benchmark::DoNotOptimize(tree.Count());
        }
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    state.counters["vs_std_set"] = ours / SetInsertSeconds(points);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_TreeIterate(benchmark::State& state)
{
    const auto points = Points(static_cast<std::size_t>(state.range(0)));
    Tree tree;
    std::set<IndexedPoolVertex, Less> set;
    for (const auto& p : points) {
        tree.Insert(p);
        set.insert(p);
    }
    double ours = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::uint64_t index = 1;
        for (IndexedPoolVertex* v = tree.First(); v; v = tree.Next())
            v->index = index++;
        benchmark::DoNotOptimize(index);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    const auto start = Clock::now();
    float sum = 0;
    for (const auto& v : set)
        sum += v.x;
    benchmark::DoNotOptimize(sum);
    state.counters["vs_std_set"] = ours / Seconds(start);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(tree.Count()));
}

/// Corners of a grid mesh: coordinates with few fraction bits, whose raw hashes share their low bits.
std::vector<Converter::PoolVertex> GridVertices(std::size_t n)
{
    std::vector<Converter::PoolVertex> v;
    const auto side = static_cast<std::size_t>(std::sqrt(static_cast<double>(n))) + 1;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(Converter::PoolVertex{float(i % side) * 0.5f, 0.0f, float(i / side) * 0.25f});
    return v;
}

struct RawHash {
    std::size_t operator()(const Converter::PoolVertex& v) const { return Converter::VertexHash(v); }
};

void BM_VertexPoolOfGridCorners(benchmark::State& state)
{
    const auto vertices = GridVertices(static_cast<std::size_t>(state.range(0)));
    double ours = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Converter::VertexHashTable<Converter::PoolVertex> pool;
        for (const auto& v : vertices)
            pool.SetNew(v, static_cast<unsigned>(pool.Count()));
        benchmark::DoNotOptimize(pool.Count());
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    const auto start = Clock::now();
    std::unordered_map<Converter::PoolVertex, unsigned, RawHash> map;
    for (const auto& v : vertices)
        map.emplace(v, static_cast<unsigned>(map.size()));
    benchmark::DoNotOptimize(map.size());
    state.counters["vs_unordered_map"] = ours / Seconds(start);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

/// A polygon of n corners on a circle, every second one pulled in when star is set.
std::vector<float> Polygon(std::size_t n, bool star)
{
    std::vector<float> p;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(n);
        const double r = (star && i % 2) ? 0.6 : 1.0;
        p.push_back(static_cast<float>(r * std::cos(a)));
        p.push_back(static_cast<float>(r * std::sin(a)));
    }
    return p;
}

double FanSeconds(std::size_t n)
{
    constexpr int runs = 20;
    const auto start = Clock::now();
    for (int r = 0; r < runs; ++r) {
        std::vector<std::uint64_t> fan;
        for (std::size_t i = 1; i + 1 < n; ++i) {
            fan.push_back(0);
            fan.push_back(i);
            fan.push_back(i + 1);
        }
        benchmark::DoNotOptimize(fan.data());
    }
    return Seconds(start) / runs;
}

void Triangulate(benchmark::State& state, bool star)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto points = Polygon(n, star);
    ObjectMath::Mesh<ObjectMath::TDef<float>> mesh;
    // Stars of more than 8 corners are refused (no corner after an ear's tip stays convex), so
    // theirs is the cost of a refusal, which the reader pays before its fan split.
    state.counters["triangulated"] = ObjectMath::TriangulatePolygon(points.data(), n, mesh) ? 1 : 0;
    double ours = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(ObjectMath::TriangulatePolygon(points.data(), n, mesh));
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    state.counters["vs_fan"] = ours / FanSeconds(n);
}

void BM_TriangulateConvex(benchmark::State& state) { Triangulate(state, false); }
void BM_TriangulateStar(benchmark::State& state) { Triangulate(state, true); }

} // namespace

BENCHMARK(BM_TreeInsert)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeIterate)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VertexPoolOfGridCorners)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriangulateConvex)->Arg(8)->Arg(64)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriangulateStar)->Arg(8)->Arg(64)->Arg(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
