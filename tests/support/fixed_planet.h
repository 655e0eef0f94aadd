// fixed_planet.h - planet settings whose noise offsets come from a fixed seed, so a test or a
// benchmark generates the same world on every run (the game draws them from a random source).
#pragma once

#include <cstdint>

#include "shared/sphereGrid/planet.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/terrain.h"

namespace Testing {

/// The default planet with the core and mountain noise offsets drawn in [-16, 16] from seed.
inline Grid::TPlanetSettings FixedPlanet(std::uint32_t seed)
{
    Grid::TPlanetSettings s;
    std::uint32_t state = seed;
    for (Grid::TPlanetConfig* layer : {&s.core, &s.mountains})
        for (float& o : layer->offsets) {
            state = state * 1103515245u + 12345u;
            o = static_cast<float>((state >> 16) & 0x7FFF) * 32.0f / 32767.0f - 16.0f;
        }
    return s;
}

/// The world files' planet: FixedPlanet(20261215) on terrain seed 4242, generated into the grid
/// with liquids, every resource then distributed at density 0.3.
inline void GenerateResourcedPlanet()
{
    Grid::SetTerrainSeed(4242);
    Grid::GeneratePlanet(FixedPlanet(20261215), Grid::WorldDiscovery::Liquids);
    for (std::uint64_t i = 0; i < Grid::resources.Count(); ++i) {
        Grid::Resource& r = Grid::resources[i];
        const Grid::TResourceDistribution& d = Grid::resourceDistribution[r.resourceType];
        Grid::Resource::Distribute(r, d.probability, d.levels, 0.3f);
    }
}

} // namespace Testing
