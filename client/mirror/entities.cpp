// entities.cpp - mirrored entities from received records (see entities.h).
#include "client/mirror/entities.h"

#include <algorithm>

#include "client/mirror/mirrorWorld.h"
#include "client/wireCheck.h"
#include "include/except/assert.h"
#include "shared/objects/idMap.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/vehicle.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"

namespace Client {

namespace {

using Text = StringTemplate<char>;

/// The checks every spawn makes of the received location and id; a placed entity also needs its
/// slot free (a vehicle's in the vehicle grid, a structure's in the structure grid).
bool CheckSpawn(const TUniqueID& id, const Cell& location, bool place, bool structure)
{
    // The cell is validated first because the occupancy lookups below use it as an address.
    if (!WireCheck(Grid::IsValid(location),
                   "Cannot spawn " + id.ToString() + " at the invalid cell " + location.ToString()))
        return false;
    // An entity that stays out of the world claims neither a cell nor an entry in the id map, so
    // neither is tested.
    if (!place)
        return true;
    const bool taken = structure ? static_cast<bool>(Objects::GetStructure(location))
                                 : static_cast<bool>(Objects::GetVehicle(location));
    return WireCheck(!Objects::idMap.Contains(id), "Entity " + id.ToString() + " exists already") &&
           WireCheck(!taken, "Cannot spawn " + id.ToString() + " at the occupied cell " + location.ToString());
}

// v is the caller's variable name, pasted into the text so that the message reads like the failed
// condition.
Text PlaceFault(const char* v, const Objects::WorldEntity& e)
{
    return Text(v) + "->preAnimationLocation == " + v + "->location (with " + v +
           "->preAnimationLocation.ToString()='" + e.preAnimationLocation.ToString() + "', " + v +
           "->location.ToString()='" + e.location.ToString() + "', and " + v + "->GetName()='" + e.GetName() +
           "') evaluates to false";
}

// Compares addresses, not ids: a different object carrying the same id does not count as listed.
bool Listed(const Objects::WorldEntity* e)
{
    return std::any_of(Objects::vehicles.begin(), Objects::vehicles.end(),
                       [e](const EntityPtr& v) { return v.get() == e; });
}

// Uses the mirror world's own insertion when one is installed and the shared one otherwise. The
// time is a local starting at 0, and whatever the insertion leaves in it is dropped.
void InsertMobile(const EntityPtr& unit, bool intoGrid, bool fullHealth)
{
    float time = 0.0f;
    if (MirrorWorld* mirror = InstalledMirror())
        mirror->InsertMobile(unit, time, intoGrid, fullHealth);
    else
        Objects::InsertConstructedMobile(unit, time, false, fullHealth);
}

} // namespace

// Searches by the id field because a component's position in the catalogue need not match its id.
// An unknown id gives null, which callers must test before use.
const Objects::Component::VehicleBase* FindChassisByID(std::uint8_t id)
{
    const auto& list = Objects::Component::GetCatalogue().vehicleBases;
    for (std::uint64_t i = 0; i < list.Count(); ++i)
        if (list[i]->id == id)
            return list[i];
    return nullptr;
}

const Objects::Component::Turret* FindToolByID(std::uint8_t id)
{
    const auto& list = Objects::Component::GetCatalogue().turrets;
    for (std::uint64_t i = 0; i < list.Count(); ++i)
        if (list[i]->id == id)
            return list[i];
    return nullptr;
}

// A tool of 0 marks a unit that is not a vehicle, and typeOrChassis is then read as a type code
// instead of a chassis id.
EntityPtr SpawnMobileEntity(const std::shared_ptr<Objects::Faction>& owner, const TUniqueID& id, const Cell& location,
                            std::uint8_t typeOrChassis, std::uint8_t tool, bool place, bool own)
{
    if (tool != 0)
        return SpawnVehicle(owner, id, location, typeOrChassis, tool, place, own);
    return SpawnNonVehicleMobile(owner, id, location, typeOrChassis, place, own);
}

EntityPtr SpawnVehicle(const std::shared_ptr<Objects::Faction>& owner, const TUniqueID& id, const Cell& location,
                       std::uint8_t chassis, std::uint8_t tool, bool place, bool own)
{
    const Objects::Component::VehicleBase* b = FindChassisByID(chassis);
    const Objects::Component::Turret* t = FindToolByID(tool);
    // The checks short-circuit, so a refused record returns null before a vehicle is built or the
    // world is touched.
    if (!WireCheck(b != nullptr, "Unknown chassis #" + Text(std::uint64_t{chassis})) ||
        !WireCheck(t != nullptr, "Unknown tool #" + Text(std::uint64_t{tool})) ||
        !CheckSpawn(id, location, place, false))
        return nullptr;
    auto vehicle = std::make_shared<Objects::Vehicle>(owner, location, b, t);
    vehicle->SetLocation(location);
    // Both locations must name the same cell, or Place stops with a fatal error.
    vehicle->preAnimationLocation = location;
    vehicle->id = id;
    vehicle->UpdateSystem();
    vehicle->isOwnedByMe = own;
    // Id, derived values and ownership are complete before the world sees the vehicle. Without
    // place, the caller gets a vehicle that this function has entered in no list or grid.
    if (place)
        Place(vehicle);
    return vehicle;
}

EntityPtr SpawnNonVehicleMobile(const std::shared_ptr<Objects::Faction>& owner, const TUniqueID& id,
                                const Cell& location, std::uint8_t type, bool place, bool own)
{
    const std::shared_ptr<Objects::Structure> proto = Objects::GetStructurePrototype(type);
    // The order matters: the second check and its message dereference proto, which the first has
    // shown to be non-null.
    if (!WireCheck(proto != nullptr, "proto (with (int)type='" + Text(std::uint64_t{type}) + "') evaluates to false") ||
        !WireCheck(proto->IsMobile(),
                   "proto->IsMobile() (with proto->GetTypeName()='" + proto->GetTypeName() + "') evaluates to false") ||
        !CheckSpawn(id, location, place, false))
        return nullptr;
    // Reached only by a mobile prototype, which the object model has none of beside the vehicle.
    EntityPtr unit = proto->Instantiate(owner, location, 0.0f);
    unit->SetLocation(location);
    unit->preAnimationLocation = location;
    unit->id = id;
    unit->UpdateSystem();
    unit->isOwnedByMe = own;
    if (place)
        PlaceMobileEntity(unit, true);
    return unit;
}

EntityPtr SpawnStructure(const std::shared_ptr<Objects::Faction>& owner, const TUniqueID& id, const Cell& location,
                         std::uint8_t type, bool place, bool own)
{
    std::shared_ptr<Objects::Structure> proto;
    for (const std::shared_ptr<Objects::Structure>& p : Objects::StructurePrototypes())
        if (p->GetTypeCode() == type) {
            proto = p;
            break;
        }
    if (!WireCheck(proto != nullptr, "Type not found for construction #" + Text(std::uint64_t{type})) ||
        !CheckSpawn(id, location, place, true))
        return nullptr;
    // A plant is built as MirrorPlant so that MirroredProducer can find a production queue in it;
    // other types are made by their prototype.
    EntityPtr structure = type == Objects::VehiclePlant::typeCode ? std::make_shared<MirrorPlant>(owner, location)
                                                                  : proto->Instantiate(owner, location, 0.0f);
    structure->health = structure->GetMaxHealth();
    structure->id = id;
    structure->isOwnedByMe = own;
    if (place)
        PlaceStructure(structure);
    return structure;
}

void Place(const EntityPtr& vehicle)
{
    QV_ASSERT(vehicle);
    // A mismatch here is treated as a fault of the program, hence fatal, while bad received data
    // is turned away earlier by WireCheck.
    if (!(vehicle->preAnimationLocation == vehicle->location))
        QV_FATAL(PlaceFault("vehicle", *vehicle).c_str());
    InsertMobile(vehicle, true, false);
    // Confirms that the insertion really entered this very object in the vehicle list.
    if (!Listed(vehicle.get())) {
        const Text fault = "vehicles.Contains(vehicle) (with vehicle->GetName()='" + vehicle->GetName() +
                           "') evaluates to false";
        QV_FATAL(fault.c_str());
    }
}

// Differs from Place in asking for full health and in leaving the grid entry to the caller's
// choice. A unit that is not a vehicle ends in a fatal error after its insertion.
void PlaceMobileEntity(const EntityPtr& m, bool intoGrid)
{
    QV_ASSERT(m);
    if (!(m->preAnimationLocation == m->location))
        QV_FATAL(PlaceFault("m", *m).c_str());
    InsertMobile(m, intoGrid, true);
    if (!m->IsVehicle()) {
        const Text fault = "Unsupported mobile entity type at this point: " + m->GetName();
        QV_FATAL(fault.c_str());
    } else if (!Listed(m.get())) {
        const Text fault = "vehicles.Contains(m) (with m->GetName()='" + m->GetName() + "') evaluates to false";
        QV_FATAL(fault.c_str());
    }
}

void PlaceStructure(const EntityPtr& structure)
{
    float time = 0.0f;
    Objects::InsertConstructedStructure(structure, time, false, false);
}

// Returns false with the unit unchanged when the target is refused. A move to the current cell
// succeeds at once, and recompute is then ignored.
bool Relocate(Objects::WorldEntity& unit, const Cell& location, bool recompute)
{
    if (location == unit.location)
        return true;
    // Occupancy and grid updates concern just a vehicle that is in the grid; other units skip
    // both.
    const bool inGrid = unit.IsVehicle() && unit.isInsertedIntoGrid;
    if (!WireCheck(Grid::IsValid(location), "Cannot relocate " + unit.GetName() + " to the invalid cell " +
                                                location.ToString()) ||
        !WireCheck(!inGrid || !Objects::GetVehicle(location),
                   "Cannot relocate " + unit.GetName() + " to the occupied cell " + location.ToString()))
        return false;
    Logging::LogEntity({Logging::Severity::Common, 0}, &unit,
                       "Relocating to " + location.ToString() + " (" + (recompute ? "true" : "false") + ")");
    float time = 0.0f;
    // Sight is withdrawn while the unit still stands on the old cell, and registered again after
    // the move. Reversing the order would withdraw it from the wrong cell.
    if (unit.isOwnedByMe)
        unit.UnregisterSensory(unit.location, time, true);
    // Needs a unit already owned by a shared_ptr. This reference also keeps it alive while the
    // grid lets go of its own.
    const EntityPtr self = unit.shared_from_this();
    if (inGrid)
        Objects::RemoveFromGrid(Objects::vehicleGrid, unit.location, self);
    unit.SetLocation(location);
    unit.preAnimationLocation = location;
    if (inGrid)
        Objects::InsertIntoGrid(Objects::vehicleGrid, unit.location, self);
    if (unit.isOwnedByMe)
        unit.RegisterSensory(unit.location, time, true, nullptr);
    if (recompute)
        unit.UpdateSystem();
    return true;
}

void SetEmpLevel(Objects::WorldEntity& entity, std::uint32_t level, bool updateSight)
{
    // Compared in 64 bits so that a level of 0xFFFFFFFF is not mistaken for a stored -1.
    if (static_cast<std::int64_t>(level) == entity.empDamageLevel)
        return;
    float time = 0.0f;
    const bool moveSight = entity.isOwnedByMe && updateSight;
    // Sight is taken away under the old level and given back under the new one, so that what is
    // removed matches what was registered.
    if (moveSight)
        entity.UnregisterSensory(entity.location, time, true);
    // Clamped because the field is signed: 3000000000 is stored as 2147483647 instead of turning
    // negative.
    entity.empDamageLevel = static_cast<std::int32_t>(std::min<std::uint32_t>(level, 0x7FFFFFFF));
    if (moveSight)
        entity.RegisterSensory(entity.location, time, true, nullptr);
}

MirrorPlant::MirrorPlant(const std::shared_ptr<Objects::Faction>& owner, const Cell& location)
    : VehiclePlant(owner, location)
{
    // The plant starts with the first chassis it can produce, so an empty list is fatal before
    // list[0] is read.
    const auto& list = ProducibleChassis();
    if (list.Count() == 0)
        QV_FATAL("[baseComponents.IsNotEmpty()] evaluates to false");
    chassis = list[0];
}

// Overridden so that a MirrorPlant used as a prototype yields another MirrorPlant, with a producer
// of its own.
std::shared_ptr<Objects::WorldEntity> MirrorPlant::Instantiate(const std::shared_ptr<Objects::Faction>& newOwner,
                                                              const Cell& at, float) const
{
    return std::make_shared<MirrorPlant>(newOwner, at);
}

// Gives null for anything but a MirrorPlant. The pointer leads into the entity and is valid only
// while that entity lives.
ProducerMirror* MirroredProducer(Objects::WorldEntity& entity)
{
    auto* plant = dynamic_cast<MirrorPlant*>(&entity);
    return plant ? &plant->producer : nullptr;
}

// Builds the item completely before queueing it, so a refused order returns false with queue and
// headRounds as they were.
bool ProducerMirror::AppendTask(const TUniqueID& order, std::uint8_t typeOrChassis, std::uint8_t tool)
{
    WorkItem item;
    item.id = order;
    if (tool != 0) {
        const Objects::Component::Turret* turret = FindToolByID(tool);
        const Objects::Component::VehicleBase* base = FindChassisByID(typeOrChassis);
        if (!WireCheck(turret != nullptr,
                       "turret (with (int)turretName='" + Text(std::uint64_t{tool}) + "') evaluates to NULL") ||
            !WireCheck(base != nullptr,
                       "base (with (int)baseName='" + Text(std::uint64_t{typeOrChassis}) + "') evaluates to NULL"))
            return false;
        item.cost = turret->cost + base->cost;
        item.name = Objects::Component::CombinedTypeName(base, turret);
        item.chassis = base;
    } else {
        const std::shared_ptr<Objects::Structure> prototype = Objects::GetStructurePrototype(typeOrChassis);
        if (!WireCheck(prototype != nullptr, "prototype (with (int)baseName='" + Text(std::uint64_t{typeOrChassis}) +
                                                 "') evaluates to false") ||
            !WireCheck(prototype->IsMobile(), "prototype->IsMobile() (with prototype->GetName()='" +
                                                  prototype->GetName() + "') evaluates to false"))
            return false;
        item.cost = prototype->GetCost();
        item.name = prototype->GetTypeName();
        item.prototype = prototype;
    }
    // Guards the division by rate below.
    if (!WireCheck(rate != 0, "A production rate of 0 cannot finish an order"))
        return false;
    const bool first = queue.empty();
    // Progress already made counts for the head of the queue alone. If it exceeds the cost, the
    // remainder is held at 0 and the order needs 0 rounds.
    const std::int64_t remaining = std::max<std::int64_t>(0, first ? std::int64_t{item.cost} - progress : item.cost);
    // Rounds up: cost 100 with progress 30 leaves 70, and at rate 20 that is (70 + 19) / 20 = 4
    // rounds.
    std::int32_t rounds = static_cast<std::int32_t>((remaining + rate - 1) / rate);
    if (first)
        headRounds = rounds;
    else
        rounds += queue.back().finishOffset;
    // The offset accumulates over the queue. Behind a head that finishes after 4 rounds, an order
    // costing 50 at rate 20 needs 3 more and gets 7.
    item.finishOffset = rounds;
    queue.push_back(std::move(item));
    return true;
}

} // namespace Client
