// Tests of the job kinds' records and blanks: the byte layouts, the older layouts, the blank
// list and its lookup, and the records that are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "include/interface/mem_stream.h"
#include "shared/objects/jobs.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/worldValues.h"
#include "support/objects/logCapture.h"
#include "vehicleScene.h"

namespace {

using namespace Objects::VehicleJob;
using Bytes = std::vector<std::uint8_t>;
using Cell = Objects::Cell;
using Fine = AlterTerrain::FineCell;

// Sizes the buffer with GetSerialSize(false) and then checks that the writer filled exactly that
// many bytes, so a size and a writer that disagree fail in whichever test calls this. The checks
// are EXPECT because a gtest ASSERT returns from the function without a value, which a function
// returning Bytes cannot do.
Bytes Record(const BaseJob& job)
{
    Bytes b(job.GetSerialSize(false));
    ISerializable::serial_size_t written = 0;
    EXPECT_TRUE(SerializeToMemory(job, b.data(), static_cast<ISerializable::serial_size_t>(b.size()), false, &written));
    EXPECT_EQ(written, b.size());
    return b;
}

/// A blank of code read from bytes as a stored record; empty when refused.
std::shared_ptr<BaseJob> Read(const char (&code)[5], const Bytes& bytes)
{
    // An unknown code and a refused record both come back as null. A test that must tell the two
    // apart looks the prototype up itself, as the malformed-record test does.
    const std::shared_ptr<BaseJob> prototype = FindJobPrototype(Objects::MakeConstName(code));
    if (!prototype)
        return nullptr;
    // The lookup hands out the entry of the shared list, so the bytes are read into a fresh blank.
    // Reading into the prototype would change what later lookups find.
    std::shared_ptr<BaseJob> job = prototype->CreateBlank();
    // With exportSize false the stream carries no counts of its own, so the byte length passed
    // here is what tells the reader where the record ends.
    if (!DeserializeFromMemory(*job, bytes.data(), static_cast<ISerializable::serial_size_t>(bytes.size()), false))
        return nullptr;
    return job;
}

// Joins the parts in the order given, so a record can be spelled out field by field in its stored
// order.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Gives the four bytes lowest first, as the records store them. Negative values go in as two's
// complement: U32(0xFFFFFFFEu) gives FE FF FF FF, which reads back as -2.
Bytes U32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

/// Sets the file data version for its lifetime.
struct DataVersion {
    // The version is a global that the readers consult, so it must be set before Read is called.
    // The destructor puts back the current version and not the one found here, so keep one guard
    // alive at a time.
    explicit DataVersion(std::uint32_t v) { Objects::GetWorldValues().fileDataVersion = v; }
    ~DataVersion() { Objects::GetWorldValues().fileDataVersion = Objects::WorldValues::currentFileDataVersion; }
};

class JobRecordTest : public ObjectsTest::VehicleScene {
protected:
    std::shared_ptr<Objects::Vehicle> unit = Make(Cell{1000, 2}, Parts().heavyBase, Parts().terraformer);
    std::shared_ptr<Objects::Structure> connector = Objects::GetStructurePrototype(Objects::TypeCode::Connector);
};

// The arrays codes and kinds run in parallel with the blank list, so entry i of each describes the
// same job. Adding or moving a kind means changing both arrays, the count of 11 and the fixed
// index 7 used below.
TEST_F(JobRecordTest, TheBlankListHoldsOneBlankOfEachKindInOrder)
{
    const char* codes[] = {"BLDR", "ALTT", "BLDW", "BLDH", "REPA", "CLRA", "DIGH", "DIGD", "CONS", "SEQC", "SLFD"};
    const std::uint8_t kinds[] = {21, 25, 20, 19, 27, 28, 24, 23, 22, 29, 30};
    // This is an ASSERT because the loop below indexes eleven entries and must not run on a
    // shorter list.
    ASSERT_EQ(jobPrototypes.Count(), 11u);
    for (std::uint64_t i = 0; i < 11; ++i) {
        const BaseJob& b = *jobPrototypes[i];
        EXPECT_EQ(Objects::ConstNameText(b.GetTypeCode()), StringTemplate<char>(codes[i]));
        EXPECT_EQ(b.GetKind(), kinds[i]);
        EXPECT_EQ(b.roundsToJobCompletion, 0);
        EXPECT_EQ(b.resourceCostLeft, 0);
        const std::shared_ptr<BaseJob> fresh = b.CreateBlank();
        // typeid applied to a reference to a polymorphic object gives the object's real class.
        // Equality therefore shows that CreateBlank made the same derived kind, not merely some
        // BaseJob.
        const BaseJob& made = *fresh;
        EXPECT_EQ(typeid(made), typeid(b));
        EXPECT_EQ(fresh->roundsToJobCompletion, 0);
        EXPECT_EQ(fresh->movesPerformer, b.movesPerformer);
        EXPECT_EQ(fresh->completionMode, b.completionMode);
    }
    // The first letter is the lowest byte.
    EXPECT_EQ(static_cast<std::uint32_t>(Objects::MakeConstName("DIGD")), 0x44474944u);
    const auto dig = FindJobPrototype(Objects::MakeConstName("DIGD"));
    ASSERT_TRUE(dig);
    EXPECT_NE(dynamic_cast<DigDown*>(dig.get()), nullptr);
    // The shared pointers themselves are compared: the lookup returns the list's own entry and not
    // a copy. DIGD is the eighth code above, hence index 7.
    EXPECT_EQ(dig, jobPrototypes[7]);
    EXPECT_FALSE(FindJobPrototype(Objects::MakeConstName("XXXX")));
    EXPECT_FALSE(FindJobPrototype(Objects::ConstName::None));
    // The set-up adds the blanks once.
    InitJobPrototypes();
    EXPECT_EQ(jobPrototypes.Count(), 11u);
}

// The table uses default-made jobs, which have neither a performer nor a target. The checks after
// it cover the names and completion modes that depend on what the job was given.
TEST_F(JobRecordTest, KindsCarryTheirNamesAndCompletionRules)
{
    const struct {
        std::shared_ptr<BaseJob> job;
        const char* name;
        bool moves;
        std::int32_t mode;
    } cases[] = {
        {std::make_shared<BuildRoad>(), "build roads", false, 1},
        {std::make_shared<BuildWallUp>(), "build wall", true, 1},
        {std::make_shared<BuildHorizontalWall>(), "build wall (horizontal)", false, 0},
        {std::make_shared<DigDown>(), "dig down", true, 1},
        {std::make_shared<DigHorizontal>(), "dig horizontally", true, 1},
        {std::make_shared<ClearAbove>(), "clear upper terrain", false, 1},
        {std::make_shared<RepairJob>(), "Repair complex/vehicle", false, 1},
        {std::make_shared<AlterTerrain>(), "remove terrain", false, 1},
        {std::make_shared<Construct>(), "construct ???", false, 2},
        {std::make_shared<Sequence>(), "???...", true, 1},
        {std::make_shared<SelfDetonate>(), "Self-Denotate", false, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.job->GetName(), StringTemplate<char>(c.name));
        EXPECT_EQ(c.job->movesPerformer, c.moves) << c.name;
        EXPECT_EQ(c.job->completionMode, c.mode) << c.name;
    }
    // Given a structure to build, Construct takes its name and its cost from that structure, and
    // its completion mode is 1. The blank in the table above has mode 2 and the placeholder name.
    const Construct link(*unit, connector);
    EXPECT_EQ(link.completionMode, 1);
    EXPECT_EQ(link.GetName(), "construct " + connector->GetTypeName());
    EXPECT_EQ(link.resourceCostLeft, connector->GetCost());
    // One object is reused, which shows that GetName works from the mode at the time of the call
    // and not from a text fixed at construction.
    Sequence road;
    for (const auto& [mode, name] : std::vector<std::pair<int, const char*>>{
             {9, "Build Connectors to..."}, {10, "Build Road to..."}, {11, "Build Wall to..."}, {13, "Build Bridge to..."}}) {
        road.mode = mode;
        EXPECT_EQ(road.GetName(), StringTemplate<char>(name));
    }
    // Mode 3 turns the same class from removing terrain into depositing it, and the work kind
    // counts as building.
    AlterTerrain deposit;
    deposit.mode = 3;
    EXPECT_EQ(deposit.GetName(), StringTemplate<char>("deposit earth"));
    EXPECT_EQ(deposit.GetWorkKind(), Objects::VehicleJob::WorkKind::Building);
}

TEST_F(JobRecordTest, RecordsHaveTheirByteLayouts)
{
    // A road made without the two numbers stores both 32-bit fields with every bit set, which
    // gives eight bytes of 0xFF.
    EXPECT_EQ(Record(BuildRoad(*unit)), Bytes(8, 0xFF));
    EXPECT_EQ(Record(BuildRoad(*unit, 0x01020304u, 7)), Cat({U32(0x01020304u), U32(7)}));

    Sequence road(*unit);
    road.mode = 10;
    road.previousCell = Cell::Invalid;
    road.firstStepPending = 1;
    // The twelve bytes are the mode in two bytes, the previous cell in eight, the pending flag in
    // one and a path count of zero in one. The invalid cell is stored as 0xFFFFFFFF followed by
    // 0x7FFFFFFF, hence the single 7F.
    EXPECT_EQ(Record(road), (Bytes{0x0A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x00}));

    Fine cells[] = {{1, -2}, {43561, 15}, {0, 0}};
    const AlterTerrain alter(*unit, 4, ArrayRef<Fine>(cells, 3));
    const Bytes altered = Record(alter);
    // The size is 3 bytes of head plus 3 cells of 8 bytes, which is 27. No count is stored, so a
    // reader gets it from the record's length: (27 - 3) / 8 = 3.
    ASSERT_EQ(altered.size(), 27u);
    EXPECT_EQ(Bytes(altered.begin(), altered.begin() + 11), Cat({{0x04, 0x00, 0x01}, U32(1), U32(0xFFFFFFFEu)}));
    const auto back = std::dynamic_pointer_cast<AlterTerrain>(Read("ALTT", altered));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->cells.Count(), 3u);
    EXPECT_EQ(back->cells[1], (Fine{43561, 15}));
    EXPECT_EQ(alter.GetSerialSize(true), 28u); // the count's code only with exportSize
    EXPECT_EQ(alter.resourceCostLeft, 6);

    // One flag byte is the whole record here, and a DigDown record has no bytes at all. An empty
    // record is therefore valid for some kinds and too short for others.
    EXPECT_EQ(Record(SelfDetonate()), Bytes{0x00});
    EXPECT_EQ(Record(DigDown()), Bytes{});

    const Construct build(*unit, connector);
    const Bytes built = Record(build);
    const std::string name(connector->GetTypeName().c_str());
    // The record is the 16 id bytes followed by the bare name, with neither a length nor a
    // terminator. The name's length is whatever remains of the record after the id.
    ASSERT_EQ(built.size(), 16 + name.size());
    EXPECT_EQ(Bytes(built.begin(), built.begin() + 16), Bytes(build.buildingID.bytes, build.buildingID.bytes + 16));
    EXPECT_EQ(std::string(built.begin() + 16, built.end()), name);
}

TEST_F(JobRecordTest, EveryKindRoundTripsByteForByte)
{
    Fine cells[] = {{5, 1}, {6, -16}};
    Sequence path(*unit);
    path.mode = 11;
    path.previousCell = Cell{17, -3};
    path.firstStepPending = 1;
    // The layers run from -16 to 15, as i % 32 gives 0 to 31, so the path touches both the lowest
    // and the highest layer while the cell numbers go from 100 to 169.
    for (std::uint32_t i = 0; i < 70; ++i) // past 63 cells the count takes two bytes
        path.path.Append(Cell{100 + i, static_cast<std::int32_t>(i % 32) - 16});
    SelfDetonate doomsday;
    // A value other than the default is needed here: a reader that skipped the byte would
    // otherwise still pass.
    doomsday.doomsday = 1;
    AlterTerrain deposit(*unit, 3, ArrayRef<Fine>(cells, 2));
    deposit.range = 4;
    const std::shared_ptr<BaseJob> jobs[] = {
        std::make_shared<BuildRoad>(*unit, 3, 4), std::make_shared<AlterTerrain>(deposit), std::make_shared<BuildWallUp>(),
        std::make_shared<BuildHorizontalWall>(), std::make_shared<RepairJob>(), std::make_shared<ClearAbove>(),
        std::make_shared<DigHorizontal>(), std::make_shared<DigDown>(), std::make_shared<Construct>(*unit, connector),
        std::make_shared<Sequence>(path), std::make_shared<SelfDetonate>(doomsday)};
    for (const auto& job : jobs) {
        const StringTemplate<char> code = Objects::ConstNameText(job->GetTypeCode());
        SCOPED_TRACE(code.c_str());
        const Bytes once = Record(*job);
        // The blank is found through the job's own type code, so this also ties the code to the
        // right class. The second pass below uses CreateBlank on the job itself.
        const std::shared_ptr<BaseJob> back = FindJobPrototype(job->GetTypeCode())->CreateBlank();
        ASSERT_TRUE(DeserializeFromMemory(*back, once.data(), static_cast<std::uint32_t>(once.size()), false));
        // Comparing the rewritten bytes covers each stored field of any kind without naming it.
        // Fields that are not part of the record are not seen by this check.
        EXPECT_EQ(Record(*back), once);
        // With exportSize the record reads back from the stream's own counts.
        if (job->GetSerialSize(true) == 0)
            continue; // an empty record has no counted form
        Bytes exported(job->GetSerialSize(true));
        ASSERT_TRUE(SerializeToMemory(*job, exported.data(), static_cast<std::uint32_t>(exported.size()), true, nullptr));
        const std::shared_ptr<BaseJob> again = job->CreateBlank();
        ASSERT_TRUE(DeserializeFromMemory(*again, exported.data(), static_cast<std::uint32_t>(exported.size()), true));
        // The copy read from the counted form is written without counts again, so both forms must
        // carry the same content to match.
        EXPECT_EQ(Record(*again), once);
    }
}

// Each record is built by hand in the layout of its version, since the writer is not asked for old
// layouts here. The guards' scopes keep each version to its own reads.
TEST_F(JobRecordTest, OlderLayoutsReadBack)
{
    const std::string name(connector->GetTypeName().c_str());
    {
        DataVersion v(1040);
        // At version 1040 a Construct record is the name alone, with no id in front. The reader
        // has to supply an id, which is why the same bytes are read twice and the two ids
        // compared.
        const Bytes record(name.begin(), name.end());
        const auto a = std::dynamic_pointer_cast<Construct>(Read("CONS", record));
        const auto b = std::dynamic_pointer_cast<Construct>(Read("CONS", record));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->prototype, connector);
        EXPECT_FALSE(a->buildingID == TUniqueID{});
        EXPECT_FALSE(a->buildingID == b->buildingID); // a fresh id each time
    }
    // The head holds mode 10, previous cell {12, 3} and the pending flag, and is the same for the
    // three versions below. What differs is the part between the head and the cells.
    const Bytes head = Cat({{0x0A, 0x00}, U32(12), U32(3), {0x01}});
    const Bytes cells = Cat({U32(40), U32(2), U32(41), U32(0xFFFFFFFFu)});
    // At 1035 one extra byte follows the head and there is no count, so the path length comes from
    // the size: 16 bytes left make 2 cells. At 1036 a text with its length in front (3, then abc)
    // precedes the count. At 1045 the count follows the head directly.
    const struct {
        std::uint32_t version;
        Bytes record;
    } cases[] = {
        {1035, Cat({head, {0x55}, cells})},
        {1036, Cat({head, {0x03, 'a', 'b', 'c'}, {0x02}, cells})},
        {1045, Cat({head, {0x02}, cells})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        DataVersion v(c.version);
        const auto s = std::dynamic_pointer_cast<Sequence>(Read("SEQC", c.record));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->mode, 10);
        EXPECT_EQ(s->previousCell, (Cell{12, 3}));
        EXPECT_EQ(s->firstStepPending, 1);
        ASSERT_EQ(s->path.Count(), 2u);
        EXPECT_EQ(s->path[0], (Cell{40, 2}));
        EXPECT_EQ(s->path[1], (Cell{41, -1}));
    }
}

// The fallback must come after the ordinary lookup by name. If it were tried first, the Cannon
// Tower row would turn into a missile tower as well.
TEST_F(JobRecordTest, ATowerOfARetiredNameBecomesTheMissileTower)
{
    // Only a name that no prototype carries falls back: the Cannon tower is still made.
    const struct {
        const char* name;
        std::uint8_t type;
    } cases[] = {{"Artillery Tower", Objects::TypeCode::MissileTower}, {"Cannon Tower", Objects::TypeCode::CannonTower}};
    for (const auto& t : cases) {
        const std::string text(t.name);
        const auto c = std::dynamic_pointer_cast<Construct>(Read("CONS", Cat({Bytes(16, 0x11), Bytes(text.begin(), text.end())})));
        ASSERT_TRUE(c) << t.name;
        EXPECT_EQ(c->prototype->GetTypeCode(), t.type);
        // Reading leaves the blank's completion mode of 2 in place, although a structure is now
        // set. A Construct made directly from a unit and a structure has 1.
        EXPECT_EQ(c->completionMode, 2);
        // The last id byte is checked because it sits right before the name, so a split at the
        // wrong offset would show.
        EXPECT_EQ(c->buildingID.bytes[15], 0x11);
    }
}

TEST_F(JobRecordTest, MalformedRecordsAreRefusedAndChangeNothing)
{
    // These are the 11 bytes that come before the path count: 2 for the mode, 8 for the previous
    // cell and 1 for the flag. The short sequence row has 10 bytes, and the row without a count
    // has exactly these 11.
    const Bytes seqHead = Cat({{0x0A, 0x00}, U32(12), U32(3), {0x00}});
    // Most rows sit next to a limit: a road is 8 bytes, so 7 and 9 are tried, and 3 + 8 + 4 ends
    // halfway through a second terrain cell. The invalid cell is refused in a path, though a
    // previous cell may hold it. A previous cell with just one invalid half is refused too.
    const struct {
        const char* what;
        Objects::ConstName code;
        Bytes record;
    } cases[] = {
        {"road short", Objects::MakeConstName("BLDR"), Bytes(7, 0)},
        {"road long", Objects::MakeConstName("BLDR"), Bytes(9, 0)},
        {"empty record long", Objects::MakeConstName("DIGD"), Bytes(1, 0)},
        {"blast short", Objects::MakeConstName("SLFD"), Bytes{}},
        {"blast long", Objects::MakeConstName("SLFD"), Bytes(2, 0)},
        {"alter short", Objects::MakeConstName("ALTT"), Bytes(2, 0)},
        {"alter partial cell", Objects::MakeConstName("ALTT"), Bytes(3 + 8 + 4, 0)},
        {"construct short", Objects::MakeConstName("CONS"), Bytes(15, 0)},
        {"construct unknown name", Objects::MakeConstName("CONS"), Cat({Bytes(16, 0), {'N', 'o', 'p', 'e'}})},
        {"construct no name", Objects::MakeConstName("CONS"), Bytes(16, 0)},
        {"sequence short", Objects::MakeConstName("SEQC"), Bytes(10, 0)},
        {"sequence no count", Objects::MakeConstName("SEQC"), seqHead},
        {"sequence count past the end", Objects::MakeConstName("SEQC"), Cat({seqHead, {0x02}, U32(40), U32(2)})},
        {"sequence huge count", Objects::MakeConstName("SEQC"), Cat({seqHead, {0xDF, 0xFF, 0xFF, 0xFF}})},
        {"sequence long", Objects::MakeConstName("SEQC"), Cat({seqHead, {0x00, 0x00}})},
        {"sequence path cell beyond the grid", Objects::MakeConstName("SEQC"), Cat({seqHead, {0x01}, U32(10892), U32(0)})},
        {"sequence path cell too high", Objects::MakeConstName("SEQC"), Cat({seqHead, {0x01}, U32(5), U32(16)})},
        {"sequence path cell is the invalid cell", Objects::MakeConstName("SEQC"), Cat({seqHead, {0x01}, U32(0xFFFFFFFFu), U32(0x7FFFFFFFu)})},
        {"sequence previous cell beyond the grid", Objects::MakeConstName("SEQC"), Cat({{0x0A, 0x00}, U32(20000), U32(0), {0x00}, {0x00}})},
        {"sequence previous cell half invalid", Objects::MakeConstName("SEQC"),
         Cat({{0x0A, 0x00}, U32(0xFFFFFFFFu), U32(0), {0x00}, {0x00}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<BaseJob> prototype = FindJobPrototype(c.code);
        // An unknown code would also lead to no job, so the prototype is asserted first. The
        // failure below then comes from the record.
        ASSERT_TRUE(prototype);
        const std::shared_ptr<BaseJob> job = prototype->CreateBlank();
        // Taken before the read, this is the state that a refused record must leave behind. A
        // reader that stored fields as it went would differ from it after a late error, such as a
        // bad path cell.
        const Bytes before = Record(*job);
        EXPECT_FALSE(DeserializeFromMemory(*job, c.record.data(), static_cast<std::uint32_t>(c.record.size()), false));
        EXPECT_EQ(Record(*job), before);
    }
    // The same with counts in the stream: a count beyond what is there is refused before use.
    Sequence s;
    const Bytes counted = Cat({seqHead, {0x9F, 0xFF, 0xFF}});
    EXPECT_FALSE(DeserializeFromMemory(s, counted.data(), static_cast<std::uint32_t>(counted.size()), true));
    AlterTerrain a;
    // Three bytes of head are followed by a count of 0x3F, which is 63 cells, with no cell bytes
    // behind it.
    const Bytes alter = {0x03, 0x00, 0x01, 0x3F};
    EXPECT_FALSE(DeserializeFromMemory(a, alter.data(), 4, true));
    // A layout of 1035 needs the record's size.
    DataVersion v(1035);
    // The head and the one extra byte of the 1035 layout leave nothing for the path. With the size
    // known that means an empty path; with counts expected in the stream the length cannot be
    // derived, and the read is refused.
    const Bytes old = Cat({seqHead, {0x00}});
    EXPECT_FALSE(DeserializeFromMemory(s, old.data(), static_cast<std::uint32_t>(old.size()), true));
    EXPECT_TRUE(DeserializeFromMemory(s, old.data(), static_cast<std::uint32_t>(old.size()), false));
}

// The capture must exist before the read so that the message lands in it. The name has no
// terminator in the record, yet the log quotes exactly its four letters.
TEST_F(JobRecordTest, AnUnknownStructureNameIsReported)
{
    ObjectsTest::LogCapture log;
    EXPECT_FALSE(Read("CONS", Cat({Bytes(16, 0), {'N', 'o', 'p', 'e'}})));
    ASSERT_EQ(log.records.size(), 1u);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // text starts with this. The rest of the message is left open, apart from the function name
    // looked for below.
    EXPECT_EQ(log.records[0].text.rfind("constructWhat (with whatName='Nope') evaluates to false", 0), 0u);
    EXPECT_NE(log.records[0].text.find("Objects::VehicleJob::Construct::Deserialize"), std::string::npos);
    EXPECT_EQ(log.records[0].type.severity, Logging::Severity::NonFatalError);
}

} // namespace
