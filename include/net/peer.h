// peer.h - one end of a TCP connection: package framing, the reader and the writer thread.
//
// Packages follow each other on the byte stream with no other framing:
//   [channel: u32 little-endian][size: u32 little-endian][payload: size bytes]
// The payload is the object's serial form without its own size (exportSize false); the receiver
// reads it with the package size as the embedded size. Size 0 is a signal when the channel is in
// the receiver's signal table, otherwise an object with an empty payload.
//
// A TCP::Peer owns its socket access, reads packages on its own thread (ThreadMain) and hands
// each one to its owner (a TCP::Connection); its TCP::PeerWriter sends the queued packages on a
// second thread with gathered writes, so a sender never waits for the network.
// States: closed (created; socket access closed, writer terminated) -> connected (the owner sets
// the socket, restarts the writer and starts the reader) -> closed (Disconnect, remote close,
// receive or send failure, oversized package) -> dissolved (Dissolve) -> destroyed. A client's
// peer goes from closed back to connected on its next connection attempt.
// Invariants:
//   1. The end of a connection is reported by the one thread whose Close of the socket access
//      succeeded, so each connection reports exactly one end event and one OnDisconnect (unless
//      its path says otherwise), whichever thread fails first.
//   2. Every path that ends a connection closes the socket before it stops the writer, so a
//      writer blocked in a send to a reader that has stopped reading is woken instead of being
//      waited for.
//   3. remaining, the header and the payload are touched only by the reader thread.
//   4. While the writer is terminated nothing is queued; Write, WriteRaw and WriteSignal say false.
//   5. No receive reaches beyond the end of a package of at least 64 KB, nor beyond the header
//      that follows one: a large body is received straight into its destination, not copied
//      out of the read-ahead buffer.
//   6. A writer holds at most its queue limit (Connection::maximumQueuedBytes) of packages
//      queued, held for it by a batch, or being sent: the package that would pass it is refused,
//      the queue dropped and the writer stopped, and the socket is shut down (not closed), so
//      the peer's own threads see the end and report it as ConnectionLost with a text naming
//      the limit. A peer that stops reading costs its link, not the process's memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "include/container/array.h"
#include "include/general/thread_system.h"
#include "include/interface/byte_stream.h"
#include "include/interface/read_stream.h"
#include "include/interface/serializable.h"
#include "include/net/socket_access.h"
#include "include/net/spin_lock.h"
#include "include/net/thread_object.h"
#include "include/string/str_class.h"

namespace TCP {

class Connection;
class Peer;
class PeerWriter;

/// The 8-byte package header as it travels (little-endian fields).
struct PackageHeader {
    std::uint32_t channel = 0; ///< channel id
    std::uint32_t size = 0;    ///< payload bytes
};
static_assert(sizeof(PackageHeader) == 8, "the header is two 32-bit fields without padding");

/// Writes a header into 8 bytes, little-endian.
void EncodeHeader(std::uint8_t* out, std::uint32_t channel, std::uint32_t size);
/// Reads a header from 8 bytes, little-endian.
PackageHeader DecodeHeader(const std::uint8_t* in);

/// Anything objects can be sent to (one peer, or every client of a server).
class Destination {
public:
    virtual ~Destination() = default;
    /// Sends to everyone but excluded at or above minimumUserLevel; false when nothing could go.
    virtual bool SendObject(std::uint32_t channel, const Peer* excluded, const SerializableObject& object,
                            std::uint32_t minimumUserLevel) = 0;
    /// Sends to everyone at or above minimumUserLevel.
    virtual bool SendObject(std::uint32_t channel, const SerializableObject& object, std::uint32_t minimumUserLevel) = 0;
};

/// The last failure text of a connection end.
class ErrorState {
public:
    /// error becomes a copy of text (an empty text clears it).
    void SetError(const StringTemplate<char>& text);
    /// Returns the text and leaves it empty.
    StringTemplate<char> TakeError();

private:
    System::Mutex mutex;          ///< guards error
    StringTemplate<char> error;   ///< empty while there is no failure to tell
};

/// How a peer is named where it may vanish before use: weakly when a shared pointer owns it,
/// by its raw pointer otherwise (a client's own peer, a server's local peer).
struct PeerReference {
    Peer* raw = nullptr;       ///< set when weak is empty
    std::weak_ptr<Peer> weak;  ///< set for a peer owned by a shared pointer

    /// The peer, kept alive while the result lives; empty when it has gone.
    struct Held {
        std::shared_ptr<Peer> keep; ///< holds a shared peer
        Peer* peer = nullptr;       ///< the peer, null when gone
        Peer* get() const { return peer; }
        Peer* operator->() const { return peer; }
        Peer& operator*() const { return *peer; }
        explicit operator bool() const { return peer != nullptr; }
    };
    Held Resolve() const;
};

/// One framed package, header and payload in one block. The block is not zeroed: every byte
/// of it is written before it is queued.
class FramedPackage {
public:
    FramedPackage() = default;
    explicit FramedPackage(std::uint64_t size) : bytes(new unsigned char[size]), size(size) {}
    FramedPackage(FramedPackage&&) noexcept = default;
    FramedPackage& operator=(FramedPackage&&) noexcept = default;

    unsigned char* pointer() { return bytes.get(); } ///< the header, then the payload
    const unsigned char* pointer() const { return bytes.get(); } ///< the header, then the payload
    std::uint64_t Count() const { return size; }   ///< 8 + payload bytes

private:
    std::unique_ptr<unsigned char[]> bytes; ///< the framed package
    std::uint64_t size = 0;                 ///< its length
};

/// A framed package (header, then payload) in a block that several peers' queues share.
struct SharedFrame {
    std::shared_ptr<const void> owner; ///< keeps data alive while any queue refers to it
    const unsigned char* data = nullptr; ///< the header, then the payload
    std::uint64_t size = 0;              ///< 8 + payload bytes

    const unsigned char* Payload() const { return data + 8; } ///< the serial form
    std::uint64_t PayloadSize() const { return size - 8; }    ///< its length
};

/// Frames packages once into shared blocks, for a thread that sends the same messages to many
/// peers: each peer's queue then holds a reference instead of a copy, and frames added one after
/// another to one block leave in one piece of a gathered write.
/// Invariants:
///   1. Bytes of a block handed out in a frame are never written again; later frames go behind
///      them or into a new block, so a writer may send from a block while it still grows.
///   2. A block lives until the arena and every queue referring to it have let it go; then it
///      goes back to the arena's spares (at most spareBlocks, the rest are freed), from which
///      the arena alone takes it to fill again, so steady traffic allocates no blocks.
///   3. One arena belongs to one thread.
class FrameArena {
public:
    /// The framed serial form of object on channel (a form larger than blockSize / 4 gets a
    /// block of its own).
    SharedFrame Frame(std::uint32_t channel, const SerializableObject& object);

    static constexpr std::uint64_t blockSize = 64 * 1024; ///< bytes of a shared block
    /// Blocks let go that an arena keeps to fill again (invariant 2): a round of world events
    /// to many peers fills one or two, and the 64 KB allocation of each new one, a size
    /// that makes the allocator first merge its small free chunks, was some 4% of the round.
    static constexpr std::size_t spareBlocks = 8;

private:
    class Spares; ///< invariant 2; shared with the blocks' owners, as it may outlive the arena

    std::shared_ptr<Spares> spares;         ///< built with the first block
    std::shared_ptr<unsigned char[]> block; ///< the block being filled
    std::uint64_t used = 0;                 ///< its bytes handed out
    std::uint64_t capacity = 0;             ///< its length
};

/// While a WakeBatch lives on a thread, the writers of shared peers that the thread queues
/// packages to are woken once, when the batch ends (or at WakeAll), instead of once per package:
/// a main-loop pass that sends thousands of messages to many peers costs one wake per peer.
/// Invariants:
///   1. Only the outermost batch of a thread defers; a nested one changes nothing.
///   2. A writer whose queue grows beyond PeerWriter::deferLimit is woken at once all the same,
///      and Flush wakes its writer before it waits, so deferring never holds a wait.
///   3. A batch keeps its deferred peers weakly: a peer that goes during the batch is simply not
///      woken. Peers handed to Keep are held strongly until the batch's next WakeAll.
///   4. Id() is unique in the process among the batches and the stretches between two WakeAll
///      calls of one batch, so a value remembered under one id is never taken for another's.
///   5. Up to directWakes writers are woken by WakeAll itself; more are handed, in order, to the
///      process's wake relay thread, so the batch's thread makes one wake, not one per writer
///      (a pass that sent to 64 clients spent most of its time in their wakes, and the writers it
///      woke took its processor from it).
///   6. Frames that WriteFrame queues on the batch's thread are held by the batch, without the
///      queue's lock (a pass sends each of 64 clients thousands of them, and the lock cost more
///      than the rest of a delivery). A writer's held frames join its queue, in order, before
///      anything else the batch's thread queues to it or asks of it (Unsent, Flush), when they
///      pass deferLimit, and at WakeAll. Packages that other threads queue meanwhile may go
///      before them; frames held across a Terminate are dropped, as the queue is.
///   7. A frame that goes to many writers may be logged once with the set of their fan-out
///      slots (FanOut) instead of being held for each: a delivery then costs a bit, not a
///      writer's lines. A writer's logged frames join its held frames, in log order, before
///      anything else the batch's thread holds for it, queues to it or asks of it, and whenever
///      the log passes deferLimit bytes (so a writer holds at most twice that before it is
///      woken), and at WakeAll; they keep invariant 6's order and drops.
class WakeBatch {
public:
    /// The most writers WakeAll wakes itself (invariant 5).
    static constexpr std::size_t directWakes = 2;
    /// Writers with a fan-out slot per stretch (invariant 7); others get their frames one by one.
    static constexpr std::uint32_t fanOutSlots = 512;
    /// FanOutSlot's answer for a writer the log cannot reach.
    static constexpr std::uint32_t noSlot = ~std::uint32_t{0};

    WakeBatch();
    ~WakeBatch(); ///< WakeAll
    WakeBatch(const WakeBatch&) = delete;
    WakeBatch& operator=(const WakeBatch&) = delete;

    /// Wakes every writer deferred so far (invariant 5), then lets go of the kept peers
    /// (invariant 3).
    void WakeAll();
    /// The outermost batch of the calling thread, or null.
    static WakeBatch* Current() { return threadBatch; }
    /// The id of the stretch up to the next WakeAll (invariant 4); 0 for a nested batch.
    std::uint64_t Id() const { return id; }
    /// Holds peer alive until the next WakeAll: a sender that looks a peer up once per batch
    /// may use it by its raw pointer for the rest of the stretch.
    void Keep(std::shared_ptr<Peer> peer);

    /// The fan-out slot of peer's writer for this stretch (invariant 7), or noSlot (a nested
    /// batch, a stopped writer, a peer without a shared owner, one another thread's batch holds
    /// frames for, or all slots taken): then frames go to it by PeerWriter::WriteFrame.
    std::uint32_t FanOutSlot(Peer& peer);
    /// Logs frame for the writers whose slots are set in receivers (fanOutSlots bits, slot s in
    /// bit s % 64 of word s / 64): each of them gets it as if WriteFrame had been called for
    /// it here, in the order of the calls.
    void FanOut(const SharedFrame& frame, const std::uint64_t* receivers);
    static constexpr std::size_t fanOutWords = fanOutSlots / 64; ///< words of a receiver set

private:
    friend class PeerWriter;
    class Relay; ///< the wake relay thread (invariant 5)

    /// The thread's outermost batch; constant-initialised, so other files read it directly.
    static constinit thread_local WakeBatch* threadBatch;

    /// A run of held bytes: whole frames, back to back in one block.
    struct HeldPiece {
        const unsigned char* data = nullptr;
        std::uint64_t size = 0;
        std::shared_ptr<const void> owner; ///< keeps data alive
    };
    /// A writer the batch holds frames for (invariant 6); the frames are the writer's own.
    struct Holding {
        PeerWriter* writer = nullptr;
        std::shared_ptr<Peer> keep; ///< the writer's peer, alive while frames are held for it
    };

    /// Frames logged for a set of writers (invariant 7): a run back to back in one block.
    struct FanOutEntry {
        const unsigned char* data = nullptr;
        std::uint64_t size = 0;
        std::uint64_t packages = 0;
        std::shared_ptr<const void> owner;      ///< keeps data alive
        std::uint64_t receivers[fanOutWords]{}; ///< the writers' slots
    };

    /// The lines of the thread's outermost batch, kept between batches: a pass's batch starts
    /// with the capacity the last one grew (a pass to 64 clients otherwise grew them again, and
    /// the reallocations, with the allocator's merging of free chunks they set off, were some 8%
    /// of its world-event hooks' time).
    struct Lines {
        std::vector<std::weak_ptr<Peer>> peers;
        std::vector<std::shared_ptr<Peer>> kept;
        std::vector<Holding> holding;
        std::vector<FanOutEntry> fanOut;
        void Swap(Lines& other) noexcept;
    };
    /// The calling thread's spare lines (empty, with capacity), built on first use.
    static Lines& SpareLines();

    /// Moves every writer's held frames into its queue and defers its wake to this stretch.
    void QueueHeld();
    /// Makes this stretch hold frames for writer (HoldFrame's first frame, FanOutSlot); false
    /// when it cannot.
    bool Hold(PeerWriter& writer);
    /// Moves the logged frames of writer that it has not taken yet into its held frames.
    void TakeFanOut(PeerWriter& writer);
    /// TakeFanOut for every writer with a slot, then empties the log; with wake, a writer whose
    /// held frames then pass deferLimit is sent them at once.
    void TakeFanOutAll(bool wake);

    std::uint64_t id;                     ///< unique in the process; 0 for a nested batch
    /// peers: deferred writers' peers, each once; kept: invariant 3; holding: in the order of
    /// their first held frames; fanOut: invariant 7, in the order of the FanOut calls. An
    /// outermost batch takes them from SpareLines and gives them back empty.
    Lines lines;
    std::size_t sealed = 0;               ///< entries below it were taken by some writer: none grows
    std::uint64_t fanOutBytes = 0;        ///< logged since the log was last emptied
    std::uint32_t slotCount = 0;          ///< fan-out slots given in this stretch
};

/// The sending half of a peer: queued framed packages, sent in order by its own thread.
/// Packages up to gatherLimit are framed into one recycled block of the queue; larger ones are
/// queued by reference (their own block, or a broadcast's shared serial form) after their
/// header, and the writer sends the queue with gathered writes.
class PeerWriter : public TCPThreadObject {
public:
    explicit PeerWriter(Peer* peer) : peer(peer) {}
    ~PeerWriter() override; ///< Terminate

    /// Frames an object (header + serial form in one array) and queues it.
    bool Write(std::uint32_t channel, const SerializableObject& object);
    /// Frames bytes that already are a serial form (the header's size is the low 32 bits of size).
    bool WriteRaw(std::uint32_t channel, const void* data, std::uint64_t size);
    /// Queues a serial form that several peers share: owner keeps data alive until it is sent.
    /// Up to gatherLimit bytes are copied like WriteRaw's; larger forms are queued by reference.
    bool WriteShared(std::uint32_t channel, std::shared_ptr<const void> owner, const void* data, std::uint64_t size);
    /// Queues the 8 bytes [channel][0].
    bool WriteSignal(std::uint32_t channel);
    /// Queues a framed package by reference (frame.owner keeps it alive until it is sent); it
    /// joins the queue's last reference when it follows that one in the same block. Inside a
    /// batch of the calling thread, the batch holds it (WakeBatch invariant 6).
    bool WriteFrame(const SharedFrame& frame)
    {
        if (WakeBatch* batch = WakeBatch::threadBatch; batch && batch->id != 0) {
            // A pass's usual delivery, without a call: the next frame of the run the batch holds
            // for this writer's present connection, well below the defer limit.
            if (held.in.load(std::memory_order_relaxed) == batch->id && held.open.data + held.open.size == frame.data &&
                held.open.owner == frame.owner && held.bytes + frame.size < deferLimit && held.taken >= batch->lines.fanOut.size() &&
                held.generation == generation.load(std::memory_order_relaxed) && !terminated.load(std::memory_order_relaxed)) {
                held.open.size += frame.size;
                ++held.packages;
                held.bytes += frame.size;
                return true;
            }
            if (const HoldResult r = HoldFrame(*batch, frame); r != HoldResult::notHeld)
                return r == HoldResult::held;
        }
        return QueueFrame(frame);
    }

    void ThreadMain() override;
    /// Stops sending: waits for a batch in progress, drops the queue, wakes and joins the thread
    /// (at once when called on the writer thread).
    void Terminate();
    /// Terminate, then send on access from a new thread.
    void Restart(SocketAccess* access);
    bool IsTerminated() const { return terminated.load(); } ///< nothing is queued while true
    /// Waits until every package queued so far has been handed to the socket, the writer has
    /// stopped, or milliseconds have passed; true when nothing is left unsent. For a last answer
    /// before a close: a peer that does not read cannot hold the caller longer than that.
    bool Flush(std::uint32_t milliseconds);

    /// Packages up to this size are copied into the queue's block, so a burst of small messages
    /// costs one system call instead of one each.
    static constexpr std::uint64_t gatherLimit = 16 * 1024;
    /// Bytes of the block a queue starts with; it grows as needed and is kept between sends up
    /// to deferLimit (a larger one is given back once sent), so steady traffic allocates nothing.
    static constexpr std::uint64_t stagingSize = 64 * 1024;
    /// Queued bytes beyond which a deferred writer is woken at once (WakeBatch invariant 2).
    static constexpr std::uint64_t deferLimit = 256 * 1024;
    /// The queue limit of invariant 6 unless the connection sets its own: above the largest
    /// burst the transport is asked to carry at once (a hundred 1 MB bodies queued together),
    /// with room to spare.
    static constexpr std::uint64_t defaultQueueLimit = 256ull << 20;
    /// The writer stopped because its queue limit was reached (invariant 6).
    bool Overflowed() const { return overflowed.load(); }

    /// A batch is sent in gathered sends of about this many referenced bytes, each round's
    /// blocks let go once it has gone: a long queue of large bodies gives its blocks back to the
    /// pool while the rest is on its way, and no single send holds the socket for tens of
    /// megabytes (100 queued 1 MB bodies went about a fifth faster than in sends of 32 MB).
    static constexpr std::uint64_t sendRound = 1024 * 1024;

private:
    friend class WakeBatch;

    /// Bytes queued by reference (a package body, or whole framed packages); they follow the
    /// block's bytes before `at`.
    struct Reference {
        std::uint64_t at = 0;          ///< block offset it follows
        const unsigned char* data = nullptr;
        std::uint64_t size = 0;
        std::shared_ptr<const void> owner; ///< keeps data alive
    };
    /// Queued packages: framed bytes back to back, with referenced bodies spliced in.
    struct Queue {
        std::unique_ptr<unsigned char[]> block; ///< not zeroed: every byte up to used is written
        std::uint64_t capacity = 0;
        std::uint64_t used = 0;
        std::vector<Reference> references;      ///< in block order
        std::uint64_t packages = 0;
        std::uint64_t referencedBytes = 0;
        unsigned char* Grow(std::uint64_t n);   ///< n more bytes at used
        /// Refers to size bytes at data after the block's bytes so far: the last reference
        /// grows instead when data follows it in the same block (owner), with nothing between.
        void Refer(const unsigned char* data, std::uint64_t size, std::shared_ptr<const void> owner);
        void Clear(bool keepBlock);
    };

    /// Appends a header, then body bytes (copied) or a reference; wakes the writer as the
    /// calling thread's WakeBatch allows. False while terminated.
    bool Enqueue(std::uint32_t channel, const void* data, std::uint64_t size, std::shared_ptr<const void> owner);
    /// Counts a queued package and decides, as the calling thread's WakeBatch allows, whether
    /// the writer must be woken now (the queue's lock is held).
    bool CountQueuedLocked();
    /// WriteFrame without a batch to hold the frame: into the queue under its lock.
    bool QueueFrame(const SharedFrame& frame);
    /// What HoldFrame did with a frame.
    enum class HoldResult { held, refused, notHeld };
    /// Holds frame in the calling thread's batch (WakeBatch invariant 6): refused while
    /// terminated, notHeld when the batch cannot hold frames for this writer.
    HoldResult HoldFrame(WakeBatch& batch, const SharedFrame& frame);
    /// Appends the held frames to the queue when they belong to the writer's present
    /// connection, then empties them (the queue's lock is held); false when they would pass
    /// the queue limit and the writer was stopped (OverflowLocked).
    bool QueueHeldLocked();
    /// On a batch's thread: moves the frames it holds for this writer into the queue, before
    /// that thread queues anything else or looks at the queue (the queue's lock is held); false
    /// as QueueHeldLocked.
    bool QueueOwnHeldLocked();
    /// More bytes fit under the queue limit beside those queued and being sent (queue's lock).
    bool FitsLocked(std::uint64_t more) const
    {
        return queued.used + queued.referencedBytes + sendingBytes + more <= queueLimit;
    }
    /// Stops the writer over its queue limit: drops the queue and the held frames (the queue's
    /// lock is held). The caller calls Overflow once it has let the lock go.
    void OverflowLocked();
    /// Ends the connection over the queue limit (invariant 6); no lock held.
    void Overflow();
    /// Wakes the writer thread (the queue's lock must not be held).
    void Wake();
    /// Packages queued or taken by the writer and not yet sent: a failed send leaves its
    /// packages counted until Terminate.
    std::uint64_t Unsent();
    /// Sends the queue in order, in rounds of sendRound; the failing Send's result, or 1 when
    /// everything went out.
    int SendQueue(SocketAccess* access, Queue& q);

    SpinLock queueLock;                    ///< guards queued, wakeRequested, deferredIn, inFlight
    std::condition_variable_any wakeup;    ///< the writer thread waits here for wakeRequested
    Queue queued;                          ///< packages waiting to be sent
    Queue sending;                         ///< the packages being sent (writer thread)
    std::vector<SocketAccess::Piece> pieces; ///< the gathered send's pieces (writer thread)
    bool wakeRequested = false;            ///< the writer should take the queue
    std::uint64_t deferredIn = 0;          ///< the WakeBatch whose end wakes this writer
    std::atomic<SocketAccess*> socketAccess{nullptr};     ///< borrowed from the peer; null while stopped
    std::mutex socketLock;                                ///< guards socketAccess; held for a whole batch
    std::atomic<bool> terminated{true};                   ///< invariant 4
    std::uint64_t inFlight = 0;            ///< packages the writer took and has not sent (queueLock)
    std::atomic<std::uint64_t> generation{0}; ///< Terminate calls so far (written under queueLock)
    std::uint64_t queueLimit = defaultQueueLimit; ///< invariant 6; the owner's, from Restart (queueLock)
    std::uint64_t sendingBytes = 0;        ///< bytes the writer took and has not sent (queueLock)
    std::atomic<bool> overflowed{false};   ///< stopped over the queue limit; cleared by Restart
    /// Frames a batch holds for this writer (WakeBatch invariant 6), in one line of their own:
    /// a delivery that follows the last one in its block only grows `open`.
    struct alignas(64) Held {
        /// The batch stretch (WakeBatch::Id) holding frames here, 0 for none; set from 0 by that
        /// batch's thread, which alone touches the rest until it sets 0 again at its WakeAll.
        std::atomic<std::uint64_t> in{0};
        WakeBatch::HeldPiece open;             ///< the last run of frames
        std::uint64_t packages = 0;
        std::uint64_t bytes = 0;
        std::uint64_t generation = 0;          ///< the writer's Terminate count when the first was held
        std::vector<WakeBatch::HeldPiece> closed; ///< the runs before open, in order
        std::uint32_t slot = WakeBatch::noSlot; ///< the fan-out slot in the stretch `in`
        std::size_t taken = SIZE_MAX;           ///< log entries below it are taken (none without a slot)
        void Drop(); ///< holds nothing more (in, generation and the slot stay)
        /// Appends packages frames, size bytes at data, after the held ones.
        void Append(const unsigned char* data, std::uint64_t size, const std::shared_ptr<const void>& owner,
                    std::uint64_t packages);
    } held;
    /// Queues the held frames and wakes the writer when they passed deferLimit (WakeBatch
    /// invariant 2); false when that stopped the writer over its queue limit.
    bool SendHeldPastLimit();
    Peer* peer;                                           ///< the owning peer
};

class Peer : public TCPThreadObject, public IReadStream, public Destination, public ErrorState {
public:
    /// Base of the application's per-connection record.
    class Attachment {
    public:
        virtual ~Attachment() = default;
    };

    static constexpr std::uint32_t skipPiece = 2048; ///< unread payload is skipped in pieces of this size

    /// A closed peer of owner (which must not be null).
    explicit Peer(Connection* owner);
    /// Closes the socket, joins the reader and the writer, deletes the socket access.
    ~Peer() override;

    /// The reader loop (on the peer's own thread).
    void ThreadMain() override;
    /// AddressToString of the remote address.
    virtual StringTemplate<char> GetAddress(bool withPort) const;
    /// GetAddress(false) is "localhost".
    virtual bool IsLocal() const;
    /// Ends the connection from any thread (also from a handler on the reader thread); reports
    /// ConnectionClosed and OnDisconnect when this call closed the socket. Does not wait for the
    /// reader thread.
    virtual void Disconnect();
    /// The socket access is open.
    virtual bool IsConnected() const;
    /// Queues a signal; false when the writer is terminated. Signals ignore user levels.
    virtual bool SendSignal(std::uint32_t channel);

    /// Names the shared pointer that owns this peer (it must point to this peer).
    void SetSelf(const std::shared_ptr<Peer>& p);
    /// The reference queued records and channel handlers keep.
    PeerReference GetShared() const;
    /// Replaces the (closed) socket access by a clone of prototype.
    void SetCloneOfSocketAccess(const SocketAccess& prototype);
    SocketAccess* GetSocketAccess() const { return socketAccess; } ///< the peer's socket access
    /// Records the remote address (length bytes, at most 128).
    void SetAddress(const void* remote, int length);

    /// False when userLevel is below minimumUserLevel or the writer is terminated; otherwise
    /// queues the object and says whether the writer is still running.
    bool SendObject(std::uint32_t channel, const SerializableObject& object, std::uint32_t minimumUserLevel) override;
    /// The same; a single peer ignores excluded.
    bool SendObject(std::uint32_t channel, const Peer* excluded, const SerializableObject& object,
                    std::uint32_t minimumUserLevel) override;

    /// The current payload as a stream: count above remaining is refused without a read.
    bool Read(void* data, serial_size_t count) override;
    serial_size_t GetRemaining() const override { return remaining; }

    /// Reads exactly n bytes from the socket; false (and the end reported) on a close or failure.
    bool NetRead(void* buffer, std::uint64_t n);
    /// The writer's report of a failed send (result 0 or negative).
    void Succeeded(int result);
    /// Stops the writer and deletes the (closed) socket access.
    void Dissolve();

    std::atomic<std::int64_t> lastReceiveTime; ///< tick count of the last receive that brought data
    PeerWriter writer;                         ///< the sending half
    Connection* const owner;                   ///< receives packages and events; never null
    std::shared_ptr<Attachment> attachment;    ///< the application's record; set and read by it
    std::atomic<std::uint32_t> userLevel{0};   ///< rights of the remote user; set by the application
    std::atomic<bool> dropped{false};          ///< handed over for disposal: a reader's close skips OnDisconnect
    ByteStream scratch{1024};                  ///< spare write scratch for the application

protected:
    /// Closes the socket; true when this call did (invariant 1). Then stops the writer.
    bool CloseAndStopWriter();

private:
    friend class PeerWriter;

    void OversizedPackage(std::uint32_t size); ///< ends the connection over a too-large package
    /// Names the queue limit in the error text and shuts the socket down (invariant 6).
    void EndOverQueueLimit(std::uint64_t limit);
    /// The event that reports the end of this connection: ConnectionLost after an overflow.
    std::uint32_t EndEvent(std::uint32_t usual) const;
    /// The error text of an end: text, unless an overflow already named its own.
    void SetEndError(const StringTemplate<char>& text);

    /// Bytes asked from the socket at once; larger reads go straight to their destination.
    static constexpr std::uint32_t readAhead = 64 * 1024;
    /// socketBound while the read-ahead may take bytes of the packages that follow.
    static constexpr std::uint64_t unbounded = ~std::uint64_t{0};

    std::uint32_t remaining = 0;                ///< unread payload bytes of the current package
    std::unique_ptr<std::uint8_t[]> inBuffer;   ///< bytes received ahead of the reader (reader thread)
    std::uint32_t inBegin = 0, inEnd = 0;       ///< the unread part of inBuffer
    /// Bytes the reader may still take from the socket (reader thread). Within a package of at
    /// least readAhead bytes, and for the header after one, it ends where that package or header
    /// ends: nothing of what follows is read ahead, so the next large body goes straight to its
    /// destination instead of through inBuffer.
    std::uint64_t socketBound = unbounded;
    SocketAccess* socketAccess;                 ///< owned; closed from construction
    mutable std::mutex accessLock;              ///< a close or IsConnected on another thread against Dissolve
    std::weak_ptr<Peer> self;                   ///< the owning shared pointer, if any
    unsigned char address[128] = {};            ///< remote socket address
    int addressLength = 0;                      ///< valid bytes of address; 0 = none
};

} // namespace TCP
