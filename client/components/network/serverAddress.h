// serverAddress.h - a server as the client names it: a host text and the port of its
// information service (its session service listens on the next port).
//
// Promises:
//   1. Parse takes a host, optionally followed by ":" and a port: decimal digits after an
//      optional '+', or "0x" and hexadecimal digits, below 65536. Any other port text, a value
//      that does not fit (however many digits it has) included, throws
//      Except::Program::ParameterFault "Unable to parse port component '" + port text + "' of '"
//      + whole text + "'"; nothing wraps.
//   2. ToString gives the host, then ":" and the port unless it is the default 10247, so
//      Parse(ToString()) gives the same address back for every host without ':'.
#pragma once

#include <cstdint>

#include "include/string/str_class.h"

namespace Network {

struct ServerAddress {
    /// The port a server's information service takes unless told otherwise.
    static constexpr std::uint16_t defaultPort = 10247;

    StringTemplate<char> host;       ///< empty: no server named
    std::uint16_t port = defaultPort; ///< the information service's port

    /// The address the text names (promise 1).
    static ServerAddress Parse(const StringTemplate<char>& text);
    /// The address as text (promise 2).
    StringTemplate<char> ToString() const;
};

} // namespace Network
