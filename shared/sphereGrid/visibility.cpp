// visibility.cpp - change checking, sensor ranges and spheres, resource discovery.
#include "shared/sphereGrid/visibility.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "include/container/hashtable.h"
#include "include/container/queue.h"
#include "include/except/assert.h"
#include "include/general/parallel_for.h"
#include "include/general/parallel_loop.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/sensory_sphere.h"

namespace Grid {

VisibilityState::StackTable::StackTable(std::uint64_t count) : columns(count), layers(count), sighted(count) {}

VisibilityState::StackTable::StackTable(std::uint64_t count, UnwrittenBytes tag)
    : columns(count, tag), layers(count), sighted(count), stale(true)
{
}

void VisibilityState::StackTable::Zero()
{
    std::memset(static_cast<void*>(columns.pointer()), 0, columns.GetContentSize());
    std::memset(layers.pointer(), 0, layers.GetContentSize());
    std::memset(sighted.pointer(), 0, sighted.GetContentSize());
    stale.store(false, std::memory_order_relaxed);
}

void VisibilityState::StackTable::Rebuild() const
{
    const CellStack* column = columns.pointer();
    for (std::uint64_t c = 0; c < columns.Count(); ++c) {
        std::uint32_t word = 0;
        std::uint32_t seen = 0;
        for (std::uint32_t l = 0; l < Grid::CellStack::Range; ++l) {
            word |= (column[c].entries[l].count > 0 ? 1u : 0u) << l;
            seen |= (column[c].entries[l].sighted != 0 ? 1u : 0u) << l;
        }
        layers[c] = word;
        sighted[c] = seen;
    }
    stale.store(false, std::memory_order_relaxed);
}

VisibilityState::VisibilityState()
    : lockLevel(0), families{}, resourceKnown(coarseCellCount), stacks(fineCellCount), touchedCount{},
      pendingCount{}, whole{}, touchedCells(fineCellCount), pendingCells(fineCellCount), listed(fineCellCount)
{
    for (std::uint64_t c = 0; c < listed.Count(); ++c)
        listed[c] = 0;
}

VisibilityState::VisibilityState(Unwritten)
    : lockLevel(0), families{}, resourceKnown(coarseCellCount), stacks(fineCellCount, UnwrittenBytes{}),
      touchedCount{}, pendingCount{}, whole{}, touchedCells(fineCellCount), pendingCells(fineCellCount),
      listed(fineCellCount)
{
}

void VisibilityState::ZeroCounters()
{
    stacks.Zero();
}

void VisibilityState::Clear()
{
    ++lowerings;
    lockLevel = 0;
    std::memset(families, 0, sizeof families);
    std::memset(touchedCount, 0, sizeof touchedCount);
    std::memset(pendingCount, 0, sizeof pendingCount);
    std::memset(whole, 0, sizeof whole);
    std::fill_n(resourceKnown.pointer(), resourceKnown.Count(), false); // one pass, not a checked store a cell
    stacks.Zero();
    std::memset(listed.pointer(), 0, listed.GetContentSize());
}

// The assertion texts name the literal 16 and 0, which compare signed with the unsigned level.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
void VisibilityState::LockChangeChecking()
{
    QV_ASSERT_LT(lockLevel, 16);
    if (lockLevel >= 16)
        return; // the report was skipped: the process is ending, keep the level in range
    ++lockLevel;
}

void VisibilityState::UnlockChangeChecking(float time)
{
    QV_ASSERT_GT(lockLevel, 0);
    if (lockLevel == 0)
        return; // the report was skipped: the process is ending
    if (--lockLevel == 0)
        ProcessChangedFamilies(time);
}
#pragma GCC diagnostic pop

namespace {

/// Whether an entry differs from its visible flag, and its flag brought in line (invariant 3).
inline bool CheckEntry(VisibilityState::CellStack::Entry& e)
{
    const bool now = e.sighted == 1 || e.count > 0;
    const bool differs = now != (e.visible != 0);
    e.visible = e.count > 0 ? 1 : 0;
    return differs;
}

/// Whether the cell may still differ at the next check: sighted without a sensor.
inline bool StillDiffers(const VisibilityState::CellStack& cell)
{
    for (const VisibilityState::CellStack::Entry& e : cell.entries)
        if (e.sighted == 1 && e.count <= 0)
            return true;
    return false;
}

/// Cells of whole-family checks below which the walk stays on the caller: each cell is 32
/// entries of plain compares, so a pool run pays only for several families (bench_insertion).
constexpr std::uint64_t wholeCheckSerialBelow = 4096;
/// Touched cells of listed checks below which they stay on the caller, for the same reason.
constexpr std::uint64_t listedCheckSerialBelow = 4096;

} // namespace

void VisibilityState::MarkChanged(unsigned family, float time)
{
    families[family].changeTime = time;
    families[family].changed = 1;
}

void VisibilityState::ProcessChangedFamilies(float time)
{
    // A listed check reads and writes only its family's lists, counters and cells, so the
    // checks may all come before the stamps.
    bool differs[BaseGrid::NumFamilies] = {};
    unsigned k = 0;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (families[f].dirty && !whole[f])
            differs[k++] = CheckListedCells(f);
    FinishChangedFamilies(time, differs);
}

void VisibilityState::ProcessChangedFamilies(float time, System::ParallelLoop* pool)
{
    unsigned listedFamilies[BaseGrid::NumFamilies];
    unsigned listedCount = 0;
    std::uint64_t cells = 0;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        if (families[f].dirty && !whole[f]) {
            listedFamilies[listedCount++] = f;
            cells += touchedCount[f];
        }
    }
    if (listedCount < 2 || cells < listedCheckSerialBelow) {
        ProcessChangedFamilies(time);
        return;
    }
    // The listed checks are independent (see the serial form): here they run side by side, one
    // pool block each.
    bool differs[BaseGrid::NumFamilies] = {};
    const auto check = [&](std::uint64_t k) { differs[k] = CheckListedCells(listedFamilies[k]); };
    if (pool)
        pool->Run(listedCount * System::ParallelLoop::defaultBlockSize,
                  [&](std::uint64_t first, std::uint64_t, std::uint64_t) {
                      check(first / System::ParallelLoop::defaultBlockSize);
                  });
    else
        System::ParallelTasks(listedCount, check);
    FinishChangedFamilies(time, differs);
}

void VisibilityState::FinishChangedFamilies(float time, const bool* listedDiffers)
{
    unsigned wholeList[BaseGrid::NumFamilies];
    unsigned wholeCount = 0;
    unsigned k = 0;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f) {
        if (!families[f].dirty)
            continue;
        families[f].dirty = 0;
        if (whole[f])
            wholeList[wholeCount++] = f;
        else if (listedDiffers[k++])
            MarkChanged(f, time);
    }
    if (wholeCount == 0)
        return;
    bool changed[BaseGrid::NumFamilies] = {};
    CheckWholeFamilies(wholeList, wholeCount, changed);
    for (unsigned w = 0; w < wholeCount; ++w)
        if (changed[w])
            MarkChanged(wholeList[w], time);
}

void VisibilityState::Touch(unsigned family, std::uint32_t cell, std::uint32_t& touched)
{
    if (listed[cell] & inTouched)
        return;
    listed[cell] |= inTouched;
    touchedCells[FineFamilyFirstCell(family) + touched++] = cell;
}

bool VisibilityState::CheckListedCells(unsigned family)
{
    const std::uint32_t base = FineFamilyFirstCell(family);
    bool any = false;
    // An untouched pending cell has visible == (count > 0) everywhere since its last check, so
    // it differs exactly while it is sighted without a sensor; the cells no longer so leave.
    // Touched cells are the second loop's: their difference is against their old visible.
    // The family's count is kept here and written once: the counts of all families share cache
    // lines, and other families' checks run beside this one.
    std::uint32_t pending = pendingCount[family];
    for (std::uint32_t i = pending; i-- > 0;) {
        const std::uint32_t c = pendingCells[base + i];
        if (listed[c] & inTouched)
            continue;
        if (StillDiffers(std::as_const(stacks)[c])) {
            any = true;
            break;
        }
        listed[c] &= static_cast<std::uint8_t>(~inPending);
        pendingCells[base + i] = pendingCells[base + --pending]; // the last one was looked at already
    }
    const std::uint32_t touched = touchedCount[family];
    for (std::uint32_t i = 0; i < touched; ++i) {
        const std::uint32_t c = touchedCells[base + i];
        CellStack& cell = stacks.KeepingCounts()[c]; // the check writes visible flags only
        for (CellStack::Entry& e : cell.entries)
            any |= CheckEntry(e);
        listed[c] &= static_cast<std::uint8_t>(~inTouched);
        if (!(listed[c] & inPending) && StillDiffers(cell)) {
            listed[c] |= inPending;
            pendingCells[base + pending++] = c;
        }
    }
    pendingCount[family] = pending;
    touchedCount[family] = 0;
    return any;
}

void VisibilityState::CheckWholeFamilies(const unsigned* list, unsigned count, bool* changed)
{
    // One run over the cells of all the families, in 64-cell pieces that never span two.
    struct TPiece {
        std::uint32_t first, end;
        std::uint8_t slot; ///< the family's place in list
    };
    static TPiece pieces[BaseGrid::NumFamilies * 64];
    std::uint32_t pieceCount = 0;
    std::uint64_t cells = 0;
    for (unsigned k = 0; k < count; ++k) {
        const std::uint32_t first = FineFamilyFirstCell(list[k]);
        const std::uint32_t end = first + FineFamilyCellCount(list[k]);
        cells += end - first;
        for (std::uint32_t a = first; a < end; a += 64)
            pieces[pieceCount++] = TPiece{a, a + 64 < end ? a + 64 : end, static_cast<std::uint8_t>(k)};
    }
    std::atomic<bool> differs[BaseGrid::NumFamilies] = {};
    CellStack* stackData = stacks.KeepingCounts(); // visible flags only
    std::uint8_t* marks = listed.pointer();
    System::ParallelFor(0, pieceCount, [&](std::uint64_t p) {
        const TPiece& piece = pieces[p];
        bool any = false;
        for (std::uint32_t c = piece.first; c < piece.end; ++c) {
            for (CellStack::Entry& e : stackData[c].entries)
                any |= CheckEntry(e);
            marks[c] = StillDiffers(stackData[c]) ? inPending : 0; // each piece its own cells
        }
        if (any) // only ever set: the one write the pieces share
            differs[piece.slot].store(true, std::memory_order_relaxed);
    }, cells < wholeCheckSerialBelow ? pieceCount + 1 : 0);
    // The lists start again: nothing touched, pending what may still differ.
    for (unsigned k = 0; k < count; ++k) {
        const unsigned f = list[k];
        changed[k] = differs[k].load(std::memory_order_relaxed);
        whole[f] = 0;
        touchedCount[f] = 0;
        pendingCount[f] = 0;
        const std::uint32_t first = FineFamilyFirstCell(f);
        const std::uint32_t end = first + FineFamilyCellCount(f);
        for (std::uint32_t c = first; c < end; ++c)
            if (marks[c])
                pendingCells[first + pendingCount[f]++] = c;
    }
}

std::vector<std::uint32_t> VisibilityState::TouchedCells(unsigned family) const
{
    const std::uint32_t* first = touchedCells.pointer() + FineFamilyFirstCell(family);
    return std::vector<std::uint32_t>(first, first + touchedCount[family]);
}

std::vector<std::uint32_t> VisibilityState::PendingCells(unsigned family) const
{
    const std::uint32_t* first = pendingCells.pointer() + FineFamilyFirstCell(family);
    return std::vector<std::uint32_t>(first, first + pendingCount[family]);
}

void VisibilityState::AddRange(unsigned family, const TVisibleRange& range, std::int16_t change,
                               std::uint32_t& touched)
{
    Touch(family, range.cell, touched);
    CellStack& column = stacks.KeepingCounts()[range.cell];
    for (std::uint32_t i = range.from; i < range.to; ++i) {
        CellStack::Entry& e = column.entries[i];
        e.count = static_cast<std::int16_t>(static_cast<std::uint16_t>(e.count) + static_cast<std::uint16_t>(change));
        if (change >= 0)
            e.sighted = 1;
    }
    stacks.Summarise(range.cell, range.from, range.to);
    if (change >= 0 && range.from < range.to)
        stacks.AddSighted(range.cell, (range.to >= 32 ? ~0u : (1u << range.to) - 1) & ~((1u << range.from) - 1));
}

void VisibilityState::AddVisibleRanges(const TVisibleRange* ranges, std::uint64_t count, std::int16_t change)
{
    if (change < 0)
        ++lowerings;
    bool touched[41] = {};
    // A sphere's columns lie a page apart each, mostly out of cache: the reads of the range
    // fetchAhead on are under way while this one is counted.
    constexpr std::uint64_t fetchAhead = 6;
    for (std::uint64_t r = 0; r < count && r < fetchAhead; ++r)
        if (ranges[r].from != ranges[r].to)
            stacks.Prefetch(ranges[r].cell, ranges[r].from, ranges[r].to);
    for (std::uint64_t r = 0; r < count; ++r) {
        if (r + fetchAhead < count) {
            const TVisibleRange& ahead = ranges[r + fetchAhead];
            if (ahead.from != ahead.to) {
                stacks.Prefetch(ahead.cell, ahead.from, ahead.to);
                __builtin_prefetch(&listed[ahead.cell]);
            }
        }
        const TVisibleRange& range = ranges[r];
        if (range.from == range.to)
            continue;
        const unsigned family = FineFamilyOf(range.cell);
        touched[family] = true;
        AddRange(family, range, change, touchedCount[family]);
    }
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (touched[f])
            families[f].dirty = 1;
}

void VisibilityState::AddFamilyRanges(unsigned family, const TVisibleRange* ranges, std::uint64_t count,
                                      std::int16_t change)
{
    // The families' records and counts share cache lines, and other families' calls run beside
    // this one: each is written only when it changes, so the line is not taken from them on
    // every call.
    bool touched = false;
    const std::uint32_t listedBefore = touchedCount[family];
    std::uint32_t listedNow = listedBefore;
    for (std::uint64_t r = 0; r < count; ++r) {
        const TVisibleRange& range = ranges[r];
        if (range.from == range.to || FineFamilyOf(range.cell) != family)
            continue;
        touched = true;
        AddRange(family, range, change, listedNow);
    }
    if (listedNow != listedBefore)
        touchedCount[family] = listedNow;
    if (touched && !families[family].dirty)
        families[family].dirty = 1;
}

bool VisibilityState::IsUntouched() const
{
    if (lockLevel != 0 || lowerings != 0)
        return false;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (families[f].changeTime != 0.0f || families[f].changed || families[f].dirty || touchedCount[f] ||
            pendingCount[f] || whole[f])
            return false;
    return true;
}

VisibilityState::FirstSensors::FirstSensors(VisibilityState& state)
    : state(state)
{
    static_assert(BaseGrid::NumFamilies <= 64, "a bit per family in one word");
    QV_ASSERT(state.IsUntouched());
}

void VisibilityState::FirstSensors::Add(const std::uint32_t* cells, std::uint64_t count, std::uint32_t from,
                                        std::uint32_t to)
{
    ++sensors;
    QV_ASSERT_LE(sensors, 32767u);
    QV_ASSERT(from <= to && to <= layersPerColumn);
    if (from >= to)
        return;
    // An entry is one little-endian word: count in the low half, then visible, then sighted. A
    // count below 32767 never carries into visible, so raising it is a word add, and both flags
    // are one or: four entries a 16-byte step, the same steps for every cell.
    static_assert(sizeof(CellStack::Entry) == 4 && offsetof(CellStack::Entry, count) == 0 &&
                  offsetof(CellStack::Entry, visible) == 2 && offsetof(CellStack::Entry, sighted) == 3);
    constexpr std::uint32_t lanes = 4;
    const std::uint32_t firstStep = from / lanes;
    const std::uint32_t steps = (to - 1) / lanes + 1 - firstStep;
    __m128i add[layersPerColumn / lanes];
    __m128i flags[layersPerColumn / lanes];
    for (std::uint32_t k = 0; k < steps; ++k) {
        alignas(16) std::uint32_t a[lanes];
        alignas(16) std::uint32_t f[lanes];
        for (std::uint32_t l = 0; l < lanes; ++l) {
            const std::uint32_t layer = (firstStep + k) * lanes + l;
            const bool in = layer >= from && layer < to;
            a[l] = in ? 1u : 0u;
            f[l] = in ? 0x01010000u : 0u;
        }
        add[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
        flags[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(f));
    }
    const std::uint32_t counted = (to == 32 ? ~0u : (1u << to) - 1) & ~((1u << from) - 1);
    CellStack* columns = state.stacks.KeepingCounts(); // summarised below
    for (std::uint64_t r = 0; r < count; ++r) {
        const std::uint32_t cell = cells[r];
        auto* words = reinterpret_cast<__m128i*>(columns[cell].entries) + firstStep;
        for (std::uint32_t k = 0; k < steps; ++k) {
            const __m128i w = _mm_loadu_si128(words + k);
            _mm_storeu_si128(words + k, _mm_add_epi32(_mm_or_si128(w, flags[k]), add[k]));
        }
        state.stacks.AddCounted(cell, counted); // every raised count is at least 1 now
        state.stacks.AddSighted(cell, counted);
        families |= std::uint64_t{1} << FineFamilyOf(cell);
    }
}

void VisibilityState::FirstSensors::Finish(float time)
{
    // A touched cell's check (CheckListedCells) would find every raised entry differing from its
    // visible 0, so its family is stamped; the flags are set already, and no entry is left
    // sighted without a sensor, so no list holds anything afterwards.
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (families >> f & 1u)
            state.MarkChanged(f, time);
}

void VisibilityState::AddSensorSphere(const GridSetup<6>::CellIdI& location, float radius)
{
    const Math::TVec3<float> centre =
        FineDirection(location.stackID) * (40.0f + 0.7f * (static_cast<float>(location.height) + 0.5f));
    std::uint8_t touched[BaseGrid::NumFamilies] = {};
    stacks.SightedLayers(); // current before the pass sets bits in them
    ApplySensorySphere(centre, radius, 0, stacks.KeepingCounts()->entries, touched, stacks.SightedWords()); // counts stay
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (touched[f]) {
            families[f].dirty = 1;
            whole[f] = 1; // the pass names families, not cells
        }
}

namespace {
/// The flood fill's storage, kept for the life of the process and emptied on every call.
struct TCollectScratch {
    Queue<std::uint32_t, Strategy::Primitive> pending; ///< empty between calls: a fill runs until it drains
    GenericHashSet<std::uint32_t, StdHash, Strategy::Primitive> found;
    Container::Buffer0<std::uint32_t, Strategy::Primitive> order;
};
TCollectScratch& CollectScratch()
{
    static TCollectScratch scratch; // built on first use
    return scratch;
}
} // namespace

void CollectCellsInRadius(VisibilityState& state, const LCellIdI& location, float radius,
                          Container::Buffer0<std::uint32_t, Strategy::Primitive>& out)
{
    out.Clear();
    TCollectScratch& s = CollectScratch();
    s.found.Clear();
    s.order.Clear();
    const float layerRadius = 40.0f + 0.7f * static_cast<float>(location.height);
    const Math::TVec3<float> centre = CoarseDirection(location.stackID) * layerRadius;
    const float r2 = radius * radius;
    s.pending.Append(location.stackID);
    while (!s.pending.IsEmpty()) {
        const std::uint32_t c = s.pending.Pop();
        if (Math::LengthSquared(CoarseDirection(c) * layerRadius - centre) > r2)
            continue;
        if (!s.found.Insert(c))
            continue;
        s.order.Append(c);
        const BaseGrid::TNeighbors& around = CoarseNeighbors(c);
        for (unsigned k = 0; k < around.count; ++k)
            s.pending.Append(around.cell[k]);
    }
    for (std::uint64_t i = 0; i < s.order.Count(); ++i) {
        const std::uint32_t c = s.order[i];
        if (!state.resourceKnown[c]) {
            state.resourceKnown[c] = true;
            out.Append(c);
        }
    }
}

} // namespace Grid
