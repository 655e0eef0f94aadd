// network.cpp - start-up flag, numeric address texts and the Winsock error name table.
#include "include/net/network.h"

#include <atomic>
#include <cstring>

#include "platform/socket.h"

namespace TCP {

namespace {
std::atomic<bool> networkStarted{false};
} // namespace

// Repeated or concurrent calls only store the same value in an atomic, so no lock is needed, and
// no path returns false.
bool InitNetwork()
{
    // POSIX sockets need no library start-up; the flag keeps the one-time shape of the call.
    networkStarted.store(true);
    return true;
}

StringTemplate<char> AddressToString(const void* address, int length, bool withPort)
{
    // Peer::SetAddress clamps a negative length to 0, so such an address ends here and never
    // reaches the platform call.
    if (length == 0)
        return StringTemplate<char>("<No Address>");
    char host[1025];
    char service[32];
    if (!Platform::NumericNameOf(address, length, host, sizeof host, service, sizeof service))
        return StringTemplate<char>("<No Address>");
    // The match is on the exact text, so any other loopback address keeps its numeric form.
    // Peer::IsLocal compares with "localhost", so changing this word breaks it.
    if (std::strcmp(host, "127.0.0.1") == 0 || std::strcmp(host, "::1") == 0)
        return withPort ? StringTemplate<char>("localhost:") + service : StringTemplate<char>("localhost");
    if (!withPort)
        return StringTemplate<char>(host);
    StringTemplate<char> text;
    // A colon in the host means IPv6, whose own colons would run into the port's: "::2" with port
    // 80 becomes "[::2]:80".
    if (std::strchr(host, ':') && host[0] != '[')
        text = StringTemplate<char>("[") + host + "]";
    else
        text = StringTemplate<char>(host);
    return text + ":" + service;
}

// Each result is a string literal, so callers may keep the pointer and must not free it.
const char* SocketErrorName(int code)
{
    // Codes 10035 to 10071 run without a gap.
    static const char* const wsaRun[] = {
        "WSAEWOULDBLOCK", "WSAEINPROGRESS", "WSAEALREADY", "WSAENOTSOCK", "WSAEDESTADDRREQ",
        "WSAEMSGSIZE", "WSAEPROTOTYPE", "WSAENOPROTOOPT", "WSAEPROTONOSUPPORT",
        "WSAESOCKTNOSUPPORT", "WSAEOPNOTSUPP", "WSAEPFNOSUPPORT", "WSAEAFNOSUPPORT",
        "WSAEADDRINUSE", "WSAEADDRNOTAVAIL", "WSAENETDOWN", "WSAENETUNREACH", "WSAENETRESET",
        "WSAECONNABORTED", "WSAECONNRESET", "WSAENOBUFS", "WSAEISCONN", "WSAENOTCONN",
        "WSAESHUTDOWN", "WSAETOOMANYREFS", "WSAETIMEDOUT", "WSAECONNREFUSED", "WSAELOOP",
        "WSAENAMETOOLONG", "WSAEHOSTDOWN", "WSAEHOSTUNREACH", "WSAENOTEMPTY", "WSAEPROCLIM",
        "WSAEUSERS", "WSAEDQUOT", "WSAESTALE", "WSAEREMOTE"};
    // The array takes its length from the list, so a missing or extra name stops the build;
    // swapped names would still pass.
    static_assert(sizeof wsaRun / sizeof wsaRun[0] == 10071 - 10035 + 1, "one name per code");
    // The offset from 10035 is the index: 10054 gives 19, "WSAECONNRESET".
    if (code >= 10035 && code <= 10071)
        return wsaRun[code - 10035];
    switch (code) {
    case 0: return "";
    case 6: return "WSA_INVALID_HANDLE";
    case 8: return "WSA_NOT_ENOUGH_MEMORY";
    case 87: return "WSA_INVALID_PARAMETER";
    case 995: return "WSA_OPERATION_ABORTED";
    case 996: return "WSA_IO_INCOMPLETE";
    case 997: return "WSA_IO_PENDING";
    case 10004: return "WSAEINTR";
    case 10009: return "WSAEBADF";
    case 10013: return "WSAEACCES";
    case 10014: return "WSAEFAULT";
    case 10022: return "WSAEINVAL";
    case 10024: return "WSAEMFILE";
    case 10091: return "WSASYSNOTREADY";
    case 10092: return "WSAVERNOTSUPPORTED";
    case 10093: return "WSANOTINITIALISED";
    case 10101: return "WSAEDISCON";
    case 11001: return "WSAHOST_NOT_FOUND";
    case 11002: return "WSATRY_AGAIN";
    case 11003: return "WSANO_RECOVERY";
    case 11004: return "WSANO_DATA";
    default: return "Unknown Error";
    }
}

// Call this straight after the failing socket call, as Peer::NetRead does before it closes the
// socket.
const char* LastSocketErrorName()
{
    return SocketErrorName(Platform::LastSocketError());
}

} // namespace TCP
