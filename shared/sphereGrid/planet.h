// planet.h - the planet settings, the fractal terrain noise and the terrain random state.
//
// Grid::planet describes the world terrain generation builds: the materials and heights of a
// rocky core layer and a mountain layer, a liquid level, snow and the appearance values clients
// receive. The settings tree writes its fields when a planet type is loaded; the new-world code
// fills the noise offsets of both layers before generating. Grid::TerrainNoise turns one layer's
// settings into a noise value at a point; Grid::terrainSeed is the random state the resource
// distribution draws from.
//
// Invariants:
//  1. Grid::TSharedPlanetConfig is 52 bytes of fixed-width little-endian fields with no padding;
//     it travels and is stored as its raw bytes.
//  2. Grid::planet is constant-initialised with the defaults below: it is valid before any code
//     runs and needs no start-up.
//  3. Grid::terrainSeed is set once per process (on the first GeneratePlanet, or earlier by
//     Grid::SetTerrainSeed) and afterwards only advanced by Grid::TerrainRandom.
//  4. TerrainNoise computes in floats in the fixed order given at each step, so every program
//     gets the same bits for the same settings and point.
//
// The records and the random state belong to the main thread; TerrainNoise only reads its
// arguments and may run on any thread.
#pragma once

#include <cstdint>
#include <type_traits>

#include "include/math/vector.h"

namespace Grid {

/// The settings of one noise layer (the core or the mountains).
struct TPlanetConfig {
    float offsets[30];      ///< ten triples T0..T9 added to the noise sample points
    std::int32_t baseHeight; ///< layer where the noise is 0 (-16..15)
    float noiseHeightScale;  ///< layers per 0.025 of noise value
    float frequency;         ///< factor on the unit cell direction before sampling
    std::int32_t dampening;  ///< dead zone: height changes of up to this many layers are dropped

    /// Offsets 0, base height 0, scale 1, frequency 1, dampening 2.
    constexpr TPlanetConfig()
        : offsets{}, baseHeight(0), noiseHeightScale(1.0f), frequency(1.0f), dampening(2)
    {
    }

    /// Offset triple k (0..9) as a vector.
    Math::TVec3<float> Offset(int k) const
    {
        return Math::TVec3<float>{offsets[3 * k], offsets[3 * k + 1], offsets[3 * k + 2]};
    }
};

static_assert(sizeof(TPlanetConfig) == 136 && std::is_trivially_copyable_v<TPlanetConfig>,
              "a noise layer is 30 floats and four 32-bit values");

/// The part of the planet settings that clients receive (invariant 1).
struct TSharedPlanetConfig {
    std::int32_t innerCoreType = 1;             ///< content code below layer -16 (Granite)
    float colour[3] = {0.7f, 0.8f, 1.0f};       ///< appearance colour (settings tree)
    float atmosphereDensity = 0.5f;             ///< appearance: thickness of the atmosphere
    float appearance[8] = {0.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f}; ///< set by the round engine
};

static_assert(sizeof(TSharedPlanetConfig) == 52 && std::is_trivially_copyable_v<TSharedPlanetConfig>,
              "the shared planet record travels as 52 raw bytes");

/// The whole planet description; content fields hold voxel content codes in 32 bits.
struct TPlanetSettings {
    TSharedPlanetConfig shared;       ///< what clients receive
    std::int32_t snowHeight = 5;      ///< surfaces above this layer are Snow
    std::int32_t liquidLevel = 0;     ///< liquid fills open voxels up to this layer
    std::uint32_t mountainTop = 3;    ///< surface material (Grass)
    std::uint32_t mountainType = 0;   ///< mountain body: 0 automatic rock and earth, Clear empty, Lava/Water liquid
    std::uint32_t liquidType = 11;    ///< the liquid (Water); Clear: no liquid
    std::uint32_t coreType = 1;       ///< material of the core layer (Granite)
    std::uint32_t liquidOutline = 5;  ///< shores and surfaces below the liquid level (Sand)
    TPlanetConfig core;               ///< the core layer's noise
    TPlanetConfig mountains;          ///< the mountain layer's noise
};

static_assert(sizeof(TPlanetSettings) == 52 + 7 * 4 + 2 * 136, "the settings record has no padding");

/// Which terrain every faction knows from the start (32 bits; other values keep everything).
enum class WorldDiscovery : std::uint32_t { None = 0, Oceans = 1, Liquids = 2, FullTerrain = 3 };

/// The process's planet settings (invariant 2).
extern TPlanetSettings planet;

/// The terrain random state (invariant 3).
extern std::uint32_t terrainSeed;

/// Sets the random state and marks it as set, so generation keeps it (tests, reproducible worlds).
void SetTerrainSeed(std::uint32_t seed);

/// Sets the random state from the clock seed rule unless it was set already.
void SeedTerrainOnce();

/// Advances the random state (s = s * 1103515245 + 12345 mod 2^32) and returns (s >> 16) & 0x7FFF.
std::uint32_t TerrainRandom();

/// The fractal noise of one layer at a point (invariant 4).
float TerrainNoise(const Math::TVec3<float>& point, const TPlanetConfig& layer);

} // namespace Grid
