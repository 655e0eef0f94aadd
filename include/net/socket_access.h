// socket_access.h - the interface over one stream socket, and its default implementation.
//
// A SocketAccess is shared by a peer's reader thread (Receive), its writer thread (Send) and any
// thread that ends the connection (Close). Tests substitute their own access through a prototype
// (TCP::Peer::SetCloneOfSocketAccess), so every network failure can be made to happen.
// Invariants of DefaultSocketAccess:
//   1. Closing is decided by one atomic step: of several concurrent Close calls exactly one
//      returns 0 or more, the others -1.
//   2. Close shuts the socket down at once, which wakes a Receive or Send blocked on it; the
//      descriptor itself is released by whoever leaves it last, so a call in progress never
//      touches a descriptor number that the system has handed out again.
#pragma once

#include <atomic>
#include <cstdint>

namespace TCP {

class SocketAccess {
public:
    virtual ~SocketAccess() = default;
    /// Adopts an open socket (the access must be closed).
    virtual void Set(int socket) = 0;
    /// -1 when already closed; otherwise 0 (this call closed it).
    virtual int Close() = 0;
    virtual bool IsClosed() = 0;
    /// A new, closed access of the same kind, owned by the caller.
    virtual SocketAccess* CreateClone() const = 0;
    /// Bytes received (at least 1); 0 when the remote end closed in order; negative on error.
    virtual int Receive(void* buffer, int count) = 0;
    /// count when every byte went out; otherwise the (0 or negative) result of the failing call.
    virtual int Send(const void* data, std::uint64_t count) = 0;

    /// One block of a gathered send.
    struct Piece {
        const void* data = nullptr;
        std::uint64_t size = 0;
    };
    /// Sends the pieces in order, as Send sends one block: 1 when every byte went out, otherwise
    /// the (0 or negative) result of the failing call. This default sends them one by one.
    virtual int SendPieces(const Piece* pieces, std::uint64_t count);
    /// Shuts the socket down without closing it: calls blocked on it return and later ones fail,
    /// so the peer's own threads see the connection end and report it as any other end (the
    /// close stays theirs). This default does nothing.
    virtual void Shutdown() {}
};

class DefaultSocketAccess : public SocketAccess {
public:
    DefaultSocketAccess() = default;
    ~DefaultSocketAccess() override; ///< closes an open socket
    DefaultSocketAccess(const DefaultSocketAccess&) = delete;
    DefaultSocketAccess& operator=(const DefaultSocketAccess&) = delete;

    void Set(int socket) override;
    int Close() override;
    bool IsClosed() override;
    SocketAccess* CreateClone() const override { return new DefaultSocketAccess; }
    int Receive(void* buffer, int count) override;
    int Send(const void* data, std::uint64_t count) override;
    /// Gathered sends (several pieces per system call), continued after a short one.
    int SendPieces(const Piece* pieces, std::uint64_t count) override;
    void Shutdown() override;

private:
    /// Bits 0-31 the descriptor, bit 32 closed, bits 33-63 the calls in progress.
    static constexpr std::uint64_t closedBit = 1ull << 32;
    static constexpr std::uint64_t userUnit = 1ull << 33;
    static constexpr std::uint64_t descriptorMask = 0xFFFFFFFFull;

    int Acquire();                      ///< the descriptor for one call, or -1 when closed
    void Release();                     ///< ends one call; the last one out closes a closed socket

    std::atomic<std::uint64_t> state{closedBit | descriptorMask}; ///< closed at construction
};

} // namespace TCP
