// grid_access.h - what the voxel store, the visibility state and the delta builder read of the
// grid setups, in one place: the seven columns of a coarse location, family ranges, cell
// directions and neighbours, and the world's family change times.
//
// Promises: every function reads the process-wide setups, which grid start-up has created, and
// changes nothing; any thread may call them once start-up is over.
//
// Invariants:
//   1. LowColumns lists the centre fine cell first, then its fine neighbours in neighbour order:
//      count is 7, or 6 at the twelve corners.
//   2. Fine family f covers count cells from first: family 0 is 0..1961, family f >= 1 the 1040
//      cells from 1962 + (f - 1) * 1040; coarse families the same with 972 and 248.
#pragma once

#include <cstdint>

#include "include/math/vector.h"
#include "shared/grid/base_grid.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Grid {

inline constexpr std::uint32_t coarseCellCount = GridSetup<5>::CellCount; ///< cells of the coarse grid

/// The fine columns of a coarse location (invariant 1).
struct TLowColumns {
    std::uint32_t cell[7];
    std::uint32_t count;
};
/// The columns of location.stackID; a stack index outside the coarse grid is the grid's fatal
/// "Invalid cell index" report.
TLowColumns LowColumns(const LCellIdI& location);

/// First fine cell of a family (invariant 2).
constexpr std::uint32_t FineFamilyFirstCell(unsigned family) { return Setup<6>::FamilyFirstCell(family); }
/// Fine cells of a family (invariant 2).
constexpr std::uint32_t FineFamilyCellCount(unsigned family) { return Setup<6>::FamilyCellCount(family); }

/// The family of a fine cell.
inline std::uint8_t FineFamilyOf(std::uint32_t cell) { return GridSetup<6>::FamilyOf(cell); }
/// The unit direction of a fine cell (its geometry record's direction).
inline Math::TVec3<float> FineDirection(std::uint32_t cell) { return high.cells[cell].direction.xyz(); }
/// The unit direction of a coarse cell.
inline Math::TVec3<float> CoarseDirection(std::uint32_t cell) { return low.cells[cell].direction.xyz(); }
/// The neighbours of a fine cell.
inline const BaseGrid::TNeighbors& FineNeighbors(std::uint32_t cell) { return Setup<6>::grid.cells[cell].neighbors; }
/// The neighbours of a coarse cell.
inline const BaseGrid::TNeighbors& CoarseNeighbors(std::uint32_t cell) { return Setup<5>::grid.cells[cell].neighbors; }
/// The fine setup's change time of a family (the time of its last voxel change).
inline float FineFamilyChangeTime(unsigned family) { return Setup<6>::families[family].changeTime; }

} // namespace Grid
