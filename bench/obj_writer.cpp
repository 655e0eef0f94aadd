// OBJ writing: a generated geometry of a height-field grid (10^5 and 10^6 render vertices with
// position, normal and texture coordinate, two triangles per cell) split into bands of rows,
// one sub-geometry per band and two materials alternating over the bands; each band repeats its
// first row from the band before, so the writer merges those positions.
// Write: the whole conversion into a temporary folder. Reports MB/s of the OBJ and MTL files,
// tree_inserts_per_s (the three vertex-tree insertions of every render vertex over the time of
// the whole Write), and vs_map_printf: our time over a plain writer measured in the same run
// (std::map with exact keys for the three lists, snprintf "%g" lines, the same faces).
// TreeInsert: the position tree alone, inserts_per_s, and vs_std_set against std::set with
// exact keys over the same points.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/elapsed.h"
#include "include/geometry/converter/binary_tree.h"
#include "include/geometry/converter/obj_converter.h"

namespace {

using Bench::Seconds;
using Clock = std::chrono::steady_clock;
using Geometry = Zarn::GeometryA<Zarn::StdDef>;

constexpr std::int64_t bandRows = 50; ///< grid rows per sub-geometry

/// A temporary folder for one process, removed at exit: in memory (/dev/shm) where there is one,
/// so that the disk's write-back of a shared machine stays out of the writer's figures.
const std::filesystem::path& Folder()
{
    static struct Dir {
        std::filesystem::path path = (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                                 : std::filesystem::temp_directory_path()) /
                                     ("bench_obj_writer_" + std::to_string(::getpid()));
        Dir() { std::filesystem::create_directories(path); }
        ~Dir()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } dir;
    return dir.path;
}

float Height(std::int64_t x, std::int64_t y)
{
    return 0.05f * static_cast<float>((x * 7 + y * 3) % 11);
}

/// The grid geometry of about vertices render vertices.
std::unique_ptr<Geometry> Build(std::int64_t vertices)
{
    std::int64_t side = 1;
    while (side * side < vertices)
        ++side;
    const std::int64_t bands = (side + bandRows - 1) / bandRows;
    auto geometry = std::make_unique<Geometry>();
    geometry->sub_geometries.SetSize(static_cast<std::uint64_t>(bands));
    geometry->materials.SetSize(2);
    for (int m = 0; m < 2; ++m) {
        geometry->materials[m].name = m ? "stone" : "grass";
        geometry->materials[m].render_objects.SetSize(static_cast<std::uint64_t>((bands + 1 - m) / 2));
    }
    for (std::int64_t b = 0; b < bands; ++b) {
        auto& sub = geometry->sub_geometries[b];
        sub.name = StringA("band") + StringA(static_cast<long long>(b));
        sub.world[13] = static_cast<double>(b * bandRows) * 0.01; // the band's rows start at its origin
        auto& ro = geometry->materials[b % 2].render_objects[b / 2];
        ro.sub_geometry = &sub;
        ro.name = sub.name;
        ro.vertex_format = 1;
        ro.textured = 1;
        const std::int64_t first = b * bandRows == 0 ? 0 : b * bandRows - 1; // share a row with the band before
        const std::int64_t last = std::min(side, (b + 1) * bandRows);
        const std::int64_t rows = last - first;
        ro.vertex_count = static_cast<std::uint32_t>(rows * side);
        ro.vertices.SetSize(static_cast<std::uint64_t>(ro.vertex_count) * 8);
        float* f = ro.vertices.pointer();
        for (std::int64_t y = first; y < last; ++y)
            for (std::int64_t x = 0; x < side; ++x) {
                const float dx = Height(x + 1, y) - Height(x, y), dy = Height(x, y + 1) - Height(x, y);
                const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
                const float v[8] = {static_cast<float>(x) * 0.01f, static_cast<float>(y - b * bandRows) * 0.01f, Height(x, y),
                                    -dx / length, -dy / length, 1.0f / length,
                                    static_cast<float>(x) / static_cast<float>(side), static_cast<float>(y) / static_cast<float>(side)};
                std::copy(v, v + 8, f);
                f += 8;
            }
        ro.triangle_count = static_cast<std::uint32_t>(2 * (rows - 1) * (side - 1));
        ro.indices.SetSize(3ull * ro.triangle_count);
        unsigned* i = ro.indices.pointer();
        for (std::int64_t y = 0; y + 1 < rows; ++y)
            for (std::int64_t x = 0; x + 1 < side; ++x) {
                const auto a = static_cast<unsigned>(y * side + x), c = static_cast<unsigned>((y + 1) * side + x);
                const unsigned quad[6] = {a, a + 1, c + 1, a, c + 1, c};
                std::copy(quad, quad + 6, i);
                i += 6;
            }
    }
    return geometry;
}

std::uint64_t RenderVertices(const Geometry& geometry)
{
    std::uint64_t n = 0;
    for (const auto& m : geometry.materials)
        for (const auto& ro : m.render_objects)
            n += ro.vertex_count;
    return n;
}

/// The plain writer: exact-key maps for the three lists, "%g" lines, the same groups and faces.
double BaselineSeconds(const Geometry& geometry, const std::string& base)
{
    const auto start = Clock::now();
    using Key = std::array<float, 3>;
    using List = std::map<Key, std::uint64_t>; // key -> output index
    using Entry = const List::value_type*;
    List positions, normals, texcoords;
    struct Face {
        Entry v[3];
        Entry n[3];
        Entry t[3];
    };
    std::map<std::pair<std::uint64_t, const void*>, std::vector<Face>> faces;
    std::vector<Entry> pv, nv, tv;
    for (std::uint64_t m = 0; m < geometry.materials.Count(); ++m)
        for (const auto& ro : geometry.materials[m].render_objects) {
            const double* w = ro.sub_geometry->world;
            pv.resize(ro.vertex_count), nv.resize(ro.vertex_count), tv.resize(ro.vertex_count);
            for (std::uint64_t k = 0; k < ro.vertex_count; ++k) {
                const float* f = ro.vertices.pointer() + 8 * k;
                const Key p{static_cast<float>(f[0] + w[12]), static_cast<float>(f[1] + w[13]), static_cast<float>(f[2] + w[14])};
                pv[k] = &*positions.emplace(p, 0).first;
                nv[k] = &*normals.emplace(Key{f[3], f[4], f[5]}, 0).first;
                tv[k] = &*texcoords.emplace(Key{f[6], f[7], 0}, 0).first;
            }
            auto& list = faces[{m, ro.sub_geometry}];
            for (std::uint64_t t = 0; t < ro.triangle_count; ++t) {
                Face face;
                for (int c = 0; c < 3; ++c) {
                    const unsigned i = ro.indices[3 * t + c];
                    face.v[c] = pv[i], face.n[c] = nv[i], face.t[c] = tv[i];
                }
                list.push_back(face);
            }
        }
    std::FILE* library = std::fopen((base + ".mtl").c_str(), "wb");
    for (const auto& m : geometry.materials)
        std::fprintf(library, "newmtl %s\r\nKa %g %g %g\r\nKd %g %g %g\r\n\r\n", m.name.c_str(), m.info.ambient[0] - 0.1,
                     m.info.ambient[1] - 0.1, m.info.ambient[2] - 0.1, m.info.diffuse[0], m.info.diffuse[1], m.info.diffuse[2]);
    std::fclose(library);
    std::FILE* out = std::fopen((base + ".obj").c_str(), "wb");
    std::fprintf(out, "mtllib ./base.mtl\r\ng\r\n");
    auto walk = [out](List& list, const char* statement) {
        std::uint64_t index = 1;
        for (auto& [key, value] : list) {
            value = index++;
            std::fprintf(out, "%s %g %g %g\r\n", statement, key[0], key[1], key[2]);
        }
    };
    walk(positions, "v");
    walk(normals, "vn");
    walk(texcoords, "vt");
    auto indexOf = [](Entry entry) { return entry->second; };
    for (const auto& sub : geometry.sub_geometries) {
        std::fprintf(out, "g %s\r\n", sub.name.c_str());
        for (std::uint64_t m = 0; m < geometry.materials.Count(); ++m) {
            const auto found = faces.find({m, &sub});
            if (found == faces.end())
                continue;
            std::fprintf(out, "usemtl %s\r\n", geometry.materials[m].name.c_str());
            for (const Face& f : found->second)
                std::fprintf(out, "f %llu/%llu/%llu %llu/%llu/%llu %llu/%llu/%llu\r\n", (unsigned long long)indexOf(f.v[0]),
                             (unsigned long long)indexOf(f.t[0]), (unsigned long long)indexOf(f.n[0]),
                             (unsigned long long)indexOf(f.v[1]), (unsigned long long)indexOf(f.t[1]),
                             (unsigned long long)indexOf(f.n[1]), (unsigned long long)indexOf(f.v[2]),
                             (unsigned long long)indexOf(f.t[2]), (unsigned long long)indexOf(f.n[2]));
        }
    }
    std::fclose(out);
    return Seconds(start);
}

void BM_Write(benchmark::State& state)
{
    const auto geometry = Build(state.range(0));
    const std::string base = (Folder() / ("model" + std::to_string(state.range(0)))).string();
    const StringW path{StringA(base.c_str())};
    const std::uint64_t inserts = 3 * RenderVertices(*geometry);
    double ours = 0;
    for (auto _ : state) {
        Converter::ObjConverter converter;
        const auto start = Clock::now();
        if (!converter.Write(*geometry, path)) {
            state.SkipWithError("the geometry was not written");
            return;
        }
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(base + ".obj") + std::filesystem::file_size(base + ".mtl"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
    state.counters["tree_inserts_per_s"] = static_cast<double>(inserts) / ours;
    state.counters["vs_map_printf"] = ours / BaselineSeconds(*geometry, base + "_baseline");
}

void BM_TreeInsert(benchmark::State& state)
{
    std::vector<Converter::IndexedPoolVertex> points;
    std::int64_t side = 1;
    while (side * side < state.range(0))
        ++side;
    for (std::int64_t y = 0; y < side; ++y)
        for (std::int64_t x = 0; x < side; ++x)
            points.push_back({static_cast<float>(x) * 0.01f, static_cast<float>(y) * 0.01f, Height(x, y)});
    double ours = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            List::BinaryTree<Converter::IndexedPoolVertex, List::OperatorSort> tree;
            for (const auto& p : points)
                benchmark::DoNotOptimize(tree.Insert(p).first);
        }
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        ours += seconds;
    }
    ours /= static_cast<double>(state.iterations());
    const auto start = Clock::now();
    {
        std::set<std::array<float, 3>> set;
        for (const auto& p : points)
            benchmark::DoNotOptimize(set.insert({p.x, p.y, p.z}).first);
    }
    state.counters["inserts_per_s"] = static_cast<double>(points.size()) / ours;
    state.counters["vs_std_set"] = ours / Seconds(start);
}

} // namespace

BENCHMARK(BM_Write)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeInsert)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
