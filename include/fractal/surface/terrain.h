// terrain.h - the fractal kernel's per-vertex formulas: seeds, noise, heights, craters, coasts.
//
// Each formula has a scalar form here and a four-wide form in terrain_sse.h; the two agree
// within 2^-12 relative (the four-wide form uses the approximate reciprocal and reciprocal square
// root, each refined by one Newton step). Everything here is a pure function of its arguments.
//
// Seeds: a segment keeps 64-bit keys and their 32-bit hashes (HashSeed). A vertex's seed is the
// segment's (or the edge's) hash plus e (167 e + 61) + 5 for its map index (or edge position) e;
// its draws are the linear congruential sequence x(k+1) = x(k) * 1103515245 + 12345 from that
// seed, and a draw's noise value is ((x >> 16) & 0x7FFF) / 32767 * 2 - 1, in [-1, 1].
#pragma once

#include <cstddef>
#include <cstdint>

namespace Fractal {

/// One vertex of a segment's field: 13 floats.
struct TVertex {
    float shape[5];    ///< terrain shape values, each in [0, 1]
    float moisture;    ///< in [0, water_limit]
    float position[3]; ///< in the owning segment's frame
    float height;      ///< height units, sea level 0
    float normal[3];   ///< unnormalised sum of the surrounding triangles' cross products
};
static_assert(sizeof(TVertex) == 52);

/// A crater: the distance of a vertex is taken from the line through centre along axis.
struct TCrater {
    float axis[3];   ///< unit direction
    float centre[3]; ///< in the owning segment's frame
    float radius;
    float depth;
};
static_assert(sizeof(TCrater) == 32);

/// A 64-bit key and its 32-bit hash.
struct TSeed {
    std::uint64_t key = 0;
    std::uint32_t hash = 0;
};

/// The 64-to-32-bit integer hash: k = ~k + (k << 18); k ^= k >> 31; k *= 21; k ^= k >> 11;
/// k *= 65; k ^= k >> 22; the low 32 bits.
std::uint32_t HashSeed(std::uint64_t key);

/// A key drawn from a clock seed x: eight times x = x * 1103515245 + 12345 (32-bit), each time
/// ((x >> 16) & 0x7FFF) >> 7 is the next key byte, lowest byte first.
std::uint64_t KeyFromSeed(std::uint32_t x);

/// A fresh seed from the clock (System::TakeTimeSeed), hashed.
TSeed SeedFromClock();

/// The perturbation of a seed by a segment's level and child index (both as 8-bit values), then
/// the rehash: for j = 0 to 6: b[j] += a; a += (b[j] ? c mod b[j] : c); then b[7] += a.
void PerturbSeed(TSeed& seed, std::uint8_t level, std::uint8_t childIndex);

namespace Kernel {

/// The next draw of the generator.
inline std::uint32_t NextDraw(std::uint32_t x)
{
    return x * 1103515245u + 12345u;
}

/// The noise value of a draw, in [-1, 1].
inline float NoiseValue(std::uint32_t x)
{
    return static_cast<float>((x >> 16) & 0x7FFFu) / 32767.0f * 2.0f - 1.0f;
}

/// The seed of a vertex: base + e (167 e + 61) + 5 in 32-bit arithmetic.
inline std::uint32_t VertexSeed(std::uint32_t base, std::uint32_t e)
{
    return base + e * (167u * e + 61u) + 5u;
}

/// s²(3 - 2s) with s = (x - e0) / (e1 - e0) clamped to [0, 1].
float Smoothstep(float e0, float e1, float x);

/// The peak fold: above 0.995, with t = h - 1.005, 1 - (t / 0.01)² 0.005 for t <= 0.01, else
/// 1.005 - t; so heights above 1.005 fold back below 1.
float PeakFold(float h);

/// The terrain height of the shape values a0..a4, the peak fold included.
float TerrainHeight(const float shape[5], bool riverChannels);

/// One crater's profile at p, and its weight.
float CraterProfile(const TCrater& crater, const float p[3], float& weight);

/// The crater term at p: c = 0; for each crater in order c = (1 - weight) c + profile.
float CraterTerm(const TCrater* craters, std::size_t count, const float p[3]);

/// Coast shaping: where |h| < 0.01, with x = 100 |h|, h = sign(h) (2x² - x³) / 100.
float CoastShape(float h);

/// Moves position (in a frame whose origin lies at originOffset in body space) along the unit
/// vector of its body-space position by (newHeight - oldHeight) heightScale.
void MoveRadially(float position[3], const float originOffset[3], float oldHeight, float newHeight,
                  float heightScale);

} // namespace Kernel
} // namespace Fractal
