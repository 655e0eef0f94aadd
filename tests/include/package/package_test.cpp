// The wire blocks helmdesk shares with the game: the alphabet of network texts, the limits and
// constructors of NetString, plain values and the size code lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "include/interface/byte_stream.h"
#include "include/package/native.h"
#include "include/package/net_string.h"
#include "include/package/size_code.h"
#include "support/wire/wire_bytes.h"

namespace {

using WireTest::Bytes;
using WireTest::inStream;

// The loop asks about all 256 byte values, so the set below is the complete alphabet: a byte
// missing from it must be refused, and widening the alphabet means changing this set too.
TEST(NetStringAlphabet, AcceptsExactlyThePrintablesBlankTabLineFeedAndTheUmlauts)
{
    // The seven values from 0xC4 up are the Latin-1 codes of the German umlauts and the sharp s,
    // one byte each. UTF-8 text would bring other bytes.
    std::set<int> accepted{0x09, 0x0A, 0xC4, 0xD6, 0xDC, 0xDF, 0xE4, 0xF6, 0xFC};
    for (int b = 0x20; b <= 0x7E; ++b)
        accepted.insert(b);
    // Where char is signed, the cast turns bytes from 0x80 up into negative values, 0xE4 into -28
    // for one, so the function has to answer correctly for negative arguments as well.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(Package::IsNetStringCharacter(static_cast<char>(b)), accepted.count(b) == 1) << "byte " << b;
    EXPECT_TRUE(Package::IsNetStringCharacter('\xE4'));
    EXPECT_TRUE(Package::IsNetStringCharacter('\xDF'));
    EXPECT_FALSE(Package::IsNetStringCharacter('\r'));
    EXPECT_FALSE(Package::IsNetStringCharacter('\x7F'));
    EXPECT_FALSE(Package::IsNetStringCharacter('\xE9'));
}

// Builds a self-delimiting text: one length byte, then that many copies of fill. The plain byte
// serves as the size code for the short lengths used here, 32 and 33.
Bytes Coded(std::uint8_t length, char fill)
{
    // Braces make a single element holding length. Parentheses would make length elements instead,
    // as in Bytes(32, 'z') further down.
    Bytes b{length};
    b.insert(b.end(), length, static_cast<std::uint8_t>(fill));
    return b;
}

TEST(NetStringRead, ALengthAboveTheMaximumIsRefusedBeforeAnyCharacterIsRead)
{
    // The limit of 32 counts characters: 33 is refused and 32 accepted, in both forms.
    Package::NetString<32> s("kept");
    const Bytes tooLong = Coded(33, 'x');
    MemReadStream in(tooLong.data(), tooLong.data() + tooLong.size());
    // The stream holds 34 bytes, the length and 33 characters. With 33 left after the refusal, one
    // byte was consumed.
    EXPECT_FALSE(s.Deserialize(in, inStream));
    EXPECT_EQ(in.GetRemaining(), 33u) << "only the length code was read";

    // In the embedded form the length comes as an argument and not from the stream, so a refusal
    // must leave all 33 bytes unread.
    const Bytes chars(33, 'x');
    MemReadStream embedded(chars.data(), chars.data() + chars.size());
    EXPECT_FALSE(s.Deserialize(embedded, 33));
    EXPECT_EQ(embedded.GetRemaining(), 33u);

    const Bytes longest = Coded(32, 'y');
    ASSERT_TRUE(WireTest::Read(s, longest, inStream));
    EXPECT_TRUE(s == std::string(32, 'y').c_str());
    ASSERT_TRUE(WireTest::Read(s, Bytes(32, 'z'), 32));
    EXPECT_EQ(s.Length(), 32u);
}

TEST(NetStringRead, ATextWithACharacterOutsideTheAlphabetIsRefused)
{
    struct Case {
        const char* text;
        // The sharp s literal is split in two because a hex escape takes in as many hex digits as
        // follow, and the e would become part of it.
        bool accepted;
    } cases[] = {{"M\xFCller", true}, {"Stra\xDF" "e", true}, {"tab\tline\n", true}, {"a\rb", false},
                 {"del\x7F", false}, {"caf\xE9", false}, {"", true}};
    for (const Case& c : cases) {
        // The texts contain no zero byte, so strlen gives the full length. The empty text gives n
        // = 0: a lone zero length byte in one form, no bytes at all in the other, and both are
        // accepted.
        const std::size_t n = std::strlen(c.text);
        Bytes bytes{static_cast<std::uint8_t>(n)};
        bytes.insert(bytes.end(), c.text, c.text + n);
        Package::NetString<32> s;
        EXPECT_EQ(WireTest::Read(s, bytes, inStream), c.accepted) << c.text;
        Bytes embedded(c.text, c.text + n);
        EXPECT_EQ(WireTest::Read(s, embedded, static_cast<ISerializable::serial_size_t>(n)), c.accepted) << c.text;
    }
}

TEST(NetStringForms, SelfDelimitingCarriesTheLengthEmbeddedOnlyTheCharacters)
{
    const Package::NetString<256> s("abc");
    bool agrees = false;
    EXPECT_EQ(WireTest::Write(s, true, &agrees), (Bytes{3, 'a', 'b', 'c'}));
    EXPECT_TRUE(agrees);
    EXPECT_EQ(WireTest::Write(s, false, &agrees), (Bytes{'a', 'b', 'c'}));
    EXPECT_TRUE(agrees);
    // The size depends on the text, here three bytes embedded and four with the length, so it
    // can't be reported as fixed.
    EXPECT_FALSE(s.HasFixedSerialSize());
}

TEST(NetStringConstruction, TheSanitisingConstructorReplacesThenCuts)
{
    // Each refused byte becomes one question mark, so the length stays the same unless the limit
    // cuts it.
    EXPECT_EQ(Package::NetString<256>(Package::sanitise, "a\rb"), "a?b");
    EXPECT_EQ(Package::NetString<32>(Package::sanitise, "x\xE9y\x01z"), "x?y?z");
    // Six refused bytes meet a limit of four, so the result shows both the replacement and the
    // cut.
    const Package::NetString<4> cut(Package::sanitise, "\r\r\r\r\r\r");
    EXPECT_EQ(cut, "????");
    EXPECT_TRUE(Package::NetString<4>::IsValid(cut));
    EXPECT_EQ(Package::NetString<32>(Package::sanitise, "M\xE4rz"), "M\xE4rz") << "accepted characters stay";
}

TEST(NetStringConstructionDeathTest, TheCheckingConstructorEndsTheProgramOnAnInvalidText)
{
    // The second argument is a regular expression matched against the error output of the dying
    // process, which is why the parentheses and the star are escaped.
    EXPECT_DEATH(Package::NetString<256>("a\rb"), "IsValid\\(\\*this\\)");
    EXPECT_DEATH(Package::NetString<4>("abcde"), "abcde");
}

TEST(NativeValue, RawBytesInBothFormsAndOnlyItsOwnSize)
{
    // The value is chosen so that its bytes in memory read 1, 2, 3, 4 on a little-endian machine.
    // The expected bytes rely on that order.
    const Package::Native<unsigned int> v(0x04030201u);
    EXPECT_EQ(WireTest::Write(v, true), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(WireTest::Write(v, false), (Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(v.HasFixedSerialSize());
    Package::Native<unsigned int> r;
    EXPECT_TRUE(WireTest::Read(r, {1, 2, 3, 4}, inStream));
    EXPECT_EQ(r.value, 0x04030201u);
    EXPECT_TRUE(WireTest::Read(r, {4, 3, 2, 1}, 4));
    EXPECT_EQ(r.value, 0x01020304u);
    // The first four bytes would make a valid value, but the given size has to be exactly four.
    EXPECT_FALSE(WireTest::Read(r, {1, 2, 3, 4, 5}, 5)) << "an embedded size other than its own";
    EXPECT_FALSE(WireTest::Read(r, {1, 2, 3}, inStream)) << "short stream";
}

TEST(NativeValue, ABoolIsZeroOrOne)
{
    Package::Native<bool> b;
    // Both forms are tried with a good and a bad byte. Nonzero isn't enough for true: 2 and 0xFF
    // are refused rather than converted.
    EXPECT_TRUE(WireTest::Read(b, {1}, inStream));
    EXPECT_TRUE(b.value);
    EXPECT_TRUE(WireTest::Read(b, {0}, 1));
    EXPECT_FALSE(b.value);
    EXPECT_FALSE(WireTest::Read(b, {2}, inStream));
    EXPECT_FALSE(WireTest::Read(b, {0xFF}, 1));
}

TEST(SizeCode, LengthsMatchWhatTheStreamWrites)
{
    // Apart from zero and the maximum, the values are neighbours on either side of 2^6, 2^14 and
    // 2^22. The expected length is taken from what the stream wrote, so the two implementations
    // must change together.
    for (std::uint32_t v : {0u, 63u, 64u, 0x3FFFu, 0x4000u, 0x3FFFFFu, 0x400000u, Package::maxSizeCode}) {
        // A fresh stream for each value makes Used() the length of that one code.
        ByteStream out;
        ASSERT_TRUE(out.WriteSize(v));
        EXPECT_EQ(Package::SizeCodeLength(v), out.Used()) << v;
        EXPECT_TRUE(Package::FitsSizeCode(v));
    }
    EXPECT_FALSE(Package::FitsSizeCode(Package::maxSizeCode + 1u));
}

} // namespace
