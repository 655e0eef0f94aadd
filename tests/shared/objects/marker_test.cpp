// Markers: the limits, creation and destruction with both index tables, the checks that refuse
// bad configurations from clients and files, and the serial record of each kind and data version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "component_catalogue.h"
#include "factionUnits.h"
#include "include/interface/mem_stream.h"
#include "shared/objects/marker.h"
#include "shared/objects/worldValues.h"
#include "support/objects/logCapture.h"

namespace {

using FactionTest::FactionFixture;
using Objects::Faction;
using Objects::Marker;

// Byte 9 has a fixed nonzero value, so even Id(0) is not an all-zero id. Tests vary the first two
// bytes, which are also the ones that show up first in the error texts.
TUniqueID Id(unsigned char first, unsigned char second = 0)
{
    TUniqueID id;
    id.bytes[0] = first;
    id.bytes[1] = second;
    id.bytes[9] = 0x5a;
    return id;
}

// The buffer is exactly as long as GetSerialSize says. The cursor check then catches a writer that
// stops early, which the return value alone would not show.
std::vector<unsigned char> Write(const Marker& m)
{
    std::vector<unsigned char> bytes(m.GetSerialSize(false));
    MemWriteStream out(bytes.data(), bytes.data() + bytes.size());
    EXPECT_TRUE(m.Serialize(out, false));
    EXPECT_EQ(out.Cursor(), bytes.data() + bytes.size());
    return bytes;
}

// Passes sizeInStream instead of a length, so the marker works out its extent from its contents
// and the end of the stream is the only bound. Bytes left over are not checked here; the
// round-trip tests compare a second Write instead.
bool Read(const std::vector<unsigned char>& bytes, Marker& m)
{
    MemReadStream in(bytes.data(), bytes.data() + bytes.size());
    return m.Deserialize(in, ISerializable::sizeInStream);
}

Marker Sample(std::int32_t kind)
{
    Marker m;
    m.id = Id(0x11, 0x22);
    m.kind = kind;
    m.round = RoundNumber{7, 2};
    m.location = {1234, -5};
    // Only the parts that a kind stores are filled in. A round trip can then compare every field,
    // because those not stored hold their defaults on both sides.
    if (Marker::RefersToEntity(kind)) {
        m.referenceEntity = Id(0x33);
        m.referenceOwner = Id(0x44);
    }
    if (kind == Marker::ControlMarker) {
        // 2.5 has an exact binary form, so the tests may compare it with plain equality after a
        // round trip.
        m.controlValue = 2.5f;
        m.controlCode = 9;
    }
    return m;
}

class MarkerBooks : public FactionFixture {
protected:
    std::shared_ptr<Faction> f = AddFaction(1);

    // When no reference byte is given, the marker gets Id(0) as its reference. Several markers may
    // share it as long as their kind keeps no entry in the reference table.
    Marker& Create(unsigned char idByte, std::int32_t kind, unsigned char reference = 0)
    {
        Marker& m = f->CreateMarker(Id(idByte), false, kind, Id(reference), Id(0x99));
        // CreateMarker takes no location, so it is set on the returned marker afterwards.
        m.location = {10, 0};
        return m;
    }
};

// Both limits are approached the same way: fill to one below, ask, add one more, ask again. The
// privileged flag picks the limit, so a faction with 256 markers is full for ordinary requests and
// still open for privileged ones.
TEST_F(MarkerBooks, LimitsOf256And4096)
{
    for (int i = 0; i < 255; ++i)
        Create(static_cast<unsigned char>(i), Marker::Visited).id.bytes[2] = static_cast<unsigned char>(i >> 8);
    EXPECT_TRUE(f->CanCreateMarker(false));
    f->CreateMarker(Id(0xff, 0xff), false, Marker::Visited, {}, {});
    EXPECT_FALSE(f->CanCreateMarker(false));
    EXPECT_TRUE(f->CanCreateMarker(true));

    Faction::CreateNexus();
    const auto& nexus = Faction::nexus;
    // The number is spread over two id bytes to keep the ids distinct: 300 becomes 0x2C and 0x01.
    // The highest number, 4094, gives 0xFE and 0x0F, so the extra id of 0xff, 0xff below is new.
    for (int i = 0; i < 4095; ++i)
        nexus->CreateMarker(Id(static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8)), true,
                            Marker::Visited, {}, {});
    EXPECT_TRUE(nexus->CanCreateMarker(true));
    nexus->CreateMarker(Id(0xff, 0xff), true, Marker::Visited, {}, {});
    EXPECT_FALSE(nexus->CanCreateMarker(true));
    EXPECT_EQ(nexus->markers.Count(), 4096u);
}

TEST_F(MarkerBooks, CreatingPastTheLimitIsFatal)
{
    // In this style gtest starts the test program again for the death test instead of going on in
    // a forked copy, which is the sounder choice when threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int i = 0; i < 256; ++i)
        f->CreateMarker(Id(static_cast<unsigned char>(i), 1), false, Marker::Visited, {}, {});
    // Id(0, 2) is not among the 256 ids above, whose second byte is 1, so the limit and not a
    // duplicate id ends the program. The pattern is a regular expression matched against the
    // asserted source text, so its spelling has to follow the code.
    EXPECT_DEATH(f->CreateMarker(Id(0, 2), false, Marker::Visited, {}, {}),
                 "\\[CanCreateMarker\\(priveleged\\)\\] evaluates to false");
}

// Both markers carry the same reference, Id(0), and the same location. That is no clash, because
// the Visited kind makes no entry in the reference table, which stays empty.
TEST_F(MarkerBooks, TwoVisitedMarkersAtOnePlaceAreBothKept)
{
    Create(1, Marker::Visited);
    Create(2, Marker::Visited);
    EXPECT_EQ(f->markers.Count(), 2u);
    EXPECT_EQ(f->FindMarker(Id(1)), &f->markers[0]);
    EXPECT_EQ(f->FindMarker(Id(2)), &f->markers[1]);
    EXPECT_EQ(f->FindMarker(Id(3)), nullptr);
    EXPECT_TRUE(f->referenceMap.IsEmpty());
}

// Both tables map an id to a position in markers, so removing position 0 shifts the entries behind
// it. Marker 2 goes from 1 to 0 and marker 3 from 2 to 1, and the reference entry for 0x32 must
// follow its marker. A stale position would make a lookup return the wrong marker.
TEST_F(MarkerBooks, DestroyingTheFirstOfThreeReindexesBothTables)
{
    Create(1, Marker::EntityDeath, 0x31);
    Create(2, Marker::HostileContact, 0x32);
    Create(3, Marker::Visited);
    ASSERT_TRUE(f->DestroyMarker(Id(1)));
    ASSERT_EQ(f->markers.Count(), 2u);
    EXPECT_EQ(*f->markerMap.QueryPointer(Id(2)), 0u);
    EXPECT_EQ(*f->markerMap.QueryPointer(Id(3)), 1u);
    EXPECT_FALSE(f->markerMap.Contains(Id(1)));
    EXPECT_EQ(*f->referenceMap.QueryPointer(Id(0x32)), 0u);
    EXPECT_FALSE(f->referenceMap.Contains(Id(0x31)));
    EXPECT_EQ(f->FindMarker(Id(3))->kind, Marker::Visited);
}

// An unknown id is an ordinary failure here: the call returns false, leaves the markers alone and
// logs one non-fatal error that names the id.
TEST_F(MarkerBooks, DestroyingAnUnknownIdIsLoggedAndRefused)
{
    ObjectsTest::LogCapture log;
    Create(1, Marker::Visited);
    EXPECT_FALSE(f->DestroyMarker(Id(7)));
    EXPECT_EQ(f->markers.Count(), 1u);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text, "Unable to destroy Marker. ID not set " + std::string(Id(7).ToString().c_str()));
    EXPECT_EQ(log.records[0].type.severity, Logging::Severity::NonFatalError);
}

TEST_F(MarkerBooks, TheConfigurationCheckRefusesWhatWouldBreakTheTables)
{
    // This one marker provides both the id and the reference that the duplicate rows below collide
    // with.
    Create(1, Marker::HostileContact, 0x31);
    const Grid::LCellIdI good{10, 0};
    struct Case {
        const char* what;
        unsigned char id;
        std::int32_t kind;
        unsigned char reference;
        Grid::LCellIdI at;
        bool valid;
    };
    // Each refused row breaks a single rule and is sound otherwise, so a failure points at that
    // rule. Entity death and hostile contact share one reference table, hence the duplicate across
    // kinds. A Visited marker may repeat a reference, since it is not entered there.
    const Case cases[] = {
        {"fresh reference", 2, Marker::EntityDeath, 0x32, good, true},
        {"visited beside", 2, Marker::Visited, 0x31, good, true},
        {"duplicate id", 1, Marker::Visited, 0, good, false},
        {"duplicate reference", 2, Marker::EntityDeath, 0x31, good, false},
        {"duplicate reference, other kind", 2, Marker::HostileContact, 0x31, good, false},
        {"invalid cell", 2, Marker::Visited, 0, Grid::LCellIdI::Invalid, false},
        {"cell past the grid", 2, Marker::Visited, 0, {10892, 0}, false},
        {"layer above", 2, Marker::Visited, 0, {10, 16}, false},
        {"unknown kind", 2, 7, 0x32, good, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(f->IsValidMarkerConfiguration(Id(k.id), k.kind, Id(k.reference), k.at), k.valid) << k.what;
    // The check only answers the question. The rows that it accepts must not have been added.
    EXPECT_EQ(f->markers.Count(), 1u);
}

// The id is new and the kind differs, so the reference alone collides. CreateMarker does not
// report this to its caller but ends the program, so a configuration from outside has to pass
// IsValidMarkerConfiguration first.
TEST_F(MarkerBooks, ASecondReferenceMarkerForOneEntityIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Create(1, Marker::HostileContact, 0x31);
    EXPECT_DEATH(f->CreateMarker(Id(2), false, Marker::EntityDeath, Id(0x31), {}),
                 "\\[referenceMap.SetNew\\(referenceID,markers.Count\\(\\)-1\\)\\] evaluates to false");
}

// Adds a buffer of records as they would come from a file. They are filled in directly, without
// the checks of CreateMarker, so bad ones can be put in.
class MarkerRestore : public MarkerBooks {
protected:
    Container::BasicBuffer<Marker> loaded;
    StringTemplate<char> error;

    void Add(unsigned char idByte, std::int32_t kind, unsigned char reference, Grid::LCellIdI at = {3, 1})
    {
        Marker m;
        m.id = Id(idByte);
        m.kind = kind;
        m.referenceEntity = Id(reference);
        m.location = at;
        loaded.Append(m);
    }
};

// A marker's position in the loaded buffer becomes its index in the tables: record 2 is found
// under Id(3) and record 1 under reference 0x31. The Visited record has no reference entry, so
// that table counts two.
TEST_F(MarkerRestore, SoundRecordsRebuildBothTables)
{
    Add(1, Marker::Visited, 0);
    Add(2, Marker::EntityDeath, 0x31);
    Add(3, Marker::HostileContact, 0x32);
    ASSERT_TRUE(f->RestoreMarkers(loaded, error)) << error.c_str();
    EXPECT_EQ(f->markers.Count(), 3u);
    EXPECT_EQ(*f->markerMap.QueryPointer(Id(3)), 2u);
    EXPECT_EQ(*f->referenceMap.QueryPointer(Id(0x31)), 1u);
    EXPECT_EQ(f->referenceMap.Count(), 2u);
}

// Records are numbered from 0 and named by their first four id bytes in hex. In the first case
// records 0 and 1 share a reference too, but their kind makes no reference entry, so the error is
// the repeated id at record 2.
TEST_F(MarkerRestore, TheFirstBadRecordIsNamedAndNothingChanges)
{
    struct Case {
        const char* what;
        std::vector<std::tuple<unsigned char, std::int32_t, unsigned char, Grid::LCellIdI>> records;
        const char* error;
    };
    const Grid::LCellIdI at{3, 1};
    const Case cases[] = {
        {"duplicate id", {{1, 2, 0, at}, {2, 2, 0, at}, {1, 2, 0, at}}, "Marker record 2 (01000000): duplicate id"},
        {"duplicate reference", {{1, 0, 0x31, at}, {2, 1, 0x31, at}}, "Marker record 1 (02000000): duplicate reference"},
        {"invalid location", {{1, 2, 0, at}, {2, 3, 0, Grid::LCellIdI::Invalid}},
         "Marker record 1 (02000000): invalid location"},
    };
    for (const Case& k : cases) {
        // The buffer and the error text belong to the fixture and carry over between cases, so
        // both are reset.
        loaded.Clear();
        for (const auto& [id, kind, reference, where] : k.records)
            Add(id, kind, reference, where);
        error = StringTemplate<char>();
        EXPECT_FALSE(f->RestoreMarkers(loaded, error)) << k.what;
        const std::string expected = k.error;
        // Only the start of the message is compared, which leaves the text after it free to
        // change.
        EXPECT_EQ(std::string(error.c_str()).substr(0, expected.size()), expected) << k.what;
        // In every case at least the first record is sound, yet it is not kept either: restoring
        // takes the whole list or nothing.
        EXPECT_TRUE(f->markers.IsEmpty());
        EXPECT_TRUE(f->markerMap.IsEmpty());
        EXPECT_TRUE(f->referenceMap.IsEmpty());
    }
}

// RestoreMarkers without an error argument asserts on a bad record, whereas the form with one
// returns false. The death statement runs in a child process, so here the buffer still holds the
// bad record when the second form reads it.
TEST_F(MarkerRestore, TheAssertingFormEndsTheProgramOnAMarkerWithoutLocation)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Add(1, Marker::Visited, 0, Grid::LCellIdI::Invalid);
    EXPECT_DEATH(f->RestoreMarkers(loaded), "\\[m->location != Grid::LCellIdI::Invalid\\] evaluates to false");
    Add(1, Marker::Visited, 0);
    EXPECT_FALSE(f->RestoreMarkers(loaded, error));
}

class MarkerRecord : public ObjectsTest::ObjectsFixture {};

TEST_F(MarkerRecord, ANewMarkerStandsNowhereWithTheZeroId)
{
    const Marker m;
    EXPECT_TRUE(m.location == Grid::LCellIdI::Invalid);
    EXPECT_TRUE(m.id == TUniqueID{});
    EXPECT_EQ(m.kind, Marker::EntityDeath);
    EXPECT_EQ(m.GetTypeCode(), 33);
    EXPECT_EQ(std::string(Sample(Marker::ControlMarker).GetTypeName().c_str()), "Marker (ControlMarker)");
    // The named kinds end below 4. A number past them gives a fixed text, so a name can be asked
    // for with a kind that was not checked.
    EXPECT_STREQ(Objects::MarkerKindName(4), "<Invalid Enumeration Value>");
}

TEST_F(MarkerRecord, EachKindHasItsSizeAndRoundTripsByteForByte)
{
    struct Case {
        std::int32_t kind;
        std::uint32_t size;
    };
    // The common part is 33 bytes: 16 of id, 1 of kind, 8 up to offset 25 and 8 of cell. A control
    // marker adds a 4-byte value and a 1-byte code. A reference kind adds two 16-byte ids and two
    // empty names of one length byte each, which makes 67.
    const Case cases[] = {
        {Marker::Visited, 33},
        {Marker::ControlMarker, 38},
        {Marker::EntityDeath, 33 + 32 + 1 + 1},
        {Marker::HostileContact, 33 + 32 + 1 + 1},
    };
    for (const Case& k : cases) {
        const Marker m = Sample(k.kind);
        EXPECT_EQ(m.GetSerialSize(false), k.size) << k.kind;
        const std::vector<unsigned char> bytes = Write(m);
        ASSERT_EQ(bytes.size(), k.size);
        EXPECT_EQ(bytes[16], k.kind);
        std::uint32_t cell = 0;
        // The cell starts at offset 25, which is not aligned for a 32-bit read, so the bytes are
        // copied out.
        std::memcpy(&cell, &bytes[25], 4);
        EXPECT_EQ(cell, 1234u);
        Marker back;
        ASSERT_TRUE(Read(bytes, back)) << k.kind;
        EXPECT_EQ(Write(back), bytes) << k.kind;
        EXPECT_EQ(back.kind, k.kind);
        EXPECT_TRUE(back.location == m.location);
        EXPECT_TRUE(back.referenceOwner == m.referenceOwner);
        EXPECT_EQ(back.controlValue, m.controlValue);
        EXPECT_EQ(back.controlCode, m.controlCode);
    }
}

// The record stores names and not codes, so its size depends on the catalogue, and the catalogue
// has to be filled before anything is measured. Over the 67 bytes with empty names, Artillery adds
// 9 for 76, and Heavy Base with Artillery adds 19 for 86.
TEST_F(MarkerRecord, AReferenceRecordCarriesTheTypeNamesOfItsCodes)
{
    TestCatalogue::Ensure();
    struct Case {
        std::uint8_t first;
        std::uint8_t second;
        std::uint32_t size;
        bool named; ///< the codes name catalogue entries, so they read back
    };
    const Case cases[] = {
        {4, 0, 76, true},    // a 9-letter name ("Artillery") and none
        {16, 4, 86, true},   // chassis and tool: "Heavy Base", "Artillery"
        {14, 200, 67, false}, // codes that name nothing are written as empty names
    };
    for (const Case& k : cases) {
        Marker m = Sample(Marker::EntityDeath);
        m.referenceType[0] = k.first;
        m.referenceType[1] = k.second;
        EXPECT_EQ(m.GetSerialSize(false), k.size) << int(k.first);
        const std::vector<unsigned char> bytes = Write(m);
        ASSERT_EQ(bytes.size(), k.size);
        Marker back;
        ASSERT_TRUE(Read(bytes, back));
        EXPECT_EQ(Write(back), bytes);
        // A code without a name is lost when written, so it reads back as 0. The bytes still match
        // on the second write, because 0 gives an empty name as well.
        EXPECT_EQ(back.referenceType[0], k.named ? k.first : 0);
        EXPECT_EQ(back.referenceType[1], k.named ? k.second : 0);
    }
}

// Byte 16 is the kind. The bytes come from an entity death record, so the reference part that the
// reader then expects really is there.
TEST_F(MarkerRecord, AnUnknownKindByteReadsAsKindZeroWithTheReferencePart)
{
    std::vector<unsigned char> bytes = Write(Sample(Marker::EntityDeath));
    bytes[16] = 7;
    Marker back;
    ASSERT_TRUE(Read(bytes, back));
    EXPECT_EQ(back.kind, Marker::EntityDeath);
    EXPECT_TRUE(back.referenceEntity == Id(0x33));
}

TEST_F(MarkerRecord, OlderFilesHaveNoReferenceOwner)
{
    std::vector<unsigned char> bytes = Write(Sample(Marker::HostileContact));
    // The owner follows the 33 common bytes and the 16 bytes of the entity id, so it covers
    // offsets 49 to 64. The version set below decides whether the reader looks for it: 1042 does
    // not, 1043 does. At 1043 just 2 bytes remain where 16 are needed.
    bytes.erase(bytes.begin() + 49, bytes.begin() + 65); // the owner's 16 bytes
    Objects::GetWorldValues().fileDataVersion = 1042;
    Marker back;
    ASSERT_TRUE(Read(bytes, back));
    EXPECT_TRUE(back.referenceEntity == Id(0x33));
    EXPECT_TRUE(back.referenceOwner == TUniqueID{});
    Objects::GetWorldValues().fileDataVersion = 1043;
    EXPECT_FALSE(Read(bytes, back)); // read as a newer record it runs short
}

TEST_F(MarkerRecord, EveryShortReadFailsAndLeavesTheMarker)
{
    for (std::int32_t kind : {Marker::EntityDeath, Marker::Visited, Marker::ControlMarker}) {
        const std::vector<unsigned char> bytes = Write(Sample(kind));
        // Tries each length from nothing up to one byte less than the whole, so the stream ends
        // once inside or before every field.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            Marker back;
            // No sample holds 42, so a changed code would show. The id comes first in the record,
            // and it too must stay at its default after a late failure, so nothing may be stored
            // in the marker before the whole record has been read.
            back.controlCode = 42;
            EXPECT_FALSE(Read(std::vector<unsigned char>(bytes.begin(), bytes.begin() + n), back)) << kind << " " << n;
            EXPECT_EQ(back.controlCode, 42);
            EXPECT_TRUE(back.id == TUniqueID{});
        }
    }
}

TEST_F(MarkerRecord, ANameLongerThanTheRecordIsRefused)
{
    std::vector<unsigned char> bytes = Write(Sample(Marker::EntityDeath));
    // Offset 65 is the length byte of the first name, after the 33 common bytes and the two ids of
    // 16 each. The reader has to hold the length against what is left of the stream before it
    // takes the name.
    bytes[65] = 0x3f; // a name of 63 bytes where none follow
    Marker back;
    EXPECT_FALSE(Read(bytes, back));
}

} // namespace
