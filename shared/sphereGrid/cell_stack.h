// cell_stack.h - the terrain voxel, the 32-voxel column above a fine cell, and the run of a
// family delta.
//
// Purpose: one record layout for the terrain in every program. Columns are written raw (world
// stores, world files, messages), so the bytes below are the stored and transmitted form.
//
// Promises:
//   - FindSurfaceHeight and the content tables read only the column they are given; nothing here
//     keeps state and everything may run on any thread.
//   - ContentName and groundSupport accept any byte: codes of 13 or more are named
//     "<Invalid Enumeration Value>" and rank as Unknown wherever a rule ranks them.
//
// Invariants:
//   1. A voxel is 3 bytes {kelmiteFaction, content, structureCount}, a column 96 bytes with no
//      padding; a delta run is 5 bytes {u32 count, one byte}, packed.
//   2. The voxel of layer h (-16 <= h <= 15) is at index h + 16 of its column.
//   3. A new column holds 32 voxels {0, Clear, 0}.
#pragma once

#include <cstdint>
#include <type_traits>

#include "include/container/array.h"

namespace Grid {

/// The column of one fine cell: 32 voxels, layer -16 at index 0.
struct CellStack {
    /// One voxel.
    struct CompactCell {
        /// Terrain content codes; one byte in the record (values outside the list can arrive).
        enum Content : std::uint8_t {
            Unknown = 0, ///< not known to the holder of the store
            Granite = 1,
            Earth = 2,
            Grass = 3,
            Rock = 4,
            Sand = 5,
            Snow = 6,
            Foundation = 7,
            Road = 8,
            Lava = 9,   ///< liquid
            Kelmite = 10,
            Water = 11, ///< liquid
            Clear = 12, ///< empty space
        };
        static constexpr unsigned ContentCount = 13; ///< codes 0 to 12 are defined

        std::uint8_t kelmiteFaction; ///< slot of the Kelmite faction occupying the voxel, 0 when none
        std::uint8_t content;        ///< a Content code
        std::uint8_t structureCount; ///< structures standing in the voxel

        /// The name of a content code, "<Invalid Enumeration Value>" outside 0 to 12.
        static const char* ContentName(unsigned content);
        /// The code as rules rank it: codes of 13 or more are Unknown.
        static constexpr Content Ranked(unsigned content)
        {
            return content < ContentCount ? static_cast<Content>(content) : Unknown;
        }
    };

    static constexpr int Range = 32;     ///< voxels per column
    static constexpr int HalfRange = 16; ///< layers run from -HalfRange to HalfRange - 1

    /// One delta element: the new content code, 0 = unchanged.
    struct TTypeDelta {
        std::uint8_t code;
        bool IsSet() const { return code != 0; } ///< carries a change
        bool operator==(const TTypeDelta&) const = default;
    };
    /// One delta element: the Kelmite faction slot plus one, 0 = unchanged.
    struct TKelmiteFactionDelta {
        std::uint8_t code;
        bool IsSet() const { return code != 0; } ///< carries a change
        bool operator==(const TKelmiteFactionDelta&) const = default;
    };

    /// One run of a run-length family delta: count consecutive positions with one value.
    template <class T> struct __attribute__((packed)) TDeltaBlock {
        std::uint32_t count = 0; ///< positions in the run (little-endian on the wire)
        T value{};               ///< the value of every position of the run
        bool operator==(const TDeltaBlock&) const = default;
    };

    CompactCell voxels[Range]; ///< layer h at index h + HalfRange

    /// 32 voxels {0, Clear, 0}.
    CellStack()
    {
        for (CompactCell& v : voxels)
            v = CompactCell{0, CompactCell::Clear, 0};
    }

    CompactCell& operator[](int layerIndex) { return voxels[layerIndex]; }             ///< index 0..31, unchecked
    const CompactCell& operator[](int layerIndex) const { return voxels[layerIndex]; } ///< index 0..31, unchecked

    /// The first open layer at or above the ground near start: see the .cpp for the rule.
    /// Returns noOpenLayer when the column is ground from start to the top, start itself when
    /// start is above the column.
    static int FindSurfaceHeight(const CellStack& column, int start, bool waterIsGround);
    static constexpr int noOpenLayer = 0x1FFFFFFF; ///< FindSurfaceHeight: ground up to the top

    /// A block of one new column per fine cell (43562).
    static Array<CellStack, Strategy::Primitive> NewWorldArray();
};

using Content = CellStack::CompactCell::Content;
using TypeDeltaBlock = CellStack::TDeltaBlock<CellStack::TTypeDelta>;                 ///< 5-byte content run
using FactionDeltaBlock = CellStack::TDeltaBlock<CellStack::TKelmiteFactionDelta>;    ///< 5-byte faction run
using TypeDeltaBlocks = Array<TypeDeltaBlock, Strategy::Primitive>;                   ///< a content delta
using FactionDeltaBlocks = Array<FactionDeltaBlock, Strategy::Primitive>;             ///< a faction delta

/// Ground support per content code 0 to 12 (Unknown: the largest value, Clear: 0).
extern const std::int32_t groundSupport[CellStack::CompactCell::ContentCount];

/// Fine cells of the grid, that is columns of a world store.
inline constexpr std::uint32_t fineCellCount = 43562;

static_assert(sizeof(CellStack::CompactCell) == 3, "invariant 1: a voxel is 3 bytes");
static_assert(sizeof(CellStack) == 96, "invariant 1: a column is 96 bytes");
static_assert(sizeof(TypeDeltaBlock) == 5 && sizeof(FactionDeltaBlock) == 5, "invariant 1: a run is 5 bytes");
static_assert(std::is_trivially_copyable_v<CellStack>, "columns are written raw");

} // namespace Grid
