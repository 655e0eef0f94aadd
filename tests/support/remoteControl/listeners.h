// listeners.h - where a port is listened on and who is connected to it: the kernel's socket
// tables (/proc/net/tcp and tcp6, any process) and getsockname of this process's own sockets.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace RemoteControlTest {

/// One entry of the kernel's socket tables: local and remote "address:port" in hexadecimal, and
/// the state ("0A" LISTEN, "01" ESTABLISHED).
struct KernelSocket {
    std::string local;
    std::string remote;
    std::string state;
};

/// Every entry of /proc/net/tcp and /proc/net/tcp6, any process.
inline std::vector<KernelSocket> KernelSockets()
{
    std::vector<KernelSocket> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot;
            KernelSocket s;
            fields >> slot >> s.local >> s.remote >> s.state;
            out.push_back(s);
        }
    }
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

/// The kernel's local-address texts of the tables' LISTEN entries on port:
/// "0100007F" is 127.0.0.1, "00000000000000000000000001000000" is ::1.
inline std::vector<std::string> KernelListeners(std::uint16_t port)
{
    std::vector<std::string> out;
    for (const KernelSocket& s : KernelSockets())
        if (s.state == "0A" && OnPort(s.local, port))
            out.push_back(s.local.substr(0, s.local.find(':')));
    return out;
}

/// The established connections whose remote end is on port: the calling ends of a service's
/// clients, any process.
inline std::size_t KernelConnectionsTo(std::uint16_t port)
{
    std::size_t n = 0;
    for (const KernelSocket& s : KernelSockets())
        n += s.state == "01" && OnPort(s.remote, port);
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

} // namespace RemoteControlTest
