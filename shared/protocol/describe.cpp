#include "shared/protocol/describe.h"

#include <algorithm>
#include <memory>

#include "shared/objects/components.h"
#include "shared/objects/hangar.h"
#include "shared/objects/jobs.h"
#include "shared/objects/production.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/vehicleJob.h"

namespace Game {

namespace {

using Protocol::ConstName;

ConstName Code(std::uint8_t code)
{
    return static_cast<ConstName>(code);
}

/// A 16-bit count: negative values (no work possible) become 0xFFFF, larger ones are capped.
unsigned short Rounds(std::int32_t rounds)
{
    if (rounds < 0)
        return Protocol::MobileTask::noJob;
    return static_cast<unsigned short>(std::min<std::int32_t>(rounds, 0xFFFF));
}

unsigned short Cost(std::int32_t cost)
{
    return static_cast<unsigned short>(std::clamp<std::int32_t>(cost, 0, 0xFFFF));
}

/// The amounts above 0; the rest travel as 0.
Objects::ResourceVector Positive(const Objects::ResourceVector& v)
{
    Objects::ResourceVector positive;
    Objects::ResourceVector negative;
    v.Split(positive, negative);
    return positive;
}

void DescribeProducer(Protocol::ProducerState& out, const Objects::MobileEntityProducer& producer)
{
    out.queue.SetSize(producer.queue.Count());
    for (std::uint64_t i = 0; i < producer.queue.Count(); ++i) {
        const Objects::MobileEntityProducer::WorkItem& item = producer.queue[i];
        Protocol::ProductionTask& task = out.queue[i];
        task.id = item.id;
        if (const auto* vehicle = dynamic_cast<const Objects::Vehicle*>(item.entity.get())) {
            task.names.SetSize(2);
            task.names[0] = Code(vehicle->chassis->id);
            task.names[1] = Code(vehicle->turret->id);
        } else {
            task.names.SetSize(item.entity ? 1 : 0);
            if (item.entity)
                task.names[0] = Code(item.entity->GetTypeCode());
        }
    }
    out.productionDone = static_cast<unsigned int>(std::max(producer.productionDone, 0));
    out.gatheringPoint = producer.gatheringPoint;
}

void DescribeTower(Protocol::TowerState& out, const Objects::Tower& tower)
{
    const std::uint64_t n = tower.attackQueue.Count();
    out.targets.SetSize(n);
    for (std::uint64_t i = 0; i < n; ++i)
        out.targets[i] = tower.attackQueue[i].target;
    out.attackActionLeft = tower.attackActions;
}

void DescribeMine(Protocol::MineState& out, const Objects::Mine& mine)
{
    Objects::ResourceVector yields;
    yields[Objects::Fuel] = mine.fuelYield;
    yields[Objects::Minerals] = mine.mineralYield;
    yields[Objects::Uranium] = mine.uraniumYield;
    out.yields = Positive(yields);
    out.operational = mine.IsOperational();
}

/// The job's two state flags (promise 4).
unsigned char JobFlags(const Objects::VehicleJob::BaseJob& job)
{
    return static_cast<unsigned char>((job.movesPerformer ? Protocol::MobileTask::movesPerformer : 0) |
                                      (job.WakesPerformer() ? Protocol::MobileTask::wakesPerformer : 0));
}

/// What the job makes: a construction the type it builds; the other jobs make nothing.
ConstName Product(const Objects::VehicleJob::BaseJob& job)
{
    const auto* construct = dynamic_cast<const Objects::VehicleJob::Construct*>(&job);
    return construct && construct->prototype ? Code(construct->prototype->GetTypeCode()) : ConstName::None;
}

/// The task at position index of performer's queue, starting from start (where the tasks
/// before it leave the performer).
void DescribeTask(Protocol::MobileTask& out, const Objects::MobileEntity::Task& task,
                  const Objects::MobileEntity& performer, const Objects::MobileEntity::Cell& start, std::uint64_t index)
{
    out.type = static_cast<unsigned char>(task.type);
    out.parameter = static_cast<unsigned char>(task.subtype);
    out.focus.SetSize(task.focus.Count());
    for (std::uint64_t i = 0; i < task.focus.Count(); ++i)
        out.focus[i] = task.focus[i].cell;
    out.name = Package::NetString<256>(Package::sanitise, task.name);
    if (!task.job) {
        out.jobFlags = 0;
        out.roundsToJobCompletion = Protocol::MobileTask::noJob;
        out.resourceCostLeft = 0;
        out.cells.SetSize(0);
        out.product = ConstName::None;
        return;
    }
    const Objects::VehicleJob::BaseJob& job = *task.job;
    out.jobFlags = JobFlags(job);
    if (const auto* sequence = dynamic_cast<const Objects::VehicleJob::Sequence*>(&job)) {
        // What is left of the line from where the tasks before it leave the performer, not
        // counting the steps already queued before it.
        std::uint16_t rounds = 0;
        std::uint16_t cost = 0;
        sequence->EstimateRoundsAndCost(performer, start, index, rounds, cost);
        out.roundsToJobCompletion = rounds;
        out.resourceCostLeft = cost;
    } else {
        out.roundsToJobCompletion = Rounds(job.roundsToJobCompletion);
        out.resourceCostLeft = Cost(job.resourceCostLeft);
    }
    out.cells.SetSize(task.path.Count());
    for (std::uint64_t i = 0; i < task.path.Count(); ++i)
        out.cells[i] = task.path[i].cell;
    out.product = Product(job);
}

/// Where the performer stands after task, having stood at start before it: the last step of
/// the task's route when it has one (a move, or a job that takes the performer along a path).
Objects::MobileEntity::Cell EndOf(const Objects::MobileEntity::Task& task, const Objects::MobileEntity::Cell& start)
{
    const bool routed = task.type == Objects::MobileEntity::Task::Move ||
        (task.type == Objects::MobileEntity::Task::Job && task.job);
    return routed && task.path.IsNotEmpty() ? task.path[task.path.Count() - 1].cell : start;
}

/// The producer part of a unit that builds units, or null. The question does not change the
/// unit; the object model asks it of a mutable entity only.
const Objects::MobileEntityProducer* ProducerOf(const Objects::MobileEntity& entity)
{
    return const_cast<Objects::MobileEntity&>(entity).AsMobileEntityProducer();
}

} // namespace

void DescribeEntity(Protocol::EntityState& out, const Objects::WorldEntity& entity, bool ownerView,
                    const Protocol::Timestamp& timestamp, std::uint32_t changeFlags)
{
    out.timestamp = timestamp;
    out.id = entity.id;
    if (changeFlags & Objects::ChangeFlag::Moved)
        out.location = entity.location;
    else
        out.location = Grid::LCellIdI::Invalid;
    // Promise 6: an entity destroyed this round may still be listed when its state goes out.
    out.health = std::max(entity.health, 0);
    out.empDamageLevel = std::max(entity.empDamageLevel, 0);
    out.flags = !ownerView ? 0
                           : static_cast<unsigned char>((entity.unstable ? Protocol::EntityState::unstable : 0) |
                                                        (entity.sleeping ? Protocol::EntityState::sleeping : 0));
}

void DescribeStructure(Protocol::StructureState& out, const Objects::Structure& structure, bool ownerView,
                       const Protocol::Timestamp& timestamp, std::uint32_t changeFlags)
{
    const auto* working = dynamic_cast<const Objects::WorkingStructure*>(&structure);
    out.enabled = !working || working->isEnabled ? 1 : 0;
    out.stored = Objects::ResourceVector{};
    out.kind.state = Protocol::StructureState::none;
    if (ownerView && working) {
        Objects::ResourceVector flow;
        Objects::ResourceVector storage;
        Objects::ResourceVector capacity;
        working->GetResourceFlow(flow, storage, capacity);
        out.stored = Positive(flow);
        // The last kind that applies wins: producer, tower, Nexus port, mine.
        if (const auto* plant = dynamic_cast<const Objects::VehiclePlant*>(working))
            DescribeProducer(out.kind.Select<Protocol::StructureState::producer>(), *plant);
        else if (const auto* tower = dynamic_cast<const Objects::Tower*>(working))
            DescribeTower(out.kind.Select<Protocol::StructureState::tower>(), *tower);
        else if (const auto* port = dynamic_cast<const Objects::NexusPort*>(working))
            out.kind.Select<Protocol::StructureState::nexusPort>() = port->controlCountdown;
        else if (const auto* mine = dynamic_cast<const Objects::Mine*>(working))
            DescribeMine(out.kind.Select<Protocol::StructureState::mine>(), *mine);
    }
    DescribeEntity(out.state, structure, ownerView, timestamp, changeFlags);
}

void DescribeMobileEntity(Protocol::MobileState& out, const Objects::MobileEntity& entity, bool ownerView,
                          const Protocol::Timestamp& timestamp, std::uint32_t changeFlags)
{
    const bool actions = ownerView || Objects::GetRuleValues().exposeActionLeftToHostileFactions;
    out.attackActionLeft = actions ? entity.attackActionLeft : 0.0f;
    out.movementActionLeft = actions ? entity.movementActionLeft : 0.0f;
    out.flags = ownerView && entity.automated ? Protocol::MobileState::automated : 0;
    out.ownerPart.state = 0;
    if (ownerView) {
        Protocol::MyMobileEntity& own = out.ownerPart.Select<1>();
        own.constructionRoundCounter = static_cast<unsigned short>(entity.constructionRoundCounter & 0xFFFF);
        // A queue whose clear is pending reads as empty.
        const std::uint64_t n = entity.HasTasks() ? entity.myTasks.Count() : 0;
        own.tasks.SetSize(n);
        Objects::MobileEntity::Cell start = entity.location;
        for (std::uint64_t i = 0; i < n; ++i) {
            DescribeTask(own.tasks[i], entity.myTasks[i], entity, start, i);
            start = EndOf(entity.myTasks[i], start);
        }
        own.container.state = 0;
        if (const std::shared_ptr<Objects::Hangar> hangar = entity.storedIn.lock())
            own.container.Select<1>() = hangar->ToEntity().id;
        own.production.state = 0;
        if (const Objects::MobileEntityProducer* producer = ProducerOf(entity))
            DescribeProducer(own.production.Select<1>(), *producer);
    }
    DescribeEntity(out.state, entity, ownerView, timestamp, changeFlags);
    // The owner's attention flag: also a unit whose finished job waits for its next move with
    // nothing queued, and a unit with a finished product.
    if (ownerView && ((!entity.HasTasks() && entity.onMoveJob) || entity.HasProductReady()))
        out.state.flags = static_cast<unsigned char>(out.state.flags.value | Protocol::EntityState::unstable);
}

void DescribeNewMobileEntity(Protocol::NewMobileEntity& out, const Objects::MobileEntity& entity, bool ownerView,
                             const Protocol::Timestamp& timestamp)
{
    if (const auto* vehicle = dynamic_cast<const Objects::Vehicle*>(&entity)) {
        out.type = Code(vehicle->chassis->id);
        out.tool = Code(vehicle->turret->id);
    } else {
        out.type = Code(entity.GetTypeCode());
        out.tool = ConstName::None;
    }
    out.owner = entity.owner ? entity.owner->GetID() : TUniqueID{};
    DescribeMobileEntity(out.state, entity, ownerView, timestamp, allChanges);
}

} // namespace Game
