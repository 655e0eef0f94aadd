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
//   5. Every entry whose (sighted or count > 0) differs from its visible flag lies in a cell
//      of its family's touched list (written since the family's last check) or pending list
//      (it differed at the end of a check: sighted without a sensor), unless the family is
//      marked whole. AddVisibleRanges and AddSensorSphere keep this. So a check walks the
//      touched cells, and the pending ones only until it finds one that still differs, and
//      finds what a walk of the whole family would, at a cost in proportion to what was
//      touched. Code that writes counts directly (tests) calls WatchWholeFamily; clearing
//      sighted (the delta builder) or zeroing everything never breaks the rule.
//   7. Bit l of stacks' summary word of cell c is set exactly when stacks[c].entries[l].count > 0, for
//      every cell c (the word c of stacks.CountedLayers()): the writers of this file keep the summary as they change counts, and any
//      other writer reaches the counters through a non-const accessor of the table, which
//      marks the summary stale, so its next reader rebuilds it from the counters (a pointer
//      or reference such an accessor gave may be written through only until then). A question
//      about many factions' sight of one place (a blast's receivers) reads one word per
//      faction instead of the columns' counters spread over a page each.
//   8. Bit l of stacks' sighted word of cell c is set exactly when stacks[c].entries[l].sighted
//      != 0 (the word c of stacks.SightedLayers()), kept and made stale as the summary of
//      invariant 7: the writers of this file set bits as they set flags, and a writer through
//      KeepingCounts that clears flags clears their bits (ClearSighted). So the world-delta
//      builder learns a column's visible layers (counted or sighted) from two words instead
//      of the column's 32 entries.
//   6. lowerings grows at every change that may lower a count: a negative AddVisibleRanges,
//      Clear, WatchWholeFamily and NoteDirectWrite (a direct write). So a reader that saw the
//      same value before and after its own change knows that no other change lowered a count.
//
// Concurrency: main thread only. The whole-family checks of one ProcessChangedFamilies call run
// as one parallel-for over their cells and share only the families' changed flags (atomics
// that are only ever set). Two exceptions reach only one family's records, so calls for
// different families may run side by side: AddFamilyRanges, and the listed-cell checks that
// ProcessChangedFamilies with a pool spreads over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/sensory_sphere.h"

namespace System {
class ParallelLoop;
}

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

    struct Unwritten {}; ///< tag: build with the counters' table not written yet (see ZeroCounters)

    /// The counters' table, a column per fine cell, with the summaries of invariants 7 and 8: a
    /// word per column whose bit l tells entries[l].count > 0, and one whose bit l tells
    /// entries[l].sighted != 0. Reads through the const accessors keep the summaries; the
    /// non-const ones mark them stale (a direct write may follow), except KeepingCounts, for
    /// writers that leave every count as it is and keep the sighted words.
    class StackTable {
    public:
        explicit StackTable(std::uint64_t count);                   ///< count zero columns
        StackTable(std::uint64_t count, UnwrittenBytes);             ///< columns not written yet
        StackTable(const StackTable&) = delete;
        StackTable& operator=(const StackTable&) = delete;

        const CellStack* pointer() const { return columns.pointer(); }
        const CellStack& operator[](std::uint64_t i) const { return columns[i]; } ///< unchecked
        const CellStack* begin() const { return columns.begin(); }
        const CellStack* end() const { return columns.end(); }
        CellStack* pointer() { return MarkStale(), columns.pointer(); }
        CellStack& operator[](std::uint64_t i) { return MarkStale(), columns[i]; } ///< unchecked
        CellStack* begin() { return MarkStale(), columns.begin(); }
        CellStack* end() { return MarkStale(), columns.end(); }
        std::uint64_t Count() const { return columns.Count(); }
        std::uint64_t GetContentSize() const { return columns.GetContentSize(); }

        /// The columns for a writer that changes no count (flags, prefetches), or one that
        /// calls Summarise for every count it changes, and that sets or clears the sighted
        /// words with the flags it sets or clears: the summaries stay current.
        CellStack* KeepingCounts() { return columns.pointer(); }
        /// The summary, a word per column: bit l of word c set when entries[l].count > 0 in
        /// column c (invariant 7). A stale one is rebuilt first, from every column: main thread
        /// only, nothing writing the table. Current until the table's next non-const access.
        const std::uint32_t* CountedLayers() const
        {
            if (stale.load(std::memory_order_relaxed))
                Rebuild();
            return layers.pointer();
        }
        /// Takes layers from to to - 1 of column cell into the summary again, after a writer
        /// changed their counts through KeepingCounts. Calls for distinct cells may run side
        /// by side.
        void Summarise(std::uint64_t cell, std::uint32_t from, std::uint32_t to)
        {
            const CellStack& column = columns[cell];
            std::uint32_t word = layers[cell];
            for (std::uint32_t l = from; l < to; ++l)
                word = column.entries[l].count > 0 ? word | 1u << l : word & ~(1u << l);
            layers[cell] = word;
        }
        /// Starts fetching what a count change of layers from to to - 1 (from < to) of column
        /// cell reads: those entries and the summary and sighted words.
        void Prefetch(std::uint64_t cell, std::uint32_t from, std::uint32_t to) const
        {
            __builtin_prefetch(&columns.pointer()[cell].entries[from]);
            __builtin_prefetch(&columns.pointer()[cell].entries[to - 1]);
            __builtin_prefetch(&layers.pointer()[cell]);
            __builtin_prefetch(&sighted.pointer()[cell]);
        }
        /// Sets bits into column cell's summary word, after a writer raised
        /// their counts through KeepingCounts to above 0.
        void AddCounted(std::uint64_t cell, std::uint32_t bits) { layers[cell] |= bits; }
        /// The sighted words, a word per column: bit l of word c set when entries[l].sighted
        /// != 0 in column c (invariant 8). Stale and rebuilt as CountedLayers.
        const std::uint32_t* SightedLayers() const
        {
            if (stale.load(std::memory_order_relaxed))
                Rebuild();
            return sighted.pointer();
        }
        /// The sighted words for a writer through KeepingCounts that sets or clears flags; read
        /// SightedLayers first, on the main thread, so that they are current.
        std::uint32_t* SightedWords() { return sighted.pointer(); }
        /// Sets bits into column cell's sighted word, after a writer set their flags through
        /// KeepingCounts.
        void AddSighted(std::uint64_t cell, std::uint32_t bits) { sighted[cell] |= bits; }
        /// Every counter, flag and summary word zero.
        void Zero();

    private:
        /// Atomic because the tables of distinct factions, and one table's cells, are written
        /// on several threads at once; only ever set there.
        void MarkStale() { stale.store(true, std::memory_order_relaxed); }
        void Rebuild() const;

        Array<CellStack, Strategy::Primitive> columns;
        mutable Array<std::uint32_t, Strategy::Primitive> layers; ///< per column (invariant 7)
        mutable Array<std::uint32_t, Strategy::Primitive> sighted; ///< per column (invariant 8)
        mutable std::atomic<bool> stale{false};
    };

    VisibilityState(); ///< every count, flag and family record zero
    /// As constructed, except that the bytes of stacks are not written: ZeroCounters must run
    /// before any other use.
    explicit VisibilityState(Unwritten);
    /// Every byte of stacks 0, as construction leaves it. Touches only this state's table.
    void ZeroCounters();
    VisibilityState(const VisibilityState&) = delete;
    VisibilityState& operator=(const VisibilityState&) = delete;
    /// Back to the state of construction (every count, flag, list and family record zero) in
    /// the storage it has: no allocation.
    void Clear();

    /// One level deeper; a 17th level is a fatal assertion.
    void LockChangeChecking();
    /// One level up; at level 0 runs ProcessChangedFamilies(time). Unlocking at 0 is fatal.
    void UnlockChangeChecking(float time);
    /// Checks every dirty family (invariant 3); does not look at lockLevel.
    void ProcessChangedFamilies(float time);
    /// The same result, with the listed-cell checks of the dirty families run one family a
    /// block on pool (null: the shared pool) when they hold many touched cells (a batch of
    /// thousands of new sensors).
    void ProcessChangedFamilies(float time, System::ParallelLoop* pool);
    /// Adds change (16-bit wrap-around) to the entries of each range; a change >= 0 also sets
    /// sighted. Marks the touched families dirty; empty ranges touch nothing.
    void AddVisibleRanges(const TVisibleRange* ranges, std::uint64_t count, std::int16_t change);
    /// AddVisibleRanges for the ranges whose cell lies in family alone. It writes only that
    /// family's records, so calls for different families may run at the same time; a family's
    /// calls in the order of the lists leave exactly what AddVisibleRanges of each list in that
    /// order leaves.
    void AddFamilyRanges(unsigned family, const TVisibleRange* ranges, std::uint64_t count, std::int16_t change);
    /// Marks as sighted every voxel whose layer bottom lies within radius of the middle of the
    /// location's voxel; counts stay. Marks the touched families dirty.
    void AddSensorSphere(const GridSetup<6>::CellIdI& location, float radius);
    /// The next check of family walks all of its cells (after a direct write to its entries).
    void WatchWholeFamily(unsigned family)
    {
        whole[family] = 1;
        ++lowerings;
    }
    /// Counts were written directly, perhaps lowered (invariant 6).
    void NoteDirectWrite() { ++lowerings; }
    /// Nothing was added to the state since its construction (or ZeroCounters): no lock, family
    /// record or list was ever written and no count lowered (invariant 6), so every count and
    /// flag is still zero. Reads the records only, not the counters.
    bool IsUntouched() const;

    /// The sight of many sensors put into an untouched state (IsUntouched) at once. Each Add is
    /// one sensor: +1 on layers from to to - 1 of each listed cell (the cells distinct), at
    /// most 32767 sensors, so no count reaches the sign bit. Finish then leaves exactly what
    /// AddVisibleRanges(ranges, n, 1) of every sensor, in any order, followed by
    /// ProcessChangedFamilies(time) leaves: the counts, visible and sighted 1 on every raised
    /// entry, the touched families stamped changed at time, nothing dirty, no lists. The counts
    /// and flags go straight into the records, four entries at a time, without the lists'
    /// upkeep or a check of the touched cells. Nothing else may use the state from construction
    /// to Finish; distinct states may be filled on distinct threads at once.
    class FirstSensors {
    public:
        explicit FirstSensors(VisibilityState& state);
        FirstSensors(const FirstSensors&) = delete;
        FirstSensors& operator=(const FirstSensors&) = delete;
        /// One sensor: layers from to to - 1 (from <= to <= 32) of each of the count cells.
        void Add(const std::uint32_t* cells, std::uint64_t count, std::uint32_t from, std::uint32_t to);
        /// Stamps the touched families (see the class); once, at the end.
        void Finish(float time);

    private:
        VisibilityState& state;
        std::uint64_t sensors = 0;
        std::uint64_t families = 0; ///< a bit per grid family: one of its cells raised by an Add
    };

    /// The family's touched cells in the order they were first touched since its last check,
    /// and its pending cells in their order: what its next check walks, in that order. For
    /// tests that compare two ways of adding the same ranges.
    std::vector<std::uint32_t> TouchedCells(unsigned family) const;
    std::vector<std::uint32_t> PendingCells(unsigned family) const;

    std::uint64_t lockLevel;                          ///< nesting depth of the check lock (invariant 1)
    TFamily families[41];                             ///< per grid family
    Array<bool, Strategy::Primitive> resourceKnown;   ///< per coarse cell: its resource coverage is known
    StackTable stacks;                                ///< per fine cell (invariant 7)
    std::uint64_t lowerings = 0;                      ///< changes that may have lowered a count (invariant 6)

private:
    /// A cell's place in its family's lists (invariant 5).
    enum : std::uint8_t { inTouched = 1, inPending = 2 };

    /// Puts cell into its family's touched list, once; touched is the list's length (the
    /// family's touchedCount, or the caller's copy of it).
    void Touch(unsigned family, std::uint32_t cell, std::uint32_t& touched);
    /// Checks the touched cells of family, then the pending ones until one still differs; true
    /// when an entry differed (invariant 3).
    bool CheckListedCells(unsigned family);
    /// Clears the dirty families, stamps the listed ones whose check differed (listedDiffers in
    /// family order) and checks and stamps the whole ones.
    void FinishChangedFamilies(float time, const bool* listedDiffers);
    /// Checks the whole families of list (count of them) as one parallel run; sets changed[k]
    /// for the k-th of them when an entry of it differed.
    void CheckWholeFamilies(const unsigned* list, unsigned count, bool* changed);
    /// Stamps family as changed at time.
    void MarkChanged(unsigned family, float time);
    /// Adds change to one range's entries and puts its cell in family's touched list (of length
    /// touched, as Touch).
    void AddRange(unsigned family, const TVisibleRange& range, std::int16_t change, std::uint32_t& touched);

    // A family's lists live in the slots of its own cell range (a family's cells are contiguous),
    // so neither can overflow.
    std::uint32_t touchedCount[41];                        ///< per grid family
    std::uint32_t pendingCount[41];                        ///< per grid family
    std::uint8_t whole[41];                                ///< per grid family: the next check walks it all
    Array<std::uint32_t, Strategy::Primitive> touchedCells; ///< per family range: its touched cells
    Array<std::uint32_t, Strategy::Primitive> pendingCells; ///< per family range: its pending cells
    Array<std::uint8_t, Strategy::Primitive> listed;       ///< per fine cell: inTouched | inPending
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
