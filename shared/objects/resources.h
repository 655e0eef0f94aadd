// resources.h - the four resource kinds and the resource vector that every stock, capacity, cost
// and flow of structures, compounds, jobs and factions is made of.
//
// Invariants:
//   1. The kinds are numbered 0 Fuel, 1 Minerals, 2 Energy, 3 Uranium; the numbers travel in
//      messages and files.
//   2. A vector is four signed 32-bit amounts indexed by kind, in that order, with no padding, so
//      it is written raw.
#pragma once

#include <cstdint>
#include <type_traits>

namespace Objects {

/// Index of a resource kind (invariant 1).
enum ResourceWithoutMunition : std::int32_t {
    Fuel = 0,
    Minerals = 1,
    Energy = 2,
    Uranium = 3,
};

inline constexpr std::int32_t resourceCount = 4; ///< kinds 0 to 3

/// "Fuel", "Minerals", "Energy", "Uranium"; "<Invalid Enumeration Value>" for any other index.
const char* GetResourceName(std::int32_t resource);

/// Amounts indexed by the resource kind R (invariant 2).
template <class R> struct ResourceVectorT {
    std::int32_t amount[resourceCount] = {}; ///< by kind

    std::int32_t& operator[](R r) { return amount[static_cast<std::int32_t>(r)]; }             ///< amount of r
    const std::int32_t& operator[](R r) const { return amount[static_cast<std::int32_t>(r)]; } ///< amount of r
    bool operator==(const ResourceVectorT& o) const = default;

    /// The vector holding value at r and 0 elsewhere.
    static ResourceVectorT Single(R r, std::int32_t value)
    {
        ResourceVectorT v;
        v[r] = value;
        return v;
    }
};

using ResourceVector = ResourceVectorT<ResourceWithoutMunition>; ///< the vector of the game rules

static_assert(sizeof(ResourceVector) == 16 && std::is_trivially_copyable_v<ResourceVector>, "written raw");

} // namespace Objects
