// Tests of package framing and peers over local socket pairs: delivery, size limits, skipping,
// user levels and every way a connection ends.
#include "include/net/peer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "include/timer/timer.h"
#include "platform/socket.h"
#include "tests/include/net/net_test_support.h"

using NetTest::FirstWord;
using NetTest::PeerPair;
using NetTest::RecordingConnection;

using NetTest::textChannel;

namespace {

constexpr std::uint32_t wordChannel = 6;
constexpr std::uint32_t signalChannel = 9;

/// A receiving end with a text channel, a four-byte channel and a signal channel, installed in
/// the right end of a pair; the pair is stopped before the channels go.
struct Receiver {
    PeerPair& pair;
    RecordingConnection& end;
    TCP::Channel<StringA, 0, textChannel> texts{[this](StringA* s, TCP::Peer* p) {
        end.Add({"object", textChannel, 0, p, std::string(s->c_str(), s->length)});
    }};
    TCP::Channel<FirstWord, 0, wordChannel> words{[this](FirstWord* w, TCP::Peer* p) {
        end.Add({"object", wordChannel, 0, p, std::to_string(w->value)});
    }};
    explicit Receiver(PeerPair& pair, bool queued = false) : pair(pair), end(pair.rightEnd)
    {
        end.immediate = !queued;
        end.InstallChannel(texts);
        end.InstallChannel(words);
        end.InstallSignal(signalChannel, 0);
    }
    ~Receiver() { pair.Stop(); }
};

/// Starts n pairs, each with a receiver; the receivers are to go before the pairs.
void StartPairs(int n, std::vector<std::unique_ptr<PeerPair>>& pairs, std::vector<std::unique_ptr<Receiver>>& receivers)
{
    for (int i = 0; i < n; ++i) {
        pairs.push_back(std::make_unique<PeerPair>(false));
        receivers.push_back(std::make_unique<Receiver>(*pairs.back()));
        pairs.back()->Start();
    }
}

/// A socket access whose receives can be made to fail (on a closed descriptor, as a real failed
/// receive does), for the peer it is installed in alone.
class FailingAccess : public TCP::DefaultSocketAccess {
public:
    explicit FailingAccess(std::shared_ptr<std::atomic<bool>> fail) : fail(std::move(fail)) {}
    TCP::SocketAccess* CreateClone() const override { return new FailingAccess(fail); }
    int Receive(void* buffer, int count) override
    {
        if (fail->load())
            return static_cast<int>(Platform::ReceiveOnSocket(-1, buffer, static_cast<std::size_t>(count)));
        return DefaultSocketAccess::Receive(buffer, count);
    }
    std::shared_ptr<std::atomic<bool>> fail;
};

/// A socket access that logs every receive: the count asked and the result.
class LoggingAccess : public TCP::DefaultSocketAccess {
public:
    struct Call {
        int asked = 0;
        int result = 0;
    };
    struct Log {
        std::mutex lock;
        std::vector<Call> calls;
    };
    explicit LoggingAccess(std::shared_ptr<Log> log) : log(std::move(log)) {}
    TCP::SocketAccess* CreateClone() const override { return new LoggingAccess(log); }
    int Receive(void* buffer, int count) override
    {
        const int result = DefaultSocketAccess::Receive(buffer, count);
        std::lock_guard<std::mutex> g(log->lock);
        log->calls.push_back({count, result});
        return result;
    }
    std::shared_ptr<Log> log;
};

std::vector<std::string> Objects(RecordingConnection& end)
{
    std::vector<std::string> out;
    for (const NetTest::Seen& s : end.Snapshot())
        if (s.what == "object")
            out.push_back(s.text);
    return out;
}

} // namespace

TEST(PackageHeader, IsLittleEndian)
{
    std::uint8_t bytes[8];
    TCP::EncodeHeader(bytes, 0x04030201u, 0x08070605u);
    const std::uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
    const TCP::PackageHeader h = TCP::DecodeHeader(bytes);
    EXPECT_EQ(h.channel, 0x04030201u);
    EXPECT_EQ(h.size, 0x08070605u);
}

TEST(Peer, ObjectsAndSignalsReachTheirHandlersInBothModes)
{
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "immediate");
        PeerPair pair(false);
        Receiver receiver(pair, queued);
        pair.Start();
        const std::thread::id owner = std::this_thread::get_id();
        std::atomic<bool> onOwner{false};
        receiver.texts.handler = [&](StringA* s, TCP::Peer* p) {
            onOwner = std::this_thread::get_id() == owner;
            pair.rightEnd.Add({"object", textChannel, 0, p, s->c_str()});
        };

        EXPECT_TRUE(pair.left->SendObject(textChannel, StringA("hello"), 0));
        EXPECT_TRUE(pair.left->SendSignal(signalChannel));
        ASSERT_TRUE(pair.rightEnd.Await([&] { return pair.rightEnd.Count("signal", signalChannel) == 1; }));
        EXPECT_EQ(Objects(pair.rightEnd), std::vector<std::string>{"hello"});
        EXPECT_EQ(onOwner.load(), queued); // queued handlers run on the thread that resolves
        for (const NetTest::Seen& s : pair.rightEnd.Snapshot())
            EXPECT_EQ(s.peer, pair.right.get());
    }
}

TEST(Peer, AZeroSizePackageOnAChannelWithoutSignalLevelIsAnEmptyObject)
{
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    EXPECT_TRUE(pair.left->SendSignal(textChannel)); // 8 bytes [5][0]
    EXPECT_TRUE(pair.left->SendObject(textChannel, StringA(), 0)); // an empty serial form is the same package
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 2; }));
    EXPECT_EQ(Objects(pair.rightEnd), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(pair.rightEnd.Count("signal"), 0u);
}

TEST(Peer, AnUnreadRestIsSkippedAndTheNextPackageArrivesIntact)
{
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    std::vector<unsigned char> payload(5000, 0xEE);
    const std::uint32_t first = 0x11223344u;
    std::memcpy(payload.data(), &first, 4);
    // 4 bytes read by the channel, 4996 skipped (2048 + 2048 + 900)
    EXPECT_TRUE(pair.left->writer.WriteRaw(wordChannel, payload.data(), payload.size()));
    EXPECT_TRUE(pair.left->SendObject(textChannel, StringA("next"), 0));
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 2; }));
    EXPECT_EQ(Objects(pair.rightEnd), (std::vector<std::string>{std::to_string(first), "next"}));
    EXPECT_TRUE(pair.right->IsConnected());
}

TEST(Peer, AReadBeyondThePackageIsRefusedAndThePackageStillSkipped)
{
    // the channel asks for 4 bytes of a 3-byte payload: refused without touching the socket
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    const unsigned char three[3] = {1, 2, 3};
    EXPECT_TRUE(pair.left->writer.WriteRaw(wordChannel, three, 3));
    EXPECT_TRUE(pair.left->SendObject(textChannel, StringA("after"), 0));
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 1; }));
    EXPECT_EQ(Objects(pair.rightEnd), std::vector<std::string>{"after"});
    EXPECT_EQ(pair.rightEnd.Count("failed", wordChannel), 1u);
    EXPECT_TRUE(pair.right->IsConnected());
}

TEST(Peer, UnknownChannelsGoToTheUnhandledPackageHandler)
{
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    const unsigned char bytes[10] = {};
    EXPECT_TRUE(pair.left->writer.WriteRaw(77, bytes, sizeof bytes));
    EXPECT_TRUE(pair.left->SendSignal(78)); // size 0, no signal level, no channel
    EXPECT_TRUE(pair.left->SendObject(textChannel, StringA("still here"), 0));
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 1; }));
    const std::vector<NetTest::Seen> seen = pair.rightEnd.Snapshot();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].what, "unhandled");
    EXPECT_EQ(seen[0].code, 77u);
    EXPECT_EQ(seen[0].size, 10u);
    EXPECT_EQ(seen[1].what, "unhandled");
    EXPECT_EQ(seen[1].code, 78u);
    EXPECT_EQ(seen[1].size, 0u);
}

TEST(Peer, TheLargestSafePackageIsAcceptedAndOneByteMoreEndsTheConnection)
{
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    // exactly the limit: read through (skipped, nobody takes channel 40) and the link stays up
    std::vector<unsigned char> big(TCP::Connection::defaultMaximumSafePackageSize, 0x5A);
    EXPECT_TRUE(pair.left->writer.WriteRaw(40, big.data(), big.size()));
    EXPECT_TRUE(pair.left->SendObject(textChannel, StringA("after the big one"), 0));
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 1; }, 20000));
    EXPECT_EQ(pair.rightEnd.Count("unhandled", 40), 1u);
    EXPECT_EQ(pair.rightEnd.Snapshot()[0].size, 64000000u);
    big = {};

    // one byte more: only the header needs to arrive
    unsigned char header[8];
    TCP::EncodeHeader(header, 40, 64000001u);
    EXPECT_EQ(pair.left->GetSocketAccess()->Send(header, 8), 8);
    ASSERT_TRUE(NetTest::WaitFor([&] { return pair.rightEnd.Count("disconnect") == 1; }));
    EXPECT_EQ(pair.rightEnd.Count("event", TCP::ConnectionClosed), 1u);
    EXPECT_EQ(pair.rightEnd.Count("event"), 1u);
    EXPECT_STREQ(pair.right->TakeError().c_str(), "Maximum safe package size (62500KB) exceeded by 0KB");
    EXPECT_FALSE(pair.right->IsConnected());
    EXPECT_TRUE(pair.right->writer.IsTerminated());
}

TEST(Peer, UserLevelsGateSendsChannelsAndSignals)
{
    PeerPair pair(false);
    RecordingConnection& end = pair.rightEnd;
    TCP::Channel<StringA, 2, textChannel> guarded{[&](StringA* s, TCP::Peer* p) {
        end.Add({"object", textChannel, 0, p, s->c_str()});
    }};
    end.InstallChannel(guarded);
    end.InstallSignal(signalChannel, 3);
    struct StopFirst {
        PeerPair& p;
        ~StopFirst() { p.Stop(); } // before the channel goes, however the test ends
    } stopFirst{pair};
    pair.Start();

    // sends check the receiving peer's level; minimum 0 always passes
    pair.left->userLevel = 1;
    EXPECT_FALSE(pair.left->SendObject(textChannel, StringA("refused"), 2));
    EXPECT_TRUE(pair.left->SendObject(textChannel, StringA("low"), 0));

    // the channel drops objects from a peer below its level, without a report
    pair.right->userLevel = 1;
    // a signal from a peer below its level goes to the unhandled-package handler with size 0
    EXPECT_TRUE(pair.left->SendSignal(signalChannel));
    ASSERT_TRUE(NetTest::WaitFor([&] { return end.Count("unhandled", signalChannel) == 1; }));
    EXPECT_EQ(end.Count("signal"), 0u);
    EXPECT_EQ(end.Count("object"), 0u);
    EXPECT_EQ(end.Count("failed"), 0u);
    EXPECT_EQ(end.Snapshot()[0].size, 0u);

    pair.right->userLevel = 3;
    EXPECT_TRUE(pair.left->SendObject(textChannel, StringA("high"), 0));
    EXPECT_TRUE(pair.left->SendSignal(signalChannel));
    ASSERT_TRUE(NetTest::WaitFor([&] { return end.Count("signal", signalChannel) == 1; }));
    EXPECT_EQ(Objects(end), std::vector<std::string>{"high"});
}

TEST(Peer, EachWayOfClosingReportsOnce)
{
    static std::shared_ptr<std::atomic<bool>> failReceives;
    struct Case {
        const char* name;
        std::function<void(PeerPair&)> close; ///< ends the right peer's connection
        std::uint32_t event;
        bool onDisconnect;
        const char* error; ///< the right peer's error text afterwards
    };
    const Case cases[] = {
        {"local Disconnect", [](PeerPair& p) { p.right->Disconnect(); }, TCP::ConnectionClosed, true, "before"},
        {"remote close", [](PeerPair& p) { p.left->GetSocketAccess()->Close(); }, TCP::ConnectionClosed, true, ""},
        {"remote close while dropped",
         [](PeerPair& p) {
             p.right->dropped = true;
             p.left->GetSocketAccess()->Close();
         },
         TCP::ConnectionClosed, false, ""},
        {"receive error",
         [](PeerPair& p) {
             *failReceives = true;
             p.left->SendObject(textChannel, StringA("wake the reader"), 0);
         },
         TCP::ConnectionLost, true, "Connection lost to <No Address> (WSAEBADF)"},
        {"send failure",
         [](PeerPair& p) {
             Platform::FailSocketCall(Platform::SocketCall::Send, EPIPE, 1);
             p.right->SendObject(textChannel, StringA("fails"), 0);
         },
         TCP::ConnectionClosed, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerPair pair(false);
        Receiver receiver(pair);
        failReceives = std::make_shared<std::atomic<bool>>(false);
        pair.right->SetCloneOfSocketAccess(FailingAccess(failReceives));
        pair.Start();
        pair.right->SetError(StringA("before"));
        c.close(pair);
        ASSERT_TRUE(NetTest::WaitFor([&] { return pair.rightEnd.Count("event") == 1; }));
        ASSERT_TRUE(NetTest::WaitFor([&] { return pair.right->writer.IsTerminated() && !pair.right->IsConnected(); }));
        pair.right->Join(); // the reader ends by itself
        pair.right->Disconnect(); // a second end reports nothing more
        EXPECT_EQ(pair.rightEnd.Count("event"), 1u);
        EXPECT_EQ(pair.rightEnd.Count("event", c.event), 1u);
        EXPECT_EQ(pair.rightEnd.Count("disconnect"), c.onDisconnect ? 1u : 0u);
        EXPECT_STREQ(pair.right->TakeError().c_str(), c.error);
        EXPECT_STREQ(pair.right->TakeError().c_str(), ""); // taking clears it
        Platform::FailSocketCall(Platform::SocketCall::Send, 0, 0);
    }
}

TEST(Peer, RacingEndsReportExactlyOneEvent)
{
    // the reader (remote close), the writer (send failure) and a Disconnect race for the close
    for (int round = 0; round < 30; ++round) {
        PeerPair pair;
        std::thread remote([&] { pair.left->GetSocketAccess()->Close(); });
        std::thread sender([&] {
            for (int i = 0; i < 20; ++i)
                pair.right->SendObject(textChannel, StringA("x"), 0);
        });
        pair.right->Disconnect();
        remote.join();
        sender.join();
        pair.right->Join();
        ASSERT_EQ(pair.rightEnd.Count("event"), 1u) << round;
        ASSERT_EQ(pair.rightEnd.Count("disconnect"), 1u) << round;
    }
}

TEST(Peer, IsConnectedMayRaceADissolveOnAnotherThread)
{
    // An accept failure ends a service and dissolves its peers on the accept thread while their
    // owner may still ask whether they are connected; the tsan build shows an unguarded read.
    for (int round = 0; round < 20; ++round) {
        RecordingConnection end;
        TCP::Peer peer(&end);
        std::atomic<bool> asking{false};
        std::thread owner([&] {
            asking = true;
            for (int i = 0; i < 2000; ++i)
                if (peer.IsConnected())
                    ADD_FAILURE() << "a closed peer reports a connection";
        });
        while (!asking)
            std::this_thread::yield();
        peer.Dissolve();
        owner.join();
        EXPECT_FALSE(peer.IsConnected());
    }
}

TEST(Peer, DisconnectFromAnotherThreadUnblocksTheReaderWithinASecond)
{
    PeerPair pair;
    ASSERT_TRUE(NetTest::WaitFor([&] { return pair.right->IsRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the reader is now waiting in a receive
    const std::uint64_t start = Timer::GetTicks();
    std::thread other([&] { pair.right->Disconnect(); });
    other.join();
    ASSERT_TRUE(NetTest::WaitFor([&] { return pair.right->IsFinished(); }, 1000));
    pair.right->Join();
    EXPECT_LT(System::Timer::SecondsSince(start), 1.0f);
    EXPECT_EQ(pair.rightEnd.Count("event", TCP::ConnectionClosed), 1u);
}

TEST(Peer, DisconnectDoesNotWaitForAWriterBlockedOnAFullSocket)
{
    // the other end of the pair is never read: the writer's send blocks once the buffers are full
    PeerPair stalled(false);
    int a = -1, b = -1;
    ASSERT_TRUE(Platform::CreateLocalSocketPair(a, b));
    NetTest::StartPeer(*stalled.right, b);
    // a few times what the socket buffers hold, so the writer is certainly blocked in a send
    std::vector<unsigned char> chunk(1 << 18, 1);
    for (int i = 0; i < 8; ++i)
        stalled.right->writer.WriteRaw(1, chunk.data(), chunk.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint64_t start = Timer::GetTicks();
    stalled.right->Disconnect();
    // without the fix it never returns; the bound only has to be far from that on a loaded machine
    EXPECT_LT(System::Timer::SecondsSince(start), 5.0f);
    EXPECT_TRUE(stalled.right->writer.IsTerminated());
    EXPECT_EQ(stalled.rightEnd.Count("event", TCP::ConnectionClosed), 1u);
    Platform::CloseDescriptor(a);
}

TEST(Peer, AfterTerminateNothingIsQueuedAndRestartSendsAgain)
{
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    pair.left->writer.Terminate();
    EXPECT_FALSE(pair.left->writer.Write(textChannel, StringA("lost")));
    EXPECT_FALSE(pair.left->writer.WriteSignal(signalChannel));
    EXPECT_FALSE(pair.left->SendObject(textChannel, StringA("lost"), 0));
    EXPECT_FALSE(pair.left->SendSignal(signalChannel));
    pair.left->writer.Restart(pair.left->GetSocketAccess());
    EXPECT_TRUE(pair.left->SendObject(textChannel, StringA("again"), 0));
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 1; }));
    EXPECT_EQ(Objects(pair.rightEnd), std::vector<std::string>{"again"});
}

TEST(Peer, PackagesLeaveInTheOrderTheyWereQueuedFromManyThreads)
{
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    constexpr int perThread = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                pair.left->SendObject(textChannel, StringA((std::to_string(t) + ":" + std::to_string(i)).c_str()), 0);
        });
    for (std::thread& s : senders)
        s.join();
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 4 * perThread; }, 10000));
    int next[4] = {};
    for (const std::string& s : Objects(pair.rightEnd)) {
        const int t = s[0] - '0';
        EXPECT_EQ(std::stoi(s.substr(2)), next[t]++) << s;
    }
}

TEST(Peer, SmallAndLargePackagesInterleavedArriveWholeAndInOrder)
{
    // small packages travel gathered into shared sends, large ones alone, reads come from the
    // read-ahead or straight from the socket: the sizes straddle each of those limits
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    const std::size_t sizes[] = {0, 1, 100, TCP::PeerWriter::gatherLimit - 8, TCP::PeerWriter::gatherLimit + 1, 3,
                                 TCP::PeerWriter::stagingSize, 65535, 65536, 65537, 5, 300000, 7};
    std::vector<std::string> sent;
    for (int round = 0; round < 3; ++round)
        for (std::size_t n : sizes) {
            std::string text(n, static_cast<char>('a' + sent.size() % 26));
            sent.push_back(text);
            ASSERT_TRUE(pair.left->SendObject(textChannel, StringA(text.c_str(), text.size()), 0));
        }
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == sent.size(); }, 10000));
    EXPECT_TRUE(Objects(pair.rightEnd) == sent);
}

TEST(Peer, LargeBodiesAreReceivedStraightIntoTheirDestination)
{
    // Nothing behind a package of at least 64 KB is read ahead: the next header comes alone and
    // a large body behind it is asked for whole, however the stream's bytes arrive.
    PeerPair pair(false);
    Receiver receiver(pair);
    auto log = std::make_shared<LoggingAccess::Log>();
    pair.right->SetCloneOfSocketAccess(LoggingAccess(log));
    pair.Start();
    const std::uint64_t large = 64 * 1024;
    const std::uint64_t sizes[] = {3, 70000, 300000, 100, large, large - 1, 5, 200000, 200000, 0, 9};
    std::vector<std::string> sent;
    for (std::uint64_t n : sizes) {
        sent.push_back(std::string(n, static_cast<char>('a' + sent.size())));
        ASSERT_TRUE(pair.left->SendObject(textChannel, StringA(sent.back().c_str(), n), 0));
    }
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == sent.size(); }, 10000));
    EXPECT_TRUE(Objects(pair.rightEnd) == sent);

    std::vector<LoggingAccess::Call> calls;
    {
        std::lock_guard<std::mutex> g(log->lock);
        calls = log->calls;
    }
    // Where each receive began in the stream.
    std::vector<std::uint64_t> at;
    std::uint64_t offset = 0;
    for (const LoggingAccess::Call& c : calls) {
        at.push_back(offset);
        offset += c.result > 0 ? static_cast<std::uint64_t>(c.result) : 0;
    }
    auto askedAt = [&](std::uint64_t where) -> int {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (at[i] == where && calls[i].result > 0)
                return calls[i].asked;
        return -1; // no receive began there
    };
    std::uint64_t start = 0;
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
        const std::uint64_t end = start + 8 + sizes[k];
        const bool previousLarge = k > 0 && sizes[k - 1] >= large;
        if (sizes[k] >= large) {
            for (std::size_t i = 0; i < calls.size(); ++i) {
                EXPECT_FALSE(at[i] < end && at[i] + static_cast<std::uint64_t>(calls[i].asked) > end)
                    << "receive " << i << " asks across the end of package " << k;
            }
            if (previousLarge) {
                EXPECT_EQ(askedAt(start + 8), static_cast<int>(sizes[k])) << "body of package " << k;
            }
        }
        if (previousLarge) {
            EXPECT_EQ(askedAt(start), 8) << "header of package " << k;
        }
        start = end;
    }
    EXPECT_EQ(offset, start);
}

TEST(Peer, ALargeBodyIsLetGoOnceSentWhileTheRestOfItsBatchIsStillOnItsWay)
{
    // Two shared bodies of one send round each wait in one batch behind a held first send; the
    // first body's block must be gone by the time the second one is handed to the socket.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        const void* first = nullptr;
        const void* second = nullptr;
        std::weak_ptr<const void> firstOwner;
        std::vector<std::string> calls; // per gathered send: "A", "B" or "" for each body it holds, then whether A was gone
    };
    struct HeldAccess : TCP::DefaultSocketAccess {
        explicit HeldAccess(std::shared_ptr<State> state) : state(std::move(state)) {}
        TCP::SocketAccess* CreateClone() const override { return new HeldAccess(state); }
        int SendPieces(const Piece* pieces, std::uint64_t count) override
        {
            {
                std::unique_lock<std::mutex> g(state->lock);
                std::string call;
                for (std::uint64_t i = 0; i < count; ++i)
                    call += pieces[i].data == state->first ? "A" : pieces[i].data == state->second ? "B" : "";
                call += state->firstOwner.expired() ? " A gone" : " A held";
                state->calls.push_back(call);
                if (state->calls.size() == 1)
                    state->changed.wait_for(g, std::chrono::seconds(5), [&] { return state->open; });
            }
            return DefaultSocketAccess::SendPieces(pieces, count);
        }
        std::shared_ptr<State> state;
    };
    PeerPair pair(false);
    Receiver receiver(pair);
    auto state = std::make_shared<State>();
    pair.left->SetCloneOfSocketAccess(HeldAccess(state));
    pair.Start();
    const std::uint64_t n = TCP::PeerWriter::sendRound;
    auto a = std::make_shared<std::string>(n, 'a');
    auto b = std::make_shared<std::string>(n, 'b');
    {
        std::lock_guard<std::mutex> g(state->lock);
        state->first = a->data();
        state->second = b->data();
        state->firstOwner = a;
    }
    ASSERT_TRUE(pair.left->SendObject(textChannel, StringA("first"), 0));
    ASSERT_TRUE(pair.left->writer.WriteShared(textChannel, a, a->data(), n));
    ASSERT_TRUE(pair.left->writer.WriteShared(textChannel, b, b->data(), n));
    a.reset(); // only the queue holds the bodies now
    b.reset();
    {
        std::lock_guard<std::mutex> g(state->lock);
        state->open = true;
    }
    state->changed.notify_all();
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 3; }, 10000));
    EXPECT_EQ(Objects(pair.rightEnd), (std::vector<std::string>{"first", std::string(n, 'a'), std::string(n, 'b')}));
    std::lock_guard<std::mutex> g(state->lock);
    std::vector<std::string> withBodies;
    for (const std::string& call : state->calls)
        if (call[0] == 'A' || call[0] == 'B')
            withBodies.push_back(call);
    EXPECT_EQ(withBodies, (std::vector<std::string>{"A A held", "B A gone"}));
}

TEST(Peer, LastReceiveTimeMovesWithData)
{
    PeerPair pair(false);
    Receiver receiver(pair);
    const std::int64_t before = pair.right->lastReceiveTime.load();
    pair.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pair.left->SendObject(textChannel, StringA("tick"), 0);
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 1; }));
    EXPECT_GT(pair.right->lastReceiveTime.load(), before);
}

TEST(Peer, ReferencesAreWeakForSharedPeersAndRawOtherwise)
{
    RecordingConnection end;
    TCP::Peer plain(&end);
    TCP::PeerReference r = plain.GetShared();
    EXPECT_EQ(r.raw, &plain);
    EXPECT_EQ(r.Resolve().get(), &plain);

    auto shared = std::make_shared<TCP::Peer>(&end);
    shared->SetSelf(shared);
    TCP::PeerReference w = shared->GetShared();
    EXPECT_EQ(w.raw, nullptr);
    EXPECT_EQ(w.Resolve().get(), shared.get());
    shared.reset();
    EXPECT_FALSE(w.Resolve());
}

TEST(Peer, AddressTextAndLocality)
{
    RecordingConnection end;
    TCP::Peer peer(&end);
    EXPECT_STREQ(peer.GetAddress(true).c_str(), "<No Address>");
    unsigned char address[Platform::addressCapacity];
    const int length = Platform::MakeNumericAddress("127.0.0.1", 4711, address);
    peer.SetAddress(address, length);
    EXPECT_STREQ(peer.GetAddress(true).c_str(), "localhost:4711");
    EXPECT_TRUE(peer.IsLocal());
    const int other = Platform::MakeNumericAddress("10.1.2.3", 4711, address);
    peer.SetAddress(address, other);
    EXPECT_FALSE(peer.IsLocal());
}

using PeerDeathTest = ::testing::Test;

TEST_F(PeerDeathTest, ProgrammingErrorsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ TCP::Peer peer(nullptr); }, "\\[owner\\] evaluates to NULL");
    RecordingConnection end;
    EXPECT_DEATH(
        {
            auto a = std::make_shared<TCP::Peer>(&end);
            auto b = std::make_shared<TCP::Peer>(&end);
            a->SetSelf(b);
        },
        "\\[p.get\\(\\)==this\\] evaluates to false");
    EXPECT_DEATH(
        {
            PeerPair pair;
            pair.right->SetCloneOfSocketAccess(TCP::DefaultSocketAccess());
        },
        "\\[socketAccess->IsClosed\\(\\)\\] evaluates to false");
    EXPECT_DEATH(
        {
            PeerPair pair;
            pair.right->Dissolve();
        },
        "\\[!socketAccess \\|\\| socketAccess->IsClosed\\(\\)\\] evaluates to false");
    EXPECT_DEATH(
        {
            TCP::Peer peer(&end);
            peer.ThreadMain(); // on a foreign thread
        },
        "self == local \\(with ss.str\\(\\).c_str\\(\\)='.*!=.*'\\) evaluates to false");
}

namespace {

/// Sends `count` texts of `size` bytes, the i-th filled with 'a' + i % 26; returns them.
std::vector<std::string> SendTexts(TCP::Peer& peer, int count, std::size_t size)
{
    std::vector<std::string> sent;
    for (int i = 0; i < count; ++i) {
        sent.emplace_back(size, static_cast<char>('a' + i % 26));
        EXPECT_TRUE(peer.SendObject(textChannel, StringA(sent.back().c_str(), sent.back().size()), 0));
    }
    return sent;
}

} // namespace

TEST(WakeBatch, AWriterQueuedToInABatchSendsWhenTheOutermostBatchEnds)
{
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    std::vector<std::string> sent;
    {
        TCP::WakeBatch batch;
        EXPECT_EQ(TCP::WakeBatch::Current(), &batch);
        sent = SendTexts(*pair.left, 3, 10);
        {
            TCP::WakeBatch nested; // changes nothing: the outer batch still defers
            EXPECT_EQ(TCP::WakeBatch::Current(), &batch);
            const std::vector<std::string> more = SendTexts(*pair.left, 2, 20);
            sent.insert(sent.end(), more.begin(), more.end());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(Objects(pair.rightEnd).empty()); // nobody woke the writer yet
    }
    EXPECT_EQ(TCP::WakeBatch::Current(), nullptr);
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == sent.size(); }));
    EXPECT_EQ(Objects(pair.rightEnd), sent);
}

TEST(WakeBatch, WakeAllAQueueBeyondTheLimitAndFlushEachSendBeforeTheEnd)
{
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    TCP::WakeBatch batch;
    std::vector<std::string> sent = SendTexts(*pair.left, 2, 5);
    batch.WakeAll();
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 2; }));

    // beyond the limit the writer is woken at once
    const std::size_t size = 1000;
    const int beyond = static_cast<int>(TCP::PeerWriter::deferLimit / (size + 12)) + 2;
    const std::vector<std::string> many = SendTexts(*pair.left, beyond, size);
    sent.insert(sent.end(), many.begin(), many.end());
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() >= 3; }));

    // and a flush wakes the writer for what was deferred since
    const std::vector<std::string> last = SendTexts(*pair.left, 1, 7);
    sent.insert(sent.end(), last.begin(), last.end());
    EXPECT_TRUE(pair.left->writer.Flush(5000));
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == sent.size(); }));
    EXPECT_EQ(Objects(pair.rightEnd), sent);
}

TEST(WakeBatch, APeerThatGoesDuringTheBatchIsLeftAlone)
{
    RecordingConnection end;
    int a = -1, b = -1;
    ASSERT_TRUE(Platform::CreateLocalSocketPair(a, b));
    {
        TCP::WakeBatch batch;
        auto peer = std::make_shared<TCP::Peer>(&end);
        peer->SetSelf(peer);
        NetTest::StartPeer(*peer, a);
        EXPECT_TRUE(peer->SendObject(textChannel, StringA("never woken"), 0));
        peer->Disconnect();
        peer->Join();
        peer.reset(); // the batch holds it weakly: its end must not touch the writer
    }
    Platform::CloseDescriptor(b);
}

TEST(WakeBatch, APeerWithoutASharedOwnerIsWokenAtOnce)
{
    // Only shared peers can be kept weakly by a batch; any other sends as without a batch.
    RecordingConnection leftEnd;
    PeerPair pair(false);
    Receiver receiver(pair);
    TCP::Peer plain(&leftEnd);
    int a = -1, b = -1;
    ASSERT_TRUE(Platform::CreateLocalSocketPair(a, b));
    NetTest::StartPeer(plain, a);
    NetTest::StartPeer(*pair.right, b);
    TCP::WakeBatch batch;
    EXPECT_TRUE(plain.SendObject(textChannel, StringA("at once"), 0));
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == 1; }));
    plain.Disconnect();
    plain.Join();
}

TEST(WakeBatch, MoreWritersThanItWakesItselfSendInOrderOnceTheBatchEnds)
{
    // Beyond directWakes the writers are woken by the relay thread: nothing leaves before the
    // batch ends, then every peer gets all it was sent, in order; a peer that went meanwhile is
    // skipped, and later batches (the relay busy or asleep) are woken as well.
    constexpr int peers = static_cast<int>(TCP::WakeBatch::directWakes) + 6;
    std::vector<std::unique_ptr<PeerPair>> pairs;
    std::vector<std::unique_ptr<Receiver>> receivers;
    StartPairs(peers, pairs, receivers);
    std::vector<std::vector<std::string>> sent(peers);
    for (int round = 0; round < 20; ++round) {
        {
            TCP::WakeBatch batch;
            for (int m = 0; m < 5; ++m)
                for (int i = 0; i < peers; ++i) {
                    if (i == 1 && round > 1)
                        continue; // gone in the second round
                    const std::string text = std::to_string(round) + "/" + std::to_string(m) + " to " + std::to_string(i);
                    ASSERT_TRUE(pairs[i]->left->SendObject(textChannel, StringA(text.c_str()), 0));
                    sent[i].push_back(text);
                }
            if (round == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                for (int i = 0; i < peers; ++i)
                    EXPECT_TRUE(Objects(pairs[i]->rightEnd).empty()) << "peer " << i; // nobody woke a writer yet
            }
            if (round == 1) {
                // A peer that goes with packages queued, before its batch ends, is left alone.
                receivers[1].reset();
                pairs[1].reset();
            }
        }
        if (round % 7 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the relay falls asleep now and then
    }
    for (int i = 0; i < peers; ++i) {
        if (!pairs[i])
            continue;
        ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pairs[i]->rightEnd).size() == sent[i].size(); }, 10000))
            << "peer " << i;
        EXPECT_EQ(Objects(pairs[i]->rightEnd), sent[i]) << "peer " << i;
    }
}

TEST(WakeBatch, BatchesOnSeveralThreadsShareTheRelay)
{
    // Threads that end batches of many writers at once hand them to the one relay side by side.
    constexpr int threads = 4;
    constexpr int perThread = static_cast<int>(TCP::WakeBatch::directWakes) + 2;
    std::vector<std::unique_ptr<PeerPair>> pairs;
    std::vector<std::unique_ptr<Receiver>> receivers;
    StartPairs(threads * perThread, pairs, receivers);
    constexpr int rounds = 30;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                TCP::WakeBatch batch;
                for (int k = 0; k < perThread; ++k)
                    pairs[t * perThread + k]->left->SendObject(textChannel, StringA(std::to_string(round).c_str()), 0);
            }
        });
    for (std::thread& s : senders)
        s.join();
    std::vector<std::string> expected;
    for (int round = 0; round < rounds; ++round)
        expected.push_back(std::to_string(round));
    for (int i = 0; i < threads * perThread; ++i) {
        ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pairs[i]->rightEnd).size() == expected.size(); }, 10000))
            << "peer " << i;
        EXPECT_EQ(Objects(pairs[i]->rightEnd), expected) << "peer " << i;
    }
}

TEST(FrameArena, AFrameIsTheHeaderAndSerialFormAndFollowsTheLastInItsBlock)
{
    TCP::FrameArena arena;
    const TCP::SharedFrame a = arena.Frame(textChannel, StringA("abc"));
    const TCP::SharedFrame b = arena.Frame(wordChannel, StringA("de"));
    ASSERT_EQ(a.size, 8u + 3u);
    const TCP::PackageHeader h = TCP::DecodeHeader(a.data);
    EXPECT_EQ(h.channel, textChannel);
    EXPECT_EQ(h.size, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.Payload()), a.PayloadSize()), "abc");
    EXPECT_EQ(b.owner, a.owner);
    EXPECT_EQ(b.data, a.data + a.size);
    // a large form gets a block of its own, and the small ones go on where they were
    const TCP::SharedFrame large = arena.Frame(textChannel, StringA(std::string(TCP::FrameArena::blockSize, 'x').c_str()));
    EXPECT_NE(large.owner, a.owner);
    EXPECT_EQ(arena.Frame(textChannel, StringA("f")).data, b.data + b.size);
}

TEST(FrameArena, ABlockEveryOwnerLetGoIsFilledAgainAndOneStillHeldKeepsItsBytes)
{
    // Frames of about 1 KB fill many blocks, each let go as soon as it is framed: the blocks
    // come back to be filled again, while the first one, which a frame still holds, is never
    // written again.
    TCP::FrameArena arena;
    const TCP::SharedFrame held = arena.Frame(textChannel, StringA(std::string(1000, 'h').c_str()));
    const std::vector<unsigned char> heldBytes(held.data, held.data + held.size);
    std::set<const void*> blocks;
    for (int m = 0; m < 400; ++m) {
        const std::string text(1000, static_cast<char>('a' + m % 26));
        const TCP::SharedFrame f = arena.Frame(wordChannel, StringA(text.c_str()));
        blocks.insert(f.owner.get());
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(f.Payload()), f.PayloadSize()), text) << m;
        ASSERT_EQ(TCP::DecodeHeader(f.data).channel, wordChannel);
    }
    EXPECT_GE(400u * 1008u / TCP::FrameArena::blockSize, 6u); // the frames fill six blocks and more
    // The held block, and two filled in turn: a new block is taken before the full one goes.
    EXPECT_LE(blocks.size(), 3u);
    EXPECT_EQ(std::vector<unsigned char>(held.data, held.data + held.size), heldBytes);
}

TEST(FrameArena, FramesSharedByManyPeersArriveInOrderBesideTheirOwnPackagesAfterTheArenaHasGone)
{
    // Each peer gets the shared frames (small ones filling several blocks, large ones alone)
    // with packages of its own between them; the arena is gone before the batch ends, so the
    // queues alone keep the blocks alive. Each peer passes the defer limit on the way and its
    // writer sends what it has by then, so the block looked at is the last one, which none of
    // them had sent when the arena went.
    constexpr int peers = 3;
    std::vector<std::unique_ptr<PeerPair>> pairs;
    std::vector<std::unique_ptr<Receiver>> receivers;
    StartPairs(peers, pairs, receivers);
    std::vector<std::vector<std::string>> sent(peers);
    std::weak_ptr<const void> lastBlock;
    {
        TCP::WakeBatch batch;
        {
            TCP::FrameArena arena;
            for (int m = 0; m < 400; ++m) {
                const std::size_t n = m % 97 == 0 ? TCP::FrameArena::blockSize : static_cast<std::size_t>(m * 13 % 700);
                const std::string text(n, static_cast<char>('a' + m % 26));
                const TCP::SharedFrame frame = arena.Frame(textChannel, StringA(text.c_str(), text.size()));
                if (m == 399)
                    lastBlock = frame.owner;
                for (int i = 0; i < peers; ++i) {
                    if ((m + i) % 5 == 0) {
                        const std::string own = "own " + std::to_string(i) + "/" + std::to_string(m);
                        ASSERT_TRUE(pairs[i]->left->SendObject(textChannel, StringA(own.c_str()), 0));
                        sent[i].push_back(own);
                    }
                    if (i == 1 && m % 3 == 0)
                        continue; // not every peer gets every frame
                    ASSERT_TRUE(pairs[i]->left->writer.WriteFrame(frame));
                    sent[i].push_back(text);
                }
            }
        }
        EXPECT_FALSE(lastBlock.expired()); // the queues hold it
    }
    for (int i = 0; i < peers; ++i) {
        ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pairs[i]->rightEnd).size() == sent[i].size(); }, 10000));
        EXPECT_TRUE(Objects(pairs[i]->rightEnd) == sent[i]) << "peer " << i;
    }
    for (int i = 0; i < peers; ++i)
        EXPECT_TRUE(pairs[i]->left->writer.Flush(5000));
    EXPECT_TRUE(NetTest::WaitFor([&] { return lastBlock.expired(); })); // sent blocks are let go
}

TEST(FrameArena, FramesLoggedForManyWritersArriveInOrderBesideWhatEachGetsAlone)
{
    // Each message goes to each peer one way, by a rule of (message, peer): logged for a set of
    // fan-out slots, handed to the writer as a frame, sent as an own package and then logged,
    // or not at all. Runs of messages for the same set grow while no writer took them, and the
    // peers that get own packages between them take the runs early; large messages pass the
    // defer limit on the way, and one peer is flushed in the middle of the batch.
    enum Way { logged, frame, ownThenLogged, none };
    const auto wayOf = [](int m, int i) {
        const int runs[3] = {m / 7, m / 5 + 1, m / 11 + 2}; // runs of several messages alike
        switch ((runs[i] * 7 + i) % 6) {
        case 0: return frame;
        case 1: return ownThenLogged;
        case 2: return none;
        default: return logged;
        }
    };
    constexpr int peers = 3;
    std::vector<std::unique_ptr<PeerPair>> pairs;
    std::vector<std::unique_ptr<Receiver>> receivers;
    StartPairs(peers, pairs, receivers);
    std::vector<std::vector<std::string>> sent(peers);
    {
        TCP::WakeBatch batch;
        TCP::FrameArena arena;
        std::uint32_t slots[peers];
        for (int i = 0; i < peers; ++i) {
            slots[i] = batch.FanOutSlot(*pairs[i]->left);
            ASSERT_NE(slots[i], TCP::WakeBatch::noSlot);
            EXPECT_EQ(batch.FanOutSlot(*pairs[i]->left), slots[i]); // once per stretch
        }
        for (int m = 0; m < 600; ++m) {
            const std::size_t n = m % 150 == 149 ? TCP::FrameArena::blockSize : static_cast<std::size_t>(m * 17 % 900);
            const std::string text(n, static_cast<char>('a' + m % 26));
            const TCP::SharedFrame shared = arena.Frame(textChannel, StringA(text.c_str(), text.size()));
            std::uint64_t set[TCP::WakeBatch::fanOutWords] = {};
            std::vector<int> later;
            for (int i = 0; i < peers; ++i) {
                const Way way = wayOf(m, i);
                if (way == frame) {
                    ASSERT_TRUE(pairs[i]->left->writer.WriteFrame(shared));
                    sent[i].push_back(text);
                    continue;
                }
                if (way == ownThenLogged) {
                    const std::string own = "own " + std::to_string(i) + "/" + std::to_string(m);
                    ASSERT_TRUE(pairs[i]->left->SendObject(textChannel, StringA(own.c_str()), 0));
                    sent[i].push_back(own);
                }
                if (way != none) {
                    set[slots[i] / 64] |= std::uint64_t{1} << (slots[i] % 64);
                    later.push_back(i);
                }
            }
            batch.FanOut(shared, set);
            for (const int i : later)
                sent[i].push_back(text);
            if (m == 300) {
                EXPECT_TRUE(pairs[1]->left->writer.Flush(5000)); // what was logged for it goes first
                ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pairs[1]->rightEnd).size() == sent[1].size(); }, 10000));
            }
        }
    }
    for (int i = 0; i < peers; ++i) {
        ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pairs[i]->rightEnd).size() >= sent[i].size(); }, 10000));
        EXPECT_TRUE(pairs[i]->left->writer.Flush(5000));
        EXPECT_TRUE(Objects(pairs[i]->rightEnd) == sent[i]) << "peer " << i;
    }
}

TEST(FrameArena, FramesABatchHoldsKeepTheirPlaceBesideTheThreadsOwnPackagesAndARestartDropsThem)
{
    PeerPair pair(false);
    Receiver receiver(pair);
    pair.Start();
    TCP::PeerWriter& writer = pair.left->writer;
    std::vector<std::string> sent;
    TCP::FrameArena arena;
    auto frame = [&](const std::string& text, bool arrives = true) {
        if (arrives)
            sent.push_back(text);
        return writer.WriteFrame(arena.Frame(textChannel, StringA(text.c_str(), text.size())));
    };
    {
        TCP::WakeBatch batch;
        ASSERT_TRUE(frame("f1"));
        ASSERT_TRUE(frame("f2"));
        EXPECT_TRUE(writer.Flush(5000)); // held frames are sent by a flush inside the batch
        ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == sent.size(); }));
        EXPECT_EQ(Objects(pair.rightEnd), sent);
        ASSERT_TRUE(frame("f3"));
        ASSERT_TRUE(pair.left->SendObject(textChannel, StringA("own"), 0));
        sent.push_back("own");
        ASSERT_TRUE(frame("f4"));
        EXPECT_TRUE(writer.Flush(5000));
        ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == sent.size(); }));
        EXPECT_EQ(Objects(pair.rightEnd), sent);

        // frames held past the defer limit go before the batch ends
        const std::string large(1000, 'x');
        const int beyond = static_cast<int>(TCP::PeerWriter::deferLimit / (large.size() + 8)) + 2;
        for (int i = 0; i < beyond; ++i)
            ASSERT_TRUE(frame(large));
        ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() > 5; }));
        EXPECT_TRUE(writer.Flush(5000));

        // frames held for a connection that ends go with it, not to the one after it
        ASSERT_TRUE(frame("lost", false));
        writer.Terminate();
        EXPECT_FALSE(frame("refused", false));
        writer.Restart(pair.left->GetSocketAccess());
        ASSERT_TRUE(frame("f5"));
    }
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() >= sent.size(); }));
    EXPECT_TRUE(writer.Flush(5000));
    EXPECT_EQ(Objects(pair.rightEnd), sent);
}

TEST(FrameArena, APeerThatDisconnectsWithFramesQueuedLetsThemGoAndTheOthersStillGetThem)
{
    PeerPair leaving(false), staying(false);
    Receiver leavingReceiver(leaving), stayingReceiver(staying);
    leaving.Start();
    staying.Start();
    std::weak_ptr<const void> block;
    std::vector<std::string> sent;
    {
        TCP::WakeBatch batch;
        TCP::FrameArena arena;
        for (int m = 0; m < 50; ++m) {
            const std::string text = "frame " + std::to_string(m);
            const TCP::SharedFrame frame = arena.Frame(textChannel, StringA(text.c_str()));
            block = frame.owner;
            ASSERT_TRUE(leaving.left->writer.WriteFrame(frame));
            ASSERT_TRUE(staying.left->writer.WriteFrame(frame));
            sent.push_back(text);
            if (m == 25) {
                leaving.left->Disconnect(); // its queue goes; the frames stay for the other peer
                EXPECT_FALSE(leaving.left->writer.WriteFrame(frame));
                break;
            }
        }
        for (int m = 26; m < 40; ++m) {
            const std::string text = "frame " + std::to_string(m);
            const TCP::SharedFrame frame = arena.Frame(textChannel, StringA(text.c_str()));
            EXPECT_FALSE(leaving.left->writer.WriteFrame(frame));
            ASSERT_TRUE(staying.left->writer.WriteFrame(frame));
            sent.push_back(text);
        }
    }
    ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(staying.rightEnd).size() == sent.size(); }));
    EXPECT_EQ(Objects(staying.rightEnd), sent);
    EXPECT_TRUE(staying.left->writer.Flush(5000));
    EXPECT_TRUE(NetTest::WaitFor([&] { return block.expired(); }));
}

namespace {

/// The ways a package reaches a writer's queue: copied, as a frame by reference, and as a
/// frame a wake batch holds.
enum class QueueWay { copied, frame, heldFrame };

} // namespace

TEST(Peer, APeerThatReadsNothingIsDroppedOnceItsQueuePassesTheLimit)
{
    constexpr std::uint64_t limit = 1 << 20;
    constexpr std::uint32_t size = 64 * 1024;
    const std::vector<unsigned char> body(size, 7);
    std::shared_ptr<unsigned char[]> block(new unsigned char[8 + size]);
    TCP::EncodeHeader(block.get(), wordChannel, size);
    std::memcpy(block.get() + 8, body.data(), size);
    const TCP::SharedFrame frame{block, block.get(), 8 + size};
    for (const QueueWay way : {QueueWay::copied, QueueWay::frame, QueueWay::heldFrame}) {
        SCOPED_TRACE(static_cast<int>(way));
        PeerPair stalled(false);
        stalled.rightEnd.maximumQueuedBytes = limit;
        int a = -1, b = -1;
        ASSERT_TRUE(Platform::CreateLocalSocketPair(a, b)); // a is never read
        NetTest::StartPeer(*stalled.right, b);
        TCP::PeerWriter& writer = stalled.right->writer;
        std::uint64_t accepted = 0;
        bool refused = false;
        {
            std::optional<TCP::WakeBatch> batch;
            if (way == QueueWay::heldFrame)
                batch.emplace();
            // 125 MB if nothing stopped them
            for (int i = 0; i < 2000 && !refused; ++i) {
                const bool queued = way == QueueWay::copied ? writer.WriteRaw(wordChannel, body.data(), size)
                                                            : writer.WriteFrame(frame);
                if (queued)
                    accepted += 8 + size;
                refused = !queued;
            }
        }
        EXPECT_TRUE(refused);
        // the limit, beside what the socket's buffers took before the writer blocked
        EXPECT_LT(accepted, limit + (8u << 20));
        ASSERT_TRUE(stalled.rightEnd.Await([&] { return stalled.rightEnd.Count("disconnect") == 1; }, 10000));
        EXPECT_EQ(stalled.rightEnd.Count("event"), 1u);
        EXPECT_EQ(stalled.rightEnd.Count("event", TCP::ConnectionLost), 1u);
        EXPECT_EQ(stalled.rightEnd.Count("disconnect", TCP::ConnectionLost), 1u);
        const std::string error = stalled.right->TakeError().c_str();
        EXPECT_NE(error.find("more than 1024 KB queued to send"), std::string::npos) << error;
        EXPECT_TRUE(writer.Overflowed());
        EXPECT_FALSE(writer.WriteRaw(wordChannel, body.data(), 4)); // nothing is queued any more
        Platform::CloseDescriptor(a);
    }
}

TEST(Peer, TransfersBelowTheQueueLimitArriveWholeWhenQueuedAtOnce)
{
    struct Case {
        std::uint64_t limit;
        int count;
        std::uint32_t size;
    };
    // a transfer just under a small limit, and the largest burst of the transport's own (100 bodies
    // of 1 MB queued together) under the default
    const Case cases[] = {{4u << 20, 60, 64 * 1024}, {TCP::PeerWriter::defaultQueueLimit, 100, 1u << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        PeerPair pair(false);
        Receiver receiver(pair);
        pair.leftEnd.maximumQueuedBytes = c.limit;
        pair.Start();
        std::vector<unsigned char> body(c.size, 1);
        std::vector<std::string> sent;
        for (int i = 0; i < c.count; ++i) {
            const std::uint32_t word = static_cast<std::uint32_t>(i);
            std::memcpy(body.data(), &word, 4);
            ASSERT_TRUE(pair.left->writer.WriteRaw(wordChannel, body.data(), body.size()));
            sent.push_back(std::to_string(i));
        }
        ASSERT_TRUE(NetTest::WaitFor([&] { return Objects(pair.rightEnd).size() == sent.size(); }, 60000));
        EXPECT_EQ(Objects(pair.rightEnd), sent);
        EXPECT_FALSE(pair.left->writer.Overflowed());
        EXPECT_EQ(pair.leftEnd.Count("event"), 0u);
    }
}

TEST(SocketAccess, GatheredSendsDeliverEveryPieceInOrderThroughShortSends)
{
    // far more pieces than one system call takes and more bytes than the socket buffers hold,
    // with empty pieces among them, through the default access and the one-by-one fallback
    struct OneByOne : TCP::DefaultSocketAccess {
        int SendPieces(const Piece* pieces, std::uint64_t count) override
        {
            return TCP::SocketAccess::SendPieces(pieces, count);
        }
    };
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "one by one" : "gathered");
        int a = -1, b = -1;
        ASSERT_TRUE(Platform::CreateLocalSocketPair(a, b));
        std::unique_ptr<TCP::DefaultSocketAccess> access(fallback ? new OneByOne : new TCP::DefaultSocketAccess);
        access->Set(a);
        std::vector<std::vector<unsigned char>> blocks;
        std::vector<TCP::SocketAccess::Piece> pieces;
        std::vector<unsigned char> expected;
        for (int i = 0; i < 300; ++i) {
            const std::size_t n = i % 7 == 0 ? 0 : static_cast<std::size_t>((i * 7919) % 40000);
            blocks.emplace_back(n);
            for (std::size_t k = 0; k < n; ++k)
                blocks.back()[k] = static_cast<unsigned char>(i + k);
        }
        for (const auto& block : blocks) {
            pieces.push_back({block.data(), block.size()});
            expected.insert(expected.end(), block.begin(), block.end());
        }
        std::vector<unsigned char> received;
        std::thread reader([&] {
            unsigned char buffer[4096];
            while (received.size() < expected.size()) {
                const std::int64_t n = Platform::ReceiveOnSocket(b, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                received.insert(received.end(), buffer, buffer + n);
            }
        });
        EXPECT_EQ(access->SendPieces(pieces.data(), pieces.size()), 1);
        reader.join();
        EXPECT_TRUE(received == expected);
        Platform::FailSocketCall(Platform::SocketCall::Send, EPIPE, 1);
        EXPECT_LT(access->SendPieces(pieces.data(), pieces.size()), 0);
        Platform::FailSocketCall(Platform::SocketCall::Send, 0, 0);
        access->Close();
        Platform::CloseDescriptor(b);
    }
}
