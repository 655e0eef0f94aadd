// obj_types.cpp - equality, hash and export of pooled vertices; the writer's vertex order.
#include "include/geometry/converter/obj_types.h"

#include <cmath>

#include "include/except/assert.h"
#include "include/general/parallel_for.h"

namespace Converter {

namespace {

/// Squared distance of two parts of n floats, summed in float, below the tolerance.
bool PartEqual(const float* a, const float* b, int n)
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return sum < vertexTolerance;
}

std::uint64_t Horner(const float* f, int n)
{
    std::uint64_t h = 0;
    for (int i = 0; i < n; ++i)
        h = h * 17u + QuantiseForHash(f[i]);
    return h;
}

/// Placements below this many run on the caller: each is one store.
constexpr std::uint64_t serialPlacement = 1u << 15;

template <class V> void Export(const VertexHashTable<V>& table, Array<V, Strategy::Primitive>& out)
{
    const std::uint64_t count = table.Count();
    out.SetSize(count);
    Array<V, Strategy::Primitive> vertices(count);
    Array<std::uint64_t, Strategy::Primitive> indices(count);
    std::uint64_t n = 0;
    for (const auto& carrier : table) {
        if (!carrier.used)
            continue;
        vertices[n] = carrier.key;
        indices[n] = carrier.value();
        ++n;
    }
    QV_ASSERT_EQ(n, count);
    V* target = out.pointer();
    System::ParallelFor(
        0, n,
        [&](std::uint64_t i) {
            const std::uint64_t at = indices[i];
            QV_ASSERT_LT(at, count); // invariant 3: the indices are exactly 0 .. count - 1
            if (at < count)
                target[at] = vertices[i];
        },
        serialPlacement);
}

} // namespace

bool ObjVertexN::operator==(const ObjVertexN& o) const
{
    return PartEqual(&x, &o.x, 3) && PartEqual(&nx, &o.nx, 3);
}

bool ObjVertexNT::operator==(const ObjVertexNT& o) const
{
    return PartEqual(&x, &o.x, 3) && PartEqual(&nx, &o.nx, 3) && PartEqual(&u, &o.u, 2);
}

bool PoolVertex::operator==(const PoolVertex& o) const
{
    return PartEqual(&x, &o.x, 3);
}

std::uint64_t QuantiseForHash(float f)
{
    const float scaled = f * 8388608.0f; // 2^23, in float
    // The divisor is 2^63 as a double: below it in magnitude fmod gives its argument back, so
    // only the large, infinite and NaN values need the call.
    if (std::fabs(scaled) < 9223372036854775808.0f)
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled));
    const double r = std::fmod(static_cast<double>(scaled), 9223372036854775807.0);
    if (std::isnan(r)) // NaN and infinities: the integer conversion's "indefinite" value
        return std::uint64_t{1} << 63;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(r)); // |r| < 2^63: exact truncation
}

std::uint64_t VertexHash(const ObjVertexN& v)
{
    return Horner(&v.x, 6);
}

std::uint64_t VertexHash(const ObjVertexNT& v)
{
    return Horner(&v.x, 8);
}

std::uint64_t VertexHash(const PoolVertex& v)
{
    return Horner(&v.x, 3);
}

void ToArray(const VertexHashTable<PoolVertex>& table, Array<PoolVertex, Strategy::Primitive>& out)
{
    Export(table, out);
}

void ToArray(const VertexHashTable<ObjVertexN>& table, Array<ObjVertexN, Strategy::Primitive>& out)
{
    Export(table, out);
}

void ToArray(const VertexHashTable<ObjVertexNT>& table, Array<ObjVertexNT, Strategy::Primitive>& out)
{
    Export(table, out);
}

std::uint64_t SpreadHash(std::uint64_t h)
{
    // The finaliser of SplitMix64: xor-shifts and odd multipliers, each step invertible.
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    return h;
}

} // namespace Converter
