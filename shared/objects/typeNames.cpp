// typeNames.cpp - unit type names by code and back (see typeNames.h).
#include "shared/objects/typeNames.h"

#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"

namespace Objects {

StringTemplate<char> TypeNameOfCode(std::uint8_t code)
{
    if (code == 0)
        return StringTemplate<char>();
    // Structure prototypes are looked up first (promise 3).
    if (const std::shared_ptr<Structure>& prototype = FindStructurePrototype(code))
        return prototype->GetTypeName();
    const Component::Catalogue& c = Component::GetCatalogue();
    for (std::uint64_t i = 0; i < c.turrets.Count(); ++i)
        if (c.turrets[i]->id == code)
            return c.turrets[i]->name;
    for (std::uint64_t i = 0; i < c.vehicleBases.Count(); ++i)
        if (c.vehicleBases[i]->id == code)
            return c.vehicleBases[i]->name;
    return StringTemplate<char>();
}

std::uint8_t TypeCodeOfName(const StringTemplate<char>& name)
{
    if (name.IsEmpty())
        return 0;
    // Structure prototypes are looked up first (promise 3).
    if (const std::shared_ptr<Structure>& prototype = FindStructurePrototypeByName(name))
        return prototype->GetTypeCode();
    if (const Component::Turret* tool = Component::FindTurret(name))
        return tool->id;
    if (const Component::VehicleBase* base = Component::FindVehicleBase(name))
        return base->id;
    return 0;
}

} // namespace Objects
