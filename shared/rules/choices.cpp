// choices.cpp - the cells offered around an entity and the carrying out of a pick (see
// choices.h).
#include "shared/rules/choices.h"

#include <algorithm>

#include "include/except/assert.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/hangar.h"
#include "shared/objects/jobs.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/production.h"
#include "shared/objects/structure.h"
#include "shared/objects/vehicle.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"

namespace Rules {

namespace {

using Objects::Cell;
using Objects::Choice;
using Objects::ChoiceList;
using Objects::WorldEntity;
using Text = StringTemplate<char>;

constexpr std::int32_t lowestLayer = -16;
constexpr std::int32_t highestLayer = 15;

/// The zone word of the stack lets units out (an open EMP zone).
bool InOpenEMPZone(std::uint32_t stackID)
{
    return (Grid::Setup<5>::grid.GetCell(stackID).cornerFlags & Game::empZoneMask) != 0;
}

/// The chassis of a vehicle, or none.
const Objects::Component::VehicleBase* ChassisOf(const WorldEntity& entity)
{
    return entity.IsVehicle() ? static_cast<const Objects::Vehicle&>(entity).chassis : nullptr;
}

/// Step 1: the deploy cells of a finished product; true when the entity has one, so nothing
/// else is offered.
bool DeployChoices(WorldEntity& entity, ChoiceList& choices)
{
    Objects::MobileEntityProducer* producer = entity.AsMobileEntityProducer();
    if (!producer || !producer->HeadIsFinished())
        return false;
    const std::shared_ptr<WorldEntity> head = producer->GetHeadEntity();
    if (head->OffersSurfaceChoices() && entity.IsStructure())
        Objects::CollectDeployCells(static_cast<const Objects::Structure&>(entity), ChassisOf(*head), choices);
    return true;
}

/// Step 2: the cells around a store onto which deployWhat may be checked out.
void CheckoutChoices(const std::shared_ptr<WorldEntity>& entity, const WorldEntity& deployWhat, ChoiceList& choices)
{
    const Cell b = entity->location;
    if (b.height > highestLayer || !deployWhat.OffersSurfaceChoices())
        return;
    const Objects::Component::VehicleBase* chassis = ChassisOf(deployWhat);
    const BaseGrid::TNeighbors& n = Grid::CoarseNeighbors(b.stackID);
    for (std::int32_t layer = b.height - 1; layer <= b.height + 1; ++layer) {
        if (layer < lowestLayer || layer > highestLayer)
            continue;
        for (std::uint8_t k = 0; k < n.count; ++k) {
            const Cell at{n.cell[k], layer};
            if (!Grid::world.IsClear(at) || !Objects::NothingBlockingHere(at) || !InOpenEMPZone(at.stackID))
                continue;
            if (chassis && !chassis->CanStandOn(Grid::world, Cell{at.stackID, layer - 1}, false, false))
                continue;
            choices.push_back(Choice{at, 0});
        }
    }
}

/// Step 3: a unit's cells for its mode.
void UnitChoices(const Objects::MobileEntity& unit, std::uint16_t mode, ChoiceList& choices)
{
    if (!unit.owner || !unit.owner->sight)
        return; // defensive: every unit of the server's world has an owner with sight
    const Cell p = unit.GetPlannedLocation();
    const Grid::WorldData& known = unit.owner->sight->knownWorld;
    const BaseGrid::TNeighbors& n = Grid::CoarseNeighbors(p.stackID);
    const Objects::Component::VehicleBase* chassis = ChassisOf(unit);
    switch (mode) {
    case ChoiceMode::DigHorizontal:
        if (!chassis)
            return;
        for (std::uint8_t k = 0; k < n.count; ++k) {
            const Cell c{n.cell[k], p.height};
            const Cell below{n.cell[k], p.height - 1};
            if (!known.IsClear(c)) {
                if (Objects::IsCellEmpty(c))
                    choices.push_back(Choice{c, 1});
            } else if (chassis->requirement == Objects::Component::VehicleBase::Requirement::Water &&
                       !known.IsLiquidOrClear(below) && Objects::IsCellEmpty(below) && Objects::IsCellEmpty(c)) {
                choices.push_back(Choice{c, 1});
            }
        }
        return;
    case ChoiceMode::ClearAbove: {
        if (!chassis)
            return;
        const Cell above{p.stackID, p.height + 1};
        if (!known.IsClear(above)) {
            choices.push_back(Choice{above, 0});
            return;
        }
        for (std::uint8_t k = 0; k < n.count; ++k) {
            const Cell c{n.cell[k], p.height + 1};
            if (!known.IsClear(c))
                choices.push_back(Choice{c, 0});
        }
        return;
    }
    case ChoiceMode::Repair:
        for (std::uint8_t k = 0; k < n.count; ++k) {
            const Cell c{n.cell[k], p.height};
            const std::shared_ptr<WorldEntity> e = Objects::GetEntityAt(c);
            if (e && e.get() != &unit && e->health != e->GetMaxHealth())
                choices.push_back(Choice{c, 1});
        }
        return;
    default: return;
    }
}

/// Step 3 of a pick: a checkout of deployWhat from the store that keeps it onto cell, when
/// that store stands in for the picked entity. True when the unit left the store.
bool Checkout(const std::shared_ptr<WorldEntity>& entity, const std::shared_ptr<WorldEntity>& deployWhat,
              const Cell& cell)
{
    QV_DETAIL_CHECK(deployWhat != nullptr,
                    ::Except::Detail::Report(QV_HERE, "deployWhat must be set when checking out from " +
                                                          entity->GetName()));
    if (!deployWhat)
        return false; // reached only when the fatal report returns
    const std::shared_ptr<Objects::Hangar> hangar = std::dynamic_pointer_cast<Objects::Hangar>(entity);
    if (!hangar)
        return false;
    const auto unit = std::dynamic_pointer_cast<Objects::MobileEntity>(deployWhat);
    const std::shared_ptr<Objects::Hangar> store = unit ? unit->storedIn.lock() : nullptr;
    if (store && store->Matches(hangar)) {
        float t = 0.0f;
        store->LocalCheckout(unit, cell, t);
        return !store->HasStoredLocally(unit); // a refused or failed checkout is logged there
    }
    const Text text = store ? "Unable to checkout " + deployWhat->GetName() + " from this store: stored in a different park"
                            : "Attempting to re-checkout " + deployWhat->GetName();
    Logging::LogEntity({Logging::Severity::SystemFatal, 5}, &hangar->ToEntity(), text);
    return false;
}

/// Step 4 of a pick: the job of the unit's mode at cell.
bool UnitJob(Objects::MobileEntity& unit, const Cell& cell, std::uint16_t mode)
{
    namespace Job = Objects::VehicleJob;
    std::shared_ptr<Job::BaseJob> job;
    switch (mode) {
    case ChoiceMode::DigHorizontal:
        if (unit.GetWorkRate(Job::WorkKind::Digging) == 0)
            return false;
        job = std::make_shared<Job::DigHorizontal>(unit);
        break;
    case ChoiceMode::ClearAbove:
        if (unit.GetWorkRate(Job::WorkKind::Digging) == 0)
            return false;
        job = std::make_shared<Job::ClearAbove>(unit);
        break;
    case ChoiceMode::Repair: job = std::make_shared<Job::RepairJob>(unit); break; // the job decides later
    default: return false; // no unit choices are offered in other modes
    }
    return unit.RegisterNewJob(job, cell);
}

} // namespace

void ServerChoices::GetChoices(const std::shared_ptr<WorldEntity>& entity, const std::shared_ptr<WorldEntity>& deployWhat,
                               std::uint16_t mode, ChoiceList& choices)
{
    choices.clear();
    if (!entity)
        return;
    if (DeployChoices(*entity, choices))
        return;
    if (deployWhat && entity->IsHangar())
        CheckoutChoices(entity, *deployWhat, choices);
    if (entity->IsMobile())
        UnitChoices(static_cast<const Objects::MobileEntity&>(*entity), mode, choices);
}

bool ServerChoices::ProcessChoiceIntersection(const std::shared_ptr<WorldEntity>& entity, const Cell& cell,
                                              std::uint16_t mode, const std::shared_ptr<WorldEntity>& deployWhat)
{
    if (!entity)
        return false; // the entity may have died since the pick was made (promise 2)
    GetChoices(entity, deployWhat, mode, offered);
    if (std::none_of(offered.begin(), offered.end(), [&](const Choice& c) { return c.cell == cell; }))
        return false;

    Objects::MobileEntityProducer* producer = entity->AsMobileEntityProducer();
    if (entity->HasProductReady() && producer) {
        float t = 0.0f;
        Objects::MobilePlacementResult result = Objects::MobilePlacementResult::PlacementFailedHarmfulOrBlocked;
        if (!producer->DeployFinishedAt(cell, t, result))
            return false; // logged; the product stays queued (promise 3)
        if (entity->IsStructure() && entity->owner) {
            float refresh = 0.0f;
            entity->owner->compound.RefreshState(refresh);
        }
        return true;
    }
    if (!entity->IsMobile() || deployWhat)
        return Checkout(entity, deployWhat, cell);
    return UnitJob(static_cast<Objects::MobileEntity&>(*entity), cell, mode);
}

} // namespace Rules
