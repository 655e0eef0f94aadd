// conversion.cpp - number parsers, hexadecimal codec, character sets, paged messages, CRC-32.
#include "include/string/conversion.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "include/container/array.h"
#include "include/except/exception.h"
#include "platform/os.h"
#include "platform/program.h"

namespace {

/// The value of a decimal digit; every other character counts as 0.
std::uint32_t DecimalDigit(char c)
{
    return (c >= '0' && c <= '9') ? static_cast<std::uint32_t>(c - '0') : 0u;
}

/// The value of a hexadecimal digit; every other character counts as 0.
std::uint32_t HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint32_t>(c - 'A' + 10);
    return 0u;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSign(char c) { return c == '+' || c == '-'; }
// Only a lower-case x counts. "0X1F" is therefore read as decimal by ParseUInt, where X and F
// count as 0, and gives 10. The length test comes first so that p[1] is not read past the end.
bool IsHexPrefix(const char* p, std::size_t remaining) { return remaining >= 2 && p[0] == '0' && p[1] == 'x'; }

// Null has length 0, so the overloads that measure their text with this treat a null pointer as
// empty text.
std::size_t Length(const char* text) { return text ? std::strlen(text) : 0; }

// Wraps modulo the width of U and does not stop at a foreign character, which takes a decimal
// place as a 0. With 32 bits "4294967297" gives 1, and "1a2" gives 102.
template <class U> U DecimalWrapped(const char* text, std::size_t length)
{
    U v = 0;
    for (std::size_t i = 0; i < length; ++i)
        v = static_cast<U>(v * 10u + DecimalDigit(text[i]));
    return v;
}

// Each digit shifts the value up by four bits, so a long text keeps just its last digits: with 32
// bits, the last eight. "1FFFFFFFF" gives 0xFFFFFFFF.
template <class U> U HexWrapped(const char* text, std::size_t length)
{
    U v = 0;
    for (std::size_t i = 0; i < length; ++i)
        v = static_cast<U>(v * 16u + HexDigit(text[i]));
    return v;
}

/// A run of one or more digits and nothing else, and its value if that is at most limit.
bool CheckedDecimal(const char* text, std::size_t length, std::uint64_t limit, std::uint64_t& value)
{
    if (length == 0)
        return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (!IsDigit(text[i]))
            return false;
        std::uint64_t d = DecimalDigit(text[i]);
        // The comparison is rearranged so that it cannot overflow itself; limit must be at least
        // 9. With limit 2147483647 and v = 214748364, digit 7 passes because (limit - 7) / 10 is
        // 214748364, while digit 8 gives 214748363 and is refused.
        if (v > (limit - d) / 10u)
            return false; // would exceed the target width: refused, never wrapped
        v = v * 10u + d;
    }
    // Written after the last digit has passed, so a refused text leaves the caller's value
    // untouched.
    value = v;
    return true;
}

/// The shared form of the unsigned validating parsers: no '-', one optional '+', then "0x" and at
/// least one more character (hexadecimal, wrapped to the width of hexValue's caller), or one more
/// optional '+' and decimal digits that fit limit.
enum class UnsignedForm { invalid, hex, decimal };
// text and length are references. They are moved past the signs and the prefix, so in the hex case
// the caller converts just what is left. value is set in the decimal case alone.
UnsignedForm ClassifyUnsigned(const char*& text, std::size_t& length, std::uint64_t limit, std::uint64_t& value)
{
    if (length == 0 || text[0] == '-')
        return UnsignedForm::invalid;
    if (text[0] == '+') {
        ++text;
        --length;
    }
    // A bare "0x" is too short to count as hexadecimal. It falls through to CheckedDecimal, which
    // refuses it at the x.
    if (length >= 3 && IsHexPrefix(text, length)) {
        text += 2;
        length -= 2;
        // The characters after the prefix are not checked. The caller's conversion counts a
        // foreign one as digit 0, so "0xZZ" is accepted as 0.
        return UnsignedForm::hex;
    }
    if (length > 0 && text[0] == '+') {
        ++text;
        --length;
    }
    return CheckedDecimal(text, length, limit, value) ? UnsignedForm::decimal : UnsignedForm::invalid;
}

/// 10^e in single precision by repeated squaring, lowest exponent bit first.
constexpr float PowerOfTenSquared(std::uint32_t e)
{
    float result = 1.0f;
    float base = 10.0f;
    while (e != 0) {
        // For e = 5 (binary 101) the first bit multiplies in 10, the second is skipped while base
        // grows to 10^4, and the third multiplies that in, giving 10^5.
        if (e & 1u)
            result = result * base;
        // This also runs after the last bit. Exponent 31 ends with base at 10^32, which a float
        // can hold. Exponent 32 would square that to 10^64, and such an overflow is not allowed in
        // a constant expression, hence the table's size.
        base = base * base;
        e >>= 1;
    }
    return result;
}

/// PowerOfTenSquared of the exponents below 32 (whose squarings stay finite), worked out by the
/// compiler with the same single-precision steps, so a lookup gives the same bits as the loop.
struct PowersOfTen {
    float value[32] = {};
    constexpr PowersOfTen()
    {
        for (std::uint32_t e = 0; e < 32; ++e)
            value[e] = PowerOfTenSquared(e);
    }
};
constexpr PowersOfTen powersOfTen;

/// PowerOfTenSquared(e), from the table when e is in it.
float PowerOfTen(std::uint32_t e)
{
    return e < 32 ? powersOfTen.value[e] : PowerOfTenSquared(e);
}

// Builds the value in single precision from left to right: whole digits, fraction, exponent, then
// the sign. "-12.5e1" goes 12, 12.5, 125, -125. Nothing is validated; a text without leading
// digits gives zero. counted tells whether length bounds the exponent too or the text is read to
// its terminator.
float ParseFloatImpl(const char* text, std::size_t length, bool counted)
{
    std::size_t i = 0;
    bool negative = false;
    if (length > 0 && IsSign(text[0])) {
        negative = text[0] == '-';
        i = 1;
        // A lone sign gives plus zero here. The uncounted form goes on to the end and returns
        // minus zero for "-".
        if (counted && length == 1)
            return 0.0f;
    }
    float v = 0.0f;
    while (i < length && IsDigit(text[i])) {
        v = v * 10.0f + static_cast<float>(DecimalDigit(text[i]));
        ++i;
    }
    if (i < length && text[i] == '.') {
        ++i;
        std::uint32_t k = 0;
        while (i < length && IsDigit(text[i])) {
            ++k;
            // Each digit is divided by its own power of ten: "0.25" adds 2/10 and then 5/100. From
            // the 39th decimal on the power is infinite in single precision, so further digits add
            // 0.
            v = v + static_cast<float>(DecimalDigit(text[i])) / PowerOfTen(k);
            ++i;
        }
    }
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        // ParseInt takes the whole remainder and counts foreign characters as digit 0, so "1e2x"
        // scales by 10^20. An empty exponent is 0 and leaves v as it is.
        int x = counted ? StringConversion::ParseInt(text + i, length - i) : StringConversion::ParseInt(text + i);
        // The magnitude of a negative exponent is formed in unsigned arithmetic, because negating
        // the lowest int would overflow. From -39 down the power is infinite and its reciprocal 0,
        // so a finite v becomes zero.
        if (x >= 0)
            v = v * PowerOfTen(static_cast<std::uint32_t>(x));
        else
            v = v * (1.0f / PowerOfTen(0u - static_cast<std::uint32_t>(x)));
    }
    return negative ? -v : v;
}

// Accepts an optional sign, digits with at most one dot, and an optional exponent, and requires
// the whole text to be used up. It checks form only: "1e99" passes although a float cannot hold
// it.
bool IsFloatImpl(const char* text, std::size_t length)
{
    std::size_t i = 0;
    if (length > 0 && IsSign(text[0]))
        i = 1;
    const std::size_t first = i;
    if (i >= length)
        return false;
    bool dot = false;
    while (i < length && (IsDigit(text[i]) || text[i] == '.')) {
        if (text[i] == '.') {
            // A dot may not come first, come last or be repeated, so ".5", "5." and "1.2.3" are
            // refused. "1.e5" passes because the dot is not the last character of the text.
            if (dot || i == first || i + 1 == length)
                return false;
            dot = true;
        }
        ++i;
    }
    if (i == length)
        return true;
    if ((text[i] != 'e' && text[i] != 'E') || i == first)
        return false;
    ++i;
    // A minus may be followed by one more sign, as in "1e-+5". ParseInt later reads that second
    // sign as a digit 0, so the exponent is still -5.
    if (i < length && text[i] == '-')
        ++i;
    if (i < length && IsSign(text[i]))
        ++i;
    if (i >= length)
        return false;
    for (; i < length; ++i)
        if (!IsDigit(text[i]))
            return false;
    return true;
}

// Checks the form before converting, since ParseFloatImpl cannot report failure. value is written
// only when the result is true.
bool TryParseFloatImpl(const char* text, std::size_t length, float& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (length > 0 && IsSign(text[0])) {
        negative = text[0] == '-';
        i = 1;
    }
    const char* rest = text + i;
    std::size_t restLength = length - i;
    // Setting bit 0x20 folds ASCII letters to lower case, so "INF" and "-Inf" match. Infinity
    // needs its own branch because IsFloatImpl refuses letters other than the exponent mark.
    if (restLength == 3 && (rest[0] | 0x20) == 'i' && (rest[1] | 0x20) == 'n' && (rest[2] | 0x20) == 'f') {
        value = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
        return true;
    }
    if (!IsFloatImpl(rest, restLength))
        return false;
    // The full text is passed, not rest, so that ParseFloatImpl applies the leading sign itself;
    // negative serves the infinity branch alone.
    value = ParseFloatImpl(text, length, true);
    return true;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

/// The text is a case-insensitive prefix of word, or the whole word (the word's end matching only
/// a zero character, after which the text is not looked at).
bool MatchesWord(const char* text, std::size_t length, const char* word)
{
    for (std::size_t i = 0; i < length; ++i) {
        // Lets a length that includes the terminator still match: "YES" with length 4 reaches the
        // word's end together with its own zero.
        if (word[i] == 0)
            return text[i] == 0;
        // Just the text is folded to upper case, so the words handed in must be written in upper
        // case.
        if (Upper(text[i]) != word[i])
            return false;
    }
    return true;
}

// Counts from the top bit down: 0x41 gives 0, a continuation byte such as 0xA9 gives 1, 0xC3 gives
// 2 and 0xE2 gives 3.
int LeadingOnes(unsigned char b)
{
    int k = 0;
    while (k < 8 && (b & (0x80u >> k)))
        ++k;
    return k;
}

/// One unit of UTF-8 text at p: the bytes it takes (never past the end) and its 8-bit character.
/// A unit is as long as its lead byte's leading one bits say (one byte for none), so a lead byte
/// always takes the byte after it, whatever that byte is. Both passes of Utf8ToAnsi step with
/// this, so their counts always agree.
std::size_t Utf8Unit(const unsigned char* p, std::size_t remaining, char& out)
{
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        out = static_cast<char>(lead);
        return 1;
    }
    if (LeadingOnes(lead) != 2 || remaining < 2) {
        out = '?'; // stray continuation byte, or a lead byte at the end of the text
        return 1;
    }
    // Of the two-byte leads 0xC0 to 0xDF just 0xC2 and 0xC3 pass, which together cover U+0080 to
    // U+00FF. 0xC4 has bit 0x04 set and would start at U+0100.
    if ((p[1] & 0xC0u) != 0x80u || (lead & 0x3Cu) != 0 || lead < 0xC2u) {
        out = '?'; // no continuation byte, above U+00FF, or an overlong form of an ASCII character
        return 2;
    }
    // Bytes C3 A9 give (3 << 6) | 0x29 = 0xE9. The mask 0x7F is enough because the test above has
    // shown bit 6 of the second byte to be clear.
    out = static_cast<char>(((lead & 0x3Fu) << 6) | (p[1] & 0x7Fu));
    return 2;
}

void ShowBox(const StringA& title, const StringA& text)
{
    Platform::WriteStdErr(title.data, title.length);
    Platform::WriteStdErr("\n", 1);
    Platform::WriteStdErr(text.data, text.length);
    Platform::WriteStdErr("\n", 1);
}

/// Appends the low byte of each 16-bit unit of the UTF-8 text (as the wide file name would give).
StringA LowBytesOfUtf8(const std::string& utf8)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        std::uint32_t cp = p[i];
        std::size_t len = 1;
        // Each branch first makes sure that its last byte lies inside the text. A sequence cut off
        // by the end falls through to a shorter form or to a single byte, so nothing past n is
        // read.
        if (cp >= 0xF0 && i + 3 < n) {
            cp = ((cp & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
            len = 4;
        } else if (cp >= 0xE0 && i + 2 < n) {
            cp = ((cp & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
            len = 3;
        } else if (cp >= 0xC0 && i + 1 < n) {
            cp = ((cp & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
            len = 2;
        }
        // Characters above U+FFFF take two 16-bit units, so they add two bytes. U+1F600 becomes
        // D83D DE00 and leaves 3D 00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char>((0xD800u + (cp >> 10)) & 0xFFu);
            out += static_cast<char>((0xDC00u + (cp & 0x3FFu)) & 0xFFu);
        } else {
            out += static_cast<char>(cp & 0xFFu);
        }
        i += len;
    }
    return StringA(out.data(), out.size());
}

} // namespace

namespace StringConversion {

// Needs a terminated text, or null, which gives 0. Foreign characters count as digit 0 ("12a"
// gives 120) and large numbers wrap; TryParseInt is the form that refuses both.
int ParseInt(const char* text)
{
    if (!text)
        return 0;
    bool negative = false;
    if (IsSign(*text)) {
        negative = *text == '-';
        ++text;
    }
    std::uint32_t v = 0;
    for (; *text; ++text)
        v = v * 10u + DecimalDigit(*text);
    // Negating as unsigned keeps the wrap well defined, so "-2147483648" gives the lowest int
    // without signed overflow.
    return static_cast<int>(negative ? 0u - v : v);
}

int ParseInt(const char* text, std::size_t length)
{
    bool negative = false;
    if (length > 0 && IsSign(text[0])) {
        negative = text[0] == '-';
        ++text;
        --length;
    }
    std::uint32_t v = DecimalWrapped<std::uint32_t>(text, length);
    return static_cast<int>(negative ? 0u - v : v);
}

int ParseInt(const char* text, std::size_t length, bool allowHex)
{
    if (length == 0)
        return 0;
    bool negative = false;
    if (IsSign(text[0])) {
        negative = text[0] == '-';
        ++text;
        --length;
    }
    std::uint32_t v;
    // With nothing after "0x" the text goes to the decimal parser, which gives 0.
    if (allowHex && length > 2 && IsHexPrefix(text, length))
        v = static_cast<std::uint32_t>(ParseHex<int>(text + 2, length - 2));
    else
        v = static_cast<std::uint32_t>(ParseInt(text, length));
    return static_cast<int>(negative ? 0u - v : v);
}

// No sign is taken: a leading '-' counts as digit 0, so "-5" gives 5.
unsigned int ParseUInt(const char* text, std::size_t length)
{
    if (length > 2 && IsHexPrefix(text, length))
        return ParseHex<unsigned int>(text + 2, length - 2);
    return DecimalWrapped<std::uint32_t>(text, length);
}

template <> int ParseHex<int>(const char* text)
{
    return ParseHex<int>(text, Length(text));
}

// Takes the sign before the prefix, so "-0x10" gives -16. The result is the 32-bit pattern read as
// signed: "FFFFFFFF" gives -1.
template <> int ParseHex<int>(const char* text, std::size_t length)
{
    bool negative = false;
    if (length > 0 && IsSign(text[0])) {
        negative = text[0] == '-';
        ++text;
        --length;
    }
    if (IsHexPrefix(text, length)) {
        text += 2;
        length -= 2;
    }
    std::uint32_t v = HexWrapped<std::uint32_t>(text, length);
    return static_cast<int>(negative ? 0u - v : v);
}

template <> unsigned int ParseHex<unsigned int>(const char* text)
{
    return ParseHex<unsigned int>(text, Length(text));
}

template <> unsigned int ParseHex<unsigned int>(const char* text, std::size_t length)
{
    if (IsHexPrefix(text, length)) {
        text += 2;
        length -= 2;
    }
    return HexWrapped<std::uint32_t>(text, length);
}

// Unsigned and without a sign: a '-' counts as digit 0. More than sixteen digits keep the last
// sixteen.
std::uint64_t ParseHex64(const char* text)
{
    std::size_t length = Length(text);
    if (IsHexPrefix(text, length)) {
        text += 2;
        length -= 2;
    }
    return HexWrapped<std::uint64_t>(text, length);
}

float ParseFloat(const char* text)
{
    return ParseFloatImpl(text, Length(text), false);
}

float ParseFloat(const char* text, std::size_t length)
{
    return ParseFloatImpl(text, length, true);
}

// Tests form, not range, so a number too large for any type still passes. TryParseSaturated relies
// on this check and walks the same layout afterwards; the two must change together.
bool IsInteger(const char* text, std::size_t length, bool allowNegative)
{
    if (length == 0)
        return false;
    std::size_t i = 0;
    if (text[0] == '-') {
        if (!allowNegative)
            return false;
        i = 1;
    } else if (text[0] == '+') {
        i = 1;
    }
    // One character after "0x" is enough and is not examined, in line with the hexadecimal
    // converters, which count foreign characters as 0.
    if (length - i >= 3 && IsHexPrefix(text + i, length - i))
        return true;
    // One extra plus is allowed after the first sign, so "++5" and "-+5" pass while "+-5" fails at
    // the minus.
    if (i < length && text[i] == '+')
        ++i;
    if (i == length)
        return false;
    for (; i < length; ++i)
        if (!IsDigit(text[i]))
            return false;
    return true;
}

bool IsFloat(const char* text)
{
    return IsFloatImpl(text, Length(text));
}

bool IsFloat(const char* text, std::size_t length)
{
    return IsFloatImpl(text, length);
}

// Decimal text must fit an int exactly, while hexadecimal text wraps to 32 bits, so "0xFFFFFFFF"
// gives -1. Null, empty text and a lone sign fail, and value then keeps what it had.
bool TryParseInt(const char* text, int& value)
{
    std::size_t length = Length(text);
    if (length == 0)
        return false;
    bool negative = false;
    if (IsSign(text[0])) {
        negative = text[0] == '-';
        ++text;
        --length;
    }
    std::uint32_t magnitude;
    if (length >= 3 && IsHexPrefix(text, length)) {
        magnitude = static_cast<std::uint32_t>(ParseHex<int>(text + 2, length - 2));
    } else {
        if (length > 0 && text[0] == '+') {
            ++text;
            --length;
        }
        std::uint64_t v = 0;
        // The negative range reaches one further: "-2147483648" is accepted and "2147483648" is
        // refused.
        const std::uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
        if (!CheckedDecimal(text, length, limit, v))
            return false;
        magnitude = static_cast<std::uint32_t>(v);
    }
    value = static_cast<int>(negative ? 0u - magnitude : magnitude);
    return true;
}

bool TryParseSaturated(const char* text, std::size_t length, bool allowNegative, std::int64_t& value)
{
    if (!IsInteger(text, length, allowNegative))
        return false;
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (IsSign(text[0]))
        ++i;
    const bool hex = length - i >= 3 && IsHexPrefix(text + i, length - i);
    // Reading text[i] is within bounds because IsInteger has already required at least one
    // character after the sign.
    if (hex)
        i += 2;
    else if (text[i] == '+')
        ++i;
    // Large numbers are clamped to 2^59 rather than refused: "1000000000000000000" gives
    // 576460752303423488. Once reached, the ceiling holds, since any further digit multiplies it
    // past the limit again.
    constexpr std::uint64_t ceiling = std::uint64_t(1) << 59;
    const std::uint64_t base = hex ? 16u : 10u;
    std::uint64_t magnitude = 0;
    for (; i < length; ++i) {
        magnitude = magnitude * base + (hex ? HexDigit(text[i]) : DecimalDigit(text[i]));
        if (magnitude > ceiling)
            magnitude = ceiling; // times 16 plus a digit still fits 64 bits
    }
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool TryParseUInt(const char* text, unsigned int& value)
{
    return TryParseUInt(text, Length(text), value);
}

// ClassifyUnsigned moves the local text and length past the prefix before ParseHex sees them.
// Decimal text above 4294967295 is refused; hexadecimal text keeps its low 32 bits.
bool TryParseUInt(const char* text, std::size_t length, unsigned int& value)
{
    std::uint64_t v = 0;
    switch (ClassifyUnsigned(text, length, 0xFFFFFFFFull, v)) {
    case UnsignedForm::hex:
        value = ParseHex<unsigned int>(text, length);
        return true;
    case UnsignedForm::decimal:
        value = static_cast<unsigned int>(v);
        return true;
    default:
        return false;
    }
}

bool TryParseUInt64(const char* text, std::uint64_t& value)
{
    std::size_t length = Length(text);
    std::uint64_t v = 0;
    switch (ClassifyUnsigned(text, length, std::numeric_limits<std::uint64_t>::max(), v)) {
    case UnsignedForm::hex:
        value = HexWrapped<std::uint64_t>(text, length);
        return true;
    case UnsignedForm::decimal:
        value = v;
        return true;
    default:
        return false;
    }
}

bool TryParseUInt16(const char* text, std::uint16_t& value)
{
    unsigned int v = 0;
    // The width is tested after the 32-bit parse. "65536" and "0x10000" are refused, but
    // "0x100000001" has already wrapped to 1 and is accepted.
    if (!TryParseUInt(text, v) || v > 0xFFFFu)
        return false;
    value = static_cast<std::uint16_t>(v);
    return true;
}

bool TryParseUInt8(const char* text, std::size_t length, std::uint8_t& value)
{
    unsigned int v = 0;
    if (!TryParseUInt(text, length, v) || v > 0xFFu)
        return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

bool TryParseFloat(const char* text, float& value)
{
    return TryParseFloatImpl(text, Length(text), value);
}

bool TryParseFloat(const char* text, std::size_t length, float& value)
{
    return TryParseFloatImpl(text, length, value);
}

// value is an input as well: "TOGGLE" inverts it, so the caller must have set it before. It is
// unchanged when no word matches.
bool TryParseBool(const char* text, std::size_t length, bool& value)
{
    static const char* const words[5][2] = {
        {"YES", "NO"}, {"TRUE", "FALSE"}, {"ON", "OFF"}, {"ENABLED", "DISABLED"}, {"1", "0"}};
    // Prefixes match, so the order decides the short forms: "O" means ON, "OF" means OFF, and "T"
    // means TRUE, while "TO" gets through to TOGGLE. An empty text matches the first word.
    for (const auto& pair : words) {
        if (MatchesWord(text, length, pair[0])) {
            value = true;
            return true;
        }
        if (MatchesWord(text, length, pair[1])) {
            value = false;
            return true;
        }
    }
    if (MatchesWord(text, length, "TOGGLE")) {
        value = !value;
        return true;
    }
    return false;
}

// Writes one byte for ASCII or two for 0x80 and above, moves dest past them and adds no
// terminator. 0xE9 becomes C3 A9.
char* AnsiCharToUtf8(unsigned char ch, char*& dest, const char* end)
{
    // The operands are shown as addresses: dest need not point at a terminated text.
#define QV_DETAIL_ROOM_CHECK()                                                                         \
    QV_DETAIL_CHECK(dest < end, ::Except::Detail::Report(QV_HERE, ::Except::Detail::ComparisonText(     \
                                    "dest", "<", "end", ::Except::Detail::ValueText(static_cast<const void*>(dest)), \
                                    ::Except::Detail::ValueText(static_cast<const void*>(end)))))
    if (ch < 0x80) {
        QV_DETAIL_ROOM_CHECK();
        if (dest >= end)
            return dest;
        *dest++ = static_cast<char>(ch);
        return dest;
    }
    QV_DETAIL_ROOM_CHECK();
    // Room is tested separately for each byte, and this plain test keeps the write inside the
    // buffer even if the check above returns. With room for just one byte, the lead byte is
    // written alone.
    if (dest >= end)
        return dest;
    *dest++ = static_cast<char>(0xC0u | (ch >> 6));
    QV_DETAIL_ROOM_CHECK();
    if (dest >= end)
        return dest;
    *dest++ = static_cast<char>(0x80u | (ch & 0x3Fu));
    return dest;
#undef QV_DETAIL_ROOM_CHECK
}

void AnsiToUtf8(const StringTemplate<char>& ansi, StringTemplate<char>& utf8)
{
    std::uint64_t needed = 0;
    // Sizes the result exactly before filling it; this rule must match the byte counts of
    // AnsiCharToUtf8, or the text would be cut short or left partly unfilled.
    for (std::uint64_t i = 0; i < ansi.length; ++i)
        needed += static_cast<unsigned char>(ansi.data[i]) < 0x80 ? 1 : 2;
    StringA result = StringA::OfLength(needed);
    char* dest = result.data;
    const char* end = result.data + needed;
    for (std::uint64_t i = 0; i < ansi.length; ++i)
        AnsiCharToUtf8(static_cast<unsigned char>(ansi.data[i]), dest, end);
    // The result is built apart and moved in last, so ansi and utf8 may be the same object.
    utf8 = std::move(result);
}

// Two passes: the first counts characters and looks for long sequences, the second writes.
// ansiDest is replaced only on success. Malformed one-byte and two-byte units do not fail; they
// become '?'. A null begin counts as empty text.
bool Utf8ToAnsi(const TStringSpan& utf8, StringTemplate<char>& ansiDest)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.begin);
    const std::uint64_t n = p ? utf8.length : 0;
    std::uint64_t count = 0;
    char ignored;
    for (std::uint64_t i = 0; i < n;) {
        if (LeadingOnes(p[i]) > 2)
            return false; // sequences of three or more bytes have no 8-bit form
        i += Utf8Unit(p + i, n - i, ignored);
        ++count;
    }
    StringA result = StringA::OfLength(count);
    char* out = result.data;
    for (std::uint64_t i = 0; i < n;)
        i += Utf8Unit(p + i, n - i, *out++);
    QV_ASSERT(out == result.c_str() + result.Length());
    ansiDest = std::move(result);
    return true;
}

} // namespace StringConversion

// Writes upper-case digits of the 32-bit pattern, so -1 gives "FFFFFFFF". minDigits pads but does
// not cut. Zero produces no digits of its own, so with minDigits 0 the result is empty.
StringTemplate<char> IntToHex(int value, std::uint8_t minDigits)
{
    static const char digits[] = "0123456789ABCDEF";
    char text[8];
    std::size_t n = 0;
    // Digits come out lowest first and are reversed when copied. For 31 with minDigits 4, text
    // holds "F1", pad is 2 and the result is "001F".
    for (std::uint32_t v = static_cast<std::uint32_t>(value); v != 0; v >>= 4)
        text[n++] = digits[v & 0xFu];
    const std::size_t total = n > minDigits ? n : minDigits;
    StringA result = StringA::OfLength(total);
    std::size_t pad = total - n;
    for (std::size_t i = 0; i < pad; ++i)
        result.data[i] = '0';
    for (std::size_t i = 0; i < n; ++i)
        result.data[pad + i] = text[n - 1 - i];
    return result;
}

// The strict counterpart of HexDigit: a foreign character throws instead of counting as 0.
int HexCharToValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    StringA message = StringA("Unable to decode byte-string character '") + ch + "': Invalid hexadecimal character";
    throw Except::Program::ParameterFault(message.c_str());
}

// n counts bytes, so the text must have exactly 2n characters, high digit first: "1F" gives 31.
// The length is checked before anything is written, but a bad digit throws after the earlier bytes
// have been stored in out.
void Str2Bin(unsigned char* out, std::size_t n, const char* text, std::size_t textLength)
{
    if (textLength != 2 * n) {
        StringA message = StringA("Unable to decode byte-string '") + StringA(text, textLength) +
                          "': Invalid length (" + StringA(static_cast<unsigned long long>(textLength)) +
                          "). Expected " + StringA(static_cast<unsigned long long>(2 * n)) + " characters";
        throw Except::Program::ParameterFault(message.c_str());
    }
    for (std::size_t i = 0; i < n; ++i) {
        int high = HexCharToValue(text[2 * i]);
        int low = HexCharToValue(text[2 * i + 1]);
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
}

void ShowMessage(const char* title, const StringTemplate<char>& text, bool withProgramName)
{
    constexpr std::size_t pageLines = 40;
    const StringA titleText(title ? title : "");
    const StringA caption = withProgramName ? ProgramNamePrefix() + titleText : titleText;
    Array<StringA> lines;
    StringA::Explode('\n', text.c_str(), lines);
    if (lines.IsEmpty()) {
        ShowBox(caption, StringA("<empty string>"));
        return;
    }
    const std::uint64_t lineCount = lines.Count();
    // Rounds up: 81 lines make (81 + 39) / 40 = 3 pages, and the last one holds 81 - 80 = 1 line.
    const std::uint64_t pages = (lineCount + pageLines - 1) / pageLines;
    for (std::uint64_t page = 0; page < pages; ++page) {
        const std::uint64_t first = page * pageLines;
        const std::uint64_t count = std::min<std::uint64_t>(pageLines, lineCount - first);
        // Starting with the first line and putting a newline before each later one leaves no
        // newline at the page's end.
        StringA pageText(lines[first]);
        for (std::uint64_t i = 1; i < count; ++i)
            pageText = pageText + '\n' + lines[first + i];
        StringA boxTitle = caption + ' ';
        if (lineCount > pageLines)
            boxTitle = boxTitle + StringA(static_cast<unsigned long long>(page + 1)) + "/" +
                       StringA(static_cast<unsigned long long>(pages));
        ShowBox(boxTitle, pageText);
    }
}

StringTemplate<char> ProgramNamePrefix()
{
    const StringA path = LowBytesOfUtf8(Platform::ExecutablePath());
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i < path.length; ++i)
        if (path.data[i] == '/' || path.data[i] == '\\')
            start = i + 1;
    std::uint64_t end = path.length;
    // Looks backwards for the last dot and stops at the file name's start, so dots in directory
    // names do not count: "/opt/a.b/tool.v2.bin" gives "tool.v2: ". Without a dot the whole name
    // is kept.
    for (std::uint64_t i = path.length; i > start; --i)
        if (path.data[i - 1] == '.') {
            end = i - 1;
            break;
        }
    return StringA(path.data + start, end - start) + ": ";
}

// All zero until InitCrc32Table has run, so that call must come before the first checksum.
std::uint32_t crc32Table[256];

namespace {

// Mirrors the lowest bits of v and drops those above: Reflect(1, 8) is 0x80. bits may be at most
// 32.
std::uint32_t Reflect(std::uint32_t v, int bits)
{
    std::uint32_t r = 0;
    for (int i = 0; i < bits; ++i)
        if (v & (1u << i))
            r |= 1u << (bits - 1 - i);
    return r;
}

} // namespace

void InitCrc32Table()
{
    static std::once_flag built;
    // Concurrent callers wait until the table is complete, and later calls do no work.
    std::call_once(built, [] {
        for (std::uint32_t i = 0; i < 256; ++i) {
            // Runs the CRC-32 polynomial from the top bit down and mirrors input and output, which
            // gives the table for the usual low-bit-first CRC. Entry 1 starts as 0x80000000,
            // reaches 0x690CE0EE after eight steps and is stored mirrored as 0x77073096.
            std::uint32_t x = Reflect(i, 8) << 24;
            for (int bit = 0; bit < 8; ++bit)
                x = (x & 0x80000000u) ? (x << 1) ^ 0x04C11DB7u : (x << 1);
            crc32Table[i] = Reflect(x, 32);
        }
    });
}
