// recorders.cpp - the recorders and the strand rules.
#include "server/journal/recorders.h"

#include <typeinfo>

#include "include/except/assert.h"
#include "include/interface/serializable.h"
#include "server/journal/partCodes.h"
#include "server/journal/round.h"
#include "shared/objects/faction.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/production.h"
#include "shared/objects/structure.h"
#include "shared/objects/vehicleJob.h"
#include "shared/runtimeConfig/logging.h"

namespace Journal::Round {

namespace {

using Text = StringTemplate<char>;
using Logging::Severity;

// Turns orders and state changes into journal events and files them in the global list, a
// faction's strand or an entity's strand, all reached through the state behind current().
// Recorders that execute directly append first, so whatever Execute may record lands behind them.
// Recorders that try an event look the strand up only after TryExecute, since running it may
// create strands and move the tables. Clear, drop and destroy also edit what the strand already
// holds, leaving the round's net orders.
constexpr Logging::MessageType recordersRefusal{Severity::NonFatalError, 4};

/// Removes the events of the kinds Ts from the strand, in the order given.
template <class... Ts> void RemoveKinds(EntityStrand& strand)
{
    (strand.RemoveAllOfType(typeid(Ts)), ...);
}

} // namespace

void LogResourceCoverageChange(std::uint32_t stackID, std::int32_t resource)
{
    auto event = std::make_shared<ResourceCoverageChange>();
    event->stackID = stackID;
    event->resource = resource;
    event->newCoverage = 4; // the coverage a start base gives its cell
    current().globalEvents.Append(event);
    event->Execute();
}

void LogResourceCoverageKnowledgeLoss(const std::shared_ptr<Objects::Faction>& faction, std::uint32_t stackID)
{
    // The tests run in this order because each guards the next: no sight object, then an id past
    // the end of the table, then the flag itself. With 100 entries, ids 0 to 99 reach the flag and
    // 100 returns early.
    if (!faction->sight || stackID >= faction->sight->visibility.resourceKnown.Count() ||
        !faction->sight->visibility.resourceKnown[stackID])
        return;
    auto event = std::make_shared<ResourceCoverageKnowledgeLoss>();
    event->stackID = stackID;
    GetFactionStrand(*faction).events.Append(event);
    event->Execute(faction);
}

void LogUpdateVariable(const StringTemplate<char>& key, const StringTemplate<char>& value)
{
    auto event = std::make_shared<UpdateVariable>();
    event->key = key;
    event->value = value;
    current().globalEvents.Append(event);
}

void LogCreateFaction(const std::shared_ptr<Objects::Faction>& faction, std::int32_t factionType)
{
    // Called for its side effect: the lookup creates the strand, so the faction has one even when
    // the loop below finds no entity.
    GetFactionStrand(*faction);
    auto event = std::make_shared<CreateFaction>();
    event->factionType = factionType;
    event->factionSecret = faction->accessToken;
    event->id = faction->GetID();
    current().globalEvents.Append(event);
    // Units go in before structures. The lists hold weak pointers, so an entity that no longer
    // exists fails to lock and is passed over.
    for (const auto* list : {&faction->activeMobiles, &faction->structures})
        for (const std::weak_ptr<Objects::WorldEntity>& entry : *list)
            if (const std::shared_ptr<Objects::WorldEntity> entity = entry.lock())
                GetFactionStrand(*faction).events.Append(std::make_shared<CreateEntity>(*entity));
}

void LogFactionOnlineChange(const std::shared_ptr<Objects::Faction>& faction, bool online)
{
    CountFactionOnlineChange(*faction, online);
    EventStorage<FactionEvent>& events = GetFactionStrand(*faction).events;
    // Online, offline, online in one round leaves one event, then none, then one again. A repeated
    // online matches neither branch and leaves the strand unchanged.
    const std::int64_t last = events.FindLastOfType(typeid(FactionOnlineChange));
    if (last < 0) {
        auto event = std::make_shared<FactionOnlineChange>();
        event->online = online;
        events.Append(event);
    } else if (static_cast<const FactionOnlineChange&>(*events[last]).online != online) {
        events.EraseAt(static_cast<std::uint64_t>(last)); // the round's net change is none
    }
}

void CountFactionOnlineChange(const Objects::Faction& faction, bool online)
{
    if (faction.IsKelmiteFaction()) {
        if (online) {
            ++kelmiteFactionsOnline;
            Logging::Log({Severity::Uncommon, 0},
                         "Kelmite factions online: " + Text(static_cast<unsigned long long>(kelmiteFactionsOnline)));
        } else {
            // The counter is unsigned: lowering it from 0 would wrap to the largest 64-bit value.
            if (kelmiteFactionsOnline > 0)
                --kelmiteFactionsOnline;
            Logging::Log({Severity::Uncommon, 0}, "Kelmite faction gone offline. Remaining kelmite factions online: " +
                                                      Text(static_cast<unsigned long long>(kelmiteFactionsOnline)));
        }
    }
}

bool LogFactionEvent(const std::shared_ptr<Objects::Faction>& faction, const std::shared_ptr<FactionEvent>& event)
{
    if (!event->TryExecute(faction))
        return false;
    GetFactionStrand(*faction).events.Append(event);
    return true;
}

bool LogEntityEvent(const std::shared_ptr<Objects::WorldEntity>& entity, const std::shared_ptr<EntityEvent>& event)
{
    if (!event->TryExecute(entity))
        return false;
    // The owner is read at this point, so an event whose execution hands the entity to another
    // faction is filed under the new owner.
    GetEntityStrand(*entity).Append(event);
    return true;
}

void LogChangeAutomation(const std::shared_ptr<Objects::WorldEntity>& entity, bool automatic)
{
    auto event = std::make_shared<ChangeAutomation>();
    event->automatic = automatic;
    GetEntityStrand(*entity).Append(event);
    event->Execute(entity);
}

void LogChangeSleep(const std::shared_ptr<Objects::WorldEntity>& entity, bool sleep)
{
    auto event = std::make_shared<ChangeSleep>();
    event->sleep = sleep;
    GetEntityStrand(*entity).Append(event);
    event->Execute(entity);
}

void LogJobCommandStart(const std::shared_ptr<Objects::WorldEntity>& entity,
                        const std::shared_ptr<Objects::VehicleJob::BaseJob>& job, const Cell& focus)
{
    auto cmd = std::make_shared<JobCommand>();
    // The strand shares ownership of cmd, so the fields filled in below show in the filed event
    // too.
    GetEntityStrand(*entity).Append(cmd);
    cmd->mobileTaskJob = static_cast<std::uint32_t>(job->GetTypeCode());
    cmd->mobileTaskFocus = focus;
    // Both calls pass false, so the buffer is sized for the same serial form that is then written.
    cmd->jobPayload.SetSize(job->GetSerialSize(false));
    if (!SerializeToMemory(*job, cmd->jobPayload.pointer(),
                           static_cast<ISerializable::serial_size_t>(cmd->jobPayload.GetContentSize()), false, nullptr))
        QV_FATAL("[SerializeToMemory(job,cmd->jobPayload.pointer(),(serial_size_t)cmd->jobPayload.GetContentSize(),"
                 "false)] evaluates to false");
}

bool LogDirectToCommand(const std::shared_ptr<Objects::WorldEntity>& entity, std::int32_t directMode,
                        ArrayRef<Cell> waypoints, bool detailedPath, bool leftClick)
{
    auto event = std::make_shared<DirectToCommand>();
    event->directMode = directMode;
    event->waypoints = Array<Cell, Strategy::Primitive>(waypoints.pointer(), waypoints.Count());
    event->detailedPath = detailedPath;
    event->leftClick = leftClick;
    return LogEntityEvent(entity, event);
}

bool LogChoiceIntersection(bool execute, const std::shared_ptr<Objects::WorldEntity>& entity, const Cell& cell,
                           std::int32_t directMode, const std::shared_ptr<Objects::WorldEntity>& deployed)
{
    auto event = std::make_shared<ChoiceIntersection>();
    event->entityID = deployed ? deployed->id : TUniqueID{};
    event->directMode = directMode;
    event->location = cell;
    if (execute)
        return LogEntityEvent(entity, event);
    GetEntityStrand(*entity).Append(event);
    return true;
}

void LogClearEntityCommands(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    EntityStrand& strand = GetEntityStrand(*entity);
    // Matching is by exact type, so other events keep their order: job, sleep, move becomes sleep,
    // and the clear follows it. The clear is filed even when nothing was removed, because orders
    // of earlier rounds may still be queued.
    RemoveKinds<ClearEntityCommands, ClearLastEntityCommand, DirectToCommand, JobCommand>(strand);
    auto event = std::make_shared<ClearEntityCommands>();
    strand.Append(event);
    event->Execute(entity);
}

void RegisterDropLastEntityCommand(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    // Both positions are taken before the drop runs, and the inner scope ends the reference before
    // TryExecute can create a strand. The later of job and move wins: a job at 2 and a move at 4
    // give 4; with neither, both searches answer -1 and so does max.
    std::int64_t lastDropCommand = 0, lastCommand = 0;
    {
        const EntityStrand& strand = GetEntityStrand(*entity);
        lastDropCommand = strand.FindLastOfType(typeid(ClearLastEntityCommand));
        lastCommand = std::max(strand.FindLastOfType(typeid(JobCommand)), strand.FindLastOfType(typeid(DirectToCommand)));
    }
    auto event = std::make_shared<ClearLastEntityCommand>();
    if (!event->TryExecute(entity))
        return;
    EntityStrand& strand = GetEntityStrand(*entity); // invariant 5 of round.h
    if (lastCommand == -1) {
        strand.Append(event); // the dropped order came from an earlier round
        return;
    }
    // A drop is filed here only while the strand holds no order, so an order found beside one was
    // recorded after it. With a drop at 0 and a job at 1, the job is erased and the drop stays, as
    // it stands for an order of an earlier round.
    if (lastDropCommand != -1)
        QV_ASSERT_GT(lastCommand, lastDropCommand);
    strand.EraseAt(static_cast<std::uint64_t>(lastCommand)); // cancels this round's last order
}

bool LogDestroyEntity(const std::shared_ptr<Objects::WorldEntity>& entity, std::int32_t removalType)
{
    auto event = std::make_shared<DestroyEntity>();
    event->type = removalType;
    // The strand is edited only once the destroy has succeeded; pruning it earlier would lose the
    // recorded orders of an entity that lives on.
    if (!event->TryExecute(entity))
        return false;
    EntityStrand& strand = GetEntityStrand(*entity);
    RemoveKinds<ClearEntityCommands, ClearLastEntityCommand, DirectToCommand, JobCommand, NewEntityProduction,
                DropEntityProduction>(strand);
    strand.Append(event);
    return true;
}

void LogNewEntityProduction(const std::shared_ptr<Objects::WorldEntity>& producer, const std::uint8_t* codes,
                            std::uint64_t count)
{
    const Objects::MobileEntityProducer* interface = producer->AsMobileEntityProducer();
    if (interface && interface->queue.Count() >= Objects::MobileEntityProducer::maxQueueLength) {
        Logging::LogEntity(recordersRefusal, producer.get(), "Job denied: Max production jobs reached");
        return;
    }
    // An order carries none to four codes: one names a structure type, two a vehicle.
    enum Kind : std::uint64_t { StructureKind = 1, VehicleKind = 2 };
    // Counts other than 1 and 2 match neither branch and end in the refusal. The count also guards
    // the reads: codes[1] is touched only when two codes were given, and codes not at all for 0.
    const std::uint64_t kind = count;
    auto event = std::make_shared<NewEntityProduction>();
    event->mobileProducerProductionTaskAt = -1; // at the end of the queue
    bool producible = false;
    if (kind == StructureKind) {
        const std::shared_ptr<Objects::Structure> prototype = Objects::GetStructurePrototype(codes[0]);
        producible = prototype && prototype->IsMobile();
        if (producible)
            event->descriptor = PureEntityDescriptor(prototype->GetTypeName(), Text());
    } else if (kind == VehicleKind) {
        const Objects::Component::Turret* tool = Journal::TurretByCode(codes[1]);
        const Objects::Component::VehicleBase* chassis = Journal::VehicleBaseByCode(codes[0]);
        producible = tool && chassis;
        if (producible)
            event->descriptor = PureEntityDescriptor(chassis->name, tool->name);
    }
    if (!producible) {
        Logging::LogEntity(recordersRefusal, producer.get(), "Cannot produce that");
        return;
    }
    // Drawn before filing, so the recorded event and its execution work with the same ids.
    TUniqueID::Generate(event->taskID);
    TUniqueID::Generate(event->entityID);
    GetEntityStrand(*producer).Append(event);
    event->Execute(producer);
}

void LogCreateEntity(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    // The strand lookup below dereferences the owner, so an entity without one throws here.
    Require(entity->owner);
    GetFactionStrand(*entity->owner).events.Append(std::make_shared<CreateEntity>(*entity));
}

} // namespace Journal::Round
