// socket_access.cpp - one atomic word decides closing and counts the calls in progress.
#include "include/net/socket_access.h"

#include <thread>

#include "platform/socket.h"

namespace TCP {

int SocketAccess::SendPieces(const Piece* pieces, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        if (pieces[i].size == 0)
            continue;
        const int result = Send(pieces[i].data, pieces[i].size);
        if (result <= 0 || static_cast<std::uint64_t>(result) != pieces[i].size)
            return result > 0 ? 0 : result;
    }
    return 1;
}

DefaultSocketAccess::~DefaultSocketAccess()
{
    Close();
}

void DefaultSocketAccess::Set(int socket)
{
    // A call that started before the previous close may still be on its way out: wait for it,
    // so its release cannot close the new descriptor.
    std::uint64_t s = state.load();
    for (;;) {
        while (s / userUnit != 0) {
            std::this_thread::yield();
            s = state.load();
        }
        if (!(s & closedBit)) {
            Platform::CloseSocket(static_cast<int>(s & descriptorMask)); // defence: replaced while open
        }
        if (state.compare_exchange_weak(s, static_cast<std::uint32_t>(socket)))
            return;
    }
}

int DefaultSocketAccess::Acquire()
{
    std::uint64_t s = state.load();
    for (;;) {
        if (s & closedBit)
            return -1;
        if (state.compare_exchange_weak(s, s + userUnit))
            return static_cast<int>(s & descriptorMask);
    }
}

void DefaultSocketAccess::Release()
{
    const std::uint64_t before = state.fetch_sub(userUnit);
    const std::uint64_t after = before - userUnit;
    if ((after & closedBit) && after / userUnit == 0)
        Platform::CloseSocket(static_cast<int>(after & descriptorMask));
}

int DefaultSocketAccess::Close()
{
    // The closing call counts as one more call in progress until it has shut the socket down,
    // so the descriptor it shuts down cannot be released under it.
    std::uint64_t s = state.load();
    for (;;) {
        if (s & closedBit)
            return -1;
        if (state.compare_exchange_weak(s, (s | closedBit) + userUnit))
            break;
    }
    Platform::ShutdownSocket(static_cast<int>(s & descriptorMask)); // wakes calls blocked on it
    Release();
    return 0;
}

void DefaultSocketAccess::Shutdown()
{
    const int fd = Acquire();
    if (fd < 0)
        return;
    Platform::ShutdownSocket(fd);
    Release();
}

bool DefaultSocketAccess::IsClosed()
{
    return (state.load() & closedBit) != 0;
}

int DefaultSocketAccess::Receive(void* buffer, int count)
{
    const int fd = Acquire();
    if (fd < 0)
        return -1;
    const std::int64_t n = Platform::ReceiveOnSocket(fd, buffer, count < 0 ? 0 : static_cast<std::size_t>(count));
    Release();
    return static_cast<int>(n);
}

int DefaultSocketAccess::Send(const void* data, std::uint64_t count)
{
    const int fd = Acquire();
    if (fd < 0)
        return -1;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t left = count;
    int result = static_cast<int>(count);
    while (left > 0) {
        const std::int64_t n = Platform::SendOnSocket(fd, p, left);
        if (n <= 0) {
            result = static_cast<int>(n);
            break;
        }
        p += n;
        left -= static_cast<std::uint64_t>(n);
    }
    Release();
    return result;
}

int DefaultSocketAccess::SendPieces(const Piece* pieces, std::uint64_t count)
{
    const int fd = Acquire();
    if (fd < 0)
        return -1;
    Platform::SendPiece window[Platform::sendPieceLimit];
    std::uint64_t next = 0;    // the first piece not yet in the window
    std::uint64_t skip = 0;    // bytes of pieces[next - filled] already sent
    int result = 1;
    while (next < count) {
        // The window holds the unsent rest of up to sendPieceLimit pieces.
        std::size_t filled = 0;
        std::uint64_t first = next;
        for (std::uint64_t i = first; i < count && filled < Platform::sendPieceLimit; ++i) {
            const std::uint64_t offset = i == first ? skip : 0;
            if (pieces[i].size > offset) {
                window[filled].data = static_cast<const unsigned char*>(pieces[i].data) + offset;
                window[filled].size = static_cast<std::size_t>(pieces[i].size - offset);
                ++filled;
            }
            next = i + 1;
        }
        if (filled == 0)
            break;
        std::int64_t n = Platform::SendPiecesOnSocket(fd, window, filled);
        if (n <= 0) {
            result = static_cast<int>(n);
            break;
        }
        // A short send: continue from the piece where it stopped.
        std::uint64_t sent = static_cast<std::uint64_t>(n);
        std::uint64_t i = first;
        std::uint64_t offset = skip;
        for (; i < next; ++i) {
            const std::uint64_t rest = pieces[i].size > offset ? pieces[i].size - offset : 0;
            if (sent < rest) {
                offset += sent;
                sent = 0;
                break;
            }
            sent -= rest;
            offset = 0;
        }
        next = i;
        skip = i < count ? offset : 0;
    }
    Release();
    return result;
}

} // namespace TCP
