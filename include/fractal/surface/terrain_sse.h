// terrain_sse.h - four-wide forms of the kernel's formulas (terrain.h), four vertices at a time.
//
// Lane i of every argument and result belongs to vertex i. The approximate reciprocal and
// reciprocal square root are refined by one Newton step, so each result agrees with the scalar
// form within 2^-12 relative. SSE and SSE2 belong to the x86-64 baseline.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "include/container/array.h"
#include "include/fractal/surface/terrain.h"

namespace Fractal {

/// One crater with each of its eight values repeated in four lanes.
struct alignas(16) TSSECrater {
    __m128 axis[3];
    __m128 centre[3];
    __m128 radius;
    __m128 depth;
};
static_assert(sizeof(TSSECrater) == 128);

namespace Kernel::Sse {

/// Fills out (grown when too small, never shrunk) with the four-wide form of count craters.
void ExpandCraters(const TCrater* craters, std::size_t count, AlignedArray<TSSECrater, 16>& out);

/// The noise values of four draws.
__m128 NoiseValue(__m128i draws);
/// The next draws of four generators.
__m128i NextDraw(__m128i x);

/// Smoothstep over constant edges.
__m128 Smoothstep(float e0, float e1, __m128 x);

/// Terrain heights of four sets of shape values (shape[k] lane i = a_k of vertex i).
__m128 TerrainHeight(const __m128 shape[5], bool riverChannels);

/// Crater terms at four positions (p[k] lane i = coordinate k of vertex i).
__m128 CraterTerm(const TSSECrater* craters, std::size_t count, const __m128 p[3]);

/// Coast shaping of four heights.
__m128 CoastShape(__m128 h);

/// 1 / x and 1 / sqrt(x), approximated and refined by one Newton step.
__m128 Reciprocal(__m128 x);
__m128 ReciprocalSqrt(__m128 x);

} // namespace Kernel::Sse
} // namespace Fractal
