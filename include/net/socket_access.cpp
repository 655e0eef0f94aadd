// socket_access.cpp - one atomic word decides closing and counts the calls in progress.
#include "include/net/socket_access.h"

#include <thread>

#include "platform/socket.h"

namespace TCP {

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

} // namespace TCP
