// net_string.h - Package::NetString, a text of at most N characters of one small alphabet.
//
// Purpose: every text a peer sends or receives (names, chat, log lines, remote-control lines) is a
// NetString, so no receiver ever sees a control character, a byte outside the alphabet or a text
// longer than its field allows.
//
// Alphabet (IsNetStringCharacter): 0x20 to 0x7E, tab, line feed, and the Latin-1 umlauts and
// sharp s 0xC4 0xD6 0xDC 0xDF 0xE4 0xF6 0xFC. Every other byte, carriage return included, is out.
//
// Serial form: self-delimiting, the length as a serial size code and the characters; embedded,
// the characters alone (the container knows their number).
//
// Promises:
//   1. Reading refuses a length above N before reading any character, and refuses a text holding
//      a character outside the alphabet; a refused read leaves the text partly filled.
//   2. The checking constructors take only valid texts: an invalid one is a programming error and
//      a fatal assertion on IsValid(*this) whose report shows the text.
//   3. The sanitising constructor takes any text: characters outside the alphabet become '?',
//      then the text is cut to N characters. Texts nobody checked (log lines, file paths, names
//      copied from elsewhere) go through it.
//   4. The direct form (include/interface/direct.h) is the same bytes, with the same refusals.
#pragma once

#include <cstdint>

#include "include/except/assert.h"
#include "include/interface/direct.h"
#include "include/interface/read_stream.h"
#include "include/string/str_class.h"

namespace Package {

/// True when c belongs to the alphabet of network texts.
bool IsNetStringCharacter(char c);

/// True when text has at most maxLength characters, each in the alphabet.
bool IsValidNetText(const StringTemplate<char>& text, std::uint64_t maxLength);

/// Text with every character outside the alphabet replaced by '?' and cut to maxLength.
StringTemplate<char> SanitisedNetText(const StringTemplate<char>& text, std::uint64_t maxLength);

/// Reads a text of at most maxLength alphabet characters into text (promise 1).
bool ReadNetText(IReadStream& in, ISerializable::serial_size_t embeddedSize, std::uint64_t maxLength,
                 StringTemplate<char>& text);

/// ReadNetText from the window [p, end): the end of what it took, or null where ReadNetText
/// refuses (promise 4).
const std::uint8_t* TakeNetText(const std::uint8_t* p, const std::uint8_t* end, ISerializable::serial_size_t embeddedSize,
                                std::uint64_t maxLength, StringTemplate<char>& text);

/// Tag of the sanitising constructor.
struct Sanitise {};
inline constexpr Sanitise sanitise{};

template <unsigned N> class NetString : public StringTemplate<char> {
public:
    static constexpr std::uint64_t maxLength = N; ///< most characters the field holds

    NetString() = default;
    /// A valid text (promise 2).
    NetString(const char* text) : StringTemplate<char>(text) { Check(); }
    /// A valid text (promise 2).
    NetString(const StringTemplate<char>& text) : StringTemplate<char>(text) { Check(); }
    /// Any text, made valid (promise 3).
    NetString(Sanitise, const StringTemplate<char>& text) : StringTemplate<char>(SanitisedNetText(text, N)) {}

    /// At most N characters, each in the alphabet.
    static bool IsValid(const StringTemplate<char>& text) { return IsValidNetText(text, N); }

    bool Deserialize(IReadStream& in, serial_size_t embeddedSize) override
    {
        return ReadNetText(in, embeddedSize, N, *this);
    }

    using DirectType = NetString; ///< promise 4
    std::uint64_t DirectBound() const { return length + 4; }
    std::uint8_t* PutDirect(std::uint8_t* at, std::uint8_t* end, bool exportSize) const
    {
        if (exportSize && !(at = Serial::PutSizeCode(at, end, length)))
            return nullptr; // no room, or a length without a code
        return Serial::PutBytes(at, end, data, length);
    }
    const std::uint8_t* TakeDirect(const std::uint8_t* p, const std::uint8_t* end, serial_size_t embeddedSize)
    {
        return TakeNetText(p, end, embeddedSize, N, *this);
    }

private:
    void Check() const
    {
        const StringTemplate<char>& text = *this;
        QV_ASSERT1(IsValid(*this), text);
    }
};

} // namespace Package
