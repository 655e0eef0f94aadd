// network.h - the transport's shared network functions: start-up, address text, error names.
//
// Promises:
//   1. InitNetwork is idempotent and safe from any thread; the socket library needs no start-up
//      on this system, so it only records that the transport may use the network.
//   2. AddressToString never fails: an address it cannot name is "<No Address>".
//   3. SocketErrorName gives the Winsock name of a code (the system's errors are mapped to
//      Winsock codes by the platform layer), "" for 0 and "Unknown Error" for anything else.
#pragma once

#include "include/string/str_class.h"

namespace TCP {

/// Makes the network usable for the transport, once per process; true when it is.
bool InitNetwork();

/// The numeric text of a socket address of `length` bytes: "localhost" for 127.0.0.1 and ::1,
/// an IPv6 host in brackets when the port follows, ":" and the port when withPort.
StringTemplate<char> AddressToString(const void* address, int length, bool withPort);

/// The Winsock constant's name for an error code, "" for 0, "Unknown Error" otherwise.
const char* SocketErrorName(int code);

/// The name of the calling thread's last socket error (SocketErrorName of it).
const char* LastSocketErrorName();

} // namespace TCP
