// sensory_sphere.h - a faction's sensor ball applied to the voxel columns of the fine grid.
//
// ApplySensorySphere finds the fine cells whose columns pass through a ball and updates the
// visibility records of the layers inside it. It prunes whole families by their shell boxes
// (inclusive comparisons), then whole columns by their radial segment from radius 28.8 to 51.2,
// and walks a column's layers only until the inside run ends (a ball meets a radial line in one
// run). Layer h (-16 to 15, record index h + 16) is tested at direction x (40 + 0.7 h).
//
// Promises:
//   1. Every layer inside the ball gets delta added to its counter (16-bit wrap-around) and, for
//      delta >= 0, its sighted byte set to 1 (and, with a word per cell given, its bit set in its
//      cell's word); nothing else of any record changes. Delta 0 marks layers as seen and leaves
//      every counter as it was.
//   2. Family flag f is set to 1 when a layer of family f was inside; no flag is cleared.
//   3. Each family's cells run on the process's parallel-for, one cell per call; distinct cells
//      touch distinct records, so callers need no lock. The pass returns when all are done.
// Needs the fine setup created (Grid::Setup<6>::Create) first.
#pragma once

#include <atomic>
#include <cstdint>

#include "include/math/vector.h"
#include "shared/grid/base_grid.h"

namespace Grid {

/// A faction's view of one voxel: four bytes, 32 per fine cell at index cell x 32 + layer.
struct TVisibilityRecord {
    std::int16_t count;   ///< the faction's sensors covering the voxel
    std::uint8_t visible; ///< count > 0 at the last change check
    std::uint8_t sighted; ///< set by every sight update with a non-negative change
};
static_assert(sizeof(TVisibilityRecord) == 4, "the records are four bytes each");

inline constexpr std::uint32_t layersPerColumn = 32; ///< records per fine cell

/// The parameters of one pass, shared read-only by its per-cell calls (changed is only set).
struct TSensoryPass {
    Math::TVec3<float> centre;         ///< centre of the ball
    float radius;                      ///< radius of the ball
    std::int16_t delta;                ///< change of the counters inside
    TVisibilityRecord* records;        ///< 43562 x 32 records
    std::atomic<std::uint8_t>* changed; ///< set to 1 when a layer of the current family was inside
    std::uint32_t* sightedLayers = nullptr; ///< when given, a word per cell: bit l set with layer l's sighted byte
};

/// The pass of the header (promises 1 to 3); its time goes to the game log as a performance record.
/// When sightedLayers is given, a word per cell, each layer whose sighted byte the pass sets also
/// gets its bit set there.
void ApplySensorySphere(const Math::TVec3<float>& centre, float radius, std::int16_t delta,
                        TVisibilityRecord* records, std::uint8_t familyFlags[BaseGrid::NumFamilies],
                        std::uint32_t* sightedLayers = nullptr);

/// True when the ball's bounding cube overlaps the shell box of fine family f (inclusive).
bool SphereReachesFamily(const Math::TVec3<float>& centre, float radius, std::uint32_t family);

/// The per-cell body: the segment test, then the layer walk of one fine cell.
void ApplySensorySphereToCell(const TSensoryPass& pass, std::uint32_t cell);

} // namespace Grid
