// descriptor.h - pipes, local socket pairs and reads that give way to a stop request.
//
// A read on a thread started by Platform::StartThread also watches that thread's stop event, so
// Platform::RequestThreadStop ends a read blocked on a pipe, a socket or the console without
// touching the descriptor itself. Descriptors are created close-on-exec (never inherited).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Platform {

/// ReadDescriptor's result when the calling thread was asked to stop.
constexpr std::int64_t readStopped = -2;

/// Reads up to size bytes, blocking until at least one arrives: the count read, 0 at the end of
/// the stream, -1 on error, readStopped when interruptible and the calling thread must stop.
std::int64_t ReadDescriptor(int fd, void* buffer, std::size_t size, bool interruptible) noexcept;

/// Writes all bytes, retrying short writes; never raises SIGPIPE on a socket. False on error.
bool WriteDescriptor(int fd, const void* data, std::size_t size) noexcept;

/// Creates an anonymous pipe; false (both -1) when the system refused.
bool CreatePipe(int& readEnd, int& writeEnd) noexcept;

/// Creates a connected pair of local stream sockets; false (both -1) when the system refused.
bool CreateLocalSocketPair(int& first, int& second) noexcept;

/// Closes a descriptor (negative values are ignored).
void CloseDescriptor(int fd) noexcept;

} // namespace Platform
