// objectRecords.cpp - the object group of the world files: writers, the decoding shared by the
// check and the build, and the build itself.
#include "server/worldFiles/objectRecords.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <optional>
#include <vector>

#include "include/interface/mem_stream.h"
#include "include/interface/record.h"
#include "include/package/native.h"
#include "include/package/net_string.h"
#include "shared/objects/assembly.h"
#include "shared/objects/compound.h"
#include "shared/objects/hangar.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/insertionChecks.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/production.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/vehicleJob.h"
#include "shared/objects/worldValues.h"
#include "shared/runtimeConfig/logging.h"

namespace FileIO {

namespace {

using Text = StringTemplate<char>;
using Cell = GridSetup<5>::CellIdI;
using Objects::VehicleJob::BaseJob;

// Marks records that the build drops or can restore only in part. These are logged and the load
// goes on, while a refusal travels through Fault or the error text.
constexpr Logging::MessageType errorRecord{Logging::Severity::NonFatalError, 0};

namespace ID {
inline constexpr Riff::TId entity = Riff::MakeId("ENTI");
inline constexpr Riff::TId location = Riff::MakeId("LOCA");
inline constexpr Riff::TId empDamage = Riff::MakeId("EMPD");
inline constexpr Riff::TId vehicle = Riff::MakeId("VEHC");
inline constexpr Riff::TId tool = Riff::MakeId("VEHT");
inline constexpr Riff::TId chassis = Riff::MakeId("VEHB");
inline constexpr Riff::TId mobileType = Riff::MakeId("METY");
inline constexpr Riff::TId foci = Riff::MakeId("FOCI");
inline constexpr Riff::TId fociFlags = Riff::MakeId("FCIF");
inline constexpr Riff::TId path = Riff::MakeId("PATH");
inline constexpr Riff::TId taskName = Riff::MakeId("TNME");
inline constexpr Riff::TId taskData = Riff::MakeId("TDAT");
inline constexpr Riff::TId job = Riff::MakeId("VHBJ");
inline constexpr Riff::TId parentJob = Riff::MakeId("MJPI");
inline constexpr Riff::TId structureType = Riff::MakeId("STYP");
inline constexpr Riff::TId storage = Riff::MakeId("RSRM");
// Read but not written: the older storage record of five amounts, which DecodeStructure reduces to
// the four of today. ExportObject writes the four under the storage id above.
inline constexpr Riff::TId oldStorage = Riff::MakeId("RSRC");
inline constexpr Riff::TId enabled = Riff::MakeId("SENA");
inline constexpr Riff::TId towerActions = Riff::MakeId("STAL");
inline constexpr Riff::TId towerItem = Riff::MakeId("STOI");
inline constexpr Riff::TId port = Riff::MakeId("NEXD");
inline constexpr Riff::TId production = Riff::MakeId("SVPL");
inline constexpr Riff::TId gathering = Riff::MakeId("SVPG");
inline constexpr Riff::TId plantItem = Riff::MakeId("SVPI");
} // namespace ID

// Tag of the NAME in front of a task's LIST inside a mobile unit's own LIST. DecodeMobile refuses
// a unit with a group of another tag.
inline constexpr std::uint16_t taskGroup = 0x0402;
inline constexpr std::uint32_t cellCount = 10892; ///< coarse cells of the grid

// ---- the two queue item records ----

struct WorkItemSerializable : Serial::Record<WorkItemSerializable> {
    // Holds the chassis name when a turret name follows, otherwise the type name of a mobile
    // entity. The empty turret name is what tells the two apart when DecodeProducer reads the
    // item.
    Package::NetString<256> baseName;
    Package::NetString<256> turretName;
    Package::Native<TUniqueID> entityID;
    Package::Native<TUniqueID> itemID;
    // The order given here is the order of the fields in the file, so moving a member makes saved
    // queues unreadable.
    static auto Members(auto& s) { return Serial::Sequence(s.baseName, s.turretName, s.entityID, s.itemID); }
};

struct AttackItemSerializable : Serial::Record<AttackItemSerializable> {
    // Carries the directHitOnly setting of a tower's attack task, reduced to true or false on the
    // way out and to 1 or 0 on the way in.
    Package::Native<bool> flag;
    Package::Native<Cell> target;
    static auto Members(auto& s) { return Serial::Pair(s.flag, s.target); }
};

// ---- decoded records ----

struct JobRecord {
    std::shared_ptr<BaseJob> job; ///< null: no job
    // The ioID of the parent job among the tasks of the same unit, 0 for none. It stays a number
    // until BuildMobile has all tasks of the unit and can turn it into a link.
    std::uint32_t parent = 0;
};

struct TaskRecord {
    Text name;
    std::int16_t parameter = 0;
    std::int16_t type = 0;
    std::vector<Objects::MobileEntity::Task::Focus> foci;
    std::vector<Objects::PathNode> path;
    JobRecord job;
};

struct ItemRecord {
    Text base, turret;
    TUniqueID entityID, itemID;
    std::shared_ptr<Objects::Structure> prototype; ///< a mobile prototype without turret
};

struct ProducerRecord {
    bool present = false; ///< "SVPL" read
    std::uint32_t done = 0;
    Cell gathering = Cell::Invalid;
    std::vector<ItemRecord> items;
};

struct EntityRecord {
    TUniqueID id, owner;
    // Tells which of the two health fields below was read; the other keeps its zero.
    bool fraction = false;
    float healthFraction = 0.0f;
    std::int32_t health = 0;
    std::uint8_t flags = 0;
    Cell location{0, 0};
    std::uint32_t emp = 0;
};

struct Record {
    // Selects the half of the record that is filled: DecodeMobile or DecodeStructure. The fields
    // of the other half keep their defaults.
    bool mobile = false;
    EntityRecord entity;
    // mobile units
    Text base, turret;
    float attackLeft = 0.0f, movementLeft = 0.0f;
    std::uint32_t constructionRounds = 0;
    std::uint16_t unitFlags = 0;
    JobRecord onMove;
    std::vector<TaskRecord> tasks;
    // structures
    Text typeName;
    std::shared_ptr<Objects::Structure> prototype; ///< null: not supported here, skipped
    // Stays all zero when the file has no storage chunk, which matches ExportObject leaving the
    // chunk out for an empty store.
    std::int32_t storage[4] = {0, 0, 0, 0};
    std::optional<std::uint8_t> enabled;
    ProducerRecord producer;
    float towerActions = 0.0f;
    std::vector<Objects::Tower::AttackTask> attacks;
    std::int32_t portCountdown = 0, portRound = 0;

    // Bit value 4 is set by ExportVehicle for a unit that sits in a hangar. Such a unit is not
    // placed on the grid by Import but handed to the store at its cell.
    bool Stored() const { return mobile && (unitFlags & 4u) != 0; }
};

// The version comes from the running world's values and not from the group, so it must be set to
// that of the file before Check or Import decodes anything. Health, the flag byte and old
// structure names all depend on it.
std::uint32_t FileVersion() { return Objects::GetWorldValues().fileDataVersion; }

// Returns false so that a decoder can set the fault and leave in one statement.
bool Refuse(Fault& fault, Riff::TId id, const Text& text)
{
    fault = {id, text};
    return false;
}

/// A little-endian reader over one chunk that must be consumed exactly.
class Reader {
public:
    explicit Reader(const Riff::Chunk& chunk) : data(chunk.Data()), size(chunk.Size()) {}
    template <class T> bool Get(T& value)
    {
        // Since at never passes size, the subtraction cannot wrap. A failed read moves nothing and
        // leaves value as it was.
        if (size - at < sizeof(T))
            return false;
        std::memcpy(&value, data + at, sizeof(T));
        at += sizeof(T);
        return true;
    }
    // Together with Get this catches both directions of a wrong size: Get fails on a short chunk,
    // Done on one with bytes left over.
    bool Done() const { return at == size; }

private:
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t at = 0;
};

/// A little-endian writer of one chunk's record.
class Writer {
public:
    // Appends the raw bytes without padding, so the argument's type fixes the width of the field
    // in the file. That is why callers cast to an exact integer type before they call it.
    template <class T> Writer& Put(const T& value)
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
        return *this;
    }
    void To(Riff::Chunk& list, Riff::TId id) { list.AppendChild(id, bytes.data(), bytes.size()); }

private:
    std::vector<std::uint8_t> bytes;
};

Text ChunkText(const Riff::Chunk& chunk)
{
    // Texts are stored without a terminating zero; the length comes from the chunk alone.
    return Text(reinterpret_cast<const char*>(chunk.Data()), chunk.Size());
}

// Cells come straight from the file and are checked before a record keeps them for the build.
// Stack 10891 is the last one accepted, and layers -16 and 15 are both still inside.
bool CheckCell(const Cell& cell, Riff::TId id, Fault& fault)
{
    if (cell.stackID >= cellCount)
        return Refuse(fault, id, "cell " + Text(cell.stackID) + " is outside the grid");
    if (cell.height < -16 || cell.height > 15)
        return Refuse(fault, id, "layer " + Text(cell.height) + " is outside -16..15");
    return true;
}

// ---- decoding ----

bool DecodeEntity(Riff::Chunk& list, const FactionIDs& factions, EntityRecord& e, Fault& fault)
{
    if (!GetBinary(list, ID::location, &e.location, sizeof e.location, fault) ||
        !CheckCell(e.location, ID::location, fault))
        return false;
    Riff::Chunk* chunk = list.FindChild(ID::entity);
    if (!chunk)
        return Refuse(fault, ID::entity, "required chunk missing");
    Reader in(*chunk);
    // Up to version 1043 the record holds health as an integer, from 1044 on as a fraction of the
    // maximum. Both take four bytes, so the size check below cannot notice a wrong choice here.
    e.fraction = FileVersion() > 1043;
    const bool read = in.Get(e.id) && in.Get(e.owner) &&
                      (e.fraction ? in.Get(e.healthFraction) : in.Get(e.health)) && in.Get(e.flags);
    // 37 bytes are two ids of 16, four for the health and one for the flags.
    if (!read || !in.Done())
        return Refuse(fault, ID::entity, SizeText(37, chunk->Size()));
    // ApplyEntity rounds the product of this fraction and the maximum health to an integer, which
    // has no defined result for a NaN or an infinity.
    if (e.fraction && !std::isfinite(e.healthFraction))
        return Refuse(fault, ID::entity, "health is no number");
    // The build looks owners up with at(), which throws for an unknown id, so an owner outside the
    // set has to be refused here.
    if (!factions.count(e.owner))
        return Refuse(fault, ID::entity, "owner " + e.owner.ToString() + " is no faction of the file");
    bool present = false;
    // The damage chunk is optional, and the outcome is read from fault.id instead of the return
    // value. This needs a Fault that is still empty on entry. The upper limit keeps the later cast
    // to a signed level from turning negative.
    GetOptionalBinary(list, ID::empDamage, &e.emp, sizeof e.emp, present, fault);
    if (fault.id == 0 && e.emp > static_cast<std::uint32_t>(INT32_MAX))
        return Refuse(fault, ID::empDamage, "damage level " + Text(e.emp) + " is negative as a level");
    return fault.id == 0;
}

bool DecodeJob(Riff::Chunk& list, JobRecord& record, Fault& fault)
{
    // No header chunk means no job: the record keeps its null pointer and decoding succeeds.
    Riff::Chunk* header = list.FindChild(ID::job);
    if (!header)
        return true;
    std::shared_ptr<BaseJob> prototype;
    Riff::Chunk* data = nullptr;
    // The kind of job is not stored in the header. It shows in the id of the data chunk, so each
    // prototype's type code is tried as a chunk id and the first hit wins. A new type code must
    // therefore differ from the other ids used in a unit's or a task's list.
    for (const std::shared_ptr<BaseJob>& p : Objects::VehicleJob::jobPrototypes)
        if ((data = list.FindChild(static_cast<Riff::TId>(p->GetTypeCode())))) {
            prototype = p;
            break;
        }
    if (!prototype) {
        Text found = "Unable to find matching job implementation. Found";
        // The ids found instead go into the message, so the log shows which kind of job this build
        // does not know.
        for (Riff::Chunk* c = list.FirstChild(); c; c = c->NextSibling())
            if (c->Id() != ID::job)
                found = found + " " + IdText(c->Id());
        return Refuse(fault, ID::job, found);
    }
    // A fresh object is filled, since the prototype is shared by all jobs of its kind.
    record.job = prototype->CreateBlank();
    if (!DeserializeFromChunk(*record.job, *data))
        return Refuse(fault, data->Id(), "the job does not read");
    Reader in(*header);
    std::uint32_t rounds = 0, cost = 0, number = 0;
    // The header is 8 bytes without the job number or 12 with it; without it the number stays 0. A
    // header of 10 bytes fails in Done, and so does one of 16.
    if (!in.Get(rounds) || !in.Get(cost) || (header->Size() == 12 && !in.Get(number)) || !in.Done())
        return Refuse(fault, ID::job, SizeText(12, header->Size()));
    record.job->roundsToJobCompletion = static_cast<std::int32_t>(rounds);
    record.job->resourceCostLeft = static_cast<std::int32_t>(cost);
    record.job->ioID = static_cast<std::int32_t>(number);
    bool present = false;
    GetOptionalBinary(list, ID::parentJob, &record.parent, sizeof record.parent, present, fault);
    return fault.id == 0;
}

bool DecodeTask(Riff::Chunk& list, TaskRecord& task, Fault& fault)
{
    std::vector<Cell> cells;
    // GetPODs treats a missing chunk as a fault, but a task may lack foci, so presence is tested
    // first. The path below is handled the same way.
    if (list.FindChild(ID::foci)) {
        if (!GetPODs(list, ID::foci, cells, fault))
            return false;
        for (const Cell& c : cells)
            if (!CheckCell(c, ID::foci, fault))
                return false;
    }
    // One flag byte belongs to each focus cell. Without a flag chunk the zeros stand, meaning
    // neither detailed nor intermediate.
    std::vector<std::uint8_t> flags(cells.size(), 0);
    if (Riff::Chunk* f = list.FindChild(ID::fociFlags)) {
        if (f->Size() != cells.size())
            return Refuse(fault, ID::fociFlags, SizeText(cells.size(), f->Size()));
        if (!flags.empty())
            std::memcpy(flags.data(), f->Data(), flags.size());
    }
    for (std::size_t i = 0; i < cells.size(); ++i)
        task.foci.push_back({cells[i], (flags[i] & 1u) != 0, (flags[i] & 2u) != 0});
    if (list.FindChild(ID::path)) {
        if (!GetPODs(list, ID::path, task.path, fault))
            return false;
        for (const Objects::PathNode& n : task.path)
            if (!CheckCell(n.cell, ID::path, fault))
                return false;
    }
    Riff::Chunk* name = list.FindChild(ID::taskName);
    if (!name)
        return Refuse(fault, ID::taskName, "required chunk missing");
    task.name = ChunkText(*name);
    std::int16_t data[2];
    if (!GetBinary(list, ID::taskData, data, sizeof data, fault))
        return false;
    // The subtype comes first and the type second, as ExportVehicle puts them.
    task.parameter = data[0];
    task.type = data[1];
    if (task.type < 1 || task.type > 3)
        return Refuse(fault, ID::taskData, "task type " + Text(static_cast<int>(task.type)) + " is unknown");
    // Moves and attacks need a target cell; a job task may do without one.
    if (task.type != Objects::MobileEntity::Task::Job && task.foci.empty())
        return Refuse(fault, ID::foci, "a move or attack without focus");
    if (!DecodeJob(list, task.job, fault))
        return false;
    // Both sides must agree, so a job task without a job is refused and so is a move that carries
    // one. The build can then copy type and job without looking at them together.
    if ((task.type == Objects::MobileEntity::Task::Job) != (task.job.job != nullptr))
        return Refuse(fault, ID::job, "a job task needs a job, and only a job task has one");
    return true;
}

bool DecodeProducer(Riff::Chunk& list, ProducerRecord& p, Fault& fault)
{
    // This chunk stands for the whole producer state: without it the gathering point and the queue
    // are not even looked at, and present stays false for BuildStructure to report.
    Riff::Chunk* done = list.FindChild(ID::production);
    if (!done)
        return true;
    if (!GetBinary(list, ID::production, &p.done, sizeof p.done, fault))
        return false;
    p.present = true;
    bool present = false;
    if (!GetOptionalBinary(list, ID::gathering, &p.gathering, sizeof p.gathering, present, fault) && fault.id)
        return false;
    // Both the invalid cell and the older (0xFFFFFFFF, -1) form mean unset.
    if (present && p.gathering.stackID == 0xFFFFFFFFu)
        p.gathering = Cell::Invalid;
    else if (present && !CheckCell(p.gathering, ID::gathering, fault))
        return false;
    Riff::Chunk* items = list.FindChild(RID::list);
    if (!items)
        return true;
    for (Riff::Chunk* c = items->FirstChild(); c; c = c->NextSibling()) {
        // Children with another id are passed over here, whereas a tower's queue refuses them.
        if (c->Id() != ID::plantItem)
            continue;
        WorkItemSerializable item;
        if (!DeserializeFromChunk(item, *c))
            return Refuse(fault, ID::plantItem, "the production item does not read");
        ItemRecord r{item.baseName, item.turretName, item.entityID, item.itemID, nullptr};
        // Names are checked while the file is only being read, so an unknown vehicle part or type
        // refuses it before the build. A turret name means a vehicle made of two parts; without
        // one the base must name a mobile prototype, which is kept for the build.
        if (!r.turret.IsEmpty()) {
            const Text names = Objects::VehicleNamesFault(r.base, r.turret);
            if (!names.IsEmpty())
                return Refuse(fault, ID::plantItem, names);
        } else {
            r.prototype = Objects::FindStructurePrototypeByName(r.base);
            if (!r.prototype)
                return Refuse(fault, ID::plantItem, "no prototype is named '" + r.base + "'");
            if (!r.prototype->IsMobile())
                return Refuse(fault, ID::plantItem, "'" + r.base + "' is not mobile");
        }
        p.items.push_back(std::move(r));
    }
    return true;
}

/// The structure prototype a file's type name stands for; null when there is none.
std::shared_ptr<Objects::Structure> StructurePrototype(Text& name)
{
    // Files up to version 1038 use older type names. The parameter is a reference, so the caller's
    // typeName takes the new spelling too.
    const bool old = FileVersion() <= 1038;
    if (old && name == "VehicleStore")
        name = "Vehicle Store";
    if (old && name == "NexusPort")
        name = "Nexus Port";
    std::shared_ptr<Objects::Structure> found = Objects::FindStructurePrototypeByName(name);
    // The replacement applies only after the lookup has failed, so a prototype that really bears
    // the name goes first. For example, "Cannon Tower" in a file of version 1038 becomes the
    // missile tower if no such prototype exists; in version 1039 it stays unknown.
    if (!found && old && (name == "Artillery Tower" || name == "Cannon Tower"))
        found = Objects::FindStructurePrototype(Objects::TypeCode::MissileTower);
    return found;
}

bool DecodeStructure(Riff::Chunk& list, Record& r, Fault& fault)
{
    Riff::Chunk* type = list.FindChild(ID::structureType);
    if (!type)
        return Refuse(fault, ID::structureType, "required chunk missing");
    r.typeName = ChunkText(*type);
    r.prototype = StructurePrototype(r.typeName);
    // An unknown type is no fault. The rest of its chunks are left unread, and BuildStructure
    // later logs the type and skips the structure. Its id, owner and location have been checked
    // all the same.
    if (!r.prototype)
        return true;
    Objects::Structure& p = *r.prototype;
    if (p.IsWorkingStructure()) {
        if (Riff::Chunk* old = list.FindChild(ID::oldStorage)) {
            std::int32_t five[5];
            if (!GetBinary(list, ID::oldStorage, five, sizeof five, fault))
                return false;
            (void)old;
            // The fourth of the five old amounts is dropped and the fifth moves up: 10, 20, 30,
            // 40, 50 becomes 10, 20, 30, 50.
            const std::int32_t four[4] = {five[0], five[1], five[2], five[4]};
            std::copy(four, four + 4, r.storage);
        } else {
            bool present = false;
            if (!GetOptionalBinary(list, ID::storage, r.storage, sizeof r.storage, present, fault) && fault.id)
                return false;
        }
        std::uint8_t on = 0;
        bool present = false;
        if (GetOptionalBinary(list, ID::enabled, &on, 1, present, fault))
            r.enabled = on;
        else if (fault.id)
            return false;
    }
    if (p.AsMobileEntityProducer() && !DecodeProducer(list, r.producer, fault))
        return false;
    if (p.IsTower()) {
        if (!GetBinary(list, ID::towerActions, &r.towerActions, sizeof r.towerActions, fault))
            return false;
        if (Riff::Chunk* queue = list.FindChild(RID::list))
            for (Riff::Chunk* c = queue->FirstChild(); c; c = c->NextSibling()) {
                AttackItemSerializable item;
                // A child with another id would otherwise vanish from the queue without notice, so
                // it refuses the file just as an unreadable item does.
                if (c->Id() != ID::towerItem || !DeserializeFromChunk(item, *c))
                    return Refuse(fault, c->Id(), "a tower queue item that is no attack");
                const Cell target = item.target;
                if (!CheckCell(target, ID::towerItem, fault))
                    return false;
                r.attacks.push_back({target, static_cast<std::uint8_t>(item.flag.value ? 1 : 0)});
            }
    }
    if (p.IsNexusPort()) {
        // Countdown first, then the round of the last reinforcement, in the order ExportObject
        // writes them.
        std::int32_t state[2];
        if (!GetBinary(list, ID::port, state, sizeof state, fault))
            return false;
        r.portCountdown = state[0];
        r.portRound = state[1];
    }
    return true;
}

bool DecodeMobile(Riff::Chunk& list, Record& r, Fault& fault)
{
    // A single type name stands for a mobile entity that is no vehicle. Otherwise chassis and tool
    // must both be present. The turret stays empty in the first case, and the build relies on that
    // to choose between them.
    if (Riff::Chunk* type = list.FindChild(ID::mobileType))
        r.base = ChunkText(*type);
    else {
        Riff::Chunk* chassis = list.FindChild(ID::chassis);
        Riff::Chunk* tool = list.FindChild(ID::tool);
        if (!chassis || !tool)
            return Refuse(fault, chassis ? ID::tool : ID::chassis, "required chunk missing");
        r.base = ChunkText(*chassis);
        r.turret = ChunkText(*tool);
    }
    const Text names = Objects::MobileNameFault(r.base, r.turret);
    if (!names.IsEmpty())
        return Refuse(fault, r.turret.IsEmpty() ? ID::mobileType : ID::chassis, names);
    // The on-move job lies directly in the unit's list, while each task's job lies in the LIST of
    // its own group, so DecodeJob cannot confuse them.
    if (!DecodeJob(list, r.onMove, fault))
        return false;
    // Groups yields a LIST only when a NAME stands right before it, so a production queue's bare
    // LIST in the same unit is not taken for a task.
    for (const Group& g : Groups(list)) {
        std::uint16_t tag = 0;
        if (!GroupTag(g, tag, fault))
            return false;
        if (tag != taskGroup)
            return Refuse(fault, RID::name, "a task group tag other than 0x0402");
        r.tasks.emplace_back();
        if (!DecodeTask(*g.list, r.tasks.back(), fault))
            return false;
    }
    // Decode calls this function only after it has found this chunk, so the pointer is not null.
    // Its 14 bytes are three fields of four and one of two.
    Riff::Chunk* unit = list.FindChild(ID::vehicle);
    Reader in(*unit);
    if (!in.Get(r.attackLeft) || !in.Get(r.movementLeft) || !in.Get(r.constructionRounds) || !in.Get(r.unitFlags) ||
        !in.Done())
        return Refuse(fault, ID::vehicle, SizeText(14, unit->Size()));
    return true;
}

bool Decode(Riff::Chunk& list, const FactionIDs& factions, Record& r, Fault& fault)
{
    // ExportVehicle writes this chunk for each unit and ExportObject does not, so its presence
    // alone decides how the rest of the list is read.
    r.mobile = list.FindChild(ID::vehicle) != nullptr;
    if (!DecodeEntity(list, factions, r.entity, fault))
        return false;
    return r.mobile ? DecodeMobile(list, r, fault) : DecodeStructure(list, r, fault);
}

/// Every child of the group must be a LIST; f sees each decoded record.
template <class F> bool DecodeGroup(Riff::Chunk& group, const FactionIDs& factions, Fault& fault, F&& f)
{
    for (Riff::Chunk* c = group.FirstChild(); c; c = c->NextSibling()) {
        if (c->Id() != RID::list)
            return Refuse(fault, c->Id(), "Encountered unexpected block type in object-group: " + IdText(c->Id()));
        // Each record is decoded and passed on before the next one is looked at. A fault late in
        // the group therefore shows up after f has already handled the earlier records, which
        // matters when f builds objects.
        Record r;
        // f can stop the walk by returning false without filling in the fault; Import does this
        // and supplies its own error text.
        if (!Decode(*c, factions, r, fault) || !f(r, fault))
            return false;
    }
    return true;
}

// ---- writing ----

void WriteEntity(Riff::Chunk& list, const Objects::WorldEntity& e, const Cell& location)
{
    // The lower limit of 1 prevents a division by zero for an object without maximum health. A
    // unit with 150 of 200 points is saved as 0.75 and so follows a later change of its maximum.
    const float fraction =
        static_cast<float>(e.health) / static_cast<float>(std::max<std::int32_t>(1, e.GetMaxHealth()));
    const TUniqueID owner = e.owner ? e.owner->GetID() : TUniqueID{};
    // Fields and widths must match what DecodeEntity reads. The fraction and the two flag bits are
    // the newest layout, so the file must carry a version above 1044 for them to be read back
    // correctly.
    Writer()
        .Put(e.id)
        .Put(owner)
        .Put(fraction)
        .Put(static_cast<std::uint8_t>((e.unstable ? 1u : 0u) | (e.sleeping ? 2u : 0u)))
        .To(list, ID::entity);
    // The cell is passed in separately because ExportVehicle replaces a stored unit's own location
    // with that of its store.
    AppendRaw(list, ID::location, location);
    if (e.empDamageLevel != 0)
        AppendRaw(list, ID::empDamage, static_cast<std::uint32_t>(e.empDamageLevel));
}

void WriteJob(Riff::Chunk& list, const std::shared_ptr<BaseJob>& job)
{
    if (!job)
        return;
    // Rounds, cost and number, in the order DecodeJob takes them apart.
    Writer()
        .Put(static_cast<std::uint32_t>(job->roundsToJobCompletion))
        .Put(static_cast<std::uint32_t>(job->resourceCostLeft))
        .Put(static_cast<std::uint32_t>(job->ioID))
        .To(list, ID::job);
    // The parent is written as its number, so the numbers must have been given out before;
    // ExportVehicle does that for the task jobs in a pass of its own.
    if (std::shared_ptr<BaseJob> parent = job->parent.lock())
        AppendRaw(list, ID::parentJob, static_cast<std::uint32_t>(parent->ioID));
    // The type code serves as the chunk id, the one sign by which DecodeJob recognises the kind of
    // job.
    Riff::Chunk* data = list.AppendChild(static_cast<Riff::TId>(job->GetTypeCode()));
    // A mismatch is an error in the job's own class and not in a file, so it stops the program
    // instead of leaving a damaged save.
    if (!SerializeToChunk(*job, *data))
        QV_FATAL("a job did not fill its announced size");
}

void WriteProducer(Riff::Chunk& list, const Objects::MobileEntityProducer& p)
{
    // Written even for an idle producer with an empty queue, because the reader takes this chunk
    // as the sign that a producer state exists.
    AppendRaw(list, ID::production, static_cast<std::uint32_t>(p.productionDone));
    // An unset point is left out; the reader's default is the same invalid cell.
    if (!(p.gatheringPoint == Cell::Invalid))
        AppendRaw(list, ID::gathering, p.gatheringPoint);
    if (p.queue.Count() == 0)
        return;
    Riff::Chunk* items = list.AppendChild(RID::list);
    for (std::uint64_t i = 0; i < p.queue.Count(); ++i) {
        const Objects::MobileEntityProducer::WorkItem& w = p.queue[i];
        WorkItemSerializable item;
        // A vehicle is described by its two parts, which the build assembles again. Another entity
        // goes by its type name and leaves the turret name empty.
        if (w.entity->IsVehicle()) {
            const auto& v = static_cast<const Objects::Vehicle&>(*w.entity);
            item.baseName = Package::NetString<256>(v.chassis->name);
            item.turretName = Package::NetString<256>(v.turret->name);
        } else
            item.baseName = Package::NetString<256>(w.entity->GetTypeName());
        item.entityID = w.entity->id;
        item.itemID = w.id;
        if (!SerializeToChunk(item, *items->AppendChild(ID::plantItem)))
            QV_FATAL("a production item did not fill its announced size");
    }
}

void ExportVehicle(Riff::Chunk& list, Objects::MobileEntity& unit, FactionSet& owners)
{
    owners.insert(unit.owner.get());
    // Paired with OnAssembled at the end of this function, so an early return added in between
    // would skip that call.
    unit.OnExportBegin();
    Cell location = unit.location;
    std::shared_ptr<Objects::Hangar> store = unit.storedIn.lock();
    // A stored unit is given the cell of its store, in the file and in the running world alike.
    // Import finds the right hangar by this cell alone.
    if (store) {
        location = store->ToEntity().location;
        unit.SetLocation(location);
    }
    WriteEntity(list, unit, location);
    WriteJob(list, unit.onMoveJob);
    // All jobs are numbered before the first task is written, because a parent may belong to a
    // later task. Counting starts at 1 since 0 means no parent: for a move followed by two jobs,
    // the jobs get 1 and 2.
    std::int32_t number = 0;
    for (std::uint64_t i = 0; i < unit.myTasks.Count(); ++i)
        if (unit.myTasks[i].job)
            unit.myTasks[i].job->ioID = ++number;
    for (std::uint64_t i = 0; i < unit.myTasks.Count(); ++i) {
        const Objects::MobileEntity::Task& task = unit.myTasks[i];
        Riff::Chunk& t = AppendGroup(list, taskGroup);
        // An empty list writes no chunks, which the reader takes as no foci. Cells and flags go
        // out as two parallel arrays, one byte for each cell.
        if (task.focus.Count() != 0) {
            std::vector<Cell> cells;
            std::vector<std::uint8_t> flags;
            for (std::uint64_t k = 0; k < task.focus.Count(); ++k) {
                cells.push_back(task.focus[k].cell);
                flags.push_back(static_cast<std::uint8_t>((task.focus[k].detailed ? 1u : 0u) |
                                                          (task.focus[k].intermediate ? 2u : 0u)));
            }
            t.AppendChild(ID::foci, cells.data(), cells.size() * sizeof(Cell));
            t.AppendChild(ID::fociFlags, flags.data(), flags.size());
        }
        // The test is also needed because the address of element 0 is taken, which an empty path
        // does not have.
        if (task.path.Count() != 0)
            t.AppendChild(ID::path, &task.path[0], task.path.Count() * sizeof(Objects::PathNode));
        t.AppendChild(ID::taskName, task.name.c_str(), task.name.Length());
        Writer()
            .Put(static_cast<std::int16_t>(task.subtype))
            .Put(static_cast<std::int16_t>(task.type))
            .To(t, ID::taskData);
        WriteJob(t, task.job);
    }
    if (Objects::MobileEntityProducer* p = unit.AsMobileEntityProducer())
        WriteProducer(list, *p);
    // The bits are 1 for a started job, 2 for automated and 4 for stored. A started unit inside a
    // hangar is saved as 5.
    const std::uint16_t flags = static_cast<std::uint16_t>((unit.jobStarted ? 1u : 0u) | (unit.automated ? 2u : 0u) |
                                                           (store ? 4u : 0u));
    Writer()
        .Put(unit.attackActionLeft)
        .Put(unit.movementActionLeft)
        .Put(static_cast<std::uint32_t>(unit.constructionRoundCounter))
        .Put(flags)
        .To(list, ID::vehicle);
    if (unit.IsVehicle()) {
        const auto& v = static_cast<const Objects::Vehicle&>(unit);
        list.AppendChild(ID::tool, v.turret->name.c_str(), v.turret->name.Length());
        list.AppendChild(ID::chassis, v.chassis->name.c_str(), v.chassis->name.Length());
    } else {
        const Text type = unit.GetTypeName();
        list.AppendChild(ID::mobileType, type.c_str(), type.Length());
    }
    unit.OnAssembled();
}

void ExportObject(Riff::Chunk& list, Objects::Structure& s, FactionSet& owners)
{
    owners.insert(s.owner.get());
    WriteEntity(list, s, s.location);
    const Text type = s.GetTypeName();
    list.AppendChild(ID::structureType, type.c_str(), type.Length());
    if (s.IsWorkingStructure()) {
        auto& w = static_cast<Objects::WorkingStructure&>(s);
        Objects::ResourceVector flow{}, storage{}, capacity{};
        w.GetResourceFlow(flow, storage, capacity);
        // Only the storage part of the answer is saved. Four zero amounts write no chunk, since a
        // record starts out with zeros.
        const std::int32_t* four = storage.amount;
        if (four[0] || four[1] || four[2] || four[3])
            list.AppendChild(ID::storage, four, sizeof storage.amount);
        AppendRaw(list, ID::enabled, static_cast<std::uint8_t>(w.isEnabled ? 1 : 0));
    }
    if (Objects::MobileEntityProducer* p = s.AsMobileEntityProducer())
        WriteProducer(list, *p);
    if (s.IsTower()) {
        auto& t = static_cast<Objects::Tower&>(s);
        AppendRaw(list, ID::towerActions, t.attackActions);
        if (t.attackQueue.Count() != 0) {
            Riff::Chunk* queue = list.AppendChild(RID::list);
            for (std::uint64_t i = 0; i < t.attackQueue.Count(); ++i) {
                AttackItemSerializable item;
                item.flag = t.attackQueue[i].directHitOnly != 0;
                item.target = t.attackQueue[i].target;
                if (!SerializeToChunk(item, *queue->AppendChild(ID::towerItem)))
                    QV_FATAL("a tower queue item did not fill its announced size");
            }
        }
    }
    if (s.IsNexusPort()) {
        auto& n = static_cast<Objects::NexusPort&>(s);
        const std::int32_t state[2] = {n.controlCountdown, n.lastReinforcementRound};
        list.AppendChild(ID::port, state, sizeof state);
    }
}

// ---- building ----

void ApplyEntity(Objects::WorldEntity& e, const EntityRecord& r, const OwnerTable& owners)
{
    // The identity from the file replaces the one the new object came with, so that references
    // saved by id still find it.
    e.id = r.id;
    e.owner = owners.at(r.owner);
    const std::int32_t maximum = e.GetMaxHealth();
    // With a maximum of 200 a saved fraction of 0.75 gives 150 points. Older files hold the points
    // themselves; if the maximum has since dropped to 100, a saved 150 is cut to 100.
    const std::int32_t health =
        r.fraction ? static_cast<std::int32_t>(std::lround(static_cast<double>(maximum) * r.healthFraction))
                   : r.health;
    e.health = std::min(maximum, health);
    // Up to 1044 the byte is the unstable flag whole; later it holds unstable and sleeping.
    const bool bits = FileVersion() > 1044;
    // The same byte reads differently by version: a 2 means unstable in a file of version 1044 but
    // sleeping and not unstable in one of 1045.
    e.unstable = bits ? (r.flags & 1u) != 0 : r.flags != 0;
    const bool sleeping = bits && (r.flags & 2u) != 0;
    if (sleeping) {
        float t = 0.0f;
        e.SetSleeping(true, t, false);
    }
    e.empDamageLevel = static_cast<std::int32_t>(r.emp);
}

// The decoded job itself becomes the unit's job, without a copy. BuildMobile can therefore still
// set parents through the record afterwards, but a record must not be used to build two units.
void ApplyJob(std::shared_ptr<BaseJob>& slot, const JobRecord& r) { slot = r.job; }

void ApplyProducer(Objects::MobileEntityProducer& p, Objects::WorldEntity& carrier, const ProducerRecord& r)
{
    if (!r.present)
        return;
    p.productionDone = static_cast<std::int32_t>(r.done);
    p.gatheringPoint = r.gathering;
    // Queued entities are created for the carrier's owner at the carrier's cell and live in the
    // queue only; nothing here inserts them into the world. The carrier must have its owner and
    // location by now.
    for (const ItemRecord& item : r.items) {
        Objects::MobileEntityProducer::WorkItem w;
        if (!item.turret.IsEmpty())
            w.entity = Objects::AssembleVehicle(carrier.owner, item.entityID, carrier.location, item.base, item.turret);
        else
            w.entity = item.prototype->Instantiate(carrier.owner, carrier.location, 0.0f);
        w.id = item.itemID;
        p.queue.Append(w);
    }
}

std::shared_ptr<Objects::MobileEntity> BuildMobile(const Record& r, const OwnerTable& owners)
{
    std::shared_ptr<Objects::MobileEntity> unit =
        Objects::AssembleMobileEntity(owners.at(r.entity.owner), r.entity.id, r.entity.location, r.base, r.turret);
    // A unit that cannot be assembled is logged and left out, and Import carries on with the next
    // record.
    if (!unit) {
        Logging::Log(errorRecord,
                     "Unable to assemble mobile entity (" + r.base + "," + r.turret + ")");
        return nullptr;
    }
    unit->SetLocation(r.entity.location);
    unit->UpdateSystem();
    ApplyEntity(*unit, r.entity, owners);
    ApplyJob(unit->onMoveJob, r.onMove);
    for (const TaskRecord& t : r.tasks) {
        Objects::MobileEntity::Task task;
        task.name = t.name;
        // Going through the unsigned 16-bit type stops sign extension: a subtype of 40000 is read
        // as -25536 and comes back as 40000 instead of a huge value.
        task.subtype = static_cast<std::uint32_t>(static_cast<std::uint16_t>(t.parameter));
        task.type = static_cast<std::uint32_t>(t.type);
        for (const auto& f : t.foci)
            task.focus.Append(f);
        for (const Objects::PathNode& n : t.path)
            task.path.Append(n);
        task.job = t.job.job;
        unit->AppendTask(task);
    }
    // Parents are linked in a second pass because a job may come before its parent. The search
    // covers the tasks of this unit only, and the first job with the number is taken. A number
    // that is not found is logged and the job keeps no parent.
    for (std::size_t i = 0; i < r.tasks.size(); ++i) {
        const std::uint32_t parent = r.tasks[i].job.parent;
        if (parent == 0 || !r.tasks[i].job.job)
            continue;
        bool found = false;
        for (const TaskRecord& other : r.tasks)
            if (other.job.job && other.job.job->ioID == static_cast<std::int32_t>(parent)) {
                r.tasks[i].job.job->parent = other.job.job;
                found = true;
                break;
            }
        if (!found)
            Logging::Log(errorRecord,
                         "Warning unable to find parent #" + Text(parent) + " of " + r.tasks[i].name);
    }
    if (Objects::MobileEntityProducer* p = unit->AsMobileEntityProducer())
        ApplyProducer(*p, *unit, r.producer);
    unit->attackActionLeft = r.attackLeft;
    unit->movementActionLeft = r.movementLeft;
    unit->constructionRoundCounter = static_cast<std::int32_t>(r.constructionRounds);
    unit->jobStarted = (r.unitFlags & 1u) != 0;
    unit->automated = (r.unitFlags & 2u) != 0;
    unit->OnAssembled();
    return unit;
}

std::shared_ptr<Objects::WorldEntity> BuildStructure(const Record& r, const OwnerTable& owners)
{
    // The null prototype left by DecodeStructure ends here: the type is logged and the caller
    // skips the record.
    if (!r.prototype) {
        Logging::Log(errorRecord, "Warning: Unable to import structure of type '" + r.typeName +
                                                           "', which is not supported by the local version");
        return nullptr;
    }
    std::shared_ptr<Objects::WorldEntity> e = r.prototype->Instantiate(owners.at(r.entity.owner), r.entity.location, 0.0f);
    ApplyEntity(*e, r.entity, owners);
    if (Objects::MobileEntityProducer* p = e->AsMobileEntityProducer()) {
        if (!r.producer.present)
            Logging::LogEntity(errorRecord, e.get(),
                               "Warning: Data chunk missing in file: MobileEntityProducer state. Skipping");
        ApplyProducer(*p, *e, r.producer);
    }
    if (e->IsTower()) {
        auto& tower = static_cast<Objects::Tower&>(*e);
        tower.attackActions = r.towerActions;
        for (const Objects::Tower::AttackTask& a : r.attacks)
            tower.attackQueue.Append(a);
    }
    if (r.prototype->IsNexusPort()) {
        auto& port = static_cast<Objects::NexusPort&>(*e);
        port.controlCountdown = r.portCountdown;
        port.lastReinforcementRound = r.portRound;
        port.lastReinforcementSubRound = 0; // not saved
        // The faction's counters are rebuilt port by port from the countdown and must not already
        // include this port. A countdown of 0 counts as controlled, one of 3 as still being
        // acquired.
        if (r.portCountdown < 1)
            ++e->owner->nexusPortsControlled;
        else
            ++e->owner->nexusPortsAcquiring;
    }
    return e;
}

/// Storage and enabled state, once the structure stands in the world (the insertion switches a
/// new structure on or off by its class and empties its store).
void ApplyWorkingState(Objects::WorldEntity& e, const Record& r)
{
    if (!e.IsWorkingStructure())
        return;
    auto& w = static_cast<Objects::WorkingStructure&>(e);
    Objects::ResourceVector levels{};
    for (int i = 0; i < 4; ++i)
        levels.amount[i] = r.storage[i];
    w.SetStorage(levels);
    float t = 0.0f;
    if (!r.enabled)
        Logging::Log(errorRecord, "Warning: Unable to find 'enabled' chunk for " + e.GetName() +
                                      ". Cannot determine enabled-state");
    else if (*r.enabled != 0)
        w.SetEnabled(true, t, {});
    else
        w.isEnabled = false;
}

// Turns the owner table into the set DecodeGroup checks against, so an owner that passes the check
// is sure to be found by at() in the build.
FactionIDs IDsOf(const OwnerTable& owners)
{
    FactionIDs ids;
    for (const auto& [id, faction] : owners)
        ids.insert(id);
    return ids;
}

} // namespace

// Mobile units come first and structures after them, each in a LIST of its own. A stored unit thus
// precedes its store in the file, and both Check and Import put off matching the two until the
// group has been read.
void WorldObjectRecords::Export(Riff::Chunk& group, FactionSet& owners)
{
    Objects::ForEachMobileEntity([&](const std::shared_ptr<Objects::WorldEntity>& e) {
        ExportVehicle(*group.AppendChild(RID::list), static_cast<Objects::MobileEntity&>(*e), owners);
    });
    for (const std::shared_ptr<Objects::Structure>& s : Objects::structures)
        ExportObject(*group.AppendChild(RID::list), *s, owners);
}

// Decodes the whole group with the same code as Import but keeps only ids, cells and capacities,
// so nothing is placed in the world. It also tests what a single record cannot show: repeated ids,
// missing stores and stores that are too full.
bool WorldObjectRecords::Check(Riff::Chunk& group, const FactionIDs& factions, Fault& fault)
{
    FactionIDs ids; // entity ids, which must differ
    struct Store {
        Cell at;
        std::uint32_t capacity;
        std::uint32_t stored = 0;
    };
    std::vector<Store> stores;
    std::vector<Cell> stored;
    const bool fine = DecodeGroup(group, factions, fault, [&](const Record& r, Fault& f) {
        if (!ids.insert(r.entity.id).second)
            return Refuse(f, ID::entity, "entity id " + r.entity.id.ToString() + " is used twice");
        if (r.Stored())
            stored.push_back(r.entity.location);
        // The capacity comes from the prototype, since no hangar has been built yet. A structure
        // of an unknown type is not listed, so a unit stored in it refuses the file.
        if (!r.mobile && r.prototype && r.prototype->IsHangar())
            stores.push_back({r.entity.location, dynamic_cast<const Objects::Hangar&>(*r.prototype).GetCapacity()});
        return true;
    });
    if (!fine)
        return false;
    for (const Cell& at : stored) {
        auto store = std::find_if(stores.begin(), stores.end(), [&](const Store& s) { return s.at == at; });
        if (store == stores.end())
            return Refuse(fault, ID::vehicle, "a stored unit at " + at.ToString() + " has no store there");
        // The count goes up before the comparison: with a capacity of 4 the fourth unit passes and
        // the fifth refuses the file.
        if (++store->stored > store->capacity)
            return Refuse(fault, ID::vehicle, "the store at " + at.ToString() + " keeps at most " +
                                                  Text(store->capacity) + " units");
    }
    return true;
}

// Objects enter the world as they are read. After a false return those inserted before the failure
// are still there, and error says what stopped the import.
bool WorldObjectRecords::Import(Riff::Chunk& group, const OwnerTable& owners, Text& error)
{
    std::vector<std::shared_ptr<Objects::MobileEntity>> stored;
    Fault fault;
    // Separates a failed insertion, which has already written its own error text, from a decoding
    // fault, whose text still has to be made from fault.
    bool refused = false;
    const bool fine = DecodeGroup(group, IDsOf(owners), fault, [&](const Record& r, Fault&) {
        float t = 0.0f;
        std::shared_ptr<Objects::WorldEntity> e;
        if (r.mobile) {
            std::shared_ptr<Objects::MobileEntity> unit = BuildMobile(r, owners);
            // Set aside instead of inserted: its cell is the one its store stands on, and the
            // store may not have been read yet.
            if (unit && r.Stored()) {
                stored.push_back(unit);
                return true;
            }
            e = unit;
        } else
            e = BuildStructure(r, owners);
        // The builder has already logged why there is no object, so a null result skips the record
        // and the walk continues.
        if (!e)
            return true;
        const Text why = Objects::InsertionFault(*e);
        if (!why.IsEmpty()) {
            error = "Unable to insert " + e->GetName() + ": " + why;
            refused = true;
            return false;
        }
        if (r.mobile)
            Objects::InsertConstructedMobile(e, t, false, false);
        else {
            Objects::InsertConstructedStructure(e, t, false, false);
            ApplyWorkingState(*e, r);
        }
        return true;
    });
    if (!fine) {
        if (!refused)
            error = FaultLine(fault);
        return false;
    }
    float t = 0.0f;
    // Runs once after all records have been inserted, when the full set of structures is in place,
    // and before the stored units are handed over.
    Objects::RebuildCompounds(t);
    for (const std::shared_ptr<Objects::MobileEntity>& unit : stored) {
        std::shared_ptr<Objects::WorldEntity> at = Objects::GetEntityAt(unit->location);
        Objects::Hangar* hangar = at ? dynamic_cast<Objects::Hangar*>(at.get()) : nullptr;
        // Asked again of the real hangar, although Check compared the numbers, because a structure
        // can be missing from the world or turn the unit down. A null hangar also covers a cell
        // that holds something else.
        if (!hangar || !hangar->AcceptsFromImport(unit)) {
            error = "The stored unit " + unit->GetName() + " at " + unit->location.ToString() + " has no store to take it";
            return false;
        }
        hangar->StoreLocallyFromImport(unit);
    }
    return true;
}

WorldObjectRecords& ServerObjectRecords()
{
    // Created on the first call and the same object from then on, so callers may keep the
    // reference.
    static WorldObjectRecords records;
    return records;
}

} // namespace FileIO
