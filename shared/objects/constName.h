// constName.h - ConstName, the 32-bit code of four ASCII letters that names a job type.
//
// The first letter sits in the lowest byte, so the code's four bytes in memory spell it; world
// files use the same form for their chunk identifiers. The one-byte name code of the game
// messages is a different type (Protocol::ConstName).
//
// Invariants:
//   1. MakeConstName and ConstNameText are inverse for four-letter texts.
//   2. The value 0 names nothing.
#pragma once

#include <cstdint>

#include "include/string/str_class.h"

namespace Objects {

/// A four-letter code, first letter in the lowest byte (invariant 1).
enum class ConstName : std::uint32_t { None = 0 };

/// The code of a four-letter text.
constexpr ConstName MakeConstName(const char (&text)[5])
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    return static_cast<ConstName>(v);
}

/// The four characters of a code, lowest byte first (invariant 1).
inline StringTemplate<char> ConstNameText(ConstName code)
{
    char text[4];
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((static_cast<std::uint32_t>(code) >> (8 * i)) & 0xFFu);
    return StringTemplate<char>(text, 4);
}

} // namespace Objects
