// terrain_sse.cpp - the four-wide formulas; each mirrors its scalar form in terrain.cpp step by step.
#include "include/fractal/surface/terrain_sse.h"

namespace Fractal::Kernel::Sse {

namespace {

// Evaluates the terrain formulas for four vertices at once, one per lane. Lanes cannot branch
// separately, so the piecewise formulas compute their cases for all four and pick per lane with
// Select. Sqrt and CraterTerm rest on the refined reciprocals, and CraterTerm reads craters in the
// widened form that ExpandCraters writes.
inline __m128 Set(float v)
{
    return _mm_set1_ps(v);
}

/// a where mask is set, b elsewhere.
inline __m128 Select(__m128 mask, __m128 a, __m128 b)
{
    // Each mask lane must be all ones or all zeros, as the SSE comparisons produce; any other
    // pattern would mix the bits of a and b.
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

inline __m128 Abs(__m128 x)
{
    // -0.0f has only the sign bit set, so andnot clears the sign and keeps the rest.
    return _mm_andnot_ps(Set(-0.0f), x);
}

/// The magnitude of m with the sign of s.
inline __m128 CopySign(__m128 m, __m128 s)
{
    return _mm_or_ps(Abs(m), _mm_and_ps(Set(-0.0f), s));
}

/// sqrt(x) for x >= 0 (0 at 0).
inline __m128 Sqrt(__m128 x)
{
    const __m128 positive = _mm_cmpgt_ps(x, _mm_setzero_ps());
    // At 0 the reciprocal root is not finite and the product would be NaN; the mask turns that
    // lane into 0, and negative lanes as well.
    return _mm_and_ps(positive, _mm_mul_ps(x, ReciprocalSqrt(x)));
}

inline __m128 Fifth(__m128 x)
{
    const __m128 x2 = _mm_mul_ps(x, x);
    return _mm_mul_ps(_mm_mul_ps(x2, x2), x);
}

} // namespace

__m128 Reciprocal(__m128 x)
{
    const __m128 r = _mm_rcp_ps(x);
    // The step squares the relative error: for x = 4 and r = 0.2499 it gives 0.2499 * 1.0004 =
    // 0.24999996. A zero lane ends as NaN, so x must not be 0.
    return _mm_mul_ps(r, _mm_sub_ps(Set(2.0f), _mm_mul_ps(x, r)));
}

__m128 ReciprocalSqrt(__m128 x)
{
    const __m128 r = _mm_rsqrt_ps(x);
    // For x = 4 and r = 0.499 this gives 0.2495 * 2.003996, about 0.499997. A zero lane gives NaN
    // here, which Sqrt masks out.
    return _mm_mul_ps(_mm_mul_ps(Set(0.5f), r), _mm_sub_ps(Set(3.0f), _mm_mul_ps(_mm_mul_ps(x, r), r)));
}

void ExpandCraters(const TCrater* craters, std::size_t count, AlignedArray<TSSECrater, 16>& out)
{
    // Entries past count keep their old contents, so CraterTerm must be given count and not
    // out.Count().
    if (out.Count() < count)
        out.SetSize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TCrater& c = craters[i];
        TSSECrater& w = out[i];
        for (int k = 0; k < 3; ++k) {
            w.axis[k] = Set(c.axis[k]);
            w.centre[k] = Set(c.centre[k]);
        }
        w.radius = Set(c.radius);
        w.depth = Set(c.depth);
    }
}

__m128i NextDraw(__m128i x)
{
    // 32-bit products of the even and the odd lanes, put back in order.
    const __m128i a = _mm_set1_epi32(1103515245);
    const __m128i even = _mm_mul_epu32(x, a);
    // _mm_mul_epu32 multiplies lanes 0 and 2 only, so the shift brings lanes 1 and 3 into those
    // places. The low half of each 64-bit product is the wrapped 32-bit result that the scalar
    // generator yields.
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), a);
    const __m128i product = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    return _mm_add_epi32(product, _mm_set1_epi32(12345));
}

__m128 NoiseValue(__m128i draws)
{
    // The mask leaves at most 32767, so the signed conversion to float is exact and non-negative;
    // 0 maps to -1 and 32767 to 1.
    const __m128i bits = _mm_and_si128(_mm_srli_epi32(draws, 16), _mm_set1_epi32(0x7FFF));
    const __m128 v = _mm_div_ps(_mm_cvtepi32_ps(bits), Set(32767.0f));
    return _mm_sub_ps(_mm_mul_ps(v, Set(2.0f)), Set(1.0f));
}

__m128 Smoothstep(float e0, float e1, __m128 x)
{
    __m128 s = _mm_div_ps(_mm_sub_ps(x, Set(e0)), Set(e1 - e0));
    s = _mm_min_ps(_mm_max_ps(s, _mm_setzero_ps()), Set(1.0f));
    return _mm_mul_ps(_mm_mul_ps(s, s), _mm_sub_ps(Set(3.0f), _mm_mul_ps(Set(2.0f), s)));
}

__m128 TerrainHeight(const __m128 a[5], bool riverChannels)
{
    const __m128 half = Set(0.5f);
    const __m128 v = _mm_add_ps(_mm_min_ps(_mm_min_ps(a[0], a[1]), _mm_min_ps(a[2], a[3])),
                                _mm_div_ps(_mm_mul_ps(_mm_mul_ps(a[0], a[1]), _mm_mul_ps(a[2], a[3])), Set(2.0f)));
    const __m128 m = Abs(v);
    __m128 h = _mm_mul_ps(CopySign(_mm_mul_ps(m, Sqrt(m)), v), Set(0.6f));
    h = _mm_sub_ps(h, _mm_mul_ps(_mm_mul_ps(Smoothstep(0.6f, 0.8f, _mm_mul_ps(a[2], a[3])), Set(0.15f)), a[3]));
    h = _mm_sub_ps(h, _mm_mul_ps(Smoothstep(0.4f, 0.5f, a[4]), half));
    // The flag holds for all four lanes, so an ordinary branch works here.
    if (riverChannels) {
        const __m128 s = Smoothstep(0.02f, 0.09f, _mm_mul_ps(Set(5.0f), Abs(_mm_sub_ps(half, a[2]))));
        h = _mm_sub_ps(h, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(Set(1.0f), s), Set(0.02f)), a[3]));
    }
    h = _mm_add_ps(h, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(Set(1.0f), Smoothstep(0.0f, 0.4f, a[4])), Set(0.15f)),
                                 Set(0.01f)));
    // The peak fold.
    const __m128 t = _mm_sub_ps(h, Set(1.005f));
    const __m128 q = _mm_div_ps(t, Set(0.01f));
    const __m128 rounded = _mm_sub_ps(Set(1.0f), _mm_mul_ps(_mm_mul_ps(q, q), Set(0.005f)));
    // Both pieces are computed and one is dropped: for h = 1.05, t is 0.045, rounded is about
    // 0.899, and the lane takes 1.005 - 0.045 = 0.96.
    const __m128 folded = Select(_mm_cmple_ps(t, Set(0.01f)), rounded, _mm_sub_ps(Set(1.005f), t));
    return Select(_mm_cmpgt_ps(h, Set(0.995f)), folded, h);
}

__m128 CraterTerm(const TSSECrater* craters, std::size_t count, const __m128 p[3])
{
    __m128 c = _mm_setzero_ps();
    const __m128 one = Set(1.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const TSSECrater& k = craters[i];
        const __m128 r0 = _mm_sub_ps(k.centre[0], p[0]);
        const __m128 r1 = _mm_sub_ps(k.centre[1], p[1]);
        const __m128 r2 = _mm_sub_ps(k.centre[2], p[2]);
        const __m128 cx = _mm_sub_ps(_mm_mul_ps(k.axis[1], r2), _mm_mul_ps(k.axis[2], r1));
        const __m128 cy = _mm_sub_ps(_mm_mul_ps(k.axis[2], r0), _mm_mul_ps(k.axis[0], r2));
        const __m128 cz = _mm_sub_ps(_mm_mul_ps(k.axis[0], r1), _mm_mul_ps(k.axis[1], r0));
        const __m128 d = Sqrt(_mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)), _mm_mul_ps(cz, cz)));
        // Reciprocal stands in for the scalar division, so a radius of 0 would give NaN.
        const __m128 f = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(Set(2.0f), d), Reciprocal(k.radius)), one);
        const __m128 g = _mm_max_ps(_mm_sub_ps(_mm_mul_ps(Set(2.0f), f), one), _mm_setzero_ps());
        const __m128 kk = _mm_max_ps(_mm_sub_ps(_mm_mul_ps(Set(2.8f), f), Set(2.0269449f)), _mm_setzero_ps());
        // The rim polynomial also runs for lanes on the floor or outside the crater, where its
        // value means nothing; the selects below discard it.
        const __m128 rim = _mm_mul_ps(
            _mm_sub_ps(_mm_div_ps(_mm_add_ps(_mm_sub_ps(Fifth(f), Fifth(g)), Fifth(kk)), Set(0.27609113f)), one),
            k.depth);
        const __m128 rimWeight = _mm_mul_ps(_mm_sub_ps(one, Smoothstep(0.7f, 1.0f, f)), Set(0.9f));
        const __m128 outside = _mm_cmpgt_ps(f, one);
        const __m128 floor = _mm_cmplt_ps(f, _mm_setzero_ps());
        const __m128 profile =
            Select(outside, _mm_setzero_ps(), Select(floor, _mm_sub_ps(_mm_setzero_ps(), k.depth), rim));
        // For lanes with f = 1.2, -0.4 and 0.9 the weights are 0, 0.9 and about 0.233, and the
        // profiles 0, -depth and about +0.057 depth.
        const __m128 weight = Select(outside, _mm_setzero_ps(), Select(floor, Set(0.9f), rimWeight));
        // A lane outside the crater has weight and profile 0, so c passes through unchanged. The
        // others depend on crater order, which must match the scalar array.
        c = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, weight), c), profile);
    }
    return c;
}

__m128 CoastShape(__m128 h)
{
    const __m128 near = _mm_cmplt_ps(Abs(h), Set(0.01f));
    const __m128 x = _mm_mul_ps(Set(100.0f), Abs(h));
    const __m128 x2 = _mm_mul_ps(x, x);
    const __m128 shaped = _mm_div_ps(_mm_sub_ps(_mm_mul_ps(Set(2.0f), x2), _mm_mul_ps(x2, x)), Set(100.0f));
    // Shaping works on the magnitude, so the sign is put back here: -0.005 becomes -0.00375. Lanes
    // at or beyond 0.01 keep h.
    return Select(near, CopySign(shaped, h), h);
}

} // namespace Fractal::Kernel::Sse
