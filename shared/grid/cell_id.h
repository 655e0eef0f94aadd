// cell_id.h - a place in the world: a cell of one grid plus a layer of that cell's column.
//
// Entity locations, paths, markers, terrain edits, Kelmite cells, world files and messages all
// carry these plain values; they check nothing on construction. Code that receives an address
// from a file or a peer validates it before use (Grid::IsValid or Grid::AssertIsValid for the
// coarse grid).
//
// Invariants:
//   1. The raw form is 8 bytes, the two fields in order, little-endian, no padding.
//   2. Equality compares both fields; the hash is stackID * 31 + height in wrapping 32-bit
//      arithmetic (zero-extended where a table wants 64 bits).
#pragma once

#include <cstdint>
#include <type_traits>

#include "include/except/assert.h"
#include "include/string/str_class.h"

/// A cell address with a signed layer, -16 to 15; Exponent names the grid (5 coarse, 6 fine).
template <unsigned Exponent> struct TCellIdI {
    std::uint32_t stackID; ///< cell index in the grid
    std::int32_t height;   ///< layer of the cell's column

    /// The address that stands for no location at all: (0xFFFFFFFF, 2147483647).
    static const TCellIdI Invalid;

    bool operator==(const TCellIdI& o) const { return stackID == o.stackID && height == o.height; }
    bool operator!=(const TCellIdI& o) const { return !(*this == o); }

    /// stackID * 31 + height, wrapping in 32 bits (invariant 2).
    std::uint32_t GetHash() const { return stackID * 31u + static_cast<std::uint32_t>(height); }

    /// "<stackID>[h=<height>]" in decimal, for example "972[h=-3]".
    StringTemplate<char> ToString() const
    {
        return StringTemplate<char>(static_cast<unsigned int>(stackID)) + "[h=" +
               StringTemplate<char>(static_cast<int>(height)) + "]";
    }
};

template <unsigned Exponent> const TCellIdI<Exponent> TCellIdI<Exponent>::Invalid{0xFFFFFFFFu, 2147483647};

/// A fine-grid address with an unsigned layer: the voxel index 0 to 31 from the bottom (height + 16).
struct TCellIdU {
    std::uint32_t stackID; ///< fine-grid cell index
    std::uint32_t layer;   ///< voxel index in the column

    bool operator==(const TCellIdU& o) const { return stackID == o.stackID && layer == o.layer; }
    bool operator!=(const TCellIdU& o) const { return !(*this == o); }

    /// base + delta; a negative delta that would take the layer below 0 is a fatal assertion.
    static std::uint32_t LayerSum(std::uint32_t base, std::int32_t signedDelta)
    {
        using UINT32 = std::uint32_t;          // the name the assertion text shows
        const std::int64_t delta = signedDelta; // negating the smallest int32 stays defined
        if (delta < 0)
            QV_ASSERT_GE(base, (UINT32)-delta);
        return base + static_cast<std::uint32_t>(delta);
    }
};

static_assert(sizeof(TCellIdI<5>) == 8 && std::is_trivially_copyable_v<TCellIdI<5>>, "addresses are written raw");
static_assert(sizeof(TCellIdU) == 8 && std::is_trivially_copyable_v<TCellIdU>, "addresses are written raw");
