// tokenText.h - an access token as the hex text a log could give it away in, and the search for
// such a leak.
#pragma once

#include <cctype>
#include <string>

#include "shared/uniqueID/uniqueID.h"

namespace TokenTest {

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
