// resource.h - the map resources (Fuel, Minerals, Uranium), their registry and their deposits.
//
// Every registered Grid::Resource carries a coverage value per coarse cell, the richness of the
// deposit there: mines sample it, world files store it, the journal names resources, clients
// receive it. Grid::Resource::Distribute computes a coverage from gradient noise thresholded by a
// base probability, then redraws every family of cells whose total lies outside a band around
// its target, so all parts of the planet get a similar share.
//
// Invariants:
//  1. Every coverage value is 0 (no deposit) or 2..levels of the distribution that wrote it;
//     1 never occurs.
//  2. The registry only grows, at start-up; growing moves the records and keeps each one's name,
//     code, colour, coverage and type.
//  3. Require and Sample are for names and codes the program itself uses: an unknown one is a
//     programming error and a fatal report. Names read from files or the journal go through Find,
//     which fails softly so the caller can refuse the input.
//  4. The distribution draws only from Grid::terrainSeed: the same seed and grid give the same
//     coverages.
//
// Registration, distribution and lookups run on the main thread; after start-up the registry
// does not change, so readers on other threads need no lock.
#pragma once

#include <cstdint>

#include "include/container/buffer.h"
#include "include/math/vector.h"
#include "include/string/str_class.h"

namespace Grid {

/// One map resource with its deposits.
class Resource {
public:
    static constexpr std::uint64_t cellCount = 10892; ///< coarse cells, one coverage value each

    StringTemplate<char> name;             ///< "Fuel", "Minerals" or "Uranium"
    char code = 0;                         ///< ';' Fuel, '<' Minerals, '=' Uranium
    float colour[3] = {0.0f, 0.0f, 0.0f};  ///< display colour, red, green, blue in 0..1
    std::uint8_t coverage[cellCount] = {};       ///< deposit level per coarse cell (invariant 1)
    std::uint64_t resourceType = 0;        ///< 0 Fuel, 1 Minerals, 2 Energy, 3 Uranium

    Resource() = default;
    Resource(const Resource&) = default;
    Resource& operator=(const Resource&) = default;
    /// Adopts other's name (other is left with the empty name) and copies the rest.
    Resource(Resource&& other) noexcept;
    Resource& operator=(Resource&& other) noexcept; ///< as the move constructor

    /// Coverage of the first registered resource with the code at a coarse cell (stackID < 10892,
    /// asserted). An unknown code is a fatal report (invariant 3).
    static std::uint8_t Sample(char code, std::uint64_t stackID);
    /// The first registered resource whose name equals the given one ignoring case; an unknown
    /// name is a fatal report (invariant 3).
    static Resource& Require(const StringTemplate<char>& name);
    /// The first registered resource with the code; an unknown code is a fatal report.
    static Resource& Require(char code);
    /// As Require(name), for names from outside: null when no resource matches.
    static Resource* Find(const StringTemplate<char>& name);

    /// Fills the resource's coverage (invariant 4): noise at base probability p, then every family
    /// redrawn until its total is within 0.75..1.5 times cells x density (at most eleven times).
    static void Distribute(Resource& resource, float p, std::uint8_t levels, float density);
    /// The coverage value of one cell at a direction, with the noise offset.
    static std::uint8_t CoverageAt(const Math::TVec3<float>& offset, const Math::TVec3<float>& direction,
                                   float p, std::uint8_t levels);
};

/// The registry's container: grows by doubling (4 from empty), moving its records.
using ResourceList = Container::Buffer0<Resource, Strategy::Adopt>;

/// The registered resources, in registration order (invariant 2).
extern ResourceList resources;

/// Appends a resource with an empty coverage to the registry and returns it.
Resource& RegisterResource(const StringTemplate<char>& name, char code, float red, float green, float blue,
                           std::uint64_t resourceType);

/// Distribution parameters of one resource type.
struct TResourceDistribution {
    float probability;   ///< base probability p (constant)
    std::uint8_t levels; ///< level count (constant)
    float density;       ///< target mean coverage per coarse cell (setting "density", 0..1)
};

/// By resource type: Fuel, Minerals, Energy, Uranium. The settings tree writes the densities.
extern TResourceDistribution resourceDistribution[4];

} // namespace Grid
