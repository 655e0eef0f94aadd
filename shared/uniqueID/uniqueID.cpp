// uniqueID.cpp - id generation from the kernel, the short text and the one-at-a-time hash.
#include "shared/uniqueID/uniqueID.h"

#include <cstring>

#include "include/except/assert.h"
#include "platform/random.h"
#include "shared/niceName/niceName.h"

std::uint64_t OneAtATimeHash(const unsigned char* bytes, std::size_t n)
{
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The signed char step sign-extends: 0x7F adds 127, but 0xFF adds 2^64 - 1, which is -1 in
        // wrapping arithmetic.
        h += static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(bytes[i])));
        // Same as h += h << 10, since 1025 is 1 + 2^10; overflow wraps modulo 2^64.
        h *= 1025;
        h ^= h >> 6;
    }
    // The final mix uses the same form: 9 is 1 + 2^3 and 32769 is 1 + 2^15.
    h *= 9;
    h ^= h >> 11;
    h *= 32769;
    return h;
}

void TUniqueID::Generate(TUniqueID& id)
{
    unsigned char bytes[sizeof id.bytes];
    QV_ASSERT(Platform::FillRandom(bytes, sizeof bytes));
    // Keeps the random low nibble: 0xAB becomes 0x4B.
    bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40); // version 4 (third field's high byte)
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // variant 10
    std::memcpy(id.bytes, bytes, sizeof bytes);
}

StringTemplate<char> TUniqueID::ToString() const
{
    // Different ids can share these 4 bytes, so the text does not identify one.
    return StringTemplate<char>::FromHexBytes(bytes, 4);
}

StringTemplate<char> TUniqueID::ToNiceName() const
{
    std::uint64_t value = 0;
    // Going down from byte 7 leaves bytes[0] lowest on any host: 01 02 followed by zeros gives
    // 0x0201.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return NiceName::Generate(value);
}

bool TUniqueID::operator==(const TUniqueID& other) const
{
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

void CryptographicID::Generate(CryptographicID& id)
{
    unsigned char bytes[sizeof id.bytes];
    QV_ASSERT(Platform::FillRandom(bytes, sizeof bytes));
    std::memcpy(id.bytes, bytes, sizeof bytes);
}

bool CryptographicID::operator==(const CryptographicID& other) const
{
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}
