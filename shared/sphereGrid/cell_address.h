// cell_address.h - the coarse-grid address the world code uses, and its validity checks.
//
// A location that comes from a file or a peer is checked with IsValid and refused when it
// fails, so bad outside input costs that input only; AssertIsValid is for locations the program
// made itself, where a bad one is a programming error that ends the process.
//
// Invariant: a valid coarse location has stackID below GridSetup<5>::CellCount (10892) and a
// height from -16 to 15 (the layers of a column).
#pragma once

#include <cstdint>

#include "shared/grid/grid_setup.h"

namespace Grid {

using LCellIdI = GridSetup<5>::CellIdI; ///< a coarse-grid location

inline constexpr std::int32_t layerHalfRange = 16; ///< layers -16 to 15 of a column

/// True when the location satisfies the invariant; never ends the process.
inline bool IsValid(const LCellIdI& location)
{
    return location.stackID < GridSetup<5>::CellCount && location.height < layerHalfRange &&
           location.height >= -layerHalfRange;
}

/// Asserts, in this order, stackID below the coarse cell count, height below 16 and height at
/// least -16; each failure is a fatal report showing both operands.
void AssertIsValid(const LCellIdI& location);

} // namespace Grid
