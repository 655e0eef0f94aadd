// compound.cpp - the compound's member lists and the faction's resource change (see compound.h).
//
// The member-stock operations below see no member shares yet: the working structures that carry
// them belong to the economy, which replaces these bodies. Until then nothing is held by the
// members, so Withdraw takes nothing, SumStorageOf is 0 and ChangeStorage settles nothing.
#include "shared/objects/compound.h"

#include "shared/objects/worldEntity.h"

namespace Objects {

void Compound::Add(const std::shared_ptr<WorldEntity>& structure)
{
    allStructures.push_back(structure);
    if (structure && structure->IsWorkingStructure())
        workingStructures.push_back(structure);
}

void Compound::ClearMembers()
{
    workingStructures.clear();
    allStructures.clear();
}

void Compound::Withdraw(ResourceVector&) {}

void Compound::ChangeStorage(ResourceVector&, float&) {}

std::int32_t Compound::SumStorageOf(ResourceWithoutMunition) const
{
    return 0;
}

void Compound::ChangeResource(Compound& compound, float& time, ResourceWithoutMunition resource, std::int32_t delta)
{
    if (delta < 0) {
        ResourceVector need = ResourceVector::Single(resource, -delta);
        compound.Withdraw(need);
        if (need[resource] == 0)
            return; // the member shares covered all of it
        ResourceVector charge = ResourceVector::Single(resource, -need[resource]);
        compound.ChangeStorage(charge, time);
        return;
    }
    ResourceVector income = delta > 0 ? ResourceVector::Single(resource, delta) : ResourceVector{};
    compound.ChangeStorage(income, time);
}

} // namespace Objects
