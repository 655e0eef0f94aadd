// OBJ reading: a generated grid mesh (positions, texture coordinates and unit normals, two
// triangles per cell, a group every 100 rows) at 10^5 and 10^6 vertices with twice as many
// faces, and the same grid written as pentagons (two cells each, a midpoint on one long edge).
// Parse: the statements into the parse state (the line loop of Read on the file's bytes). Read:
// the whole conversion. Each reports MB/s, the peak resident memory of the process afterwards,
// and vs_tinyobj, our time over tinyobjloader's LoadObj of the same file, measured in the same run
// after the same untimed warm-up pass as ours.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/elapsed.h"
#include "include/geometry/converter/obj_converter.h"

namespace {

using Bench::Seconds;
using Clock = std::chrono::steady_clock;

/// The generated file for (vertices, polygons), written once per process.
const std::string& ModelFile(std::int64_t vertices, bool polygons)
{
    static struct Files {
        std::map<std::pair<std::int64_t, bool>, std::string> paths;
        ~Files()
        {
            for (const auto& entry : paths)
                std::remove(entry.second.c_str());
        }
    } files;
    std::string& path = files.paths[{vertices, polygons}];
    if (!path.empty())
        return path;
    path = (std::filesystem::temp_directory_path() /
            ("bench_obj_" + std::to_string(::getpid()) + "_" + std::to_string(vertices) + (polygons ? "p" : "t") + ".obj"))
               .string();
    std::ofstream out(path, std::ios::binary);
    std::int64_t side = 1;
    while (side * side < vertices)
        ++side;
    char line[160];
    for (std::int64_t y = 0; y < side; ++y)
        for (std::int64_t x = 0; x < side; ++x) {
            std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\nvt %.6f %.6f\n", x * 0.01, y * 0.01,
                          0.05 * ((x * 7 + y * 3) % 11), double(x) / side, double(y) / side);
            out << line;
        }
    out << "vn 0 0 1\n";
    auto at = [side](std::int64_t x, std::int64_t y) { return y * side + x + 1; };
    for (std::int64_t y = 0; y + 1 < side; ++y) {
        if (y % 100 == 0)
            out << "g rows" << y << "\n";
        for (std::int64_t x = 0; x + 1 < side; ++x) {
            const std::int64_t a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), d = at(x, y + 1);
            if (polygons) {
                if (x % 2 || x + 2 >= side)
                    continue;
                // The pentagon over two cells: (x, y), (x + 1, y), (x + 2, y), (x + 2, y + 1), (x, y + 1).
                const std::int64_t e = at(x + 2, y), f = at(x + 2, y + 1);
                std::snprintf(line, sizeof line, "f %lld/%lld/1 %lld/%lld/1 %lld/%lld/1 %lld/%lld/1 %lld/%lld/1\n",
                              (long long)a, (long long)a, (long long)b, (long long)b, (long long)e, (long long)e,
                              (long long)f, (long long)f, (long long)d, (long long)d);
                (void)c;
            } else {
                std::snprintf(line, sizeof line, "f %lld/%lld/1 %lld/%lld/1 %lld/%lld/1\nf %lld/%lld/1 %lld/%lld/1 %lld/%lld/1\n",
                              (long long)a, (long long)a, (long long)b, (long long)b, (long long)c, (long long)c,
                              (long long)a, (long long)a, (long long)c, (long long)c, (long long)d, (long long)d);
            }
            out << line;
        }
    }
    return path;
}

double PeakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double TinyObjSeconds(const std::string& path)
{
    const auto start = Clock::now();
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, true);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(attrib.vertices.data());
    return Seconds(start);
}

/// The parse pass alone: the file's bytes line by line into the parse state.
void ParseOnly(Converter::ObjConverter& converter, std::vector<char>& bytes)
{
    converter.ResetParseState();
    const std::size_t size = bytes.size() - 1;
    std::size_t pos = 0;
    while (pos < size) {
        std::size_t q = pos;
        while (q < size && bytes[q] != '\n' && bytes[q] != '\r')
            ++q;
        bytes[q] = 0;
        converter.parseObjLine(bytes.data() + pos, bytes.data() + q);
        pos = q + 1;
    }
}

void Run(benchmark::State& state, bool polygons, bool full)
{
    const std::string& path = ModelFile(state.range(0), polygons);
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    std::vector<char> original;
    if (!full) {
        std::ifstream in(path, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        original.push_back(0);
    }
    // Both sides get the same warm-up: one untimed pass each, so neither pays alone for the
    // file's first read into the page cache or for the allocator's first growth.
    const auto pass = [&](std::vector<char>& work) {
        Converter::ObjConverter converter;
        Zarn::GeometryA<Zarn::StdDef> geometry;
        const auto start = Clock::now();
        const bool ok = full ? converter.Read(geometry, StringW(StringA(path.c_str()))) : (ParseOnly(converter, work), true);
        const double seconds = Seconds(start);
        return ok ? seconds : -1.0;
    };
    {
        std::vector<char> work = original;
        if (pass(work) < 0) {
            state.SkipWithError("the file was not read");
            return;
        }
        TinyObjSeconds(path);
    }
    double ours = 0;
    for (auto _ : state) {
        std::vector<char> work = original;
        const double seconds = pass(work);
        if (seconds < 0) {
            state.SkipWithError("the file was not read");
            return;
        }
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    state.counters["peak_MB"] = PeakMegabytes();
    state.counters["vs_tinyobj"] = ours / TinyObjSeconds(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

void BM_ParseTriangles(benchmark::State& state) { Run(state, false, false); }
void BM_ReadTriangles(benchmark::State& state) { Run(state, false, true); }
void BM_ParsePolygons(benchmark::State& state) { Run(state, true, false); }
void BM_ReadPolygons(benchmark::State& state) { Run(state, true, true); }

} // namespace

BENCHMARK(BM_ParseTriangles)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTriangles)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePolygons)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPolygons)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
