// execute.cpp - what each event kind does to the world, and the two execution wrappers.
#include <optional>
#include <string>
#include <vector>

#include "include/except/assert.h"
#include "include/string/cli/interpreter.h"
#include "server/sessionState/networkState.h"
#include "server/sessionState/empZones.h"
#include "server/journal/events.h"
#include "server/journal/partCodes.h"
#include "server/journal/round.h"
#include "server/sessionState/client.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/assembly.h"
#include "shared/objects/choice.h"
#include "shared/objects/components.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/idMap.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/insertionChecks.h"
#include "shared/objects/marker.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/production.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/vehicleJob.h"
#include "shared/objects/worldValues.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"

namespace Journal::Round {

namespace {

using Text = StringTemplate<char>;
using Logging::Severity;

// Applies journal events to the world: each Execute checks its arguments against the object model,
// then changes the settings, factions, resource coverage, markers or entities concerned. Refusals
// mostly leave through Throw as a RoundException, which the TryExecute wrappers of the faction and
// entity kinds turn into a log line and a false result. Many checks repeat conditions that the
// object model itself asserts, so they have to stay ahead of the call they guard. CreateEntity and
// NewEntityProduction both build their entity through PureEntityDescriptor::Instantiate, then
// insert it into the world or queue it with a producer.
constexpr Logging::MessageType common{Severity::Common, 0};
constexpr Logging::MessageType debug{Severity::Debug, 0};
// Both wrappers log a RoundException with this type; the 4 sets such lines apart from other
// exceptions, which they log at the same severity with 0.
constexpr Logging::MessageType refusal{Severity::NonFatalError, 4};
constexpr Logging::MessageType settingFault{Severity::NonFatalError, 0};
// Exclusive upper bound of a resource coverage index: 10891 is the last one accepted.
constexpr std::uint32_t coarseCells = 10892;

// Being noreturn, it lets the code after a check rely on the checked condition without an else or
// a return.
[[noreturn]] void Throw(const Text& text)
{
    throw RoundException(QV_HERE, text);
}

Text Name(const Objects::WorldEntity& entity)
{
    return entity.GetName();
}

// The value is widened to 64 bits first, so a one-byte type code of 65 is printed as "65" and not
// as a character.
Text Decimal(std::int64_t value)
{
    return Text(static_cast<long long>(value));
}

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

void LogAbout(const Objects::WorldEntity& entity, const Logging::MessageType& type, const Text& text)
{
    Logging::LogEntity(type, &entity, text);
}

/// A line about the faction, with its client when one plays it (the bridge then tells that
/// client alone).
void LogForFaction(const std::shared_ptr<Objects::Faction>& faction, const Logging::MessageType& type,
                   const Text& text)
{
    const std::shared_ptr<Network::Client> client = GetFactionClient(faction);
    // The lock gives null once the peer is gone, so a client without a live connection falls back
    // to the plain log, just like a faction that has no client.
    const std::shared_ptr<TCP::Peer> peer = client ? client->peer.lock() : nullptr;
    if (peer)
        Network::LogPeer(type, text, *peer);
    else
        Logging::Log(type, text);
}

/// The message of an exception, or "Unknown exception" when it carries none.
Text MessageOf(const Except::Exception& e)
{
    const char* message = e.Message();
    return message && *message ? Text(message) : Text("Unknown exception");
}

/// Keeps the session's maximum faction count at least the listed factions.
void RaiseMaxFactionCount()
{
    std::uint32_t live = 0;
    // Expired entries can remain in the list, so its size would count too many.
    for (const auto& f : Objects::factions)
        if (!f.expired())
            ++live;
    std::uint32_t& seen = Objects::GetWorldValues().maxFactionCount;
    // The maximum never falls: with 5 recorded and 3 factions living it stays 5.
    seen = std::max(seen, live);
}

/// The unit's queue may take a change: a locked queue (a task under way) is refused, since
/// changing it is a programming error of the object model.
void RequireUnlockedQueue(const Objects::MobileEntity& unit, const Text& text)
{
    if (unit.TasksAreLocked())
        Throw(text);
}

} // namespace

// The names also serve as lookup keys, since ResourceCoverageChange hands the result to
// Grid::Resource::Find. A value outside the four cases gives a placeholder text and not null, so
// callers can put the result straight into a message.
const char* ResourceName(std::int32_t resource)
{
    switch (resource) {
    case Fuel: return "Fuel";
    case Minerals: return "Minerals";
    case Energy: return "Energy";
    case Uranium: return "Uranium";
    default: return "<Invalid Enumeration Value>";
    }
}

// ---------------------------------------------------------------- wrappers

bool FactionEvent::TryExecute(const std::shared_ptr<Objects::Faction>& faction)
{
    // The RoundException handler has to come before the general one, which would otherwise take
    // refusals as well and log them with the wrong type. Nothing is rolled back here: what Execute
    // changed before it threw stays changed, which is why the event kinds check first and act
    // afterwards.
    try {
        Execute(faction);
        return true;
    } catch (const RoundException& e) {
        LogForFaction(faction, refusal, Objects::FactionName(faction.get()) + ": " + MessageOf(e));
    } catch (const Except::Exception& e) {
        Logging::Log({Severity::NonFatalError, 0}, Objects::FactionName(faction.get()) + ": " + MessageOf(e));
    }
    return false;
}

// Follows the same scheme as the faction wrapper, but ties the log line to the entity, so the
// message needs no name in front.
bool EntityEvent::TryExecute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    try {
        Execute(entity);
        return true;
    } catch (const RoundException& e) {
        Logging::LogEntity(refusal, entity.get(), MessageOf(e));
    } catch (const Except::Exception& e) {
        Logging::LogEntity({Severity::NonFatalError, 0}, entity.get(), MessageOf(e));
    }
    return false;
}

// ---------------------------------------------------------------- descriptor

PureEntityDescriptor::PureEntityDescriptor(const Objects::WorldEntity& entity)
{
    // A vehicle is recorded by two part names, the chassis in first and the turret in second;
    // anything else by its type name in first alone. Instantiate relies on this split to tell the
    // two apart.
    if (const auto* vehicle = dynamic_cast<const Objects::Vehicle*>(&entity)) {
        first = vehicle->chassis->name;
        second = vehicle->turret->name;
    } else {
        first = entity.GetTypeName();
    }
}

// Rebuilds the entity from its names without inserting it into the world, which is left to the
// caller. Structure names are tried first, so second plays no part when first names a structure;
// otherwise the pair is taken as chassis and turret. Names that fit neither end in a
// RoundException.
std::shared_ptr<Objects::WorldEntity> PureEntityDescriptor::Instantiate(const std::shared_ptr<Objects::Faction>& faction,
                                                                        const TUniqueID& id, const Cell& location) const
{
    std::shared_ptr<Objects::WorldEntity> entity;
    if (const std::shared_ptr<Objects::Structure> prototype = Objects::GetStructurePrototypeByName(first)) {
        entity = prototype->Instantiate(faction, location, 0.0f);
        // The structure prototype is not given the id, so it is set here; AssembleVehicle receives
        // it as an argument.
        entity->id = id;
    } else {
        // Assembling asserts on unknown parts: an event names them from outside the object model.
        const Text fault = Objects::VehicleNamesFault(first, second);
        if (fault.Length() > 0)
            Throw(fault);
        entity = Objects::AssembleVehicle(faction, id, location, first, second);
    }
    LogAbout(*entity, debug, "PureEntityDescriptor::Instantiate(" + id.ToString() + ")");
    return entity;
}

// ---------------------------------------------------------------- global kinds

void UpdateVariable::Execute()
{
    // Keys are folder paths from the root ("Rules/roundTimer"), wherever the console's focus is.
    const std::shared_ptr<CLI::Variable> variable =
        CLI::GetInterpreter().FindVariable(key.Length() > 0 && key[0] == '/' ? key : "/" + key);
    // An unknown key or an unsupported value is only logged, not thrown, so the caller carries on
    // as after a successful update.
    if (!variable) {
        Logging::Log(settingFault, "Unable to find variable '" + key + "' for update");
        return;
    }
    if (!variable->FromString(value))
        Logging::Log(settingFault, "Unable to update variable '" + key + "' to '" + value +
                                       "'. Supported values are " + variable->GetRangeText());
}

// Serves both new and known factions. A known one must match the event's type and keeps its sight;
// a new one gets a sight filled from the current world. Both then receive the event's token and
// are entered in the token table.
void CreateFaction::Execute()
{
    std::shared_ptr<Objects::Faction> faction = Objects::Faction::Find(id);
    if (faction) {
        // Whether a faction is the nexus is decided by comparing pointers with the single nexus
        // object, not by a stored type.
        const std::int32_t expected = faction == Objects::Faction::nexus ? Nexus : Regular;
        if (factionType != expected)
            Throw("Faction already exists. Types diverge");
    } else {
        // The nexus object must exist already: it is taken over as it is and neither created,
        // listed nor counted here.
        if (factionType == Nexus) {
            faction = Require(Objects::Faction::nexus);
        } else {
            faction = Objects::Faction::CreateServerFaction(id, Text());
            // Until the token table takes its reference below, the local pointer is what keeps the
            // new faction alive. The count follows the insertion so that it includes this faction.
            Objects::factions.push_back(faction);
            RaiseMaxFactionCount();
        }
        faction->CreateSight();
        faction->sight->knownWorld.CopyFrom(Grid::world);
    }
    // Also reached for a known faction, so a repeated event replaces its token.
    faction->accessToken = factionSecret;
    // A faction without a sight counts as having no visibility stack, and the sight is tested
    // first so that a null one is not dereferenced.
    const bool hasVisibilityStack = faction->sight && faction->sight->visibility.stacks.Count() > 0;
    if (!hasVisibilityStack)
        QV_FATAL("[f->visibility.cellStack.IsNotEmpty()] evaluates to false");
    // The table holds the new faction: the faction list keeps only a weak reference.
    Network::factionByToken().Set(factionSecret, faction);
    Game::UpdateEmpZones(0);
}

void ResourceCoverageChange::Execute()
{
    // Looking a resource up by its name asserts on unknown names (Energy and the invalid index
    // among them): the event refuses them instead.
    const char* name = ResourceName(resource);
    Grid::Resource* map = Grid::Resource::Find(name);
    if (!map)
        Throw(Text("Unknown resource '") + name + "'");
    if (stackID >= coarseCells)
        Throw("Invalid resource coverage cell " + Decimal(stackID));
    // Both checks come before this write, so a refused event leaves the coverage as it was.
    map->coverage[stackID] = newCoverage;
}

// ---------------------------------------------------------------- faction kinds

void ResourceCoverageKnowledgeLoss::Execute(const std::shared_ptr<Objects::Faction>& faction)
{
    // The index is checked even if the faction has no sight, so a bad one is refused for every
    // faction. With a good index and no sight there is nothing to forget, and the event succeeds
    // without effect.
    if (stackID >= coarseCells)
        Throw("Invalid resource coverage cell " + Decimal(stackID));
    if (faction->sight)
        faction->sight->visibility.resourceKnown[stackID] = false;
}

CreateEntity::CreateEntity(const Objects::WorldEntity& entity)
    : descriptor(entity), location(entity.location), id(entity.id)
{
    // The flag is true only for a working structure that is enabled. Vehicles and other structures
    // record false, which does no harm because Execute reads the flag for working structures
    // alone.
    const auto* working = dynamic_cast<const Objects::WorkingStructure*>(&entity);
    enable = working && working->isEnabled;
}

// Runs in a fixed order: build, check, insert, then restore the state. Up to the insertion check
// only the new object exists, so a refusal there leaves the world untouched. Mobile units are
// finished once inserted; structures also need their terrain cleared beforehand and their enabled
// state set afterwards.
void CreateEntity::Execute(const std::shared_ptr<Objects::Faction>& faction)
{
    const std::shared_ptr<Objects::WorldEntity> entity = descriptor.Instantiate(faction, id, location);
    // The insertion asserts what its pre-check answers: a taken id, a blocked or invalid place.
    const Text fault = Objects::InsertionFault(*entity);
    if (fault.Length() > 0)
        Throw(fault);
    float time = 0.0f;
    if (entity->IsMobile()) {
        Objects::InsertConstructedMobile(entity, time, false, true);
        return;
    }
    const auto structure = std::dynamic_pointer_cast<Objects::Structure>(entity);
    // The terrain is cleared ahead of the insertion, so the structure goes onto ground already
    // prepared for it.
    if (structure)
        structure->ClearTerrainForPlacement(true, time);
    Objects::InsertConstructedStructure(entity, time, false, true);
    if (const auto working = std::dynamic_pointer_cast<Objects::WorkingStructure>(entity)) {
        // The deposits are sampled after the mine has been inserted and before its enabled state
        // is applied.
        if (const auto mine = std::dynamic_pointer_cast<Objects::Mine>(entity))
            mine->operational = mine->SampleDeposits(time);
        // Applies the recorded state with force and with neither network refresh nor signal, the
        // opposite of all three options that EnableStructure uses for an order.
        working->SetEnabled(enable, time,
                            {Objects::RefreshNetwork::No, Objects::Force::Yes, Objects::SignalStructure::No});
    }
}

// Failures are thrown as DataConsistencyFault and not through Throw, so the refusal branch of
// TryExecute does not handle them.
void SpawnKelmite::Execute(const std::shared_ptr<Objects::Faction>& faction)
{
    const auto kelmites = std::dynamic_pointer_cast<Kelmites::Faction>(faction);
    // The faction's own flag and its dynamic type must both say kelmite; the cast pointer is
    // needed for the call below.
    if (!faction->IsKelmiteFaction() || !kelmites)
        throw Except::Program::DataConsistencyFault(
            QV_HERE, "Targeted faction is not a kelmite faction: '" + Objects::DescribeFaction(faction.get()) + "'");
    const Kelmites::CellIdU cell{stackID, static_cast<std::uint32_t>(layer)};
    if (!kelmites->CreateSingleKelmite(cell, 0.0f))
        throw Except::Program::DataConsistencyFault(QV_HERE, "Failed to create kelmite at specified location");
}

// The marker is created first and its reference codes are checked on the finished object. If they
// fail, the marker is destroyed again before the exception leaves, so a refused event leaves no
// marker behind.
void CreateMarker::Execute(const std::shared_ptr<Objects::Faction>& faction)
{
    // The same flag goes to the limit check and to the creation, so both judge the marker by the
    // same rule.
    const bool privileged = faction == Objects::Faction::nexus;
    // The marker store asserts its limit, a duplicate id or reference and a bad location.
    if (!faction->CanCreateMarker(privileged) ||
        !faction->IsValidMarkerConfiguration(markerID, type, reference.entity, location))
        Throw("Marker creation rejected. Invalid marker configuration");
    Objects::Marker& marker =
        faction->CreateMarker(markerID, privileged, type, reference.entity, reference.owner);
    marker.round = createdInRound;
    marker.location = location;
    // Marker types that refer to no entity skip the code check, and their codes are left out of
    // the log text.
    const bool refersToEntity = Objects::Marker::RefersToEntity(type);
    if (refersToEntity && !ValidateReference(marker)) {
        faction->DestroyMarker(markerID);
        Throw("Marker creation rejected. Invalid marker configuration");
    }
    Text text = marker.GetTypeName() + " " + markerID.ToString() + " created";
    if (refersToEntity)
        text = text + ", referencing #" + Decimal(static_cast<std::uint8_t>(reference.firstType.value)) + "-#" +
               Decimal(static_cast<std::uint8_t>(reference.secondType.value));
    LogForFaction(faction, common, text);
}

// Copies the reference into the marker and judges its two codes, b and c. With both 0 it passes; b
// alone must name a structure; c alone is refused; with both set, b must name a chassis and c a
// turret. So 7 and 0 looks for structure 7, while 0 and 2 is an unknown format. Each failure logs
// its own reason, because the exception that Execute throws afterwards has one general text.
bool CreateMarker::ValidateReference(Objects::Marker& marker) const
{
    const auto b = static_cast<std::uint8_t>(reference.firstType.value);
    const auto c = static_cast<std::uint8_t>(reference.secondType.value);
    // The fields are written before the checks, so after a false result the marker holds
    // unaccepted codes and the caller has to discard it.
    marker.referenceEntity = reference.entity;
    marker.referenceType[0] = b;
    marker.referenceType[1] = c;
    if (b != 0 && c == 0) {
        if (Objects::GetStructurePrototype(b))
            return true;
        Logging::Log(refusal, "Unknown structure type #" + Decimal(b));
        return false;
    }
    if (b == 0 && c == 0)
        return true;
    // The pair of zeros has already returned, so c is set here without a b to go with it.
    if (b == 0) {
        Logging::Log(refusal, "Unknown marker format");
        return false;
    }
    // From here on both codes are nonzero, which means a vehicle. The turret is looked up first,
    // so if both codes are unknown only the turret is reported.
    if (!TurretByCode(c)) {
        Logging::Log(refusal, "Unknown turret type #" + Decimal(c));
        return false;
    }
    if (!VehicleBaseByCode(b)) {
        Logging::Log(refusal, "Unknown base type #" + Decimal(b));
        return false;
    }
    return true;
}

// The removal itself reports whether the id was known, so no separate lookup comes before it.
void DestroyMarker::Execute(const std::shared_ptr<Objects::Faction>& faction)
{
    if (!faction->DestroyMarker(markerID))
        Throw("Marker " + markerID.ToString() + " not found for destruction");
    LogForFaction(faction, common, "Marker " + markerID.ToString() + " destroyed");
}

// ---------------------------------------------------------------- entity kinds

void ChangeAutomation::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    const auto unit = std::dynamic_pointer_cast<Objects::MobileEntity>(entity);
    if (!unit)
        Throw(Name(*entity) + ": Not a mobile entity. Cannot apply automation");
    unit->automated = automatic;
    unit->NoteChange(Objects::ChangeFlag::GatheringPoint, 0.0f); // bit 0x80: a unit's automation
    LogAbout(*entity, common, Text("Modified automation-state to ") + BoolText(automatic));
}

void ChangeSleep::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    float time = 0.0f;
    entity->SetSleeping(sleep, time, true);
}

void ChoiceIntersection::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    std::shared_ptr<Objects::WorldEntity> deployed;
    // A default id means that nothing is being deployed. An id that finds no entity ends the same
    // way, with a null pointer, and does not refuse the pick.
    if (!(entityID == TUniqueID{})) {
        deployed = Objects::GetEntity(entityID);
        if (deployed && !deployed->IsMobile())
            deployed.reset(); // only units are deployed: the pick goes on as one without
    }
    // Captures by reference, so the message names the unit as it stands after the filtering above.
    // Throw does not return, so no check below needs a return after calling this.
    const auto refuse = [&] {
        Throw("Unable to handle choice intersection of " + Name(*entity) + " with " + location.ToString() +
              " in mode " + Decimal(directMode) + ", while deploying " + (deployed ? Name(*deployed) : Text()));
    };
    // The rules read the mode in 16 bits: a wider one names no mode they know.
    if (directMode < 0 || directMode > 0xFFFF)
        refuse();
    // IsMobile has to be tested first, because the static_cast is valid only for a mobile entity.
    if (entity->IsMobile() && static_cast<const Objects::MobileEntity&>(*entity).TasksAreLocked())
        refuse(); // a unit's pick queues a job, which a queue under way would assert on
    // The range check above keeps this cast exact; without it a mode of 65537 would arrive as 1.
    if (!Objects::ProcessChoiceIntersection(entity, location, static_cast<std::uint16_t>(directMode), deployed))
        refuse();
}

void DirectToCommand::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    const Text refusedText = "Unable to direct " + Name(*entity) + " to destination";
    // Only mobile entities have a task queue to be locked; others go straight to DirectTo, whose
    // result decides.
    if (const auto* unit = dynamic_cast<const Objects::MobileEntity*>(entity.get()))
        RequireUnlockedQueue(*unit, refusedText);
    if (!entity->DirectTo(directMode, ArrayRef<Cell>(waypoints.pointer(), waypoints.Count()), detailedPath, leftClick))
        Throw(refusedText);
}

// Rebuilds a job from its stored bytes: the code selects a prototype, the prototype yields a blank
// job of its kind, and the payload fills that in. The job is then prepared for the unit and
// registered with it. The payload is therefore read according to the job kind named by
// mobileTaskJob, and the two must belong together.
void JobCommand::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    const auto unit = std::dynamic_pointer_cast<Objects::MobileEntity>(entity);
    if (!unit)
        Throw("Trying to assign job to non-mobile entity " + Name(*entity));
    const auto code = static_cast<Objects::ConstName>(mobileTaskJob);
    const std::shared_ptr<Objects::VehicleJob::BaseJob> prototype = Objects::VehicleJob::FindJobPrototype(code);
    if (!prototype)
        Throw("Unable to find job " + Objects::ConstNameText(code));
    // The payload is read into a fresh job, so the shared prototype keeps its own state.
    const std::shared_ptr<Objects::VehicleJob::BaseJob> job = prototype->CreateBlank();
    if (!DeserializeFromMemory(*job, jobPayload.pointer(), static_cast<ISerializable::serial_size_t>(jobPayload.Count()),
                               false)) {
        const Text text = "DeserializeFromMemory(*job,this->jobPayload.pointer(),(serial_size_t)jobPayload.size(),"
                          "false) (with job->GetName()='" +
                          job->GetName() + "' and jobPayload.size()='" + Decimal(jobPayload.Count()) +
                          "') evaluates to false";
        QV_FATAL(text.c_str());
        return;
    }
    // Tested before Prepare, so a busy unit is not handed a job that will be refused.
    RequireUnlockedQueue(*unit, "Trying to assign job to busy entity " + Name(*entity));
    job->Prepare(*unit);
    // Cell::Invalid stands for an order without a focus and is passed on as an empty optional, not
    // as a cell.
    std::optional<Cell> focus;
    if (mobileTaskFocus != Cell::Invalid)
        focus = mobileTaskFocus;
    unit->RegisterNewJob(job, focus);
}

void NewEntityProduction::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    Objects::MobileEntityProducer* producer = entity->AsMobileEntityProducer();
    if (!producer)
        Throw("Trying to assign production task to non-producer entity " + Name(*entity));
    // The cell is only a filler: the unit is not inserted into the world here, just handed to the
    // producer.
    const std::shared_ptr<Objects::WorldEntity> unit = descriptor.Instantiate(entity->owner, entityID, Cell{0, 0});
    // Instantiate builds structures just as readily, so a descriptor that names one has to be
    // stopped before it reaches the production queue.
    if (!unit->IsMobile())
        Throw("Expected mobile entity being produced by " + Name(*entity) + ", but got " + Name(*unit));
    // -1 (and every other negative position) reads as the end of the queue.
    Objects::MobileEntityProducer::WorkItem* item =
        producer->EnqueueProductionOf(unit, static_cast<std::uint64_t>(mobileProducerProductionTaskAt));
    if (!item)
        Throw("Failed to enqueue production task");
    // The queue entry takes the event's id, because DropEntityProduction and ConstructionAbort
    // name the task by it later.
    item->id = taskID;
    const auto working = std::dynamic_pointer_cast<Objects::WorkingStructure>(entity);
    // A new order switches a disabled producer on. The result is not checked, so the task stays
    // queued even if enabling fails.
    if (working && !working->isEnabled) {
        float time = 0.0f;
        working->SetEnabled(true, time, {Objects::RefreshNetwork::Yes, Objects::Force::No, Objects::SignalStructure::Yes});
    }
}

// Removes the task through the same AbortConstruction call as ConstructionAbort, but writes no log
// line on success.
void DropEntityProduction::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    Objects::MobileEntityProducer* producer = entity->AsMobileEntityProducer();
    if (!producer)
        Throw("Trying to drop production task from non-producer entity " + Name(*entity));
    if (!producer->AbortConstruction(taskID))
        Throw("Failed KOto remove production task '" + taskID.ToString() + "' from " + Name(*entity));
}

void ConstructionAbort::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    Objects::MobileEntityProducer* producer = entity->AsMobileEntityProducer();
    if (!producer)
        Throw("Tried to abort construction-plant job on non-plant entity ");
    if (!producer->AbortConstruction(taskID)) {
        Text list;
        // The ids still queued are added to the message to show what could have been aborted; with
        // an empty queue the addition stays empty.
        if (producer->queue.IsNotEmpty()) {
            list = " (active jobs are";
            for (std::uint64_t i = 0; i < producer->queue.Count(); ++i)
                list = list + " " + producer->queue[i].id.ToString();
            list = list + ")";
        }
        Throw("Tried to abort non-existend construction-plant job '" + taskID.ToString() + "' on plant entity" + list);
    }
    LogAbout(*entity, common, "Aborted construction job " + taskID.ToString());
}

void EnableStructure::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    float time = 0.0f;
    // Outdated compounds are rebuilt before the switch, so that SetEnabled does not work on stale
    // ones. This happens even if the entity then turns out not to be a working structure.
    if (Objects::compoundsOutdated)
        Objects::RebuildCompounds(time);
    const auto working = std::dynamic_pointer_cast<Objects::WorkingStructure>(entity);
    if (!working)
        Throw("Cannot enable '" + Name(*entity) + "': Not a working structure");
    // Starts again from 0, whatever the rebuild did with the variable.
    time = 0.0f;
    if (!working->SetEnabled(doEnable, time,
                             {Objects::RefreshNetwork::Yes, Objects::Force::No, Objects::SignalStructure::Yes}))
        Throw("Cannot enable structure at this time");
    LogAbout(*entity, common, Text("Modified enabled-state ") + BoolText(doEnable));
}

// Every check runs before Remove, in the order dead, removal type, indestructible, fit, and the
// first one to fail decides the message.
void DestroyEntity::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    if (entity->health < 1)
        Throw(Name(*entity) + ": Unable to destroy entity. Entity already dead");
    // The removal asserts these: the event refuses them and changes nothing.
    const auto removal = static_cast<Objects::RemovalType>(type);
    // The bound is the last removal type accepted, so a type added after ChangingOwnership would
    // be refused until this line is changed.
    if (type < 0 || type > static_cast<std::int32_t>(Objects::RemovalType::ChangingOwnership))
        Throw(Name(*entity) + ": Unable to destroy entity. Invalid removal type " + Decimal(type));
    if (entity->IsIndestructible())
        Throw(Name(*entity) + ": Unable to destroy entity. Entity is indestructible");
    const bool inStorage = removal == Objects::RemovalType::DestroyedInStorage;
    const bool storing = removal == Objects::RemovalType::EnteredStorage;
    // The equality catches two mismatches at once: an inserted entity removed as
    // DestroyedInStorage, and one that is not inserted removed in any other way. Beyond that, only
    // mobile entities can enter storage, and the entity must be either mobile or a structure.
    if (entity->isInserted == inStorage || (storing && !entity->IsMobile()) ||
        (!entity->IsMobile() && !entity->IsStructure()))
        Throw(Name(*entity) + ": Unable to destroy entity. Removal type " + Objects::RemovalTypeToString(removal) +
              " does not fit the entity");
    float time = 0.0f;
    Objects::Remove(entity, removal, time, !entity->isInsertedIntoGrid, false);
    // Rebuilds at once if the loss of a structure left the compounds outdated, so that later
    // events find them current.
    if (entity->IsStructure() && Objects::compoundsOutdated)
        Objects::RebuildCompounds(time);
}

// Units keep their orders as tasks and towers as an attack queue, hence the two branches; any
// other entity is refused.
void ClearEntityCommands::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    if (const auto unit = std::dynamic_pointer_cast<Objects::MobileEntity>(entity)) {
        unit->ClearAllTasks(false, "Journal::Round::ClearEntityCommands::Execute");
        LogAbout(*entity, common, "Cleared all tasks");
        return;
    }
    if (const auto tower = std::dynamic_pointer_cast<Objects::Tower>(entity)) {
        tower->ClearAttackQueue();
        LogAbout(*entity, common, "Cleared all tasks");
        return;
    }
    Throw(Name(*entity) + ": Unable to clear commands. Incompatible entity");
}

void ClearLastEntityCommand::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    // Prepared up front because the unit and the tower branch both use it.
    const Text emptyText = Name(*entity) + ": Failed to drop last command. Queue is empty";
    if (const auto unit = std::dynamic_pointer_cast<Objects::MobileEntity>(entity)) {
        // A locked queue with a clear pending reads as empty; one without is under way.
        if (unit->TasksAreLocked() && !unit->clearOnUnlock)
            Throw(Name(*entity) + ": Failed to drop last command. Queue is locked");
        if (!unit->DropLastTask())
            Throw(emptyText);
        LogAbout(*entity, common, "Cleared last entity task");
        return;
    }
    if (const auto tower = std::dynamic_pointer_cast<Objects::Tower>(entity)) {
        // Has to come first: with an empty queue the loop below would not run and EraseFirst would
        // have nothing to erase.
        if (tower->attackQueue.IsEmpty())
            Throw(emptyText);
        // The newest attack goes: the others pass through the ring again in their order.
        std::vector<Objects::Tower::AttackTask> kept;
        // Takes out all but the newest: from A, B, C it pops A and B, C is erased, and appending A
        // and B restores their order. With a single task the loop is skipped and that task is
        // erased.
        while (tower->attackQueue.Count() > 1)
            kept.push_back(tower->attackQueue.Pop());
        tower->attackQueue.EraseFirst();
        for (const Objects::Tower::AttackTask& task : kept)
            tower->attackQueue.Append(task);
        // The queue was edited directly, so the change has to be noted here.
        tower->NoteChange(Objects::ChangeFlag::Queue, 0.0f);
        LogAbout(*entity, common, "Cleared last entity task");
        return;
    }
    Throw(Name(*entity) + ": Unable to clear last command. Incompatible entity");
}

void RestoreCoreLink::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    const auto mine = std::dynamic_pointer_cast<Objects::Mine>(entity);
    if (!mine)
        Throw("Unable to restore core link of non-mine");
    // Sampling the deposits is the whole attempt. A failure is logged but not thrown, so
    // TryExecute still returns true.
    if (mine->SampleDeposits(0.0f))
        LogAbout(*entity, common, "Core-link restored");
    else
        LogAbout(*entity, {Severity::NonFatalError, 2}, "Unable to restore Core-link");
}

} // namespace Journal::Round
