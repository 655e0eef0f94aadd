// serverWatch.h - tells the seat when its server has ended: a connection to the server's
// information service (the base port on 127.0.0.1) that discovery keeps as well, reopened when it
// ends.
//
// Promises:
//   1. Gone() turns true, and stays so, once the service has been unreachable for more than
//      goneSeconds (every reopening refused or ended); it never does while the service answers.
//   2. Everything the service sends is dropped unread; the watch sends nothing.
// The watch's thread runs from construction to destruction; Gone() may be asked from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace Seat {

class ServerWatch {
public:
    static constexpr auto goneAfter = std::chrono::seconds(2);

    explicit ServerWatch(std::uint16_t basePort);
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    bool Gone() const noexcept { return gone.load(); }

private:
    void Run(std::uint16_t basePort);

    std::atomic<bool> gone{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};

} // namespace Seat
