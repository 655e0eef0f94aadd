// scripted_socket.h - a socket for the fuzz targets that feed a service's peer from the input:
// the peer's reader gets a fixed byte sequence, then an orderly close.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "include/net/socket_access.h"

namespace FuzzSupport {

/// A connected socket that hands the reader a fixed byte sequence, then an orderly close; what
/// is sent to it is dropped.
class ScriptedSocket : public TCP::SocketAccess {
public:
    explicit ScriptedSocket(std::shared_ptr<const std::vector<std::uint8_t>> script) : bytes(std::move(script)) {}
    void Set(int) override { closed.store(false); }
    int Close() override { return closed.exchange(true) ? -1 : 0; }
    bool IsClosed() override { return closed.load(); }
    SocketAccess* CreateClone() const override { return new ScriptedSocket(bytes); }
    int Receive(void* buffer, int count) override
    {
        if (closed.load())
            return -1;
        const std::size_t left = bytes->size() - at; // only the reader thread reads
        if (left == 0)
            return 0;
        const std::size_t n = std::min(left, static_cast<std::size_t>(count));
        std::memcpy(buffer, bytes->data() + at, n);
        at += n;
        return static_cast<int>(n);
    }
    int Send(const void*, std::uint64_t count) override
    {
        return closed.load() ? -1 : static_cast<int>(std::min<std::uint64_t>(count, 0x7FFFFFFF));
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::size_t at = 0;
    std::atomic<bool> closed{true};
};

} // namespace FuzzSupport
