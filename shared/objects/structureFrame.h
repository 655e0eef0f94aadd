// structureFrame.h - the coordinate frame of a structure, which follows from its location alone.
//
// A structure stands on its cell, 0.1 above its layer's floor, its local z axis pointing away
// from the planet's centre; its horizontal axes are scaled to the cell's size (never beyond that
// of coarse cell 0, the grid's first cell) and its vertical axis to one layer.
//
// Promises:
//   1. All arithmetic is 32-bit float in a fixed order, so every program builds the same frame.
//   2. A location gives the same frame every time (a structure never moves).
// Reads the coarse cells' geometry, which is read-only once the grids are set up; any thread.
#pragma once

#include "shared/grid/grid_setup.h"
#include "shared/objects/matrix4.h"

namespace Objects {

/// The frame of a structure at location: BuildCellSystem with the horizontal scale
/// r x 40 x 0.96 x 0.9 (r the cell's radius, at most that of cell 0) and the vertical scale of
/// one layer, the difference of the two floor radii.
void ComputeStructureSystem(const GridSetup<5>::CellIdI& location, Math::Matrix4& out);

/// A frame standing on the location's cell: origin at the cell's centre direction times the
/// layer's floor radius + 0.1, z along that direction; rows 0 and 1 scaled by h, row 2 by v.
void BuildCellSystem(const GridSetup<5>::CellIdI& location, float h, float v, Math::Matrix4& out);

} // namespace Objects
