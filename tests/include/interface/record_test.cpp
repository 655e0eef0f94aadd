// Tests of records declared by their member list: the size always equals the bytes written, the
// two conventions hand the flags on as stated, and reads stop at the first member that fails.
#include "include/interface/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "include/container/array.h"
#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "include/io/config.h"
#include "include/io/xml.h"
#include "include/string/str_class.h"
#include "support/strText.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

/// The bytes an object writes (a plain library record through the free functions).
template <class R> Bytes Written(const R& record, bool exportSize)
{
    ByteStream out(16);
    if constexpr (std::is_base_of_v<SerializableObject, R>)
        EXPECT_TRUE(record.Serialize(out, exportSize));
    else
        EXPECT_TRUE(Serial::Serialize(out, record, exportSize));
    return Bytes(out.Begin(), out.Cursor());
}

/// Reads bytes into record with the given EmbeddedSize; false when the record refuses them.
template <class R> bool ReadBack(R& record, const Bytes& bytes, ISerializable::serial_size_t embedded)
{
    MemReadStream in(bytes.data(), bytes.data() + bytes.size());
    return Serial::Deserialize(in, record, embedded) && in.GetRemaining() == 0;
}

using TextTest::Str;

/// A self-delimiting record of a number, a text and a list.
struct Joined : Serial::Record<Joined> {
    std::uint32_t slot = 0;
    StringA name;
    Array<std::uint16_t> colours;
    static auto Members(auto& self) { return Serial::Sequence(self.slot, self.name, self.colours); }
};

/// A fixed-size record: two plain numbers.
struct Position : Serial::Record<Position> {
    std::int16_t x = 0;
    std::uint8_t level = 0;
    static auto Members(auto& self) { return Serial::Sequence(self.x, self.level); }
};

/// Embedded-size pairs of every combination of fixed (F) and variable (V) members.
struct PairFV : Serial::Record<PairFV> {
    Position a;
    Array<std::uint32_t> b;
    static auto Members(auto& self) { return Serial::Pair(self.a, self.b); }
};
struct PairVF : Serial::Record<PairVF> {
    StringA a;
    std::uint32_t b = 0;
    static auto Members(auto& self) { return Serial::Pair(self.a, self.b); }
};
struct PairVV : Serial::Record<PairVV> {
    StringA a;
    Array<std::uint8_t> b;
    static auto Members(auto& self) { return Serial::Pair(self.a, self.b); }
};
struct PairFF : Serial::Record<PairFF> {
    std::uint32_t a = 0;
    Position b;
    static auto Members(auto& self) { return Serial::Pair(self.a, self.b); }
};
/// Three members under the same convention: one variable member in the middle, or two.
struct TripleFVF : Serial::Record<TripleFVF> {
    std::uint8_t a = 0;
    StringA b;
    std::uint16_t c = 0;
    static auto Members(auto& self) { return Serial::Triple(self.a, self.b, self.c); }
};
struct TripleVFV : Serial::Record<TripleVFV> {
    StringA a;
    std::uint8_t b = 0;
    StringA c;
    static auto Members(auto& self) { return Serial::Triple(self.a, self.b, self.c); }
};

} // namespace

// ---------------------------------------------------------------- records of the library

TEST(SerialRecord, XmlAttributeIsThePairOfItsTexts)
{
    XML::TAttribute attribute;
    attribute.name = "port";
    attribute.value = "4711";
    const Bytes expected = {4, 'p', 'o', 'r', 't', 4, '4', '7', '1', '1'};
    for (bool exportSize : {true, false}) {
        SCOPED_TRACE(exportSize);
        // Both members are of variable size: each carries its length either way.
        EXPECT_EQ(Written(attribute, exportSize), expected);
        EXPECT_EQ(Serial::GetSerialSize(attribute, exportSize), expected.size());
        for (ISerializable::serial_size_t embedded : {ISerializable::sizeInStream, 10u}) {
            XML::TAttribute back;
            ASSERT_TRUE(ReadBack(back, expected, embedded));
            EXPECT_EQ(Str(back.name), "port");
            EXPECT_EQ(Str(back.value), "4711");
        }
    }
    EXPECT_FALSE(Serial::HasFixedSerialSize(attribute));
}

TEST(SerialRecord, IniAttributeIsItsTextsThenItsFlag)
{
    Config::Context::Attribute attribute;
    attribute.name = "a";
    attribute.op = "+=";
    attribute.value = std::string(70, 'v').c_str(); // a length of two code bytes
    attribute.flag = 9;
    Bytes expected = {1, 'a', 2, '+', '=', 0x40, 70};
    expected.insert(expected.end(), 70, 'v');
    expected.insert(expected.end(), {0, 9}); // empty comment, then the flag byte
    for (bool exportSize : {true, false}) {
        EXPECT_EQ(Written(attribute, exportSize), expected);
        EXPECT_EQ(Serial::GetSerialSize(attribute, exportSize), expected.size());
    }
    Config::Context::Attribute back;
    ASSERT_TRUE(ReadBack(back, expected, 5)); // the record's own byte size does not matter
    EXPECT_EQ(Str(back.op), "+=");
    EXPECT_EQ(back.value.length, 70u);
    EXPECT_EQ(back.flag, 9);
}

// ---------------------------------------------------------------- the self-delimiting form

TEST(SerialRecord, SequenceWritesEveryMemberWithItsSize)
{
    Joined joined;
    joined.slot = 0x01020304;
    joined.name = "ann";
    joined.colours.SetSize(2);
    joined.colours[0] = 0x0A0B;
    const Bytes expected = {0x04, 0x03, 0x02, 0x01, 3, 'a', 'n', 'n', 2, 0x0B, 0x0A, 0x00, 0x00};
    for (bool exportSize : {true, false}) {
        Bytes memory(64);
        ISerializable::serial_size_t actual = 0;
        ASSERT_TRUE(SerializeToMemory(joined, memory.data(), 64, exportSize, &actual));
        memory.resize(actual);
        EXPECT_EQ(memory, expected);
        EXPECT_EQ(joined.GetSerialSize(exportSize), actual);

        Joined back;
        ASSERT_TRUE(DeserializeFromMemory(back, memory.data(), actual, exportSize));
        EXPECT_EQ(back.slot, joined.slot);
        EXPECT_EQ(Str(back.name), "ann");
        ASSERT_EQ(back.colours.Count(), 2u);
        EXPECT_EQ(back.colours[0], 0x0A0B);
    }
    EXPECT_FALSE(joined.HasFixedSerialSize());

    // Every cut of the form is refused at the member it cuts.
    for (std::size_t cut = 0; cut < expected.size(); ++cut) {
        Joined back;
        MemReadStream in(expected.data(), expected.data() + cut);
        EXPECT_FALSE(back.Deserialize(in, ISerializable::sizeInStream)) << cut;
    }
    // A stream that refuses a write stops the record there.
    std::uint8_t small[6];
    MemWriteStream out(small, small + sizeof small);
    EXPECT_FALSE(joined.Serialize(out, true));
}

TEST(SerialRecord, FixedRecordsAreFixedAndArraysOfThemNeedNoCount)
{
    Position p;
    p.x = -2;
    p.level = 7;
    EXPECT_TRUE(p.HasFixedSerialSize());
    EXPECT_EQ(p.GetSerialSize(true), 3u);
    EXPECT_EQ(Written(p, true), (Bytes{0xFE, 0xFF, 7}));

    Array<Position> row(2);
    row[1] = p;
    EXPECT_EQ(ArrayData<Position>::ElementSerialSize(), 3u);
    const Bytes bytes = Written(row, false);
    EXPECT_EQ(bytes, (Bytes{0, 0, 0, 0xFE, 0xFF, 7}));
    EXPECT_EQ(row.GetSerialSize(false), bytes.size());
    Array<Position> back;
    ASSERT_TRUE(DeserializeFromMemory(back, bytes.data(), 6, false));
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(back[1].x, -2);
}

TEST(SerialRecord, OnlySerialisableAndPlainMembersAreAccepted)
{
    static_assert(Serial::Detail::Plain<std::uint32_t> && Serial::Detail::Plain<const double>);
    static_assert(Serial::Detail::Object<StringA> && Serial::Detail::Object<const Joined>);
    static_assert(!Serial::Detail::Plain<int*> && !Serial::Detail::Plain<const char*>);
    static_assert(!Serial::Detail::Plain<std::shared_ptr<int>> && !Serial::Detail::Object<std::shared_ptr<int>>);
    static_assert(!Serial::Detail::Plain<std::string>);
}

// ---------------------------------------------------------------- the embedded-size pair

namespace {

/// Fills a pair record with values whose forms have distinct lengths.
void Fill(PairFV& r) { r.a.x = 5, r.a.level = 1, r.b.SetSize(2), r.b[1] = 0xAABBCCDD; }
void Fill(PairVF& r) { r.a = "xyz", r.b = 0x11223344; }
void Fill(PairVV& r) { r.a = "q", r.b.SetSize(3), r.b[2] = 0xEE; }
void Fill(PairFF& r) { r.a = 77, r.b.level = 4; }

bool Same(const PairFV& x, const PairFV& y) { return x.a.x == y.a.x && x.b.Count() == y.b.Count() && x.b[1] == y.b[1]; }
bool Same(const PairVF& x, const PairVF& y) { return Str(x.a) == Str(y.a) && x.b == y.b; }
bool Same(const PairVV& x, const PairVV& y) { return Str(x.a) == Str(y.a) && x.b.Count() == y.b.Count() && x.b[2] == y.b[2]; }
bool Same(const PairFF& x, const PairFF& y) { return x.a == y.a && x.b.level == y.b.level; }

template <class P> class SerialPair : public ::testing::Test {};
using PairKinds = ::testing::Types<PairFV, PairVF, PairVV, PairFF>;
TYPED_TEST_SUITE(SerialPair, PairKinds);

} // namespace

TYPED_TEST(SerialPair, SizeMatchesTheBytesAndEitherFlagRoundTrips)
{
    TypeParam record;
    Fill(record);
    for (bool exportSize : {true, false}) {
        SCOPED_TRACE(exportSize);
        Bytes memory(64);
        ISerializable::serial_size_t actual = 0;
        ASSERT_TRUE(SerializeToMemory(record, memory.data(), 64, exportSize, &actual));
        EXPECT_EQ(record.GetSerialSize(exportSize), actual);
        TypeParam back;
        ASSERT_TRUE(DeserializeFromMemory(back, memory.data(), actual, exportSize));
        EXPECT_TRUE(Same(back, record));
    }
}

TEST(SerialPairForm, TheOuterFlagGoesToTheOnlyVariableMember)
{
    PairFV fv;
    Fill(fv);
    // b is variable and a fixed: b takes the flag, so without it b carries no count.
    EXPECT_EQ(Written(fv, false), (Bytes{5, 0, 1, 0, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA}));
    EXPECT_EQ(Written(fv, true).front(), 5u);
    EXPECT_EQ(Written(fv, true)[3], 2u); // the count code of b
    PairVF vf;
    Fill(vf);
    // a is variable and b fixed: a takes the flag.
    EXPECT_EQ(Written(vf, false), (Bytes{'x', 'y', 'z', 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(Written(vf, true), (Bytes{3, 'x', 'y', 'z', 0x44, 0x33, 0x22, 0x11}));
    PairVV vv;
    Fill(vv);
    // Neither is fixed: both carry their sizes whatever the flag.
    EXPECT_EQ(Written(vv, false), Written(vv, true));
    EXPECT_TRUE(PairFF().HasFixedSerialSize());
    EXPECT_FALSE(fv.HasFixedSerialSize());
}

TEST(SerialPairForm, AByteSizeSmallerThanTheFixedMemberIsRefused)
{
    const Bytes bytes = {1, 2, 3};
    PairFV fv; // a takes 3 bytes: 2 cannot hold it
    MemReadStream in(bytes.data(), bytes.data() + bytes.size());
    EXPECT_FALSE(fv.Deserialize(in, 2));
    PairVF vf; // b takes 4 bytes
    MemReadStream in2(bytes.data(), bytes.data() + bytes.size());
    EXPECT_FALSE(vf.Deserialize(in2, 3));
}

TEST(SerialPairForm, ThreeMembersFollowTheSameRule)
{
    TripleFVF one;
    one.a = 7;
    one.b = "ab";
    one.c = 0x0201;
    // The one variable member takes the flag; read back with a byte size it gets the rest.
    EXPECT_EQ(Written(one, false), (Bytes{7, 'a', 'b', 1, 2}));
    EXPECT_EQ(Written(one, true), (Bytes{7, 2, 'a', 'b', 1, 2}));
    EXPECT_EQ(one.GetSerialSize(false), 5u);
    TripleFVF back;
    ASSERT_TRUE(ReadBack(back, {7, 'a', 'b', 'c', 1, 2}, 6));
    EXPECT_EQ(Str(back.b), "abc");
    EXPECT_EQ(back.c, 0x0201);
    EXPECT_FALSE(ReadBack(back, {7, 1}, 2)) << "smaller than the fixed members";
    TripleVFV two;
    two.a = "x";
    two.b = 9;
    two.c = "yz";
    // Two variable members: every member carries its size whatever the flag.
    EXPECT_EQ(Written(two, false), (Bytes{1, 'x', 9, 2, 'y', 'z'}));
    TripleVFV twoBack;
    ASSERT_TRUE(ReadBack(twoBack, {1, 'x', 9, 2, 'y', 'z'}, 6));
    EXPECT_EQ(Str(twoBack.c), "yz");
}
