// entities.h - received records become mirrored entities: spawning an entity of a received type
// with a received id, putting it into the world, moving it to a received location, applying a
// received EMP level, and the client's picture of a plant's production queue.
//
// Promises:
//   1. The spawns refuse, through WireCheck with nothing made, what the server may not send: an
//      unknown chassis, tool, prototype or structure type ("Type not found for construction
//      #<code>"), a location that is no coarse cell, and, with the place flag, an id already
//      registered or a grid slot (vehicle or structure) already taken. Without the place flag nothing is registered anywhere: the animation places
//      the entity later.
//   2. Relocate to the current location changes and logs nothing. Otherwise the unit's own sight
//      (only when isOwnedByMe) and its vehicle-grid slot move with it; location and
//      preAnimationLocation become the new cell.
//   3. SetEmpLevel re-registers the sight of an own entity around the change only with
//      updateSight; an unchanged level changes nothing.
//   4. AppendTask: rounds = ceil(max(0, remaining) / rate), remaining = cost - progress for the
//      first order of an empty queue and cost otherwise; a later order's offset adds the last
//      order's. A queue item with an unknown chassis, tool or prototype is refused (WireCheck).
//   5. A spawned Vehicle Plant is a MirrorPlant, whose producer picture the received states fill.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/string/str_class.h"
#include "shared/objects/components.h"
#include "shared/objects/structure.h"
#include "shared/objects/structures.h"
#include "shared/objects/worldEntity.h"

namespace Client {

using Cell = GridSetup<5>::CellIdI;
using EntityPtr = std::shared_ptr<Objects::WorldEntity>;

/// A vehicle when tool is not 0, else a non-vehicle mobile entity of type code typeOrChassis.
EntityPtr SpawnMobileEntity(const std::shared_ptr<Objects::Faction>& owner, const TUniqueID& id, const Cell& location,
                            std::uint8_t typeOrChassis, std::uint8_t tool, bool place, bool own);
EntityPtr SpawnVehicle(const std::shared_ptr<Objects::Faction>& owner, const TUniqueID& id, const Cell& location,
                       std::uint8_t chassis, std::uint8_t tool, bool place, bool own);
EntityPtr SpawnNonVehicleMobile(const std::shared_ptr<Objects::Faction>& owner, const TUniqueID& id,
                                const Cell& location, std::uint8_t type, bool place, bool own);
/// A structure of the type code with full health; null for an unknown type (promise 1).
EntityPtr SpawnStructure(const std::shared_ptr<Objects::Faction>& owner, const TUniqueID& id, const Cell& location,
                         std::uint8_t type, bool place, bool own);

/// Registers a spawned vehicle: into the grid, health kept.
void Place(const EntityPtr& vehicle);
/// Registers a spawned mobile entity, into the grid as asked, with full health.
void PlaceMobileEntity(const EntityPtr& unit, bool intoGrid);
/// Registers a spawned structure.
void PlaceStructure(const EntityPtr& structure);

/// Moves a mirrored mobile entity (promise 2); false, refused through WireCheck with nothing
/// changed, for a cell that is no coarse cell or whose vehicle slot another vehicle holds.
bool Relocate(Objects::WorldEntity& unit, const Cell& location, bool recompute);
/// Sets the EMP level (promise 3).
void SetEmpLevel(Objects::WorldEntity& entity, std::uint32_t level, bool updateSight);

/// The client's picture of a plant's production queue.
struct ProducerMirror {
    struct WorkItem {
        TUniqueID id;                 ///< the order
        StringTemplate<char> name;    ///< the unit's type name
        std::int32_t cost = 0;
        std::int32_t finishOffset = 0; ///< rounds from now until done, the orders before it included
        const Objects::Component::VehicleBase* chassis = nullptr;
        std::shared_ptr<Objects::Structure> prototype; ///< a non-vehicle order's prototype
    };

    /// Appends an order (promise 4); false when refused.
    bool AppendTask(const TUniqueID& order, std::uint8_t typeOrChassis, std::uint8_t tool);

    Cell deployCell = Cell::Invalid;
    std::vector<WorkItem> queue;
    std::uint32_t rate = 10;     ///< production points per round
    std::int32_t progress = 0;   ///< points spent on the head order
    std::int32_t headRounds = 0; ///< rounds the head order needs
};

/// The client's vehicle plant: the shared plant with the client's picture of its queue. Spawns
/// of the Vehicle Plant's type code make one.
class MirrorPlant : public Objects::VehiclePlant {
public:
    /// The producer picture as a new plant has it (no deploy cell, empty queue, rate 10); the
    /// plants' chassis list must not be empty (a fatal assertion): its first chassis is selected.
    MirrorPlant(const std::shared_ptr<Objects::Faction>& owner, const Cell& location);
    /// A new mirrored plant, so a copy of the prototype's kind stays one.
    std::shared_ptr<Objects::WorldEntity> Instantiate(const std::shared_ptr<Objects::Faction>& newOwner,
                                                      const Cell& at, float time) const override;

    ProducerMirror producer;
    const Objects::Component::VehicleBase* chassis = nullptr; ///< the selected chassis
};

/// The client's production picture of a mirrored plant; null for any other entity.
ProducerMirror* MirroredProducer(Objects::WorldEntity& entity);

/// The chassis / tool of the catalogue lists with that id, or null.
const Objects::Component::VehicleBase* FindChassisByID(std::uint8_t id);
const Objects::Component::Turret* FindToolByID(std::uint8_t id);

} // namespace Client
