// randomTransform.h - the noise offsets of a planet layer drawn from a seed: the world
// generation fills both layers of a new planet with it, and the targeting self-test fills its
// own planet record with it.
//
// Promise: the 30 offsets get one draw each of the self-tests' generator (random.h), turned into
// draw x 32 / 32767 - 16 in float arithmetic (-16 to 16), filled in the order 0 to 14, then 18 to
// 29, then 15 to 17. Nothing else of the layer changes.
#pragma once

#include <cstdint>

#include "shared/sphereGrid/planet.h"

/// Fills the 30 leading floats of layer from seed (see above).
void FillRandomTransform(Grid::TPlanetConfig& layer, std::uint32_t& seed);
