// net_string.cpp - the alphabet of network texts and the checks and reads built on it.
#include "include/package/net_string.h"

#include <cstring>

namespace Package {

bool IsNetStringCharacter(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7E)
        return true;
    switch (b) {
    case 0x09: // tab
    case 0x0A: // line feed
    case 0xC4: // A umlaut
    case 0xD6: // O umlaut
    case 0xDC: // U umlaut
    case 0xDF: // sharp s
    case 0xE4: // a umlaut
    case 0xF6: // o umlaut
    case 0xFC: // u umlaut
        return true;
    default:
        return false;
    }
}

namespace {
bool AllInAlphabet(const StringTemplate<char>& text)
{
    for (std::uint64_t i = 0; i < text.Length(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 || b > 0x7E) && !IsNetStringCharacter(text[i])) // the printable range first
            return false;
    }
    return true;
}
} // namespace

bool IsValidNetText(const StringTemplate<char>& text, std::uint64_t maxLength)
{
    return text.Length() <= maxLength && AllInAlphabet(text);
}

StringTemplate<char> SanitisedNetText(const StringTemplate<char>& text, std::uint64_t maxLength)
{
    StringTemplate<char> result(text);
    for (std::uint64_t i = 0; i < result.Length(); ++i)
        if (!IsNetStringCharacter(result[i]))
            result[i] = '?';
    if (result.Length() > maxLength)
        result.Resize(maxLength);
    return result;
}

bool ReadNetText(IReadStream& in, ISerializable::serial_size_t embeddedSize, std::uint64_t maxLength,
                 StringTemplate<char>& text)
{
    std::uint32_t length;
    if (embeddedSize == ISerializable::sizeInStream) {
        if (!in.ReadSize(length))
            return false;
    } else {
        length = embeddedSize;
    }
    if (length > maxLength)
        return false; // before any character is read
    return text.StringTemplate<char>::Deserialize(in, length) && AllInAlphabet(text);
}

const std::uint8_t* TakeNetText(const std::uint8_t* p, const std::uint8_t* end, ISerializable::serial_size_t embeddedSize,
                                std::uint64_t maxLength, StringTemplate<char>& text)
{
    std::uint32_t length;
    if (embeddedSize == ISerializable::sizeInStream) {
        if (!(p = Serial::TakeSizeCode(p, end, length)))
            return nullptr;
    } else {
        length = embeddedSize;
    }
    if (length > maxLength || length > Serial::Room(p, end))
        return nullptr; // before any character is taken
    text.SetLength(length);
    if (length)
        std::memcpy(text.data, p, length);
    return AllInAlphabet(text) ? p + length : nullptr;
}

} // namespace Package
