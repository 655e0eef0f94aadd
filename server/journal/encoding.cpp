// encoding.cpp - every kind's record form, the prototype table and the reference encoding (see
// encoding.h and promise 6 of events.h).
//
// Within a list, Encode appends in the order of the kind's fields as the record form gives them;
// Decode reads in the same order, so a failure leaves the fields read before it filled.
#include "server/journal/encoding.h"

#include <cstring>

#include "include/string/conversion.h"
#include "server/journal/partCodes.h"
#include "server/journal/round.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/removalType.h"
#include "shared/objects/structure.h"

namespace Journal {

// Turns journal events into flat records of named values and back. Encode spreads an event's
// fields over the record's typed lists (integers, ids, strings, 64-bit values, binaries) and
// Decode fetches them under the same names, so a name changed on one side must be changed on the
// other. Fields left out of a record are read with a default that stands for the omitted value.
// Stack, layer and marker type ranges are checked when decoding, not when encoding. The table
// declared here holds one blank event per kind and is filled by RegisterEventTypes.
EventPrototypes eventPrototypes;

namespace {

using Text = StringTemplate<char>;
using Round::Cell;
using Round::RoundException;

// The four limits are the highest values accepted, not counts: stack 10891 passes the coarse check
// and 10892 is refused.
constexpr std::uint32_t lastCoarseStack = 10891;
constexpr std::uint32_t lastFineStack = 43561;
constexpr std::uint32_t lastVoxelLayer = 31;
constexpr std::uint32_t lastMarkerType = 3;
constexpr std::uint32_t versionWithoutAttribute = 1040; ///< records from before the version was written

// Takes a long long so that an unsigned 32-bit ID above 2147483647 still appears as a positive
// number in an error text.
Text Decimal(long long value)
{
    return Text(value);
}

void AddBool(EventRecord& record, const char* name, bool value)
{
    record.integers.Add(name, value ? 1 : 0);
}

// Any value other than 0 reads as true, although AddBool writes just 0 and 1.
bool GetBool(const EventRecord& record, const TCodeLocation& where, const char* name)
{
    return record.integers.Get(where, name) != 0;
}

/// Only the main round travels, as the integer field + ".main".
void AddRound(EventRecord& record, const char* field, const RoundNumber& round)
{
    record.integers.Add(Text(field) + ".main", static_cast<std::int32_t>(round.round));
}

RoundNumber GetRound(const EventRecord& record, const TCodeLocation& where, const char* field)
{
    // The record has no sub-round, so that part stays as RoundNumber constructs it and does not
    // survive a round trip.
    RoundNumber round;
    round.round = static_cast<std::uint32_t>(record.integers.Get(where, (Text(field) + ".main").c_str()));
    return round;
}

void AddCell(EventRecord& record, const char* name, const Cell& cell)
{
    record.values64.Add(name, CellValue(cell));
}

Cell GetCell(const EventRecord& record, const TCodeLocation& where, const char* name)
{
    return CellOf(record.values64.Get(where, name));
}

/// An optional cell: written only when it is not the no-focus cell.
void AddFocus(EventRecord& record, const char* name, const Cell& cell)
{
    if (cell != Cell::Invalid)
        AddCell(record, name, cell);
}

Cell GetFocus(const EventRecord& record, const char* name)
{
    // The default is the packed no-focus cell, which CellOf unpacks again, so an absent field
    // yields the same cell that AddFocus chose to leave out.
    return CellOf(record.values64.Get(name, CellValue(Cell::Invalid)));
}

/// An optional integer: written only when it is not 0.
void AddNonZero(EventRecord& record, const char* name, std::int32_t value)
{
    if (value != 0)
        record.integers.Add(name, value);
}

void EncodeDescriptor(const Round::PureEntityDescriptor& descriptor, EventRecord& record)
{
    // A non-empty second name marks a vehicle, made of a base and a turret; otherwise the first
    // name alone is the type. The two forms use different field names, and DecodeDescriptor tells
    // them apart by that.
    if (descriptor.second.Length() > 0) {
        record.strings.Add("VehicleTurret", descriptor.second);
        record.strings.Add("VehicleBase", descriptor.first);
    } else {
        record.strings.Add("EntityType", descriptor.first);
    }
}

void DecodeDescriptor(Round::PureEntityDescriptor& descriptor, const EventRecord& record, const TCodeLocation& where)
{
    // The presence of the turret field selects the vehicle form, whatever else the record holds.
    if (const Text* turret = record.strings.Find("VehicleTurret")) {
        descriptor.second = *turret;
        descriptor.first = record.strings.Get(where, "VehicleBase");
    } else {
        descriptor.first = record.strings.Get(where, "EntityType");
        // Clears a turret left from an earlier use of the descriptor; otherwise the next
        // EncodeDescriptor would take it for a vehicle.
        descriptor.second = Text();
    }
}

// CreateFaction::Decode compares with these three names. The default text matches none of them, so
// a record that carries it is refused there.
const char* FactionTypeName(std::int32_t type)
{
    switch (type) {
    case Round::Undefined: return "Undefined";
    case Round::Regular: return "Regular";
    case Round::Nexus: return "Nexus";
    default: return "<Invalid Enumeration Value>";
    }
}

/// The stack checks of the resource and Kelmite kinds.
void RequireStack(std::uint32_t stackID, std::uint32_t last, const TCodeLocation& where)
{
    // The callers cast a signed integer to unsigned first, so a negative ID fails here as well: -1
    // arrives as 4294967295. The caller's location is passed in so that the error points to the
    // Decode that read the value.
    if (stackID > last)
        throw Except::Program::DataConsistencyFault(where, "Stack ID out of range '" + Decimal(stackID) + "'");
}

/// Registers one blank of kind T under its name.
template <class T> void Register()
{
    // T needs a default constructor and a static kindName, which is the key it is stored under.
    // The table holds the blank through a shared pointer.
    eventPrototypes.Set(T::kindName, std::make_shared<T>());
}

} // namespace

// Packs a cell into one integer, with the height in the upper 32 bits and the stack ID in the
// lower 32. Height 2 and stack 5 give 2 x 4294967296 + 5 = 8589934597.
std::uint64_t CellValue(const Cell& cell)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cell.height)) << 32) | cell.stackID;
}

// The inverse of CellValue. The first cast keeps the lower half as the stack ID; the upper half
// goes through a 32-bit unsigned value to a signed one, so 0xFFFFFFFF there becomes height -1
// again.
Cell CellOf(std::uint64_t value)
{
    return Cell{static_cast<std::uint32_t>(value), static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32))};
}

// ---------------------------------------------------------------- the table

void RegisterEventTypes()
{
    // Makes repeated calls harmless. The test is for any entry at all, so a kind put into the
    // table before the first call would keep this whole list from being registered.
    if (eventPrototypes.IsNotEmpty())
        return;
    using namespace Round;
    // A new event kind needs a line in this list to get its blank in the table.
    Register<ClearEntityCommands>();
    Register<ClearLastEntityCommand>();
    Register<DirectToCommand>();
    Register<ChoiceIntersection>();
    Register<DropEntityProduction>();
    Register<CreateEntity>();
    Register<CreateFaction>();
    Register<FactionOnlineChange>();
    Register<JobCommand>();
    Register<NewEntityProduction>();
    Register<CommitRound>();
    Register<DestroyEntity>();
    Register<EntityStateCheck>();
    Register<ChangeAutomation>();
    Register<ChangeSleep>();
    Register<UpdateVariable>();
    Register<ResourceCoverageChange>();
    Register<ResourceCoverageKnowledgeLoss>();
    Register<EnableStructure>();
    Register<CreateMarker>();
    Register<DestroyMarker>();
    Register<RestoreCoreLink>();
    Register<ConstructionAbort>();
    Register<SpawnKelmite>();
}

// ---------------------------------------------------------------- marker references

void ExportReferenceEntity(const Protocol::MarkerReferenceEntity& reference, EventRecord& record)
{
    record.ids.Add("ReferenceID", reference.entity.value);
    const auto code1 = static_cast<std::uint8_t>(reference.firstType.value);
    const auto code2 = static_cast<std::uint8_t>(reference.secondType.value);
    // Two zero codes mean that the entity's type is not given: the record then has the ID alone,
    // and ImportReferenceEntity turns the missing names back into two zeros.
    if (code1 == 0 && code2 == 0)
        return;
    // With no second code the first one is a structure's type code. It is replaced by the type
    // name, and the import looks the code up again from that name.
    if (code2 == 0) {
        const std::shared_ptr<Objects::Structure> prototype = Objects::GetStructurePrototype(code1);
        if (!prototype)
            throw RoundException(QV_HERE, "Unknown non-vehicle type #" + Decimal(code1));
        record.strings.Add("ReferenceNonVehicle", prototype->GetTypeName());
        return;
    }
    // A turret code without a base code fits neither form, so it is refused before any lookup.
    if (code1 == 0)
        throw RoundException(QV_HERE, "Unknown marker format");
    const Objects::Component::Turret* turret = TurretByCode(code2);
    if (!turret)
        throw RoundException(QV_HERE, "Unknown turret type #" + Decimal(code2));
    const Objects::Component::VehicleBase* base = VehicleBaseByCode(code1);
    if (!base)
        throw RoundException(QV_HERE, "Unknown base type #" + Decimal(code1));
    // Both lookups have succeeded by now, so a failed one leaves neither name in the record. The
    // ID added at the start does stay there.
    record.strings.Add("ReferenceTurret", turret->name);
    record.strings.Add("ReferenceBase", base->name);
}

// Reverses ExportReferenceEntity by looking at which names are present: a base name means a
// vehicle and makes the turret name required, a structure name means a building, and neither means
// no type. Base and turret are tried first, so they win if a record has both forms.
void ImportReferenceEntity(Protocol::MarkerReferenceEntity& reference, const EventRecord& record)
{
    reference.entity.value = record.ids.Get(QV_HERE, "ReferenceID");
    if (const Text* baseName = record.strings.Find("ReferenceBase")) {
        const Text& turretName = record.strings.Get(QV_HERE, "ReferenceTurret");
        const Objects::Component::VehicleBase* base = Objects::Component::FindVehicleBase(*baseName);
        const Objects::Component::Turret* turret = Objects::Component::FindTurret(turretName);
        // The codes come from the components found now under those names, not from the record.
        // Each lookup result passes through Require before it is dereferenced.
        reference.firstType.value = static_cast<Protocol::ConstName>(Require(base)->id);
        reference.secondType.value = static_cast<Protocol::ConstName>(Require(turret)->id);
    } else if (const Text* structureName = record.strings.Find("ReferenceNonVehicle")) {
        std::shared_ptr<Objects::Structure> prototype = Objects::GetStructurePrototypeByName(*structureName);
        reference.firstType.value = static_cast<Protocol::ConstName>(Require(prototype)->GetTypeCode());
        reference.secondType.value = static_cast<Protocol::ConstName>(0);
    } else {
        // Written out explicitly so that a reference object used before does not keep its old
        // codes.
        reference.firstType.value = static_cast<Protocol::ConstName>(0);
        reference.secondType.value = static_cast<Protocol::ConstName>(0);
    }
}

namespace Round {

// ---------------------------------------------------------------- global kinds

void CommitRound::Encode(EventRecord& record) const
{
    AddRound(record, "RoundNumber", roundNumber);
    record.strings.Add("EvolverName", evolverName);
    record.integers.Add("FileDataVersion", static_cast<std::int32_t>(fileDataVersion));
}

void CommitRound::Decode(const EventRecord& record)
{
    roundNumber = GetRound(record, QV_HERE, "RoundNumber");
    evolverName = record.strings.Get(QV_HERE, "EvolverName");
    // This is the one field of the kind read with a default: a record without it counts as version
    // 1040. Encode writes it every time.
    fileDataVersion = static_cast<std::uint32_t>(
        record.integers.Get("FileDataVersion", static_cast<std::int32_t>(versionWithoutAttribute)));
}

void UpdateVariable::Encode(EventRecord& record) const
{
    record.strings.Add("key", key);
    record.strings.Add("value", value);
}

void UpdateVariable::Decode(const EventRecord& record)
{
    key = record.strings.Get(QV_HERE, "key");
    value = record.strings.Get(QV_HERE, "value");
}

void CreateFaction::Encode(EventRecord& record) const
{
    record.strings.Add("FactionType", FactionTypeName(factionType));
    // Writes the bytes as hexadecimal text, two digits for each byte, which is the length Decode
    // names in its error.
    record.strings.Add("FactionSecret", Bin2Str<sizeof factionSecret.bytes>(factionSecret.bytes));
    record.ids.Add("ID", id);
}

void CreateFaction::Decode(const EventRecord& record)
{
    const Text& type = record.strings.Get(QV_HERE, "FactionType");
    if (type == "Undefined")
        factionType = Undefined;
    else if (type == "Regular")
        factionType = Regular;
    else if (type == "Nexus")
        factionType = Nexus;
    else
        throw RoundException(QV_HERE, "Unknown faction type '" + type + "'");
    const Text& secret = record.strings.Get(QV_HERE, "FactionSecret");
    // Only a ParameterFault is replaced. The new text gives just the expected and the found
    // length; a 16-byte secret, for example, would expect 32 digits. The faction type is already
    // set at this point, while the ID has not been read.
    try {
        Str2Bin(factionSecret.bytes, sizeof factionSecret.bytes, secret.c_str(), secret.Length());
    } catch (const Except::Program::ParameterFault&) {
        // The decoder's own text quotes what it read: the token stays out of every error text.
        throw Except::Program::ParameterFault(
            QV_HERE, "Unable to decode FactionSecret: " + Decimal(2 * sizeof factionSecret.bytes) +
                         " hexadecimal digits expected, " + Decimal(static_cast<long long>(secret.Length())) +
                         " characters found");
    }
    id = record.ids.Get(QV_HERE, "ID");
}

void ResourceCoverageChange::Encode(EventRecord& record) const
{
    record.integers.Add("StackID", static_cast<std::int32_t>(stackID));
    record.integers.Add("NewCoverage", newCoverage);
    // The resource travels by name, not by number; Decode searches for the number again.
    record.strings.Add("Resource", ResourceName(resource));
}

void ResourceCoverageChange::Decode(const EventRecord& record)
{
    stackID = static_cast<std::uint32_t>(record.integers.Get(QV_HERE, "StackID"));
    const Text& name = record.strings.Get(QV_HERE, "Resource");
    // -1 stands for not found. The loop tries each number from Fuel to Uranium, both included, and
    // so needs those values to be consecutive and not negative.
    resource = -1;
    for (std::int32_t r = Fuel; r <= Uranium; ++r)
        if (name == ResourceName(r))
            resource = r;
    if (resource < 0)
        throw Except::Program::DataConsistencyFault(QV_HERE, "Unknown resource '" + name + "'");
    newCoverage = static_cast<std::uint8_t>(record.integers.Get(QV_HERE, "NewCoverage"));
    // The check comes after all three assignments, so a refused record has still changed the
    // event's fields.
    RequireStack(stackID, lastCoarseStack, QV_HERE);
}

// ---------------------------------------------------------------- faction kinds

void ResourceCoverageKnowledgeLoss::Encode(EventRecord& record) const
{
    // The cast to signed and the one back in Decode keep all 32 bits, so the ID returns unchanged.
    record.integers.Add("StackID", static_cast<std::int32_t>(stackID));
}

void ResourceCoverageKnowledgeLoss::Decode(const EventRecord& record)
{
    stackID = static_cast<std::uint32_t>(record.integers.Get(QV_HERE, "StackID"));
    RequireStack(stackID, lastCoarseStack, QV_HERE);
}

void CreateEntity::Encode(EventRecord& record) const
{
    EncodeDescriptor(descriptor, record);
    record.ids.Add("ID", id);
    AddCell(record, "Location", location);
    AddBool(record, "Enable", enable);
}

void CreateEntity::Decode(const EventRecord& record)
{
    DecodeDescriptor(descriptor, record, QV_HERE);
    id = record.ids.Get(QV_HERE, "ID");
    location = GetCell(record, QV_HERE, "Location");
    // Read without a default, because Encode writes this flag for both values; EntityStateCheck
    // treats its own flag differently.
    enable = GetBool(record, QV_HERE, "Enable");
}

void SpawnKelmite::Encode(EventRecord& record) const
{
    record.integers.Add("StackID", static_cast<std::int32_t>(stackID));
    record.integers.Add("Layer", layer);
}

void SpawnKelmite::Decode(const EventRecord& record)
{
    stackID = static_cast<std::uint32_t>(record.integers.Get(QV_HERE, "StackID"));
    layer = record.integers.Get(QV_HERE, "Layer");
    // Checked against the fine stack limit, not the coarse one used by the resource kinds: stack
    // 20000 is valid here and refused there.
    RequireStack(stackID, lastFineStack, QV_HERE);
    // The unsigned comparison covers both ends of the range 0 to 31: layer -1 becomes 4294967295
    // and fails. The message still prints the signed value.
    if (static_cast<std::uint32_t>(layer) > lastVoxelLayer)
        throw Except::Program::DataConsistencyFault(QV_HERE, "Layer out of range '" + Decimal(layer) + "'");
}

void CreateMarker::Encode(EventRecord& record) const
{
    record.ids.Add("MarkerID", markerID);
    record.integers.Add("Type", type);
    AddRound(record, "CreatedInRound", createdInRound);
    AddCell(record, "Location", location);
    // Comes last and may throw on an unknown type code; the record then already holds the marker's
    // other fields.
    ExportReferenceEntity(reference, record);
}

void CreateMarker::Decode(const EventRecord& record)
{
    markerID = record.ids.Get(QV_HERE, "MarkerID");
    // Held in a local until it has passed the check, so a refused value never reaches the type
    // field. The unsigned comparison rejects negative numbers too.
    const std::int32_t kind = record.integers.Get(QV_HERE, "Type");
    if (static_cast<std::uint32_t>(kind) > lastMarkerType)
        throw RoundException(QV_HERE, "Unable to cast value '" + Decimal(kind) + "' to " + "Type");
    type = kind;
    createdInRound = GetRound(record, QV_HERE, "CreatedInRound");
    location = GetCell(record, QV_HERE, "Location");
    ImportReferenceEntity(reference, record);
}

void DestroyMarker::Encode(EventRecord& record) const
{
    record.ids.Add("MarkerID", markerID);
}

void DestroyMarker::Decode(const EventRecord& record)
{
    markerID = record.ids.Get(QV_HERE, "MarkerID");
}

void FactionOnlineChange::Encode(EventRecord& record) const
{
    AddBool(record, "Online", online);
}

void FactionOnlineChange::Decode(const EventRecord& record)
{
    online = GetBool(record, QV_HERE, "Online");
}

// ---------------------------------------------------------------- entity kinds

void EntityStateCheck::Encode(EventRecord& record) const
{
    AddNonZero(record, "EMPDamageLevel", empDamageLevel);
    // Health and location are written even when they are 0, and Decode reads them without a
    // default. Most of the other fields are left out at their usual value, which keeps the record
    // of an idle entity short.
    record.integers.Add("Health", health);
    AddCell(record, "Location", location);
    AddFocus(record, "NextTaskFocus", nextTaskFocus);
    AddNonZero(record, "NextTaskMode", nextTaskMode);
    AddNonZero(record, "StoredMinerals", storedMinerals);
    // The length is stored as the signed form of its lower 32 bits. Decode casts it back to
    // unsigned, so 3000000000 is written as -1294967296 and returns as 3000000000.
    AddNonZero(record, "TaskListLength", static_cast<std::int32_t>(static_cast<std::uint32_t>(taskListLength)));
    AddNonZero(record, "JobMineralsLeft", jobMineralsLeft);
    // The reverse of the other optional fields: here the true state is the one left out, and a
    // written 0 means disabled. AddNonZero would not do, as it drops exactly that 0.
    if (!enabled)
        record.integers.Add("Enabled", 0);
}

void EntityStateCheck::Decode(const EventRecord& record)
{
    // The defaults also overwrite what the event held before, so decoding into a used object
    // leaves no stale optional values.
    empDamageLevel = record.integers.Get("EMPDamageLevel", 0);
    health = record.integers.Get(QV_HERE, "Health");
    location = GetCell(record, QV_HERE, "Location");
    nextTaskFocus = GetFocus(record, "NextTaskFocus");
    nextTaskMode = record.integers.Get("NextTaskMode", 0);
    storedMinerals = record.integers.Get("StoredMinerals", 0);
    taskListLength = static_cast<std::uint32_t>(record.integers.Get("TaskListLength", 0));
    jobMineralsLeft = record.integers.Get("JobMineralsLeft", 0);
    const std::int32_t* enabledValue = record.integers.Find("Enabled");
    // A missing field means enabled; a present one counts by its value.
    enabled = !enabledValue || *enabledValue != 0;
}

void ChangeAutomation::Encode(EventRecord& record) const
{
    // Absence stands for false, so switching automation off gives a record without this field.
    // Decode's default of 0 relies on that.
    if (automatic)
        record.integers.Add("Auto", 1);
}

void ChangeAutomation::Decode(const EventRecord& record)
{
    automatic = record.integers.Get("Auto", 0) != 0;
}

void ChangeSleep::Encode(EventRecord& record) const
{
    if (sleep)
        record.integers.Add("Sleep", 1);
}

void ChangeSleep::Decode(const EventRecord& record)
{
    sleep = record.integers.Get("Sleep", 0) != 0;
}

void ChoiceIntersection::Encode(EventRecord& record) const
{
    AddCell(record, "Location", location);
    // Written even when it is 0, since this kind's Decode has no default for it; DirectToCommand
    // leaves a 0 out.
    record.integers.Add("DirectMode", directMode);
    // A default-constructed ID stands for no entity. It is left out here, and Decode supplies the
    // same ID as its default.
    if (!(entityID == TUniqueID{}))
        record.ids.Add("EntityID", entityID);
}

void ChoiceIntersection::Decode(const EventRecord& record)
{
    location = GetCell(record, QV_HERE, "Location");
    directMode = record.integers.Get(QV_HERE, "DirectMode");
    entityID = record.ids.Get("EntityID", TUniqueID{});
}

void DirectToCommand::Encode(EventRecord& record) const
{
    // The cells all go under one name, in path order. Decode collects them with GetAll and keeps
    // the order it gets, so the route depends on the list not being rearranged.
    for (std::uint64_t i = 0; i < waypoints.Count(); ++i)
        AddCell(record, "Waypoint", waypoints[i]);
    AddNonZero(record, "DirectMode", directMode);
    if (leftClick)
        record.integers.Add("LeftClick", 1);
    if (detailedPath)
        record.integers.Add("DetailedPath", 1);
}

void DirectToCommand::Decode(const EventRecord& record)
{
    Array<std::uint64_t, Strategy::Primitive> values;
    // One waypoint is enough; a count of 0 is what throws. An event encoded with no waypoints
    // therefore cannot be decoded.
    if (record.values64.GetAll("Waypoint", values) == 0)
        throw RoundException(QV_HERE, "Expected to extract more than one target");
    // Sized to the record first, so a longer path from an earlier use is cut off and each slot is
    // then overwritten.
    waypoints.SetSize(values.Count());
    for (std::uint64_t i = 0; i < values.Count(); ++i)
        waypoints[i] = CellOf(values[i]);
    directMode = record.integers.Get("DirectMode", 0);
    leftClick = record.integers.Get("LeftClick", 0) != 0;
    detailedPath = record.integers.Get("DetailedPath", 0) != 0;
}

void JobCommand::Encode(EventRecord& record) const
{
    // The fifth byte stays 0 and ends the text when all four characters are in use. The lowest
    // byte of the code is the first character: 0x4241 gives "AB".
    char code[5] = {};
    for (int i = 0; i < 4; ++i)
        code[i] = static_cast<char>((mobileTaskJob >> (8 * i)) & 0xFF);
    record.strings.Add("MobileTaskJob", Text(code)); // ends at the first zero byte
    record.binaries.Add("MobileTaskJobData", jobPayload);
    AddFocus(record, "MobileTaskFocus", mobileTaskFocus);
}

void JobCommand::Decode(const EventRecord& record)
{
    const Text& code = record.strings.Get(QV_HERE, "MobileTaskJob");
    mobileTaskJob = 0;
    // Rebuilds the number with the first character lowest: "AB" gives 0x41 + 0x42 x 256 = 0x4241.
    // A shorter text leaves the upper bytes 0, and characters after the fourth are ignored. The
    // step through unsigned char keeps a character of 0x80 or more from spreading its sign into
    // the higher bytes.
    for (std::uint64_t i = 0; i < 4 && i < code.Length(); ++i)
        mobileTaskJob |= static_cast<std::uint32_t>(static_cast<unsigned char>(code.c_str()[i])) << (8 * i);
    jobPayload = record.binaries.Get(QV_HERE, "MobileTaskJobData");
    mobileTaskFocus = GetFocus(record, "MobileTaskFocus");
}

void NewEntityProduction::Encode(EventRecord& record) const
{
    record.ids.Add("TaskID", taskID);
    // Here -1 is the omitted value, as 0 is a position of its own and has to be written; that is
    // why AddNonZero is not used. Decode supplies -1 when the field is missing.
    if (mobileProducerProductionTaskAt != -1)
        record.integers.Add("MobileProducerProductionTaskAt",
                            static_cast<std::int32_t>(static_cast<std::uint32_t>(mobileProducerProductionTaskAt)));
    record.ids.Add("EntityID", entityID);
    EncodeDescriptor(descriptor, record);
}

void NewEntityProduction::Decode(const EventRecord& record)
{
    taskID = record.ids.Get(QV_HERE, "TaskID");
    mobileProducerProductionTaskAt = record.integers.Get("MobileProducerProductionTaskAt", -1);
    entityID = record.ids.Get(QV_HERE, "EntityID");
    DecodeDescriptor(descriptor, record, QV_HERE);
}

void DropEntityProduction::Encode(EventRecord& record) const
{
    record.ids.Add("TaskID", taskID);
}

void DropEntityProduction::Decode(const EventRecord& record)
{
    taskID = record.ids.Get(QV_HERE, "TaskID");
}

void ConstructionAbort::Encode(EventRecord& record) const
{
    record.ids.Add("TaskID", taskID);
}

void ConstructionAbort::Decode(const EventRecord& record)
{
    taskID = record.ids.Get(QV_HERE, "TaskID");
}

void EnableStructure::Encode(EventRecord& record) const
{
    AddBool(record, "DoEnable", doEnable);
}

void EnableStructure::Decode(const EventRecord& record)
{
    doEnable = GetBool(record, QV_HERE, "DoEnable");
}

void DestroyEntity::Encode(EventRecord& record) const
{
    // The removal type is stored as its name, which Decode has to be able to parse back.
    record.strings.Add("type", Objects::RemovalTypeToString(static_cast<Objects::RemovalType>(type)));
}

void DestroyEntity::Decode(const EventRecord& record)
{
    const Text& name = record.strings.Get(QV_HERE, "type");
    unsigned removal = 0;
    // The parsed number goes to a local first, so an unknown name throws before the event's type
    // is touched.
    if (!Objects::ParseRemovalType(name.c_str(), removal))
        throw Except::Program::FunctionalityNotImplemented(QV_HERE, "Unknown removal type '" + name + "'");
    type = static_cast<std::int32_t>(removal);
}

} // namespace Round

} // namespace Journal
