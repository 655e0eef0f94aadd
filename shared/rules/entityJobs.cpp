// entityJobs.cpp - construction, repair and self-detonation (see jobs.h).
#include <cmath>

#include "shared/objects/combatRules.h"
#include "shared/objects/components.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structure.h"
#include "shared/rules/jobWork.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"

namespace Rules::JobWork {

using namespace Objects::VehicleJob;
using Objects::PlacementResult;
using Objects::WorldEntity;
using Objects::ResourceWithoutMunition;
using Objects::GetResourceName;

namespace {

// The first three kinds share the severity NonFatalError and differ only in their number: refusal
// for a job turned down or cut short by its conditions, obstruction for a blocked building site,
// badState for a health value that makes no sense.
constexpr Logging::MessageType refusal{Logging::Severity::NonFatalError, 4};
constexpr Logging::MessageType obstruction{Logging::Severity::NonFatalError, 2};
constexpr Logging::MessageType badState{Logging::Severity::NonFatalError, 0};
constexpr Logging::MessageType common{Logging::Severity::Common, 0};
constexpr Logging::MessageType repaired{Logging::Severity::Uncommon, 1};

template <class T> StringTemplate<char> Num(T v)
{
    return StringTemplate<char>(v);
}

// True when the performer may not build the prototype. An ownerless performer is refused before
// CanSpawnType is asked, and reason then stays as the caller passed it. The prototype must be set,
// so callers test it first.
bool Refused(const Construct& job, MobileEntity& performer, StringTemplate<char>& reason)
{
    return !performer.owner ||
        !performer.owner->CanSpawnType(std::static_pointer_cast<WorldEntity>(job.prototype), reason);
}

/// The entity a repair works on: visible to the owner and not the performer; null otherwise.
std::shared_ptr<WorldEntity> RepairTarget(MobileEntity& performer, const Cell& focus)
{
    std::shared_ptr<WorldEntity> t = Objects::GetEntityAt(focus);
    // Visibility is judged at the performer's own time. A hidden entity yields null just like an
    // empty cell, so callers report both as nothing in the focus cell.
    if (!t || t.get() == &performer || !performer.owner || !performer.owner->IsVisibleAt(t, performer.time))
        return nullptr;
    return t;
}

// The turret's work rate for repairs; CheckRepair and Repair both take a value below 1 as unable
// to repair.
std::int32_t RepairRate(const MobileEntity& performer)
{
    return performer.turret->workRate[WorkKind::Repair];
}

// Takes a price from the owner's compound at the performer's time. The amount is given as a
// positive price and negated here, so 30 lowers the resource by 30; a zero price or a missing
// owner changes nothing.
void Pay(MobileEntity& performer, ResourceWithoutMunition resource, std::int32_t amount)
{
    if (amount != 0 && performer.owner)
        Objects::Compound::ChangeResource(performer.owner->compound, performer.time, resource, -amount);
}

} // namespace

// ---- construction ----

JobBeginResult BeginConstruct(Construct& job, MobileEntity& performer, bool blocked)
{
    // Decides whether construction can start, has to wait or is impossible. The tests run from
    // cheap to specific, and the prototype is tested before Refused and CheckPlacement, which both
    // use it.
    const StringTemplate<char> name = job.GetName();
    if (blocked) {
        Logging::LogEntity(refusal, &performer, name + ": Would have to move first. But cannot move");
        return JobBeginResult::CannotStart;
    }
    if (!job.prototype) {
        Logging::LogEntity(refusal, &performer, name + ": Nothing to construct");
        return JobBeginResult::CannotStart;
    }
    StringTemplate<char> message;
    if (Refused(job, performer, message)) {
        Logging::LogEntity(refusal, &performer, name + ": " + message);
        return JobBeginResult::CannotStart;
    }
    const Cell site = performer.AdjustCell(performer.location);
    // An obstruction at ground level ends the job, while one above may be terrain that the unit
    // can dig away first.
    switch (job.prototype->CheckPlacement(site)) {
    case Objects::GroundLevelObstruction:
        Logging::LogEntity(obstruction, &performer, name + ": Obstruction detected. Aborting.");
        return JobBeginResult::CannotStart;
    case Objects::UpperLevelObstruction:
        // Digging removes terrain but not structures, so a structure in either of the two layers
        // above the site makes clearing pointless.
        if (Objects::GetStructure(Cell{site.stackID, site.height + 1}) ||
            Objects::GetStructure(Cell{site.stackID, site.height + 2})) {
            Logging::LogEntity(obstruction, &performer,
                               name + ": Structure obstruction detected. Cannot remove. Aborting.");
            return JobBeginResult::CannotStart;
        }
        Logging::LogEntity(common, &performer, name + ": Obstruction detected. Resolution: clearing upper terrain.");
        // The clearing job goes in front of this one and receives only a weak reference to it, so
        // it does not keep the construction alive. Deferred tells the caller that construction has
        // not begun yet.
        performer.RegisterNewFrontJob(std::make_shared<Objects::VehicleJob::ClearAbove>(performer),
                                      job.weak_from_this(), Cell{site.stackID, site.height + 1});
        return JobBeginResult::Deferred;
    default:
        // "Bad location" commences too: the first work step's check then refuses it.
        Logging::LogEntity(common, &performer, name + ": All fine. Commencing.");
        return JobBeginResult::Commence;
    }
}

// The stricter test of a work step: unlike BeginConstruct it accepts nothing but CanPlace, so an
// upper obstruction fails here too. A false result normally comes with the cause in error.
bool CheckConstruct(const Construct& job, MobileEntity& performer, StringTemplate<char>& error)
{
    if (!job.prototype) {
        error = "Nothing to construct";
        return false;
    }
    const Cell site = performer.AdjustCell(performer.location);
    const PlacementResult p = job.prototype->CheckPlacement(site);
    if (p != Objects::CanPlace) {
        error = StringTemplate<char>("Placement not possible: ") + Objects::PlacementResultText(p);
        return false;
    }
    const std::shared_ptr<WorldEntity> occupant = Objects::GetEntityAt(site);
    // The builder itself may stand on the site, so only another entity counts as an occupant.
    if (occupant && occupant.get() != &performer) {
        error = "Production location occupied by " + WorldEntity::GetDisplayName(occupant.get());
        return false;
    }
    return !Refused(job, performer, error);
}

// Turns the finished job into a structure in the world. Placement is tested again, because the
// site may have changed since the last work step.
JobResult FinishConstruct(const Construct& job, MobileEntity& performer, const Cell& cell)
{
    const StringTemplate<char> name = job.GetName();
    if (!job.prototype) {
        Logging::LogEntity(refusal, &performer, name + " (finish): Nothing to construct");
        return JobResult::JobFailed;
    }
    const Cell site = performer.AdjustCell(cell);
    const PlacementResult p = job.prototype->CheckPlacement(site);
    if (p != Objects::CanPlace) {
        Logging::LogEntity(refusal, &performer,
                           name + " (finish): Unable to finish construction. Placement-check of " +
                               job.prototype->GetTypeName() + " returned " + Objects::PlacementResultText(p));
        return JobResult::JobFailed;
    }
    if (const std::shared_ptr<Objects::Structure> there = Objects::GetStructure(site)) {
        // A connector is the one structure that a new building may replace; anything else on the
        // site fails the job.
        if (there->GetTypeCode() != Objects::TypeCode::Connector) {
            Logging::LogEntity(refusal, &performer,
                               name + " (finish): Unable to place " + job.prototype->GetTypeName() + " here. " +
                                   WorldEntity::GetDisplayName(there.get()) + " is in the way");
            return JobResult::JobFailed;
        }
        // The connector must leave the cell before its successor is inserted. The step of 0.025
        // gives the new structure a later time than the removal.
        Objects::Remove(there, Objects::RemovalType::BeingReplaced, performer.time, false, false);
        performer.time += 0.025f;
    }
    const auto built =
        std::dynamic_pointer_cast<Objects::Structure>(job.prototype->Instantiate(performer.owner, site, performer.time));
    if (!built) {
        Logging::LogEntity(refusal, &performer, name + " (finish): Nothing to construct");
        return JobResult::JobFailed;
    }
    // The id comes from the job and is set before the insertion, so the structure enters the world
    // already carrying it.
    built->id = job.buildingID;
    Logging::LogEntity(common, &performer, "Constructed " + built->GetName() + " at " + site.ToString());
    Objects::InsertConstructed(built, performer.time, true, true);
    return JobResult::JobDone;
}

// ---- repair ----

bool CheckRepair(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error)
{
    // Explains in error why a repair cannot go on. Health is compared for inequality only, so a
    // value above the maximum passes here and is caught by Repair as an invalid state.
    if (RepairRate(performer) < 1) {
        error = WorldEntity::GetDisplayName(&performer) + " cannot repair";
        return false;
    }
    const std::shared_ptr<WorldEntity> t = RepairTarget(performer, focus);
    if (!t) {
        error = "Nothing in focus cell " + focus.ToString();
        return false;
    }
    if (t->health == t->GetMaxHealth()) {
        error = "'" + WorldEntity::GetDisplayName(t.get()) + "' is at full health";
        return false;
    }
    return true;
}

// Repairs in one call as much as the owner can pay for: everything, a part, or nothing. Only the
// last case returns JobDelayed; every other path, refusals included, returns JobDone.
JobResult Repair(const RepairJob& job, MobileEntity& performer, const Cell& focus)
{
    const StringTemplate<char> name = job.GetName();
    if (RepairRate(performer) < 1)
        return JobResult::JobDone;
    const std::shared_ptr<WorldEntity> t = RepairTarget(performer, focus);
    if (!t) {
        Logging::LogEntity(refusal, &performer, name + ": Nothing in focus cell " + focus.ToString());
        return JobResult::JobDone;
    }
    const StringTemplate<char> target = WorldEntity::GetDisplayName(t.get());
    if (t->health == t->GetMaxHealth()) {
        Logging::LogEntity(refusal, &performer, name + ": '" + target + "' is at full health");
        return JobResult::JobDone;
    }
    const float M = static_cast<float>(t->GetMaxHealth());
    const float H = static_cast<float>(t->health);
    const float missing = (M - H) / M;
    // Full health has already returned above, so this catches health beyond the maximum, which
    // would give a negative price.
    if (!(missing > 0.0f)) {
        Logging::LogEntity(badState, &performer, name + ": Invalid health state (" + Num(H) + ")");
        return JobResult::JobDone;
    }
    const float K = static_cast<float>(t->GetCost());
    // The price is the missing share of the entity's cost, rounded up. With cost 100 and health 50
    // of 200, the share is 0.75 and the price 75.
    const std::int32_t full = static_cast<std::int32_t>(std::ceil(K * missing));
    const ResourceWithoutMunition resource = job.GetResource();
    const std::int32_t held = performer.GetOwnerResource(resource);
    // An entity that costs nothing has a price of 0 and is repaired even when the owner holds none
    // of the resource.
    if (full == 0 || held >= full) {
        t->health = t->GetMaxHealth();
        t->NoteChange(Objects::ChangeFlag::Health, performer.time);
        Pay(performer, resource, full);
        Logging::LogEntity(repaired, &performer, name + ": '" + target + "' repaired");
        return JobResult::JobDone;
    }
    // The health that the held amount buys, rounded down. In the example above, 30 held buys
    // floor(30 x 200 / 100) = 60, raising health from 50 to 110. As held is below the full price,
    // u stays short of the missing health. The test of K keeps the division from a zero cost.
    const std::int32_t u = K > 0.0f ? static_cast<std::int32_t>(std::floor(static_cast<float>(held) * M / K)) : 0;
    if (u > 0) {
        Logging::LogEntity(refusal, &performer,
                           name + ": Insufficient " + GetResourceName(resource) + " in storage to fully repair '" +
                               target + "'. Repairing " + Num(u) + " health...");
        t->health += u;
        t->NoteChange(Objects::ChangeFlag::Health, performer.time);
        // Charges for the health really restored, not for all that is held. With cost 100, maximum
        // 30 and 5 held, u is 1 and the price ceil(3.33) = 4, so 1 remains. Rounding u down first
        // keeps this price within what is held.
        Pay(performer, resource, static_cast<std::int32_t>(std::ceil(K * static_cast<float>(u) / M)));
        return JobResult::JobDone;
    }
    // Reached when the held amount does not buy a single point: with cost 300, maximum 100 and 2
    // held, 0.67 rounds down to 0. Health and resource stay unchanged.
    Logging::LogEntity(refusal, &performer,
                       name + ": Insufficient " + GetResourceName(resource) + " in storage to repair '" + target +
                           "'");
    return JobResult::JobDelayed;
}

// ---- self-detonation ----

bool CheckSelf(const Cell& focus, StringTemplate<char>& error)
{
    // Any entity in the focus cell passes; its identity is not compared with the performer.
    if (Objects::GetEntityAt(focus))
        return true;
    error = "Self is empty";
    return false;
}

// Removes the performer from the world and then sets off the blast where it stood.
// JobPerformerLost tells the caller that the unit is gone.
JobResult Detonate(const SelfDetonate& job, MobileEntity& performer)
{
    const Objects::Component::Turret& artillery = Objects::Component::GetCatalogue().artillery;
    const bool doomsday = job.doomsday != 0;
    // A doomsday blast has fixed values; an ordinary one doubles those of the catalogue's
    // artillery, whatever turret the performer carries. The radius is doubled before its fraction
    // is cut, so 2.5 gives 5 and not 4.
    const std::int32_t radius = doomsday ? 7 : static_cast<std::int32_t>(2.0f * artillery.explosionRadius);
    const std::int32_t damage = doomsday ? 50 : 2 * artillery.damage;
    // Keeps the performer alive through the removal, since its time, location and matrix are still
    // used below.
    const std::shared_ptr<WorldEntity> self = performer.shared_from_this();
    // Removal comes before the blast, so the explosion does not find the performer on the grid and
    // count it among its own victims.
    Objects::Remove(self, Objects::RemovalType::ControlledExplosion, performer.time, false, false);
    performer.time += 0.001f;
    // The explosion takes a cell of the finer grid, so the first fine column of the unit's coarse
    // cell stands for it, at the unit's layer. The centre is the translation row of the unit's
    // matrix.
    const GridSetup<6>::CellIdI cell{Grid::LowColumns(performer.location).cell[0], performer.location.height};
    const Math::TVec3<float> position{performer.system.m[3][0], performer.system.m[3][1], performer.system.m[3][2]};
    Objects::Explode(Objects::AttackDescription{}, cell, position, radius, damage, doomsday, performer.time);
    return JobResult::JobPerformerLost;
}

} // namespace Rules::JobWork
