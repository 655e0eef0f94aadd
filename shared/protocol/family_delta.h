// family_delta.h - builds the world delta of one grid family from the voxel stores and, where a
// faction's view is given, from what that faction may see.
//
// Purpose: the terrain is sent and stored one family at a time as two run-length coded byte
// arrays, content and Kelmite faction per voxel position (layer-major: position n is layer
// index n / L of the family's cell first + n % L, L its cell count), either against zero (a full
// description) or against what the receiver already knows (a difference).
//
// Delta bytes: content 0 = unchanged, any other value the new content code (so Unknown never
// travels as a change); faction 0 = unchanged, v the faction byte v - 1.
//
// Modes (V world voxel, D discovery voxel, M mirror voxel; "visible": the view's count > 0 or
// sighted set, and reading it clears sighted):
//   Full (0)        source = V without view or when visible, else D; deltas describe source;
//                   M becomes source (all three bytes).
//   Difference (1)  with a view and not visible: no change, M stays. Otherwise the deltas carry
//                   what differs between V and M, and M takes V's content and faction bytes.
//   MirrorOnly (2)  needs a view; M takes V's content and faction where visible; the message is
//                   left as it was.
//   Mirror (3)      deltas describe M; nothing changes.
//
// Invariants:
//   1. Each run array of a built delta covers exactly 32 * L positions.
//   2. The delta's time is the later of the view's family change time (0 without view) and the
//      world's; building resets the view's change time and changed flag of the family.
//   3. Main thread only (a batch's header and byte scratch belong to the caller); Compress's
//      runs are per thread, so the builds of a batch run on the pool side by side. The per-voxel
//      step of a build runs on the parallel-for and touches only its own cells' bytes; a batch
//      whose jobs are all of one family steps them together, cell by cell.
#pragma once

#include <cstdint>

#include "shared/protocol/world_delta.h"
#include "shared/sphereGrid/cell_stack.h"

namespace Grid {
class VisibilityState;
class WorldData;
} // namespace Grid

namespace Protocol {

/// The four ways of building a delta; the values are the mode numbers callers and files use.
enum class DeltaMode : int {
    Full = 0,
    Difference = 1,
    MirrorOnly = 2,
    Mirror = 3,
};

/// Fills delta for family (0 to 40) from Grid::world, Grid::discovery, mirror and the view
/// (null for none); see the modes above. MirrorOnly without a view is a fatal assertion.
void BuildFamilyDelta(Grid::VisibilityState* view, Grid::WorldData& mirror, WorldDelta& delta,
                      std::uint8_t family, bool flag, bool last, DeltaMode mode);

/// One build of a batch: BuildFamilyDelta's arguments.
struct FamilyDeltaJob {
    Grid::VisibilityState* view = nullptr;
    Grid::WorldData* mirror = nullptr;
    WorldDelta* delta = nullptr;
    std::uint8_t family = 0;
    bool flag = false;
    bool last = false;
    DeltaMode mode = DeltaMode::Difference;
};

/// Does BuildFamilyDelta for each of count jobs, as one pool run with one task per job (on the
/// caller when the jobs hold too few cells to pay for the pool). Jobs
/// must not share a delta, nor a view or mirror in the same family; their results are those of
/// the single builds in any order.
void BuildFamilyDeltas(const FamilyDeltaJob* jobs, std::uint64_t count);

/// BuildFamilyDelta of every family 0 to 40 of one view (null for none) and mirror, the last
/// flagged last, as one batch: deltas[f] receives family f.
void BuildEveryFamilyDelta(Grid::VisibilityState* view, Grid::WorldData& mirror, WorldDelta* deltas, bool flag,
                           DeltaMode mode);

} // namespace Protocol
