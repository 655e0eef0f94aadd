// The protocol's building blocks: golden bytes of each block in both forms and read back both
// ways, the limits and failures of reading, the member rule of records, and the reference field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "include/interface/mem_stream.h"
#include "include/package/net_string.h"
#include "shared/grid/grid_setup.h"
#include "shared/protocol/cell.h"
#include "shared/protocol/fields.h"
#include "shared/protocol/net_array.h"
#include "shared/protocol/resource_vector.h"
#include "shared/protocol/selective.h"
#include "shared/protocol/serial_unsigned.h"
#include "shared/protocol/timestamp.h"
#include "shared/protocol/entity_state.h"
#include "shared/protocol/world_events.h"
#include "shared/sphereGrid/cell_stack.h"
#include "support/wire/wire_bytes.h"

namespace {

using WireTest::Bytes;
using WireTest::inStream;

/// Writes a block in one form, compares the bytes, reads them back in that form (the
/// self-delimiting request, or the embedded size of exactly those bytes) and re-writes what was
/// read. Blocks that are the same in both forms are run in both, so both reads are covered.
template <class Block>
void ExpectGolden(const Block& value, bool exportSize, const Bytes& golden, const Block& readBack)
{
    bool agrees = false;
    EXPECT_EQ(WireTest::Write(value, exportSize, &agrees), golden);
    EXPECT_TRUE(agrees) << "GetSerialSize agrees with the bytes";
    Block r;
    // A failed assertion leaves just this helper; the calling test carries on with its next case.
    ASSERT_TRUE(WireTest::ReadForm(r, golden, exportSize));
    // The block read is compared through its bytes, so no equality operator is needed. The
    // expected block is passed separately because writing may drop content, as with amounts that
    // are not positive.
    EXPECT_EQ(WireTest::Write(r, exportSize), WireTest::Write(readBack, exportSize));
}

Protocol::LCellIdI WireCell(std::uint32_t index, std::int32_t layer)
{
    return Protocol::LCellIdI(Grid::LCellIdI{index, layer});
}

// The first byte is the layer plus 16, so -16 gives 0x00, 0 gives 0x10 and 15 gives 0x1F; 0xFF
// alone stands for the invalid cell. The index follows in the variable-length code: 10891 is
// 0x2A8B, which becomes 6A 8B, and 0x400000 is the first index that needs four bytes.
TEST(CellAddress, GoldenBytes)
{
    struct Case {
        Grid::LCellIdI cell;
        Bytes bytes;
    } cases[] = {
        {Grid::LCellIdI::Invalid, {0xFF}},
        {{70, -16}, {0x00, 0x40, 0x46}},
        {{5, 0}, {0x10, 0x05}},
        {{10891, 15}, {0x1F, 0x6A, 0x8B}},
        {{0x400000, 3}, {0x13, 0xC0, 0x40, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        for (bool form : {true, false})
            ExpectGolden(Protocol::LCellIdI(c.cell), form, c.bytes, Protocol::LCellIdI(c.cell));
        Protocol::LCellIdI r;
        ASSERT_TRUE(WireTest::Read(r, c.bytes, inStream));
        EXPECT_EQ(r.cell, c.cell);
    }
    // An address takes from one to five bytes, so an array cannot work out its count from a byte
    // size.
    EXPECT_FALSE(Protocol::LCellIdI().HasFixedSerialSize());
}

TEST(CellAddress, LayersBelowTheBottomTravelAsTheBottomAndShortReadsFail)
{
    // Layer -40 is raised to -16 and gives the same bytes as the bottom cell. The original layer
    // cannot be recovered by reading.
    EXPECT_EQ(WireTest::Write(WireCell(70, -40), true), (Bytes{0x00, 0x40, 0x46}));
    Protocol::LCellIdI r;
    EXPECT_FALSE(WireTest::Read(r, {}, inStream));
    EXPECT_FALSE(WireTest::Read(r, {0x00, 0x40}, inStream)) << "the code promises two bytes";
    // The result contains nothing of the address, not even the layer byte 0x10.
    EXPECT_EQ(WireTest::Write(WireCell(0x20000000u, 0), true), (Bytes{0xDE, 0xAD})) << "an index beyond the code";
}

// The first byte has one bit per amount that is sent, and the amounts follow in ascending order.
// Here 5 and 70 sit at places 1 and 3, so the mask is 0x02 + 0x08 = 0x0A, followed by 05 and 40
// 46. Zero and -3 set no bit and both read back as zero.
TEST(PositiveResourceVectorForm, OnlyPositiveAmountsTravel)
{
    Protocol::PositiveResourceVector v;
    v.amounts.amount[0] = 0;
    v.amounts.amount[1] = 5;
    v.amounts.amount[2] = -3;
    v.amounts.amount[3] = 70;
    Protocol::PositiveResourceVector back;
    back.amounts.amount[1] = 5;
    back.amounts.amount[3] = 70;
    for (bool form : {true, false})
        ExpectGolden(v, form, {0x0A, 0x05, 0x40, 0x46}, back);
    Protocol::PositiveResourceVector r;
    ASSERT_TRUE(WireTest::Read(r, {0x0A, 0x05, 0x40, 0x46}, inStream));
    EXPECT_EQ(r.amounts, back.amounts);
    EXPECT_EQ(WireTest::Write(Protocol::PositiveResourceVector(), true), (Bytes{0x00}));
    EXPECT_FALSE(WireTest::Read(r, {0x10}, inStream)) << "a bit above Uranium";
    // The mask 0x03 promises two amounts, but one byte follows.
    EXPECT_FALSE(WireTest::Read(r, {0x03, 0x05}, inStream)) << "the second amount is missing";
}

// The top two bits of the first byte give the length: 00 for one byte, 01 for two, 10 for three
// and 11 for four. The rest is the value, high byte first. One byte thus holds up to 63, two up to
// 0x3FFF, and 0x4000 becomes 80 40 00.
TEST(SerialUnsignedForm, ValuesOf64AndAboveTakeTwoOrMoreBytes)
{
    struct Case {
        std::uint32_t value;
        Bytes bytes;
    } cases[] = {{0, {0x00}}, {63, {0x3F}}, {64, {0x40, 0x40}}, {0x3FFF, {0x7F, 0xFF}}, {0x4000, {0x80, 0x40, 0x00}}};
    for (const Case& c : cases)
        for (bool form : {true, false})
            ExpectGolden(Protocol::SerialUnsigned(c.value), form, c.bytes, Protocol::SerialUnsigned(c.value));
    // The four-byte form has 29 bits for the value, so 0x1FFFFFFF is the largest that fits and
    // this is the first that does not.
    EXPECT_EQ(WireTest::Write(Protocol::SerialUnsigned(0x20000000u), true), (Bytes{0xDE, 0xAD}));
    Protocol::SerialUnsigned r;
    EXPECT_TRUE(WireTest::Read(r, {0xDF, 0xFF, 0xFF, 0xFF}, WireTest::inStream));
    EXPECT_EQ(r.value, 0x1FFFFFFFu);
    EXPECT_FALSE(WireTest::Read(r, {0xE0, 0x00, 0x00, 0x00}, WireTest::inStream)) << "a code no writer makes";
    Protocol::LCellIdI cell;
    // The layer byte 0x10 is valid; the refusal of the index code has to carry through to the
    // whole address.
    EXPECT_FALSE(WireTest::Read(cell, {0x10, 0xE0, 0x00, 0x00, 0x00}, WireTest::inStream));
}

TEST(SerialUnsignedFormDeathTest, ANegativeValueIsAProgrammingError)
{
    Protocol::SerialUnsigned v;
    // The check sits in the assignment, so the process ends before anything is written. The
    // expected text is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(v = -1, "\\(v\\)>=\\(0\\)");
}

// An element takes 8 bytes, and in the embedded form no count is sent: 2048 / 8 gives 256, exactly
// the maximum, while 2056 / 8 gives 257 and is refused.
TEST(NetArrayRead, PlainElementsTakeTheirCountFromTheEmbeddedSize)
{
    using Cells = Protocol::NetArray<GridSetup<6>::CellIdI, 256>;
    Cells cells;
    const Bytes full(2048, 0x01);
    ASSERT_TRUE(WireTest::Read(cells, full, 2048));
    EXPECT_EQ(cells.Count(), 256u);
    EXPECT_EQ(cells[255].stackID, 0x01010101u);
    const Bytes over(2056, 0x02);
    EXPECT_FALSE(WireTest::Read(cells, over, 2056));
    EXPECT_EQ(cells.Count(), 256u) << "a refused count keeps the former content";
    EXPECT_EQ(cells[0].stackID, 0x01010101u);
}

TEST(NetArrayRead, CountsAboveTheMaximumOrBeyondTheStreamAreRefusedBeforeAllocating)
{
    // Starting with three elements makes it visible that a refused read leaves the array as it
    // was.
    Protocol::NetArray<Grid::TypeDeltaBlock, 4000000> runs(3);
    // a self-delimiting count of 257 against a maximum of 256
    Protocol::NetArray<GridSetup<6>::CellIdI, 256> cells(1);
    Bytes coded{0x41, 0x01};
    // All 257 elements are really present, so the maximum is the reason for the refusal and not a
    // short stream.
    coded.resize(2 + 257 * 8);
    EXPECT_FALSE(WireTest::Read(cells, coded, inStream));
    EXPECT_EQ(cells.Count(), 1u);
    // 3,000,000 runs promised by a 4-byte code, backed by 10 bytes
    Bytes promised{0xC0, 0x2D, 0xC6, 0xC0};
    // 3,000,000 is below the maximum of 4,000,000, so that limit does not catch it. Allocating on
    // the strength of the code would reserve millions of elements for 10 bytes of content.
    promised.resize(14);
    EXPECT_FALSE(WireTest::Read(runs, promised, inStream));
    EXPECT_EQ(runs.Count(), 3u);
    // a count above the maximum, read from the code
    Bytes beyond{0xC0, 0x3D, 0x09, 0x01}; // 4000001
    EXPECT_FALSE(WireTest::Read(runs, beyond, inStream));
    // class elements: a count of cells the stream cannot back
    Protocol::NetArray<Protocol::LCellIdI, 32768> addresses;
    // The code 7F FF promises 16383 addresses. Each needs at least one byte, and a single one
    // follows.
    EXPECT_FALSE(WireTest::Read(addresses, {0x7F, 0xFF, 0xFF}, inStream));
    EXPECT_FALSE(WireTest::Read(addresses, {0x80, 0x80, 0x01}, inStream)) << "32769";
}

TEST(NetArrayForms, ClassElementsAreEachSelfDelimitingAndVariableOnesKeepTheirCount)
{
    Protocol::NetArray<Protocol::LCellIdI, 32768> cells(2);
    cells[0] = Grid::LCellIdI{70, -16};
    // The count 2 comes first, then cell 70 at layer -16, then the untouched second element, which
    // travels as the invalid cell.
    const Bytes golden{0x02, 0x00, 0x40, 0x46, 0xFF};
    for (bool form : {true, false})
        ExpectGolden(cells, form, golden, cells);
    // These elements take one byte each, so the embedded form can drop the count and recover it
    // from the size, unlike the addresses above.
    Protocol::NetArray<Protocol::ConstName, 16> names(2);
    names[0] = Protocol::ConstName{7};
    names[1] = Protocol::ConstName{9};
    ExpectGolden(names, true, {0x02, 7, 9}, names);
    ExpectGolden(names, false, {7, 9}, names);
}

TEST(SelectiveRead, StatesBeyondTheAlternativesAreRefused)
{
    Protocol::Optional<Package::Native<unsigned short>> o;
    // Two more bytes follow the state, so the refusal is due to the state 2 and not to a lack of
    // data.
    EXPECT_FALSE(WireTest::Read(o, {2, 0, 0}, inStream));
    EXPECT_FALSE(WireTest::Read(o, {2, 0, 0}, 3));
    // The two nines stay unread in the stream, which the last argument accounts for.
    ASSERT_TRUE(WireTest::Read(o, {0, 9, 9}, inStream, 2)) << "state 0 reads nothing more";
    EXPECT_FALSE(o.IsSet());
    // Three bytes are one for the state and two for the value, low byte first: 34 12 reads as
    // 0x1234.
    ASSERT_TRUE(WireTest::Read(o, {1, 0x34, 0x12}, 3));
    EXPECT_EQ(o.Get<1>().value, 0x1234);
    EXPECT_FALSE(WireTest::Read(o, {}, 0)) << "no room for the state";

    Protocol::StructureKindState kind;
    EXPECT_FALSE(WireTest::Read(kind, {5}, inStream));
    ASSERT_TRUE(WireTest::Read(kind, {3, 0xFF, 0xFF, 0xFF, 0xFF}, inStream));
    EXPECT_EQ(kind.state, 3);
    EXPECT_EQ(kind.Get<3>().value, -1);
    Protocol::Selective4<Protocol::NoData, Protocol::NoData, Protocol::NoData, Protocol::NoData> empty;
    // The highest state is still valid, and an alternative without data adds nothing after the
    // state byte.
    empty.Select<4>();
    EXPECT_EQ(WireTest::Write(empty, true), (Bytes{4}));
}

// Self-delimiting, the string brings its own length 2. Embedded, that length is left out and
// follows from the total: 3 bytes less the state byte leaves 2.
TEST(SelectiveForms, TheAlternativeTakesTheCallersForm)
{
    Protocol::Optional<Package::NetString<32>> o;
    o.Select<1>() = "ab";
    ExpectGolden(o, true, {1, 2, 'a', 'b'}, o);
    ExpectGolden(o, false, {1, 'a', 'b'}, o);
    Protocol::Optional<Package::NetString<32>> none;
    ExpectGolden(none, false, {0}, none);
}

TEST(SelectiveFormsDeathTest, WritingAStateThatNamesNoAlternativeIsAProgrammingError)
{
    Protocol::Optional<Package::Native<int>> o;
    // Select() names its alternative at compile time, so an invalid state has to be written into
    // the field directly.
    o.state = 2;
    EXPECT_DEATH(WireTest::Write(o, true), "Invalid state");
}

TEST(TimestampForm, FiveFixedBytes)
{
    Protocol::Timestamp t;
    t.flag = true;
    t.time = 1.5f;
    // One byte for the flag, then 1.5 as a little-endian float: 0x3FC00000 becomes 00 00 C0 3F. No
    // padding is sent between them.
    ExpectGolden(t, false, {0x01, 0x00, 0x00, 0xC0, 0x3F}, t);
    EXPECT_TRUE(t.HasFixedSerialSize());
}

/// A four-member record that ends in a string.
struct FourEndingInText : Serial::Record<FourEndingInText> {
    Package::Native<unsigned char> a, b, c;
    Package::NetString<32> text;
    // The order of this list is the order on the wire. Taking the record by auto& lets one
    // function serve both const and mutable records.
    static auto Members(auto& s) { return Protocol::Fields(s.a, s.b, s.c, s.text); }
};

/// A three-member record with two variable members.
struct TwoTexts : Serial::Record<TwoTexts> {
    Package::NetString<32> first;
    Package::Native<unsigned char> middle;
    Package::NetString<32> last;
    static auto Members(auto& s) { return Protocol::Fields(s.first, s.middle, s.last); }
};

TEST(RecordRule, TheOneVariableMemberOfAShortRecordTakesTheCallersForm)
{
    Protocol::ControlMessage m;
    m.text = Package::NetString<256>("abc");
    m.severity = 4;
    m.kind = 1;
    // The text comes first and has no length of its own here. A reader takes the embedded size of
    // 5, subtracts the 2 fixed bytes of severity and kind, and gets 3 characters.
    ExpectGolden(m, false, {'a', 'b', 'c', 4, 1}, m);
    ExpectGolden(m, true, {3, 'a', 'b', 'c', 4, 1}, m);
    Protocol::ControlMessage r;
    ASSERT_TRUE(WireTest::Read(r, {'a', 'b', 'c', 4, 1}, 5));
    EXPECT_EQ(r.text, "abc");
    EXPECT_EQ(r.kind.value, 1);
    EXPECT_FALSE(WireTest::Read(r, {4}, 1)) << "less than the fixed members";
}

TEST(RecordRule, FourMembersOrTwoVariableOnesAreAllSelfDelimiting)
{
    FourEndingInText four;
    four.a = 1;
    four.b = 2;
    four.c = 3;
    four.text = "xy";
    // There is one variable member and it comes last, but with four members it still sends its
    // length 2 in the embedded form.
    ExpectGolden(four, false, {1, 2, 3, 2, 'x', 'y'}, four);
    TwoTexts two;
    two.first = "a";
    two.middle = 9;
    two.last = "bc";
    // With two texts the total size could not tell where the first one ends, so both carry a
    // length.
    ExpectGolden(two, false, {1, 'a', 9, 2, 'b', 'c'}, two);
}

TEST(ReferenceField, ASliceElsewhereHasTheFormOfTheOwnedArray)
{
    struct Record8 {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
    };
    const Record8 table[3] = {{1, 2}, {3, 4}, {5, 6}};
    Protocol::SmartPODReferenceField<Record8, 10000> field;
    // The slice starts at the second entry, so a field that ignored the offset would write 1 and 2
    // first and differ from the owned array.
    field.Refer(table + 1, 2);
    Protocol::NetArray<Record8, 10000> owned(2);
    owned[0] = table[1];
    owned[1] = table[2];
    for (bool form : {true, false})
        EXPECT_EQ(WireTest::Write(field, form), WireTest::Write(owned, form));
    // One byte for the count and two elements of 8 bytes.
    EXPECT_EQ(field.GetSerialSize(true), 17u);
    const Bytes bytes = WireTest::Write(owned, true);
    ASSERT_TRUE(WireTest::Read(field, bytes, inStream));
    EXPECT_FALSE(field.Refers()) << "reading fills an owned array";
    ASSERT_EQ(field.Count(), 2u);
    EXPECT_EQ(field[1].b, 6u);
    EXPECT_EQ(table[1].a, 3u) << "the referred block is never written";
    // 10001 is 0x2711, and the two-byte mark 0x40 in front makes it 67 11. The buffer holds every
    // promised element, so the maximum of 10000 alone causes the refusal.
    Bytes tooMany{0x67, 0x11}; // 10001
    tooMany.resize(2 + 10001 * 8);
    EXPECT_FALSE(WireTest::Read(field, tooMany, inStream));
}

} // namespace
