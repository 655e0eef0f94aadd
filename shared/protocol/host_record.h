// host_record.h - Protocol::THostBroadcastPacket, the 82-byte record by which a server names
// itself: in the LAN announcement and at the head of the information service's server info.
//
// Invariants:
//   1. 82 bytes, no padding, sent raw: offset 0 the server's instance id (16 bytes), offset 16
//      the version text zero-terminated and zero-padded (64 bytes), offset 80 the base port
//      (u16, little-endian).
//   2. A receiver forces byte 79 to zero before it reads the version text, so a record that fills
//      all 64 bytes cannot run past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "shared/uniqueID/uniqueID.h"

namespace Protocol {

struct THostBroadcastPacket {
    static constexpr std::size_t versionBytes = 64; ///< room of the version text, terminator included

    TUniqueID serverID;            ///< the server's instance id
    char version[versionBytes]{};  ///< the program's version text, zero-padded
    std::uint16_t port = 0;        ///< the base port: the information service's TCP port
};

static_assert(sizeof(THostBroadcastPacket) == 82 && std::is_trivially_copyable_v<THostBroadcastPacket> &&
                  offsetof(THostBroadcastPacket, version) == 16 && offsetof(THostBroadcastPacket, port) == 80,
              "invariant 1");

} // namespace Protocol
