// production.h - the production queue of an entity that builds mobile units (the Vehicle
// Plant): what is queued, how each round pays for the head item, how a finished unit leaves the
// queue and is put into the world, and how queued items are dropped.
//
// The producer is a part of its entity (the plant derives from it and answers
// AsMobileEntityProducer with it); every operation that needs the entity finds it as the world
// entity that carries the producer.
//
// Promises:
//   1. EnqueueProductionOf takes any number of items: it is the road of internal callers and of
//      the round journal's replay. The limit of maxQueueLength items for orders is
//      CheckQueueLimit, which the order receivers and the journal apply before they queue;
//      EnqueueProductionOfVehicle applies it itself.
//   2. An item inserted at position 0 becomes the head and takes over the paid amount
//      (productionDone) of the head it displaces; the displaced item waits with nothing paid.
//   3. A finished unit leaves the queue only when the cell it is to stand on has been checked
//      (CanDeployAt) first: a deployment that cannot be placed is refused with a NonFatalError
//      line and the product stays queued, finished. Nothing here asserts on a cell.
//   4. AbortConstruction of an id that is not queued answers false and changes nothing.
//
// Invariants:
//   1. roundsLeft is ProductionRounds (head, true) after every change of the queue or of
//      productionDone, and 0 while the queue is empty.
//   2. productionDone counts towards the head item only; it is 0 after the head is completed or
//      aborted.
//   3. Every change of the queue sets change flag 0x8 of the entity; of the gathering point 0x80.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "include/container/buffer.h"
#include "shared/grid/grid_setup.h"
#include "shared/objects/components.h"
#include "shared/objects/resources.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {

class WorldEntity;
class MobileEntity;
enum class MobilePlacementResult : std::int32_t;

/// The queue and rules of building mobile units; a part of the entity that builds them.
class MobileEntityProducer {
public:
    using Cell = GridSetup<5>::CellIdI;

    /// One queued unit.
    struct WorkItem {
        TUniqueID id;                        ///< fresh when queued; the journal names items by it
        std::shared_ptr<WorldEntity> entity; ///< the complete unit, not yet in the world
    };

    static constexpr std::uint64_t maxQueueLength = 16; ///< the limit of orders (promise 1)

    // ---- the entity's answers, in order (no virtual destructor: the entity owns the part) ----
    /// 1. The queue became empty (time in/out).
    virtual void OnQueueEmpty(float& time) = 0;
    /// 2. An order filled the queue.
    virtual void OnQueueFilled(float time) = 0;
    /// 3. May this entity be produced here?
    virtual bool CanProduce(const std::shared_ptr<WorldEntity>& entity) const = 0;

    // ---- queueing ----
    /// Queues entity at min(position, queue length) (promise 2); null, logged, when CanProduce
    /// refuses it. Unlimited (promise 1).
    WorkItem* EnqueueProductionOf(const std::shared_ptr<WorldEntity>& entity, std::uint64_t position);
    /// A vehicle order: a new vehicle of chassis and tool at the end of the queue; null when the
    /// queue is full, a part is missing or the owner may not have another such unit (logged).
    WorkItem* EnqueueProductionOfVehicle(const Component::VehicleBase* chassis, const Component::Turret* tool);
    /// The order limit: false, logged "Max queue length (16) reached", when the queue already
    /// holds maxQueueLength items (promise 1).
    bool CheckQueueLimit() const;

    // ---- the round ----
    /// One round of payment for the head item, Minerals taken from flow; a finished head is
    /// deployed at once when a gathering point is set, and sent there.
    void Tick(ResourceVector& flow, float& time);

    // ---- deployment ----
    /// Takes the finished head out of the queue with full health; the caller places and inserts
    /// it. Empty (logged) when the owner may not have another such unit.
    std::shared_ptr<WorldEntity> CompleteProduction(float& time);
    /// Deploys the finished head on one of its deploy choices picked at random; empty when
    /// nothing is finished, the owner may not have it or no cell takes it (promise 3).
    std::shared_ptr<WorldEntity> SpawnFinishedProductionAnywhere(float& time);
    /// Could the finished head stand on cell once completed? Logs "Failed to position
    /// non-constructed at " + cell as a NonFatalError when not (promise 3).
    bool CheckDeployCell(const Cell& cell);
    /// Completes the finished head and places it on cell at time 0, inserting it unless a store
    /// took it in (result EnteredStructure); empty when the cell cannot take it or the owner may
    /// not have it, with the product still queued (promise 3). The caller refreshes the compound.
    std::shared_ptr<WorldEntity> DeployFinishedAt(const Cell& cell, float& time, MobilePlacementResult& result);

    // ---- changes ----
    /// Drops the item with id (promise 4).
    bool AbortConstruction(const TUniqueID& id);
    /// Sets the gathering point, or unsets it when it is already cell.
    void SetGatheringPoint(const Cell& cell);

    // ---- questions ----
    /// The head item's unit, or empty.
    std::shared_ptr<WorldEntity> GetHeadEntity() const;
    /// Rounds still needed for entity: ceil(max(0, cost - paid) / productionRate), with paid
    /// productionDone for the head (isHead) and 0 otherwise.
    std::int32_t ProductionRounds(const WorldEntity& entity, bool isHead) const;
    /// The head item is fully paid.
    bool HeadIsFinished() const;

    // ---- fields, in order ----
    Cell gatheringPoint = Cell::Invalid; ///< where finished units go; the invalid cell: none
    Container::BasicBuffer<WorkItem, Strategy::Copy> queue; ///< head first
    std::uint32_t productionRate = 10; ///< cost units paid per round
    std::int32_t productionDone = 0;   ///< cost units paid for the head item (invariant 2)
    std::int32_t roundsLeft = 0;       ///< invariant 1

protected:
    MobileEntityProducer() = default;
    ~MobileEntityProducer() = default;
    MobileEntityProducer(const MobileEntityProducer&) = delete;
    MobileEntityProducer& operator=(const MobileEntityProducer&) = delete;

private:
    /// The entity that carries the producer; asserted to exist.
    WorldEntity& Parent(const char* function);
    /// Inserts item at index p, later items moving back.
    void InsertAt(std::uint64_t p, const WorkItem& item);
    /// Removes the item at index p and refreshes roundsLeft; an emptied queue calls OnQueueEmpty.
    void RemoveAt(std::uint64_t p, float& time);
};

/// Would unit, completed with full health, stand on cell when placed there from outside the
/// world? The same tests as the vehicle's placement: a clear cell without another vehicle, and
/// footing after the fall its chassis allows.
bool CanDeployAt(const WorldEntity& unit, const GridSetup<5>::CellIdI& cell);

} // namespace Objects
