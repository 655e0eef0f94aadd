// socket_owner.h - which user owns the other end of a TCP connection on this machine, read from
// the system's socket tables (/proc/net/tcp and /proc/net/tcp6).
//
// A service on loopback can tell who connected to it: the connecting socket is one of this
// machine's, listed with its owner's user id. Promises:
//   1. The entry taken is the one whose local address and port are the accepted socket's peer
//      and whose remote address and port are the accepted socket's own: the connecting end of
//      this very connection, never a socket that merely shares its port.
//   2. Nothing found (a table that cannot be read, a peer that is not on this machine, a line
//      that does not parse) is "no owner", never a guess.
//   3. Nothing here keeps state; safe from any thread. ConnectingSocketOwner never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

/// The real user id of the calling process.
std::uint32_t CurrentUserId() noexcept;

/// The owner of the connecting end of the accepted TCP socket (promise 1); false when there is
/// none to be found (promise 2).
bool ConnectingSocketOwner(int acceptedSocket, std::uint32_t& owner) noexcept;

/// The lookup of promise 1 in the text of one socket table: local and remote are addresses in
/// the table's notation ("0100007F:1F90" for 127.0.0.1 port 8080 on a little-endian machine,
/// 32 hexadecimal digits before the colon for IPv6), compared without regard to letter case.
bool FindSocketOwner(std::string_view table, std::string_view local, std::string_view remote,
                     std::uint32_t& owner) noexcept;

/// A socket address (IPv4 or IPv6, as the system lays it out) in the tables' notation; empty
/// for another family.
std::string TableAddress(const void* address, int length);

} // namespace Platform
