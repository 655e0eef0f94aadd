// body_pool.h - recycled blocks for large package bodies.
//
// Purpose: a package body above the writer's gather limit is serialised into a block of its own
// that the queue refers to until it is sent. The allocator hands freed blocks of that size back
// to the system, so each fresh one costs its page faults again; a megabyte object then spends
// about as long being faulted in as being sent. Blocks come back here once sent and serve the
// next large body.
// Promises:
//   1. A block has at least the asked size and is not zeroed.
//   2. A block returns when its last owner lets it go, from any thread; at most keptLimit bytes
//      are kept, the rest is freed.
//   3. A kept block is handed out again only for a size between half its capacity and its
//      capacity, so small bodies never pin large blocks.
//   4. A body of at least half a huge page gets a block in huge pages mapped from the system
//      (platform/memory.h): a fresh megabyte then costs one fault instead of 256, which where
//      faults are dear took ten times as long as sending it, and the writer's send reads it
//      through few address translations. A body of half a huge page gets one half of a huge
//      page (the other half serves the next), a larger one whole huge pages; where the mapping
//      fails the block comes from the allocator as any other.
#pragma once

#include <cstdint>
#include <memory>

namespace TCP {

/// Bytes of idle blocks kept at most: a hundred 1 MB bodies queued at once all come back, so the
/// next such burst maps and faults in nothing (with 64 MB, a third of each burst was fresh).
constexpr std::uint64_t bodyPoolKeptLimit = 128u * 1024u * 1024u;

/// A block of at least size bytes that goes back to the pool when its last owner lets it go.
std::shared_ptr<unsigned char[]> TakePackageBody(std::uint64_t size);

/// Bytes of idle blocks the pool keeps now.
std::uint64_t KeptPackageBodyBytes();

} // namespace TCP
