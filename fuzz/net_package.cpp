// net_package.cpp - fuzz target for a peer's package reader.
//
// The input is what a remote end sends before it closes: package headers (channel, size) and
// payloads, read by a real peer over a local socket pair into a few test channels (a text, an
// array of words, a wide text), two signal channels (one above the peer's level) and unknown
// channels. Whatever arrives, the reader never crashes or leaks, every payload byte is consumed
// at the right place, and the connection ends exactly once: one end event, one OnDisconnect.
// Only the reader runs: nothing here sends. The writer stays terminated, as a peer's is from
// construction, and the end of the connection must leave it so.
// One peer serves every input, as a client's peer serves one connection after another, and its
// reader runs on one thread of its own for the whole process: a thread started per input cost
// more than the input's reading (a few milliseconds under the sanitizers on a loaded machine).
// Each input is handed to that thread and the fuzzing thread waits for the connection's end.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "include/container/array.h"
#include "include/general/semaphore.h"
#include "include/net/tcp.h"
#include "platform/descriptor.h"

namespace {

/// A connection end that counts what it sees; handlers run on the reader thread.
class CountingEnd : public TCP::Connection {
public:
    CountingEnd()
    {
        maximumSafePackageSize = 1u << 20; // small, so oversized headers are common
        InstallChannel(texts);
        InstallChannel(words);
        InstallChannel(wide);
        InstallSignal(7, 0);
        InstallSignal(8, 5); // above the peer's level: goes to the unhandled handler
        eventHandler = [this](std::uint32_t e, TCP::Peer*) {
            QV_FUZZ_CHECK(e == TCP::ConnectionClosed || e == TCP::ConnectionLost);
            ++events;
        };
        signalHandler = [](std::uint32_t c, TCP::Peer*) { QV_FUZZ_CHECK(c == 7); };
        unhandledPackageHandler = [this](std::uint32_t c, std::uint32_t size, TCP::Peer*) {
            QV_FUZZ_CHECK(c == 8 || FindChannel(c) == nullptr);
            (void)size;
        };
        deserializationFailedHandler = [](std::uint32_t c, TCP::Peer*) { QV_FUZZ_CHECK(c >= 1 && c <= 3); };
    }
    void Terminate() override {}
    void OnDisconnect(TCP::Peer*, std::uint32_t) override { ++disconnects; }

    TCP::Channel<StringA, 0, 1> texts{[](StringA* s, TCP::Peer*) { QV_FUZZ_CHECK(s->c_str()[s->length] == 0); }};
    TCP::Channel<Array<std::uint32_t, Strategy::Primitive>, 0, 2> words{
        [](Array<std::uint32_t, Strategy::Primitive>* a, TCP::Peer*) { QV_FUZZ_CHECK(a->Count() <= (1u << 18)); }};
    TCP::Channel<StringW, 0, 3> wide{[](StringW* s, TCP::Peer*) { QV_FUZZ_CHECK(s->length <= (1u << 19)); }};
    std::atomic<int> events{0};
    std::atomic<int> disconnects{0};
};

/// The process's peer: its thread waits for a connection, runs the reader loop on it to its end,
/// reports the end and waits for the next one. The loop runs on the peer's own thread, as the
/// reader requires.
class ReusedPeer : public TCP::Peer {
public:
    explicit ReusedPeer(CountingEnd* end) : Peer(end) {}

    void ThreadMain() override
    {
        for (;;) {
            connected.waitUninterruptible();
            Peer::ThreadMain(); // ends by itself at the remote close or an oversized header
            ended.post(1);
        }
    }

    /// Reads one connection on socket to its end (the peer must be closed).
    void ReadConnection(int socket)
    {
        GetSocketAccess()->Set(socket);
        connected.post(1);
        ended.waitUninterruptible();
    }

private:
    System::Semaphore connected; ///< a connection was set up for the reader
    System::Semaphore ended;     ///< the reader loop returned
};

struct Process {
    CountingEnd end;
    ReusedPeer peer{&end};
};

/// Built on the first input and never destroyed: its thread waits for the next input until the
/// process exits.
Process& Shared()
{
    static Process& process = [] () -> Process& {
        Process& p = *new Process;
        p.peer.Start();
        return p;
    }();
    return process;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Process& process = Shared();
    int ours = -1, theirs = -1;
    if (!Platform::CreateLocalSocketPair(ours, theirs))
        return 0;
    QV_FUZZ_CHECK(Platform::WriteDescriptor(theirs, data, size));
    Platform::CloseDescriptor(theirs); // the remote end closes after its last byte

    CountingEnd& end = process.end;
    ReusedPeer& peer = process.peer;
    end.events.store(0);
    end.disconnects.store(0);
    QV_FUZZ_CHECK(!peer.IsConnected());
    peer.ReadConnection(ours);
    QV_FUZZ_CHECK(!peer.IsConnected());
    QV_FUZZ_CHECK(peer.writer.IsTerminated());
    peer.Disconnect(); // already closed: reports nothing more
    QV_FUZZ_CHECK(end.events.load() == 1);
    QV_FUZZ_CHECK(end.disconnects.load() == 1);
    (void)peer.TakeError(); // the end's text is the connection's, not kept for the next
    return 0;
}
