// memory.h - large blocks mapped straight from the system.
//
// A fresh 4 KB page costs a fault on first touch; where faults are dear (a virtual machine that
// shadows the guest's page tables takes about 12 us each) a fresh megabyte costs far more than
// copying it. Blocks mapped here are aligned to the huge page size and the system is asked to
// back them with huge pages, so a fresh block costs one fault per 2 MB instead of 512.
// Promises:
//   1. A block is aligned to hugePageSize, zero-filled and writable; its size is a multiple of
//      hugePageSize.
//   2. The huge pages are a request: where the system does not grant them the block still works,
//      with ordinary pages.
//   3. AdviseHugePages changes neither the content nor the ownership of the memory it is given.
#pragma once

#include <cstddef>

namespace Platform {

/// Bytes of the huge pages large blocks are asked to be backed with.
constexpr std::size_t hugePageSize = std::size_t{2} << 20;

/// A block of bytes (a positive multiple of hugePageSize) as promised above; null on failure
/// or for a size that is not such a multiple.
void* MapLargeBlock(std::size_t bytes) noexcept;

/// Gives back a block from MapLargeBlock with the same size. Null does nothing.
void UnmapLargeBlock(void* block, std::size_t bytes) noexcept;

/// Gives the memory of bytes of a block from MapLargeBlock, from part on, back to the system,
/// while the rest of the block stays in use; the part stays mapped and reads as zeros after.
/// part and bytes are multiples of the system's page size.
void ReleaseLargeBlockPart(void* part, std::size_t bytes) noexcept;

/// Asks the system to back the whole huge pages inside [block, block + bytes) of a block that is
/// not yet written (one from malloc, say) with huge pages when they are first touched (promise 2);
/// a range holding no whole huge page is left as it is. The memory stays its owner's (promise 3).
void AdviseHugePages(void* block, std::size_t bytes) noexcept;

} // namespace Platform
