// kelmiteMap.h - Kelmites::BroadKelmiteMap: one faction's direct lookup from a voxel to the index
// of its unit in the faction's unit buffer, without hashing.
//
// Layout: 164 blocks = 41 grid families x 4 layer groups (layers 0-7, 8-15, 16-23, 24-31); the
// voxel (s, L) lies in block family(s) x 4 + L / 8 at entry (s - first cell of the family) +
// (L mod 8) x family size. A block holds no array until its first write; from then on it holds
// family size x 8 entries, every unset one none (0xFFFFFFFF).
//
// Invariants:
//   1. A block's count is the number of its entries that are not none; the map's count is the
//      sum of the block counts.
//   2. A block without an array has count 0.
//   3. Unsetting an entry that is not set is a fatal assertion "Failed to unset <cell text>".
// Concurrency: Query and FindSlot only read and may run on the workers of a parallel pass while
// nothing writes; GetSlot, Set and Unset run on the main thread between such passes. ClaimAt and
// UnclaimAt may run on the workers of a pass that only claims (each entry atomically), the
// counts then raised by CountClaims on the main thread: invariant 1 holds again after it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "shared/kelmite/kelmite.h"

namespace Kelmites {

class BroadKelmiteMap {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFFu; ///< an unset entry
    static constexpr std::uint32_t blockCount = 164;    ///< 41 families x 4 layer groups
    static constexpr std::uint32_t layersPerBlock = 8;

    /// The entries of one family and layer group.
    struct Block {
        std::unique_ptr<std::uint32_t[]> entries; ///< family size x 8 entries, or none before the first write
        std::uint64_t count = 0;                  ///< set entries (invariant 1)
    };
    /// Where a voxel's entry lives: the block, and the entry's index in it.
    struct Slot {
        Block* block = nullptr; ///< null for an address outside the grid
        std::uint64_t entry = 0;
    };
    struct ConstSlot {
        const Block* block = nullptr; ///< null for an address outside the grid
        std::uint64_t entry = 0;
    };

    BroadKelmiteMap() = default;
    BroadKelmiteMap(const BroadKelmiteMap&) = delete;
    BroadKelmiteMap& operator=(const BroadKelmiteMap&) = delete;

    /// The block and entry of a voxel of the grid (asserted); with create, a block without an
    /// array gets one, every entry none.
    Slot GetSlot(const CellIdU& cell, bool create);
    /// The block and entry of a voxel; never creates. A block of null for an address outside
    /// the grid.
    ConstSlot FindSlot(const CellIdU& cell) const;
    /// The unit index at the voxel; none for the invalid address, an address outside the grid, a
    /// block never written or an unset entry.
    std::optional<std::uint32_t> Query(const CellIdU& cell) const;
    /// Sets the entry to index (not none); a new entry raises both counts.
    void Set(const CellIdU& cell, std::uint32_t index);
    /// Query and Set at a slot that FindSlot of this map gave for cell (in the grid), without
    /// the address arithmetic again: for a caller that found many slots beforehand, side by side.
    std::optional<std::uint32_t> QueryAt(const ConstSlot& slot) const;
    void SetAt(const ConstSlot& slot, const CellIdU& cell, std::uint32_t index);
    /// For the workers of a pass that add many entries side by side while nothing else uses the
    /// map: sets the entry at slot (FindSlot of this map, of a block with an array) to index
    /// when it is none, and answers true; false, with nothing changed, when it is set. Raises no
    /// count: CountClaims does, on the main thread, once the workers are done.
    bool ClaimAt(const ConstSlot& slot, std::uint32_t index);
    /// Puts the entry at slot back to none when it holds index (the claims of a batch that is
    /// given up); leaves any other entry.
    void UnclaimAt(const ConstSlot& slot, std::uint32_t index);
    /// Raises each block's count by claims[block index] and the map's by their sum.
    void CountClaims(const std::uint64_t (&claims)[blockCount]);
    /// The index of a slot's block among the map's blocks (below blockCount).
    std::uint32_t BlockIndexOf(const ConstSlot& slot) const
    {
        return static_cast<std::uint32_t>(slot.block - blocks);
    }
    /// Unsets the entry and answers its old index (invariant 3).
    std::uint32_t Unset(const CellIdU& cell);
    /// Set entries of the whole map.
    std::uint64_t Count() const { return count; }
    /// Every entry none and every count 0; the blocks keep their arrays.
    void Clear();
    /// The sum of the block counts, asserted equal to Count (invariant 1).
    std::uint64_t ThoroughCount() const;

    /// The block of a voxel's family and layer group, and the entry in it (see the file comment).
    static std::uint32_t BlockOf(const CellIdU& cell);
    static std::uint64_t EntryOf(const CellIdU& cell);

private:
    Block blocks[blockCount];
    std::uint64_t count = 0;
};

} // namespace Kelmites
