// family_delta.cpp - the per-voxel step of the four delta modes and the coding of the result.
#include "shared/protocol/family_delta.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "include/except/assert.h"
#include "include/general/parallel_for.h"
#include "shared/protocol/compress.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/visibility.h"
#include "shared/sphereGrid/world_data.h"

namespace Protocol {

namespace {

using Voxel = Grid::CellStack::CompactCell;

/// One byte per position of the largest family, for each of the two arrays: one pair per
/// thread, so the builds of a batch run side by side (invariant 3).
struct TDeltaBytes {
    Array<std::uint8_t, Strategy::Primitive> types{std::uint64_t{1962} * Grid::CellStack::Range};
    Array<std::uint8_t, Strategy::Primitive> factions{std::uint64_t{1962} * Grid::CellStack::Range};
};
TDeltaBytes& DeltaBytes()
{
    thread_local TDeltaBytes bytes; // built on first use
    return bytes;
}

/// Cells of a family below which its voxel step stays on the caller: a cell is 32 byte
/// compares and stores, so one family alone rarely pays for a pool run (bench_family_delta).
constexpr std::uint64_t voxelStepSerialBelow = 4096;

/// The faction delta of a full description: no faction stays 0 ("unchanged" from empty).
std::uint8_t FactionDelta(std::uint8_t faction) { return faction ? static_cast<std::uint8_t>(faction + 1) : 0; }

#ifndef NDEBUG
/// The visible voxels of a sight column, a bit per layer (count > 0 or sighted), and whether
/// some sighted flag is set; four entries at a time. The debug build's check of the summary
/// words the step reads instead.
struct ColumnSight {
    std::uint32_t visible;
    bool sighted;
};
ColumnSight GlanceAt(const Grid::VisibilityState::CellStack& sight)
{
    // An entry is a 32-bit lane: count (bits 0 to 15, signed), visible (16 to 23), sighted
    // (24 to 31); SSE2 machines are little-endian.
    static_assert(sizeof(Grid::VisibilityState::CellStack::Entry) == 4 && sizeof(sight.entries) == 128);
    static_assert(offsetof(Grid::VisibilityState::CellStack::Entry, sighted) == 3);
    const __m128i zero = _mm_setzero_si128();
    const auto* words = reinterpret_cast<const __m128i*>(sight.entries);
    __m128i any = zero;
    std::uint32_t hidden = 0;
    for (int k = 0; k < 8; ++k) {
        const __m128i w = _mm_loadu_si128(words + k);
        any = _mm_or_si128(any, w);
        const __m128i counted = _mm_cmpgt_epi32(_mm_srai_epi32(_mm_slli_epi32(w, 16), 16), zero);
        const __m128i unsighted = _mm_cmpeq_epi32(_mm_srli_epi32(w, 24), zero);
        hidden |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(counted, unsighted))))
                  << (4 * k);
    }
    const bool sighted = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(any, 24), zero)) != 0xFFFF;
    return ColumnSight{~hidden, sighted};
}
#endif

/// Bits 3l and 3l + 1 set for each bit l of an 8-bit voxel mask: where voxel l's faction and
/// content bytes lie in a run of eight voxels.
constexpr std::uint32_t SpreadVoxelBits(std::uint32_t voxels)
{
    std::uint32_t bytes = 0;
    for (std::uint32_t l = 0; l < 8; ++l)
        if (voxels & (1u << l))
            bytes |= 3u << (3 * l);
    return bytes;
}
struct TSpreadTable {
    std::uint32_t bytes[256];
    constexpr TSpreadTable() : bytes{}
    {
        for (std::uint32_t v = 0; v < 256; ++v)
            bytes[v] = SpreadVoxelBits(v);
    }
};
constexpr TSpreadTable spreadTable;

/// True when some voxel of voxels (a bit per layer) differs between the two columns in content
/// or Kelmite faction (the bytes a delta carries; structure counts play no part). The columns'
/// bytes are compared sixteen at a time and the voxel bits spread to the byte places, so the
/// common case (every visible voxel matches its mirror, the others may not) takes no per-voxel
/// loop.
bool CarriedBytesDiffer(const Grid::CellStack& a, const Grid::CellStack& b, std::uint32_t voxels)
{
    // A voxel is kelmiteFaction, content, structureCount: byte 3l + 2 is never in a spread mask.
    static_assert(sizeof(Voxel) == 3 && sizeof(Grid::CellStack) == 96);
    static_assert(offsetof(Voxel, kelmiteFaction) == 0 && offsetof(Voxel, content) == 1 &&
                  offsetof(Voxel, structureCount) == 2);
    const auto* pa = reinterpret_cast<const __m128i*>(&a);
    const auto* pb = reinterpret_cast<const __m128i*>(&b);
    std::uint64_t differ[2] = {0, 0}; // bit n: byte n differs, bytes 0 to 95
    for (int k = 0; k < 6; ++k) {
        const auto equal = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(pa + k), _mm_loadu_si128(pb + k))));
        differ[k / 4] |= std::uint64_t{~equal & 0xFFFFu} << (16 * (k % 4));
    }
    const std::uint64_t s0 = spreadTable.bytes[voxels & 0xFF];
    const std::uint64_t s1 = spreadTable.bytes[(voxels >> 8) & 0xFF];
    const std::uint64_t s2 = spreadTable.bytes[(voxels >> 16) & 0xFF];
    const std::uint64_t s3 = spreadTable.bytes[voxels >> 24];
    const std::uint64_t low = s0 | (s1 << 24) | (s2 << 48); // bytes 0 to 63
    const std::uint64_t high = (s2 >> 16) | (s3 << 8);      // bytes 64 to 95
    return ((differ[0] & low) | (differ[1] & high)) != 0;
}

/// The step of the 32 positions of one cell of the family (j is the cell's place in it); the mode
/// is a template argument so that the voxel loop carries no mode test. In Difference and
/// MirrorOnly only the voxels both visible and differing from the mirror get bytes (the caller
/// zeroes the rest first) and a mirror change; a column whose visible voxels all match the
/// mirror only has its sighted flags cleared. A column's visible voxels come from the view's
/// two summary words (counted | sighted), so a column nobody sees costs two words, not its 32
/// entries; the words are taken current on the calling thread (Summaries) before the steps run.
struct TVoxelStep {
    Grid::VisibilityState* view;
    Grid::WorldData* mirror;
    std::uint8_t* types;
    std::uint8_t* factions;
    std::uint32_t first;
    std::uint32_t range;
    const std::uint32_t* counted = nullptr; ///< the view's CountedLayers
    std::uint32_t* sighted = nullptr;       ///< the view's sighted words, cleared with the flags

    TVoxelStep(Grid::VisibilityState* view, Grid::WorldData* mirror, std::uint8_t* types, std::uint8_t* factions,
               std::uint32_t first, std::uint32_t range)
        : view(view), mirror(mirror), types(types), factions(factions), first(first), range(range)
    {
        if (view) {
            counted = view->stacks.CountedLayers();
            sighted = view->stacks.SightedWords();
        }
    }

    template <DeltaMode mode> void Cell(std::uint32_t j) const
    {
        const std::uint32_t cell = first + j;
        const Grid::CellStack& world = Grid::world[cell];
        const Grid::CellStack& discovery = Grid::discovery[cell];
        Grid::CellStack& known = (*mirror)[cell];
        // The delta clears sighted flags only: the counts' summary stays.
        Grid::VisibilityState::CellStack* sight = view ? &view->stacks.KeepingCounts()[cell] : nullptr;
        if constexpr (mode == DeltaMode::Difference || mode == DeltaMode::MirrorOnly) {
            // At a glance: most columns either show nothing, or match the mirror wherever they
            // show something; those only have their sighted flags cleared.
            std::uint32_t visible = ~0u; // without a view every voxel is visible, none sighted
            std::uint32_t seen = 0;
            if (sight) {
                seen = sighted[cell];
                visible = counted[cell] | seen;
#ifndef NDEBUG
                const ColumnSight glance = GlanceAt(*sight);
                QV_ASSERT(glance.visible == visible && glance.sighted == (seen != 0)); // invariants 7 and 8
#endif
            }
            if (visible == 0) // a sighted voxel is visible: nothing to clear either
                return;
            const bool differ = CarriedBytesDiffer(world, known, visible);
            if (seen) {
                for (std::uint32_t s = seen; s != 0; s &= s - 1)
                    sight->entries[__builtin_ctz(s)].sighted = 0;
                sighted[cell] = 0;
            }
            if (!differ)
                return;
            // The voxels that are visible and differ from the mirror are the only ones with
            // bytes or a mirror change (and the mirror is not written where it already matches,
            // so its lines stay clean).
            std::uint32_t differs = 0;
            for (int l = 0; l < Grid::CellStack::Range; ++l)
                differs |= static_cast<std::uint32_t>(world[l].content != known[l].content ||
                                                      world[l].kelmiteFaction != known[l].kelmiteFaction)
                           << l;
            for (std::uint32_t act = visible & differs; act != 0; act &= act - 1) {
                const int l = __builtin_ctz(act);
                const std::uint64_t n = std::uint64_t{static_cast<std::uint32_t>(l)} * range + j;
                const Voxel& v = world[l];
                Voxel& m = known[l];
                if constexpr (mode == DeltaMode::Difference) {
                    types[n] = v.content == m.content ? 0 : v.content;
                    // A change to "no faction" travels as 1: only equality means unchanged here.
                    factions[n] = v.kelmiteFaction == m.kelmiteFaction ? 0 : static_cast<std::uint8_t>(v.kelmiteFaction + 1);
                }
                m.content = v.content;
                m.kelmiteFaction = v.kelmiteFaction;
            }
            return;
        }
        for (int l = 0; l < Grid::CellStack::Range; ++l) {
            const std::uint64_t n = std::uint64_t{static_cast<std::uint32_t>(l)} * range + j;
            const Voxel& v = world[l];
            Voxel& m = known[l];
            bool visible = true; // Full and Mirror from here
            if constexpr (mode == DeltaMode::Full) {
                if (sight) {
                    Grid::VisibilityState::CellStack::Entry& e = sight->entries[l];
                    visible = e.count > 0 || e.sighted;
                    e.sighted = 0;
                }
            }
            if constexpr (mode == DeltaMode::Full) {
                const Voxel& source = visible ? v : discovery[l];
                types[n] = source.content;
                factions[n] = FactionDelta(source.kelmiteFaction);
                m = source;
            } else { // Mirror
                (void)visible;
                (void)v;
                types[n] = m.content;
                factions[n] = FactionDelta(m.kelmiteFaction);
            }
        }
        if constexpr (mode == DeltaMode::Full)
            if (sight)
                sighted[cell] = 0; // every flag of the column cleared above
    }
};

} // namespace

namespace {

/// The header of the delta and the view's family record (invariant 2); false when the call is
/// refused.
bool BeginDelta(Grid::VisibilityState* view, WorldDelta& delta, std::uint8_t family, bool flag, bool last, DeltaMode mode)
{
    QV_ASSERT_LT(family, BaseGrid::NumFamilies);
    if (mode == DeltaMode::MirrorOnly)
        QV_ASSERT_NOT_NULL(view);
    if (family >= BaseGrid::NumFamilies || (mode == DeltaMode::MirrorOnly && !view))
        return false; // the report was skipped because another thread is reporting
    if (mode != DeltaMode::MirrorOnly) {
        float time = view ? view->families[family].changeTime : 0.0f;
        const float worldTime = Grid::FineFamilyChangeTime(family);
        if (worldTime > time)
            time = worldTime;
        delta.timestamp.flag = flag;
        delta.timestamp.time = time;
        delta.family = static_cast<unsigned char>(family | (last ? 0x80 : 0));
    }
    if (view) {
        view->families[family].changeTime = 0.0f;
        view->families[family].changed = 0;
        view->stacks.SightedLayers(); // rebuilt here, on the caller, when stale: the steps only read them
    }
    return true;
}

/// The voxel step over the family's cells and the coding of the result, on the calling thread's
/// bytes; serialBelow as for System::ParallelFor (a batch task passes 0: it is inside a run).
void StepAndCode(Grid::VisibilityState* view, Grid::WorldData& mirror, WorldDelta& delta, std::uint8_t family,
                 DeltaMode mode, std::uint64_t serialBelow)
{
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const std::uint32_t range = Grid::FineFamilyCellCount(family);
    TDeltaBytes& bytes = DeltaBytes();
    const std::uint64_t positions = std::uint64_t{range} * Grid::CellStack::Range;
    if (mode == DeltaMode::Difference) { // the step writes only the columns that can differ
        std::memset(bytes.types.pointer(), 0, positions);
        std::memset(bytes.factions.pointer(), 0, positions);
    }
    const TVoxelStep step{view, &mirror, bytes.types.pointer(), bytes.factions.pointer(), first, range};
    switch (mode) {
    case DeltaMode::Full:
        System::ParallelFor(0, range, [&step](std::uint64_t j) { step.Cell<DeltaMode::Full>(static_cast<std::uint32_t>(j)); }, serialBelow);
        break;
    case DeltaMode::Difference:
        System::ParallelFor(0, range, [&step](std::uint64_t j) { step.Cell<DeltaMode::Difference>(static_cast<std::uint32_t>(j)); }, serialBelow);
        break;
    case DeltaMode::MirrorOnly:
        System::ParallelFor(0, range, [&step](std::uint64_t j) { step.Cell<DeltaMode::MirrorOnly>(static_cast<std::uint32_t>(j)); }, serialBelow);
        break;
    case DeltaMode::Mirror:
        System::ParallelFor(0, range, [&step](std::uint64_t j) { step.Cell<DeltaMode::Mirror>(static_cast<std::uint32_t>(j)); }, serialBelow);
        break;
    }
    if (mode == DeltaMode::MirrorOnly)
        return;
    Compress(bytes.types.pointer(), positions, delta.types);
    Compress(bytes.factions.pointer(), positions, delta.factions);
}

} // namespace

void BuildFamilyDelta(Grid::VisibilityState* view, Grid::WorldData& mirror, WorldDelta& delta,
                      std::uint8_t family, bool flag, bool last, DeltaMode mode)
{
    if (!BeginDelta(view, delta, family, flag, last, mode))
        return;
    StepAndCode(view, mirror, delta, family, mode, voxelStepSerialBelow);
}

namespace {

/// The byte arrays of the k-th job of a batch of one family; the caller's (invariant 3).
TDeltaBytes& JobBytes(std::uint64_t k)
{
    static std::vector<std::unique_ptr<TDeltaBytes>> bytes; // grown on demand, kept between calls
    while (bytes.size() <= k)
        bytes.push_back(std::make_unique<TDeltaBytes>());
    return *bytes[k];
}

/// The builds of jobs of one family (every faction's build of a changed family), side by side
/// over the family's cells: a cell's world column is read once for all of them, and the pool's
/// threads share the cells evenly whatever the number of jobs. Each cell's step of a job is the
/// single build's step, and the single build zeroes a Difference's bytes before its steps, which
/// here is done a column at a time, so every delta, mirror and view ends as a single build
/// leaves it.
void StepAndCodeOneFamily(const FamilyDeltaJob* jobs, const std::uint8_t* accepted, std::uint64_t count)
{
    const std::uint8_t family = jobs[0].family;
    const std::uint32_t first = Grid::FineFamilyFirstCell(family);
    const std::uint32_t range = Grid::FineFamilyCellCount(family);
    const std::uint64_t positions = std::uint64_t{range} * Grid::CellStack::Range;
    thread_local std::vector<TVoxelStep> steps; // the caller's; the steps read it
    steps.clear();
    for (std::uint64_t k = 0; k < count; ++k) {
        TDeltaBytes& bytes = JobBytes(k);
        steps.push_back(TVoxelStep{jobs[k].view, jobs[k].mirror, bytes.types.pointer(), bytes.factions.pointer(),
                                   first, range});
    }
    const TVoxelStep* step = steps.data();
    auto cell = [jobs, accepted, count, step, range](std::uint64_t index) {
        const auto j = static_cast<std::uint32_t>(index);
        for (std::uint64_t k = 0; k < count; ++k) {
            if (!accepted[k])
                continue;
            const TVoxelStep& s = step[k];
            switch (jobs[k].mode) {
            case DeltaMode::Full:
                s.Cell<DeltaMode::Full>(j);
                break;
            case DeltaMode::Difference:
                for (std::uint64_t n = j; n < std::uint64_t{range} * Grid::CellStack::Range; n += range) {
                    s.types[n] = 0;
                    s.factions[n] = 0;
                }
                s.Cell<DeltaMode::Difference>(j);
                break;
            case DeltaMode::MirrorOnly:
                s.Cell<DeltaMode::MirrorOnly>(j);
                break;
            case DeltaMode::Mirror:
                s.Cell<DeltaMode::Mirror>(j);
                break;
            }
        }
    };
    System::ParallelFor(0, range, cell, std::max<std::uint64_t>(1, voxelStepSerialBelow / count));
    // The coding of the deltas that carry a message (a MirrorOnly build has none), a task each.
    thread_local std::vector<std::uint64_t> coded; // the caller's; the tasks read it
    coded.clear();
    for (std::uint64_t k = 0; k < count; ++k)
        if (accepted[k] && jobs[k].mode != DeltaMode::MirrorOnly)
            coded.push_back(k);
    const std::uint64_t* code = coded.data();
    System::ParallelTasks(coded.size(), [jobs, step, code, positions](std::uint64_t t) {
        const std::uint64_t k = code[t];
        Compress(step[k].types, positions, jobs[k].delta->types);
        Compress(step[k].factions, positions, jobs[k].delta->factions);
    });
}

} // namespace

void BuildFamilyDeltas(const FamilyDeltaJob* jobs, std::uint64_t count)
{
    // The headers first, on the caller; then the builds run side by side. The jobs share the
    // world stores (read only) and touch only their own view cells, mirror and delta.
    thread_local std::vector<std::uint8_t> acceptedJobs; // the caller's; the tasks get its data
    acceptedJobs.assign(count, 0);
    std::uint8_t* accepted = acceptedJobs.data();
    bool oneFamily = count > 1;
    for (std::uint64_t k = 0; k < count; ++k) {
        const FamilyDeltaJob& j = jobs[k];
        accepted[k] = BeginDelta(j.view, *j.delta, j.family, j.flag, j.last, j.mode) ? 1 : 0;
        oneFamily = oneFamily && accepted[k] && j.family == jobs[0].family;
    }
    if (oneFamily) {
        StepAndCodeOneFamily(jobs, accepted, count);
        return;
    }
    // Builds of several families: each build is one task of one pool run, unless all of them
    // together are too few cells to pay for waking the pool (a pass that moved one unit changes
    // the sight of a family or two).
    std::uint64_t cells = 0;
    for (std::uint64_t k = 0; k < count; ++k)
        cells += accepted[k] ? Grid::FineFamilyCellCount(jobs[k].family) : 0;
    if (cells < voxelStepSerialBelow) {
        for (std::uint64_t k = 0; k < count; ++k)
            if (accepted[k])
                StepAndCode(jobs[k].view, *jobs[k].mirror, *jobs[k].delta, jobs[k].family, jobs[k].mode,
                            voxelStepSerialBelow);
        return;
    }
    System::ParallelTasks(count, [jobs, accepted](std::uint64_t k) {
        if (!accepted[k])
            return;
        const FamilyDeltaJob& j = jobs[k];
        StepAndCode(j.view, *j.mirror, *j.delta, j.family, j.mode, 0);
    });
}

void BuildEveryFamilyDelta(Grid::VisibilityState* view, Grid::WorldData& mirror, WorldDelta* deltas, bool flag,
                           DeltaMode mode)
{
    FamilyDeltaJob jobs[BaseGrid::NumFamilies];
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        jobs[f] = FamilyDeltaJob{view, &mirror, &deltas[f], static_cast<std::uint8_t>(f), flag,
                                 f + 1 == BaseGrid::NumFamilies, mode};
    BuildFamilyDeltas(jobs, BaseGrid::NumFamilies);
}

} // namespace Protocol
