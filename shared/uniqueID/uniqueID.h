// uniqueID.h - the two fixed-size identifiers of the game: entity ids and access tokens.
//
// TUniqueID names worlds, server instances, factions, entities, markers and jobs; CryptographicID
// is a faction's access token. Both are plain byte records that travel raw (memory order) in
// messages and files, so their layout is fixed. Every new value comes from the kernel's random
// source; nothing here ever draws from a clock-seeded generator.
//
// Invariants:
//  1. sizeof(TUniqueID) == 16 and sizeof(CryptographicID) == 32; no padding, no hidden fields.
//  2. Equality is bytewise over the whole record; ids are never compared as text.
//  3. Hash is the one-at-a-time hash of the bytes in memory order, each byte sign-extended
//     (the string hash of the library applied to the fixed byte count): the all-zero id hashes
//     to 0, and a table keyed by ids lays out the same in every program.
//  4. A new TUniqueID has the version-4 layout (byte 7's high nibble 4, byte 8's top bits 10);
//     its other 122 bits are random. A new CryptographicID is 32 random bytes.
//  5. A random source that fails is a fatal assertion: there is no fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "include/string/str_class.h"

/// One-at-a-time hash of n bytes, each taken as a signed 8-bit value (invariant 3).
std::uint64_t OneAtATimeHash(const unsigned char* bytes, std::size_t n);

/// The 16-byte id of world entities and every other named game object.
struct TUniqueID {
    unsigned char bytes[16] = {}; ///< memory order; no byte has a meaning of its own

    /// Fills id with a new random value (invariant 4).
    static void Generate(TUniqueID& id);

    /// The short text of log and message texts: the first 4 bytes as 8 lower-case hex digits.
    StringTemplate<char> ToString() const;
    /// The display name: NiceName::Generate of the first 8 bytes read as a little-endian number.
    StringTemplate<char> ToNiceName() const;
    /// The key hash of hash tables (invariant 3).
    std::uint64_t Hash() const { return OneAtATimeHash(bytes, sizeof bytes); }

    bool operator==(const TUniqueID& other) const; ///< all 16 bytes equal
};

/// A faction's access token: 32 unpredictable bytes.
struct CryptographicID {
    unsigned char bytes[32] = {}; ///< no inner structure

    /// Fills id with 32 bytes from the kernel's random source (invariant 5).
    static void Generate(CryptographicID& id);

    /// The key hash of hash tables (invariant 3).
    std::uint64_t Hash() const { return OneAtATimeHash(bytes, sizeof bytes); }

    bool operator==(const CryptographicID& other) const; ///< all 32 bytes equal
};

static_assert(sizeof(TUniqueID) == 16 && std::is_trivially_copyable_v<TUniqueID>, "raw 16-byte wire form");
static_assert(sizeof(CryptographicID) == 32 && std::is_trivially_copyable_v<CryptographicID>, "raw 32-byte wire form");
