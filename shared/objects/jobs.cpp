// jobs.cpp - the job kinds' amounts, names, records and blanks.
#include "shared/objects/jobs.h"

#include <vector>

#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"
#include "shared/objects/jobRules.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structure.h"
#include "shared/objects/worldValues.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"

namespace Objects::VehicleJob {

namespace {

using serial_size_t = ISerializable::serial_size_t;
using Cell = BaseJob::Cell;

// Severity for a record that cannot be used: Construct::Deserialize logs with it and then answers
// false to its caller.
constexpr Logging::MessageType recordError{Logging::Severity::NonFatalError, 0};

// ---- little-endian fields ----

bool PutBytes(IWriteStream& out, std::uint64_t v, int width)
{
    std::uint8_t b[4];
    for (int i = 0; i < width; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out.Write(b, static_cast<serial_size_t>(width));
}

bool PutCell(IWriteStream& out, std::uint32_t stack, std::int32_t height)
{
    // A negative height travels as its bit pattern: -1 becomes four FF bytes, which Value casts
    // back to -1 on reading. Stack first, then height, is the order the readers of cells expect.
    return PutBytes(out, stack, 4) && PutBytes(out, static_cast<std::uint32_t>(height), 4);
}

/// Reads one record: exactly EmbeddedSize bytes when that is given, else as far as the stream's
/// own counts say. Every read is charged against what the record can still hold, so a count is
/// refused before anything is allocated for it.
class RecordReader {
public:
    // With a given size, left starts at that size and Done demands that it reaches zero. Without
    // one, left is merely an upper bound taken from the stream, and bytes after the record are no
    // error because other data may follow.
    RecordReader(IReadStream& stream, serial_size_t embeddedSize)
        : in(stream), sized(embeddedSize != ISerializable::sizeInStream),
          left(sized ? embeddedSize : stream.GetRemaining())
    {
    }

    bool Bytes(void* data, std::uint64_t n)
    {
        // The limit is tested before n is narrowed for the stream and before the stream is
        // touched. A refused read therefore consumes nothing, and left changes after a successful
        // read alone.
        if (n > left || !in.Read(data, static_cast<serial_size_t>(n)))
            return false;
        left -= n;
        return true;
    }
    // Assembles width bytes, at most four, lowest first in an unsigned 32-bit value and casts once
    // at the end, so signed fields get their negative values back. On failure v is left untouched.
    template <class T> bool Value(T& v, int width)
    {
        std::uint8_t b[4];
        if (!Bytes(b, static_cast<std::uint64_t>(width)))
            return false;
        std::uint32_t x = 0;
        for (int i = 0; i < width; ++i)
            x |= static_cast<std::uint32_t>(b[i]) << (8 * i);
        v = static_cast<T>(x);
        return true;
    }
    // Reads a count of one to four bytes. The top two bits of the first byte give the number of
    // further bytes, the low six bits begin the value, and the rest follow with the highest byte
    // first, unlike the record's other fields. Example: 41 2C has length 2 and starts with 1,
    // giving 1 * 256 + 44 = 300.
    bool Size(std::uint32_t& n)
    {
        std::uint8_t first;
        // The size code's length is in its first byte: charge it before reading the rest.
        if (left == 0 || !in.Read(&first, 1))
            return false;
        const std::uint64_t length = 1u + (first >> 6);
        if (length > left)
            return false;
        std::uint32_t value = first & 0x3Fu;
        for (std::uint64_t i = 1; i < length; ++i) {
            std::uint8_t b;
            if (!in.Read(&b, 1))
                return false;
            value = (value << 8) | b;
        }
        // These reads go to the stream directly and not through Bytes, so the whole code is
        // charged here in one step.
        left -= length;
        n = value;
        return true;
    }
    /// Cells of 8 bytes each: count must fit into what is left.
    bool Fits(std::uint64_t count, std::uint64_t each) const { return count <= left / each; }
    /// A record of given size must have been read to its end.
    bool Done() const { return !sized || left == 0; }
    // Lets a record of known size derive its cell count or name length from the bytes that follow
    // the fixed fields.
    std::uint64_t Left() const { return left; }

private:
    IReadStream& in;
    // Must stay declared before left: members are initialised in declaration order, and the
    // initialiser of left reads sized.
    bool sized;
    std::uint64_t left;
};

// Makes a default-constructed job of kind T with both work counters at zero. No performer is known
// at this point, so SetWorkAmount cannot be run; Prepare fills the counters in later.
template <class T> std::shared_ptr<BaseJob> Blank()
{
    auto job = std::make_shared<T>();
    job->roundsToJobCompletion = 0;
    job->resourceCostLeft = 0;
    return job;
}

// Answers false for an empty pointer too, so a Construct without a prototype gets the same
// completion mode as one for an ordinary structure.
bool ConnectorPrototype(const std::shared_ptr<Structure>& p)
{
    return p && p->GetTypeCode() == TypeCode::Connector;
}

} // namespace

void InitJobPrototypes()
{
    if (jobPrototypes.IsNotEmpty())
        return;
    // The array order becomes the list order. Reserve takes its count from the array, so a new
    // kind needs just one more entry here.
    std::shared_ptr<BaseJob> blanks[] = {Blank<BuildRoad>(),           Blank<AlterTerrain>(), Blank<BuildWallUp>(),
                                         Blank<BuildHorizontalWall>(), Blank<RepairJob>(),    Blank<ClearAbove>(),
                                         Blank<DigHorizontal>(),       Blank<DigDown>(),      Blank<Construct>(),
                                         Blank<Sequence>(),            Blank<SelfDetonate>()};
    jobPrototypes.Reserve(sizeof blanks / sizeof blanks[0]);
    for (std::shared_ptr<BaseJob>& b : blanks)
        jobPrototypes.Append(b);
}

JobBeginResult KindJob::OnBegin(MobileEntity& performer, const Cell& focus, bool blocked)
{
    // Passes the job itself, so the rules can tell the kinds apart while the kinds carry no work
    // logic. Check, IsImplicitlyDone and Finish below follow the same pattern.
    return InstalledJobRules().Begin(*this, performer, focus, blocked);
}

bool KindJob::Check(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error)
{
    return InstalledJobRules().Check(*this, performer, focus, error);
}

bool KindJob::IsImplicitlyDone(MobileEntity& performer, const Cell& focus)
{
    return InstalledJobRules().IsImplicitlyDone(*this, performer, focus);
}

JobResult KindJob::Finish(MobileEntity& performer, const Cell& focus)
{
    return InstalledJobRules().Finish(*this, performer, focus);
}

// ---- BuildRoad ----

BuildRoad::BuildRoad(const MobileEntity& performer)
{
    // Neither link is set here, so both keep the all-bits "no link" value of their field
    // initialisers. The default constructor zeroes them instead.
    SetWorkAmount(*this, amount, performer, WorkKind::Building);
}

BuildRoad::BuildRoad(const MobileEntity& performer, std::uint32_t previous, std::uint32_t next)
    : prevStack(previous), nextStack(next)
{
    SetWorkAmount(*this, amount, performer, WorkKind::Building);
}

serial_size_t BuildRoad::GetSerialSize(bool) const
{
    return 8;
}

bool BuildRoad::Serialize(IWriteStream& out, bool) const
{
    return PutBytes(out, prevStack, 4) && PutBytes(out, nextStack, 4);
}

bool BuildRoad::Deserialize(IReadStream& in, serial_size_t EmbeddedSize)
{
    RecordReader r(in, EmbeddedSize);
    std::uint32_t previous, next;
    // Both values go into locals first and reach the fields after Done has confirmed the length.
    // This is how a refused record leaves the job unchanged; the other Deserialize methods with
    // fields work the same way.
    if (!r.Value(previous, 4) || !r.Value(next, 4) || !r.Done())
        return false;
    prevStack = previous;
    nextStack = next;
    return true;
}

void BuildRoad::Prepare(const MobileEntity& performer)
{
    SetWorkAmount(*this, amount, performer, WorkKind::Building);
}

std::shared_ptr<BaseJob> BuildRoad::CreateBlank() const
{
    return Blank<BuildRoad>();
}

// ---- the kinds with empty records ----

serial_size_t EmptyRecordJob::GetSerialSize(bool) const
{
    return 0;
}

bool EmptyRecordJob::Serialize(IWriteStream&, bool) const
{
    return true;
}

bool EmptyRecordJob::Deserialize(IReadStream& in, serial_size_t EmbeddedSize)
{
    // No bytes are read. A given size passes only when it is 0, while a record without a given
    // size always passes.
    return RecordReader(in, EmbeddedSize).Done();
}

void EmptyRecordJob::Prepare(const MobileEntity& performer)
{
    // Amount and GetWorkKind are virtual, so this one method serves the derived kinds. Their
    // constructors spell out the same amounts as literals (2 for walls, -15 for digging), so a
    // changed amount has to be changed in both places.
    SetWorkAmount(*this, Amount(), performer, GetWorkKind());
}

// Not virtual: each wall class has its own Shape and calls it from its own constructors.
void BuildWallUp::Shape()
{
    movesPerformer = true;
    completionMode = 1;
}

BuildWallUp::BuildWallUp(const MobileEntity& performer)
{
    Shape();
    SetWorkAmount(*this, 2, performer, WorkKind::Building);
}

std::shared_ptr<BaseJob> BuildWallUp::CreateBlank() const
{
    return Blank<BuildWallUp>();
}

void BuildHorizontalWall::Shape()
{
    movesPerformer = false;
    completionMode = 0;
}

BuildHorizontalWall::BuildHorizontalWall(const MobileEntity& performer) : BuildWallUp(performer)
{
    // The BuildWallUp constructor has already applied its own Shape, so this call must come
    // afterwards to replace movesPerformer true and completionMode 1 with false and 0.
    Shape();
}

std::shared_ptr<BaseJob> BuildHorizontalWall::CreateBlank() const
{
    return Blank<BuildHorizontalWall>();
}

DigDown::DigDown(const MobileEntity& performer)
{
    movesPerformer = true;
    SetWorkAmount(*this, -15, performer, WorkKind::Digging);
}

std::shared_ptr<BaseJob> DigDown::CreateBlank() const
{
    return Blank<DigDown>();
}

DigHorizontal::DigHorizontal(const MobileEntity& performer)
{
    movesPerformer = true;
    SetWorkAmount(*this, -15, performer, WorkKind::Digging);
}

std::shared_ptr<BaseJob> DigHorizontal::CreateBlank() const
{
    return Blank<DigHorizontal>();
}

ClearAbove::ClearAbove(const MobileEntity& performer)
{
    SetWorkAmount(*this, -15, performer, WorkKind::Digging);
}

std::shared_ptr<BaseJob> ClearAbove::CreateBlank() const
{
    return Blank<ClearAbove>();
}

RepairJob::RepairJob(const MobileEntity& performer)
{
    Prepare(performer);
}

// Replaces the inherited Prepare, so SetWorkAmount is not called for repairs and both counters are
// zero whoever the performer is.
void RepairJob::Prepare(const MobileEntity&)
{
    // Repairs are paid by their effect, by what is repaired.
    roundsToJobCompletion = 0;
    resourceCostLeft = 0;
}

std::shared_ptr<BaseJob> RepairJob::CreateBlank() const
{
    return Blank<RepairJob>();
}

// ---- AlterTerrain ----

AlterTerrain::AlterTerrain(const MobileEntity& performer, std::uint16_t terrainMode, ArrayRef<FineCell> fineCells)
    : mode(terrainMode), cells(fineCells.pointer(), fineCells.Count())
{
    // The amount depends on the number of cells, so this must run after cells has been
    // initialised.
    Prepare(performer);
}

serial_size_t AlterTerrain::GetSerialSize(bool exportSize) const
{
    // The 3 covers two bytes of mode and one of range; each cell adds 8. Five cells without
    // exportSize take 3 + 40 = 43 bytes. This sum has to stay in step with what Serialize writes.
    return static_cast<serial_size_t>(3 + (exportSize ? SerialSizeCodeLength(cells.Count()) : 0) + 8 * cells.Count());
}

bool AlterTerrain::Serialize(IWriteStream& out, bool exportSize) const
{
    if (!PutBytes(out, mode, 2) || !PutBytes(out, range, 1))
        return false;
    // Without exportSize the count is left out, because Deserialize can work it out from the
    // record size.
    if (exportSize && !out.WriteSize(cells.Count()))
        return false;
    for (const FineCell& c : cells)
        if (!PutCell(out, c.stackID, c.height))
            return false;
    return true;
}

bool AlterTerrain::Deserialize(IReadStream& in, serial_size_t EmbeddedSize)
{
    RecordReader r(in, EmbeddedSize);
    std::uint16_t readMode;
    std::uint8_t readRange;
    if (!r.Value(readMode, 2) || !r.Value(readRange, 1))
        return false;
    std::uint64_t count;
    if (EmbeddedSize == sizeInStream) {
        std::uint32_t n;
        if (!r.Size(n))
            return false;
        count = n;
    } else {
        // A 43-byte record has 40 bytes left after mode and range, hence 5 cells. A remainder
        // means a cut or foreign record and is refused.
        if (r.Left() % 8 != 0)
            return false;
        count = r.Left() / 8;
    }
    // Fits divides what is left instead of multiplying the count, so a huge count cannot wrap
    // around and pass. With 40 bytes left, 5 cells pass and 6 are refused.
    if (!r.Fits(count, 8))
        return false;
    Array<FineCell, Strategy::Copy> read(count);
    for (FineCell& c : read)
        if (!r.Value(c.stackID, 4) || !r.Value(c.height, 4))
            return false;
    if (!r.Done())
        return false;
    // The work counters are not touched here; Prepare derives them from the new cell count.
    mode = readMode;
    range = readRange;
    cells = read;
    return true;
}

void AlterTerrain::Prepare(const MobileEntity& performer)
{
    // Two units of work per cell in either direction: 5 cells give 10.
    SetWorkAmount(*this, static_cast<std::int32_t>(2 * cells.Count()), performer, GetWorkKind());
}

std::uint32_t AlterTerrain::GetWorkKind() const
{
    // Mode 3 alone counts as building; every other value, including the 0 of a blank, counts as
    // digging. GetName splits the modes the same way.
    return mode == 3 ? WorkKind::Building : WorkKind::Digging;
}

StringTemplate<char> AlterTerrain::GetName() const
{
    return mode == 3 ? "deposit earth" : "remove terrain";
}

std::shared_ptr<BaseJob> AlterTerrain::CreateBlank() const
{
    return Blank<AlterTerrain>();
}

// ---- Construct ----

Construct::Construct()
{
    completionMode = 2;
    TUniqueID::Generate(buildingID);
}

Construct::Construct(const MobileEntity& performer, const std::shared_ptr<Structure>& what) : prototype(what)
{
    completionMode = ConnectorPrototype(prototype) ? 1 : 2;
    TUniqueID::Generate(buildingID);
    // Comes after prototype is set, since Prepare takes the amount from its cost.
    Prepare(performer);
}

StringTemplate<char> Construct::PrototypeName() const
{
    return prototype ? prototype->GetTypeName() : StringTemplate<char>();
}

serial_size_t Construct::GetSerialSize(bool exportSize) const
{
    const std::uint64_t n = PrototypeName().Length();
    // 16 bytes of id plus the name without a terminator, so a 9-character name makes 25 bytes when
    // exportSize is false.
    return static_cast<serial_size_t>(16 + (exportSize ? SerialSizeCodeLength(n) : 0) + n);
}

bool Construct::Serialize(IWriteStream& out, bool exportSize) const
{
    const StringTemplate<char> name = PrototypeName();
    if (!out.Write(buildingID.bytes, sizeof buildingID.bytes))
        return false;
    if (exportSize && !out.WriteSize(name.Length()))
        return false;
    return out.Write(name.c_str(), static_cast<serial_size_t>(name.Length()));
}

bool Construct::Deserialize(IReadStream& in, serial_size_t EmbeddedSize)
{
    RecordReader r(in, EmbeddedSize);
    TUniqueID id;
    // The version decides whether id bytes are present at all. Reading them from an older record
    // would swallow the start of the name, so such a job gets a fresh id on each read.
    if (GetWorldValues().fileDataVersion < 1041)
        TUniqueID::Generate(id); // older records hold the name alone
    else if (!r.Bytes(id.bytes, sizeof id.bytes))
        return false;
    std::uint64_t length;
    if (EmbeddedSize == sizeInStream) {
        std::uint32_t n;
        if (!r.Size(n))
            return false;
        length = n;
    } else {
        // With a known record size the name has no count in front and simply fills the rest.
        length = r.Left();
    }
    if (!r.Fits(length, 1))
        return false;
    std::vector<char> text(length);
    if (!r.Bytes(text.data(), length) || !r.Done())
        return false;
    // The bytes read carry no terminator, so the length has to be passed along.
    const StringTemplate<char> whatName(text.data(), text.size());
    // The lookup by name goes first, so a prototype that really carries one of the two old tower
    // names wins over the replacement below.
    std::shared_ptr<Structure> constructWhat = FindStructurePrototypeByName(whatName);
    if (!constructWhat && (whatName == StringTemplate<char>("Artillery Tower") ||
                           whatName == StringTemplate<char>("Cannon Tower")))
        constructWhat = FindStructurePrototype(TypeCode::MissileTower); // towers of a retired name
    if (!constructWhat) {
        Logging::Log(recordError, "constructWhat (with whatName='" + whatName +
                                      "') evaluates to false at Objects::VehicleJob::Construct::Deserialize "
                                      "(shared/objects/jobs)");
        return false;
    }
    prototype = constructWhat;
    buildingID = id;
    // The completion mode is not part of the record, so it is derived again by the same rule as in
    // the constructor.
    completionMode = ConnectorPrototype(prototype) ? 1 : 2;
    return true;
}

void Construct::Prepare(const MobileEntity& performer)
{
    // Without a prototype the amount is 0, which makes Prepare usable on a blank.
    SetWorkAmount(*this, prototype ? prototype->GetCost() : 0, performer, WorkKind::Construction);
}

StringTemplate<char> Construct::GetName() const
{
    return "construct " + (prototype ? prototype->GetTypeName() : StringTemplate<char>("???"));
}

std::shared_ptr<BaseJob> Construct::CreateBlank() const
{
    return Blank<Construct>();
}

// ---- Sequence ----

Sequence::Sequence(const MobileEntity& performer)
{
    movesPerformer = true;
    SetWorkAmount(*this, 1, performer, WorkKind::Digging);
}

serial_size_t Sequence::GetSerialSize(bool) const
{
    // The 11 covers mode (2), previous cell (8) and flag (1). The path count is written whatever
    // exportSize says, unlike in AlterTerrain, so the reader expects it even when the record size
    // is known.
    return static_cast<serial_size_t>(11 + SerialSizeCodeLength(path.Count()) + 8 * path.Count());
}

bool Sequence::Serialize(IWriteStream& out, bool) const
{
    // The mode is a 32-bit field but only its low two bytes are recorded, so values have to stay
    // within 0 to 65535 to read back unchanged.
    if (!PutBytes(out, static_cast<std::uint32_t>(mode), 2) || !PutCell(out, previousCell.stackID, previousCell.height) ||
        !PutBytes(out, firstStepPending, 1) || !out.WriteSize(path.Count()))
        return false;
    for (std::uint64_t i = 0; i < path.Count(); ++i)
        if (!PutCell(out, path[i].stackID, path[i].height))
            return false;
    return true;
}

bool Sequence::Deserialize(IReadStream& in, serial_size_t EmbeddedSize)
{
    const std::uint32_t version = GetWorldValues().fileDataVersion;
    RecordReader r(in, EmbeddedSize);
    std::uint16_t readMode;
    Cell previous;
    std::uint8_t pending;
    if (!r.Value(readMode, 2) || !r.Value(previous.stackID, 4) || !r.Value(previous.height, 4) ||
        !r.Value(pending, 1))
        return false;
    // The invalid cell is let through first because previousCell starts out with that value, and a
    // sequence may be recorded before it has moved on.
    if (previous != Cell::Invalid && !Grid::IsValid(previous))
        return false;
    std::uint64_t count;
    // This layout has one extra byte after the flag and no path count; the cells fill the rest. It
    // can therefore be read only with a known size: 36 bytes leave 36 - 11 - 1 = 24, which is 3
    // cells.
    if (version == 1035) {
        std::uint8_t ignored;
        if (EmbeddedSize == sizeInStream || !r.Value(ignored, 1) || r.Left() % 8 != 0)
            return false;
        count = r.Left() / 8;
    } else {
        std::uint32_t n;
        if (version == 1036) {
            // A text followed the flag in that version; nothing reads it.
            if (!r.Size(n) || !r.Fits(n, 1))
                return false;
            // The text has to be consumed although it is dropped, or the next size code would be
            // read from the middle of it.
            std::vector<std::uint8_t> skipped(n);
            if (!r.Bytes(skipped.data(), n))
                return false;
        }
        if (!r.Size(n))
            return false;
        count = n;
    }
    // Must come before Reserve, which would otherwise allocate for whatever count the record
    // claims.
    if (!r.Fits(count, 8))
        return false;
    Container::Buffer0<Cell, Strategy::Copy> read;
    read.Reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        Cell c;
        if (!r.Value(c.stackID, 4) || !r.Value(c.height, 4) || !Grid::IsValid(c))
            return false;
        read.Append(c);
    }
    if (!r.Done())
        return false;
    mode = readMode;
    previousCell = previous;
    firstStepPending = pending;
    path = read;
    return true;
}

void Sequence::Prepare(const MobileEntity& performer)
{
    SetWorkAmount(*this, 1, performer, WorkKind::Digging);
}

JobResult Sequence::Finish(MobileEntity&, const Cell&)
{
    // The sequence does no work of its own: its front jobs did it; Continue then moves the
    // performer onto the waypoint.
    return JobResult::JobDone;
}

JobBeginResult Sequence::OnBegin(MobileEntity& performer, const Cell& focus, bool blocked)
{
    // Sequence derives from PathJob and not from KindJob, so it needs its own forwarding to the
    // rules.
    return InstalledJobRules().Begin(*this, performer, focus, blocked);
}

bool Sequence::IsImplicitlyDone(MobileEntity& performer, const Cell& focus)
{
    return InstalledJobRules().IsImplicitlyDone(*this, performer, focus);
}

bool Sequence::UpdatePath(MobileEntity& performer, const Cell& start, Cell& target)
{
    return InstalledJobRules().UpdatePath(*this, performer, start, target);
}

void Sequence::EstimateRoundsAndCost(const MobileEntity& performer, const Cell& start, std::uint64_t tasksBefore,
                                     std::uint16_t& rounds, std::uint16_t& cost) const
{
    InstalledJobRules().EstimateRoundsAndCost(*this, performer, start, tasksBefore, rounds, cost);
}

StringTemplate<char> Sequence::GetName() const
{
    // Any mode without a case, such as the 0 of a blank, gets the placeholder name.
    switch (mode) {
    case 9: return "Build Connectors to...";
    case 10: return "Build Road to...";
    case 11: return "Build Wall to...";
    case 13: return "Build Bridge to...";
    default: return "???...";
    }
}

std::shared_ptr<BaseJob> Sequence::CreateBlank() const
{
    return Blank<Sequence>();
}

// ---- SelfDetonate ----

SelfDetonate::SelfDetonate(const MobileEntity& performer, char modeCharacter)
{
    // Both conditions must hold. The flag is set before Prepare because Amount reads it: 200 with
    // doomsday, -100 without.
    doomsday = modeCharacter == ' ' && GetRuleValues().doomsdayWeapons != RuntimeConfig::DoomsdayWeapons::Disallow;
    Prepare(performer);
}

serial_size_t SelfDetonate::GetSerialSize(bool) const
{
    return 1;
}

bool SelfDetonate::Serialize(IWriteStream& out, bool) const
{
    return PutBytes(out, doomsday, 1);
}

bool SelfDetonate::Deserialize(IReadStream& in, serial_size_t EmbeddedSize)
{
    RecordReader r(in, EmbeddedSize);
    std::uint8_t flag;
    if (!r.Value(flag, 1) || !r.Done())
        return false;
    // The byte is kept as read and not reduced to 0 or 1, so it writes back identically; any
    // nonzero value counts as doomsday.
    doomsday = flag;
    return true;
}

void SelfDetonate::Prepare(const MobileEntity& performer)
{
    SetWorkAmount(*this, Amount(), performer, WorkKind::SelfDetonation);
}

StringTemplate<char> SelfDetonate::GetName() const
{
    return doomsday ? "Obliterate (DOOMSDAY)" : "Self-Denotate";
}

JobBeginResult SelfDetonate::OnBegin(MobileEntity&, const Cell&, bool)
{
    // Begins even when blocked is set and does not consult the rules, whereas Check,
    // IsImplicitlyDone and Finish still reach them through KindJob.
    return JobBeginResult::Commence;
}

std::shared_ptr<BaseJob> SelfDetonate::CreateBlank() const
{
    return Blank<SelfDetonate>();
}

} // namespace Objects::VehicleJob
