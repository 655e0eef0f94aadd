// insertionChecks.cpp - the insertion's questions without the assertion (see insertionChecks.h).
#include "shared/objects/insertionChecks.h"

#include "shared/objects/components.h"
#include "shared/objects/idMap.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/sphereGrid/cell_address.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;

// Tests whether an entity could be inserted and describes the first obstacle as text, an empty
// Text meaning no objection. InsertionFault chains the checks on a finished entity, which read its
// fields, the placement tables and the registry. The two name checks stand apart and work on part
// names alone. The texts mirror the insertion's assertions, variable names included, so a change
// of wording there must be repeated here.
constexpr std::int32_t highest = 15;  ///< the top layer of a column
constexpr std::int32_t lowest = -16;  ///< the bottom layer

Text Quoted(const char* expression, const Text& value)
{
    return Text(expression) + "='" + value + "'";
}

} // namespace

Text LocationFault(const WorldEntity& entity)
{
    if (entity.location.stackID < GridSetup<5>::CellCount && entity.location.height >= lowest)
        return Text();
    return Text("Invalid location ") + entity.location.ToString() + " (with e->GetName()='" + entity.GetName() + "')";
}

Text StructureStackFault(const Structure& s)
{
    const Text name = s.GetName();
    const Text where = s.location.ToString();
    const std::int32_t height = s.GetHeight();
    // Layers are tried from the base upward, so the lowest occupied one is reported. A height of 0
    // skips the loop, including its test against the top layer.
    for (std::int32_t h = 0; h < height; ++h) {
        // Only a base above the top layer is a fault; upper layers may stick out. With height 3 at
        // layer 14, h = 0 and 1 check layers 14 and 15, and h = 2 gives 16 and ends the loop. A
        // base at 16 fails at h = 0.
        if (s.location.height + h > highest) {
            if (h == 0)
                return Text("[h > 0] evaluates to false");
            break;
        }
        if (const std::shared_ptr<Structure> existing = GetStructure({s.location.stackID, s.location.height + h}))
            return Text("!existing (with ") + Quoted("s->GetName()", name) + ", " +
                   Quoted("s->location.ToString()", where) + ", " + Quoted("h", Text(h)) + ", and " +
                   Quoted("existing->GetName()", existing->GetName()) + ") evaluates to false";
    }
    // At layer -16 the cell beneath would be -17, outside the column, so the lookup is skipped and
    // the structure passes.
    if (s.NeedsFoundation() && s.location.height - 1 >= lowest) {
        if (const std::shared_ptr<Structure> existing = GetStructure({s.location.stackID, s.location.height - 1}))
            return Text("!existing (with ") + Quoted("s->GetName()", name) + ", " +
                   Quoted("s->location.ToString()", where) + ", and " +
                   Quoted("existing->GetName()", existing->GetName()) + ") evaluates to false";
    }
    return Text();
}

Text NotInsertedFault(const WorldEntity& entity, const char* variable)
{
    if (!entity.isInserted)
        return Text();
    // The name is spliced in at both places: "v" gives !v->isInserted (with v->GetName()='...')
    // evaluates to false.
    const Text v(variable);
    return "!" + v + "->isInserted (with " + Quoted((v + "->GetName()").c_str(), entity.GetName()) +
           ") evaluates to false";
}

Text NotInGridFault(const WorldEntity& unit)
{
    if (!unit.isInsertedIntoGrid)
        return Text();
    return Text("!v->isInsertedIntoGrid (with ") + Quoted("v->GetName()", unit.GetName()) + ") evaluates to false";
}

Text BlockingFault(const WorldEntity& entity)
{
    // A Connector, or a class derived from it, short-circuits the test, so its cell is not looked
    // up.
    if (dynamic_cast<const Connector*>(&entity) || NothingBlockingHere(entity.location))
        return Text();
    return Text("To<Connector>::DynamicCast(e) || NothingBlockingHere(e->location,false) (with ") +
           Quoted("e->GetName()", entity.GetName()) + " and " +
           Quoted("e->location.ToString()", entity.location.ToString()) + ") evaluates to false";
}

Text IdTakenFault(const WorldEntity& entity, const char* variable)
{
    // The text quotes SetNew, but calling that here would register the entity whenever its id is
    // free. Contains asks the same question without entering anything.
    if (!idMap.Contains(entity.id))
        return Text();
    const Text v(variable);
    return "idMap.SetNew(" + v + "->id," + v + ") (with " + Quoted((v + "->GetName()").c_str(), entity.GetName()) +
           ") evaluates to false";
}

Text VehicleNamesFault(const Text& base, const Text& turret)
{
    if (!Component::FindVehicleBase(base))
        return Text("[b] evaluates to false");
    if (!Component::FindTurret(turret))
        return Text("[t] evaluates to false");
    return Text();
}

Text MobileNameFault(const Text& base, const Text& turret)
{
    if (!turret.IsEmpty())
        return VehicleNamesFault(base, turret);
    const std::shared_ptr<Structure> proto = GetStructurePrototypeByName(base);
    // The null test must come first: an unknown name yields no prototype to ask.
    if (!proto || proto->IsMobile())
        return Text();
    return "proto->IsMobile() (with proto->GetTypeName()='" + proto->GetTypeName() + "') evaluates to false";
}

Text InsertionFault(const WorldEntity& entity)
{
    Text fault = LocationFault(entity);
    if (fault.IsEmpty()) {
        // An entity that is a Structure gets the stack check whatever IsMobile answers; one that
        // is neither gets no check at this step.
        if (const Structure* s = dynamic_cast<const Structure*>(&entity))
            fault = StructureStackFault(*s);
        else if (entity.IsMobile())
            fault = NotInGridFault(entity);
    }
    // Each later check runs only while fault is empty. This keeps the first failure and stops
    // BlockingFault from looking up a stack outside the grid.
    if (fault.IsEmpty())
        fault = NotInsertedFault(entity);
    if (fault.IsEmpty())
        fault = BlockingFault(entity);
    if (fault.IsEmpty())
        fault = IdTakenFault(entity);
    return fault;
}

} // namespace Objects
