// visibilityCount.h - how many of the client's own sight spheres cover each fine voxel.
//
// The shared voxel (Grid::world) carries what the server tells: content and Kelmite bytes. What
// the client's own entities see is the client's alone and travels nowhere, so it lives here, one
// 16-bit count per voxel, beside the shared store. The client's sight rules (MirrorSight) change
// it as the server's counters change: +1 over the voxels of a sphere its entity adds, -1 over
// those of a sphere it takes back, with the same sphere walk.
//
// Promises:
//   1. A count starts at 0 and changes only through ChangeVisibilityCounts (the sight rules) and
//      SetAllVisibilityCounts; adding a sphere and taking the same sphere back leaves every count
//      as it was. Counts wrap around in 16 bits, as the server's do.
//   2. SetAllVisibilityCounts gives every voxel the same count: the session reset's 0, the
//      spectator's 1 (a spectator sees the whole planet).
//   3. MirrorSight changes the counts for whichever faction's entity adds or takes back a sphere:
//      the mirror registers sight only for the client's own entities. Every other sight
//      operation keeps the shared defaults.
// Main thread only (the sphere walk keeps its lists between calls).
#pragma once

#include <cstdint>

#include "shared/objects/sightRules.h"

namespace Client {

/// The count of one voxel: fine cell (below 43562) and voxel index 0..31 (layer + 16).
std::int16_t VisibilityCount(std::uint32_t cell, std::uint32_t voxel);
/// Every voxel's count becomes value (promise 2).
void SetAllVisibilityCounts(std::int16_t value);
/// Adds change to the count of every voxel the sphere covers (promise 1).
void ChangeVisibilityCounts(const Objects::Sphere& sphere, std::int16_t change);

/// The client's sight rules (promise 3).
class MirrorSight : public Objects::SightRules {
public:
    void AddVisibilitySphere(Objects::Faction& faction, const Objects::Sphere& sphere, float& time, bool process,
                             Objects::SeenList* seen) override;
    void RemoveVisibilitySphere(Objects::Faction& faction, const Objects::Sphere& sphere, std::int32_t layer,
                                float& time, bool process) override;
};

} // namespace Client
