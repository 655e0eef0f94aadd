// kelmiteRules.h - the fixed rules of Kelmite units: what one Consume leaves and gains per terrain
// content, the costs of the tasks, which contents carry a unit, the life of a new unit, and the
// two rules that read the world store (terrain support and exposure to the sky).
//
// Promises:
//   1. The tables are read-only and indexed by content code 0 to 12; a code of 13 or more
//      degrades to Unknown and yields nothing.
//   2. HasTerrainSupport and UpdateExposure only read the store (UpdateExposure writes the one
//      unit it is given), so the workers of a parallel pass may call them on distinct units.
#pragma once

#include <cstdint>

#include "shared/kelmite/kelmite.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/world_data.h"

namespace Kelmites {

/// The content one Consume leaves (promise 1).
std::uint8_t DegradedContent(std::uint8_t content);
/// The matter one Consume gains (promise 1).
std::uint8_t ConsumeYield(std::uint8_t content);

inline constexpr Kelmite::Resources gatherCost{1, 0};
inline constexpr Kelmite::Resources consumeCost{2, 0};
inline constexpr Kelmite::Resources replicateCost{5, 5};

/// The life of a unit created singly.
inline constexpr std::uint8_t singleUnitLife = 64;

/// Does the content carry a unit? Lava, Water and Clear do not; every other code does.
constexpr bool Supports(std::uint8_t content)
{
    return content != Grid::Content::Lava && content != Grid::Content::Water && content != Grid::Content::Clear;
}

/// The life of a unit born by replication at layer 0 to 31: ((1024 - L*L) >> 5) * 2, seven bits.
constexpr std::uint8_t ReplicatedLife(std::uint32_t layer)
{
    return static_cast<std::uint8_t>((((1024u - layer * layer) >> 5) * 2u) & Kelmite::lifeMask);
}

/// The energy an open unit at layer 0 to 31 gains per phase: (L*L >> 7) + 1.
constexpr std::uint8_t ExposureGain(std::uint32_t layer)
{
    return static_cast<std::uint8_t>(((layer * layer) >> 7) + 1u);
}

/// Adds gain to a byte amount, saturating at 255.
constexpr std::uint8_t SaturatingAdd(std::uint8_t amount, std::uint32_t gain)
{
    const std::uint32_t sum = amount + gain;
    return static_cast<std::uint8_t>(sum > 255u ? 255u : sum);
}

/// Terrain support of a voxel on a store: at layer 0 the planet's core content (below the
/// grid) decides, else the voxel below, else a neighbour stack whose voxels at the layer and
/// below both support. The voxel must lie in the grid (asserted).
bool HasTerrainSupport(const Grid::WorldData& store, const CellIdU& voxel);

/// The exposure rule on Grid::world: a unit is open when every voxel above it holds Water or
/// Clear (always at layer 31); an open unit gets openAbove and ExposureGain energy, a closed
/// one loses openAbove.
void UpdateExposure(Kelmite& unit);

} // namespace Kelmites
