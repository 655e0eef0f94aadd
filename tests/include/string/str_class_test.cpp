// Tests of the owned strings: storage sharing, edits, number texts, hashing, serial forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "include/string/str_class.h"
#include "support/strText.h"

namespace {

using TextTest::Str;

// Serializes an object and checks that the bytes written match the size it announced. The buffer
// has 8 spare bytes, so a form that writes slightly more than announced shows up as a wrong count
// instead of failing for lack of room.
std::vector<std::uint8_t> SerialBytes(const SerializableObject& o, bool exportSize)
{
    std::vector<std::uint8_t> out(o.GetSerialSize(exportSize) + 8);
    ISerializable::serial_size_t n = 0;
    EXPECT_TRUE(SerializeToMemory(o, out.data(), static_cast<ISerializable::serial_size_t>(out.size()), exportSize, &n));
    EXPECT_EQ(n, o.GetSerialSize(exportSize));
    out.resize(n);
    return out;
}

std::string FloatText(float v) { return Str(StringA::FromFloat(v)); }
std::string DoubleText(double v) { return Str(StringA(v)); }

} // namespace

TEST(StringStorage, EmptyStringsShareOneBuffer)
{
    // Comparing data pointers proves the sharing, which comparing texts could not. The third
    // string comes from a substring that starts past the end.
    StringA a, b(""), c(StringA("x").SubString(5, 1));
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.data, c.data);
    {
        // The copy is destroyed at the end of this block, and the shared buffer must survive that,
        // as the read of a.data[0] afterwards relies on it.
        StringA d(a);
        EXPECT_EQ(d.data, a.data);
    }
    EXPECT_EQ(a.data[0], 0);
    StringW w1, w2(u"");
    EXPECT_EQ(w1.data, w2.data);
}

TEST(StringStorage, ImpossibleLengthIsAnAllocationFailure)
{
    // A length of -1 must not wrap round to a one-character block.
    EXPECT_THROW(StringA::OfLength(~0ull), std::bad_alloc);
    // In bytes this length is 2^64 - 2, so room for one more two-byte character would wrap the
    // size to 0.
    EXPECT_THROW(StringW::OfLength(~0ull / 2), std::bad_alloc);
    StringA keep("keep");
    EXPECT_THROW(keep.Resize(~0ull), std::bad_alloc);
    EXPECT_EQ(Str(keep), "keep"); // the old block stays when the failure comes first
}

TEST(StringStorage, EmbeddedZerosCountByLength)
{
    StringA s("a\0b", 3);
    EXPECT_EQ(s.length, 3u);
    StringA copy(s);
    // Four bytes are compared, so the check covers the terminator behind the three counted
    // characters.
    EXPECT_EQ(std::memcmp(copy.data, "a\0b", 4), 0);
    EXPECT_TRUE(copy == s);
}

TEST(StringEdit, EraseReplaceSubstringTrim)
{
    StringA s("hello");
    // Position 5 is just past the last character, so nothing is erased.
    s.Erase(5, 1);
    EXPECT_EQ(Str(s), "hello");
    s.Erase(1, 2);
    EXPECT_EQ(Str(s), "hlo");
    // Erasing the whole text brings the string back to the shared empty buffer.
    s.Erase(0, s.length);
    EXPECT_EQ(s.data, StringA().data);

    StringA r("abc");
    // A position past the end falls back to the last character, so 'c' is replaced. An empty
    // replacement removes the character, and an empty string simply takes on the new text.
    r.ReplaceCharAt(100, StringA("xy"));
    EXPECT_EQ(Str(r), "abxy");
    r.ReplaceCharAt(0, StringA());
    EXPECT_EQ(Str(r), "bxy");
    StringA e;
    e.ReplaceCharAt(3, StringA("q"));
    EXPECT_EQ(Str(e), "q");

    StringA h("hello");
    EXPECT_EQ(Str(h.SubString(2, 100)), "llo");
    EXPECT_TRUE(h.SubString(5, 1).IsEmpty());
    // A negative start gives an empty result; it is not moved up to 0.
    EXPECT_TRUE(h.SubString(-1, 3).IsEmpty());

    StringA t(" \tx \r\n");
    t.Trim();
    EXPECT_EQ(Str(t), "x");
    StringA blanks("   ");
    blanks.Trim();
    EXPECT_TRUE(blanks.IsEmpty());
    StringA untouched("a b");
    const char* before = untouched.data;
    untouched.Trim();
    EXPECT_EQ(untouched.data, before); // no new block when nothing is trimmed
}

TEST(StringEdit, SubStringTakesWhatLiesInsideTheTextForBothStartTypes)
{
    struct Case {
        std::uint64_t start, count;
        const char* expected;
    };
    const StringA abc("abc");
    // A count of ~0ull means "to the end" and must not be added to the start unchecked: 2 + ~0ull
    // wraps to 1.
    for (const Case& c : {Case{1, 5, "bc"}, Case{3, 1, ""}, Case{7, 2, ""}, Case{0, 0, ""}, Case{0, ~0ull, "abc"},
                          Case{2, ~0ull, "c"}, Case{~0ull, 1, ""}}) {
        EXPECT_EQ(Str(abc.SubString(c.start, c.count)), c.expected) << c.start << " " << c.count;
        // The start ~0ull would become -1 in the signed form, so just the small starts are tried
        // there.
        if (c.start <= 100) {
            EXPECT_EQ(Str(abc.SubString(static_cast<std::int64_t>(c.start), c.count)), c.expected) << c.start;
        }
    }
}

TEST(StringEdit, AppendToItselfDoubles)
{
    StringA s("ab");
    // Source and destination are the same block here, and the next append passes a bare pointer
    // into it. The old characters must stay readable until they are copied, even if the string
    // gets a new block.
    s += s;
    EXPECT_EQ(Str(s), "abab");
    s.Append(s.data);
    EXPECT_EQ(Str(s), "abababab");
    s.Append(nullptr);
    s.Append("");
    EXPECT_EQ(s.length, 8u);
}

TEST(StringEdit, ResizeSetLengthSpanAssign)
{
    StringA s("abcdef");
    s.Resize(3);
    EXPECT_EQ(Str(s), "abc");
    s.Resize(0);
    EXPECT_EQ(s.data, StringA().data);

    StringA k("xyz");
    const char* block = k.data;
    // Setting the length the string already has keeps both block and text.
    k.SetLength(3);
    EXPECT_EQ(k.data, block);
    EXPECT_EQ(Str(k), "xyz");

    StringA own("hello world");
    // The source must be read before the old block is released or overwritten.
    own = TStringSpan{own.data + 6, 5}; // a span into the string's own block
    EXPECT_EQ(Str(own), "world");
}

TEST(StringEdit, MoveAndAdoptHandOver)
{
    StringA a("moved");
    const char* block = a.data;
    StringA b;
    // A move passes on the block itself, so the pointer stays the same and no characters are
    // copied.
    b = std::move(a);
    EXPECT_EQ(b.data, block);
    EXPECT_EQ(a.data, StringA().data); // the source is left empty
    EXPECT_EQ(a.length, 0u);
    StringA& alias = b;
    // Moving or adopting a string into itself must keep the text; releasing the old block first
    // would destroy the source as well.
    b = std::move(alias);
    EXPECT_EQ(Str(b), "moved");
    b.Adopt(alias);
    EXPECT_EQ(Str(b), "moved");
    StringW w(u"wide"), taker;
    taker.Adopt(w);
    EXPECT_EQ(taker, StringW(u"wide"));
    EXPECT_TRUE(w.IsEmpty());
}

TEST(StringEdit, InsertBeforePosition)
{
    StringW w(u"ab");
    w.Insert(0, u'\\');
    EXPECT_EQ(w, StringW(u"\\ab"));
    w.Insert(99, u'x'); // past the end: before the last character
    EXPECT_EQ(w, StringW(u"\\axb"));
    StringW e;
    // In an empty string the position does not matter and the character becomes the whole text.
    e.Insert(5, u'q');
    EXPECT_EQ(e, StringW(u"q"));
}

TEST(StringParts, BetweenAndFirstWord)
{
    StringA s("[section] rest");
    EXPECT_EQ(Str(s.Between(StringA("["), StringA("]"))), "section");
    // If either delimiter is missing the result is empty, not the remainder of the text.
    EXPECT_TRUE(s.Between(StringA("<"), StringA("]")).IsEmpty());
    EXPECT_TRUE(s.Between(StringA("["), StringA(">")).IsEmpty());
    EXPECT_EQ(Str(ExtractFirstWord(StringA(" \t word more"))), "word");
    EXPECT_TRUE(ExtractFirstWord(StringA("   ")).IsEmpty());
}

TEST(StringConcat, OperandsUnchangedAndWidening)
{
    StringA a("ab");
    EXPECT_EQ(Str(a + "cd"), "abcd");
    EXPECT_EQ(Str("x" + a), "xab");
    EXPECT_EQ(Str('y' + a), "yab");
    EXPECT_EQ(Str(a + TStringSpan{"zzz", 2}), "abzz");
    EXPECT_EQ(Str(a), "ab");

    const char e9[] = "\xE9";
    // The two ways of widening differ for bytes from 0x80 up. The constructor takes the byte as
    // unsigned and gives 0x00E9; operator + extends its sign and gives 0xFFE9, for a text or a
    // single character on either side.
    StringW byCtor(e9);
    ASSERT_EQ(byCtor.length, 1u);
    EXPECT_EQ(byCtor.data[0], 0x00E9);
    StringW byPlus = StringW() + e9;
    ASSERT_EQ(byPlus.length, 1u);
    EXPECT_EQ(byPlus.data[0], 0xFFE9);
    EXPECT_EQ((e9 + StringW(u"a")).data[0], 0xFFE9);
    EXPECT_EQ(('\xE9' + StringW(u"a")).data[0], 0xFFE9);

    StringA narrowed(StringW(u"\u01E9A"));
    EXPECT_EQ(static_cast<unsigned char>(narrowed.data[0]), 0xE9); // low 8 bits
    EXPECT_EQ(narrowed.data[1], 'A');
}

TEST(StringJoin, SeparatorBetweenParts)
{
    StringA parts[] = {StringA("a"), StringA(), StringA("b\0c", 3)};
    // An empty part still gets its separators. The length is counted from the parts, 1 + 0 + 3
    // plus two separators, so it stays 6 although the 'c' behind the zero is lost.
    StringA joined(',', parts, 3);
    ASSERT_EQ(joined.length, 6u);
    EXPECT_EQ(std::memcmp(joined.data, "a,,b\0\0", 6), 0); // zero turns the rest of its part to zeros
    EXPECT_TRUE(StringA(',', parts, 0).IsEmpty());
    EXPECT_EQ(Str(StringA(';', parts, 1)), "a");
}

TEST(StringNumbers, IntegersBoolsPointers)
{
    EXPECT_EQ(Str(StringA(0)), "0");
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int
    // literal. Its negation does not fit either, so the conversion cannot simply flip the sign.
    EXPECT_EQ(Str(StringA(-2147483647 - 1)), "-2147483648");
    EXPECT_EQ(Str(StringA(std::numeric_limits<long long>::min())), "-9223372036854775808");
    EXPECT_EQ(Str(StringA(18446744073709551615ull)), "18446744073709551615");
    EXPECT_EQ(Str(StringA(static_cast<unsigned short>(65535))), "65535");
    EXPECT_EQ(Str(StringA(true)), "true");
    EXPECT_EQ(Str(StringA(false)), "false");
    EXPECT_EQ(Str(StringA(static_cast<const void*>(nullptr))), "0000000000000000");
    // Pointers are padded to sixteen upper-case digits, while FromHexBytes below writes two
    // lower-case digits per byte.
    EXPECT_EQ(Str(StringA(reinterpret_cast<const void*>(0xABCDEF12ull))), "00000000ABCDEF12");
    const unsigned char bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
    EXPECT_EQ(Str(StringA::FromHexBytes(bytes, 4)), "009fa0ff");
}

TEST(StringNumbers, FloatTexts)
{
    struct Case { double value; const char* asFloat; const char* asDouble; };
    // The same value goes through both precisions. Tiny values vanish in the float form, which
    // also drops the minus: -0.000001 becomes "0". At 2^31 the float form still writes plain
    // digits while the double form has switched to an exponent, and 99999.999999 must carry
    // through all its digits to 100000.
    const Case cases[] = {
        {0, "0", "0"},
        {1.5, "1.5", "1.5"},
        {0.05, "0.05", "0.05"},
        {0.0001, "0.0001", "0.0001"},
        {0.000004, "0", "0.000004"},
        {-0.000001, "0", "-0.000001"},
        {10, "10", "10"},
        {123456.789, "123456.7891", "123456.789"},
        {99999.999999, "100000", "100000"},
        {2147483648.0, "2147483648", "2.14748365e9"},
        {3e9, "3e9", "3e9"},
        {-2.5e12, "-2.5e12", "-2.5e12"},
        {0.333333, "0.33333", "0.333333"},
        {-1.25, "-1.25", "-1.25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatText(static_cast<float>(c.value)), c.asFloat) << c.value;
        EXPECT_EQ(DoubleText(c.value), c.asDouble) << c.value;
    }
    EXPECT_EQ(FloatText(std::nanf("")), "NAN");
    EXPECT_EQ(DoubleText(std::nan("")), "NAN");
    EXPECT_EQ(FloatText(std::numeric_limits<float>::infinity()), "+INF");
    EXPECT_EQ(DoubleText(-std::numeric_limits<double>::infinity()), "-INF");
    EXPECT_EQ(Str(StringA(1.5f)), "1.5");
}

TEST(StringNumbers, FloatToStrStopsAtBufferStart)
{
    char buffer[4];
    char* end = buffer + 4;
    // Digits are written from the end towards the front, so a short buffer loses the leading ones:
    // 6, 5, 4 and 3 fit. No terminator is written within the range, hence the string is built from
    // two pointers.
    char* first = StringA::floatToStr(123456.0, end, buffer);
    EXPECT_EQ(first, buffer);
    EXPECT_EQ(std::string(first, end), "3456"); // written backwards, cut at the front
}

TEST(StringHash, OneAtATime)
{
    EXPECT_EQ(StringA().GetHash(), 0u);
    EXPECT_EQ(StringW().GetHash(), 0u);
    EXPECT_EQ(StringA("abc").GetHash(), 0x006CF406B6071F5BULL);
    EXPECT_EQ(StringW(u"abc").GetHash(), 0x006CF406B6071F5BULL);
    // A byte >= 0x80 is sign-extended in the narrow form, taken unsigned in the wide form.
    StringA high("\xE9");
    StringW wideHigh(high);
    EXPECT_NE(high.GetHash(), wideHigh.GetHash());
    // Works the hash out by hand for one character, with 0xE9 taken as -23. The multiplications
    // stand for shift-and-add steps: 1025 is h + (h << 10), 9 is h + (h << 3) and 32769 is h + (h
    // << 15).
    std::uint64_t h = 0;
    h += static_cast<std::uint64_t>(-23);
    h *= 1025;
    h ^= h >> 6;
    h *= 9;
    h ^= h >> 11;
    h *= 32769;
    EXPECT_EQ(high.GetHash(), h);
}

TEST(StringSerial, NarrowAndWideForms)
{
    EXPECT_EQ(SerialBytes(StringA("abc"), true), (std::vector<std::uint8_t>{3, 'a', 'b', 'c'}));
    EXPECT_EQ(SerialBytes(StringA("abc"), false), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    // The count is in characters, not bytes, and each wide character is stored low byte first.
    EXPECT_EQ(SerialBytes(StringW(u"ab"), true), (std::vector<std::uint8_t>{2, 'a', 0, 'b', 0}));
    // The count's code takes 1, 2, 3 or 4 bytes.
    struct SizeCase { std::uint64_t length; ISerializable::serial_size_t narrow, wide; };
    // The lengths lie around the points where the count needs another byte: 63 characters take 1 +
    // 63 bytes, 64 take 2 + 64. In the wide form just the characters double, so 64 gives 2 + 128 =
    // 130.
    const SizeCase sizes[] = {
        {63, 64, 127}, {64, 66, 130}, {0x3FFF, 0x3FFF + 2, 2 * 0x3FFF + 2},
        {0x4000, 0x4000 + 3, 2 * 0x4000 + 3}, {0x400000, 0x400000 + 4, 2 * 0x400000 + 4},
    };
    for (const SizeCase& c : sizes) {
        EXPECT_EQ(StringA::OfLength(c.length).GetSerialSize(true), c.narrow) << c.length;
        EXPECT_EQ(StringA::OfLength(c.length).GetSerialSize(false), c.length) << c.length;
        EXPECT_EQ(StringW::OfLength(c.length).GetSerialSize(true), c.wide) << c.length;
    }

    StringW w;
    const std::uint8_t five[] = {'a', 0, 'b', 0, 'c'};
    // Without a count the string takes its length from the bytes supplied; the odd fifth byte is
    // half a character and is dropped.
    ASSERT_TRUE(DeserializeFromMemory(w, five, 5, false)); // odd embedded size: two characters
    EXPECT_EQ(w, StringW(u"ab"));

    StringA embedded("old");
    ASSERT_TRUE(DeserializeFromMemory(embedded, "hello", 5, false)); // the size comes from outside
    EXPECT_EQ(Str(embedded), "hello");

    StringA back;
    const std::uint8_t coded[] = {3, 'x', 'y', 'z', 'q'};
    // The count of 3 ends the text, and the 'q' behind it is not taken in.
    ASSERT_TRUE(DeserializeFromMemory(back, coded, 5, true));
    EXPECT_EQ(Str(back), "xyz");
}

TEST(StringSerial, CountBeyondStreamIsRefusedBeforeAllocating)
{
    // A code claiming 0x3FFFFFFF characters followed by two bytes.
    const std::uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'};
    StringA s("keep");
    EXPECT_FALSE(DeserializeFromMemory(s, huge, sizeof huge, true));
    EXPECT_EQ(Str(s), "keep");
    StringW w;
    const std::uint8_t wideShort[] = {3, 'a', 0, 'b', 0};
    // Three wide characters need six bytes and four follow, so the check has to be made in bytes.
    EXPECT_FALSE(DeserializeFromMemory(w, wideShort, sizeof wideShort, true));
    // 0x41 is above 63, the largest count that fits in one byte, so it opens a longer code whose
    // remaining bytes are absent.
    const std::uint8_t truncatedCode[] = {0x41};
    EXPECT_FALSE(DeserializeFromMemory(s, truncatedCode, 1, true));
}

TEST(StringConversion, ToStaticAnsi)
{
    EXPECT_STREQ(StringConversion::ToStaticAnsi(nullptr), "");
    const char16_t mixed[] = {u'a', 0x00E9, 0xFFE9, u'z', 0};
    // 0xFFE9 is the sign-extended form of the byte 0xE9 and narrows back to it, whereas 0x00E9
    // becomes '?'.
    EXPECT_STREQ(StringConversion::ToStaticAnsi(mixed), "a?\xE9z");
    std::u16string longText(5000, u'k');
    // Text beyond 4095 characters is cut off, so longer strings must not be passed through this
    // function whole.
    EXPECT_EQ(std::strlen(StringConversion::ToStaticAnsi(longText.c_str())), 4095u);
}
