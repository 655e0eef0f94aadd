// descriptor.cpp - POSIX pipes, socket pairs and stop-aware reads.
#include "platform/descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/thread.h"

namespace Platform {

std::int64_t ReadDescriptor(int fd, void* buffer, std::size_t size, bool interruptible) noexcept
{
    if (fd < 0)
        return -1;
    // A negative stopEvent selects the plain path, which goes straight to read.
    const int stopEvent = interruptible ? CallingThreadStopEvent() : -1;
    for (;;) {
        if (stopEvent >= 0) {
            // Checked again on each round, so a retry after EINTR or EAGAIN also notices a stop
            // request.
            if (CallingThreadStopRequested())
                return readStopped;
            pollfd watch[2] = {{fd, POLLIN, 0}, {stopEvent, POLLIN, 0}};
            int ready = ::poll(watch, 2, -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            // Tested before the data descriptor, so a stop wins when both are ready and the unread
            // bytes stay in place.
            if (watch[1].revents != 0)
                return readStopped;
            // Any event counts, not just POLLIN: after a hang-up or an error, read is what reports
            // the end of the stream or the failure.
            if (watch[0].revents == 0)
                continue;
        }
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking descriptor with nothing to read: sleep until it is readable
            // instead of spinning (the stop-aware path above already polls).
            if (stopEvent < 0) {
                pollfd watch = {fd, POLLIN, 0};
                if (::poll(&watch, 1, -1) < 0 && errno != EINTR)
                    return -1;
            }
            continue;
        }
        return -1;
    }
}

bool WriteDescriptor(int fd, const void* data, std::size_t size) noexcept
{
    if (fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    // Assumes a socket first, because only send takes MSG_NOSIGNAL. The first ENOTSOCK, raised
    // before any byte has gone out, switches to write for the rest of the call.
    bool socket = true;
    while (size > 0) {
        ssize_t n = socket ? ::send(fd, p, size, MSG_NOSIGNAL) : ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (socket && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
            // Bytes accepted by earlier rounds stay sent, and the caller is not told how many.
            return false;
        }
        // Of 10 bytes with 4 accepted, the next round offers the remaining 6.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CreatePipe(int& readEnd, int& writeEnd) noexcept
{
    int ends[2];
    // Setting the flag at creation leaves no gap in which a child started by another thread could
    // inherit the ends.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        readEnd = writeEnd = -1;
        return false;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

bool CreateLocalSocketPair(int& first, int& second) noexcept
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        first = second = -1;
        return false;
    }
    first = ends[0];
    second = ends[1];
    return true;
}

void CloseDescriptor(int fd) noexcept
{
    // Lets callers pass on the -1 that a failed CreatePipe or CreateLocalSocketPair stored.
    if (fd >= 0)
        ::close(fd);
}

} // namespace Platform
