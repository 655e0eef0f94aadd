// scripted_socket.h - what the fuzz targets that feed a service's peer from the input share: a
// socket whose reader gets a fixed byte sequence, then an orderly close, a service's client that
// reads through it, the transport threads kept for the process, and the exception hooks that
// make an exception reaching the service's dispatcher a finding.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "include/except/fatal.h"
#include "include/net/server.h"
#include "include/net/socket_access.h"
#include "include/net/thread_object.h"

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

inline void TrapException(const TCodeLocation& where, const std::exception& e)
{
    std::fprintf(stderr, "exception at %s: %s\n", where.c_str(), e.what());
    QV_FUZZ_CHECK(!"an exception reached the dispatcher");
}

inline void TrapUnknownException(const TCodeLocation& where)
{
    std::fprintf(stderr, "exception at %s\n", where.c_str());
    QV_FUZZ_CHECK(!"an exception reached the dispatcher");
}

/// A client of server, listed as the accept loop lists one (from 127.0.0.1:10000), whose reader
/// will read script; the caller queues its connection event and starts its writer and reader.
inline std::shared_ptr<TCP::Peer> ScriptedPeer(TCP::Server& server, const std::shared_ptr<const std::vector<std::uint8_t>>& script)
{
    auto peer = std::make_shared<TCP::Peer>(&server);
    peer->SetSelf(peer);
    const unsigned char loopback[16] = {2, 0, 0x27, 0x10, 127, 0, 0, 1}; // AF_INET 127.0.0.1:10000
    peer->SetAddress(loopback, sizeof loopback);
    peer->SetCloneOfSocketAccess(ScriptedSocket(script));
    peer->GetSocketAccess()->Set(0);
    QV_FUZZ_CHECK(server.clientMutex.BeginWrite(false));
    server.clients.Append(peer);
    server.clientMutex.EndWrite();
    return peer;
}

/// Runs the peers' reader and writer threads on threads kept for the whole process: a peer per
/// input made and joined two threads per input, some 11 ms under AddressSanitizer on a loaded
/// machine, more than the input's own work.
inline void KeepTransportThreads()
{
    static TCP::KeptThreads kept;
    TCP::SetThreadHost(&kept);
}

/// Makes every exception that reaches a dispatcher a finding.
inline void TrapDispatcherExceptions()
{
    TCP::onException = &TrapException;
    TCP::onUnknownException = &TrapUnknownException;
}

} // namespace FuzzSupport
