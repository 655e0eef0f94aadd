// sight.cpp - the server's sight rules (see sight.h).
#include "shared/rules/sight.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "include/except/assert.h"
#include "shared/objects/idMap.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structure.h"
#include "shared/objects/worldEntity.h"
#include "shared/objects/worldEvents.h"
#include "shared/rules/sphereVolume.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Rules {
namespace {

using Objects::Faction;
using Objects::FactionSight;
using Objects::WorldEntity;
using EntityRef = std::shared_ptr<WorldEntity>;
using Text = StringTemplate<char>;

constexpr std::int32_t topLayer = 15;

/// A record about entity, its text (what makeText builds) prefixed with the faction's
/// description; built only when the record goes somewhere, as every gain and loss writes several.
template <class MakeText>
void Log(const Faction& faction, const WorldEntity& entity, Logging::Severity severity, MakeText&& makeText)
{
    Logging::LogEntityLazily(Logging::MessageType{severity, 0}, &entity,
                             [&] { return Objects::DescribeFaction(&faction) + makeText(); });
}

/// time = max(time, e.time) + epsilon, also stored as the entity's time.
void StepPast(float& time, WorldEntity& entity)
{
    time = std::max(time, entity.time) + ServerSight::timeEpsilon;
    entity.time = time;
}

/// Adds direction to the structure counts of the faction's known world over a structure's
/// footprint (promise 2); nothing for other entities. True for a structure.
bool CountFootprint(FactionSight& sight, const WorldEntity& entity, std::int32_t direction, float time)
{
    if (!entity.IsStructure())
        return false;
    const auto& s = static_cast<const Objects::Structure&>(entity);
    Objects::ChangeStructCount(sight.knownWorld, s.location, s.GetBroadHeight(), s.GetHeight(), s.NeedsFoundation(),
                               direction, time);
    return true;
}

/// The fine-grid sphere walk of the counters, and its ranges in the visibility state's form;
/// both kept between calls. Answers the walk.
const std::vector<Objects::FineVolumeStack>& ChangeCounters(FactionSight& sight, const Objects::Sphere& sphere,
                                                            std::int16_t change)
{
    static std::vector<Objects::FineVolumeStack> volume;
    static std::vector<Grid::VisibilityState::TVisibleRange> ranges;
    Objects::GetSphereVolume(sphere, volume);
    ranges.clear();
    for (const Objects::FineVolumeStack& v : volume)
        ranges.push_back({v.stack, static_cast<std::uint32_t>(v.fromLayer), static_cast<std::uint32_t>(v.toLayer)});
    sight.visibility.AddVisibleRanges(ranges.data(), ranges.size(), change);
    return volume;
}

/// Where the visibility test looks for an entity: the fine column at its coarse cell's centre
/// and the entity's layers there, [first, last).
struct Layers {
    std::uint32_t column = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

Layers LayersOf(const WorldEntity& entity)
{
    Layers l;
    l.column = Grid::Setup<5>::grid.GetCell(entity.location.stackID).higherEquivalent;
    const std::int64_t layer = entity.location.height;
    l.first = layer < -16 ? 0 : layer + 16;
    l.last = std::min<std::int64_t>(l.first + entity.GetHeight(), 32);
    return l;
}

/// Any counter above 0 in the layers of their column.
bool AnyCounted(const Grid::VisibilityState::CellStack* columns, const Layers& l)
{
    const Grid::VisibilityState::CellStack& stack = columns[l.column];
    for (std::int64_t k = l.first; k < l.last; ++k)
        if (stack.entries[k].count > 0)
            return true;
    return false;
}

/// How many entries ahead the sphere removal's walk fetches an entry's entity.
constexpr std::size_t fetchAhead = 8;

/// The coarse cells whose entities are tested in each fine column (the column at the coarse
/// cell's centre): those of fine cell f are cells[first[f]] .. cells[first[f + 1] - 1].
struct CentreCells {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> cells;
};

const CentreCells& CoarseCellsAtColumns()
{
    static const CentreCells map = [] {
        CentreCells m;
        m.first.assign(Grid::fineCellCount + 1, 0);
        const auto column = [](std::uint32_t c) { return Grid::Setup<5>::grid.GetCell(c).higherEquivalent; };
        for (std::uint32_t c = 0; c < Grid::coarseCellCount; ++c)
            ++m.first[column(c) + 1];
        for (std::uint32_t f = 0; f < Grid::fineCellCount; ++f)
            m.first[f + 1] += m.first[f];
        m.cells.resize(Grid::coarseCellCount);
        std::vector<std::uint32_t> next(m.first.begin(), m.first.end() - 1);
        for (std::uint32_t c = 0; c < Grid::coarseCellCount; ++c)
            m.cells[next[column(c)]++] = c;
        return m;
    }();
    return map;
}

/// Step 3 of the sphere removal over the whole table: every used entry in storage order, the
/// lost ones into lost.
void CollectLostByWalk(FactionSight& sight, const Objects::Sphere& sphere, bool aboveSource,
                       std::vector<EntityRef>& lost)
{
    static std::vector<const EntityRef*> entries; // kept between calls: the used entries, in table order
    static std::vector<Layers> tests;             // likewise: what each entry's test reads
    for (const auto& carrier : sight.seeingReferences)
        if (carrier.used)
            entries.push_back(&carrier.key);
    // The test of an entry below the top reads its entity, its coarse cell and its column of
    // counters, scattered in memory. Two passes of steps independent of each other, so that many
    // of those reads are under way at once: where every entry's layers lie, then their counters.
    // (The grid test is this class's own, IsGridVisible's.)
    constexpr std::int64_t noTest = -1;  // a first layer: the entry is on the other side of the top
    constexpr std::int64_t inSphere = -2; // likewise: an entry above the top inside the sphere
    const std::size_t count = entries.size();
    tests.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + fetchAhead < count)
            __builtin_prefetch(&(*entries[i + fetchAhead])->location);
        const WorldEntity& e = **entries[i];
        const bool above = e.location.height > topLayer;
        if (above != aboveSource) {
            tests[i].first = noTest;
        } else if (above) {
            const float dx = sphere.x - e.system.m[3][0];
            const float dy = sphere.y - e.system.m[3][1];
            const float dz = sphere.z - e.system.m[3][2];
            tests[i].first = sphere.r * sphere.r >= dx * dx + dy * dy + dz * dz ? inSphere : noTest;
        } else {
            tests[i] = LayersOf(e);
        }
    }
    const Grid::VisibilityState::CellStack* columns = std::as_const(sight.visibility.stacks).pointer();
    for (std::size_t i = 0; i < count; ++i) {
        const Layers& t = tests[i];
        if (t.first == noTest)
            continue;
        if (t.first == inSphere || !AnyCounted(columns, t))
            lost.push_back(*entries[i]);
    }
    entries.clear();
}

/// The same as CollectLostByWalk for a seeing entity below the top, when every entry below the
/// top is covered or unchecked (see RemoveVisibilitySphere): only the entries listed under the
/// coarse cells of the columns the sphere took counts from, and the unchecked ones, are tested,
/// in storage order. Takes the table's unchecked entries.
void CollectLostNearby(FactionSight& sight, const std::vector<Objects::FineVolumeStack>& volume,
                       std::vector<EntityRef>& lost)
{
    // kept between calls: the candidates with their entries' addresses, which give storage order
    static std::vector<std::pair<std::uintptr_t, const EntityRef*>> found;
    Objects::SeeingTable& table = sight.seeingReferences;
    const auto take = [&](const EntityRef& e) {
        found.emplace_back(reinterpret_cast<std::uintptr_t>(table.QueryPointer(e)), &e);
    };
    const CentreCells& centres = CoarseCellsAtColumns();
    const Grid::VisibilityState::CellStack* columns = std::as_const(sight.visibility.stacks).pointer();
    for (const Objects::FineVolumeStack& v : volume) {
        if (v.fromLayer == v.toLayer)
            continue; // no count taken
        // A covered entry here is still covered when every layer that lost a count kept one
        // (a moving unit's old sphere mostly lies in its new one): its counted layer either did
        // not change or is one of those. So only the unchecked ones, taken below, can be lost.
        bool allKept = true;
        for (std::int32_t k = v.fromLayer; k < v.toLayer && allKept; ++k)
            allKept = columns[v.stack].entries[k].count > 0;
        if (allKept)
            continue;
        for (std::uint32_t k = centres.first[v.stack]; k < centres.first[v.stack + 1]; ++k)
            table.ForEachAt(centres.cells[k], take);
    }
    table.TakeUnchecked(take);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                found.end());
    for (const auto& [slot, e] : found)
        if ((*e)->location.height <= topLayer && !AnyCounted(columns, LayersOf(**e)))
            lost.push_back(*e);
    found.clear();
}

[[noreturn]] void FailSetNew(const char* expression, const WorldEntity& entity)
{
    const Text report = Text(expression) + " (with e->id.ToString()='" + entity.id.ToString() + "') evaluates to false";
    QV_FATAL(report.c_str());
    std::abort(); // the fatal report ends the process; this only tells the compiler
}

} // namespace

bool ServerSight::IsGridVisible(const Faction& faction, const WorldEntity& entity)
{
    if (!faction.sight)
        return false;
    const Layers layers = LayersOf(entity);
    return AnyCounted(std::as_const(faction.sight->visibility.stacks).pointer(), layers);
}

void ServerSight::AddVisibilitySphere(Faction& faction, const Objects::Sphere& sphere, float& time, bool process,
                                      Objects::SeenList* seen)
{
    if (!faction.sight)
        return;
    ChangeCounters(*faction.sight, sphere, 1);
    if (process)
        faction.sight->visibility.ProcessChangedFamilies(time);
    const Objects::Sphere grown{sphere.x, sphere.y, sphere.z, sphere.r + 1.0f};
    for (const Objects::CoarseVolumeStack& v : Objects::GetLowSphereVolume(grown)) {
        // One layer below the hit range too: an entity there may reach into it. Only the layers
        // the placement tables' summaries name hold anything; the others are passed over, in
        // the same ascending order.
        const std::int32_t from = v.fromLayer > 0 ? v.fromLayer - 1 : v.fromLayer;
        if (from >= v.toLayer)
            continue;
        const std::uint32_t span = (v.toLayer >= 32 ? ~0u : (1u << v.toLayer) - 1) & ~((1u << from) - 1);
        std::uint32_t held =
            (Objects::vehicleGrid.Occupancy(v.stack) | Objects::structureGrid.Occupancy(v.stack)) & span;
        for (; held != 0; held &= held - 1) {
            const std::int32_t k = std::countr_zero(held);
            // Most cells hold no entity this sphere reveals: those are tested without a reference.
            const Objects::Cell at{v.stack, k - 16};
            const WorldEntity* peeked = Objects::PeekEntityAt(at);
            if (!peeked || peeked->owner.get() == &faction || !IsGridVisible(faction, *peeked))
                continue;
            const EntityRef e = Objects::GetEntityAt(at);
            if (SignalAppearance(faction, e, time, false, 1) && seen)
                seen->push_back(e);
        }
    }
}

void ServerSight::RemoveVisibilitySphere(Faction& faction, const Objects::Sphere& sphere, std::int32_t layer,
                                         float& time, bool process)
{
    if (!faction.sight)
        return;
    FactionSight& sight = *faction.sight;
    // With invariant 3 holding, an entry can be lost here only when it is unchecked or its
    // column lost the last count of a layer now: testing those finds what the whole walk finds
    // (promise 4). Either walk below the top leaves every entry it keeps covered or unchecked:
    // the invariant holds on.
    const bool aboveSource = layer > topLayer;
    const bool covered = sight.visibility.lowerings == sight.checkedLowerings;
    const std::vector<Objects::FineVolumeStack>& volume = ChangeCounters(sight, sphere, -1);
    if (!aboveSource)
        sight.checkedLowerings = sight.visibility.lowerings;
    if (process)
        sight.visibility.ProcessChangedFamilies(time);
    static std::vector<EntityRef> lost; // kept between calls; emptied after each
    if (aboveSource || !covered) {
        CollectLostByWalk(sight, sphere, aboveSource, lost);
        if (!aboveSource)
            sight.seeingReferences.ForgetUnchecked(); // every entry below the top was tested
    } else {
        CollectLostNearby(sight, volume, lost);
#ifndef NDEBUG
        static std::vector<EntityRef> walked;
        CollectLostByWalk(sight, sphere, aboveSource, walked);
        QV_ASSERT(walked == lost);
        walked.clear();
#endif
    }
    for (const EntityRef& e : lost)
        SignalDisappearance(faction, e, time, false, true);
    // One that a higher level keeps seen stays uncovered: the next removal tests it again.
    if (!aboveSource)
        for (const EntityRef& e : lost)
            sight.seeingReferences.MarkUnchecked(*e);
    lost.clear();
}

void ServerSight::CheckGridVisibility(Faction& faction, const EntityRef& e, float& time)
{
    if (!e || e->owner.get() == &faction || !faction.sight)
        return;
    Log(faction, *e, Logging::Severity::Common, [&] { return ": CheckGridVisibility at time " + Text(time); });
    const bool above = e->location.height > topLayer;
    if (faction.sight->seeingReferences.Contains(e)) {
        if (above || !IsGridVisible(faction, *e))
            SignalDisappearance(faction, e, time, true, true);
    } else if (!above && IsGridVisible(faction, *e)) {
        Log(faction, *e, Logging::Severity::Common, [&] { return ": SignalAppearance at time " + Text(time); });
        SignalAppearance(faction, e, time, false, 1);
    }
}

bool ServerSight::SignalAppearance(Faction& faction, const EntityRef& e, float& time, bool accumulate,
                                   std::uint64_t count)
{
    if (!e || !faction.sight)
        return false;
    FactionSight& sight = *faction.sight;
    FactionSight::SeeingReference& level = sight.seeingReferences.Enter(e);
    const FactionSight::SeeingReference before = level;
    if (before != 0 && !accumulate) {
        Log(faction, *e, Logging::Severity::Debug, [&] { return ": Sight level already set to " + Text(before); });
        return false;
    }
    level = before + count;
    Log(faction, *e, Logging::Severity::Common, [&] { return ": Sight level increased to " + Text(level); });
    if (before != 0)
        return false;

    Log(faction, *e, Logging::Severity::Common, [&] { return ": Gained visual at time=" + Text(time); });
    if (CountFootprint(sight, *e, 1, time))
        time += timeEpsilon;
    float lostAt = 0.0f;
    if (sight.lostVisualAt.UnsetAndGet(e, lostAt))
        time = std::max(lostAt, time) + timeEpsilon;
    StepPast(time, *e);
    Log(faction, *e, Logging::Severity::Common, [&] { return ": Gained visual of entity, time updated to " + Text(time); });
    if (!sight.gainedVisualAt.SetNew(e, time))
        FailSetNew("gainedVisualAt.SetNew(e,t)", *e);
    Objects::SignalAppearanceToHostileFaction(faction.shared_from_this(), e, time);
    StepPast(time, *e);
    return true;
}

void ServerSight::SignalDisappearance(Faction& faction, const EntityRef& e, float& time, bool forced, bool signal)
{
    if (!e || !faction.sight)
        return;
    FactionSight& sight = *faction.sight;
    FactionSight::SeeingReference* level = sight.seeingReferences.QueryPointer(e);
    if (!level) {
        Log(faction, *e, Logging::Severity::Common, [&] { return Text(": ref not set"); });
        return;
    }
    *level -= 1;
    const FactionSight::SeeingReference left = *level;
    Log(faction, *e, Logging::Severity::Common, [&] { return ": Sight level reduced to " + Text(left); });
    if (left > 0 && !forced)
        return;

    Log(faction, *e, Logging::Severity::Common, [&] { return ": Lost visual at time=" + Text(time); });
    if (left > 0)
        Log(faction, *e, Logging::Severity::Common, [&] { return Text(": WARNING: Visual loss was forced"); });
    if (CountFootprint(sight, *e, -1, time))
        time += timeEpsilon;
    float gainedAt = 0.0f;
    if (sight.gainedVisualAt.UnsetAndGet(e, gainedAt)) {
        time = std::max(gainedAt, time);
        Log(faction, *e, Logging::Severity::Common, [&] { return ": Lost visual, time updated to " + Text(time); });
    }
    StepPast(time, *e);
    if (!sight.lostVisualAt.SetNew(e, time - timeEpsilon))
        FailSetNew("lostVisualAt.SetNew(e,t-timeEpsilon)", *e);
    sight.seeingReferences.Unset(e);
    if (signal)
        Objects::SignalDisappearanceToHostileFaction(faction.shared_from_this(), e, time);
    StepPast(time, *e);
}

bool ServerSight::IsVisibleAt(const Faction& faction, const EntityRef& e, float t)
{
    if (!e)
        return false;
    if (e->owner.get() == &faction)
        return true;
    if (!faction.sight)
        return false;
    const FactionSight& sight = *faction.sight;
    float at = 0.0f;
    if (sight.seeingReferences.Contains(e))
        return !sight.gainedVisualAt.Query(e, at) || t >= at;
    return sight.lostVisualAt.Query(e, at) && t <= at;
}

void ServerSight::EquipFaction(Faction& faction)
{
    faction.CreateSight();
}

void ServerSight::PruneLostVisuals(Faction& faction)
{
    if (!faction.sight)
        return;
    static std::vector<EntityRef> gone; // kept between calls; emptied after each
    for (const auto& carrier : faction.sight->lostVisualAt)
        if (carrier.used && Objects::idMap.Get(carrier.key->id) != carrier.key)
            gone.push_back(carrier.key);
    for (const EntityRef& e : gone)
        faction.sight->lostVisualAt.Unset(e);
    gone.clear();
}

} // namespace Rules
