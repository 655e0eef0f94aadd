// listeners.h - where a port is listened on and who is connected to it: the kernel's socket
// tables (/proc/net/tcp and tcp6) narrowed to one process's sockets, and getsockname of this
// process's own sockets. Tests run side by side, so another process may hold the same port
// number in the other address family: only the process under test counts.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/socket.h"

namespace RemoteControlTest {

/// One entry of the kernel's socket tables: local and remote "address:port" in hexadecimal, the
/// state ("0A" LISTEN, "01" ESTABLISHED, "07" a UDP socket without peer) and the socket's inode.
struct KernelSocket {
    std::string table; ///< "tcp", "tcp6", "udp" or "udp6"
    std::string local;
    std::string remote;
    std::string state;
    std::string inode;
};

/// Every entry of the named tables under /proc/net, any process.
inline std::vector<KernelSocket> KernelTables(std::initializer_list<const char*> tables)
{
    std::vector<KernelSocket> out;
    for (const char* table : tables) {
        std::ifstream in(std::string("/proc/net/") + table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, queues, timer, retransmits, uid, timeout;
            KernelSocket s;
            s.table = table;
            fields >> slot >> s.local >> s.remote >> s.state >> queues >> timer >> retransmits >> uid >> timeout >> s.inode;
            out.push_back(s);
        }
    }
    return out;
}

/// The socket inodes of process pid's open descriptors ("socket:[inode]").
inline std::set<std::string> SocketInodesOf(std::int32_t pid)
{
    std::set<std::string> out;
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = std::filesystem::directory_iterator(fds, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
        if (!unreadable && target.rfind("socket:[", 0) == 0 && target.back() == ']')
            out.insert(target.substr(8, target.size() - 9));
    }
    return out;
}

/// The TCP entries that are process pid's sockets.
inline std::vector<KernelSocket> KernelSockets(std::int32_t pid)
{
    const std::set<std::string> owned = SocketInodesOf(pid);
    std::vector<KernelSocket> out;
    for (const KernelSocket& s : KernelTables({"tcp", "tcp6"}))
        if (owned.count(s.inode))
            out.push_back(s);
    return out;
}

/// The port of a table's "address:port" text is port.
inline bool OnPort(const std::string& endpoint, std::uint16_t port)
{
    char portText[8];
    std::snprintf(portText, sizeof portText, "%04X", port);
    const std::size_t colon = endpoint.find(':');
    return colon != std::string::npos && endpoint.substr(colon + 1) == portText;
}

/// The kernel's local-address texts of process pid's LISTEN entries on port (this process by
/// default): "0100007F" is 127.0.0.1, "00000000000000000000000001000000" is ::1.
inline std::vector<std::string> KernelListeners(std::uint16_t port, std::int32_t pid = ::getpid())
{
    std::vector<std::string> out;
    for (const KernelSocket& s : KernelSockets(pid))
        if (s.state == "0A" && OnPort(s.local, port))
            out.push_back(s.local.substr(0, s.local.find(':')));
    return out;
}

/// The established connections process pid serves on port: the accepted ends of its clients.
inline std::size_t KernelConnectionsServed(std::uint16_t port, std::int32_t pid)
{
    std::size_t n = 0;
    for (const KernelSocket& s : KernelSockets(pid))
        n += s.state == "01" && OnPort(s.local, port);
    return n;
}

inline const char* kernelIPv4Loopback = "0100007F";
inline const char* kernelIPv6Loopback = "00000000000000000000000001000000";

/// The numeric addresses (getsockname) of this process's sockets bound to port.
inline std::vector<std::string> OwnSocketAddresses(std::uint16_t port)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
            if (ntohs(a->sin_port) == port && ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text))
                out.push_back(text);
        } else if (address.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
            if (ntohs(a->sin6_port) == port && ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text))
                out.push_back(text);
        }
    }
    return out;
}

/// A socket bound to port on 127.0.0.1 and not listening, so that no other socket can listen
/// there while it is held (it sets no reuse option); invalidSocket when the port is taken.
inline int BindLoopback(std::uint16_t port)
{
    const int s = Platform::CreateStreamSocket(Platform::addressFamilyIPv4);
    if (s == Platform::invalidSocket)
        return s;
    unsigned char address[Platform::addressCapacity] = {};
    const int length = Platform::MakeListenAddress(Platform::addressFamilyIPv4, true, port, address);
    if (length == 0 || !Platform::BindSocket(s, address, length)) {
        Platform::CloseSocket(s);
        return Platform::invalidSocket;
    }
    return s;
}

} // namespace RemoteControlTest
