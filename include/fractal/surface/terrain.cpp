// terrain.cpp - scalar forms of the kernel's per-vertex formulas.
#include "include/fractal/surface/terrain.h"

#include <algorithm>
#include <cmath>

#include "include/math/vector.h"
#include "include/timer/timer.h"

namespace Fractal {

// Computes seeds, heights, crater offsets and coast shaping one vertex at a time. A seed pairs a
// key with its hash, so SeedFromClock and PerturbSeed rehash after setting the key. TerrainHeight
// ends in PeakFold, and CraterTerm folds CraterProfile over the craters in array order.
std::uint32_t HashSeed(std::uint64_t key)
{
    std::uint64_t k = key;
    k = ~k + (k << 18);
    k ^= k >> 31;
    k *= 21;
    k ^= k >> 11;
    k *= 65;
    k ^= k >> 22;
    return static_cast<std::uint32_t>(k);
}

std::uint64_t KeyFromSeed(std::uint32_t x)
{
    std::uint64_t key = 0;
    for (int i = 0; i < 8; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 23 to 30 of x form the byte: a start of 1 steps to 1103527590, which gives 131.
        key |= static_cast<std::uint64_t>(((x >> 16) & 0x7FFFu) >> 7) << (8 * i);
    }
    return key;
}

TSeed SeedFromClock()
{
    TSeed seed;
    seed.key = KeyFromSeed(System::TakeTimeSeed());
    seed.hash = HashSeed(seed.key);
    return seed;
}

void PerturbSeed(TSeed& seed, std::uint8_t level, std::uint8_t childIndex)
{
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<std::uint8_t>(seed.key >> (8 * i));
    std::uint8_t a = level;
    const std::uint8_t c = childIndex;
    for (int j = 0; j < 7; ++j) {
        b[j] = static_cast<std::uint8_t>(b[j] + a);
        // The addition above can wrap b[j] to 0, which cannot be a divisor, so c itself is added
        // then. On a zero key, level 3 and child 2 give b[0] = 3 and a = 3 + 2 % 3 = 5.
        a = static_cast<std::uint8_t>(a + (b[j] ? c % b[j] : c));
    }
    b[7] = static_cast<std::uint8_t>(b[7] + a);
    seed.key = 0;
    for (int i = 0; i < 8; ++i)
        seed.key |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    seed.hash = HashSeed(seed.key);
}

namespace Kernel {

float Smoothstep(float e0, float e1, float x)
{
    const float s = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return s * s * (3.0f - 2.0f * s);
}

float TerrainHeight(const float a[5], bool riverChannels)
{
    // With a[0] to a[3] at 1 and a[4] at 0, v is 1.5 and h reaches about 1.112, which PeakFold
    // turns into 0.898.
    const float v = std::min(std::min(a[0], a[1]), std::min(a[2], a[3])) + a[0] * a[1] * a[2] * a[3] / 2.0f;
    const float magnitude = std::fabs(v);
    float h = std::copysign(magnitude * std::sqrt(magnitude), v) * 0.6f -
              Smoothstep(0.6f, 0.8f, a[2] * a[3]) * 0.15f * a[3] - Smoothstep(0.4f, 0.5f, a[4]) * 0.5f;
    if (riverChannels)
        h -= (1.0f - Smoothstep(0.02f, 0.09f, 5.0f * std::fabs(0.5f - a[2]))) * 0.02f * a[3];
    h += (1.0f - Smoothstep(0.0f, 0.4f, a[4])) * 0.15f + 0.01f;
    return PeakFold(h);
}

float PeakFold(float h)
{
    // Neighbouring pieces meet in value and slope, at 0.995 for both h = 0.995 and h = 1.015.
    if (!(h > 0.995f))
        return h;
    const float t = h - 1.005f;
    return t <= 0.01f ? 1.0f - (t / 0.01f) * (t / 0.01f) * 0.005f : 1.005f - t;
}

float CraterProfile(const TCrater& crater, const float p[3], float& weight)
{
    const float r[3] = {crater.centre[0] - p[0], crater.centre[1] - p[1], crater.centre[2] - p[2]};
    const float* u = crater.axis;
    const float cx = u[1] * r[2] - u[2] * r[1];
    const float cy = u[2] * r[0] - u[0] * r[2];
    const float cz = u[0] * r[1] - u[1] * r[0];
    const float d = std::sqrt(cx * cx + cy * cy + cz * cz);
    // f is -1 on the axis, 0 at half the radius and 1 at the radius; d is a true distance only
    // while axis has unit length.
    const float f = 2.0f * d / crater.radius - 1.0f;
    if (f > 1.0f) {
        weight = 0.0f;
        return 0.0f;
    }
    if (f < 0.0f) {
        weight = 0.9f;
        return -crater.depth;
    }
    const float g = std::max(2.0f * f - 1.0f, 0.0f);
    const float k = std::max(2.8f * f - 2.0269449f, 0.0f);
    auto fifth = [](float x) { return x * x * x * x * x; };
    weight = (1.0f - Smoothstep(0.7f, 1.0f, f)) * 0.9f;
    // The divisor makes this 0 at f = 1, and f = 0 gives -depth, so it joins both cases above
    // without a step. At f = 0.9 it is about +0.057 depth, a raised rim.
    return ((fifth(f) - fifth(g) + fifth(k)) / 0.27609113f - 1.0f) * crater.depth;
}

float CraterTerm(const TCrater* craters, std::size_t count, const float p[3])
{
    float c = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        float weight = 0.0f;
        const float profile = CraterProfile(craters[i], p, weight);
        // Order matters: overlapping floors of depth 1 then 2 give 0.1 * -1 - 2 = -2.1, the
        // reverse order -1.2.
        c = (1.0f - weight) * c + profile;
    }
    return c;
}

float CoastShape(float h)
{
    // The cubic returns 0.01 at 0.01, so the join has no step; 0.005 becomes 0.00375.
    if (!(std::fabs(h) < 0.01f))
        return h;
    const float x = 100.0f * std::fabs(h);
    return std::copysign((2.0f * x * x - x * x * x) / 100.0f, h);
}

void MoveRadially(float position[3], const float originOffset[3], float oldHeight, float newHeight,
                  float heightScale)
{
    Math::TVec3<float> up{position[0] + originOffset[0], position[1] + originOffset[1],
                          position[2] + originOffset[2]};
    Math::Normalize(up);
    // Only the direction needs body space; a negative difference moves the vertex towards the
    // body's origin.
    const float move = (newHeight - oldHeight) * heightScale;
    position[0] += up.x * move;
    position[1] += up.y * move;
    position[2] += up.z * move;
}

} // namespace Kernel
} // namespace Fractal
