// sphereVolume.h - the voxels a sphere touches: per cell of the fine or the coarse grid, the
// layers whose span meets the sphere along the cell's radial segment.
//
// Purpose: sight spheres become visibility counters over the fine grid, and the coarse form
// finds the entities a new sphere may reveal. Both walk outward from the cell that best matches
// the sphere's centre, through neighbours, and stop at cells the sphere misses, so a walk costs
// the cells of the sphere's footprint plus one ring, not the grid.
//
// Promises:
//   1. The segment of a cell runs from 28.8 d to 50.5 d (d its normalised centroid), parameter t
//      0 to 1; the sphere is intersected with it through Math::SolveQuadratic. A cell is hit with
//      two roots t0 <= t1 when t0 <= 1 and t1 >= 0, with one root t when 0 <= t <= 1; a hit cell
//      covers fromLayer = floor(max(0, t0) x 31) to toLayer = ceil(min(1, t1) x 31) + 1.
//   2. The list holds, in the walk's order, first the start cell (FindClosestCell of the centre
//      from cell 0), then every cell reached through neighbours of hit cells, each once; a
//      missed cell is listed with 0..0 and its neighbours are not walked.
//   3. A sphere no segment of the start cell meets gives exactly one element, the start cell
//      with 0..0.
//   4. Between calls every visited mark is clear.
//
// Not reentrant and main thread only: the walks keep their queue, marks and a compact copy of
// each grid's centroids and neighbours between calls (and the coarse walk its own list, see
// GetLowSphereVolume).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "shared/objects/faction.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Objects {

using FineVolumeStack = Grid::Setup<6>::TVolumeDescriptor::TStack;   ///< an element of a fine walk
using CoarseVolumeStack = Grid::Setup<5>::TVolumeDescriptor::TStack; ///< an element of a coarse walk

/// Fills list (emptied first) with the fine-grid walk of sphere (promises 1 to 4). The fine
/// setup must have been created.
void GetSphereVolume(const Sphere& sphere, std::vector<FineVolumeStack>& list);

/// The same fine walk, each element handed to visit in the list's order instead of listed; the
/// walk ends after the first element visit answers false for. For a caller that may know its
/// answer before the sphere's end (promise 4 holds all the same).
void WalkSphereVolume(const Sphere& sphere, const std::function<bool(const FineVolumeStack&)>& visit);

/// The same walk over the coarse grid into list.
void GetLowSphereVolume(const Sphere& sphere, std::vector<CoarseVolumeStack>& list);

/// The coarse walk of sphere into a list the walk keeps between calls; valid until the next
/// call. The sight code's form: no list is built per call.
const std::vector<CoarseVolumeStack>& GetLowSphereVolume(const Sphere& sphere);

} // namespace Objects
