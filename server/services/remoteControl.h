// remoteControl.h - the remote-control service: the operator's consoles drive the server's
// command interpreter over a TCP service on the loopback interface at the base port plus three.
//
// Wire (every text a Package::NetString<1024> as the whole payload):
//   console -> server  0 a command line (OnCommand), 1 an input line to complete (OnComplete)
//   server -> console  1 the completed line, 2 the error text of a failed line, 3 the focus path,
//                      4 an output line, a completion candidate or a forwarded log line,
//                      5 a signal: the line received on 0 has been handled.
// One interpreter serves every console: the focus and the variables are shared. A command's
// output goes to its sender; the echo of every line, error texts and every other record of
// severity Uncommon and above that names no client and no entity reach every console (the log
// forwarding, logForward.h).
//
// Promises:
//   1. The service listens on ::1 (or 127.0.0.1 when the command line holds "--rv4") and never
//      on another address; consoles stay at user level 0 (no login on the wire).
//   2. Every handler runs on the thread that resolves server()'s dispatcher (queued mode): the
//      main loop. They need no lock of their own.
//   3. Every channel-0 line that deserialises is answered by exactly one signal 5, after its
//      echo, its output and focus paths, and, when it failed or threw, its error text on 2.
//   4. Every text sent on channels 1 to 4 is a valid NetString<1024>: characters outside the
//      alphabet become '?', then the text is cut to 1024 characters.
//   5. An oversize or invalid payload, a package on an unknown channel, a signal and an abrupt
//      disconnect are logged; the connection (or the service) and the other consoles go on.
//   6. A connection is served only when its connecting socket belongs to the server's own user
//      (the system's socket tables, Platform::ConnectingSocketOwner; an owner that cannot be
//      found counts as another user), unless /Server/remoteConsoleOwnUserOnly is off, and only
//      while fewer than /Server/remoteConsoleLimit consoles are connected. A refused connection
//      is closed on the accept thread before it costs a thread, with a log line naming its
//      address and port; the connected consoles go on being served.
// States of the service: not listening -> Start (online, or "Failed to register ..." and
// offline) -> End (offline).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "include/net/peer.h"
#include "include/package/net_string.h"
#include "include/string/str_class.h"
#include "server/settings/consoleLimits.h"

namespace TCP {
class Server;
}

namespace RemoteControl {

using Text = Package::NetString<1024>;

/// The channel of output lines, candidates and forwarded log lines.
inline constexpr std::uint32_t outputChannel = 4;
/// The signal that ends the answer to a command line.
inline constexpr std::uint32_t doneSignal = 5;

// The limits of promise 6 (Limits, limits()) are in server/settings/consoleLimits.h.

/// The owner (user id) of an accepted connection's connecting socket; none when it cannot be
/// found. The platform's socket tables, unless a test replaces it.
using OwnerLookup = std::function<std::optional<std::uint32_t>(int socket)>;
OwnerLookup& ownerLookup();
/// The user the server runs as; a test replaces it with the lookup.
std::function<std::uint32_t()>& ownUser();

/// server()'s admission (promise 6): socket and peer text of the new connection, the number of
/// consoles connected. Logs a refusal.
bool Admit(int socket, const StringTemplate<char>& peer, std::uint64_t connected);

/// The service's TCP server, built on first use.
TCP::Server& server();

/// Installs the handlers and the two receive channels on server(), and queued mode; once.
void Listen();
/// Listen, then listens on the base port plus three (promise 1) and logs the outcome; the server
/// goes on either way. True when the service is online.
bool Start();
/// Ends the service and every console's connection (the shutdown).
void End();

/// The channel handlers (promise 3).
void OnCommand(const Text& line, TCP::Peer& peer);
void OnComplete(const Text& line, TCP::Peer& peer);
/// The dispatcher's handlers.
void OnEvent(std::uint32_t event, TCP::Peer* peer);
void OnSignal(std::uint32_t channel, TCP::Peer* peer);
void OnUnhandledPackage(std::uint32_t channel, std::uint32_t size, TCP::Peer* peer);
void OnDeserializationFailed(std::uint32_t channel, TCP::Peer* peer);
/// The interpreter's hooks while a console's line runs: an output line to its console (logged,
/// Common), and the new focus path to it (logged as "Focus change to '<path>'").
void OnOutput(const StringTemplate<char>& text);
void OnFocusChange();

/// text made a valid console text (promise 4).
Text ConsoleText(const StringTemplate<char>& text);

} // namespace RemoteControl
