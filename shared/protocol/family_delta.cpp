// family_delta.cpp - the per-voxel step of the four delta modes and the coding of the result.
#include "shared/protocol/family_delta.h"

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

/// True when no entry of the column is visible: every count and sighted flag zero (a column of
/// the view a faction never saw, most of them). Tested eight bytes at a time; a column this says
/// no to takes the exact per-voxel test.
bool ColumnUnseen(const Grid::VisibilityState::CellStack& sight)
{
    // count (bytes 0 and 1) and sighted (byte 3) of two entries a word; visible plays no part.
    constexpr std::uint64_t countAndSighted = 0xFF00FFFFFF00FFFFull;
    std::uint64_t any = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sight.entries);
    for (std::size_t k = 0; k < sizeof(sight.entries) / 8; ++k) {
        std::uint64_t w;
        std::memcpy(&w, bytes + 8 * k, 8);
        any |= w;
    }
    return (any & countAndSighted) == 0;
}

/// The step of the 32 positions of one cell of the family (j is the cell's place in it); the mode
/// is a template argument so that the voxel loop carries no mode test. In Difference and
/// MirrorOnly only the voxels both visible and differing from the mirror get bytes (the caller
/// zeroes the rest first) and a mirror change; a column with no visible entry is passed over.
struct TVoxelStep {
    Grid::VisibilityState* view;
    Grid::WorldData* mirror;
    std::uint8_t* types;
    std::uint8_t* factions;
    std::uint32_t first;
    std::uint32_t range;

    template <DeltaMode mode> void Cell(std::uint32_t j) const
    {
        const std::uint32_t cell = first + j;
        const Grid::CellStack& world = Grid::world[cell];
        const Grid::CellStack& discovery = Grid::discovery[cell];
        Grid::CellStack& known = (*mirror)[cell];
        Grid::VisibilityState::CellStack* sight = view ? &view->stacks[cell] : nullptr;
        if constexpr (mode == DeltaMode::Difference || mode == DeltaMode::MirrorOnly) {
            if (sight && ColumnUnseen(*sight))
                return;
            // The voxels that are visible and differ from the mirror are the only ones with
            // bytes or a mirror change; the rest only have their sighted flags cleared (and the
            // mirror is not written where it already matches, so its lines stay clean).
            std::uint32_t visible = ~0u;
            bool anySighted = false;
            if (sight) {
                visible = 0;
                for (int l = 0; l < Grid::CellStack::Range; ++l) {
                    const Grid::VisibilityState::CellStack::Entry& e = sight->entries[l];
                    visible |= static_cast<std::uint32_t>(e.count > 0 || e.sighted) << l;
                    anySighted |= e.sighted != 0;
                }
            }
            std::uint32_t differs = 0;
            for (int l = 0; l < Grid::CellStack::Range; ++l)
                differs |= static_cast<std::uint32_t>(world[l].content != known[l].content ||
                                                      world[l].kelmiteFaction != known[l].kelmiteFaction)
                           << l;
            if (anySighted)
                for (Grid::VisibilityState::CellStack::Entry& e : sight->entries)
                    e.sighted = 0;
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
    // Builds of several families: each build is one task of one pool run.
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
