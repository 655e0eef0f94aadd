// idMap.h - the entity registry: every entity in the world, and every unit kept in a hangar, by
// its id.
//
// The registry keeps its entities alive. An entity enters it when it is inserted into the world
// or registered straight into storage, and leaves it on every removal except the entry into
// storage, so a unit in a hangar stays registered. Only the insertion and removal code changes it;
// only the scene flush clears it.
//
// Invariants (those of the core hash table, which the registry is):
//   1. Keys hash with TUniqueID::Hash, never by address: the table's layout, and every walk over
//      it, is the same in every run with the same ids.
//   2. Capacity starts at 4; before an insertion it doubles when count + 1 >= 0.8 x capacity;
//      after a removal it halves when count < 0.2 x capacity and capacity > 4.
//   3. Entering an id that is present fails and keeps the entity already there.
//   4. The table is built on first use, never during static initialisation; Clear returns it to
//      its first capacity.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "include/container/hashtable.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {

class WorldEntity;

/// The registry of entities by id.
class EntityRegistry {
public:
    /// Ids to shared entities; ids copy as bytes, references travel by swapping.
    using Table = GenericHashTable<TUniqueID, std::shared_ptr<WorldEntity>, StdHash, Strategy::Primitive, Strategy::Swap>;

    constexpr EntityRegistry() = default;
    EntityRegistry(const EntityRegistry&) = delete;
    EntityRegistry& operator=(const EntityRegistry&) = delete;

    /// The entity registered with id, or an empty reference.
    std::shared_ptr<WorldEntity> Get(const TUniqueID& id);
    /// Registers entity under id; false (and nothing changed) when id is present (invariant 3).
    bool SetNew(const TUniqueID& id, const std::shared_ptr<WorldEntity>& entity);
    /// Releases the entity of id; false when id is absent.
    bool Unset(const TUniqueID& id);
    /// id is registered.
    bool Contains(const TUniqueID& id);
    /// Empties the table and returns it to its first capacity.
    void Clear();

    std::uint64_t Count();    ///< registered entities
    std::uint64_t Capacity(); ///< slots of the table

    /// The table itself, for walks in storage order.
    Table& GetTable();

private:
    std::unique_ptr<Table> table; ///< built on first use (invariant 4)
};

/// The process's entity registry.
extern EntityRegistry idMap;

/// The registered entity with that id, or an empty reference (an id from a file or a client that
/// names no entity: the caller reports it).
std::shared_ptr<WorldEntity> GetEntity(const TUniqueID& id);

} // namespace Objects
