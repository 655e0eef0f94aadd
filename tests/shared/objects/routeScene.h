// routeScene.h - the frame of the route and order tests: the vehicle scene with a disc of flat
// ground of a few rings of coarse stacks around a centre, and everything beyond it unknown
// (content 0, which no chassis stands on or drives through), so every search stays small.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/objects/routeSearch.h"
#include "support/objects/grids.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "tests/shared/objects/vehicleScene.h"

namespace ObjectsTest {

class RouteScene : public VehicleScene {
protected:
    static constexpr std::uint32_t centre = 5000;

    ~RouteScene() override { Game::empZoneMask = 0xFFFF; }

    /// The stacks within rings steps of from, ring by ring, each ring in discovery order.
    static std::vector<std::vector<std::uint32_t>> Rings(std::uint32_t from, int rings)
    {
        return CoarseRings(from, rings);
    }
    /// Flat ground of content up to layer top - 1 on every stack within rings of from.
    static void FlatDisc(std::uint32_t from, int rings, int top,
                         Grid::Content content = Grid::CellStack::CompactCell::Granite)
    {
        for (const auto& ring : Rings(from, rings))
            for (std::uint32_t s : ring)
                FlatStack(s, top, content);
    }
    /// Every voxel of the stack's seven columns unknown.
    static void UnknownStack(std::uint32_t stack)
    {
        const Grid::TLowColumns c = Grid::LowColumns(Cell{stack, 0});
        for (std::uint32_t k = 0; k < c.count; ++k)
            for (int layer = 0; layer < 32; ++layer)
                Grid::world[c.cell[k]][layer] = {0, Grid::CellStack::CompactCell::Unknown, 0};
    }
    /// The centre column's voxel of the stack at a layer.
    static Grid::CellStack::CompactCell& Centre(std::uint32_t stack, int layer)
    {
        return Grid::world[Grid::Setup<5>::grid.cells[stack].higherEquivalent][layer + 16];
    }
    static bool Adjacent(std::uint32_t a, std::uint32_t b) { return CoarseAdjacent(a, b); }
    static std::int64_t Total(const Objects::RoutePath& path, std::uint64_t from = 0)
    {
        std::int64_t sum = 0;
        for (std::uint64_t i = from; i < path.Count(); ++i)
            sum += path[i].cost;
        return sum;
    }
};

} // namespace ObjectsTest
