// idMap.cpp - the entity registry (see idMap.h).
#include "shared/objects/idMap.h"

#include "shared/objects/worldEntity.h"

namespace Objects {

// Forwards each registry operation to one hash table that GetTable creates on demand, so even a
// query such as Count may allocate it. constinit makes the compiler reject dynamic initialisation
// of the global, so its order against other static objects does not matter.
constinit EntityRegistry idMap;

EntityRegistry::Table& EntityRegistry::GetTable()
{
    if (!table)
        table = std::make_unique<Table>();
    return *table;
}

std::shared_ptr<WorldEntity> EntityRegistry::Get(const TUniqueID& id)
{
    // An absent id gives a null pointer. For a present one the shared_ptr is copied out, so the
    // caller's share outlasts a later Unset.
    const std::shared_ptr<WorldEntity>* entity = GetTable().QueryPointer(id);
    return entity ? *entity : std::shared_ptr<WorldEntity>();
}

bool EntityRegistry::SetNew(const TUniqueID& id, const std::shared_ptr<WorldEntity>& entity)
{
    return GetTable().SetNew(id, entity);
}

bool EntityRegistry::Unset(const TUniqueID& id)
{
    return GetTable().Unset(id);
}

bool EntityRegistry::Contains(const TUniqueID& id)
{
    return GetTable().Contains(id);
}

void EntityRegistry::Clear()
{
    GetTable().Clear();
}

std::uint64_t EntityRegistry::Count()
{
    return GetTable().Count();
}

std::uint64_t EntityRegistry::Capacity()
{
    return GetTable().Capacity();
}

std::shared_ptr<WorldEntity> GetEntity(const TUniqueID& id)
{
    return idMap.Get(id);
}

} // namespace Objects
