// sphereVolume.cpp - the sphere walks over both grids.
#include "shared/rules/sphereVolume.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "include/math/vector.h"
#include "shared/grid/closest_cell.h"

namespace Objects {
namespace {

/// Radius of the bottom of layer -16 and of the bottom of layer 15: the segment's two ends.
constexpr float segmentBottom = 28.8f;
constexpr float segmentTop = 50.5f;
constexpr float segmentLayers = 31.0f; ///< layer indices per unit of the segment parameter

/// What the walk reads of one cell, side by side: its centroid and neighbours. The grid's own
/// records spread them over two tables and several cache lines a cell, and a walk is mostly
/// those reads. Both grids have fewer than 65536 cells.
struct alignas(32) WalkCell {
    float x, y, z;              ///< the cell's centroid (TNetCell::centroid)
    std::uint16_t neighbour[6]; ///< the grid's neighbour list
    std::uint8_t count;         ///< its length
};
static_assert(sizeof(WalkCell) == 32, "two cells a cache line");

/// What one grid's walk keeps between calls: a queue (a vector read from head on), one mark
/// per cell and the cells' table, all sized once; the table is built again when the grid's
/// records move (a new setup).
struct WalkScratch {
    std::vector<std::uint32_t> queue;
    std::vector<std::uint8_t> visited;
    std::vector<WalkCell> cells;
    const BaseGrid::TNetCell* builtFrom = nullptr;
};

template <unsigned N> WalkScratch& Scratch()
{
    static WalkScratch scratch; // built on the first walk, never during static initialisation
    using Setup = Grid::Setup<N>;
    static_assert(Setup::GridType::CellCount <= 65536, "a neighbour is 16 bits");
    const BaseGrid::NetCells& net = Setup::NetCells().cells;
    if (scratch.builtFrom != net.pointer() || scratch.cells.size() != net.Count()) {
        scratch.cells.assign(net.Count(), WalkCell{});
        for (std::uint32_t c = 0; c < net.Count(); ++c) {
            WalkCell& w = scratch.cells[c];
            w.x = net[c].centroid.x;
            w.y = net[c].centroid.y;
            w.z = net[c].centroid.z;
            const BaseGrid::TNeighbors& n = Setup::grid.cells[c].neighbors;
            w.count = n.count;
            for (std::uint8_t k = 0; k < n.count; ++k)
                w.neighbour[k] = static_cast<std::uint16_t>(n.cell[k]);
        }
        scratch.builtFrom = net.pointer();
    }
    return scratch;
}

/// Intersects the sphere with the segment of direction d; true on a hit, with the layer range.
bool IntersectSegment(const Sphere& sphere, const Math::TVec3<float>& d, std::int32_t& from, std::int32_t& to)
{
    const Math::TVec3<float> centre{sphere.x, sphere.y, sphere.z};
    const Math::TVec3<float> bottom = d * segmentBottom;
    const Math::TVec3<float> along = d * segmentTop - bottom;
    const Math::TVec3<float> offset = bottom - centre;
    const float a = Math::Dot(along, along);
    const float b = 2.0f * Math::Dot(along, offset);
    const float c = Math::Dot(offset, offset) - sphere.r * sphere.r;
    float roots[2] = {0.0f, 0.0f};
    const unsigned n = Math::SolveQuadratic(a, b, c, roots);
    float t0 = 0.0f;
    float t1 = 0.0f;
    if (n == 2) {
        t0 = roots[0];
        t1 = roots[1];
        if (t0 > t1) // a is |along|^2 > 0, so this is defence only
            std::swap(t0, t1);
        if (!(t0 <= 1.0f && t1 >= 0.0f))
            return false;
    } else if (n == 1) {
        t0 = t1 = roots[0];
        if (!(t0 >= 0.0f && t0 <= 1.0f))
            return false;
    } else {
        return false;
    }
    from = static_cast<std::int32_t>(std::floor(std::max(0.0f, t0) * segmentLayers));
    to = static_cast<std::int32_t>(std::ceil(std::min(1.0f, t1) * segmentLayers)) + 1;
    return true;
}

/// The walk of promise 2: hands each element to visit in the list's order and stops after the
/// first one visit answers false for; the marks are cleared either way (promise 4).
template <unsigned N, class Visit> void WalkVisiting(const Sphere& sphere, Visit&& visit)
{
    using Setup = Grid::Setup<N>;
    const auto& grid = Setup::grid;
    WalkScratch& s = Scratch<N>();
    if (s.visited.size() != Setup::GridType::CellCount)
        s.visited.assign(Setup::GridType::CellCount, 0);
    const WalkCell* cells = s.cells.data();

    s.queue.clear();
    const Math::TVec3<float> centre{sphere.x, sphere.y, sphere.z};
    // The walk from cell 0's answer, found from the nearest corner: most of a blast's walk was
    // the search for its first cell.
    if constexpr (N == 6)
        s.queue.push_back(Grid::FindClosestCell(grid, Grid::Setup<5>::grid, centre));
    else
        s.queue.push_back(Grid::FindClosestCell(grid, centre));
    std::size_t head = 0;
    for (; head < s.queue.size(); ++head) {
        const std::uint32_t cell = s.queue[head];
        if (s.visited[cell])
            continue;
        s.visited[cell] = 1;
        const WalkCell& w = cells[cell];
        typename Setup::TVolumeDescriptor::TStack element{cell, 0, 0};
        if (IntersectSegment(sphere, Math::TVec3<float>{w.x, w.y, w.z}, element.fromLayer, element.toLayer)) {
            // A queued cell is taken a ring later: its record is fetched meanwhile.
            for (std::uint8_t k = 0; k < w.count; ++k)
                if (!s.visited[w.neighbour[k]]) {
                    s.queue.push_back(w.neighbour[k]);
                    __builtin_prefetch(&cells[w.neighbour[k]]);
                }
        }
        if (!visit(element)) {
            ++head;
            break;
        }
    }
    // Every marked cell was taken from the queue before head.
    for (std::size_t i = 0; i < head; ++i)
        s.visited[s.queue[i]] = 0;
}

template <unsigned N>
void Walk(const Sphere& sphere, std::vector<typename Grid::Setup<N>::TVolumeDescriptor::TStack>& list)
{
    list.clear();
    WalkVisiting<N>(sphere, [&](const typename Grid::Setup<N>::TVolumeDescriptor::TStack& element) {
        list.push_back(element);
        return true;
    });
}

} // namespace

void GetSphereVolume(const Sphere& sphere, std::vector<FineVolumeStack>& list)
{
    Walk<6>(sphere, list);
}

void WalkSphereVolume(const Sphere& sphere, const std::function<bool(const FineVolumeStack&)>& visit)
{
    WalkVisiting<6>(sphere, visit);
}

void GetLowSphereVolume(const Sphere& sphere, std::vector<CoarseVolumeStack>& list)
{
    Walk<5>(sphere, list);
}

const std::vector<CoarseVolumeStack>& GetLowSphereVolume(const Sphere& sphere)
{
    static std::vector<CoarseVolumeStack> list; // kept between calls, as the sight code wants
    Walk<5>(sphere, list);
    return list;
}

} // namespace Objects
