// fuzz_kept_store.h - a voxel store put back into a kept state by the fuzz targets, writing only
// the columns an input changed.
//
// A store is 4 MB; clearing one voxel by voxel in instrumented code costs most of an input's
// time under the sanitizers, while an input changes a few columns. The kept copy is compared
// with the store a block of columns at a time (memcmp, not instrumented) and only the blocks
// that differ are copied back, so a put-back costs one comparison of the store plus the blocks
// the input wrote. Promises: after PutBack the store's bytes equal the kept ones, Kelmite and
// structure bytes included.
#pragma once

#include <cstdint>
#include <cstring>

#include "shared/sphereGrid/world_data.h"

class FuzzKeptStore {
public:
    /// Keeps the store's bytes as they are now.
    void Keep(const Grid::WorldData& store) { kept.CopyFrom(store); }
    /// Makes the store's bytes the kept ones again; the columns written, in blocks.
    std::uint32_t PutBack(Grid::WorldData& store) const
    {
        std::uint32_t written = 0;
        Grid::CellStack* to = store.pointer();
        const Grid::CellStack* from = kept.pointer();
        for (std::uint32_t first = 0; first < Grid::fineCellCount; first += block) {
            const std::uint32_t n = first + block <= Grid::fineCellCount ? block : Grid::fineCellCount - first;
            const std::size_t bytes = std::size_t{n} * sizeof(Grid::CellStack);
            if (std::memcmp(to + first, from + first, bytes) != 0) {
                std::memcpy(static_cast<void*>(to + first), from + first, bytes);
                written += n;
            }
        }
        return written;
    }

private:
    static constexpr std::uint32_t block = 256; ///< columns compared at once (24 KB)
    Grid::WorldData kept;
};
