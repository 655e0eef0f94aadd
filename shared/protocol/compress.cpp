// compress.cpp - the run-length coder and its per-thread, per-type scratch lists.
#include "shared/protocol/compress.h"

#include <cstring>

#include "include/container/buffer.h"

namespace Protocol {

template <class T>
void Compress(const std::uint8_t* bytes, std::uint64_t count,
              Array<Grid::CellStack::TDeltaBlock<T>, Strategy::Primitive>& blocks)
{
    using Block = Grid::CellStack::TDeltaBlock<T>;
    thread_local Container::Buffer<Block, 128, Strategy::Primitive> runs; // invariant 1, built on first use
    runs.Clear();
    std::uint64_t i = 0;
    while (i < count) {
        const std::uint8_t value = bytes[i];
        std::uint64_t j = i + 1;
        // Eight bytes at a time while they all repeat the value (a delta is mostly long runs of
        // zeros), then byte by byte to the run's end.
        const std::uint64_t repeated = value * 0x0101010101010101ull;
        while (j + 8 <= count) {
            std::uint64_t word;
            std::memcpy(&word, bytes + j, 8);
            if (word != repeated)
                break;
            j += 8;
        }
        while (j < count && bytes[j] == value)
            ++j;
        runs.Append(Block{static_cast<std::uint32_t>(j - i), T{value}});
        i = j;
    }
    blocks.SetSize(runs.Count());
    if (runs.Count())
        std::memcpy(static_cast<void*>(blocks.pointer()), runs.pointer(), runs.Count() * sizeof(Block));
}

template void Compress<Grid::CellStack::TTypeDelta>(const std::uint8_t*, std::uint64_t, Grid::TypeDeltaBlocks&);
template void Compress<Grid::CellStack::TKelmiteFactionDelta>(const std::uint8_t*, std::uint64_t,
                                                              Grid::FactionDeltaBlocks&);

} // namespace Protocol
