// terrain.h - generation of a new world's terrain from the planet settings.
//
// Two layers of fractal noise give every fine column the height of a rocky core and of a
// mountain layer, filled with placeholder codes; two smoothing passes remove single-voxel spikes
// and holes between neighbouring columns; a pass over each column turns the placeholders into
// materials (snow, rock, earth, the top and body materials, liquid up to a level); buried grass
// becomes earth and shores get their outline material. Finally the live store is copied into the
// discovery store, keeping only what the discovery mode reveals. The map resources are
// distributed first, from the terrain random state.
//
// Invariants:
//  1. Every column is rewritten whole (content bytes); Kelmite bytes and structure counts keep
//     their values. Layer 15 is Clear after the fill (heights stop at 14).
//  2. The result depends only on the settings, the discovery mode, the terrain random state and
//     the grid: the parallel passes write one column (or one shared cell) per task and read only
//     columns no task writes during the pass (the shared-cell pass reads a snapshot taken before
//     it), so every run and every worker count gives the same bytes.
//  3. Generation marks no family; the caller sends the world afterwards.
//
// GeneratePlanet runs on the main thread after grid start-up; its parallel passes use the
// project's worker pool and return when complete.
#pragma once

#include <cstdint>

#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/planet.h"

namespace System {
class ParallelLoop;
}

namespace Grid {

/// Fills Grid::world, the resources' coverage and Grid::discovery, and sets the content of
/// Grid::voxelBelow to the inner core type.
void GeneratePlanet(const TPlanetSettings& settings, const WorldDiscovery& discoveryMode);

/// The steps of generation, for tests and the self-tests.
namespace Terrain {

/// The pool the parallel passes run on; null (the default) means the process's parallel-for.
/// Benchmarks set a pool of their own to compare worker counts.
extern System::ParallelLoop* pool;

/// Height of a layer from its noise value: the rounded change in layers with the dead zone
/// dropped, added to the base height and clamped to -16..14.
int LayerHeight(float noise, const TPlanetConfig& layer);

/// Writes the placeholders of a column whose core reaches coreHeight - 1 and whose mountain
/// layer reaches mountainHeight.
void FillColumn(CellStack& column, int coreHeight, int mountainHeight, const TPlanetSettings& settings);

/// Turns a filled column's placeholders into materials and fills liquid up to the liquid level.
void ApplyMaterials(CellStack& column, const TPlanetSettings& settings);

/// Centre pass over Grid::world, sequential over the coarse cells: a hole in a centre column with
/// two or more solid fine neighbours takes the last one's content; with exactly one, that
/// neighbour takes the hole's content.
void SmoothCentres();

/// Shared-cell pass over Grid::world, in parallel over the coarse cells: a hole in a shared fine
/// cell with more than three solid neighbours takes the last one's content. Each shared cell is
/// handled once, from the smaller of its two coarse cells; every read comes from a snapshot of
/// the contents taken before the pass (invariant 2).
void SmoothSharedCells();

/// Grass under a solid voxel becomes Earth.
void BuryGrass(CellStack& column);

/// Sets to Unknown every voxel content the discovery mode does not reveal.
void FilterDiscovery(CellStack& column, WorldDiscovery mode);

} // namespace Terrain

} // namespace Grid
