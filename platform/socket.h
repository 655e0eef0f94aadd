// socket.h - TCP stream sockets, addresses, the resolver and the Winsock-style error codes.
//
// The transport above was designed for Winsock, so failures are reported the way Winsock reports
// them: every function here that fails records a Winsock error code for the calling thread
// (LastSocketError), mapped from errno or from the resolver's code. Promises:
//   1. Every socket is created close-on-exec; a send never raises SIGPIPE (MSG_NOSIGNAL).
//   2. CloseSocket shuts the socket down before closing it, so a thread blocked in a receive, a
//      send or an accept on it wakes up.
//   3. Interrupted calls (EINTR) are retried; no call here reports EINTR.
//   4. Each call can be made to fail in a test (FailSocketCall), so error paths are run.
// Addresses are socket address structures of up to addressCapacity bytes: 16 for IPv4, 28 for
// IPv6, as the system lays them out. A socket is an int descriptor; invalidSocket means none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform {

constexpr int invalidSocket = -1;          ///< "no socket"
constexpr int addressCapacity = 128;       ///< bytes of the largest socket address (storage)
constexpr int addressFamilyIPv4 = 2;       ///< AF_INET
constexpr int addressFamilyIPv6 = 10;      ///< AF_INET6

/// The system calls a test can make fail.
enum class SocketCall { Create, Option, Bind, Listen, Accept, Connect, Send, Receive, LocalAddress, Resolve, Count };

/// The next `times` calls of `call` (on any thread) fail with errno `error` (for Resolve: the
/// resolver code EAI_*), without reaching the system. times 0 lifts the fault.
void FailSocketCall(SocketCall call, int error, int times) noexcept;

/// The Winsock code of the calling thread's last failed socket call (0 when none failed yet).
int LastSocketError() noexcept;

/// The Winsock code for an errno value; 0 for 0; unmapped values give -1.
int WinsockCodeOfErrno(int error) noexcept;
/// The Winsock code for a resolver (getaddrinfo) failure code; EAI_SYSTEM maps errno.
int WinsockCodeOfResolverError(int code, int systemError) noexcept;

/// A new TCP stream socket of the family; invalidSocket on failure.
int CreateStreamSocket(int family) noexcept;
/// Sets TCP_NODELAY (no send coalescing). False on failure.
bool SetSocketNoDelay(int socket) noexcept;
/// Sets SO_REUSEADDR (a restarted service binds its port again at once). False on failure.
bool SetSocketReuseAddress(int socket) noexcept;
/// Binds the socket to an address of `length` bytes.
bool BindSocket(int socket, const void* address, int length) noexcept;
/// Starts listening with the given backlog.
bool ListenOnSocket(int socket, int backlog) noexcept;
/// Waits for a connection; the new socket (close-on-exec) and the remote address, or
/// invalidSocket on failure. `length` holds the storage size on entry and the address length after.
int AcceptOnSocket(int socket, void* address, int* length) noexcept;
/// Connects, waiting until the connection is made or refused.
bool ConnectSocket(int socket, const void* address, int length) noexcept;
/// One send of up to size bytes: the count sent (> 0), or -1 on failure.
std::int64_t SendOnSocket(int socket, const void* data, std::size_t size) noexcept;
/// One piece of a gathered send.
struct SendPiece {
    const void* data = nullptr;
    std::size_t size = 0;
};
/// Pieces at most in one gathered send (the system's limit is larger everywhere).
constexpr std::size_t sendPieceLimit = 64;
/// One gathered send (sendmsg) of the pieces in order, at most sendPieceLimit of them: the count
/// sent (> 0, possibly short), or -1 on failure. Fails as a Send when that call is injected.
std::int64_t SendPiecesOnSocket(int socket, const SendPiece* pieces, std::size_t count) noexcept;
/// One receive of up to size bytes: the count (> 0), 0 when the remote end closed in order,
/// -1 on failure.
std::int64_t ReceiveOnSocket(int socket, void* buffer, std::size_t size) noexcept;
/// Shuts both directions down (wakes blocked calls), then closes. Returns close's result (0 or -1).
int CloseSocket(int socket) noexcept;
/// Shuts both directions down without closing (wakes blocked calls); the descriptor stays valid.
void ShutdownSocket(int socket) noexcept;
/// The address the socket is bound to; `length` as for AcceptOnSocket.
bool SocketLocalAddress(int socket, void* address, int* length) noexcept;

/// The port of an IPv4 or IPv6 address (0 for any other family).
std::uint16_t AddressPort(const void* address, int length) noexcept;
/// The environment variable that binds every listening service to loopback when it is set to
/// anything but "" or "0" (tests and machines that must not listen outside).
inline constexpr const char* loopbackOnlyVariable = "QV_LISTEN_LOOPBACK";
/// The variable above is set.
bool ListenOnLoopbackOnly() noexcept;

/// Fills storage with the IPv4 or IPv6 address for "any" or loopback and the port; returns its
/// length (16 or 28), 0 for another family.
int MakeListenAddress(int family, bool loopbackOnly, std::uint16_t port, void* storage) noexcept;
/// Fills storage with a numeric IPv4 or IPv6 host text and port; returns the length, 0 when the
/// text is neither.
int MakeNumericAddress(const char* host, std::uint16_t port, void* storage) noexcept;
/// Numeric host and service texts of an address (getnameinfo); false on failure.
bool NumericNameOf(const void* address, int length, char* host, std::size_t hostSize, char* service,
                   std::size_t serviceSize) noexcept;

/// One address the resolver returned.
struct ResolvedAddress {
    unsigned char address[addressCapacity] = {}; ///< the socket address
    int length = 0;                              ///< its valid bytes
    int family = 0;                              ///< addressFamilyIPv4 or addressFamilyIPv6
};

/// Resolves host and port text to stream-socket addresses, in the resolver's order; false (list
/// empty) on failure, with the resolver's error recorded.
bool ResolveStreamAddresses(const char* host, const char* port, std::vector<ResolvedAddress>& out) noexcept;

} // namespace Platform
