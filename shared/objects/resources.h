// resources.h - the four resource kinds and the resource vector that every stock, capacity, cost
// and flow of structures, compounds, jobs and factions is made of.
//
// Invariants:
//   1. The kinds are numbered 0 Fuel, 1 Minerals, 2 Energy, 3 Uranium; the numbers travel in
//      messages and files.
//   2. A vector is four signed 32-bit amounts indexed by kind, in that order, with no padding, so
//      it is written raw.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "include/string/str_class.h"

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

    /// Every amount is 0 or more: nothing would run short.
    bool IsStable() const
    {
        return std::all_of(std::begin(amount), std::end(amount), [](std::int32_t a) { return a >= 0; });
    }
    /// Every amount is 0.
    bool IsZero() const
    {
        return std::all_of(std::begin(amount), std::end(amount), [](std::int32_t a) { return a == 0; });
    }
    /// The positive part max(v, 0) and the negative part min(v, 0), amount by amount.
    void Split(ResourceVectorT& positive, ResourceVectorT& negative) const
    {
        for (std::int32_t i = 0; i < resourceCount; ++i) {
            positive.amount[i] = std::max(amount[i], 0);
            negative.amount[i] = std::min(amount[i], 0);
        }
    }
    ResourceVectorT operator+(const ResourceVectorT& o) const
    {
        ResourceVectorT v;
        for (std::int32_t i = 0; i < resourceCount; ++i)
            v.amount[i] = amount[i] + o.amount[i];
        return v;
    }
    ResourceVectorT operator-(const ResourceVectorT& o) const
    {
        ResourceVectorT v;
        for (std::int32_t i = 0; i < resourceCount; ++i)
            v.amount[i] = amount[i] - o.amount[i];
        return v;
    }
    ResourceVectorT& operator+=(const ResourceVectorT& o) { return *this = *this + o; }
    /// "Name: amount" for every nonzero amount in kind order, joined by "," without blanks
    /// ("Fuel: 10,Energy: -20"); the zero vector gives the empty text.
    StringTemplate<char> ToString() const
    {
        StringTemplate<char> text;
        for (std::int32_t i = 0; i < resourceCount; ++i) {
            if (amount[i] == 0)
                continue;
            if (!text.IsEmpty())
                text = text + ",";
            text = text + GetResourceName(i) + ": " + StringTemplate<char>(amount[i]);
        }
        return text;
    }
};

using ResourceVector = ResourceVectorT<ResourceWithoutMunition>; ///< the vector of the game rules

static_assert(sizeof(ResourceVector) == 16 && std::is_trivially_copyable_v<ResourceVector>, "written raw");

} // namespace Objects
