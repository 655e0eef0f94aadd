// base_geometry.h - the base polyhedron of the planet: twelve unit vertices, twenty faces, thirty edges.
//
// Every cell index of both sphere grids is derived from the order of these vertices, faces and
// edges, and cell indices travel in messages and world files, so the three tables are fixed.
//
// Promises:
//   1. MakeIcosahedron always yields the same 12 vertices, 60 face entries and 60 edge entries.
//   2. Vertex k is UnitVectorFromLongLat of its whole-degree longitude and latitude: the pole
//      (0, 90), the northern ring (-72 i, 30), the southern ring (-72 i - 36, -30), the pole (0, -90).
//      The rings lie at +-30 degrees, so the polyhedron is not regular; grid positions rely on it.
//   3. Every face (f0, f1, f2) is counter-clockwise seen from outside; its side s runs from vertex
//      s to vertex (s + 1) mod 3. Every edge (first, second) is a side of exactly two faces, once
//      in its own direction and once reversed; edge cells are numbered from first towards second.
// Nothing here keeps shared state; a geometry is filled by one thread and read-only afterwards.
#pragma once

#include <cstdint>

#include "include/container/array.h"
#include "include/math/vector.h"

namespace Fractal {

/// The unit vector of whole-degree longitude and latitude: (cos lon cos lat, sin lat, sin lon cos lat).
/// Angles become radians as angle * pi / 180 in double; y = sin lat and c = cos lat are rounded to
/// float, x = cos lon * c and z = sin lon * c are computed in double and rounded to float.
void UnitVectorFromLongLat(std::int32_t longitude, std::int32_t latitude, Math::TVec3<float>& out);

/// The base polyhedron; owns its three arrays.
struct TBaseGeometry {
    static constexpr std::uint32_t vertexCount = 12; ///< polyhedron vertices
    static constexpr std::uint32_t faceCount = 20;   ///< triangular faces
    static constexpr std::uint32_t edgeCount = 30;   ///< edges

    Array<Math::TVec3<float>, Strategy::Primitive> vertices; ///< 12 unit vectors
    Array<unsigned int, Strategy::Primitive> faces;          ///< three vertex indices per face
    Array<unsigned int, Strategy::Primitive> edges;          ///< two vertex indices per edge

    /// Sizes and fills the three arrays with the fixed tables (promises 1 to 3).
    void MakeIcosahedron();
};

} // namespace Fractal
