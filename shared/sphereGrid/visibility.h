// visibility.h - what one faction sees: sensor counts per fine voxel, voxels sighted since they
// were last sent, families whose sight changed, and the coarse cells whose deposits it knows.
//
// Purpose: every faction holds one VisibilityState. Its sensors add and remove coverage
// (AddVisibleRanges +1 / -1), explosions reveal their area (AddSensorSphere), surveying reveals
// resource deposits (CollectCellsInRadius), and the world-delta builder asks per voxel what the
// faction may be told, clearing `sighted` as it reads it.
//
// States of change checking: unlocked (lockLevel 0: callers run ProcessChangedFamilies after
// their changes) -> locked (LockChangeChecking, up to 16 deep) -> unlocked again at the
// outermost UnlockChangeChecking, which runs ProcessChangedFamilies once for the whole batch.
//
// Invariants:
//   1. 0 <= lockLevel <= 16; locking at 16 or unlocking at 0 is a fatal assertion.
//   2. families[f].dirty is set whenever a count or sighted flag of family f was touched since
//      the family was last checked; only ProcessChangedFamilies clears it.
//   3. After a check, entry.visible == (entry.count > 0) for every entry of a checked family;
//      families[f].changed / changeTime are set exactly when some entry's (sighted or count > 0)
//      differed from its stored visible.
//   4. The state is about 5.6 MB and is never copied: one per faction, built once.
//
// Concurrency: main thread only. The per-cell checks run on the parallel-for over distinct cells
// of one family and share only a changed flag (an atomic that is only ever set).
#pragma once

#include <atomic>
#include <cstdint>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/sensory_sphere.h"

namespace Grid {

/// The sight of one faction.
class VisibilityState {
public:
    /// The sight of one column: layer h at index h + 16.
    struct CellStack {
        /// count (the faction's sensors covering the voxel), visible (count > 0 at the last
        /// check), sighted (seen since the world-delta builder last read it): the record the
        /// sensory sphere pass updates.
        using Entry = TVisibilityRecord;
        Entry entries[Grid::CellStack::Range];
    };
    /// Sight changes of one grid family.
    struct TFamily {
        float changeTime;  ///< round-animation time of the last sight change found
        std::uint8_t changed; ///< sight changed since the faction's last world update
        std::uint8_t dirty;   ///< counters touched since the last check (invariant 2)
    };
    /// Entries from to to - 1 of one fine cell's column.
    struct TVisibleRange {
        std::uint32_t cell;
        std::uint32_t from;
        std::uint32_t to;
    };

    VisibilityState(); ///< every count, flag and family record zero
    VisibilityState(const VisibilityState&) = delete;
    VisibilityState& operator=(const VisibilityState&) = delete;

    /// One level deeper; a 17th level is a fatal assertion.
    void LockChangeChecking();
    /// One level up; at level 0 runs ProcessChangedFamilies(time). Unlocking at 0 is fatal.
    void UnlockChangeChecking(float time);
    /// Checks every dirty family (invariant 3); does not look at lockLevel.
    void ProcessChangedFamilies(float time);
    /// Adds change (16-bit wrap-around) to the entries of each range; a change >= 0 also sets
    /// sighted. Marks the touched families dirty; empty ranges touch nothing.
    void AddVisibleRanges(const TVisibleRange* ranges, std::uint64_t count, std::int16_t change);
    /// Marks as sighted every voxel whose layer bottom lies within radius of the middle of the
    /// location's voxel; counts stay. Marks the touched families dirty.
    void AddSensorSphere(const GridSetup<6>::CellIdI& location, float radius);

    std::uint64_t lockLevel;                          ///< nesting depth of the check lock (invariant 1)
    TFamily families[41];                             ///< per grid family
    Array<bool, Strategy::Primitive> resourceKnown;   ///< per coarse cell: its resource coverage is known
    Array<CellStack, Strategy::Primitive> stacks;     ///< per fine cell

private:
    void CheckFamily(unsigned family, float time);
};

static_assert(sizeof(VisibilityState::CellStack::Entry) == 4, "an entry is count, visible, sighted");
static_assert(sizeof(VisibilityState::CellStack) == 128,
              "32 entries of 4 bytes: the stacks are the sphere pass's cell x 32 + layer records");

/// Marks as known the coarse cells within radius of the location (all at its layer radius) and
/// puts into out, in flood order, those that were not known before; out is emptied first.
/// Reuses process-wide scratch storage: never on two threads at once.
void CollectCellsInRadius(VisibilityState& state, const LCellIdI& location, float radius,
                          Container::Buffer0<std::uint32_t, Strategy::Primitive>& out);

} // namespace Grid
