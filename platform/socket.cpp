// socket.cpp - POSIX stream sockets with Winsock error codes and injectable faults.
#include "platform/socket.h"
#include "platform/datagram.h"
#include "platform/thread.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <string>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <cstdlib>
#include <unistd.h>

namespace Platform {

// The header spells out these numbers itself, so code that includes it needs no system socket
// headers; a platform where they differ stops the build here instead of opening sockets of the
// wrong family.
static_assert(addressFamilyIPv4 == AF_INET && addressFamilyIPv6 == AF_INET6, "family constants");
// Buffers of addressCapacity bytes are handed to the system as address storage and cleared or
// copied at that size below, so the constant must match sockaddr_storage exactly.
static_assert(addressCapacity == sizeof(sockaddr_storage), "address storage size");

namespace {

// Each thread has its own copy, so a failure on one thread does not replace the code another is
// about to read. Successful calls leave it alone: it means something only right after a call
// reported failure.
thread_local int lastSocketError = 0;

/// One injectable call: the errno it fails with and how many more calls fail.
struct Fault {
    // Read only by a call that has already taken one unit of remaining.
    std::atomic<int> error{0};
    // Counts down to 0, where the fault is spent and calls reach the system again; it does not go
    // below 0.
    std::atomic<int> remaining{0};
};
// Indexed by SocketCall, with Count as the size, so a new call kind must be added before Count to
// get its slot.
Fault faults[static_cast<int>(SocketCall::Count)];

/// True when an injected fault takes this call; errno is then set to the fault's error.
bool Injected(SocketCall call) noexcept
{
    Fault& f = faults[static_cast<int>(call)];
    // A relaxed read is enough for this first look, as the exchange below checks the value again;
    // with no fault set, a call pays just this one load.
    int left = f.remaining.load(std::memory_order_relaxed);
    while (left > 0) {
        // Taking a unit by compare-and-exchange keeps the count exact across threads: with 2 left
        // and three threads calling, two fail and the third finds 0 and goes on. A lost exchange
        // reloads left, and the loop tests it again.
        if (f.remaining.compare_exchange_weak(left, left - 1)) {
            errno = f.error.load();
            return true;
        }
    }
    return false;
}

/// Records errno as the thread's last socket error; returns the given failure value.
template <class R> R Failed(R result) noexcept
{
    // errno must still be that of the failed call, so callers run nothing between the failure and
    // this function. The template lets one expression record the error and give back -1, false or
    // invalidSocket.
    const int code = WinsockCodeOfErrno(errno);
    lastSocketError = code;
    return result;
}

} // namespace

void FailSocketCall(SocketCall call, int error, int times) noexcept
{
    Fault& f = faults[static_cast<int>(call)];
    // The error goes in before the count: a call that takes a unit of the new count then also sees
    // the new error.
    f.error.store(error);
    // A negative count is stored as 0, which lifts the fault. A new call replaces what was left of
    // an earlier fault and does not add to it.
    f.remaining.store(times < 0 ? 0 : times);
}

int LastSocketError() noexcept
{
    return lastSocketError;
}

int WinsockCodeOfErrno(int error) noexcept
{
    switch (error) {
    case 0: return 0;
    case ENOMEM: return 8;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    // EAGAIN has the same value as EWOULDBLOCK on Linux, so this case covers both, and a separate
    // case for it would not compile.
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: case EPIPE: return 10058; // a send after the connection was shut down
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    // -1 rather than 0, so that an error without a counterpart is not taken for success.
    default: return -1;
    }
}

int WinsockCodeOfResolverError(int code, int systemError) noexcept
{
    switch (code) {
    case 0: return 0;
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
    case EAI_NODATA: case EAI_ADDRFAMILY: return 11004;
    case EAI_FAMILY: return 10047;
    case EAI_SOCKTYPE: return 10044;
    case EAI_BADFLAGS: return 10022;
    case EAI_MEMORY: return 8;
    // EAI_SYSTEM says only that a system call failed; the reason is in errno, which the caller
    // passes in as systemError.
    case EAI_SYSTEM: return WinsockCodeOfErrno(systemError);
    default: return -1;
    }
}

int CreateStreamSocket(int family) noexcept
{
    // This fault kind is shared with CreateDatagramSocket, so an injected Create failure hits
    // whichever of the two is called first.
    if (Injected(SocketCall::Create))
        return Failed(invalidSocket);
    // Close-on-exec is set in the same call that makes the socket. Setting it afterwards would
    // leave a moment in which another thread could start a child that inherits the descriptor.
    const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return s < 0 ? Failed(invalidSocket) : s;
}

// Switches an on/off option on; there is no way to switch one off here. No delay, address reuse
// and broadcast all pass through it and so share the Option fault.
static bool SetIntOption(int socket, int level, int name) noexcept
{
    if (Injected(SocketCall::Option))
        return Failed(false);
    const int one = 1;
    return ::setsockopt(socket, level, name, &one, sizeof one) == 0 ? true : Failed(false);
}

bool SetSocketNoDelay(int socket) noexcept
{
    return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY);
}

bool SetSocketReuseAddress(int socket) noexcept
{
    return SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR);
}

bool BindSocket(int socket, const void* address, int length) noexcept
{
    // BindDatagramSocket ends up here too, so a Bind fault covers both stream and datagram
    // sockets.
    if (Injected(SocketCall::Bind))
        return Failed(false);
    const int r = ::bind(socket, static_cast<const sockaddr*>(address), static_cast<socklen_t>(length));
    return r == 0 ? true : Failed(false);
}

bool ListenOnSocket(int socket, int backlog) noexcept
{
    if (Injected(SocketCall::Listen))
        return Failed(false);
    return ::listen(socket, backlog) == 0 ? true : Failed(false);
}

int AcceptOnSocket(int socket, void* address, int* length) noexcept
{
    if (Injected(SocketCall::Accept))
        return Failed(invalidSocket);
    for (;;) {
        // Set anew on each turn, since accept4 may overwrite it. The caller's length changes only
        // when a connection is returned, so a retry still offers the full storage size.
        socklen_t n = static_cast<socklen_t>(*length);
        const int s = ::accept4(socket, static_cast<sockaddr*>(address), &n, SOCK_CLOEXEC);
        if (s >= 0) {
            *length = static_cast<int>(n);
            return s;
        }
        // A connection that was reset before it was taken is not the listener's failure.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        return Failed(invalidSocket);
    }
}

bool ConnectSocket(int socket, const void* address, int length) noexcept
{
    if (Injected(SocketCall::Connect))
        return Failed(false);
    if (::connect(socket, static_cast<const sockaddr*>(address), static_cast<socklen_t>(length)) == 0)
        return true;
    // Any other error is final. On a non-blocking socket that includes EINPROGRESS, which is
    // reported as failure with code 10036.
    if (errno != EINTR)
        return Failed(false);
    // An interrupted connect goes on in the background: wait for its outcome.
    for (;;) {
        // Calling connect again would not give the outcome, as the attempt is already under way.
        // The socket becomes writable when it is decided either way, so poll waits for that
        // without a time limit.
        pollfd watch = {socket, POLLOUT, 0};
        const int ready = ::poll(&watch, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Failed(false);
        int error = 0;
        socklen_t n = sizeof error;
        // Being writable does not tell success from refusal; SO_ERROR does, with 0 for a made
        // connection.
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &n) != 0)
            return Failed(false);
        if (error == 0)
            return true;
        // getsockopt delivers the outcome as a value, while Failed reads errno. A refused
        // connection thus goes from ECONNREFUSED to code 10061, just as if connect had returned it
        // directly.
        errno = error;
        return Failed(false);
    }
}

std::int64_t SendOnSocket(int socket, const void* data, std::size_t size) noexcept
{
    if (Injected(SocketCall::Send))
        return Failed(std::int64_t{-1});
    for (;;) {
        // The count may be less than size, and the rest is the caller's to send. On a broken
        // connection MSG_NOSIGNAL turns the signal that would end the process into EPIPE, which is
        // recorded as 10058.
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return Failed(std::int64_t{-1});
    }
}

std::int64_t SendPiecesOnSocket(int socket, const SendPiece* pieces, std::size_t count) noexcept
{
    if (Injected(SocketCall::Send))
        return Failed(std::int64_t{-1});
    // Pieces past the limit are left out without an error: of 70 pieces the first 64 are offered.
    // The caller must go on from the returned byte count and not take the whole list as sent.
    if (count > sendPieceLimit)
        count = sendPieceLimit;
    // A fixed array on the stack, so a gathered send allocates nothing and cannot fail for lack of
    // memory.
    iovec vectors[sendPieceLimit];
    for (std::size_t i = 0; i < count; ++i) {
        // iovec serves reading and writing alike and has no const form; sendmsg only reads through
        // the pointer.
        vectors[i].iov_base = const_cast<void*>(pieces[i].data);
        vectors[i].iov_len = pieces[i].size;
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    for (;;) {
        // A short send can stop in the middle of a piece, for example 150 bytes for two pieces of
        // 100. The caller then resumes 50 bytes into the second.
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return Failed(std::int64_t{-1});
    }
}

std::int64_t ReceiveOnSocket(int socket, void* buffer, std::size_t size) noexcept
{
    if (Injected(SocketCall::Receive))
        return Failed(std::int64_t{-1});
    for (;;) {
        // A size of 0 also returns 0 on a stream, which looks like the remote end closing, so
        // callers should ask for at least one byte.
        const ssize_t n = ::recv(socket, buffer, size, 0);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return Failed(std::int64_t{-1});
    }
}

void ShutdownSocket(int socket) noexcept
{
    // The result is ignored: a socket that is not connected gives an error here that callers have
    // no use for. The descriptor number stays taken until CloseSocket, so it cannot be reused
    // under a thread still blocked on it.
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

int CloseSocket(int socket) noexcept
{
    // Stops before any system call when there is no socket, so closing invalidSocket does no harm.
    if (socket < 0)
        return -1;
    ::shutdown(socket, SHUT_RDWR);
    // Linux releases the descriptor even when close reports an error; it is never retried.
    return ::close(socket) == 0 ? 0 : Failed(-1);
}

bool SocketLocalAddress(int socket, void* address, int* length) noexcept
{
    if (Injected(SocketCall::LocalAddress))
        return Failed(false);
    // The caller's length is the storage size going in and is replaced only on success.
    socklen_t n = static_cast<socklen_t>(*length);
    if (::getsockname(socket, static_cast<sockaddr*>(address), &n) != 0)
        return Failed(false);
    *length = static_cast<int>(n);
    return true;
}

std::uint16_t AddressPort(const void* address, int length) noexcept
{
    sockaddr_storage s{};
    // Copying into aligned storage lets address be a plain byte buffer. The clamp keeps the copy
    // inside s: a negative length copies nothing, and the family then stays 0 and gives port 0.
    std::memcpy(&s, address, length < 0 ? 0 : length > addressCapacity ? addressCapacity : length);
    // The family alone is not enough: an address cut short, say 8 bytes marked AF_INET, is given
    // port 0 and not read as if it were whole.
    if (s.ss_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in)))
        return ntohs(reinterpret_cast<const sockaddr_in*>(&s)->sin_port);
    if (s.ss_family == AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6)))
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&s)->sin6_port);
    return 0;
}

bool ListenOnLoopbackOnly() noexcept
{
    const char* value = EnvironmentValue(loopbackOnlyVariable);
    return value && *value && std::strcmp(value, "0") != 0;
}

int MakeListenAddress(int family, bool loopbackOnly, std::uint16_t port, void* storage) noexcept
{
    // Clears the full capacity, so storage must hold addressCapacity bytes even when only an IPv4
    // address is wanted.
    std::memset(storage, 0, addressCapacity);
    // The environment can only narrow the choice: it turns an "any" request into loopback but does
    // not widen a loopback request.
    loopbackOnly = loopbackOnly || ListenOnLoopbackOnly();
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        std::memcpy(storage, &a, sizeof a);
        return sizeof a;
    }
    if (family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = loopbackOnly ? in6addr_loopback : in6addr_any;
        std::memcpy(storage, &a, sizeof a);
        return sizeof a;
    }
    return 0;
}

int MakeNumericAddress(const char* host, std::uint16_t port, void* storage) noexcept
{
    // As in MakeListenAddress, storage must hold addressCapacity bytes; when the text is no
    // address it is left all zero.
    std::memset(storage, 0, addressCapacity);
    sockaddr_in a{};
    // inet_pton takes numeric text only and asks no resolver, so this does not block and a host
    // name gives 0. IPv4 is tried first; "::1" fails here and is taken by the IPv6 attempt below.
    if (::inet_pton(AF_INET, host, &a.sin_addr) == 1) {
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        std::memcpy(storage, &a, sizeof a);
        return sizeof a;
    }
    sockaddr_in6 b{};
    if (::inet_pton(AF_INET6, host, &b.sin6_addr) == 1) {
        b.sin6_family = AF_INET6;
        b.sin6_port = htons(port);
        std::memcpy(storage, &b, sizeof b);
        return sizeof b;
    }
    return 0;
}

bool NumericNameOf(const void* address, int length, char* host, std::size_t hostSize, char* service,
                   std::size_t serviceSize) noexcept
{
    // Keeps getnameinfo from reading beyond the largest address a caller's storage can hold.
    if (length <= 0 || length > addressCapacity)
        return false;
    // The numeric flags keep this from looking up names, which could block on the network. A text
    // buffer that is too small makes the call fail.
    return ::getnameinfo(static_cast<const sockaddr*>(address), static_cast<socklen_t>(length), host,
                         static_cast<socklen_t>(hostSize), service, static_cast<socklen_t>(serviceSize),
                         NI_NUMERICHOST | NI_NUMERICSERV) == 0;
}

namespace {

/// "localhost" in any case.
bool IsLocalhostName(const char* host) noexcept
{
    // The name must match in full: "localhost.example" gets no added addresses.
    return host && ::strcasecmp(host, "localhost") == 0;
}

/// The name localhost stands for both loopback addresses, whatever the hosts file lists: a
/// service that listens on ::1 only is reached even where the file names 127.0.0.1 alone. The
/// missing ones follow the resolver's list, ::1 before 127.0.0.1.
void AddMissingLoopbacks(const char* port, std::vector<ResolvedAddress>& out) noexcept
{
    bool haveV6 = false, haveV4 = false;
    for (const ResolvedAddress& r : out) {
        // Only ::1 itself counts as present; another IPv6 address listed for the name does not
        // keep ::1 from being added.
        if (r.family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(r.address)->sin6_addr))
            haveV6 = true;
        if (r.family == AF_INET && reinterpret_cast<const sockaddr_in*>(r.address)->sin_addr.s_addr == htonl(INADDR_LOOPBACK))
            haveV4 = true;
    }
    std::uint16_t portNumber = 0;
    if (!out.empty()) {
        const auto* any = reinterpret_cast<const sockaddr*>(out.front().address);
        // The port comes from the first resolved address because the port text may be a service
        // name: for "http" the resolver has already worked out 80.
        portNumber = any->sa_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(any)->sin6_port)
                                                : ntohs(reinterpret_cast<const sockaddr_in*>(any)->sin_port);
    } else {
        portNumber = static_cast<std::uint16_t>(std::strtoul(port ? port : "0", nullptr, 10));
    }
    try {
        if (!haveV6) {
            ResolvedAddress r;
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(portNumber);
            a.sin6_addr = in6addr_loopback;
            std::memcpy(r.address, &a, sizeof a);
            r.length = sizeof a;
            r.family = AF_INET6;
            out.push_back(r);
        }
        if (!haveV4) {
            ResolvedAddress r;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(portNumber);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            std::memcpy(r.address, &a, sizeof a);
            r.length = sizeof a;
            r.family = AF_INET;
            out.push_back(r);
        }
    } catch (...) {
        // no room for more: the resolver's own list stands
    }
}

} // namespace

bool ResolveStreamAddresses(const char* host, const char* port, std::vector<ResolvedAddress>& out) noexcept
{
    // Cleared first, so addresses from an earlier call do not survive a failure.
    out.clear();
    int code = 0;
    if (Injected(SocketCall::Resolve)) {
        // For this call the injected value is a resolver code, not an errno; errno only carries it
        // out of Injected, and it is mapped as an EAI code below.
        code = errno;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type the resolver would list the same address once for each type,
        // stream and datagram among them.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        code = ::getaddrinfo(host, port, &hints, &list);
        if (code == 0) {
            try {
                for (addrinfo* a = list; a; a = a->ai_next) {
                    // An address larger than the storage is passed over, so the copy below cannot
                    // run past r.address.
                    if (a->ai_addrlen > static_cast<socklen_t>(addressCapacity))
                        continue;
                    ResolvedAddress r;
                    std::memcpy(r.address, a->ai_addr, a->ai_addrlen);
                    r.length = static_cast<int>(a->ai_addrlen);
                    r.family = a->ai_family;
                    out.push_back(r);
                }
            } catch (...) {
                // Running out of memory halfway drops the partial list, so a failure leaves out
                // empty. The exception ends here, which also lets the resolver's list be freed on
                // this path.
                out.clear();
                code = EAI_MEMORY;
            }
            ::freeaddrinfo(list);
        }
    }
    // Only a successful lookup is completed. When the resolver fails for localhost, the failure is
    // reported and no loopback address is made up.
    if (code == 0 && IsLocalhostName(host))
        AddMissingLoopbacks(port, out);
    if (code != 0) {
        // errno matters only for EAI_SYSTEM. In that case nothing has run since getaddrinfo that
        // could change it, as the list is freed only after a success.
        lastSocketError = WinsockCodeOfResolverError(code, errno);
        return false;
    }
    return true;
}

// ---- datagrams (datagram.h) ----

namespace {

sockaddr_in IPv4Address(const DatagramTarget& target) noexcept
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(target.port);
    a.sin_addr.s_addr = htonl(target.address);
    return a;
}

} // namespace

int CreateDatagramSocket() noexcept
{
    if (Injected(SocketCall::Create))
        return Failed(invalidSocket);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return s < 0 ? Failed(invalidSocket) : s;
}

bool EnableDatagramBroadcast(int socket) noexcept
{
    // Without this option the system refuses a send to a broadcast address with EACCES.
    return SetIntOption(socket, SOL_SOCKET, SO_BROADCAST);
}

bool BindDatagramSocket(int socket, std::uint16_t port) noexcept
{
    unsigned char storage[addressCapacity];
    // Asks for all interfaces, but MakeListenAddress still gives loopback when the environment
    // variable demands it. Port 0 lets the system choose one, which DatagramSocketPort then reads
    // back.
    const int length = MakeListenAddress(AF_INET, false, port, storage);
    return BindSocket(socket, storage, length);
}

std::uint16_t DatagramSocketPort(int socket) noexcept
{
    unsigned char storage[addressCapacity];
    int length = addressCapacity;
    // 0 stands for failure, and is also the answer for a socket that has no port yet.
    return SocketLocalAddress(socket, storage, &length) ? AddressPort(storage, length) : 0;
}

std::int64_t SendDatagram(int socket, const void* data, std::size_t size, const DatagramTarget& target) noexcept
{
    // Keeps a loopback-only machine from sending outside, whatever target the caller has. The
    // refusal is recorded as 10013 and comes before the fault check, so it uses up no injected
    // Send fault.
    if (ListenOnLoopbackOnly() && !IsLoopbackAddress(target.address)) {
        errno = EACCES;
        return Failed(std::int64_t{-1});
    }
    if (Injected(SocketCall::Send))
        return Failed(std::int64_t{-1});
    const sockaddr_in a = IPv4Address(target);
    for (;;) {
        const ssize_t n =
            ::sendto(socket, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return Failed(std::int64_t{-1});
    }
}

std::int64_t ReceiveDatagram(int socket, void* buffer, std::size_t size, std::uint32_t timeoutMs) noexcept
{
    pollfd p{socket, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, static_cast<int>(timeoutMs));
        // 0 means that nothing came in time. An empty datagram also returns 0 below, so callers
        // cannot tell the two apart.
        if (r == 0)
            return 0;
        if (r > 0)
            break;
        if (errno != EINTR)
            return Failed(std::int64_t{-1});
    }
    for (;;) {
        // One call takes one datagram. If it is longer than size, the rest is dropped and does not
        // turn up in the next receive.
        const ssize_t n = ::recv(socket, buffer, size, 0);
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return Failed(std::int64_t{-1});
    }
}

std::vector<DatagramTarget> LoopbackTargets(const char* value, std::uint16_t defaultPort)
{
    std::vector<DatagramTarget> out;
    const std::string text = value ? value : "";
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(", \t", at);
        const std::string entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Moves past the separator before the entry is checked, so the continue statements below
        // cannot make the loop stand still. Two separators in a row, as in ", ", give an empty
        // entry, which fails as an address and is skipped.
        at = end == std::string::npos ? text.size() : end + 1;
        const std::size_t colon = entry.find(':');
        const std::string host = entry.substr(0, colon);
        std::uint32_t port = defaultPort;
        if (colon != std::string::npos) {
            const std::string digits = entry.substr(colon + 1);
            // Digits only and at most five of them, so stoul cannot throw and the value is at most
            // 99999.
            if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            port = static_cast<std::uint32_t>(std::stoul(digits));
            // Five digits can still be too large: "70000" gets this far and is dropped here,
            // before the cast to 16 bits would turn it into 4464.
            if (port == 0 || port > 65535)
                continue;
        }
        in_addr address{};
        // The host must be a full dotted address. A variable set to just "1" therefore restricts
        // listening but yields no targets at all.
        if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
            continue;
        const DatagramTarget target{ntohl(address.s_addr), static_cast<std::uint16_t>(port)};
        if (IsLoopbackAddress(target.address))
            out.push_back(target);
    }
    return out;
}

std::vector<DatagramTarget> BroadcastTargets(std::uint16_t port) noexcept
{
    try {
        // On a loopback-only machine the variable's own text names the targets, and port serves
        // the entries that give none; the interfaces are not looked at.
        if (ListenOnLoopbackOnly())
            return LoopbackTargets(EnvironmentValue(loopbackOnlyVariable), port);
        std::vector<DatagramTarget> out;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0)
            return out;
        for (const ifaddrs* i = list; i; i = i->ifa_next) {
            const unsigned flags = i->ifa_flags;
            // An interface may have no address at all, hence the null test. The broadcast field
            // shares its place with the peer address of point-to-point links, so it counts only
            // when IFF_BROADCAST is set.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(flags & IFF_UP) || !(flags & IFF_BROADCAST) ||
                !i->ifa_broadaddr || i->ifa_broadaddr->sa_family != AF_INET)
                continue;
            const auto* b = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
            out.push_back({ntohl(b->sin_addr.s_addr), port});
        }
        ::freeifaddrs(list);
        return out;
    } catch (...) {
        // Building the list can run out of memory; the function must not throw, so callers then
        // get no targets, just as when the interfaces cannot be read.
        return {};
    }
}

} // namespace Platform
