// peer.cpp - framing, the writer's batches and the reader loop with its ways of closing.
#include "include/net/peer.h"

#include <cstring>

#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "include/net/dispatcher.h"
#include "include/net/network.h"
#include "include/timer/timer.h"
#include "platform/os.h"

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

// ---------------------------------------------------------------- PeerWriter

PeerWriter::~PeerWriter()
{
    Terminate();
}

bool PeerWriter::Enqueue(FramedPackage& bytes)
{
    ++unsent; // before it can be sent, so the count never drops below what is queued
    pipe.Push(bytes);
    return true;
}

bool PeerWriter::Flush(std::uint32_t milliseconds)
{
    const std::uint64_t start = Timer::GetTicks();
    while (unsent.load() != 0 && !terminated.load()) {
        if (System::Timer::SecondsSince(start) * 1000.0f >= static_cast<float>(milliseconds))
            return false;
        Platform::SleepMilliseconds(1);
    }
    return unsent.load() == 0;
}

bool PeerWriter::Write(std::uint32_t channel, const SerializableObject& object)
{
    if (terminated.load())
        return false;
    const ISerializable::serial_size_t size = object.GetSerialSize(false);
    FramedPackage bytes(static_cast<std::uint64_t>(size) + 8);
    EncodeHeader(bytes.pointer(), channel, size);
    ISerializable::serial_size_t actual = 0;
    if (!SerializeToMemory(object, bytes.pointer() + 8, size, false, &actual))
        actual = ~size; // a refused write is a size mismatch as well
    QV_ASSERT_EQ(actual, size);
    return Enqueue(bytes);
}

bool PeerWriter::WriteRaw(std::uint32_t channel, const void* data, std::uint64_t size)
{
    if (terminated.load())
        return false;
    FramedPackage bytes(size + 8);
    EncodeHeader(bytes.pointer(), channel, static_cast<std::uint32_t>(size));
    if (size)
        std::memcpy(bytes.pointer() + 8, data, size);
    return Enqueue(bytes);
}

bool PeerWriter::WriteSignal(std::uint32_t channel)
{
    if (terminated.load())
        return false;
    FramedPackage bytes(8);
    EncodeHeader(bytes.pointer(), channel, 0);
    return Enqueue(bytes);
}

int PeerWriter::SendBatch(SocketAccess* access)
{
    if (!staging)
        staging.reset(new unsigned char[stagingSize]);
    std::uint64_t staged = 0;
    auto flush = [&]() -> int {
        if (staged == 0)
            return 1;
        const int result = access->Send(staging.get(), staged);
        const bool sent = result > 0 && static_cast<std::uint64_t>(result) == staged;
        staged = 0;
        return sent ? 1 : (result > 0 ? 0 : result);
    };
    for (std::uint64_t i = 0; i < batch.Count(); ++i) {
        FramedPackage& p = batch[i];
        if (p.Count() <= gatherLimit) {
            if (staged + p.Count() > stagingSize) {
                const int r = flush();
                if (r != 1)
                    return r;
            }
            std::memcpy(staging.get() + staged, p.pointer(), p.Count());
            staged += p.Count();
            continue;
        }
        const int r = flush();
        if (r != 1)
            return r;
        const int result = access->Send(p.pointer(), p.Count());
        if (result <= 0 || static_cast<std::uint64_t>(result) != p.Count())
            return result > 0 ? 0 : result;
    }
    return flush();
}

void PeerWriter::ThreadMain()
{
    for (;;) {
        if (socketAccess.load() && !terminated.load())
            pipe.WaitForWork();
        std::unique_lock<std::mutex> hold(socketLock);
        SocketAccess* access = socketAccess.load();
        if (!access || terminated.load())
            break;
        pipe.Lock();
        for (FramedPackage* p = pipe.begin(); p != pipe.end(); ++p)
            batch.Append(*p);
        pipe.Clear();
        pipe.Unlock();
        const int result = SendBatch(access);
        if (result == 1)
            unsent -= batch.Count();
        batch.Clear();
        if (result != 1) {
            terminated.store(true);
            socketAccess.store(nullptr);
            hold.unlock();
            peer->Succeeded(result);
            return;
        }
    }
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
        pipe.Discard();
        unsent.store(0);
    } catch (const std::exception& e) {
        onException(QV_HERE, e);
    } catch (...) {
        onUnknownException(QV_HERE);
    }
    pipe.Wake();
    Join();
}

void PeerWriter::Restart(SocketAccess* access)
{
    Terminate();
    terminated.store(false);
    pipe.Discard();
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
    while (socketAccess && !socketAccess->IsClosed()) {
        if (!NetRead(header, sizeof header))
            return;
        const PackageHeader h = DecodeHeader(header);
        remaining = h.size;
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
        // Small reads are served from one receive of up to readAhead bytes; large ones go
        // straight to their destination.
        const bool ahead = n < readAhead;
        if (ahead && !inBuffer)
            inBuffer.reset(new std::uint8_t[readAhead]);
        const int piece = ahead ? static_cast<int>(readAhead) : n > 0x40000000u ? 0x40000000 : static_cast<int>(n);
        const int result = socketAccess->Receive(ahead ? inBuffer.get() : p, piece);
        if (result > 0) {
            lastReceiveTime.store(static_cast<std::int64_t>(Timer::GetTicks()));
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
            SetError(StringTemplate<char>());
            owner->HandleEvent(ConnectionClosed, this);
            if (!dropped.load())
                owner->OnDisconnect(this, ConnectionClosed);
            return false;
        }
        const char* reason = LastSocketErrorName(); // before any other call can change it
        if (!CloseAndStopWriter())
            return false;
        SetError(StringTemplate<char>("Connection lost to ") + GetAddress(true) + " (" + reason + ")");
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
    SetError(StringTemplate<char>());
    owner->HandleEvent(ConnectionClosed, this);
    owner->OnDisconnect(this, ConnectionClosed);
}

void Peer::Disconnect()
{
    if (!CloseAndStopWriter())
        return;
    owner->HandleEvent(ConnectionClosed, this);
    owner->OnDisconnect(this, ConnectionClosed);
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
