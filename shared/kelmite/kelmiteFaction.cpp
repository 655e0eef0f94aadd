// kelmiteFaction.cpp - Kelmite factions, their registry, single units, removal, unit sight and
// the restoring of stored factions (see kelmiteFaction.h).
#include "shared/kelmite/kelmiteFaction.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "include/except/assert.h"
#include "include/general/parallel_for.h"
#include "include/general/parallel_loop.h"
#include "shared/grid/grid_setup.h"
#include "shared/kelmite/kelmiteRules.h"
#include "shared/kelmite/sightVolume.h"
#include "shared/objects/placementLookups.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/worldEntity.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Kelmites {

std::array<std::shared_ptr<Faction>, slotCount> factionSlots;
std::vector<std::shared_ptr<Faction>> factions;

namespace {

using Text = StringTemplate<char>;
using Grid::Content;

/// A world column seen as the home of Kelmite voxels; named so that the assertion on the write
/// reads as the rule it guards.
struct KelmiteColumn {
    Grid::CellStack& column;

    /// Makes the voxel Kelmite of the faction; false when it already was exactly that.
    bool SetLocalToKelmiteContentU(std::uint32_t layer, std::uint8_t gridID)
    {
        Grid::CellStack::CompactCell& voxel = column[static_cast<int>(layer)];
        if (voxel.content == Content::Kelmite && voxel.kelmiteFaction == gridID)
            return false;
        voxel.content = Content::Kelmite;
        voxel.kelmiteFaction = gridID;
        return true;
    }
};

bool InFactionGrid(const CellIdU& cell)
{
    return cell.stackID < Grid::fineCellCount && cell.layer < static_cast<std::uint32_t>(Grid::CellStack::Range);
}

/// Does a unit that is not gone, of one of the first count listed factions, stand mapped at the
/// voxel?
bool LiveUnitAt(const CellIdU& cell, std::size_t count)
{
    for (std::size_t k = 0; k < count && k < factions.size(); ++k) {
        const Faction& f = *factions[k];
        const std::optional<std::uint32_t> at = f.kelmiteMap.Query(cell);
        if (at && *at < f.kelmites.Count() && !f.kelmites[*at].IsGone())
            return true;
    }
    return false;
}

/// Does a unit that is not gone, of any listed faction, stand mapped at the voxel?
bool LiveUnitAt(const CellIdU& cell)
{
    return LiveUnitAt(cell, factions.size());
}

void MarkKelmiteVoxel(Grid::WorldData& store, const CellIdU& cell, std::uint8_t gridID)
{
    Grid::CellStack::CompactCell& voxel = store[cell.stackID][static_cast<int>(cell.layer)];
    voxel.content = Content::Kelmite;
    voxel.kelmiteFaction = gridID;
}

} // namespace

Faction::Faction(const StringTemplate<char>& name) : Objects::Faction(TUniqueID{}, name) {}

Faction::~Faction() = default;

bool Faction::HasUnits() const
{
    return kelmites.IsNotEmpty();
}

bool Faction::IsKelmiteFaction() const
{
    return true;
}

void Faction::OnRemoval()
{
    if (gridID < slotCount && factionSlots[gridID].get() == this)
        factionSlots[gridID].reset();
    std::erase_if(factions, [this](const std::shared_ptr<Faction>& f) { return f.get() == this; });

    bool touched[BaseGrid::NumFamilies] = {};
    for (const Kelmite& unit : kelmites) {
        const CellIdU cell = unit.Cell();
        if (unit.IsGone() || !InFactionGrid(cell))
            continue;
        Grid::CellStack::CompactCell& voxel = Grid::world[cell.stackID][static_cast<int>(cell.layer)];
        if (voxel.content != Content::Kelmite || voxel.kelmiteFaction != gridID)
            continue; // taken by another faction since (promise 4)
        voxel.content = Content::Clear;
        touched[GridSetup<6>::FamilyOf(cell.stackID)] = true;
    }
    for (std::uint8_t f = 0; f < BaseGrid::NumFamilies; ++f)
        if (touched[f])
            Grid::MarkFamilyChanged(f, 0.0f);
}

// ---------------------------------------------------------------- registry

std::shared_ptr<Faction> Faction::CreateFromFile(const StringTemplate<char>& name, std::uint8_t gridID)
{
    // The known world as ResetContent leaves a new one, every byte zero, made so at once.
    return CreateFromFile(name, gridID, std::make_unique<Objects::FactionSight>(Objects::FactionSight::KnowsNothing{}));
}

std::shared_ptr<Faction> Faction::CreateFromFile(const StringTemplate<char>& name, std::uint8_t gridID,
                                                 std::unique_ptr<Objects::FactionSight> made)
{
    QV_ASSERT(gridID != 0xFF);
    auto faction = std::make_shared<Faction>(name);
    faction->CreateSight(std::move(made));
    faction->gridID = gridID;
    factionSlots[gridID] = faction;
    factions.push_back(faction);
    Objects::factions.push_back(faction);
    return faction;
}

std::shared_ptr<Faction> Faction::CreateInFreeSlot()
{
    for (std::uint32_t g = 1; g < slotCount; ++g)
        if (!factionSlots[g])
            return CreateFromFile(Text(), static_cast<std::uint8_t>(g));
    return nullptr;
}

std::shared_ptr<Faction> Faction::FromGridID(std::uint32_t gridID)
{
    return gridID < slotCount ? factionSlots[gridID] : nullptr;
}

// ---------------------------------------------------------------- units

bool Faction::CreateSingleKelmite(const CellIdU& location, float time)
{
    if (!InFactionGrid(location) || kelmiteMap.Query(location) || !HasTerrainSupport(Grid::world, location))
        return false;
    Kelmite unit;
    unit.state = static_cast<std::uint8_t>(TaskResult::Pending);
    unit.location = Kelmite::Location(location);
    unit.flags = singleUnitLife;
    kelmites.Append(unit);
    kelmiteMap.Set(location, static_cast<std::uint32_t>(kelmites.Count() - 1));
    UpdateExposure(kelmites.Last());

    KelmiteColumn stack{Grid::world[location.stackID]};
    QV_ASSERT(stack.SetLocalToKelmiteContentU(location.layer, this->gridID));
    Grid::MarkFamilyChanged(GridSetup<6>::FamilyOf(location.stackID), time);
    AddUnitSight(location, time, true);
    return true;
}

// ---------------------------------------------------------------- sight

void Faction::AddUnitSight(const CellIdU& cell, float time, bool flush)
{
    if (!sight)
        return;
    const SightVolume volume = SightVolumeOf(cell);
    sight->visibility.AddVisibleRanges(volume.ranges, volume.rangeCount, 1);
    if (flush)
        sight->visibility.ProcessChangedFamilies(time);

    float t = time;
    const std::int32_t from = static_cast<std::int32_t>(volume.fromLayer) - 16;
    const std::int32_t to = static_cast<std::int32_t>(volume.toLayer) - 17;
    for (std::uint32_t i = 0; i < volume.lowCellCount; ++i) {
        // A cell with nothing at the volume's heights is passed over at once (one summary read).
        if (Objects::NothingBasedIn(volume.lowCells[i], from, to))
            continue;
        for (std::uint32_t k = volume.fromLayer; k < volume.toLayer; ++k) {
            // Most nodes hold nothing: asked without taking a reference (an empty node is
            // exactly one where GetEntityAt answers none).
            if (Objects::NothingBasedAt(volume.lowCells[i], static_cast<std::int32_t>(k) - 16))
                continue;
            const Objects::Cell at{volume.lowCells[i], static_cast<std::int32_t>(k) - 16};
            const std::shared_ptr<Objects::WorldEntity> e = Objects::GetEntityAt(at);
            if (e && e->owner.get() != this && IsGridVisible(*e))
                SignalAppearance(e, t, false, 1);
        }
    }
}

void Faction::RemoveUnitSight(const CellIdU& cell, float time)
{
    if (!sight)
        return;
    const SightVolume volume = SightVolumeOf(cell);
    sight->visibility.AddVisibleRanges(volume.ranges, volume.rangeCount, -1);
    sight->visibility.ProcessChangedFamilies(time);

    std::vector<std::shared_ptr<Objects::WorldEntity>> lost;
    for (const auto& carrier : sight->seeingReferences)
        if (carrier.used && carrier.key && !IsGridVisible(*carrier.key))
            lost.push_back(carrier.key);
    float t = time;
    for (const auto& e : lost)
        SignalDisappearance(e, t, true, true);
}

// ---------------------------------------------------------------- world files

bool Faction::CheckStoredFaction(std::uint8_t gridID, const Kelmite* units, std::uint64_t count,
                                 StringTemplate<char>& error)
{
    error = Text();
    if (gridID >= slotCount) {
        error = "Kelmite faction grid id " + Text(static_cast<unsigned int>(gridID)) + " names no slot";
        return false;
    }
    if (factionSlots[gridID]) {
        error = "Kelmite faction grid id " + Text(static_cast<unsigned int>(gridID)) + " is already taken";
        return false;
    }
    if (count >= BroadKelmiteMap::none) {
        error = "Kelmite faction " + Text(static_cast<unsigned int>(gridID)) + " stores " +
                Text(static_cast<unsigned long long>(count)) + " units, more than a map can index";
        return false;
    }
    // The units are looked at side by side (reads of the records and the other factions' maps
    // only); the first unit in order with a fault then gives the text, as a walk in order
    // would: its location, else its layer, else the first faction in order whose live unit
    // stands on its voxel.
    enum : std::uint8_t { fine, badLocation, badLayer, shared };
    thread_local std::vector<std::uint8_t> verdicts; // this thread's, the room kept between calls
    thread_local std::vector<std::uint32_t> sharers;  // for shared: the other faction's place in factions
    if (verdicts.size() < count) {
        verdicts.resize(count);
        sharers.resize(count);
    }
    std::uint8_t* verdict = verdicts.data();
    std::uint32_t* sharer = sharers.data();
    System::ParallelFor(0, count, [=](std::uint64_t j) {
        const Kelmite& unit = units[j];
        verdict[j] = fine;
        if (unit.location >= Kelmite::validLocationEnd) {
            verdict[j] = badLocation;
            return;
        }
        if (unit.Cell().layer >= static_cast<std::uint32_t>(Grid::CellStack::Range)) {
            verdict[j] = badLayer;
            return;
        }
        if (unit.IsGone())
            return;
        for (std::size_t k = 0; k < factions.size(); ++k) {
            const Faction& other = *factions[k];
            const std::optional<std::uint32_t> at = other.kelmiteMap.Query(unit.Cell());
            if (at && *at < other.kelmites.Count() && !other.kelmites[*at].IsGone()) {
                verdict[j] = shared;
                sharer[j] = static_cast<std::uint32_t>(k);
                return;
            }
        }
    });
    for (std::uint64_t j = 0; j < count; ++j) {
        const Kelmite& unit = units[j];
        if (verdict[j] == badLocation) {
            error = "Kelmite unit " + Text(static_cast<unsigned long long>(j)) + " has location " +
                    Text(static_cast<unsigned int>(unit.location)) + " outside the grid";
            return false;
        }
        if (verdict[j] == badLayer) {
            error = "Kelmite unit " + Text(static_cast<unsigned long long>(j)) + " has layer " +
                    Text(static_cast<unsigned int>(unit.Cell().layer)) + " above 31";
            return false;
        }
        if (verdict[j] == shared) {
            error = "Kelmite unit " + Text(static_cast<unsigned long long>(j)) + " shares voxel " +
                    CellText(unit.Cell()) + " with a unit of Kelmite faction " +
                    Text(static_cast<unsigned int>(factions[sharer[j]]->gridID));
            return false;
        }
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> placed; // location, index
    placed.reserve(count);
    for (std::uint64_t j = 0; j < count; ++j)
        placed.emplace_back(units[j].location, static_cast<std::uint32_t>(j));
    // Two units of one faction never share a voxel, gone or not: each has the voxel's one map
    // entry, and the compaction unsets the entry of every gone unit.
    std::sort(placed.begin(), placed.end());
    for (std::size_t k = 1; k < placed.size(); ++k) {
        if (placed[k].first == placed[k - 1].first) {
            error = "Kelmite units " + Text(static_cast<unsigned int>(placed[k - 1].second)) + " and " +
                    Text(static_cast<unsigned int>(placed[k].second)) + " share voxel " +
                    CellText(Kelmite{.location = placed[k].first}.Cell());
            return false;
        }
    }
    return true;
}

void Faction::RestoreUnits(const Kelmite* units, std::uint64_t count)
{
    kelmites.Clear();
    kelmites.AppendRange(units, count);
    if (!sight) {
        for (std::uint64_t j = 0; j < count; ++j)
            RestoreVoxel(j);
        return; // AddUnitSight does nothing without sight
    }
    // Each unit's sight volume and whether anything stands in it are looked up side by side
    // (reads of the geometry and the placement tables only); the units are then restored one
    // after the other as before. A unit with nothing in its volume, while nothing was placed
    // since the look, only adds its ranges, which wait in the batch until a unit that signals
    // (it reads the counters) or the end: AddUnitSight's signals would find nobody.
    thread_local SightBatch batch; // this thread's, the room kept between calls
    thread_local std::vector<std::uint8_t> empty;
    batch.Reset(count);
    if (empty.size() < count)
        empty.resize(count);
    std::uint8_t* nobody = empty.data();
    SightBatch* kept = &batch; // the workers see this thread's batch through it
    const Kelmite* restored = kelmites.pointer();
    System::ParallelFor(0, count, [=](std::uint64_t j) {
        kept->Keep(j, restored[j].Cell());
        nobody[j] = HoldsNoEntity(restored[j].Cell()) ? 1 : 0;
    });
    const std::uint64_t lookedAt = Objects::PlacementWrites();
    for (std::uint64_t j = 0; j < count; ++j) {
        RestoreVoxel(j);
        if (nobody[j] && Objects::PlacementWrites() == lookedAt) {
            batch.Add(j);
        } else {
            batch.Flush(sight->visibility, nullptr);
            AddUnitSight(kelmites[j].Cell(), 0.0f, false);
        }
    }
    batch.Flush(sight->visibility, nullptr);
    sight->visibility.ProcessChangedFamilies(0.0f, nullptr);
}

void Faction::RestoreUnitsWithoutSight(const Kelmite* units, std::uint64_t count)
{
    kelmites.Clear();
    kelmites.AppendRange(units, count);
    for (std::uint64_t j = 0; j < count; ++j)
        RestoreVoxel(j);
}

void Faction::RestoreManyWithoutSight(const std::vector<StoredUnits>& list)
{
    QV_ASSERT_LE(list.size(), factions.size());
    if (list.size() > factions.size())
        return; // the report was skipped because another thread is reporting
    const std::size_t base = factions.size() - list.size(); // the place of the first listed faction
    for (std::size_t k = 0; k < list.size(); ++k)
        QV_ASSERT(factions[base + k].get() == list[k].faction && list[k].faction->kelmites.IsEmpty());
    // What each restore writes into its own faction alone: the units, the map, and the known
    // voxel of every live unit (a live unit always takes its voxel). The maps of all come first,
    // which no restore in turn would see of the factions after it; so the world's step below
    // asks only those before.
    System::ParallelTasks(list.size(), [&list](std::uint64_t k) {
        Faction& f = *list[k].faction;
        f.kelmites.Clear();
        f.kelmites.AppendRange(list[k].units, list[k].count);
        for (std::uint64_t j = 0; j < list[k].count; ++j) {
            const Kelmite& unit = f.kelmites[j];
            const CellIdU cell = unit.Cell();
            f.kelmiteMap.Set(cell, static_cast<std::uint32_t>(j));
            if (!unit.IsGone() && f.sight)
                MarkKelmiteVoxel(f.sight->knownWorld, cell, f.gridID);
        }
    });
    // The world's voxels in the order of the restores in turn; a gone unit's voxel as RestoreVoxel
    // decides it, among the factions created up to its own (its own map holds it alone there).
    for (std::size_t k = 0; k < list.size(); ++k) {
        Faction& f = *list[k].faction;
        for (std::uint64_t j = 0; j < list[k].count; ++j) {
            const Kelmite& unit = f.kelmites[j];
            const CellIdU cell = unit.Cell();
            if (unit.IsGone()) {
                if (LiveUnitAt(cell, base + k + 1))
                    continue;
                if (f.sight)
                    MarkKelmiteVoxel(f.sight->knownWorld, cell, f.gridID);
            }
            MarkKelmiteVoxel(Grid::world, cell, f.gridID);
        }
    }
}

void Faction::AddSightSpread()
{
    thread_local SightBatch batch; // this thread's, the room kept between calls
    const std::uint64_t count = kelmites.Count();
    batch.Reset(count);
    SightBatch* kept = &batch; // the workers see this thread's batch through it
    const Kelmite* restored = kelmites.pointer();
    System::ParallelFor(0, count, [=](std::uint64_t j) { kept->Keep(j, restored[j].Cell()); });
    for (std::uint64_t j = 0; j < count; ++j)
        batch.Add(j);
    batch.Flush(sight->visibility, nullptr);
    sight->visibility.ProcessChangedFamilies(0.0f, nullptr);
}

void Faction::AddRestoredSight(const std::vector<Faction*>& restored)
{
    // One faction's volumes fill the pool's family blocks only partly (its units lie in a few
    // families), so many factions go one task each; a few are spread one after the other.
    const std::uint64_t sideBySide = System::ParallelLoop::Shared().WorkerCount();
    if (restored.size() < sideBySide) {
        for (Faction* f : restored)
            if (f->sight)
                f->AddSightSpread();
        return;
    }
    const SightStackTable& volumes = SightStackTable::Get(); // made here, outside the pool run
    System::ParallelTasks(restored.size(), [&restored, &volumes](std::uint64_t k) {
        Faction& f = *restored[k];
        if (!f.sight)
            return;
        Grid::VisibilityState& visibility = f.sight->visibility;
        // A unit raises a voxel at most once (its volume's stacks are distinct), so no count of
        // up to 32767 units wraps: the sight of a faction nothing was added to goes in at once.
        if (f.kelmites.Count() <= 32767 && visibility.IsUntouched()) {
            Grid::VisibilityState::FirstSensors first(visibility);
            const std::uint64_t n = f.kelmites.Count();
            const Kelmite* units = f.kelmites.pointer();
            // The counters were zeroed long before and have left the caches: the columns of a
            // unit a few ahead are fetched while this one's are raised.
            constexpr std::uint64_t ahead = 8;
            for (std::uint64_t j = 0; j < n; ++j) {
                if (j + ahead < n) {
                    const CellIdU next = units[j + ahead].Cell();
                    const std::uint32_t* cells = volumes.StacksOf(next.stackID);
                    for (std::uint32_t r = 0, m = volumes.CountOf(next.stackID); r < m; ++r)
                        __builtin_prefetch(&visibility.stacks.KeepingCounts()[cells[r]].entries[next.layer], 1);
                }
                const Kelmite& unit = units[j];
                const CellIdU cell = unit.Cell();
                std::uint32_t fromLayer = 0;
                std::uint32_t toLayer = 0;
                SightLayersOf(cell.layer, fromLayer, toLayer);
                first.Add(volumes.StacksOf(cell.stackID), volumes.CountOf(cell.stackID), fromLayer, toLayer);
            }
            first.Finish(0.0f);
            return;
        }
        Grid::VisibilityState::TVisibleRange ranges[SightVolume::maxStacks];
        for (const Kelmite& unit : f.kelmites)
            visibility.AddVisibleRanges(ranges, SightRangesOf(unit.Cell(), ranges), 1);
        visibility.ProcessChangedFamilies(0.0f);
    });
}

void Faction::RestoreVoxel(std::uint64_t j)
{
    const Kelmite& unit = kelmites[j];
    const CellIdU cell = unit.Cell();
    kelmiteMap.Set(cell, static_cast<std::uint32_t>(j));
    // A gone unit yields its voxel to a live unit of a faction restored before.
    if (unit.IsGone() && LiveUnitAt(cell))
        return;
    MarkKelmiteVoxel(Grid::world, cell, gridID);
    if (sight)
        MarkKelmiteVoxel(sight->knownWorld, cell, gridID);
}

} // namespace Kelmites
