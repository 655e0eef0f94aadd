// startup.h - grid start-up: the one operation that fills the process-wide grid objects.
//
// Grid::Create0 builds both grid setups with their meshes, the fine-to-coarse cell map and the
// plane values of the shared fine cells, empties both voxel stores and registers the three map
// resources. Each program calls it once at start-up, on the main thread, before any other grid,
// voxel, resource or visibility operation; afterwards the geometry it built is read-only.
//
// Invariants (after Create0):
//  1. Grid::highToLow has one record per fine cell; a coarse cell's centre records only that
//     cell (second 0xFFFFFFFF), every other fine cell the two coarse cells it lies between,
//     the smaller first. Exactly 10892 fine cells have a single owner.
//  2. A centre cell keeps plane values -1; a shared cell's w values are 100 times the signed
//     distance of its centre and corners from the plane through the planet's centre that
//     divides it between its two coarse cells.
//  3. Every voxel of Grid::world and Grid::discovery has content 0 and structure count 0.
//  4. The registry holds "Fuel", "Minerals" and "Uranium", in that order, each once.
//  5. Calling Create0 again (tests) rebuilds the same state: the map is rebuilt from empty
//     records and resources already registered are not registered twice.
#pragma once

namespace Grid {

/// Builds the grids, the cell map and plane values, empties the stores, registers the resources.
void Create0();

} // namespace Grid
