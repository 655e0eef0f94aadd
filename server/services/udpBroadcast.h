// udpBroadcast.h - the LAN announcement: about once a second the host record (82 raw bytes) goes
// to the subnet broadcast address of every IPv4 interface that is up, UDP port 10246, from one
// UDP socket bound to the base port plus two.
//
// States: offline (no socket) -> Start (bound, targets scanned) -> online; Update sends about
// once a second and rescans every 5 s; Stop -> offline. Start after Stop opens a new socket and
// scans anew.
//
// Invariants:
//   1. One socket: UDPBroadCast owns it; IsOnline exactly while it is open.
//   2. A base port plus two that cannot be bound logs "Warning: Unable to bind UDP broadcast
//      socket. Chances are, a server is already running." (NonFatalError) and leaves the
//      announcement offline; the server runs on.
//   3. Offline, Update neither scans nor sends.
//   4. Under the loopback-only setting the targets are the loopback ones it names and nothing
//      else is sent to (Platform::BroadcastTargets, SendDatagram).
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/datagram.h"

namespace UDPBroadCast {

inline constexpr std::uint16_t announcementPort = 10246; ///< where the clients listen

/// Opens the announcement (invariant 2); false when the socket could not be bound.
bool Start();
/// The main loop's share: rescan after 5 s, send after 1 s (invariant 3).
void Update();
/// Closes the socket when it is open.
void Stop();
/// The socket is open.
bool IsOnline();
/// Rebuilds the target list.
void ScanAdapters();

/// The current targets (tests).
const std::vector<Platform::DatagramTarget>& Targets();
/// Scans and datagrams so far (tests: invariant 3).
std::uint64_t ScanCount();
std::uint64_t SendCount();

} // namespace UDPBroadCast
