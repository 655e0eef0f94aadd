// planet.cpp - the planet settings, terrain noise and terrain random state; see planet.h.
#include "shared/sphereGrid/planet.h"

#include <algorithm>

#include "include/timer/timer.h"
#include "shared/sphereGrid/noise.h"

namespace Grid {

constinit TPlanetSettings planet{};
std::uint32_t terrainSeed = 0;

namespace {

bool terrainSeeded = false; ///< invariant 3: the seed was taken or set

float Sample(const Math::TVec3<float>& p)
{
    return ImprovedNoise(p.x, p.y, p.z);
}

} // namespace

void SetTerrainSeed(std::uint32_t seed)
{
    terrainSeed = seed;
    terrainSeeded = true;
}

void SeedTerrainOnce()
{
    if (terrainSeeded)
        return;
    terrainSeed = System::TakeTimeSeed();
    terrainSeeded = true;
}

std::uint32_t TerrainRandom()
{
    terrainSeed = terrainSeed * 1103515245u + 12345u;
    return (terrainSeed >> 16) & 0x7FFFu;
}

float TerrainNoise(const Math::TVec3<float>& point, const TPlanetConfig& layer)
{
    // Octaves: the point doubles and the weight halves once per octave.
    float sum = 0.0f;
    Math::TVec3<float> p = point;
    float weight = 1.0f;
    for (int k = 1; k <= 5; ++k) {
        p = p * 2.0f;
        weight = weight * 0.5f;
        sum = sum + weight * Sample(p + layer.Offset(k - 1));
    }

    const float detail = Sample(point * 2.0f + layer.Offset(5));

    // The mask's factors 9 and 4.5 are formed in two steps each.
    float mask = (0.5f * Sample(point * 6.0f * 1.5f + layer.Offset(6)) +
                  Sample(point * 3.0f * 1.5f + layer.Offset(7)) - 0.1f) /
                 0.1f;
    mask = std::clamp(mask, 0.0f, 1.0f);

    const Math::TVec3<float> t8 = layer.Offset(8);
    const Math::TVec3<float> t9 = layer.Offset(9);
    const float r1 = ImprovedNoise(point.x * 4.0f * 1.5f + t8.x, t8.y - point.y * 4.0f * 1.5f,
                                   t8.z - point.z * 4.0f * 1.5f);
    const float r2 = ImprovedNoise(t9.x - point.x * 2.0f * 1.5f, point.y * 2.0f * 1.5f + t9.y,
                                   point.z * 2.0f * 1.5f + t9.z);

    const float base = static_cast<float>(static_cast<double>(0.5f * detail + 0.5f) * static_cast<double>(sum));
    return base - 0.3f * (mask * mask) * (3.0f - 2.0f * mask) * (0.25f * r1 + 0.75f * r2);
}

} // namespace Grid
