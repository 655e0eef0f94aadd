// cell_resource_coverage.h - one changed deposit level of a resource: a coarse cell and its
// coverage, as resource updates carry them (5 bytes, packed, written raw).
//
// Invariants:
//   1. 5 bytes: the u32 coarse cell index (little-endian), then the u8 coverage; no padding.
#pragma once

#include <cstdint>
#include <type_traits>

namespace Grid {

struct __attribute__((packed)) TCellResourceCoverage {
    std::uint32_t stackID = 0; ///< coarse cell index
    std::uint8_t coverage = 0; ///< deposit level at that cell
    bool operator==(const TCellResourceCoverage&) const = default;
};

static_assert(sizeof(TCellResourceCoverage) == 5 && std::is_trivially_copyable_v<TCellResourceCoverage>,
              "invariant 1");

} // namespace Grid
