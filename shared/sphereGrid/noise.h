// noise.h - Ken Perlin's improved gradient noise (the 2002 reference algorithm) in 32-bit floats.
//
// Terrain heights and resource deposits are shaped by this one noise function. It follows the
// published reference step for step (floor, fade 6t^5 - 15t^4 + 10t^3, the twelve-edge gradients,
// trilinear blending in x, then y, then z) with every intermediate a float, so every program on
// every machine computes the same bits. The function keeps no state: safe on any thread.
//
// Invariants:
//  1. The permutation table has 512 entries: the reference permutation of 0..255 twice in a row.
//     It is a constant, ready before any code runs (no start-up work).
//  2. ImprovedNoise is exactly 0 at every point whose three coordinates are whole numbers.
//  3. The result lies in about [-1, 1].
//  4. Inputs are finite and of magnitude below 2^31 (the lattice cell is taken as a 32-bit
//     integer); the callers' sample points stay far inside that.
#pragma once

#include <array>
#include <cstdint>

namespace Noise {

/// The reference permutation twice in a row; entry i + 256 equals entry i.
extern const std::array<std::uint8_t, 512> permutation;

} // namespace Noise

/// Perlin's improved noise at (x, y, z); a value in about [-1, 1].
float ImprovedNoise(float x, float y, float z);
