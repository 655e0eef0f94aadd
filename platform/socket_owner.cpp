// socket_owner.cpp - the owner of a connection's other end from /proc/net/tcp and tcp6.
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Platform {

namespace {

// Folds only the ASCII letters a to z by hand, so the result doesn't depend on the locale;
// "0a01a8c0:01bb" equals "0A01A8C0:01BB".
bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

/// The whitespace-separated fields of one line, at most count of them.
std::size_t Fields(std::string_view line, std::string_view* out, std::size_t count)
{
    std::size_t n = 0;
    std::size_t i = 0;
    while (n < count) {
        // Skipping the whole run of blanks means padded columns count as one separator and no
        // stored field is ever empty.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        // Trailing blanks end here, before a start is taken, so they add no field.
        if (i == line.size())
            break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        out[n++] = line.substr(start, i - start);
    }
    return n;
}

/// The whole of a small system file; false when it cannot be read.
bool ReadWhole(const char* path, std::string& out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[16384];
    for (;;) {
        // Reads until end of file instead of asking for a size first, since files under /proc
        // commonly report a size of zero.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            // Zero is end of file; a negative n is a real error, and out may then already hold
            // part of the text.
            return n == 0;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

/// An IPv6 address that carries an IPv4 one (::ffff:a.b.c.d) as that IPv4 address.
bool MappedIPv4(const void* address, int length, sockaddr_in& out)
{
    if (length < static_cast<int>(sizeof(sockaddr_in6)))
        return false;
    sockaddr_in6 a;
    // Copied rather than cast, so address needs no particular alignment; the length check above
    // keeps the copy inside the caller's buffer.
    std::memcpy(&a, address, sizeof a);
    if (a.sin6_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&a.sin6_addr))
        return false;
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = a.sin6_port;
    // The last 4 of the 16 bytes are the IPv4 address. They and the port are already in network
    // order, so neither is converted.
    std::memcpy(&out.sin_addr, a.sin6_addr.s6_addr + 12, 4);
    return true;
}

} // namespace

std::uint32_t CurrentUserId() noexcept
{
    return static_cast<std::uint32_t>(::getuid());
}

std::string TableAddress(const void* address, int length)
{
    char text[64] = {};
    sockaddr_storage storage{};
    if (length <= 0 || length > static_cast<int>(sizeof storage))
        return {};
    std::memcpy(&storage, address, static_cast<std::size_t>(length));
    // The tables print each 32-bit word of the address as the machine holds it, and the port as
    // a number.
    if (storage.ss_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(storage);
        std::uint32_t word = 0;
        std::memcpy(&word, &a.sin_addr, 4);
        std::snprintf(text, sizeof text, "%08X:%04X", word, static_cast<unsigned>(ntohs(a.sin_port)));
        return text;
    }
    if (storage.ss_family == AF_INET6 && length >= static_cast<int>(sizeof(sockaddr_in6))) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(storage);
        std::uint32_t words[4];
        // Each group of four bytes is swapped on its own, not the address as a whole: on a
        // little-endian machine ::1 gives three zero words and then 01000000.
        std::memcpy(words, a.sin6_addr.s6_addr, 16);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                      static_cast<unsigned>(ntohs(a.sin6_port)));
        return text;
    }
    return {};
}

bool FindSocketOwner(std::string_view table, std::string_view local, std::string_view remote,
                     std::uint32_t& owner) noexcept
{
    if (local.empty() || remote.empty())
        return false;
    // From here on, at rests on the newline before the next line to look at; a table without any
    // newline skips the loop.
    std::size_t at = table.find('\n'); // the header line
    while (at != std::string_view::npos && at < table.size()) {
        // The minimum turns npos into the table's size, so a last line without a newline is still
        // examined and the loop then ends.
        const std::size_t end = std::min(table.find('\n', at + 1), table.size());
        const std::string_view line = table.substr(at + 1, end - at - 1);
        at = end;
        // sl, local, remote, state, queues, timer, retransmits, uid
        std::string_view f[8];
        if (Fields(line, f, 8) < 8 || !SameText(f[1], local) || !SameText(f[2], remote))
            continue;
        std::uint64_t uid = 0;
        // The largest 32-bit id, 4294967295, has ten digits, so a longer field can't be valid and
        // ten digits can't overflow the 64-bit sum. A bad id on the matching line ends the search.
        if (f[7].empty() || f[7].size() > 10)
            return false;
        for (const char c : f[7]) {
            if (c < '0' || c > '9')
                return false;
            uid = uid * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (uid > 0xFFFFFFFFu)
            return false;
        // Written only on success; on every false return owner keeps the caller's value.
        owner = static_cast<std::uint32_t>(uid);
        return true;
    }
    return false;
}

bool ConnectingSocketOwner(int acceptedSocket, std::uint32_t& owner) noexcept
{
    try {
        sockaddr_storage peer{}, own{};
        socklen_t peerLength = sizeof peer, ownLength = sizeof own;
        if (::getpeername(acceptedSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            ::getsockname(acceptedSocket, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0)
            return false;
        // An IPv4 peer of a dual-stack socket is listed in the IPv4 table.
        sockaddr_in peer4{}, own4{};
        // Both ends must convert, because one table line holds both addresses in the same
        // notation.
        const bool mapped = MappedIPv4(&peer, static_cast<int>(peerLength), peer4) &&
            MappedIPv4(&own, static_cast<int>(ownLength), own4);
        // The ends are swapped on purpose: the accepted socket's peer is the local address in the
        // connecting socket's own entry.
        const std::string local = mapped ? TableAddress(&peer4, sizeof peer4) : TableAddress(&peer, static_cast<int>(peerLength));
        const std::string remote = mapped ? TableAddress(&own4, sizeof own4) : TableAddress(&own, static_cast<int>(ownLength));
        const bool six = !mapped && peer.ss_family == AF_INET6;
        std::string table;
        if (!ReadWhole(six ? "/proc/net/tcp6" : "/proc/net/tcp", table))
            return false;
        // For a family other than IPv4 or IPv6 both texts are empty, which this lookup answers
        // with false.
        return FindSocketOwner(table, local, remote, owner);
    } catch (...) {
        return false; // out of memory for the table's text
    }
}

} // namespace Platform
