// Tests of the number parsers, the hexadecimal codec, 8-bit <-> UTF-8 text, paged messages, CRC-32.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "include/except/exception.h"
#include "include/string/conversion.h"
#include "support/strText.h"

// A namespace of its own: the suite compiles its files in batches.
namespace ConversionCases {

using namespace StringConversion;

namespace {

using TextTest::Str;

// Yields the raw bits of a float so that results are compared exactly, down to the last digit of
// the mantissa and the sign of zero, which == would ignore. Copying with memcpy avoids the
// undefined behaviour of reading a float through an integer pointer.
std::uint32_t Bits(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace

// ---- converting forms ----

struct IntCase {
    const char* text;
    int value;
};

// A character that is no digit still takes up a decimal place: "1a2" runs 1, 10, 102, and "12 "
// gives 120. One leading sign is consumed and a second counts as a zero, so "--5" is -5. Values
// are taken modulo 2^32, which turns 4294967297 into 1.
TEST(ConvertingParsers, ParseIntCountsNonDigitsAsZeroAndWraps)
{
    const IntCase cases[] = {
        {"", 0},           {"0", 0},           {"123", 123},       {"-45", -45},
        {"+7", 7},         {"1a2", 102},       {"--5", -5},        {"12 ", 120},
        {"2147483647", 2147483647},            {"4294967296", 0},  {"4294967297", 1},
        {"-2147483648", std::numeric_limits<int>::min()},          {"0x10", 10},
    };
    // The zero-terminated and the counted overload must agree on these texts, none of which holds
    // an embedded zero. The text is streamed so that a failure names its row.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInt(c.text), c.value) << c.text;
        EXPECT_EQ(ParseInt(c.text, std::strlen(c.text)), c.value) << c.text;
    }
    // The counted form stops at its length and treats zeros as digits 0.
    EXPECT_EQ(ParseInt("12345", 2), 12);
    // The literal is split because "\02" would be read as a single octal escape. The three
    // characters '1', zero, '2' run 1, 10, 102.
    EXPECT_EQ(ParseInt("1\0" "2", 3), 102);
}

// With the third argument true, a lower-case "0x" after the optional signs switches to base 16.
// Here a plus and a minus may stand together in either order and the result is negative, while
// "0xFFFFFFFF" fills the 32 bits and reads as -1.
TEST(ConvertingParsers, ParseIntWithHexadecimal)
{
    const IntCase cases[] = {
        {"", 0},     {"0x10", 16},   {"-0x10", -16},   {"+0xff", 255}, {"0x", 0},
        {"0x1", 1},  {"-0x", 0},     {"12", 12},       {"-+5", -5},    {"+-5", -5},
        {"0xZZ", 0}, {"0X10", 10},   {"0xFFFFFFFF", -1}, // "0X" is no prefix: X counts as 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInt(c.text, std::strlen(c.text), true), c.value) << c.text;
    // With the flag off the prefix has no meaning: '0', 'x', '1', '0' run 0, 0, 1, 10 in decimal.
    EXPECT_EQ(ParseInt("0x10", 4, false), 10);
}

TEST(ConvertingParsers, ParseUIntAndHex)
{
    // The unsigned form takes no flag and recognises the "0x" prefix by itself; a prefix with no
    // digits after it gives 0.
    EXPECT_EQ(ParseUInt("0x1F", 4), 31u);
    EXPECT_EQ(ParseUInt("42", 2), 42u);
    EXPECT_EQ(ParseUInt("0x", 2), 0u);
    EXPECT_EQ(ParseUInt("+5", 2), 5u); // no sign handling: '+' is a digit 0
    EXPECT_EQ(ParseUInt("4294967295", 10), 4294967295u);
    // One above the largest 32-bit value wraps to 0 without any sign of failure; TryParseUInt is
    // the form that refuses this text.
    EXPECT_EQ(ParseUInt("4294967296", 10), 0u);

    // The prefix is optional here and a bad digit counts as 0, so "0xZ1" runs 0, 1. An upper-case
    // "0X" is no prefix, yet "0XF" still gives 15 because both characters add nothing. The nine
    // digits of "100000000" make 2^32, which wraps to 0.
    const IntCase hex[] = {
        {"ff", 255}, {"0xff", 255}, {"-0x10", -16}, {"+A", 10}, {"-", 0}, {"0xZ1", 1}, {"0XF", 15},
        {"100000000", 0},
    };
    for (const auto& c : hex) {
        EXPECT_EQ(ParseHex(c.text), c.value) << c.text;
        EXPECT_EQ(ParseHex(c.text, std::strlen(c.text)), c.value) << c.text;
    }
    EXPECT_EQ(ParseHex<unsigned int>("0xFFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(ParseHex<unsigned int>("-1"), 1u); // no sign: '-' counts 0
    // The count of 3 includes the prefix, so just the digit 1 is left to read.
    EXPECT_EQ(ParseHex<unsigned int>("0x10", 3), 1u);
    EXPECT_EQ(ParseHex64("0x123456789abcdef0"), 0x123456789abcdef0ull);
    // Seventeen digits are one too many for 64 bits: the leading 1 is shifted out at the top and
    // the sixteen f digits remain.
    EXPECT_EQ(ParseHex64("1ffffffffffffffff"), 0xffffffffffffffffull);
}

TEST(ConvertingParsers, ParseFloatAccumulatesInSinglePrecision)
{
    // Expected results are given as bit patterns because several differ from the correctly rounded
    // value in the last bit alone, a gap that a decimal literal in the table would hide.
    struct Case {
        const char* text;
        std::uint32_t bits;
    };
    // 0.12, 3.14159 and 1e38 differ from a correctly rounded parse: the digits are summed in
    // single precision (0.12 lands exactly on a tie, which rounds to even).
    const Case cases[] = {
        {"1.5", 0x3FC00000},  {"0.1", 0x3DCCCCCD},     {"-0.75", 0xBF400000}, {"2.5e3", 0x451C4000},
        {"1e-3", 0x3A83126F}, {"0.12", 0x3DF5C290},    {"3.14159", 0x40490FCE}, {"1e38", 0x7E96769A},
        {"1e39", 0x7F800000}, {"-1.5e+2", 0xC3160000}, {"", 0},               {"abc", 0},
        {"2x5", 0x40000000},  {"1.5e1x", 0x505F8476}, // the exponent "1x" reads as 10
    };
    // A stray character ends the number here instead of counting as a zero digit, so "2x5" is 2.0
    // where ParseInt would go on reading. Too large an exponent gives infinity (0x7F800000).
    for (const auto& c : cases) {
        EXPECT_EQ(Bits(ParseFloat(c.text)), c.bits) << c.text;
        EXPECT_EQ(Bits(ParseFloat(c.text, std::strlen(c.text))), c.bits) << c.text;
    }
    // Comparing bits shows that a lone minus gives positive zero; negative zero would be
    // 0x80000000 and would pass a plain float comparison.
    EXPECT_EQ(Bits(ParseFloat("-", 1)), 0u);
    EXPECT_EQ(ParseFloat("1.5e2", 3), 1.5f); // the count ends the text before the exponent
}

/// Each fraction digit k adds digit / 10^k, the power squared up in single precision: the same bits
/// below, at and past the digits whose powers the parser keeps ready (and past float's range).
TEST(ConvertingParsers, ParseFloatFractionDigitsAtEveryPosition)
{
    // Raises 10 to the power e by repeated squaring, multiplying in the low bits of e first. For e
    // = 5 (binary 101) the result becomes 10, then 10 * 10^4. The order of the multiplications
    // decides the rounding, so changing it could change the expected bits.
    const auto power = [](std::uint32_t e) {
        float result = 1.0f, base = 10.0f;
        for (; e != 0; e >>= 1, base = base * base)
            if (e & 1u)
                result = result * base;
        return result;
    };
    // Lengths up to 45 go past the largest power of ten a float can hold, 10^38. From the 39th
    // digit on, the power is infinity and the digit adds exactly 0, which must not disturb the
    // sum.
    for (std::uint32_t length = 1; length <= 45; ++length) {
        std::string text = "7.";
        float expected = 7.0f;
        for (std::uint32_t k = 1; k <= length; ++k) {
            // Makes a digit from 1 to 9, so no position is left without a contribution: k = 1
            // gives '8', k = 2 gives '6', k = 9 gives '1'.
            const char digit = static_cast<char>('1' + (k * 7) % 9);
            text += digit;
            // The digits are added from left to right with a rounding after each division and each
            // addition. Summing them in another order, or in double, would not give the same bits.
            expected = expected + static_cast<float>(digit - '0') / power(k);
        }
        EXPECT_EQ(Bits(ParseFloat(text.c_str())), Bits(expected)) << text;
        float parsed = 0.0f;
        // The validating form must accept the text and arrive at the same bits as ParseFloat.
        ASSERT_TRUE(TryParseFloat(text.c_str(), text.size(), parsed));
        EXPECT_EQ(Bits(parsed), Bits(expected)) << text;
    }
}

// ---- validating forms ----

TEST(ValidatingParsers, IsInteger)
{
    struct Case {
        const char* text;
        bool allowNegative;
        bool valid;
    };
    // A minus counts only as the first sign and only when allowed, but one plus may follow it, so
    // "-+5" passes and "+-5" does not. Two signs are the limit. After "0x" at least one character
    // must follow, though it need not be a hexadecimal digit: "0xZZ" is valid and "0x" is not.
    const Case cases[] = {
        {"", true, false},    {"5", false, true},    {"-5", true, true},  {"-5", false, false},
        {"+5", false, true},  {"++5", false, true},  {"+-5", true, false}, {"-+5", true, true},
        {"+", false, false},  {"0x", false, false},  {"0x1", false, true}, {"0xZZ", false, true},
        {"-0xZ", true, true}, {"12a", false, false}, {"+++5", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInteger(c.text, std::strlen(c.text), c.allowNegative), c.valid) << c.text;
}

// Unlike ParseInt, this form refuses stray characters, missing digits and decimal values outside
// the int range. Hexadecimal text may use the full 32 bits, so "0xFFFFFFFF" is accepted as -1
// although the decimal 2147483648 is refused.
TEST(ValidatingParsers, TryParseIntAcceptsOnlyWholeTextsThatFit)
{
    struct Case {
        const char* text;
        bool valid;
        int value;
    };
    const Case cases[] = {
        {"-0x10", true, -16},     {"+-5", false, 0},       {"0x", false, 0},        {"0xZZ", true, 0},
        {"42", true, 42},         {"-42", true, -42},      {"++5", true, 5},        {"", false, 0},
        {"-", false, 0},          {"1 ", false, 0},        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int>::min()},
        {"2147483648", false, 0}, {"-2147483649", false, 0}, {"4294967296", false, 0},
        {"0xFFFFFFFF", true, -1},
    };
    for (const auto& c : cases) {
        // No row expects 777, so finding it afterwards proves that a refused text left the
        // caller's variable alone.
        int value = 777;
        EXPECT_EQ(TryParseInt(c.text, value), c.valid) << c.text;
        EXPECT_EQ(value, c.valid ? c.value : 777) << c.text;
    }
}

TEST(ValidatingParsers, TryParseUnsignedFamily)
{
    // The three widths share a row because they differ just in where they start to refuse: 65536
    // is too large for 16 bits, 4294967296 for 32 and 18446744073709551616 for 64. The 16-bit form
    // has no value of its own, since whatever it accepts equals value32.
    struct Case {
        const char* text;
        bool valid32;
        unsigned int value32;
        bool valid16;
        bool valid64;
        std::uint64_t value64;
    };
    const Case cases[] = {
        {"+0x10", true, 16, true, true, 16},
        {"-1", false, 0, false, false, 0},
        {"++5", true, 5, true, true, 5},
        {"65535", true, 65535, true, true, 65535},
        {"65536", true, 65536, false, true, 65536},
        {"4294967295", true, 4294967295u, false, true, 4294967295ull},
        // Overflow is refused, never wrapped into a quietly different value.
        {"4294967296", false, 0, false, true, 4294967296ull},
        {"18446744073709551615", false, 0, false, true, 18446744073709551615ull},
        {"18446744073709551616", false, 0, false, false, 0},
        {"0x", false, 0, false, false, 0},
        {"0xZZ", true, 0, true, true, 0},
        {"0x1FFFF", true, 0x1FFFF, false, true, 0x1FFFF},
        {"", false, 0, false, false, 0},
        {"12x", false, 0, false, false, 0},
    };
    for (const auto& c : cases) {
        unsigned int v32 = 777;
        EXPECT_EQ(TryParseUInt(c.text, v32), c.valid32) << c.text;
        EXPECT_EQ(v32, c.valid32 ? c.value32 : 777u) << c.text;
        // The marker has to be set again, or a value left by the zero-terminated call could pass
        // for the result of the counted one.
        v32 = 777;
        EXPECT_EQ(TryParseUInt(c.text, std::strlen(c.text), v32), c.valid32) << c.text;
        EXPECT_EQ(v32, c.valid32 ? c.value32 : 777u) << c.text;

        std::uint16_t v16 = 777;
        EXPECT_EQ(TryParseUInt16(c.text, v16), c.valid16) << c.text;
        EXPECT_EQ(v16, c.valid16 ? static_cast<std::uint16_t>(c.value32) : 777) << c.text;

        std::uint64_t v64 = 777;
        EXPECT_EQ(TryParseUInt64(c.text, v64), c.valid64) << c.text;
        EXPECT_EQ(v64, c.valid64 ? c.value64 : 777u) << c.text;
    }
    std::uint64_t big = 0;
    // Sixteen f digits are the largest 64-bit value, so the range check must let this through in
    // hexadecimal as well.
    EXPECT_TRUE(TryParseUInt64("0xffffffffffffffff", big));
    EXPECT_EQ(big, 0xffffffffffffffffull);
}

TEST(ValidatingParsers, TryParseUInt8)
{
    struct Case {
        const char* text;
        bool valid;
        std::uint8_t value;
    };
    // 4294967296 would come out as a valid 0 if the number were wrapped to 32 bits before the
    // range check. A minus is refused even for "-0".
    const Case cases[] = {{"255", true, 255}, {"256", false, 0}, {"0", true, 0}, {"0xFF", true, 255},
                          {"0x100", false, 0}, {"-0", false, 0}, {"4294967296", false, 0}};
    for (const auto& c : cases) {
        // The marker is 77 here because 777 does not fit in eight bits.
        std::uint8_t v = 77;
        EXPECT_EQ(TryParseUInt8(c.text, std::strlen(c.text), v), c.valid) << c.text;
        EXPECT_EQ(v, c.valid ? c.value : 77) << c.text;
    }
    std::uint8_t v = 0;
    EXPECT_TRUE(TryParseUInt8("2559", 3, v)); // only the counted characters
    EXPECT_EQ(v, 255);
}

// Values beyond 32 bits are kept whole, and those past 2^59 in size are clamped to that bound with
// their sign instead of being refused. Twenty F digits therefore succeed and give the ceiling.
// Refusal is left for malformed text and for a minus that is not allowed.
TEST(ValidatingParsers, TryParseSaturatedReadsBothNotationsWithoutWrapping)
{
    constexpr std::int64_t ceiling = std::int64_t(1) << 59;
    struct Case {
        const char* text;
        bool allowNegative;
        bool valid;
        std::int64_t value;
    };
    const Case cases[] = {{"0x7FFFFFFFF", true, true, 0x7FFFFFFFFll},   {"99999999999", true, true, 99999999999ll},
                          {"-0x7FFFFFFFF", true, true, -0x7FFFFFFFFll}, {"0x100000005", false, true, 0x100000005ll},
                          {"+0x10", false, true, 16},                    {"++5", true, true, 5},
                          {"0xFFFFFFFFFFFFFFFFFFFF", true, true, ceiling}, {"-99999999999999999999999", true, true, -ceiling},
                          {"0xg1", true, true, 1},                       {"-5", false, false, 0},
                          {"1.5", true, false, 0},                       {"", true, false, 0},
                          {"0x", true, false, 0}};
    for (const auto& c : cases) {
        std::int64_t v = 77;
        EXPECT_EQ(TryParseSaturated(c.text, std::strlen(c.text), c.allowNegative, v), c.valid) << c.text;
        EXPECT_EQ(v, c.valid ? c.value : 77) << c.text;
    }
}

TEST(ValidatingParsers, IsFloat)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // A digit must come before the point, and the point may not end the text, yet "1.e5" passes
    // because the exponent follows it. The exponent needs a digit but tolerates two signs, as in
    // "1e--5".
    const Case cases[] = {
        {"1.5", true},  {"-2", true},  {"1e5", true},    {"1E-3", true}, {"1.e5", true}, {"+3", true},
        {"1e+5", true}, {"1e--5", true}, {".5", false},  {"5.", false},  {"1.2.3", false}, {"e5", false},
        {"1e", false},  {"", false},   {"-", false},     {"1e5x", false}, {"1x", false},  {"-.5", false},
        {"1e-", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsFloat(c.text), c.valid) << c.text;
        EXPECT_EQ(IsFloat(c.text, std::strlen(c.text)), c.valid) << c.text;
    }
}

TEST(ValidatingParsers, TryParseFloat)
{
    struct Case {
        const char* text;
        bool valid;
        float value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity is accepted in any of the casings listed, with an optional sign, but just as the
    // three-letter word; "infinity" and "nan" are refused. NaN could not be checked by the
    // EXPECT_EQ below anyway, as it is unequal to itself.
    const Case cases[] = {
        {"-INF", true, -inf}, {"inf", true, inf},  {"+Inf", true, inf}, {"nan", false, 0},
        {"infinity", false, 0}, {"1.5", true, 1.5f}, {"-2e2", true, -200.0f}, {"5.", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        float v = 7.0f;
        EXPECT_EQ(TryParseFloat(c.text, v), c.valid) << c.text;
        EXPECT_EQ(v, c.valid ? c.value : 7.0f) << c.text;
        v = 7.0f;
        EXPECT_EQ(TryParseFloat(c.text, std::strlen(c.text), v), c.valid) << c.text;
        EXPECT_EQ(v, c.valid ? c.value : 7.0f) << c.text;
    }
    float v = 0;
    // The count hides the trailing '0', which would otherwise make the word unknown.
    EXPECT_TRUE(TryParseFloat("inf0", 3, v));
    EXPECT_EQ(v, inf);
}

TEST(ValidatingParsers, TryParseBoolWordsPrefixesAndToggle)
{
    enum Outcome { True, False, Flip, Refused };
    struct Case {
        const char* text;
        Outcome outcome;
    };
    // A text matches when it is a prefix of a known word, whatever its case. Where several words
    // fit, the outcome true wins: "O" begins both "on" and "off", "t" both "true" and "toggle",
    // and the empty text begins any word. Extra characters, as in "yess" or "10", are refused.
    const Case cases[] = {
        {"Yes", True},  {"Y", True},    {"t", True},    {"On", True},     {"O", True},   {"", True},
        {"1", True},    {"enabled", True}, {"NO", False}, {"f", False},   {"0", False},  {"off", False},
        {"Disabled", False}, {"toggle", Flip}, {"TOG", Flip}, {"maybe", Refused}, {"yess", Refused},
        {"10", Refused},
    };
    for (const auto& c : cases) {
        // Both starting values are needed to tell the outcomes apart. From false alone, a flip
        // looks like True and a refusal looks like False.
        for (bool start : {false, true}) {
            bool value = start;
            bool ok = TryParseBool(c.text, std::strlen(c.text), value);
            EXPECT_EQ(ok, c.outcome != Refused) << c.text;
            const bool expected = c.outcome == True ? true : c.outcome == False ? false
                                  : c.outcome == Flip ? !start : start;
            EXPECT_EQ(value, expected) << c.text;
        }
    }
    bool value = false;
    // The count of 5 covers the zero and the 'x' behind it, and the text is still accepted as
    // "yes".
    EXPECT_TRUE(TryParseBool("YES\0x", 5, value)); // the word's end matches a zero character
    EXPECT_TRUE(value);
}

// ---- hexadecimal text ----

TEST(HexText, IntToHex)
{
    // The second argument is a minimum number of digits: it pads with zeros but does not cut, so
    // 0xABC at width 2 stays "ABC". With a minimum of 0, the value 0 yields no digits at all.
    EXPECT_EQ(Str(IntToHex(255, 4)), "00FF");
    EXPECT_EQ(Str(IntToHex(-1, 0)), "FFFFFFFF");
    EXPECT_EQ(Str(IntToHex(0, 0)), "");
    EXPECT_EQ(Str(IntToHex(0, 1)), "0");
    EXPECT_EQ(Str(IntToHex(0xABC, 2)), "ABC");
    EXPECT_EQ(Str(IntToHex(1, 10)), "0000000001");
}

TEST(HexText, ByteStringCodecRoundTrip)
{
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(i * 17 + 3);
    // The bytes step by 17, which changes both hexadecimal digits each time; the last is 15 * 17 +
    // 3 = 258, cut to 0x02. The codec writes lower-case digits, unlike IntToHex, and reads either
    // case.
    const StringA text = Bin2Str<16>(bytes);
    EXPECT_EQ(text.length, 32u);
    EXPECT_EQ(Str(text), "031425364758697a8b9cadbecfe0f102");
    unsigned char back[16] = {};
    Str2Bin(back, 16, text.data, text.length);
    EXPECT_EQ(std::memcmp(bytes, back, 16), 0);

    unsigned char upper[2];
    Str2Bin(upper, 2, "aBcD", 4);
    EXPECT_EQ(upper[0], 0xAB);
    EXPECT_EQ(upper[1], 0xCD);

    unsigned char wide[32] = {};
    EXPECT_EQ(Bin2Str<32>(wide).length, 64u);
}

TEST(HexText, CodecFaultTexts)
{
    // These are the first and last characters of the three accepted ranges, where an off-by-one in
    // a comparison would show.
    for (char ok : {'0', '9', 'a', 'f', 'A', 'F'})
        EXPECT_NO_THROW(HexCharToValue(ok));
    EXPECT_EQ(HexCharToValue('c'), 12);
    try {
        HexCharToValue('g');
        FAIL() << "no exception";
    } catch (const Except::Program::ParameterFault& e) {
        EXPECT_FALSE(e.HasLocation());
        EXPECT_STREQ(e.what(), "Unable to decode byte-string character 'g': Invalid hexadecimal character");
    }

    unsigned char out[16];
    const std::string text31(31, 'a');
    // Sixteen bytes need exactly 32 characters. All 31 given are valid digits, so the length alone
    // causes the fault, and the message quotes the whole text.
    try {
        Str2Bin(out, 16, text31.data(), text31.size());
        FAIL() << "no exception";
    } catch (const Except::Program::ParameterFault& e) {
        EXPECT_FALSE(e.HasLocation());
        EXPECT_EQ(std::string(e.what()), "Unable to decode byte-string '" + text31 +
                                             "': Invalid length (31). Expected 32 characters");
    }

    // The first character of the failing pair is reported; bytes before it are written.
    unsigned char partial[3] = {0, 0, 0};
    // Decoding goes pair by pair: "12" is stored, 'x' throws, and the third byte keeps its 0. A
    // caller that catches the fault must therefore expect a partly written buffer.
    try {
        Str2Bin(partial, 3, "12xy56", 6);
        FAIL() << "no exception";
    } catch (const Except::Program::ParameterFault& e) {
        EXPECT_STREQ(e.what(), "Unable to decode byte-string character 'x': Invalid hexadecimal character");
    }
    EXPECT_EQ(partial[0], 0x12);
    EXPECT_EQ(partial[2], 0);
}

// ---- character sets ----

TEST(CharacterSets, EveryLatin1ByteRoundTripsThroughUtf8)
{
    for (int c = 0; c < 256; ++c) {
        const char byte = static_cast<char>(c);
        StringA utf8;
        // The counted constructor is needed for c = 0, where a zero-terminated one would see an
        // empty string. From 0x80 up the byte is split into two: 0xE9 gives 0xC0 | 3 = 0xC3 and
        // 0x80 | 0x29 = 0xA9.
        AnsiToUtf8(StringA(&byte, 1), utf8);
        ASSERT_EQ(utf8.length, c < 0x80 ? 1u : 2u) << c;
        if (c >= 0x80) {
            EXPECT_EQ(static_cast<unsigned char>(utf8.data[0]), 0xC0 | (c >> 6)) << c;
            EXPECT_EQ(static_cast<unsigned char>(utf8.data[1]), 0x80 | (c & 0x3F)) << c;
        }
        StringA back("unchanged");
        ASSERT_TRUE(Utf8ToAnsi(utf8.Span(), back)) << c;
        ASSERT_EQ(back.length, 1u) << c;
        EXPECT_EQ(back.data[0], byte) << c;
    }
    StringA all = StringA::OfLength(256);
    for (int c = 0; c < 256; ++c)
        all.data[c] = static_cast<char>(c);
    StringA utf8, back;
    AnsiToUtf8(all, utf8);
    // The lower 128 characters take one byte and the upper 128 take two, 384 in all.
    EXPECT_EQ(utf8.length, 128u + 2u * 128u);
    ASSERT_TRUE(Utf8ToAnsi(utf8.Span(), back));
    EXPECT_TRUE(back == all);
}

TEST(CharacterSets, EAcuteExample)
{
    StringA utf8;
    AnsiToUtf8(StringA("\xE9"), utf8);
    EXPECT_EQ(Str(utf8), "\xC3\xA9");
    StringA ansi;
    EXPECT_TRUE(Utf8ToAnsi(TStringSpan{"\xC3\xA9", 2}, ansi));
    EXPECT_EQ(Str(ansi), "\xE9");
}

TEST(CharacterSets, MalformedUtf8BecomesQuestionMarksWithoutReadingPastTheEnd)
{
    struct Case {
        std::string utf8;
        std::string ansi;
    };
    // Malformed input still counts as converted, with '?' in place of the bad unit. Some literals
    // are split because a hexadecimal escape swallows the hexadecimal digits after it: "\xC3A"
    // would be one escape, not two characters.
    const Case cases[] = {
        {"\x80", "?"},                 // stray continuation byte
        {"a\xBF" "b", "a?b"},
        {"ab\xC3", "ab?"},             // truncated last sequence
        // A lead byte takes the byte after it, continuation or not: one unit, one '?'.
        {"\xC3" "A", "?"},
        {"\xC3" "Ab", "?b"},
        {"\xC3\xE9", "?"},            // the second byte is not read as a lead of its own
        {"\xC3\xC3\xA9", "??"},
        {"\xC4\x80", "?"},             // U+0100: beyond the 8-bit set
        {"\xDF\xBF", "?"},
        {"\xC1\x81", "?"},             // overlong 'A'
        {"\xC0\x80", "?"},             // overlong zero
        {"\xC3\xA9\xC3", "\xE9?"},
        {"", ""},
        {std::string("x\0y", 3), std::string("x\0y", 3)},
    };
    for (const auto& c : cases) {
        // A heap copy of exactly the text's length lets the sanitizers catch any read past its end.
        std::unique_ptr<char[]> exact(new char[c.utf8.size() ? c.utf8.size() : 1]);
        // No terminator is copied, so the decoder has to rely on the length it is given.
        std::memcpy(exact.get(), c.utf8.data(), c.utf8.size());
        StringA out("old");
        ASSERT_TRUE(Utf8ToAnsi(TStringSpan{exact.get(), c.utf8.size()}, out)) << c.utf8;
        EXPECT_EQ(Str(out), c.ansi) << c.utf8;
    }
}

TEST(CharacterSets, SequencesOfThreeOrMoreBytesAreRefusedUnchanged)
{
    // A lead byte of 0xE0 or above makes the whole conversion fail, even after text that could be
    // converted, such as "ok". In the last text 0xC3 takes the 'A' with it, so 0xE9 stands as a
    // lead of its own and is refused.
    for (const char* text : {"\xE2\x82\xAC", "ok\xF0\x9F\x98\x80", "\xFF", "\xC3" "A\xE9"}) {
        StringA out("kept");
        EXPECT_FALSE(Utf8ToAnsi(TStringSpan{text, std::strlen(text)}, out)) << text;
        EXPECT_EQ(Str(out), "kept");
    }
}

TEST(CharacterSetsDeathTest, AnsiCharToUtf8AssertsRoom)
{
    char buffer[4];
    char* dest = buffer;
    // The destination is passed by reference and moves on with the write, so calls can be chained:
    // two bytes for 0xE9, then one for 'z'.
    EXPECT_EQ(AnsiCharToUtf8(0xE9, dest, buffer + 4), buffer + 2);
    EXPECT_EQ(dest, buffer + 2);
    EXPECT_EQ(AnsiCharToUtf8('z', dest, buffer + 4), buffer + 3);
    // One byte of room is left where 0xE9 needs two. The statement runs in a child process, and
    // the pattern is matched against what that process prints to stderr before it dies.
    EXPECT_DEATH(
        {
            char* d = buffer + 3;
            AnsiCharToUtf8(0xE9, d, buffer + 4);
        },
        "Fatal Error\n.*AnsiCharToUtf8.*\\(dest\\)<\\(end\\) \\(with dest='[0-9A-F]+' and end='[0-9A-F]+'\\) "
        "evaluates to false");
}

// ---- messages ----

namespace {

// The last line ends with a newline too, which lets the paging test check that it does not count
// as the start of one more line.
std::string Lines(int n)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// Returns what ShowMessage writes to stderr. The capture must be started before the call and
// fetched after it, since fetching also ends it.
std::string CapturedMessage(const char* title, const std::string& text, bool withProgramName)
{
    testing::internal::CaptureStderr();
    ShowMessage(title, StringA(text.c_str()), withProgramName);
    return testing::internal::GetCapturedStderr();
}

std::string Page(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; ++i)
        text += (i > from ? "\n" : "") + ("line " + std::to_string(i));
    return text;
}

} // namespace

TEST(Messages, PagesOfFortyLines)
{
    // 85 lines make pages of 40, 40 and 5. The title carries "page/total" when there are several
    // pages; a single page leaves a blank there, as the 40-line case shows, and one more line
    // brings the numbering back.
    EXPECT_EQ(CapturedMessage("T", Lines(85), false),
              "T 1/3\n" + Page(1, 40) + "\nT 2/3\n" + Page(41, 80) + "\nT 3/3\n" + Page(81, 85) + "\n");
    EXPECT_EQ(CapturedMessage("T", Lines(40), false), "T \n" + Page(1, 40) + "\n");
    EXPECT_EQ(CapturedMessage("T", Lines(41), false),
              "T 1/2\n" + Page(1, 40) + "\nT 2/2\n" + Page(41, 41) + "\n");
    EXPECT_EQ(CapturedMessage("T", "a\n\nb", false), "T \na\n\nb\n");
}

TEST(Messages, EmptyTextAndProgramName)
{
    // An empty text is replaced by a visible placeholder, and its title line has no trailing
    // blank, unlike that of a one-page message.
    EXPECT_EQ(CapturedMessage("error", "", false), "error\n<empty string>\n");
    EXPECT_EQ(Str(ProgramNamePrefix()), "core_tests: ");
    EXPECT_EQ(CapturedMessage("error", "x", true), "core_tests: error \nx\n");
}

// ---- CRC-32 ----

TEST(Crc32, TableMatchesTheReflectedPolynomial)
{
    InitCrc32Table();
    InitCrc32Table(); // a second call changes nothing
    EXPECT_EQ(crc32Table[0], 0u);
    EXPECT_EQ(crc32Table[1], 0x77073096u);
    EXPECT_EQ(crc32Table[255], 0x2D02EF8Du);
    // Recomputes each entry bit by bit: shift right eight times and apply the polynomial when a 1
    // drops out. For i = 128 the bit drops out at the eighth step, so the entry is the polynomial
    // itself.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t x = i;
        for (int k = 0; k < 8; ++k)
            x = (x & 1u) ? (x >> 1) ^ 0xEDB88320u : x >> 1;
        ASSERT_EQ(crc32Table[i], x) << i;
    }
    // The check value of the standard CRC-32 over "123456789".
    std::uint32_t crc = 0xFFFFFFFFu;
    // The register starts with all bits set and is inverted at the end. Each byte is combined with
    // the low eight bits to pick the table entry, while the other bits move down.
    for (const char* p = "123456789"; *p; ++p)
        crc = crc32Table[(crc ^ static_cast<unsigned char>(*p)) & 0xFFu] ^ (crc >> 8);
    EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0xCBF43926u);
}

} // namespace ConversionCases
