// size_code.h - what the wire blocks need to know of the serial size code.
//
// The code itself (big-endian, 1 to 4 bytes, the top two bits of the first byte counting the bytes
// that follow) is written and read by the core streams. A block that carries a value as a code
// asks here how long the code is and whether the value has one at all, so its size and its write
// agree with the streams.
//
// Invariants:
//   1. SizeCodeLength(v) is the number of bytes IWriteStream::WriteSize(v) writes for every v
//      that FitsSizeCode.
//   2. A value above maxSizeCode has no code: writing it fails and writes nothing, and
//      ReadSizeCode refuses a code that decodes above it (a first byte of 0xE0 or more), so every
//      value a block reads can be written again.
#pragma once

#include <cstdint>

#include "include/interface/read_stream.h"

namespace Package {

/// The largest value a serial size code holds (30 bits less the length bits: 29 bits).
inline constexpr std::uint32_t maxSizeCode = 0x1FFFFFFFu;

/// True when v can be written as a serial size code (invariant 2).
constexpr bool FitsSizeCode(std::uint64_t v) { return v <= maxSizeCode; }

/// Bytes of the code of v: 1 up to 63, 2 up to 0x3FFF, 3 up to 0x3FFFFF, else 4 (invariant 1).
constexpr std::uint32_t SizeCodeLength(std::uint64_t v)
{
    return v < 0x40u ? 1 : v <= 0x3FFFu ? 2 : v <= 0x3FFFFFu ? 3 : 4;
}

/// Reads a serial size code into v; false on a short stream or a value above maxSizeCode
/// (invariant 2), v then untouched.
inline bool ReadSizeCode(IReadStream& in, std::uint32_t& v)
{
    std::uint32_t read;
    if (!in.ReadSize(read) || read > maxSizeCode)
        return false;
    v = read;
    return true;
}

} // namespace Package
