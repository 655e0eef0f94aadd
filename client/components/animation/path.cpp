// path.cpp - the curve of a replayed movement: nodes above the raw cells, and the entity placed on
// the cubic Bezier segment around a replay time.
//
// Geometry: a layer's radius is layer x 0.7 + 40; Rebuild places nodes on the cells' unit
// directions, ApplyTo the segment ends on the cells' centroids (both as the cell records hold
// them). Every float step is single precision in the order written.
#include "client/components/animation/primitive.h"

#include <cmath>

#include "include/except/assert.h"
#include "shared/objects/mobileEntity.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Animation {

namespace {

using Vec = Math::TVec3<float>;

constexpr float tangentLength = 0.39999998f; ///< the float just below 0.4
constexpr float tinyLength = 1.1920929e-7f;  ///< the float epsilon

float Radius(std::int32_t layer)
{
    return static_cast<float>(layer) * 0.7f + 40.0f;
}

Vec CellDirection(std::uint32_t cell)
{
    return Grid::low.cells[cell].direction.xyz();
}

Vec Row(const Math::Matrix4& m, int row)
{
    return Vec{m.m[row][0], m.m[row][1], m.m[row][2]};
}

Vec Normalized(Vec v)
{
    Math::Normalize(v); // (1, 0, 0) for a vector too short or not a number
    return v;
}

} // namespace

void Primitive::Path::Rebuild(std::shared_ptr<Objects::MobileEntity> entity)
{
    changed = false;
    const std::uint64_t n = rawPath.Count();
    nodes.SetSize(n); // zeroed
    for (std::uint64_t i = 0; i < n; ++i) {
        const Cell& c = rawPath[i].first;
        nodes[i].position = CellDirection(c.stackID) * Radius(c.height);
    }
    for (std::uint64_t k = 1; k < n; ++k) {
        const Vec d = nodes[k].position - nodes[k - 1].position;
        nodes[k - 1].tangent += d;
        nodes[k].tangent += d * 0.9f;
    }
    QV_ASSERT(nodes.IsNotEmpty());
    TNode& last = nodes[n - 1];
    last.tangent = Math::Cross(last.position, Math::Cross(last.tangent, last.position));
    if (entity && entity->IsVehicle())
        nodes[0].tangent = -Row(entity->system, 1);
    for (TNode& node : nodes) {
        const float length = Math::Length(node.tangent);
        if (length <= tinyLength)
            node.tangent.x = length;
        else
            node.tangent = node.tangent * (tangentLength / length);
    }
}

void Primitive::Path::ApplyTo(std::shared_ptr<Objects::MobileEntity> entity, float t)
{
    QV_ASSERT(!changed);
    const std::uint64_t n = rawPath.Count();
    std::uint64_t i = 0;
    while (i + 1 < n && t > rawPath[i + 1].second)
        ++i;
    if (i + 1 >= n)
        return; // after the last arrival, or a single entry: the entity stays where it is
    const float span = rawPath[i + 1].second - rawPath[i].second;
    float s;
    if (!(span > 0.0f))
        s = 1.0f; // a segment of no duration: the entity is at its end at once
    else {
        s = (t - rawPath[i].second) / span;
        if (!(s >= 0.0f))
            s = 0.0f; // before the start; also a span too long for a float (infinity over infinity)
    }

    const Cell& from = rawPath[i].first;
    const Cell& to = rawPath[i + 1].first;
    const Vec P0 = Grid::low.cells[from.stackID].centroid * Radius(from.height);
    const Vec P3 = Grid::low.cells[to.stackID].centroid * Radius(to.height);
    const Vec P1 = P0 + nodes[i].tangent;
    const Vec P2 = P3 - nodes[i + 1].tangent;
    const float u = 1.0f - s;
    const Vec position = P0 * (u * u * u) + P1 * (3.0f * (u * u) * s) + P2 * (3.0f * u * (s * s)) + P3 * (s * s * s);

    Vec X, Y, Z;
    if (entity->IsVehicle()) {
        const Vec D = Normalized(Normalized((P1 - P0) * (u * u) + (P2 - P1) * (2.0f * u * s) + (P3 - P2) * (s * s)));
        Y = -D;
        X = Normalized(Math::Cross(Y, position));
        Z = Normalized(Math::Cross(X, Y));
        entity->SetLocation(from);
    } else {
        Z = Normalized(position);
        X = Normalized(Math::Cross(Row(entity->system, 1), Z));
        Y = Normalized(Math::Cross(Z, X));
    }
    const Vec& p = position;
    entity->system = Math::Matrix4{{{X.x, X.y, X.z, 0.0f}, {Y.x, Y.y, Y.z, 0.0f}, {Z.x, Z.y, Z.z, 0.0f}, {p.x, p.y, p.z, 1.0f}}};
    entity->systemInverse = Math::Matrix4{{{X.x, Y.x, Z.x, 0.0f},
                                           {X.y, Y.y, Z.y, 0.0f},
                                           {X.z, Y.z, Z.z, 0.0f},
                                           {-Math::Dot(p, X), -Math::Dot(p, Y), -Math::Dot(p, Z), 1.0f}}};
}

} // namespace Animation
