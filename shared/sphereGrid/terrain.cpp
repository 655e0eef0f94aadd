// terrain.cpp - terrain generation; see terrain.h.
#include "shared/sphereGrid/terrain.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "include/except/assert.h"
#include "include/general/parallel_for.h"
#include "include/general/parallel_loop.h"
#include "shared/sphereGrid/cell_links.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"

namespace Grid {

namespace Terrain {

System::ParallelLoop* pool = nullptr;

} // namespace Terrain

namespace {

using Voxel = CellStack::CompactCell;

constexpr std::uint32_t terrainCoarseCells = GridSetup<5>::CellCount;
constexpr std::uint32_t terrainFineCells = GridSetup<6>::CellCount;

/// A code that can be a surface: a solid placeholder or material (0 to 8, 10), not a liquid.
constexpr bool IsSolidCode(std::uint32_t code)
{
    return code <= Content::Road || code == Content::Kelmite;
}

constexpr bool IsLiquid(std::uint32_t code)
{
    return code == Content::Lava || code == Content::Water;
}

/// Solid for the smoothing and grass rules: anything but Clear, Lava and Water.
constexpr bool IsSolidVoxel(std::uint8_t content)
{
    return content != Content::Clear && !IsLiquid(content);
}

constexpr std::uint8_t Code(std::uint32_t setting)
{
    return static_cast<std::uint8_t>(setting); // content settings are stored in 32 bits, used as a byte
}

/// The material of the surface voxel at layer Ls.
std::uint8_t SurfaceMaterial(int layer, const TPlanetSettings& s)
{
    if (layer > s.snowHeight)
        return Content::Snow;
    if (layer < s.liquidLevel && IsLiquid(s.liquidType) && IsSolidCode(s.liquidOutline))
        return Code(s.liquidOutline);
    if (layer >= 3 && s.mountainType == Content::Unknown)
        return Content::Rock;
    return Code(s.mountainTop);
}

/// Runs f(i) for 0 <= i < end in parallel: on the process's parallel-for, or on Terrain::pool.
template <class F> void ForEach(std::uint32_t end, F&& f)
{
    if (Terrain::pool) {
        Terrain::pool->Run(end, [&](std::uint64_t first, std::uint64_t last, std::uint64_t) {
            for (std::uint64_t i = first; i < last; ++i)
                f(static_cast<std::uint32_t>(i));
        });
        return;
    }
    System::ParallelFor(0, end, [&](std::uint64_t i) { f(static_cast<std::uint32_t>(i)); });
}

/// Column heights and fill of one fine cell.
void FillCell(std::uint32_t cell, const TPlanetSettings& s)
{
    const Math::TVec3<float> d = high.cells[cell].direction.xyz();
    const float f = TerrainNoise(d * s.core.frequency, s.core);
    const float g = TerrainNoise(d * s.mountains.frequency, s.mountains);
    Terrain::FillColumn(world[cell], Terrain::LayerHeight(f, s.core), Terrain::LayerHeight(g, s.mountains), s);
}

/// Shores: solid voxels beside the liquid get the outline material, cell by cell in index order.
void OutlineShores(const TPlanetSettings& s)
{
    const std::uint8_t liquid = Code(s.liquidType);
    const std::uint8_t outline = Code(s.liquidOutline);
    for (std::uint32_t c = 0; c < terrainFineCells; ++c) {
        const BaseGrid::TNeighbors& around = NeighboursOf(c);
        for (int l = 0; l < CellStack::Range; ++l) {
            if (world[c][l].content != liquid)
                continue;
            for (std::uint8_t k = 0; k < around.count; ++k) {
                Voxel& v = world[around.cell[k]][l];
                if (IsSolidCode(v.content))
                    v.content = outline;
            }
        }
    }
}

} // namespace

namespace Terrain {

int LayerHeight(float noise, const TPlanetConfig& layer)
{
    // Planet values can be anything: the height stays in floating point until it is clamped, so
    // an extreme value clamps to the right end and no sum overflows; a NaN gives the lowest layer.
    const double raw = std::round(noise * layer.noiseHeightScale / 0.025f);
    constexpr double lowest = -CellStack::HalfRange, highest = CellStack::HalfRange - 2;
    if (std::isnan(raw))
        return static_cast<int>(lowest);
    const double dampening = layer.dampening;
    double change = 0.0;
    if (raw > dampening)
        change = raw - dampening;
    else if (raw < -dampening)
        change = raw + dampening;
    const double height = layer.baseHeight + change;
    return static_cast<int>(std::clamp(height, lowest, highest));
}

void FillColumn(CellStack& column, int coreHeight, int mountainHeight, const TPlanetSettings& s)
{
    const std::uint8_t clear = Content::Clear;
    const bool liquidBody = IsLiquid(s.mountainType);
    const std::uint8_t body = liquidBody ? Content::Water : Content::Unknown;
    const std::uint8_t core = liquidBody ? Content::Lava : Content::Granite;
    const std::uint8_t mountain = s.mountainType == clear ? clear : body;
    for (int i = 0; i < CellStack::Range; ++i)
        column[i].content = i <= mountainHeight + CellStack::HalfRange ? mountain : clear;
    // The core overwrites the mountain layer below it.
    const std::uint8_t coreFill = s.coreType == clear ? clear : core;
    for (int i = 0; i < coreHeight + CellStack::HalfRange; ++i)
        column[i].content = coreFill;
}

void ApplyMaterials(CellStack& column, const TPlanetSettings& s)
{
    int surface = -1; // index of the surface voxel, none yet
    int surfaceLayer = -CellStack::HalfRange;
    for (int i = CellStack::Range - 1; i >= 0; --i) {
        std::uint8_t& c = column[i].content;
        if (c == Content::Clear)
            continue;
        if (surface < 0 && IsSolidCode(c)) {
            surface = i;
            surfaceLayer = i - CellStack::HalfRange;
            c = SurfaceMaterial(surfaceLayer, s);
        } else if (c == Content::Unknown || c == Content::Water) {
            if (s.mountainType != Content::Unknown) {
                c = Code(s.mountainType);
            } else {
                // Under a soft top at layer Ls <= 2 a band of 2 - Ls Earth voxels, Rock below.
                const int s0 = surface < 0 ? 0 : surface;
                int top = surfaceLayer > 3 ? s0 : s0 + surfaceLayer - 3;
                if (groundSupport[Voxel::Ranked(s.mountainTop)] > 4)
                    top = 32;
                c = (top < 0 || i <= top) ? Content::Rock : Content::Earth;
            }
        } else if (c == Content::Granite || c == Content::Lava) {
            c = Code(s.coreType);
        }
    }
    if (s.liquidType != Content::Clear) {
        const int top = std::min(std::max(s.liquidLevel + CellStack::HalfRange, 0), CellStack::Range - 1);
        for (int i = 0; i <= top; ++i)
            if (column[i].content == Content::Clear)
                column[i].content = Code(s.liquidType);
    }
}

void BuryGrass(CellStack& column)
{
    for (int i = 0; i < CellStack::Range - 1; ++i)
        if (column[i].content == Content::Grass && IsSolidVoxel(column[i + 1].content))
            column[i].content = Content::Earth;
}

void SmoothCentres()
{
    for (std::uint32_t a = 0; a < terrainCoarseCells; ++a) {
        const std::uint32_t h = CentreOf(a);
        const BaseGrid::TNeighbors& around = NeighboursOf(h);
        for (int l = 0; l < CellStack::Range; ++l) {
            Voxel& centre = world[h][l];
            if (IsSolidVoxel(centre.content))
                continue;
            int solid = 0;
            std::uint32_t last = 0;
            for (std::uint8_t k = 0; k < around.count; ++k) {
                if (IsSolidVoxel(world[around.cell[k]][l].content)) {
                    ++solid;
                    last = around.cell[k];
                }
            }
            if (solid > 1)
                centre.content = world[last][l].content;
            else if (solid == 1)
                world[last][l].content = centre.content;
        }
    }
}

void SmoothSharedCells()
{
    std::vector<std::uint8_t> before(static_cast<std::size_t>(terrainFineCells) * CellStack::Range);
    for (std::uint32_t c = 0; c < terrainFineCells; ++c)
        for (int l = 0; l < CellStack::Range; ++l)
            before[static_cast<std::size_t>(c) * CellStack::Range + l] = world[c][l].content;
    const auto contentBefore = [&](std::uint32_t cell, int l) {
        return before[static_cast<std::size_t>(cell) * CellStack::Range + l];
    };

    ForEach(terrainCoarseCells, [&](std::uint32_t a) {
        const BaseGrid::TNeighbors& fine = NeighboursOf(CentreOf(a));
        for (std::uint8_t k = 0; k < fine.count; ++k) {
            const std::uint32_t n = fine.cell[k];
            // The cell map names both coarse cells of a shared cell, the smaller first. (The
            // centre's k-th fine neighbour is not always towards its k-th coarse neighbour: at
            // face borders the two lists start at different slots.)
            if (highToLow[n].first != a)
                continue;
            const BaseGrid::TNeighbors& around = NeighboursOf(n);
            for (int l = 0; l < CellStack::Range; ++l) {
                if (IsSolidVoxel(contentBefore(n, l)))
                    continue;
                int solid = 0;
                std::uint8_t last = 0;
                for (std::uint8_t j = 0; j < around.count; ++j) {
                    const std::uint8_t c = contentBefore(around.cell[j], l);
                    if (IsSolidVoxel(c)) {
                        ++solid;
                        last = c;
                    }
                }
                if (solid > 3)
                    world[n][l].content = last;
            }
        }
    });
}

void FilterDiscovery(CellStack& column, WorldDiscovery mode)
{
    for (int i = 0; i < CellStack::Range; ++i) {
        std::uint8_t& c = column[i].content;
        bool keep = true;
        switch (mode) {
        case WorldDiscovery::None:
            keep = c == Content::Clear;
            break;
        case WorldDiscovery::Oceans:
            keep = c == Content::Clear || c == Content::Water;
            break;
        case WorldDiscovery::Liquids:
            keep = c == Content::Clear || c == Content::Water || c == Content::Lava;
            break;
        default: // FullTerrain and any other mode keep the full copy
            break;
        }
        if (!keep)
            c = Content::Unknown;
    }
}

} // namespace Terrain

void GeneratePlanet(const TPlanetSettings& settings, const WorldDiscovery& discoveryMode)
{
    SeedTerrainOnce();
    voxelBelow.content = Code(static_cast<std::uint32_t>(settings.shared.innerCoreType));

    for (std::uint64_t i = 0; i < resources.Count(); ++i) {
        Resource& r = resources[i];
        QV_ASSERT_LT(r.resourceType, 4u);
        const TResourceDistribution& d = resourceDistribution[r.resourceType & 3];
        Resource::Distribute(r, d.probability, d.levels, d.density);
    }

    const TPlanetSettings s = settings; // the passes read a private copy
    const WorldDiscovery mode = discoveryMode;

    ForEach(terrainFineCells, [&](std::uint32_t c) { FillCell(c, s); });
    Terrain::SmoothCentres();
    Terrain::SmoothSharedCells();
    ForEach(terrainFineCells, [&](std::uint32_t c) { Terrain::ApplyMaterials(world[c], s); });
    ForEach(terrainFineCells, [&](std::uint32_t c) { Terrain::BuryGrass(world[c]); });
    if (IsSolidCode(s.liquidOutline) && IsLiquid(s.liquidType))
        OutlineShores(s);

    discovery.CopyFrom(world);
    ForEach(terrainFineCells, [&](std::uint32_t c) { Terrain::FilterDiscovery(discovery[c], mode); });
}

} // namespace Grid
