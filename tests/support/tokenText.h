// tokenText.h - an access token as the hex text a log could give it away in, and the search for
// such a leak.
#pragma once

#include <cctype>
#include <optional>
#include <string>

#include "shared/uniqueID/uniqueID.h"

namespace TokenTest {

/// A token whose byte i is first + step * i: distinct tokens for tests, by their first byte.
inline CryptographicID Pattern(unsigned char first, unsigned step = 1)
{
    CryptographicID t;
    for (std::size_t i = 0; i < sizeof t.bytes; ++i)
        t.bytes[i] = static_cast<unsigned char>(first + step * i);
    return t;
}

/// The 64 lower-case hex digits of the token's bytes, in order.
inline std::string Hex(const CryptographicID& token)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : token.bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/// The token whose 64 lower-case hex digits hex is (as a program's environment carries it);
/// false when hex is none or not such a text.
inline bool FromHex(const std::optional<std::string>& hex, CryptographicID& token)
{
    static const std::string digits = "0123456789abcdef";
    if (!hex || hex->size() != 2 * sizeof token.bytes || hex->find_first_not_of(digits) != std::string::npos)
        return false;
    for (std::size_t i = 0; i < sizeof token.bytes; ++i)
        token.bytes[i] = static_cast<unsigned char>(digits.find((*hex)[2 * i]) << 4 | digits.find((*hex)[2 * i + 1]));
    return true;
}

/// True when text holds, in any case, 16 consecutive hex digits of the token starting at a
/// multiple of 8: enough of it to give it away.
inline bool ContainsToken(std::string text, const CryptographicID& token)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string hex = Hex(token);
    for (std::size_t i = 0; i + 16 <= hex.size(); i += 8)
        if (text.find(hex.substr(i, 16)) != std::string::npos)
            return true;
    return false;
}

} // namespace TokenTest
