// visibility.cpp - change checking, sensor ranges and spheres, resource discovery.
#include "shared/sphereGrid/visibility.h"

#include "include/container/hashtable.h"
#include "include/container/queue.h"
#include "include/except/assert.h"
#include "include/general/parallel_for.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/sensory_sphere.h"

namespace Grid {

VisibilityState::VisibilityState()
    : lockLevel(0), families{}, resourceKnown(coarseCellCount), stacks(fineCellCount)
{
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

void VisibilityState::ProcessChangedFamilies(float time)
{
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (families[f].dirty) {
            families[f].dirty = 0;
            CheckFamily(f, time);
        }
}

void VisibilityState::CheckFamily(unsigned family, float time)
{
    std::atomic<bool> changed{false};
    const std::uint32_t first = FineFamilyFirstCell(family);
    CellStack* cells = stacks.pointer();
    System::ParallelFor(first, first + FineFamilyCellCount(family), [cells, &changed](std::uint64_t c) {
        bool any = false;
        for (CellStack::Entry& e : cells[c].entries) {
            const bool now = e.sighted == 1 || e.count > 0;
            if (now != (e.visible != 0))
                any = true;
            e.visible = e.count > 0 ? 1 : 0;
        }
        if (any) // only ever set: the one write the cells share
            changed.store(true, std::memory_order_relaxed);
    });
    if (changed.load(std::memory_order_relaxed)) {
        families[family].changeTime = time;
        families[family].changed = 1;
    }
}

void VisibilityState::AddVisibleRanges(const TVisibleRange* ranges, std::uint64_t count, std::int16_t change)
{
    bool touched[41] = {};
    for (std::uint64_t r = 0; r < count; ++r) {
        const TVisibleRange& range = ranges[r];
        if (range.from == range.to)
            continue;
        touched[FineFamilyOf(range.cell)] = true;
        CellStack& column = stacks[range.cell];
        for (std::uint32_t i = range.from; i < range.to; ++i) {
            CellStack::Entry& e = column.entries[i];
            e.count = static_cast<std::int16_t>(static_cast<std::uint16_t>(e.count) + static_cast<std::uint16_t>(change));
            if (change >= 0)
                e.sighted = 1;
        }
    }
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (touched[f])
            families[f].dirty = 1;
}

void VisibilityState::AddSensorSphere(const GridSetup<6>::CellIdI& location, float radius)
{
    const Math::TVec3<float> centre =
        FineDirection(location.stackID) * (40.0f + 0.7f * (static_cast<float>(location.height) + 0.5f));
    std::uint8_t touched[BaseGrid::NumFamilies] = {};
    ApplySensorySphere(centre, radius, 0, stacks.pointer()->entries, touched);
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (touched[f])
            families[f].dirty = 1;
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
