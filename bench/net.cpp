// Transport speed on loopback, each beside a plain blocking-socket loop of the same sizes that
// is measured in the same run (counter "vs_plain" = transport rate / plain rate):
//   - 64-byte objects, client -> server: messages per second;
//   - 1 MB objects, client -> server: bytes per second;
//   - 100 KB broadcasts from a server to 8 and to 32 clients: bytes delivered per second.
// The plain loops frame their messages the same way ([channel][size][payload]) and read them
// with blocking receives on one thread per connection. Each side is measured as alike as the
// two can be:
//   - the plain loop sends from as many frames of its own as the transport holds queued at once
//     (100 for the 1 MB objects queued together, one per broadcast), not from one frame that
//     stays in the cache: the transport's queue holds each message in memory of its own;
//   - the benchmark thread is woken once, when the count it waits for is reached, as the plain
//     loop joins its readers once, instead of at every message;
//   - both sides run an untimed warm-up round as large as a timed one first, so the memory each
//     sends from and receives into has been touched before the clock starts (a first touch of a
//     fresh page costs far more than the copy into it), as the plain loop's frames always were;
//   - both sides are timed over the same number of rounds, their rate taken from the rounds'
//     total time (not the plain loop's best round against the transport's mean);
//   - the plain loop's readers and their buffers exist before its clock starts, as the
//     transport's reader threads do.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "include/net/client.h"
#include "include/net/server.h"
#include "include/interface/read_stream.h"
#include "include/interface/write_stream.h"
#include "include/net/tcp.h"
#include "platform/socket.h"

namespace {

/// A message of raw bytes whose serial form is the bytes themselves; reading allocates the
/// block without zeroing it first, as the plain loop's buffer is not zeroed either.
struct Bytes : SerializableObject {
    std::unique_ptr<unsigned char[]> data;
    serial_size_t size = 0;
    serial_size_t GetSerialSize(bool) const override { return size; }
    bool Serialize(IWriteStream& out, bool) const override { return out.Write(data.get(), size); }
    bool Deserialize(IReadStream& in, serial_size_t embedded) override
    {
        if (embedded == sizeInStream || embedded > in.GetRemaining())
            return false;
        data.reset(new unsigned char[embedded]);
        size = embedded;
        return in.Read(data.get(), size);
    }
};

/// A payload of n bytes.
Bytes Payload(std::uint64_t n)
{
    Bytes b;
    b.data.reset(new unsigned char[n]);
    b.size = static_cast<ISerializable::serial_size_t>(n);
    for (std::uint64_t i = 0; i < n; ++i)
        b.data[i] = static_cast<unsigned char>(i * 7);
    return b;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

/// Arrivals of one receiver, and the count a benchmark thread waits for.
struct ArrivalCount {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> awaited{0};
};

/// Sleeps until the count reaches at least target (targets rise from call to call).
void AwaitCount(ArrivalCount& a, std::uint64_t target)
{
    a.awaited.store(target); // before the count is read: an arrival that reaches it then wakes
    for (std::uint64_t seen = a.count.load(); seen < target; seen = a.count.load())
        a.count.wait(seen);
}

/// Counts one arrival; wakes the waiting benchmark thread only once its count is reached.
void Arrived(ArrivalCount& a)
{
    if (a.count.fetch_add(1) + 1 >= a.awaited.load())
        a.count.notify_all();
}

void WaitBriefly(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---------------------------------------------------------------- plain blocking sockets

/// A connected pair of loopback TCP sockets (TCP_NODELAY on both), and the receiver's buffer.
struct PlainLink {
    int listener = Platform::CreateStreamSocket(Platform::addressFamilyIPv4);
    int sender = Platform::invalidSocket;
    int receiver = Platform::invalidSocket;
    std::vector<unsigned char> buffer;
    explicit PlainLink(std::uint64_t payload) : buffer(payload ? payload : 1)
    {
        unsigned char address[Platform::addressCapacity];
        int length = Platform::MakeListenAddress(Platform::addressFamilyIPv4, true, 0, address);
        Platform::BindSocket(listener, address, length);
        Platform::ListenOnSocket(listener, 8);
        length = sizeof address;
        Platform::SocketLocalAddress(listener, address, &length);
        sender = Platform::CreateStreamSocket(Platform::addressFamilyIPv4);
        Platform::ConnectSocket(sender, address, length);
        unsigned char remote[Platform::addressCapacity];
        int remoteLength = sizeof remote;
        receiver = Platform::AcceptOnSocket(listener, remote, &remoteLength);
        Platform::SetSocketNoDelay(sender);
        Platform::SetSocketNoDelay(receiver);
    }
    ~PlainLink()
    {
        Platform::CloseSocket(sender);
        Platform::CloseSocket(receiver);
        Platform::CloseSocket(listener);
    }
};

bool ReceiveAll(int s, void* buffer, std::size_t n)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        const std::int64_t r = Platform::ReceiveOnSocket(s, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool SendAll(int s, const void* data, std::size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const std::int64_t r = Platform::SendOnSocket(s, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

/// Reads count framed messages from s into buffer (the payload is received, not looked at).
void PlainReceive(int s, std::uint64_t count, std::uint64_t payload, unsigned char* buffer)
{
    unsigned char header[8];
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!ReceiveAll(s, header, 8) || !ReceiveAll(s, buffer, payload))
            return;
    }
}

/// `count` framed messages of `payload` bytes, message i sent from frame i % frames.
struct PlainFrames {
    std::uint64_t size;
    std::vector<std::unique_ptr<unsigned char[]>> frames;
    PlainFrames(std::uint64_t payload, std::uint64_t count) : size(8 + payload)
    {
        for (std::uint64_t f = 0; f < count; ++f) {
            frames.emplace_back(new unsigned char[size]);
            TCP::EncodeHeader(frames.back().get(), 1, static_cast<std::uint32_t>(payload));
            std::memset(frames.back().get() + 8, static_cast<int>(f), payload);
        }
    }
};

/// Seconds for `count` framed messages of `payload` bytes from one sender to `links` receivers.
double PlainRun(std::vector<std::unique_ptr<PlainLink>>& links, const PlainFrames& frames, std::uint64_t count,
                std::uint64_t payload)
{
    std::vector<std::thread> readers;
    for (auto& l : links)
        readers.emplace_back(PlainReceive, l->receiver, count, payload, l->buffer.data());
    const auto start = std::chrono::steady_clock::now(); // the readers wait in their first receive
    for (std::uint64_t i = 0; i < count; ++i)
        for (auto& l : links)
            SendAll(l->sender, frames.frames[i % frames.frames.size()].get(), frames.size);
    for (std::thread& r : readers)
        r.join();
    return Seconds(start);
}

/// Timed rounds of each side (the transport's benchmark iterations).
constexpr int timedRounds = 5;

/// Messages per second of the plain loop over timedRounds rounds of count messages, after a
/// warm-up round; `frames` frames of its own are sent in turn (as many as the measured
/// transport holds queued at once).
double PlainRate(int receivers, std::uint64_t count, std::uint64_t payload, std::uint64_t frames)
{
    std::vector<std::unique_ptr<PlainLink>> links;
    for (int i = 0; i < receivers; ++i)
        links.push_back(std::make_unique<PlainLink>(payload));
    const PlainFrames sent(payload, frames);
    PlainRun(links, sent, count, payload); // warm-up
    double seconds = 0;
    for (int r = 0; r < timedRounds; ++r)
        seconds += PlainRun(links, sent, count, payload);
    return static_cast<double>(count) * timedRounds / seconds;
}

// ---------------------------------------------------------------- the transport

/// Runs one untimed warm-up round of perIteration messages (as the plain loop has one), then one
/// timed round of perIteration messages per iteration; answers the timed messages per second,
/// and their number in timed. round(count) sends count messages, waits for them and adds them
/// to expected.
template <class Round>
double TimedRate(benchmark::State& state, Round& round, std::uint64_t perIteration, const std::uint64_t& expected,
                 std::uint64_t& timed)
{
    round(perIteration);
    const std::uint64_t timedFrom = expected;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        round(perIteration);
        seconds += Seconds(start);
    }
    timed = expected - timedFrom;
    return static_cast<double>(timed) / seconds;
}

/// A server in immediate mode with one bytes channel that counts what arrives.
struct CountingServer {
    TCP::Server server;
    ArrivalCount received;
    TCP::Channel<Bytes, 0, 1> channel{[this](Bytes*, TCP::Peer*) { Arrived(received); }};
    std::uint16_t port = 0;
    CountingServer()
    {
        server.InstallChannel(channel);
        server.StartService(0, 0, true, &port);
    }
    ~CountingServer() { server.EndService(); }
};

/// A client with one bytes channel that counts what arrives.
struct CountingClient {
    TCP::Client client;
    ArrivalCount received;
    TCP::Channel<Bytes, 0, 1> channel{[this](Bytes*) { Arrived(received); }};
    explicit CountingClient(std::uint16_t port)
    {
        client.InstallChannel(channel);
        client.Connect(StringTemplate<char>("127.0.0.1:") + StringTemplate<char>(static_cast<unsigned int>(port)));
    }
    ~CountingClient() { client.Disconnect(); }
};

/// Client -> server: messages per second of `payload`-byte objects, and their ratio to the plain
/// loop. window > 0 keeps at most that many messages on their way (the sender waits for the
/// receiver, as the plain loop's blocking send does); 0 queues a whole iteration at once.
void PeerToPeer(benchmark::State& state, std::uint64_t payload, std::uint64_t perIteration, std::uint64_t window)
{
    // The transport's queue holds a window's messages at once, or a whole iteration's.
    const std::uint64_t queuedAtOnce = window ? window : perIteration;
    static std::map<std::pair<std::uint64_t, std::uint64_t>, double> plainRates;
    const std::pair<std::uint64_t, std::uint64_t> key(payload, queuedAtOnce);
    if (!plainRates.count(key))
        plainRates[key] = PlainRate(1, perIteration, payload, queuedAtOnce);
    const double plain = plainRates[key];
    CountingServer service;
    CountingClient sender(service.port);
    WaitBriefly([&] { return service.server.CountClients() == 1; });
    const Bytes message = Payload(payload);
    std::uint64_t expected = 0;
    auto sendRound = [&](std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            if (window && expected + i >= window)
                AwaitCount(service.received, expected + i - window + 1);
            sender.client.SendObject(1, message, 0);
        }
        expected += count;
        AwaitCount(service.received, expected);
    };
    std::uint64_t timed = 0;
    const double rate = TimedRate(state, sendRound, perIteration, expected, timed);
    state.counters["msgs_per_s"] = rate;
    state.counters["plain_msgs_per_s"] = plain;
    state.counters["vs_plain"] = rate / plain;
    state.SetBytesProcessed(static_cast<std::int64_t>(timed * payload));
}

void BM_Objects64(benchmark::State& state)
{
    PeerToPeer(state, 64, 20000, 0);
}
BENCHMARK(BM_Objects64)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(timedRounds);

/// Arg 0: all 100 objects queued at once (each waits in memory of its own); arg 4: at most four
/// on their way.
void BM_Objects1MB(benchmark::State& state)
{
    PeerToPeer(state, 1u << 20, 100, static_cast<std::uint64_t>(state.range(0)));
}
BENCHMARK(BM_Objects1MB)->Arg(0)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(timedRounds);

/// Server -> n clients: 100 KB broadcasts; bytes delivered per second and the ratio to the plain loop.
void BM_Broadcast100KB(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::uint64_t payload = 100 * 1024;
    const std::uint64_t perIteration = 50;
    // Each of an iteration's broadcasts waits in a shared block of its own.
    const double plain = PlainRate(n, perIteration, payload, perIteration);
    CountingServer service;
    std::vector<std::unique_ptr<CountingClient>> clients;
    for (int i = 0; i < n; ++i)
        clients.push_back(std::make_unique<CountingClient>(service.port));
    WaitBriefly([&] { return service.server.CountClients() == static_cast<std::uint64_t>(n); });
    const Bytes message = Payload(payload);
    std::uint64_t expected = 0;
    auto broadcastRound = [&](std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i)
            service.server.SendObject(1, message, 0);
        expected += count;
        for (auto& c : clients)
            AwaitCount(c->received, expected);
    };
    std::uint64_t timed = 0;
    const double rate = TimedRate(state, broadcastRound, perIteration, expected, timed); // broadcasts per second
    state.counters["broadcasts_per_s"] = rate;
    state.counters["plain_broadcasts_per_s"] = plain;
    state.counters["vs_plain"] = rate / plain;
    state.SetBytesProcessed(static_cast<std::int64_t>(timed * payload * static_cast<std::uint64_t>(n)));
}
BENCHMARK(BM_Broadcast100KB)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(timedRounds);

} // namespace
