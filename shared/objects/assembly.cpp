// assembly.cpp - units from names and new vehicles (see assembly.h).
#include "shared/objects/assembly.h"

#include "include/except/assert.h"
#include "shared/objects/components.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/vehicle.h"

namespace Objects {

namespace {
using Text = StringTemplate<char>;
// The column's layers end at 15, so a unit at layer 15 still counts as inside it and one at layer
// 16 does not.
constexpr std::int32_t aboveColumn = 16; ///< from this layer on a unit is not in the column
} // namespace

// Looks both parts up by name, then builds the vehicle from them without inserting it. The base is
// asserted before the turret, so with both names unknown the base is reported first.
std::shared_ptr<Vehicle> AssembleVehicle(const std::shared_ptr<Faction>& owner, const TUniqueID& id,
                                         const GridSetup<5>::CellIdI& location, const Text& base, const Text& turret)
{
    const Component::Turret* t = Component::FindTurret(turret);
    const Component::VehicleBase* b = Component::FindVehicleBase(base);
    QV_ASSERT(b);
    QV_ASSERT(t);
    if (!b || !t)
        return nullptr; // reached only when the fatal report returns
    auto vehicle = std::make_shared<Vehicle>(owner, location, b, t);
    vehicle->SetLocation(location);
    vehicle->id = id;
    // Comes after SetLocation because the unit's frame is computed from its location.
    vehicle->UpdateSystem();
    return vehicle;
}

// An empty turret name decides how base is read: as the type name of a mobile structure prototype.
// With a turret name, base is a chassis name and AssembleVehicle does the whole job, including its
// assertions.
std::shared_ptr<MobileEntity> AssembleMobileEntity(const std::shared_ptr<Faction>& owner, const TUniqueID& id,
                                                   const GridSetup<5>::CellIdI& location, const Text& base,
                                                   const Text& turret)
{
    if (!turret.IsEmpty())
        return AssembleVehicle(owner, id, location, base, turret);
    const std::shared_ptr<Structure> proto = GetStructurePrototypeByName(base);
    if (!proto)
        return nullptr;
    if (!proto->IsMobile()) {
        // The text is built by hand so that the report carries the offending type name, which the
        // bare condition would not show.
        const Text fault =
            "proto->IsMobile() (with proto->GetTypeName()='" + proto->GetTypeName() + "') evaluates to false";
        QV_FATAL(fault.c_str());
        return nullptr; // reached only when the fatal report returns
    }
    auto unit = std::dynamic_pointer_cast<MobileEntity>(proto->Instantiate(owner, location, 0.0f));
    if (!unit)
        return nullptr; // defence: no mobile prototype is no mobile entity
    unit->SetLocation(location);
    unit->id = id;
    // The hook runs once location and id are set and before UpdateSystem; a unit at layer 16 or
    // above skips it but still gets its frame.
    if (location.height < aboveColumn)
        unit->OnAssembled();
    unit->UpdateSystem();
    return unit;
}

// Unlike the two assemblers this sets no id itself and takes the turret as a pointer already
// looked up. Health and position are settled before InsertConstructed, so the unit enters the
// world complete.
std::shared_ptr<Vehicle> DeployNewVehicle(const std::shared_ptr<Faction>& owner, const GridSetup<5>::CellIdI& cell,
                                          const Component::Turret* turret, float& time)
{
    auto vehicle = std::make_shared<Vehicle>(owner, cell, &Component::GetCatalogue().hoverbase, turret);
    vehicle->health = vehicle->GetMaxHealth();
    vehicle->PositionOnTop(cell);
    InsertConstructed(std::static_pointer_cast<MobileEntity>(vehicle), time, false, true);
    return vehicle;
}

} // namespace Objects
