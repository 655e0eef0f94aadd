// planetMirror.h - what the benchmarks of route search and the AI share: the generated planet they
// run on, a repeatable walk over its coarse cells, the standing test of a surface cell, and a
// client networking that only names the faction played.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/quiet.h"
#include "bench/surface.h"
#include "client/net.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/paths.h"
#include "shared/objects/routeSearch.h"
#include "shared/objects/vehicle.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/terrain.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/support/client/quietNet.h"
#include "tests/support/fixed_planet.h"

namespace Bench {

/// The grids, the catalogue, the path heuristic and the one generated planet, fully discovered.
inline void MakePlanet()
{
    Quietly([] {
        Grid::Create0();
        Objects::InitComponentCatalogue();
        Objects::InitPathHeuristic();
    });
    Grid::SetTerrainSeed(4242);
    Grid::GeneratePlanet(Testing::FixedPlanet(20261215), Grid::WorldDiscovery::FullTerrain);
    Objects::vehicleGrid.Create();
}

/// A repeatable sequence: the AI's generator step, drawing the upper 24 bits.
struct Walker {
    std::uint32_t state;

    std::uint32_t Next()
    {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    /// The stack k random neighbour steps from stack.
    std::uint32_t Walk(std::uint32_t stack, int k)
    {
        for (int i = 0; i < k; ++i) {
            const BaseGrid::TNeighbors& n = Grid::CoarseNeighbors(stack);
            stack = n.cell[Next() % n.count];
        }
        return stack;
    }
};

/// The surface cell of the stack when the vehicle can stand there.
inline bool Standable(const std::shared_ptr<Objects::Vehicle>& v, std::uint32_t stack, GridSetup<5>::CellIdI& cell)
{
    std::int32_t layer;
    if (!SurfaceLayer(stack, layer))
        return false;
    cell = GridSetup<5>::CellIdI{stack, layer};
    return Objects::CanVehicleStandAt(Grid::world, v, cell, true);
}

/// A networking that only names the faction played; orders go nowhere.
class PlayerNet : public ClientTest::QuietNet {
public:
    std::shared_ptr<Objects::Faction> PlayedFaction() override { return me; }
    std::shared_ptr<Objects::Faction> me;
};

} // namespace Bench
