// lan_listen.h - the receiving end of the LAN announcement: where its UDP socket binds, the
// switch to non-blocking reads, and one read that never waits and tells a cut datagram.
//
// Promises:
//   1. LanListenAddress is the any-address and the given port, unless the loopback-only setting
//      (socket.h) is on: then the first loopback target the setting names (datagram.h promise 3,
//      with the given port where the entry has none), or 127.0.0.1 and the given port when it
//      names none. So under that setting nothing listens beyond this machine, and a test that
//      announces on a port of its own is heard on that port.
//   2. ReceiveDatagramNow never blocks: it reads one waiting datagram into buffer (at most size
//      bytes) with the sender's address and says whether the datagram was longer than the
//      buffer (the rest is dropped); nothing waiting is `nothing`, any failure `failed`.
//   3. Binding goes through BindSocket, so a test fails it with FailSocketCall(Bind).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/datagram.h"
#include "platform/socket.h"

namespace Platform {

/// Where the LAN listening socket binds (promise 1).
DatagramTarget LanListenAddress(std::uint16_t port) noexcept;
/// Binds a datagram socket to the address; false on failure (promise 3).
bool BindDatagramSocketTo(int socket, const DatagramTarget& at) noexcept;
/// Makes reads on the socket return at once when nothing waits; false on failure.
bool SetSocketNonBlocking(int socket) noexcept;

/// One read's outcome (promise 2).
struct ReceivedDatagram {
    enum Status { datagram, nothing, failed } status = nothing;
    std::size_t size = 0;                       ///< bytes put into the buffer
    bool truncated = false;                     ///< the datagram was longer than the buffer
    unsigned char from[addressCapacity] = {};   ///< the sender's socket address
    int fromLength = 0;                         ///< its valid bytes
};
/// Reads one waiting datagram without waiting (promise 2).
ReceivedDatagram ReceiveDatagramNow(int socket, void* buffer, std::size_t size) noexcept;

} // namespace Platform
