// datagram.h - IPv4 UDP sockets for the LAN announcement (in socket.cpp, beside the stream
// sockets whose error codes and fault injection they share): create, bind, enable broadcast, send
// to and receive from an address, and the subnet broadcast addresses of this machine's
// interfaces.
//
// Promises:
//   1. Sockets are close-on-exec; failures record a Winsock code (LastSocketError), like the
//      stream sockets of socket.h, and Create, Option, Bind and Send can be failed in a test
//      (FailSocketCall).
//   2. While the loopback-only setting (socket.h) is on, BroadcastTargets answers the loopback
//      targets its value names instead of scanning the interfaces, and SendDatagram refuses
//      every address outside 127.0.0.0/8: no datagram leaves this machine.
//   3. The setting's value is a list separated by ',' or blanks; an entry "127.a.b.c" or
//      "127.a.b.c:port" names a target (port defaultPort when none is given); any other entry
//      ("1", a non-loopback address) names none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform {

/// An IPv4 address and port, both in host byte order.
struct DatagramTarget {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const DatagramTarget&) const = default;
};

/// A new IPv4 UDP socket; invalidSocket on failure.
int CreateDatagramSocket() noexcept;
/// Sets SO_BROADCAST; false on failure.
bool EnableDatagramBroadcast(int socket) noexcept;
/// Binds to port on the any-address (loopback under the loopback-only setting).
bool BindDatagramSocket(int socket, std::uint16_t port) noexcept;
/// The port the socket is bound to, 0 when unknown.
std::uint16_t DatagramSocketPort(int socket) noexcept;
/// One datagram to target; the bytes sent or -1 (also for a refused address, promise 2).
std::int64_t SendDatagram(int socket, const void* data, std::size_t size, const DatagramTarget& target) noexcept;
/// Waits up to timeoutMs for one datagram; its size, 0 on time-out, -1 on failure.
std::int64_t ReceiveDatagram(int socket, void* buffer, std::size_t size, std::uint32_t timeoutMs) noexcept;

/// The subnet broadcast address of every IPv4 interface that is up and has one (getifaddrs),
/// in the system's order, with port; under the loopback-only setting its targets (promise 2).
std::vector<DatagramTarget> BroadcastTargets(std::uint16_t port) noexcept;
/// The targets the loopback-only setting's value names (promise 3).
std::vector<DatagramTarget> LoopbackTargets(const char* value, std::uint16_t defaultPort);
/// The address lies in 127.0.0.0/8.
constexpr bool IsLoopbackAddress(std::uint32_t address) { return (address >> 24) == 127; }

} // namespace Platform
