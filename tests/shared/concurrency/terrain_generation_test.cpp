// Terrain generation's parallel passes: clean under ThreadSanitizer, and the same world whatever
// the number of workers.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "include/general/parallel_loop.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/terrain.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/support/fixed_planet.h"

namespace {

// Generates the same planet three times, first with the process's own parallel-for and then on
// pools of one and three workers, and expects one identical world. The result lives in the global
// Grid::world, so each run overwrites the last, and this helper copies its raw bytes out for
// comparison.
std::vector<unsigned char> WorldBytes()
{
    const auto* p = reinterpret_cast<const unsigned char*>(&Grid::world[0]);
    return std::vector<unsigned char>(p, p + Grid::world.Count() * sizeof(Grid::CellStack));
}

Grid::TPlanetSettings Planet() { return Testing::FixedPlanet(7); }

TEST(TerrainGenerationConcurrency, SameWorldOnAnyNumberOfWorkers)
{
    Grid::Create0();
    const Grid::TPlanetSettings s = Planet();

    Grid::SetTerrainSeed(11);
    Grid::GeneratePlanet(s, Grid::WorldDiscovery::FullTerrain); // the process's parallel-for
    const std::vector<unsigned char> shared = WorldBytes();

    for (std::uint64_t workers : {1u, 3u}) {
        System::ParallelLoop pool(workers);
        Grid::Terrain::pool = &pool;
        // Seeded again before each run, so that the worker count is the only input that differs.
        Grid::SetTerrainSeed(11);
        Grid::GeneratePlanet(s, Grid::WorldDiscovery::FullTerrain);
        // The pool dies with this loop pass, so the global pointer must not outlive it.
        Grid::Terrain::pool = nullptr;
        EXPECT_TRUE(WorldBytes() == shared) << workers << " workers";
    }
}

} // namespace
