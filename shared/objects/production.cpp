// production.cpp - the production queue, its payment and the deployment of finished units (see
// production.h).
#include "shared/objects/production.h"

#include <algorithm>
#include <utility>

#include "include/except/assert.h"
#include "shared/objects/choice.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/worldEntity.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;
using Cell = GridSetup<5>::CellIdI;

// Pays for one queued unit at a time and hands it to the world once its cost is met. Each Tick
// takes Minerals from the flow and raises productionDone, which counts for whatever item sits at
// index 0, so code that removes the head must settle productionDone before roundsLeft is derived
// from it. Deployment runs from SpawnFinishedProductionAnywhere, which draws a cell, through
// DeployFinishedAt, which tests it, to CompleteProduction, which takes the unit off the queue; a
// placement that still fails puts the unit back at the head.
constexpr std::int32_t productionLowestLayer = -16;
constexpr Logging::MessageType productionDebugRecord{Logging::Severity::Debug, 0};
constexpr Logging::MessageType productionCommonRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType failedRecord{Logging::Severity::Common, 2};
constexpr Logging::MessageType completedRecord{Logging::Severity::Uncommon, 1};
constexpr Logging::MessageType productionOrderRefusal{Logging::Severity::NonFatalError, 4};
constexpr Logging::MessageType deployRefusal{Logging::Severity::NonFatalError, 2};

/// ceil(max(0, cost - paid) / rate) in unsigned arithmetic; a rate of 0 pays nothing, so it
/// never finishes anything that costs more than was paid.
std::int32_t RoundsFor(std::int32_t cost, std::int32_t paid, std::uint32_t rate)
{
    // The clamp matters because the last round adds the full rate: cost 25 with 30 paid leaves 0,
    // where a negative difference would turn into a huge unsigned number.
    const std::uint32_t c = static_cast<std::uint32_t>(std::max(0, cost - paid));
    if (rate == 0)
        return c == 0 ? 0 : 0x7FFFFFFF; // defensive: no plant is built with rate 0
    // Adding the remainder's round after the division avoids the overflow that c + rate - 1 could
    // have. Cost 25 at rate 10 gives 2 + 1 = 3 rounds.
    return static_cast<std::int32_t>(c / rate + (c % rate != 0 ? 1u : 0u));
}

} // namespace

// ---------------------------------------------------------------- questions

std::int32_t MobileEntityProducer::ProductionRounds(const WorldEntity& entity, bool isHead) const
{
    return RoundsFor(entity.GetCost(), isHead ? productionDone : 0, productionRate);
}

std::shared_ptr<WorldEntity> MobileEntityProducer::GetHeadEntity() const
{
    return queue.IsEmpty() ? nullptr : queue[0].entity;
}

bool MobileEntityProducer::HeadIsFinished() const
{
    // A unit that costs nothing counts as finished as soon as it is the head. The null test has to
    // come before the dereference.
    return queue.IsNotEmpty() && queue[0].entity && ProductionRounds(*queue[0].entity, true) == 0;
}

bool MobileEntityProducer::CheckQueueLimit() const
{
    if (queue.Count() < maxQueueLength)
        return true;
    const auto* parent = dynamic_cast<const WorldEntity*>(this);
    Logging::LogEntity(productionOrderRefusal, parent, "Max queue length (" + Text(maxQueueLength) + ") reached");
    return false;
}

// ---------------------------------------------------------------- queueing

void MobileEntityProducer::InsertAt(std::uint64_t p, const WorkItem& item)
{
    // The new item goes to the end and is swapped forward, which keeps the others in order: X at p
    // = 1 in A B C gives A B C X, then A B X C, then A X B C.
    queue.Append(item);
    for (std::uint64_t k = queue.Count() - 1; k > p; --k)
        std::swap(queue[k], queue[k - 1]);
}

void MobileEntityProducer::RemoveAt(std::uint64_t p, float& time)
{
    // A caller that removes the head must set productionDone to 0 first; otherwise the next item
    // is credited with the old head's payment when roundsLeft is computed below.
    queue.Erase(p);
    if (queue.IsEmpty()) {
        // Cleared before the callback, so OnQueueEmpty sees a producer whose queue and count
        // already agree.
        roundsLeft = 0;
        OnQueueEmpty(time);
    } else {
        roundsLeft = queue[0].entity ? ProductionRounds(*queue[0].entity, true) : 0;
    }
}

MobileEntityProducer::WorkItem* MobileEntityProducer::EnqueueProductionOf(const std::shared_ptr<WorldEntity>& entity,
                                                                          std::uint64_t position)
{
    WorldEntity* parent = dynamic_cast<WorldEntity*>(this);
    QV_ASSERT_NOT_NULL(parent);
    if (!entity || !CanProduce(entity)) {
        Logging::LogEntity(productionOrderRefusal, parent, "Cannot produce " + (entity ? entity->GetTypeName() : Text("<NULL>")));
        return nullptr;
    }
    const std::uint64_t p = std::min(queue.Count(), position);
    // With 30 paid at rate 10, a new head costing 50 needs 2 more rounds, and one costing 30 or
    // less is finished at once.
    if (p == 0) // the new head takes over what was paid (promise 2)
        roundsLeft = ProductionRounds(*entity, true);
    WorkItem item;
    TUniqueID::Generate(item.id);
    item.entity = entity;
    InsertAt(p, item);
    parent->NoteChange(ChangeFlag::Queue, -1.0f);
    // The pointer names a slot of the buffer, not the item: use it before the queue changes again,
    // since an insertion or removal can put another item there.
    return &queue[p];
}

MobileEntityProducer::WorkItem* MobileEntityProducer::EnqueueProductionOfVehicle(const Component::VehicleBase* chassis,
                                                                                 const Component::Turret* tool)
{
    WorldEntity* parent = dynamic_cast<WorldEntity*>(this);
    QV_ASSERT_NOT_NULL(parent);
    if (!CheckQueueLimit())
        return nullptr;
    if (!chassis || !tool)
        return nullptr;
    // The vehicle is built before the owner is asked, because CanSpawnType judges a complete
    // entity. On refusal the shared pointer simply drops it.
    const auto vehicle = std::make_shared<Vehicle>(parent->owner, parent->location, chassis, tool);
    Text reason;
    if (parent->owner && !parent->owner->CanSpawnType(vehicle, reason)) {
        Logging::LogEntity(deployRefusal, parent,
                           "Unable to enqueue production of " + vehicle->GetTypeName() + ": " + reason);
        return nullptr;
    }
    WorkItem* item = EnqueueProductionOf(vehicle, UINT64_MAX);
    if (item) {
        parent->NoteChange(ChangeFlag::Queue, -1.0f);
        // Called for each accepted order, not just the first one into an empty queue.
        // EnqueueProductionOf makes no such call, so its direct callers do not trigger it.
        OnQueueFilled(0.0f);
    }
    return item;
}

// ---------------------------------------------------------------- the round

void MobileEntityProducer::Tick(ResourceVector& flow, float& time)
{
    WorldEntity* parent = dynamic_cast<WorldEntity*>(this);
    QV_ASSERT_NOT_NULL(parent);
    // Tick expects a head that is present and, by the check below, not yet fully paid; a finished
    // unit waiting for deployment is not to be ticked again.
    QV_DETAIL_CHECK(queue.IsNotEmpty() && queue[0].entity,
                    ::Except::Detail::Report(QV_HERE, "should be disabled: " + parent->GetName()));
    // This copy keeps the unit alive for the rest of the round, even after the automatic
    // deployment has taken its item off the queue.
    const std::shared_ptr<WorldEntity> head = queue[0].entity;
    roundsLeft = ProductionRounds(*head, true);
    QV_DETAIL_CHECK(roundsLeft != 0, ::Except::Detail::ReportText(QV_HERE, "This should not happen"));

    const std::int32_t rate = static_cast<std::int32_t>(productionRate);
    std::int32_t d = rate;
    // The last round charges just what is still owed: cost 25 at rate 10 takes 10, 10 and then 5
    // Minerals, while productionDone ends at 30.
    if (roundsLeft == 1) {
        d = head->GetCost() - productionDone;
        QV_DETAIL_CHECK(d >= 0 && d <= rate,
                        ::Except::Detail::Report(QV_HERE, "Constraint violation of delta (" + Text(d) +
                                                              ") against constraint [" + Text(0) + ", " +
                                                              Text(productionRate) + "]"));
    }
    flow[Minerals] -= d;
    productionDone += rate; // the full rate, also in the last round
    roundsLeft = ProductionRounds(*head, true);

    if (static_cast<std::uint32_t>(productionDone) >= static_cast<std::uint32_t>(head->GetCost())) {
        Logging::LogEntity(productionDebugRecord, parent, "Construction of " + head->GetName() + " completed");
        Logging::LogEntity(completedRecord, parent,
                           "Construction of " + WorldEntity::GetDisplayName(head.get()) + " completed");
        // Without a gathering point the finished unit stays at the head until something else
        // deploys it.
        if (gatheringPoint != Cell::Invalid) {
            Logging::LogEntity(productionCommonRecord, parent, "Auto-spawning mobile entity...");
            const std::shared_ptr<WorldEntity> unit = SpawnFinishedProductionAnywhere(time);
            if (unit) {
                Logging::LogEntity(productionCommonRecord, parent, "Auto-spawned mobile entity " + unit->GetName());
                if (unit->IsVehicle()) {
                    // IsVehicle is what makes the unchecked casts valid. They go through Vehicle
                    // because MobileEntity is reached as a base of it, not directly from
                    // WorldEntity.
                    auto* mobile = static_cast<MobileEntity*>(static_cast<Vehicle*>(unit.get()));
                    Logging::LogEntity(productionCommonRecord, mobile, "Directing vehicle to gathering point");
                    Cell point = gatheringPoint;
                    mobile->PlotCourse(ArrayRef<Cell>(&point, 1), false);
                }
            } else {
                // The unit is still at the head here, fully paid: each refusal in
                // SpawnFinishedProductionAnywhere leaves it queued or puts it back.
                Logging::LogEntity(failedRecord, parent, "Failed to automatically spawn finished entity");
            }
        }
    }
    parent->NoteChange(ChangeFlag::Queue, 0.0f);
}

// ---------------------------------------------------------------- deployment

std::shared_ptr<WorldEntity> MobileEntityProducer::CompleteProduction(float& time)
{
    WorldEntity* parent = dynamic_cast<WorldEntity*>(this);
    QV_ASSERT_NOT_NULL(parent);
    const std::shared_ptr<WorldEntity> v = GetHeadEntity();
    QV_ASSERT(v); // checked first: the refusal below names the unit
    Text reason;
    // Asked before anything is changed, so a refusal leaves the queue, the payment and the unit as
    // they were.
    if (parent->owner && !parent->owner->CanSpawnType(v, reason)) {
        Logging::LogEntity(deployRefusal, parent,
                           "Unable to deploy " + WorldEntity::GetDisplayName(v.get()) + ": " + reason);
        return nullptr;
    }
    const std::int32_t rounds = ProductionRounds(*v, true);
    QV_DETAIL_CHECK(rounds == 0, ::Except::Detail::Report(QV_HERE, "(0)==(ProductionRounds(v,true)) (with 0='" +
                                                                       Text(0) + "' and ProductionRounds(v,true)='" +
                                                                       Text(rounds) + "') evaluates to false"));
    v->health = v->GetMaxHealth();
    // Time moves on both before and after the stamp, so the unit's time lies strictly between the
    // caller's old and new time: 0.5 gives the unit 0.501 and returns 0.502.
    time += 0.001f;
    v->time = time;
    time += 0.001f;
    // Must precede RemoveAt, which computes the next head's roundsLeft from productionDone.
    productionDone = 0;
    RemoveAt(0, time);
    parent->NoteChange(ChangeFlag::Queue, -1.0f);
    return v;
}

bool MobileEntityProducer::CheckDeployCell(const Cell& cell)
{
    const std::shared_ptr<WorldEntity> head = GetHeadEntity();
    if (head && CanDeployAt(*head, cell))
        return true;
    // With an empty queue the refusal is logged for the producer, as there is no unit to name.
    const auto* about = head ? head.get() : dynamic_cast<const WorldEntity*>(this);
    Logging::LogEntity(deployRefusal, about, "Failed to position non-constructed at " + cell.ToString());
    return false;
}

std::shared_ptr<WorldEntity> MobileEntityProducer::SpawnFinishedProductionAnywhere(float& time)
{
    WorldEntity* parent = dynamic_cast<WorldEntity*>(this);
    QV_ASSERT_NOT_NULL(parent);
    if (!HeadIsFinished())
        return nullptr;
    const std::shared_ptr<WorldEntity> head = queue[0].entity;
    Logging::LogEntity(productionDebugRecord, parent,
                       "Trying to spawn finished production " + WorldEntity::GetDisplayName(head.get()) +
                           " anywhere...");
    Text reason;
    if (parent->owner && !parent->owner->CanSpawnType(head, reason)) {
        Logging::LogEntity(deployRefusal, parent,
                           "Unable to deploy " + WorldEntity::GetDisplayName(head.get()) + ": " + reason);
        return nullptr;
    }
    ChoiceList choices;
    GetChoices(parent->shared_from_this(), head, 0, choices);
    if (choices.empty()) {
        Logging::LogEntity(deployRefusal, parent,
                           "Failed to automatically spawn finished unit. Is something blocking deployment?");
        return nullptr;
    }
    // The cell is drawn before the head leaves the queue, so a cell that cannot take the unit
    // leaves the product queued (promise 3).
    const std::uint32_t r = parent->NextRandom();
    // Scales a random number below 32768 to an index; multiplying before dividing keeps the
    // fraction. With 3 choices, r = 20000 gives 60000 / 32768 = 1, and r = 32767 gives 2, so the
    // index stays in range.
    const Cell cell = choices[static_cast<std::size_t>(choices.size() * r / 32768u)].cell;
    MobilePlacementResult result = MobilePlacementResult::PlacementFailedHarmfulOrBlocked;
    const std::shared_ptr<WorldEntity> unit = DeployFinishedAt(cell, time, result);
    if (!unit)
        return nullptr;
    const auto code = static_cast<std::int32_t>(result);
    Logging::LogEntity(productionDebugRecord, parent,
                       "Successfully spawned finished production  " + WorldEntity::GetDisplayName(unit.get()) +
                           " at " + cell.ToString() + " with placement result " + MobilePlacementResultName(code));
    if (parent->IsStructure() && parent->owner) {
        // RefreshState gets a time of its own, so the caller's time is not moved by it.
        float t = 0.0f;
        parent->owner->compound.RefreshState(t);
    }
    return unit;
}

std::shared_ptr<WorldEntity> MobileEntityProducer::DeployFinishedAt(const Cell& cell, float& time,
                                                                   MobilePlacementResult& result)
{
    WorldEntity* parent = dynamic_cast<WorldEntity*>(this);
    QV_ASSERT_NOT_NULL(parent);
    // Set before the first test, so that an early return also reports a failure to the caller.
    result = MobilePlacementResult::PlacementFailedHarmfulOrBlocked;
    if (!HeadIsFinished() || !CheckDeployCell(cell))
        return nullptr;
    // Id and payment are saved now because CompleteProduction erases the item and zeroes
    // productionDone; the way back below needs both.
    const TUniqueID itemId = queue[0].id;
    const std::int32_t paid = productionDone;
    const std::shared_ptr<WorldEntity> unit = CompleteProduction(time);
    if (!unit)
        return nullptr;
    auto* mobile = dynamic_cast<MobileEntity*>(unit.get());
    if (mobile)
        mobile->PlaceExactlyAt(result, cell, 0.0f, 0.0f, false, false, false);
    const auto code = static_cast<std::int32_t>(result);
    // Result codes 2 to 5 are treated as failed placements, and so is a unit that is not a
    // MobileEntity, since nothing has placed it.
    if (!mobile || (code >= 2 && code <= 5)) {
        // Defensive: CheckDeployCell runs the placement's own tests. The unit goes back to the
        // head as it was, so nothing is lost.
        Logging::LogEntity(deployRefusal, unit.get(), "Failed to position non-constructed at " + cell.ToString());
        unit->health = -1;
        InsertAt(0, WorkItem{itemId, unit});
        productionDone = paid;
        // InsertAt leaves roundsLeft alone, so it is set here; 0 is right because HeadIsFinished
        // held for the same unit and the same paid amount.
        roundsLeft = 0;
        parent->NoteChange(ChangeFlag::Queue, -1.0f);
        return nullptr;
    }
    if (result != MobilePlacementResult::EnteredStructure)
        InsertConstructedMobile(unit, time, false, true);
    return unit;
}

// ---------------------------------------------------------------- changes

bool MobileEntityProducer::AbortConstruction(const TUniqueID& id)
{
    WorldEntity* parent = dynamic_cast<WorldEntity*>(this);
    QV_ASSERT_NOT_NULL(parent);
    std::uint64_t k = 0;
    while (k < queue.Count() && !(queue[k].id == id))
        ++k;
    if (k == queue.Count())
        return false;
    // Dropping a waiting item must not touch the head's payment. Dropping the head forfeits what
    // was paid, so the next item starts from 0.
    if (k == 0) {
        productionDone = 0;
        parent->awaitsDeployment = false;
    }
    float t = 0.0f;
    RemoveAt(k, t);
    parent->NoteChange(ChangeFlag::Queue, -1.0f);
    return true;
}

void MobileEntityProducer::SetGatheringPoint(const Cell& cell)
{
    WorldEntity* parent = dynamic_cast<WorldEntity*>(this);
    QV_ASSERT_NOT_NULL(parent);
    // Passing the invalid cell also ends with no gathering point, whichever branch is taken.
    if (cell == gatheringPoint) {
        Logging::LogEntity(productionCommonRecord, parent, "Unset gathering point");
        gatheringPoint = Cell::Invalid;
    } else {
        Logging::LogEntity(productionCommonRecord, parent, "Set gathering point");
        gatheringPoint = cell;
    }
    parent->NoteChange(ChangeFlag::GatheringPoint, 0.0f);
}

// ---------------------------------------------------------------- the cell test

bool CanDeployAt(const WorldEntity& unit, const Cell& cell)
{
    if (!Grid::IsValid(cell) || unit.GetMaxHealth() < 1)
        return false;
    // Entering a store on the cell is no deployment: a blocked cell refuses.
    if (!Grid::world.IsClear(cell))
        return false;
    const std::shared_ptr<WorldEntity> occupant = GetVehicle(cell);
    // The unit itself may already be on the cell; another vehicle there refuses it.
    if (occupant && occupant.get() != &unit)
        return false;
    const auto* vehicle = dynamic_cast<const Vehicle*>(&unit);
    if (!vehicle)
        return true;
    // i counts the free cells the unit would fall through. From height 3, with 2 and 1 free and 0
    // blocked, i ends at 2. The lowest layer bounds the loop.
    std::int32_t i = 0;
    for (;;) {
        const Cell below{cell.stackID, cell.height - i - 1};
        if (below.height < productionLowestLayer || !Grid::world.IsClear(below) || !IsCellFreeForVehicle(below, unit))
            break;
        ++i;
    }
    const Component::VehicleBase& chassis = *vehicle->chassis;
    // maxDrop is compared as a negative height change: with maxDrop -3 a fall of 2 passes (-2 >=
    // -3) and a fall of 4 does not. Without a fall, maxClimb decides.
    const bool allowed = i > 0 ? -i >= chassis.maxDrop : chassis.maxClimb >= 0;
    // The footing is the cell that ended the loop, one below the last free one: height 0 in the
    // example above.
    return allowed && chassis.CanStandOn(Grid::world, Cell{cell.stackID, cell.height - i - 1}, false, false);
}

} // namespace Objects
