// peer.cpp - framing, the writer's batches and the reader loop with its ways of closing.
#include "include/net/peer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <thread>
#include <utility>

#include "include/net/body_pool.h"
#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "include/net/dispatcher.h"
#include "include/net/network.h"
#include "include/timer/timer.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "platform/thread.h"

namespace TCP {

void EncodeHeader(std::uint8_t* out, std::uint32_t channel, std::uint32_t size)
{
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(channel >> (8 * i));
        out[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
}

PackageHeader DecodeHeader(const std::uint8_t* in)
{
    PackageHeader h;
    for (int i = 0; i < 4; ++i) {
        h.channel |= static_cast<std::uint32_t>(in[i]) << (8 * i);
        h.size |= static_cast<std::uint32_t>(in[4 + i]) << (8 * i);
    }
    return h;
}

// ---------------------------------------------------------------- ErrorState

void ErrorState::SetError(const StringTemplate<char>& text)
{
    mutex.lock();
    error = text;
    mutex.unlock();
}

StringTemplate<char> ErrorState::TakeError()
{
    mutex.lock();
    StringTemplate<char> taken(std::move(error));
    mutex.unlock();
    return taken;
}

// ---------------------------------------------------------------- PeerReference

PeerReference::Held PeerReference::Resolve() const
{
    Held h;
    if (raw) {
        h.peer = raw;
    } else {
        h.keep = weak.lock();
        h.peer = h.keep.get();
    }
    return h;
}

// ---------------------------------------------------------------- WakeBatch

namespace {

std::atomic<std::uint64_t> batchCount{0};       // ids of batches; 0 is no batch

} // namespace

WakeBatch::WakeBatch() : id(0)
{
    if (threadBatch)
        return; // invariant 1
    id = ++batchCount;
    threadBatch = this;
    lines.Swap(SpareLines());
}

WakeBatch::~WakeBatch()
{
    if (id == 0)
        return;
    WakeAll(); // leaves every line empty
    threadBatch = nullptr;
    lines.Swap(SpareLines());
}

void WakeBatch::Lines::Swap(Lines& other) noexcept
{
    peers.swap(other.peers);
    kept.swap(other.kept);
    holding.swap(other.holding);
    fanOut.swap(other.fanOut);
}

WakeBatch::Lines& WakeBatch::SpareLines()
{
    thread_local Lines spare;
    return spare;
}

constinit thread_local WakeBatch* WakeBatch::threadBatch = nullptr;

/// The thread that wakes the writers of a batch that ends with more than directWakes of them
/// (invariant 5): the batch's thread makes one wake instead of one per writer, and is neither
/// held up by each system call nor overtaken by the writers it woke. It keeps the peers weakly,
/// as the batch did (invariant 3), and holds each only while it wakes its writer. Built and
/// started on first use and never destroyed, since a batch may end during exit; a child of
/// fork, which has none of its parent's threads, builds its own. Without it (its thread could
/// not be started) a batch wakes its writers itself.
class WakeBatch::Relay {
public:
    /// The relay of this process, or null when its thread cannot be started.
    static Relay* Get()
    {
        Relay* relay = current.load(std::memory_order_acquire);
        if (relay)
            return relay->running.load() ? relay : nullptr;
        // A child of fork has lost the relay's thread with the rest: it builds its own.
        static const bool forkHandled = Platform::OnForkChild([] { current.store(nullptr); });
        (void)forkHandled;
        auto* fresh = new (std::nothrow) Relay;
        if (!fresh)
            return nullptr;
        if (!current.compare_exchange_strong(relay, fresh)) {
            delete fresh; // another thread's came first; until its thread runs, batches wake themselves
            return relay->running.load() ? relay : nullptr;
        }
        fresh->Start();
        return fresh->running.load() ? fresh : nullptr;
    }

    /// Takes peers (leaving the vector empty) and has their writers woken in order; false, with
    /// peers as they were, when they could not be taken.
    bool Hand(std::vector<std::weak_ptr<Peer>>& peers) noexcept
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (pending.empty()) {
                pending.swap(peers); // the batch gets the relay's spare capacity back
            } else {
                try {
                    pending.insert(pending.end(), std::make_move_iterator(peers.begin()),
                                   std::make_move_iterator(peers.end()));
                } catch (...) {
                    return false; // no room: nothing was moved
                }
                peers.clear();
            }
            wake = sleeping;
            sleeping = false;
        }
        if (wake)
            ready.notify_one();
        return true;
    }

private:
    void Start()
    {
        std::lock_guard<std::mutex> hold(lock);
        try {
            std::thread([this] { Run(); }).detach();
            running.store(true);
        } catch (...) {
            running.store(false); // batches wake their writers themselves
        }
    }

    void Run()
    {
        std::vector<std::weak_ptr<Peer>> working;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock);
                sleeping = pending.empty();
                ready.wait(hold, [&] { return !pending.empty(); });
                sleeping = false;
                working.swap(pending); // pending keeps the capacity working had
            }
            for (const std::weak_ptr<Peer>& weak : working)
                if (const std::shared_ptr<Peer> p = weak.lock())
                    p->writer.Wake();
            working.clear();
        }
    }

    static inline std::atomic<Relay*> current{nullptr};
    std::mutex lock;                          ///< guards pending and sleeping
    std::condition_variable ready;            ///< the relay waits here for pending peers
    std::vector<std::weak_ptr<Peer>> pending; ///< handed peers not yet woken, in order
    bool sleeping = false;                    ///< the relay waits (or is about to)
    std::atomic<bool> running{false};         ///< its thread was started
};

void WakeBatch::QueueHeld()
{
    TakeFanOutAll(false); // each writer's logged frames go with its held ones
    for (Holding& h : lines.holding) {
        PeerWriter& w = *h.writer;
        bool fits = true;
        {
            std::lock_guard<SpinLock> hold(w.queueLock);
            fits = w.QueueHeldLocked();
            // A slot that got nothing, and was sent all it got, costs no wake.
            if (w.queued.packages != 0 && w.deferredIn != id) {
                lines.peers.push_back(h.keep);
                w.deferredIn = id;
            }
            w.held.slot = noSlot;
            w.held.taken = SIZE_MAX;
            w.held.in.store(0, std::memory_order_release);
        }
        if (!fits)
            w.Overflow();
        h.keep.reset(); // outside the lock: it may be the peer's last owner
    }
    lines.holding.clear();
    slotCount = 0;
}

bool WakeBatch::Hold(PeerWriter& w)
{
    // The batch keeps the peer alive while it holds frames for it, and they remember the
    // connection they are for.
    std::shared_ptr<Peer> keep = w.peer->GetShared().weak.lock();
    if (!keep)
        return false;
    std::uint64_t none = 0;
    if (!w.held.in.compare_exchange_strong(none, id, std::memory_order_acquire))
        return false; // another thread's batch holds frames for it
    lines.holding.push_back(Holding{&w, std::move(keep)});
    w.held.generation = w.generation.load();
    w.held.slot = noSlot;
    w.held.taken = SIZE_MAX;
    return true;
}

std::uint32_t WakeBatch::FanOutSlot(Peer& peer)
{
    PeerWriter& w = peer.writer;
    if (id == 0 || w.terminated.load())
        return noSlot;
    if (w.held.in.load(std::memory_order_relaxed) != id && !Hold(w))
        return noSlot;
    if (w.held.slot == noSlot && slotCount < fanOutSlots) {
        w.held.slot = slotCount++;
        w.held.taken = lines.fanOut.size(); // a new slot is in no entry before it
    }
    return w.held.slot;
}

void WakeBatch::FanOut(const SharedFrame& frame, const std::uint64_t* receivers)
{
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < fanOutWords; ++i)
        any |= receivers[i];
    if (id == 0 || any == 0)
        return;
    bool joined = false;
    if (lines.fanOut.size() > sealed) {
        // The next frame of the last run, for the same writers: the run grows.
        FanOutEntry& last = lines.fanOut.back();
        if (last.data + last.size == frame.data && last.owner == frame.owner &&
            std::equal(receivers, receivers + fanOutWords, last.receivers)) {
            last.size += frame.size;
            ++last.packages;
            joined = true;
        }
    }
    if (!joined) {
        FanOutEntry& e = lines.fanOut.emplace_back();
        e.data = frame.data;
        e.size = frame.size;
        e.packages = 1;
        e.owner = frame.owner;
        std::copy(receivers, receivers + fanOutWords, e.receivers);
    }
    fanOutBytes += frame.size;
    if (fanOutBytes >= PeerWriter::deferLimit)
        TakeFanOutAll(true); // invariant 7: no writer waits for more than twice the limit
}

void WakeBatch::TakeFanOut(PeerWriter& w)
{
    const std::uint32_t slot = w.held.slot;
    if (slot == noSlot || w.held.taken >= lines.fanOut.size())
        return;
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    for (std::size_t i = w.held.taken; i < lines.fanOut.size(); ++i) {
        const FanOutEntry& e = lines.fanOut[i];
        if (e.receivers[slot / 64] & bit)
            w.held.Append(e.data, e.size, e.owner, e.packages);
    }
    w.held.taken = lines.fanOut.size();
    sealed = lines.fanOut.size(); // a run some writer has taken must not grow behind it
}

void WakeBatch::TakeFanOutAll(bool wake)
{
    if (lines.fanOut.empty())
        return;
    for (Holding& h : lines.holding) {
        PeerWriter& w = *h.writer;
        if (w.held.slot == noSlot)
            continue;
        TakeFanOut(w);
        w.held.taken = 0; // the log starts afresh
        if (wake && !w.SendHeldPastLimit())
            w.Overflow();
    }
    lines.fanOut.clear();
    sealed = 0;
    fanOutBytes = 0;
}

void WakeBatch::WakeAll()
{
    if (id == 0)
        return;
    QueueHeld();
    Relay* relay = lines.peers.size() > directWakes ? Relay::Get() : nullptr;
    if (!relay || !relay->Hand(lines.peers)) {
        for (const std::weak_ptr<Peer>& weak : lines.peers)
            if (const std::shared_ptr<Peer> p = weak.lock())
                p->writer.Wake();
        lines.peers.clear();
    }
    // Writers woken here are deferred afresh by their next package, and the raw pointers taken
    // under the old id are not used again (invariant 4) before the kept peers go.
    id = ++batchCount;
    lines.kept.clear();
}

void WakeBatch::Keep(std::shared_ptr<Peer> peer)
{
    if (id != 0 && peer)
        lines.kept.push_back(std::move(peer));
}

// ---------------------------------------------------------------- package bodies

namespace {

/// Idle large blocks (body_pool.h); never destroyed, since blocks may come back at exit.
class BodyPool {
public:
    static BodyPool& Get()
    {
        static BodyPool* pool = new BodyPool;
        return *pool;
    }

    std::shared_ptr<unsigned char[]> Take(std::uint64_t size)
    {
        const std::uint64_t capacity = (size + granule - 1) / granule * granule;
        Block block;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (std::size_t i = 0; i < kept.size(); ++i) {
                if (kept[i].capacity >= capacity && kept[i].capacity / 2 <= capacity) { // promise 3
                    block = kept[i];
                    keptBytes -= block.capacity;
                    kept[i] = kept.back();
                    kept.pop_back();
                    break;
                }
            }
        }
        if (!block.bytes && capacity >= mappedFrom)
            block = Map(capacity);
        if (!block.bytes) {
            block.capacity = capacity;
            block.bytes = new unsigned char[capacity];
        }
        return std::shared_ptr<unsigned char[]>(block.bytes, [block](unsigned char*) { Get().Give(block); });
    }

    std::uint64_t KeptBytes()
    {
        std::lock_guard<std::mutex> hold(lock);
        return keptBytes;
    }

private:
    static constexpr std::uint64_t granule = 64 * 1024;
    /// Bodies from this size get blocks mapped in huge pages (promise 4); a block of this size
    /// is half a huge page, and the two halves of one go to two bodies.
    static constexpr std::uint64_t mappedFrom = Platform::hugePageSize / 2;

    /// A mapping from Platform::MapLargeBlock and how many of its blocks are not given back to
    /// the system yet (one, or two halves).
    struct Mapping {
        unsigned char* bytes = nullptr;
        std::uint64_t size = 0;
        int blocks = 0; ///< guarded by the pool's lock
    };

    struct Block {
        unsigned char* bytes = nullptr;
        std::uint64_t capacity = 0;
        Mapping* mapping = nullptr; ///< null for a block from new[]
    };

    /// A mapped block of at least capacity bytes (promise 4); an empty block when the system
    /// refuses the mapping. A half is taken with its other half kept for the next body.
    Block Map(std::uint64_t capacity)
    {
        const bool half = capacity <= mappedFrom;
        const std::uint64_t size =
            half ? Platform::hugePageSize
                 : (capacity + Platform::hugePageSize - 1) / Platform::hugePageSize * Platform::hugePageSize;
        auto* bytes = static_cast<unsigned char*>(Platform::MapLargeBlock(size));
        if (!bytes)
            return {};
        Mapping* mapping = new (std::nothrow) Mapping{bytes, size, half ? 2 : 1};
        if (!mapping) {
            Platform::UnmapLargeBlock(bytes, size);
            return {};
        }
        if (half)
            Give({bytes + mappedFrom, mappedFrom, mapping});
        return {bytes, half ? mappedFrom : size, mapping};
    }

    void Give(const Block& block)
    {
        Mapping* unmapped = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (keptBytes + block.capacity <= bodyPoolKeptLimit) {
                kept.push_back(block);
                keptBytes += block.capacity;
                return;
            }
            if (block.mapping && --block.mapping->blocks == 0)
                unmapped = block.mapping;
        }
        if (!block.mapping) {
            delete[] block.bytes;
        } else if (unmapped) {
            Platform::UnmapLargeBlock(unmapped->bytes, unmapped->size);
            delete unmapped;
        } else {
            // The other half is still in use or kept: only this half's memory goes back.
            Platform::ReleaseLargeBlockPart(block.bytes, block.capacity);
        }
    }

    std::mutex lock;         ///< guards kept, keptBytes and the mappings' block counts
    std::vector<Block> kept; ///< idle blocks
    std::uint64_t keptBytes = 0;
};

} // namespace

std::shared_ptr<unsigned char[]> TakePackageBody(std::uint64_t size)
{
    return BodyPool::Get().Take(size);
}

std::uint64_t KeptPackageBodyBytes()
{
    return BodyPool::Get().KeptBytes();
}

// ---------------------------------------------------------------- FrameArena

/// The blocks an arena's owners let go (invariant 2). The last owner of a block gives it back on
/// its own thread, after the shared pointer's release, so the arena's next writes into it come
/// after every read of its bytes.
class FrameArena::Spares {
public:
    Spares() { free.reserve(spareBlocks); }
    ~Spares()
    {
        for (unsigned char* b : free)
            delete[] b;
    }
    Spares(const Spares&) = delete;
    Spares& operator=(const Spares&) = delete;

    /// A spare block, or a new one.
    unsigned char* Take()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!free.empty()) {
                unsigned char* b = free.back();
                free.pop_back();
                return b;
            }
        }
        return new unsigned char[blockSize];
    }
    /// Keeps b for Take, or frees it when spareBlocks are kept.
    void Give(unsigned char* b) noexcept
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (free.size() < spareBlocks) {
                free.push_back(b); // within the reserved capacity
                return;
            }
        }
        delete[] b;
    }

private:
    std::mutex lock;                 ///< guards free
    std::vector<unsigned char*> free; ///< at most spareBlocks
};

SharedFrame FrameArena::Frame(std::uint32_t channel, const SerializableObject& object)
{
    const ISerializable::serial_size_t n = object.GetSerialSize(false);
    const std::uint64_t framed = 8 + static_cast<std::uint64_t>(n);
    SharedFrame frame;
    unsigned char* at = nullptr;
    if (framed > blockSize / 4) {
        std::shared_ptr<unsigned char[]> own(new unsigned char[framed]);
        at = own.get();
        frame.owner = std::move(own);
    } else {
        if (used + framed > capacity) {
            if (!spares)
                spares = std::make_shared<Spares>();
            // Queues keep the old block (invariant 2); the last owner of this one gives it back.
            block = std::shared_ptr<unsigned char[]>(spares->Take(),
                                                     [keep = spares](unsigned char* b) { keep->Give(b); });
            used = 0;
            capacity = blockSize;
        }
        at = block.get() + used;
        used += framed;
        frame.owner = block;
    }
    EncodeHeader(at, channel, static_cast<std::uint32_t>(n));
    ISerializable::serial_size_t written = 0;
    const bool ok = SerializeToMemory(object, at + 8, n, false, &written) && written == n;
    QV_ASSERT(ok);
    frame.data = at;
    frame.size = framed;
    return frame;
}

// ---------------------------------------------------------------- PeerWriter

unsigned char* PeerWriter::Queue::Grow(std::uint64_t n)
{
    if (used + n > capacity) {
        std::uint64_t wanted = capacity ? capacity * 2 : stagingSize;
        while (wanted < used + n)
            wanted *= 2;
        std::unique_ptr<unsigned char[]> larger(new unsigned char[wanted]);
        if (used)
            std::memcpy(larger.get(), block.get(), used);
        block = std::move(larger);
        capacity = wanted;
    }
    unsigned char* at = block.get() + used;
    used += n;
    return at;
}

void PeerWriter::Queue::Refer(const unsigned char* data, std::uint64_t size, std::shared_ptr<const void> owner)
{
    Reference* last = references.empty() ? nullptr : &references.back();
    if (last && last->at == used && last->data + last->size == data && last->owner == owner) {
        last->size += size; // the next frame of the same block: one piece
    } else {
        Reference r;
        r.at = used;
        r.data = data;
        r.size = size;
        r.owner = std::move(owner);
        references.push_back(std::move(r));
    }
}

void PeerWriter::Held::Append(const unsigned char* data, std::uint64_t size, const std::shared_ptr<const void>& owner,
                              std::uint64_t count)
{
    if (open.data && open.data + open.size == data && open.owner == owner) {
        open.size += size; // the next frames of the same block: one piece
    } else {
        if (open.data)
            closed.push_back(std::move(open));
        open = WakeBatch::HeldPiece{data, size, owner};
    }
    packages += count;
    bytes += size;
}

void PeerWriter::Held::Drop()
{
    open = WakeBatch::HeldPiece{};
    closed.clear();
    packages = 0;
    bytes = 0;
}

void PeerWriter::Queue::Clear(bool keepBlock)
{
    used = 0;
    packages = 0;
    referencedBytes = 0;
    references.clear();
    if (!keepBlock || capacity > deferLimit) {
        block.reset();
        capacity = 0;
    }
}

PeerWriter::~PeerWriter()
{
    Terminate();
}

std::uint64_t PeerWriter::Unsent()
{
    std::uint64_t unsent = 0;
    bool fits = true;
    {
        std::lock_guard<SpinLock> hold(queueLock);
        fits = QueueOwnHeldLocked();
        unsent = queued.packages + inFlight;
    }
    if (!fits)
        Overflow();
    return unsent;
}

void PeerWriter::Wake()
{
    {
        std::lock_guard<SpinLock> hold(queueLock);
        wakeRequested = true;
    }
    wakeup.notify_one();
}

bool PeerWriter::Enqueue(std::uint32_t channel, const void* data, std::uint64_t size, std::shared_ptr<const void> owner)
{
    bool wake = true;
    bool fits = true;
    {
        std::lock_guard<SpinLock> hold(queueLock);
        if (terminated.load())
            return false;
        fits = QueueOwnHeldLocked(); // the frames held before it go first
        if (fits && !FitsLocked(8 + size)) {
            OverflowLocked();
            fits = false;
        }
        if (fits) {
            const bool byReference = size > gatherLimit;
            unsigned char* at = queued.Grow(byReference ? 8 : 8 + size);
            EncodeHeader(at, channel, static_cast<std::uint32_t>(size));
            if (byReference) {
                Reference r;
                r.at = queued.used;
                r.data = static_cast<const unsigned char*>(data);
                r.size = size;
                r.owner = std::move(owner);
                queued.references.push_back(std::move(r));
                queued.referencedBytes += size;
            } else if (size) {
                std::memcpy(at + 8, data, size);
            }
            wake = CountQueuedLocked();
        }
    }
    if (!fits) {
        Overflow();
        return false;
    }
    if (wake)
        wakeup.notify_one();
    return true;
}

bool PeerWriter::CountQueuedLocked()
{
    ++queued.packages; // counted in Unsent under the same lock, so no atomic per package
    WakeBatch* batch = WakeBatch::threadBatch;
    if (batch && batch->id != 0 && queued.used + queued.referencedBytes < deferLimit) {
        if (deferredIn == batch->id)
            return false;
        if (const PeerReference self = peer->GetShared(); !self.weak.expired()) {
            batch->lines.peers.push_back(self.weak);
            deferredIn = batch->id;
            return false;
        }
    }
    wakeRequested = true;
    return true;
}

PeerWriter::HoldResult PeerWriter::HoldFrame(WakeBatch& batch, const SharedFrame& frame)
{
    if (terminated.load())
        return HoldResult::refused;
    if (held.in.load(std::memory_order_relaxed) != batch.id && !batch.Hold(*this))
        return HoldResult::notHeld;
    batch.TakeFanOut(*this); // its logged frames go first (WakeBatch invariant 7)
    if (const std::uint64_t connection = generation.load(std::memory_order_relaxed); connection != held.generation) {
        // A Terminate since the first was held: those went with the queue, these are for the
        // connection after it.
        held.Drop();
        held.generation = connection;
    }
    held.Append(frame.data, frame.size, frame.owner, 1);
    if (!SendHeldPastLimit()) {
        Overflow();
        return HoldResult::refused;
    }
    return HoldResult::held;
}

bool PeerWriter::SendHeldPastLimit()
{
    if (held.bytes < deferLimit)
        return true;
    bool fits = true;
    {
        std::lock_guard<SpinLock> hold(queueLock);
        fits = QueueHeldLocked();
        wakeRequested = true;
    }
    wakeup.notify_one(); // invariant 2 of the batch: the writer is woken at once
    return fits;
}

bool PeerWriter::QueueHeldLocked()
{
    if (held.generation == generation.load(std::memory_order_relaxed) && !terminated.load()) {
        if (!FitsLocked(held.bytes)) {
            OverflowLocked(); // drops them with the queue
            return false;
        }
        for (WakeBatch::HeldPiece& piece : held.closed)
            queued.Refer(piece.data, piece.size, std::move(piece.owner));
        if (held.open.data)
            queued.Refer(held.open.data, held.open.size, std::move(held.open.owner));
        queued.packages += held.packages;
        queued.referencedBytes += held.bytes;
    }
    held.Drop();
    return true;
}

bool PeerWriter::QueueOwnHeldLocked()
{
    WakeBatch* batch = WakeBatch::threadBatch;
    if (batch && batch->id != 0 && held.in.load(std::memory_order_relaxed) == batch->id) {
        batch->TakeFanOut(*this); // WakeBatch invariant 7
        return QueueHeldLocked();
    }
    return true;
}

void PeerWriter::OverflowLocked()
{
    overflowed.store(true);
    terminated.store(true); // invariant 4: nothing more is queued
    queued.Clear(false);
    held.Drop();
    wakeRequested = true;
}

void PeerWriter::Overflow()
{
    wakeup.notify_one(); // an idle writer ends; one blocked in a send is woken by the shutdown
    peer->EndOverQueueLimit(queueLimit);
}

bool PeerWriter::QueueFrame(const SharedFrame& frame)
{
    bool wake = true;
    bool fits = true;
    {
        std::lock_guard<SpinLock> hold(queueLock);
        if (terminated.load())
            return false;
        fits = FitsLocked(frame.size);
        if (fits) {
            queued.Refer(frame.data, frame.size, frame.owner);
            queued.referencedBytes += frame.size;
            wake = CountQueuedLocked();
        } else {
            OverflowLocked();
        }
    }
    if (!fits) {
        Overflow();
        return false;
    }
    if (wake)
        wakeup.notify_one();
    return true;
}

bool PeerWriter::Flush(std::uint32_t milliseconds)
{
    if (Unsent() != 0)
        Wake(); // WakeBatch invariant 2
    const std::uint64_t start = Timer::GetTicks();
    while (Unsent() != 0 && !terminated.load()) {
        if (System::Timer::SecondsSince(start) * 1000.0f >= static_cast<float>(milliseconds))
            return false;
        Platform::SleepMilliseconds(1);
    }
    return Unsent() == 0;
}

bool PeerWriter::Write(std::uint32_t channel, const SerializableObject& object)
{
    if (terminated.load())
        return false;
    const ISerializable::serial_size_t size = object.GetSerialSize(false);
    auto serialise = [&](unsigned char* to) {
        ISerializable::serial_size_t actual = 0;
        if (!SerializeToMemory(object, to, size, false, &actual))
            actual = ~size; // a refused write is a size mismatch as well
        QV_ASSERT_EQ(actual, size);
    };
    if (size > gatherLimit) {
        // A large form is made outside the lock, in a block of its own that the queue refers to.
        std::shared_ptr<unsigned char[]> body = TakePackageBody(size);
        serialise(body.get());
        const unsigned char* data = body.get();
        return Enqueue(channel, data, size, std::move(body));
    }
    // A small one goes through a scratch of the calling thread, then is copied into the queue.
    thread_local std::unique_ptr<unsigned char[]> scratch(new unsigned char[gatherLimit ? gatherLimit : 1]);
    serialise(scratch.get());
    return Enqueue(channel, scratch.get(), size, nullptr);
}

bool PeerWriter::WriteRaw(std::uint32_t channel, const void* data, std::uint64_t size)
{
    if (terminated.load())
        return false;
    if (size > gatherLimit) {
        std::shared_ptr<unsigned char[]> body = TakePackageBody(size);
        std::memcpy(body.get(), data, size);
        const unsigned char* copy = body.get();
        return Enqueue(channel, copy, size, std::move(body));
    }
    return Enqueue(channel, data, size, nullptr);
}

bool PeerWriter::WriteShared(std::uint32_t channel, std::shared_ptr<const void> owner, const void* data,
                             std::uint64_t size)
{
    if (terminated.load())
        return false;
    if (size > gatherLimit && !owner)
        return WriteRaw(channel, data, size); // defence: nothing would keep the bytes alive
    return Enqueue(channel, data, size, size > gatherLimit ? std::move(owner) : nullptr);
}

bool PeerWriter::WriteSignal(std::uint32_t channel)
{
    if (terminated.load())
        return false;
    return Enqueue(channel, nullptr, 0, nullptr);
}

int PeerWriter::SendQueue(SocketAccess* access, Queue& q)
{
    if (q.used == 0 && q.references.empty())
        return 1;
    // In rounds of about sendRound referenced bytes, each round's bodies let go once sent: a long
    // queue's blocks go back to the pool while the rest of it is still on its way.
    std::uint64_t from = 0; // block bytes before this offset are sent
    std::size_t next = 0;   // the first reference not yet sent
    while (next < q.references.size() || from < q.used) {
        pieces.clear();
        const std::size_t first = next;
        std::uint64_t bytes = 0;
        while (next < q.references.size() && bytes < sendRound) {
            const Reference& r = q.references[next];
            if (r.at > from)
                pieces.push_back({q.block.get() + from, r.at - from});
            pieces.push_back({r.data, r.size});
            bytes += r.size;
            from = r.at;
            ++next;
        }
        if (next == q.references.size() && q.used > from) {
            pieces.push_back({q.block.get() + from, q.used - from});
            from = q.used;
        }
        const int result = access->SendPieces(pieces.data(), pieces.size());
        if (result != 1)
            return result;
        for (std::size_t i = first; i < next; ++i)
            q.references[i].owner.reset();
    }
    return 1;
}

void PeerWriter::ThreadMain()
{
    for (;;) {
        {
            std::unique_lock<SpinLock> hold(queueLock);
            wakeup.wait(hold, [&] { return wakeRequested || terminated.load() || !socketAccess.load(); });
            wakeRequested = false;
            std::swap(queued, sending);
            inFlight = sending.packages;
            sendingBytes = sending.used + sending.referencedBytes;
        }
        std::unique_lock<std::mutex> hold(socketLock);
        SocketAccess* access = socketAccess.load();
        if (!access || terminated.load())
            break;
        const int result = SendQueue(access, sending);
        if (result == 1) {
            std::lock_guard<SpinLock> counting(queueLock);
            inFlight = 0;
            sendingBytes = 0;
        }
        sending.Clear(true);
        if (result != 1) {
            terminated.store(true);
            socketAccess.store(nullptr);
            hold.unlock();
            peer->Succeeded(result);
            return;
        }
    }
    sending.Clear(false);
    terminated.store(true);
    socketAccess.store(nullptr);
}

void PeerWriter::Terminate()
{
    {
        std::lock_guard<std::mutex> hold(socketLock); // waits for a batch in progress
        socketAccess.store(nullptr);
    }
    terminated.store(true);
    try {
        std::lock_guard<SpinLock> hold(queueLock);
        queued.Clear(false);
        inFlight = 0;
        sendingBytes = 0;
        wakeRequested = true;
        generation.fetch_add(1); // frames still held for this connection are dropped with the queue
    } catch (const std::exception& e) {
        onException(QV_HERE, e);
    } catch (...) {
        onUnknownException(QV_HERE);
    }
    wakeup.notify_one();
    Join();
}

void PeerWriter::Restart(SocketAccess* access)
{
    Terminate();
    {
        std::lock_guard<SpinLock> hold(queueLock);
        queued.Clear(true);
        sending.Clear(true);
        wakeRequested = false;
        deferredIn = 0;
        queueLimit = peer->owner->maximumQueuedBytes;
        overflowed.store(false);
        terminated.store(false);
    }
    {
        std::lock_guard<std::mutex> hold(socketLock);
        socketAccess.store(access);
    }
    Start();
}

// ---------------------------------------------------------------- Peer

Peer::Peer(Connection* owner)
    : lastReceiveTime(static_cast<std::int64_t>(Timer::GetTicks())), writer(this), owner(owner),
      socketAccess(new DefaultSocketAccess)
{
    QV_ASSERT_NOT_NULL(owner);
}

Peer::~Peer()
{
    if (socketAccess)
        socketAccess->Close(); // wakes the reader; no event is reported from a destructor
    Join();
    writer.Terminate();
    delete socketAccess;
    socketAccess = nullptr;
}

void Peer::SetSelf(const std::shared_ptr<Peer>& p)
{
    QV_ASSERT(p.get()==this);
    self = p;
}

PeerReference Peer::GetShared() const
{
    PeerReference r;
    if (!self.expired()) {
        r.weak = self;
    } else {
        r.raw = const_cast<Peer*>(this);
    }
    return r;
}

void Peer::SetCloneOfSocketAccess(const SocketAccess& prototype)
{
    QV_ASSERT(socketAccess->IsClosed());
    delete socketAccess;
    socketAccess = prototype.CreateClone();
}

void Peer::SetAddress(const void* remote, int length)
{
    if (length < 0)
        length = 0;
    if (length > static_cast<int>(sizeof address))
        length = static_cast<int>(sizeof address);
    std::memset(address, 0, sizeof address);
    std::memcpy(address, remote, static_cast<std::size_t>(length));
    addressLength = length;
}

StringTemplate<char> Peer::GetAddress(bool withPort) const
{
    return AddressToString(address, addressLength, withPort);
}

bool Peer::IsLocal() const
{
    return GetAddress(false) == "localhost";
}

bool Peer::IsConnected() const
{
    // A service that ends dissolves its peers on its accept thread while their owner may ask.
    std::lock_guard<std::mutex> hold(accessLock);
    return socketAccess && !socketAccess->IsClosed();
}

bool Peer::SendSignal(std::uint32_t channel)
{
    return writer.WriteSignal(channel);
}

bool Peer::SendObject(std::uint32_t channel, const SerializableObject& object, std::uint32_t minimumUserLevel)
{
    if (userLevel.load() < minimumUserLevel || writer.IsTerminated())
        return false;
    writer.Write(channel, object);
    return !writer.IsTerminated();
}

bool Peer::SendObject(std::uint32_t channel, const Peer*, const SerializableObject& object, std::uint32_t minimumUserLevel)
{
    return SendObject(channel, object, minimumUserLevel);
}

bool Peer::CloseAndStopWriter()
{
    bool closedHere = false;
    {
        // A sender that found this peer broken may still be closing it while a teardown
        // dissolves it: the lock keeps the socket access alive for the close. Not held while
        // the writer stops, since a failing writer closes through here itself.
        std::lock_guard<std::mutex> hold(accessLock);
        closedHere = socketAccess && socketAccess->Close() >= 0;
    }
    writer.Terminate();
    return closedHere;
}

void Peer::ThreadMain()
{
    AssertIsSelf();
    inBegin = inEnd = 0; // nothing read ahead belongs to a new connection
    std::uint8_t header[8];
    std::uint8_t discard[skipPiece]; // its content is never looked at
    bool afterLarge = false; // the last package was at least readAhead bytes long
    while (socketAccess && !socketAccess->IsClosed()) {
        // After a large package nothing is buffered: the header comes alone, so a large body
        // behind it can be received into its destination from its first byte.
        socketBound = afterLarge ? sizeof header : unbounded;
        if (!NetRead(header, sizeof header))
            return;
        const PackageHeader h = DecodeHeader(header);
        remaining = h.size;
        afterLarge = h.size >= readAhead;
        // A large body is never read beyond its end; what of it the header's read-ahead brought
        // (less than readAhead) is already in inBuffer.
        socketBound = afterLarge ? h.size - (inEnd - inBegin) : unbounded;
        if (h.size > owner->maximumSafePackageSize) {
            OversizedPackage(h.size);
            return;
        }
        if (h.size == 0 && owner->DispatchSignal(h.channel, this))
            continue;
        owner->DispatchObject(h.channel, this, *this, h.size);
        while (remaining > skipPiece) {
            if (!NetRead(discard, skipPiece))
                return;
            remaining -= skipPiece;
        }
        if (remaining > 0) {
            if (!NetRead(discard, remaining))
                return;
            remaining = 0;
        }
    }
}

void Peer::OversizedPackage(std::uint32_t size)
{
    const std::uint32_t max = owner->maximumSafePackageSize;
    if (!CloseAndStopWriter())
        return;
    StringTemplate<char> text("Maximum safe package size (");
    text += StringTemplate<char>(max / 1024);
    text.Append("KB) exceeded by ");
    text += StringTemplate<char>((size - max) / 1024);
    text.Append("KB");
    SetError(text);
    owner->HandleEvent(ConnectionClosed, this);
    owner->OnDisconnect(this, ConnectionClosed);
}

bool Peer::NetRead(void* buffer, std::uint64_t n)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (n > 0) {
        if (inBegin < inEnd) {
            const std::uint32_t take = n < inEnd - inBegin ? static_cast<std::uint32_t>(n) : inEnd - inBegin;
            std::memcpy(p, inBuffer.get() + inBegin, take);
            inBegin += take;
            p += take;
            n -= take;
            continue;
        }
        if (socketBound == 0)
            socketBound = unbounded; // defence: reads never ask beyond the bound they set
        // Small reads are served from one receive of up to readAhead bytes (or up to the bound);
        // a read that one such receive could not hold more than fill goes straight to its
        // destination.
        const std::uint64_t fill = socketBound < readAhead ? socketBound : readAhead;
        const bool ahead = n < fill;
        if (ahead && !inBuffer)
            inBuffer.reset(new std::uint8_t[readAhead]);
        std::uint64_t want = ahead ? fill : n < socketBound ? n : socketBound;
        if (want > 0x40000000u)
            want = 0x40000000u;
        const int result = socketAccess->Receive(ahead ? inBuffer.get() : p, static_cast<int>(want));
        if (result > 0) {
            lastReceiveTime.store(static_cast<std::int64_t>(Timer::GetTicks()));
            if (socketBound != unbounded)
                socketBound -= static_cast<std::uint64_t>(result);
            if (ahead) {
                inBegin = 0;
                inEnd = static_cast<std::uint32_t>(result);
            } else {
                p += result;
                n -= static_cast<std::uint64_t>(result);
            }
            continue;
        }
        if (result == 0) {
            if (!CloseAndStopWriter())
                return false;
            SetEndError(StringTemplate<char>());
            const std::uint32_t event = EndEvent(ConnectionClosed);
            owner->HandleEvent(event, this);
            if (!dropped.load())
                owner->OnDisconnect(this, event);
            return false;
        }
        const char* reason = LastSocketErrorName(); // before any other call can change it
        if (!CloseAndStopWriter())
            return false;
        SetEndError(StringTemplate<char>("Connection lost to ") + GetAddress(true) + " (" + reason + ")");
        owner->HandleEvent(ConnectionLost, this);
        if (!dropped.load())
            owner->OnDisconnect(this, ConnectionLost);
        return false;
    }
    return true;
}

bool Peer::Read(void* data, serial_size_t count)
{
    if (count == 0)
        return true;
    if (count > remaining)
        return false;
    if (!NetRead(data, count))
        return false;
    remaining -= count;
    return true;
}

void Peer::Succeeded(int)
{
    if (!CloseAndStopWriter())
        return;
    SetEndError(StringTemplate<char>());
    const std::uint32_t event = EndEvent(ConnectionClosed);
    owner->HandleEvent(event, this);
    owner->OnDisconnect(this, event);
}

void Peer::EndOverQueueLimit(std::uint64_t limit)
{
    StringTemplate<char> text("Dropped ");
    text += GetAddress(true);
    text.Append(": more than ");
    text += StringTemplate<char>(static_cast<unsigned long long>(limit / 1024));
    text.Append(" KB queued to send");
    SetError(text);
    std::lock_guard<std::mutex> hold(accessLock);
    if (socketAccess)
        socketAccess->Shutdown();
}

std::uint32_t Peer::EndEvent(std::uint32_t usual) const
{
    return writer.Overflowed() ? static_cast<std::uint32_t>(ConnectionLost) : usual;
}

void Peer::SetEndError(const StringTemplate<char>& text)
{
    if (!writer.Overflowed())
        SetError(text);
}

void Peer::Disconnect()
{
    if (!CloseAndStopWriter())
        return;
    // A peer dropped over its queue limit is a loss, also when a sender that found its writer
    // stopped (a server's broadcast) closes it before its own threads do.
    const std::uint32_t event = EndEvent(ConnectionClosed);
    owner->HandleEvent(event, this);
    owner->OnDisconnect(this, event);
}

void Peer::Dissolve()
{
    writer.Terminate();
    std::lock_guard<std::mutex> hold(accessLock);
    QV_ASSERT(!socketAccess || socketAccess->IsClosed());
    delete socketAccess;
    socketAccess = nullptr;
}

} // namespace TCP
