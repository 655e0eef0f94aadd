// base_geometry.cpp - the fixed polyhedron tables and the whole-degree unit vector.
#include "include/fractal/base_geometry.h"

#include <cmath>

namespace Fractal {

namespace {
constexpr double pi = 3.141592653589793;

// Vertex triples, counter-clockwise from outside (invariant 3 of the header).
constexpr unsigned int faceTable[60] = {
    0, 1, 2,  0, 2, 3,  0, 3, 4,  0, 4, 5,  0, 5, 1,
    2, 1, 6,  3, 2, 7,  4, 3, 8,  5, 4, 9,  1, 5, 10,
    2, 6, 7,  3, 7, 8,  4, 8, 9,  5, 9, 10, 1, 10, 6,
    7, 6, 11, 8, 7, 11, 9, 8, 11, 10, 9, 11, 6, 10, 11,
};

// (first, second); the order within a pair decides the direction edge cells are numbered in.
constexpr unsigned int edgeTable[60] = {
    0, 1,  0, 2,  0, 3,  0, 4,  0, 5,  5, 1,  1, 2,  2, 3,  3, 4,  4, 5,
    1, 10, 1, 6,  2, 6,  2, 7,  3, 7,  3, 8,  4, 8,  4, 9,  5, 9,  5, 10,
    10, 6, 6, 7,  7, 8,  8, 9,  9, 10, 6, 11, 7, 11, 8, 11, 9, 11, 10, 11,
};
} // namespace

void UnitVectorFromLongLat(std::int32_t longitude, std::int32_t latitude, Math::TVec3<float>& out)
{
    const double lon = static_cast<double>(longitude) * pi / 180.0;
    const double lat = static_cast<double>(latitude) * pi / 180.0;
    out.y = static_cast<float>(std::sin(lat));
    const float c = static_cast<float>(std::cos(lat));
    out.x = static_cast<float>(std::cos(lon) * static_cast<double>(c));
    out.z = static_cast<float>(std::sin(lon) * static_cast<double>(c));
}

void TBaseGeometry::MakeIcosahedron()
{
    vertices.SetSize(vertexCount);
    faces.SetSize(3 * faceCount);
    edges.SetSize(2 * edgeCount);
    for (std::uint32_t i = 0; i < 3 * faceCount; ++i)
        faces[i] = faceTable[i];
    for (std::uint32_t i = 0; i < 2 * edgeCount; ++i)
        edges[i] = edgeTable[i];
    UnitVectorFromLongLat(0, 90, vertices[0]);
    for (std::int32_t i = 0; i < 5; ++i) {
        UnitVectorFromLongLat(-72 * i, 30, vertices[1 + i]);
        UnitVectorFromLongLat(-72 * i - 36, -30, vertices[6 + i]);
    }
    UnitVectorFromLongLat(0, -90, vertices[11]);
}

} // namespace Fractal
