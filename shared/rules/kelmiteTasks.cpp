// kelmiteTasks.cpp - the tasks of Kelmite units and the terrain and unit changes they make.
#include "shared/rules/kelmiteTasks.h"

#include <atomic>
#include <optional>

#include "include/except/assert.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/placementLookups.h"
#include "shared/objects/worldEntity.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Kelmites {

namespace {

// Carries out one order of one Kelmite unit for one iteration of its faction's turn. ExecuteTask
// decodes the target voxel, switches on the task and sends the tasks that work on a voxel through
// WorkTarget, which picks terrain degrading, eating a unit or eating entities by what the voxel
// holds. Workers run side by side, so a voxel, a victim or an entity is won by an atomic claim and
// a loser gets nothing from it. Transfers, scans and new units are only listed in WorkerData
// during the passes and applied afterwards.
constexpr std::uint8_t kelmiteCode = Content::Kelmite;
constexpr std::uint8_t clearCode = Content::Clear;

/// Adds gain to the unit's energy (atomically, promise 3) and matter, each saturating.
void Gain(Kelmite& unit, const Kelmite::Resources& gain)
{
    // A gain without energy skips the store, so the byte shared with eaters is written only when
    // there is something to add.
    if (gain.energy)
        StoreEnergy(unit, SaturatingAdd(LoadEnergy(unit), gain.energy));
    unit.matter = SaturatingAdd(unit.matter, gain.matter);
}

} // namespace

// ---------------------------------------------------------------- worker records

Faction::WorkerData::WorkerData() : spawned(initialRoom), transfers(initialRoom) {}

// ---------------------------------------------------------------- shared fields

std::uint8_t LoadEnergy(Kelmite& unit)
{
    return std::atomic_ref<std::uint8_t>(unit.energy).load(std::memory_order_relaxed);
}

void StoreEnergy(Kelmite& unit, std::uint8_t energy)
{
    std::atomic_ref<std::uint8_t>(unit.energy).store(energy, std::memory_order_relaxed);
}

bool IsGone(Kelmite& unit)
{
    return std::atomic_ref<std::uint8_t>(unit.gone).load(std::memory_order_relaxed) != 0;
}

bool MarkGone(Kelmite& unit)
{
    std::uint8_t expected = 0;
    // When several workers try to mark the same unit, the exchange succeeds for exactly one of
    // them, and that one alone goes on to collect the gain or change the voxel.
    return std::atomic_ref<std::uint8_t>(unit.gone).compare_exchange_strong(expected, 1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- the target

DecodedTarget DecodeTarget(const Kelmite& unit)
{
    DecodedTarget t;
    // The high four bits choose the layer: 0 is one below the unit, 1 its own, 2 one above, and
    // anything larger is refused. A parameter of 0x23 gives h = 2, offset = +1 and, from the low
    // bits, neighbour 3.
    const std::uint32_t h = unit.parameter >> 4;
    if (h > 2)
        return t;
    const std::int32_t offset = static_cast<std::int32_t>(h) - 1;
    const std::uint32_t s = unit.location >> 8;
    const std::uint32_t layer = unit.location & 0xFFu;
    if (s >= Grid::fineCellCount || layer >= static_cast<std::uint32_t>(Grid::CellStack::Range))
        return t;
    if (layer == 0 && offset < 0)
        return t;
    const std::uint32_t targetLayer = static_cast<std::uint32_t>(static_cast<std::int32_t>(layer) + offset);
    if (targetLayer >= static_cast<std::uint32_t>(Grid::CellStack::Range))
        return t;
    const std::uint32_t n = unit.parameter & 0x0Fu;
    std::uint32_t targetStack = s;
    // 15 means the unit's own stack; any other value is an index into that cell's neighbours and
    // has to be below their count. So 0x1F names the unit's own voxel and 0x0F the one right under
    // it.
    if (n != 15) {
        const BaseGrid::TNeighbors& around = Grid::Setup<6>::grid.cells[s].neighbors;
        if (n >= around.count)
            return t;
        targetStack = around.cell[n];
    }
    t.ok = true;
    t.voxel = Voxel{targetStack, targetLayer};
    return t;
}

// ---------------------------------------------------------------- one order

TaskResult Faction::ExecuteTask(Kelmite& unit, std::int32_t iteration, WorkerData& worker)
{
    if (IsGone(unit))
        return TaskResult::Idle;
    const DecodedTarget decoded = DecodeTarget(unit);
    if (!decoded.ok)
        return TaskResult::InvalidParameter;
    const Voxel& target = decoded.voxel;
    const auto task = static_cast<TaskType>(unit.task);
    switch (task) {
    case TaskType::Idle:
        return TaskResult::Idle;

    case TaskType::Consume:
    case TaskType::Gather:
        return WorkTarget(unit, target, iteration, task == TaskType::Consume, worker);

    case TaskType::Replicate: {
        // The target is worked as for Consume in each iteration that asks, so solid terrain is
        // degraded in iteration 0, a unit eaten in iteration 1 and the spawn tried in iteration 2,
        // when a clear voxel answers Done again. Any other result ends the call before the
        // replication cost is taken.
        const TaskResult r = WorkTarget(unit, target, iteration, true, worker);
        if (r != TaskResult::Done)
            return r;
        if (iteration < 2)
            return TaskResult::Pending;
        if (iteration > 2)
            return TaskResult::TooLate;
        const std::uint8_t energy = LoadEnergy(unit);
        if (unit.matter < replicateCost.matter || energy < replicateCost.energy)
            return TaskResult::InsufficientResources;
        unit.matter = static_cast<std::uint8_t>(unit.matter - replicateCost.matter);
        StoreEnergy(unit, static_cast<std::uint8_t>(energy - replicateCost.energy));
        if (SpawnNewKelmite(target, worker))
            return TaskResult::Done;
        Gain(unit, replicateCost);
        return TaskResult::ReplicationFailed;
    }

    case TaskType::TransferEnergy:
    case TaskType::TransferMatter: {
        if (iteration < 4)
            return TaskResult::Pending;
        // The map is this faction's own, so only its own units can receive. A receiver that is
        // missing or marked gone is refused before anything is deducted from the sender.
        const std::optional<std::uint32_t> at = kelmiteMap.Query(target);
        if (!at || *at >= kelmites.Count() || IsGone(kelmites[*at]))
            return TaskResult::TargetInvalid;
        if (task == TaskType::TransferEnergy) {
            const std::uint8_t energy = LoadEnergy(unit);
            if (unit.amount > energy)
                return TaskResult::InsufficientResources;
            // The sender pays now while the receiver's share is only recorded, so units handled
            // later in this pass can't spend what they have not yet been handed.
            StoreEnergy(unit, static_cast<std::uint8_t>(energy - unit.amount));
            worker.transfers.Append(WorkerData::Transfer{target, Kelmite::Resources{unit.amount, 0}});
        } else {
            if (unit.amount > unit.matter)
                return TaskResult::InsufficientResources;
            unit.matter = static_cast<std::uint8_t>(unit.matter - unit.amount);
            worker.transfers.Append(WorkerData::Transfer{target, Kelmite::Resources{0, unit.amount}});
        }
        return TaskResult::Done;
    }

    case TaskType::Solidify: {
        // Solidify never waits (it answers in iteration 0), so a later call is a broken turn.
        QV_ASSERT_EQ(iteration, 0);
        if (!MarkGone(unit))
            return TaskResult::TargetInvalid;
        std::atomic_ref<std::uint8_t>(changed).store(1, std::memory_order_relaxed);
        // Here amount is a content code. The range test stands first so that ConsumeYield is asked
        // only about known codes, and a content that yields nothing is refused.
        if (unit.amount >= Grid::CellStack::CompactCell::ContentCount || ConsumeYield(unit.amount) == 0)
            return TaskResult::InvalidParameter;
        // The unit must hold at least the matter that consuming the new voxel would yield, so
        // solidifying and then consuming creates none: a content yielding 12 needs 12 matter.
        if (unit.matter < ConsumeYield(unit.amount))
            return TaskResult::InsufficientResources;
        const std::uint32_t s = unit.location >> 8;
        const std::uint32_t layer = unit.location & 0xFFu;
        std::uint8_t expected = kelmiteCode;
        if (CompareExchangeContent(s, layer, expected, unit.amount))
            TouchFamily(s);
        return TaskResult::Done;
    }

    case TaskType::Scan: {
        const std::uint8_t energy = LoadEnergy(unit);
        if (unit.amount > energy)
            return TaskResult::InsufficientResources;
        StoreEnergy(unit, static_cast<std::uint8_t>(energy - unit.amount));
        worker.scans.Append(WorkerData::ScanOrder{Voxel{unit.location >> 8, unit.location & 0xFFu}, unit.amount});
        return TaskResult::Done;
    }
    }
    return TaskResult::InvalidParameter;
}

// ---------------------------------------------------------------- the target's content

TaskResult Faction::WorkTarget(Kelmite& unit, const CellIdU& target, std::int32_t iteration, bool consume,
                               WorkerData& worker)
{
    // One snapshot picks the branch, but other workers may change the voxel right after it. Each
    // branch that alters the voxel therefore confirms the content again with a compare-exchange.
    const Content c = RankedContent(target.stackID, target.layer);
    switch (c) {
    case Content::Lava:
        return TaskResult::Blocked;

    case Content::Kelmite: {
        if (!consume)
            return TaskResult::TargetOccupied;
        if (iteration < 1)
            return TaskResult::Pending;
        if (iteration > 1)
            return TaskResult::TooLate;
        const std::uint8_t ownerID = std::atomic_ref<std::uint8_t>(
                                         Grid::world[target.stackID][static_cast<int>(target.layer)].kelmiteFaction)
                                         .load(std::memory_order_relaxed);
        Faction* owner = ownerID < 255 ? factionSlots[ownerID].get() : nullptr;
        Kelmite::Resources gain{0, 0};
        if (owner) {
            owner->EatKelmite(gain, unit, target, owner == this);
        } else {
            // The faction byte names an empty slot: nobody owns the voxel (promise 5).
            std::uint8_t expected = kelmiteCode;
            if (CompareExchangeContent(target.stackID, target.layer, expected, clearCode))
                TouchFamily(target.stackID);
        }
        Gain(unit, gain);
        // Success is judged by the voxel, not by the gain. If an eater with 30 energy meets a
        // foreign victim with 50, the victim keeps 20, the voxel stays Kelmite and the answer is
        // Blocked; if another eater cleared it meanwhile, the answer is Done with no gain.
        return LoadContent(target.stackID, target.layer) == clearCode ? TaskResult::Done : TaskResult::Blocked;
    }

    case Content::Water:
        return TaskResult::Done;

    case Content::Clear: {
        if (!consume)
            return HasEdibleEntities(target) ? TaskResult::TargetOccupied : TaskResult::Idle;
        bool blocked = false;
        // The gain is credited even when blocked is set, since one voxel can hold both an entity
        // that may be eaten and one that may not.
        Gain(unit, EatEntities(target, blocked, worker));
        return blocked ? TaskResult::Blocked : TaskResult::Done;
    }

    default: {
        if (iteration > 0)
            return TaskResult::TooLate;
        const Kelmite::Resources cost = consume ? consumeCost : gatherCost;
        const std::uint8_t energy = LoadEnergy(unit);
        if (unit.matter < cost.matter || energy < cost.energy)
            return TaskResult::InsufficientResources;
        // The cost is paid before the gain is added, which matters near the cap: with 250 matter,
        // a cost of 10 and a gain of 20 end at 255, while the other order would end at 245.
        StoreEnergy(unit, static_cast<std::uint8_t>(energy - cost.energy));
        unit.matter = static_cast<std::uint8_t>(unit.matter - cost.matter);
        Kelmite::Resources gain{0, 0};
        const std::uint8_t now = DegradeMatter(target, consume, gain);
        Gain(unit, gain);
        if (now == clearCode)
            return TaskResult::Done;
        return consume ? TaskResult::PartiallyDone : TaskResult::Done;
    }
    }
}

std::uint8_t Faction::DegradeMatter(const CellIdU& target, bool apply, Kelmite::Resources& gain)
{
    const std::uint32_t layer = target.layer;
    QV_ASSERT_LT(layer, static_cast<std::uint32_t>(Grid::CellStack::Range));
    gain = Kelmite::Resources{0, 0};
    std::uint8_t c = LoadContent(target.stackID, layer);
    for (;;) {
        // The ranked form decides the yield and the next content, while the raw byte c stays the
        // expected value of the exchange, because that is what the grid holds.
        const std::uint8_t ranked = Grid::CellStack::CompactCell::Ranked(c);
        const std::uint8_t d = DegradedContent(ranked);
        if (d == ranked)
            return ranked;
        if (!apply) {
            gain.matter = static_cast<std::uint8_t>(ConsumeYield(ranked) / 2);
            return ranked;
        }
        // On failure another unit changed the voxel; c is what it holds now.
        if (CompareExchangeContent(target.stackID, layer, c, d)) {
            TouchFamily(target.stackID);
            gain.matter = ConsumeYield(ranked);
            return d;
        }
    }
}

// ---------------------------------------------------------------- eating

void Faction::EatKelmite(Kelmite::Resources& gain, Kelmite& eater, const CellIdU& target, bool factionIsActive)
{
    gain = Kelmite::Resources{0, 0};
    const std::optional<std::uint32_t> found = kelmiteMap.Query(target);
    if (!found) {
        // Ownerless (promise 5): a Kelmite voxel whose unit is gone from the map.
        if (target.stackID < Grid::fineCellCount && target.layer < static_cast<std::uint32_t>(Grid::CellStack::Range)) {
            std::uint8_t expected = kelmiteCode;
            if (CompareExchangeContent(target.stackID, target.layer, expected, clearCode))
                TouchFamily(target.stackID);
        }
        return;
    }
    const std::uint32_t at = *found;
    QV_ASSERT_LT(at, kelmites.Count());
    Kelmite& v = kelmites[at];
    if (!factionIsActive) {
        // A foreign victim defends with its energy; several eaters may wear it down in one pass.
        if (DefendWithEnergy(v, eater, [] {}))
            return;
    }
    if (!MarkGone(v))
        return;
    if (factionIsActive)
        std::atomic_ref<std::uint8_t>(changed).store(1, std::memory_order_relaxed);
    const std::uint32_t layer = target.layer;
    QV_ASSERT_LT(layer, static_cast<std::uint32_t>(Grid::CellStack::Range));
    std::uint8_t expected = kelmiteCode;
    if (CompareExchangeContent(target.stackID, layer, expected, kelmiteCode)) {
        ExchangeContent(target.stackID, layer, clearCode);
        const std::uint8_t ve = LoadEnergy(v);
        // A quarter of the victim's energy comes back as energy and half of it as matter. An eater
        // with 60 against a foreign victim with 40 pays 40 and keeps 20; the victim's byte still
        // reads 40, so the gain is 10 energy and 20 matter.
        gain = Kelmite::Resources{static_cast<std::uint8_t>(ve >> 2), static_cast<std::uint8_t>(ve >> 1)};
    }
}

Kelmite::Resources Faction::EatEntities(const CellIdU& target, bool& blocked, WorkerData& worker)
{
    blocked = false;
    unsigned matter = 0;
    const Grid::THighToLowCell& low = Grid::highToLow[target.stackID];
    // An entity is stored at its base layer, so a tall one can cover the target from below. For
    // target layer 7 the search runs over 5, 6 and 7; near the bottom it starts at 0.
    const std::uint32_t first = target.layer >= 2 ? target.layer - 2 : 0;
    const auto claim = [&](const Objects::WorldEntity* e, std::uint8_t& byte, std::uint64_t code) {
        if (e->IsIndestructible() || e->owner.get() == this) {
            blocked = true;
            return;
        }
        // An entity claimed before gives nothing again, which lets Replicate pass over the same
        // clear voxel in several iterations without being paid twice.
        if (!ClaimEaten(byte))
            return;
        worker.claimed.Append(code);
        // Half the cost, at least 1: a cost of 30 gives 15, a cost of 1 gives 1. Capping after
        // each addition keeps the sum within the byte it is narrowed to at the end.
        const std::int32_t half = e->GetCost() / 2;
        matter += half > 1 ? static_cast<unsigned>(half) : 1u;
        if (matter > 255)
            matter = 255;
    };
    // The layers at which anything is based on each covering cell: a node with nothing there
    // claims nothing, so it is passed over without reading its slots.
    const std::uint32_t based[2] = {low.first < GridSetup<5>::CellCount ? Objects::LayersBasedOn(low.first) : 0u,
                                    low.second < GridSetup<5>::CellCount ? Objects::LayersBasedOn(low.second) : 0u};
    for (std::uint32_t i = first; i <= target.layer; ++i) {
        for (unsigned side = 0; side < 2; ++side) {
            const std::uint32_t cell = side == 0 ? low.first : low.second;
            // The mask has 32 bits and shifting it by 32 or more is undefined, so only layers
            // below 32 are tested against it.
            if (cell >= GridSetup<5>::CellCount || (i < 32 && (based[side] >> i & 1u) == 0))
                continue;
            const std::uint64_t node = Objects::CellToGridIndex(cell, i);
            TEaten& bytes = eaten[node];
            const std::int64_t reach = static_cast<std::int64_t>(target.layer) - i;
            if (const std::shared_ptr<Objects::WorldEntity> v = Objects::GetVehicle(cell, i);
                v && reach < v->GetHeight())
                claim(v.get(), bytes.vehicleEaten, ClaimCode(node, true));
            if (const std::shared_ptr<Objects::Structure> s = Objects::GetStructure(cell, i);
                s && reach < s->GetHeight())
                claim(s.get(), bytes.structureEaten, ClaimCode(node, false));
        }
    }
    return Kelmite::Resources{0, static_cast<std::uint8_t>(matter)};
}

bool HasEdibleEntities(const Voxel& target)
{
    const Grid::THighToLowCell& low = Grid::highToLow[target.stackID];
    for (const std::uint32_t cell : {low.first, low.second}) {
        if (cell >= GridSetup<5>::CellCount ||
            (target.layer < 32 && (Objects::LayersBasedOn(cell) >> target.layer & 1u) == 0))
            continue;
        TEaten& bytes = eaten[Objects::CellToGridIndex(cell, target.layer)];
        if (Objects::GetVehicle(cell, target.layer) && !IsEaten(bytes.vehicleEaten))
            return true;
        if (Objects::GetStructure(cell, target.layer) && !IsEaten(bytes.structureEaten))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- a new unit's voxel

bool Faction::SpawnNewKelmite(const CellIdU& target, WorkerData& worker)
{
    const std::uint32_t toLayer = target.layer;
    QV_ASSERT_LT(toLayer, static_cast<std::uint32_t>(Grid::CellStack::Range));
    if (!HasTerrainSupport(target))
        return false;
    std::uint8_t expected = clearCode;
    if (!CompareExchangeContent(target.stackID, toLayer, expected, kelmiteCode)) {
        // The failed exchange has overwritten expected with the content it found, so it must be
        // set again before water is tried. If both fail, the voxel holds something else or another
        // unit claimed it first.
        expected = Content::Water;
        if (!CompareExchangeContent(target.stackID, toLayer, expected, kelmiteCode))
            return false;
    }
    // The claimed voxel as the check names it; nothing else changes it in this iteration.
    const struct {
        std::uint8_t content;
    } toCell{LoadContent(target.stackID, toLayer)};
    QV_ASSERT(toCell.content==Grid::Content::Kelmite);
    TouchFamily(target.stackID);
    // Written after the content, so for a moment the voxel is a Kelmite with an old faction byte.
    // No eater reads it then: in iteration 2 WorkTarget answers TooLate or TargetOccupied for a
    // Kelmite before it looks at the byte.
    std::atomic_ref<std::uint8_t>(Grid::world[target.stackID][static_cast<int>(toLayer)].kelmiteFaction)
        .store(gridID, std::memory_order_relaxed);
    worker.spawned.Append(target);
    return true;
}

} // namespace Kelmites
