// conversion.h - text to numbers and back, hexadecimal byte strings, 8-bit <-> UTF-8 text,
// paged message output and the CRC-32 table.
//
// Two families of number parsers live here. The converting forms (Parse*) never fail: characters
// that are not digits count as the digit 0 and still shift the value, and the value wraps in
// unsigned 32-bit (64-bit) arithmetic. The validating forms (TryParse*, Is*) check the whole text
// first and write their output only on success; a decimal value that does not fit the target width
// is refused rather than wrapped, so a port or a setting never silently becomes something else.
// Hexadecimal values after "0x" are taken as the converting forms take them (their characters are
// not examined, and they wrap to 32 or 64 bits); only the 16- and 8-bit forms then check the range.
//
// A text is either zero-terminated (it ends at its first zero character) or counted (pointer and
// length; zeros are ordinary characters). The prefix "0x" is recognised with a lower-case x only.
// The 8-bit character set is ISO 8859-1. Everything here is reentrant; the CRC-32 table is built
// once, safely, by whichever thread asks first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/string/str_class.h"

namespace StringConversion {

// ---- converting forms (never fail) ----

/// Decimal: one optional '+' or '-', then every character up to the zero as a digit.
int ParseInt(const char* text);
/// Decimal over the counted characters: one optional '+' or '-'.
int ParseInt(const char* text, std::size_t length);
/// Decimal or, when allowHex and "0x" follows the optional sign with more than two characters
/// left, hexadecimal; the decimal rest may carry one more sign. Empty text gives 0.
int ParseInt(const char* text, std::size_t length, bool allowHex);
/// "0x" (when longer than two characters) then hexadecimal, otherwise decimal; no sign handling.
unsigned int ParseUInt(const char* text, std::size_t length);

/// Hexadecimal with one optional '+' or '-' then an optional "0x"; 0-9, a-f, A-F, others count 0.
/// ParseHex<unsigned int> takes no sign, only the optional "0x".
template <class T = int> T ParseHex(const char* text);
/// Counted form of ParseHex; for the signed form a sign alone gives 0.
template <class T = int> T ParseHex(const char* text, std::size_t length);
template <> int ParseHex<int>(const char* text);
template <> int ParseHex<int>(const char* text, std::size_t length);
template <> unsigned int ParseHex<unsigned int>(const char* text);
template <> unsigned int ParseHex<unsigned int>(const char* text, std::size_t length);
/// Hexadecimal in 64-bit arithmetic after an optional "0x".
std::uint64_t ParseHex64(const char* text);

/// Decimal float in single precision: sign, digits, '.', digits, 'e' and a ParseInt exponent.
float ParseFloat(const char* text);
float ParseFloat(const char* text, std::size_t length); ///< counted form; a sign alone gives 0

// ---- validating forms (output written only on success) ----

/// Optional sign ('-' only when allowNegative), then "0x" and at least one more character, or an
/// optional further '+' and at least one digit with nothing but digits after it.
bool IsInteger(const char* text, std::size_t length, bool allowNegative);
/// Optional sign, digits with at most one inner '.', then optionally an exponent with digits.
bool IsFloat(const char* text);
bool IsFloat(const char* text, std::size_t length); ///< counted form of IsFloat

bool TryParseInt(const char* text, int& value);                               ///< decimal must fit int
bool TryParseUInt(const char* text, unsigned int& value);                     ///< no '-'; must fit 32 bits
bool TryParseUInt(const char* text, std::size_t length, unsigned int& value); ///< counted form
bool TryParseUInt64(const char* text, std::uint64_t& value);                  ///< must fit 64 bits
bool TryParseUInt16(const char* text, std::uint16_t& value);                  ///< at most 65535
bool TryParseUInt8(const char* text, std::size_t length, std::uint8_t& value); ///< at most 255
/// A text IsInteger accepts, its digits read in either notation without wrapping: a magnitude
/// past 2^62 holds at 2^62, so a value beyond 32 bits, hexadecimal or decimal, clamps into any
/// 32-bit range. The digits count as the converting forms count them. Nothing is written when
/// IsInteger refuses the text.
bool TryParseSaturated(const char* text, std::size_t length, bool allowNegative, std::int64_t& value);
/// A text accepted by IsFloat after one optional sign, or "inf" in any letter case after it.
bool TryParseFloat(const char* text, float& value);
bool TryParseFloat(const char* text, std::size_t length, float& value); ///< counted form
/// The words YES/NO, TRUE/FALSE, ON/OFF, ENABLED/DISABLED, 1/0 (tried pair by pair; the text may
/// be any case-insensitive prefix of a word, so an empty text means true), then TOGGLE (negates).
bool TryParseBool(const char* text, std::size_t length, bool& value);

// ---- character sets ----

/// Appends the UTF-8 form of the ISO 8859-1 character ch at dest (asserting room before each
/// byte) and returns the advanced dest, which is also stored back.
char* AnsiCharToUtf8(unsigned char ch, char*& dest, const char* end);
/// utf8 = the UTF-8 form of every character of ansi (zeros included).
void AnsiToUtf8(const StringTemplate<char>& ansi, StringTemplate<char>& utf8);
/// ansiDest = the ISO 8859-1 text of utf8, one character per unit: a byte below 0x80, a stray
/// continuation byte, or a two-byte lead with the byte after it (alone at the end of the text).
/// False, leaving ansiDest unchanged, when a unit's lead byte starts a sequence of three or more
/// bytes. Every unit that is not U+0080..U+00FF or plain ASCII (a stray continuation byte, a lead
/// byte followed by no continuation byte, an overlong or too large two-byte sequence) becomes
/// '?'; nothing is read past the end of the text.
bool Utf8ToAnsi(const TStringSpan& utf8, StringTemplate<char>& ansiDest);

} // namespace StringConversion

// ---- hexadecimal text ----

/// The value as unsigned 32-bit in upper-case hexadecimal, padded with '0' to minDigits; 0 with
/// minDigits 0 gives the empty string.
StringTemplate<char> IntToHex(int value, std::uint8_t minDigits);
/// 0..15 for '0'-'9', 'a'-'f', 'A'-'F'; anything else throws Except::Program::ParameterFault.
int HexCharToValue(char ch);
/// Decodes exactly 2 * n hexadecimal characters into n bytes (first character of a pair is the
/// high nibble). A wrong length or character throws Except::Program::ParameterFault; bytes before
/// a bad pair are already written.
void Str2Bin(unsigned char* out, std::size_t n, const char* text, std::size_t textLength);
/// N bytes as 2 * N lower-case hexadecimal characters, first byte first.
template <std::size_t N> StringTemplate<char> Bin2Str(const void* bytes)
{
    return StringTemplate<char>::FromHexBytes(static_cast<const unsigned char*>(bytes), N);
}

// ---- messages ----

/// Shows text in pages of 40 lines on standard error, each page under its title line: caption
/// (ProgramNamePrefix() + title when withProgramName, else title) + " ", and " n/m" after the
/// blank when there is more than one page. An empty text shows "<empty string>".
void ShowMessage(const char* title, const StringTemplate<char>& text, bool withProgramName);
/// The running program's file name without folder and extension, followed by ": ".
StringTemplate<char> ProgramNamePrefix();

// ---- CRC-32 ----

/// The table of the standard reflected CRC-32 (polynomial 0xEDB88320); valid after InitCrc32Table.
extern std::uint32_t crc32Table[256];
/// Builds crc32Table on the first call; later calls return at once.
void InitCrc32Table();
