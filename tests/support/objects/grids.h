// grids.h - the grid setups, created once per test program as start-up does, for the tests of
// the object model that read cell geometry.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"

namespace ObjectsTest {

/// Creates Grid::Setup<5> (and with it Grid::low) on the first call.
inline void EnsureGrids()
{
    static const bool created = [] {
        Grid::Setup<5>::Create();
        return true;
    }();
    (void)created;
}

/// Creates both setups (Grid::low and Grid::high) on the first call: what sight and the voxel
/// queries read.
inline void EnsureBothGrids()
{
    EnsureGrids();
    static const bool created = [] {
        Grid::Setup<6>::Create();
        return true;
    }();
    (void)created;
}

/// The coarse stacks within rings steps of from, ring by ring, each ring in discovery order.
inline std::vector<std::vector<std::uint32_t>> CoarseRings(std::uint32_t from, int rings)
{
    std::vector<std::vector<std::uint32_t>> out{{from}};
    std::set<std::uint32_t> seen{from};
    for (int r = 1; r <= rings; ++r) {
        std::vector<std::uint32_t> next;
        for (std::uint32_t s : out.back())
            for (std::uint8_t k = 0; k < Grid::CoarseNeighbors(s).count; ++k) {
                const std::uint32_t n = Grid::CoarseNeighbors(s).cell[k];
                if (seen.insert(n).second)
                    next.push_back(n);
            }
        out.push_back(next);
    }
    return out;
}

/// The coarse stacks within rings steps of from in one list: CoarseRings one ring after another.
inline std::vector<std::uint32_t> CoarseStacksAround(std::uint32_t from, int rings)
{
    std::vector<std::uint32_t> out;
    for (const std::vector<std::uint32_t>& ring : CoarseRings(from, rings))
        out.insert(out.end(), ring.begin(), ring.end());
    return out;
}

/// The coarse stacks a and b are neighbours.
inline bool CoarseAdjacent(std::uint32_t a, std::uint32_t b)
{
    for (std::uint8_t k = 0; k < Grid::CoarseNeighbors(a).count; ++k)
        if (Grid::CoarseNeighbors(a).cell[k] == b)
            return true;
    return false;
}

} // namespace ObjectsTest
