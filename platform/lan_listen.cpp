// lan_listen.cpp - the LAN announcement's receiving socket over POSIX.
#include "platform/lan_listen.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/thread.h"

namespace Platform {

// Picks the address the LAN announcement's receiver binds to, binds it, switches a socket to
// non-blocking and reads one datagram without waiting. Addresses and ports stay in host byte order
// inside DatagramTarget and turn to network order only at the bind. The functions share no state;
// the caller passes the socket to each.
DatagramTarget LanListenAddress(std::uint16_t port) noexcept
{
    if (!ListenOnLoopbackOnly())
        return {INADDR_ANY, port};
    try {
        // Building the list can throw, and this function is noexcept: an exception ends at the
        // loopback address below, never at the any-address.
        const std::vector<DatagramTarget> named = LoopbackTargets(EnvironmentValue(loopbackOnlyVariable), port);
        if (!named.empty())
            return named.front();
    } catch (...) {
    }
    return {INADDR_LOOPBACK, port};
}

bool BindDatagramSocketTo(int socket, const DatagramTarget& at) noexcept
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(at.port);
    a.sin_addr.s_addr = htonl(at.address);
    return BindSocket(socket, &a, sizeof a);
}

bool SetSocketNonBlocking(int socket) noexcept
{
    // The present flags are read first because F_SETFL replaces the whole set.
    const int flags = ::fcntl(socket, F_GETFL, 0);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

ReceivedDatagram ReceiveDatagramNow(int socket, void* buffer, std::size_t size) noexcept
{
    ReceivedDatagram out;
    sockaddr_storage from{};
    iovec piece{buffer, size};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    for (;;) {
        const ssize_t n = ::recvmsg(socket, &message, MSG_DONTWAIT);
        if (n >= 0) {
            out.status = ReceivedDatagram::datagram;
            out.size = static_cast<std::size_t>(n);
            // A 1500-byte datagram read into 512 bytes gives size 512 and truncated true.
            out.truncated = (message.msg_flags & MSG_TRUNC) != 0;
            out.fromLength = static_cast<int>(message.msg_namelen);
            std::memcpy(out.from, &from, message.msg_namelen < sizeof out.from ? message.msg_namelen : sizeof out.from);
            return out;
        }
        if (errno == EINTR)
            continue;
        out.status = errno == EAGAIN || errno == EWOULDBLOCK ? ReceivedDatagram::nothing : ReceivedDatagram::failed;
        return out;
    }
}

} // namespace Platform
