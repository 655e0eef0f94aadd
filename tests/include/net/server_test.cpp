// Tests of the TCP server on loopback: start and end of the service, broadcasts, failing clients,
// ending the service from a handler, and the failures of each start-up step.
#include "include/net/server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/net/client.h"
#include "platform/socket.h"
#include "tests/include/net/endpoint_support.h"

using NetTest::EventLog;
using NetTest::Loopback;

using NetTest::textChannel;

namespace {

/// A client with a text channel whose handler counts what arrives.
struct TextClient {
    EventLog log; // outlives the client, whose teardown still reports
    TCP::Client client;
    // Raised only after the text is stored, so a test that has seen the count rise also finds that
    // text in Texts().
    std::atomic<int> received{0};
    std::mutex lock;
    std::vector<std::string> texts;
    // Declared after the lock and the texts its handler uses, so the handler never outlives them.
    TCP::Channel<StringA, 0, textChannel> channel{[this](StringA* s) {
        std::lock_guard<std::mutex> g(lock);
        texts.push_back(s->c_str());
        ++received;
    }};
    TextClient()
    {
        // The log is attached and the channel installed before any test calls Connect, so the
        // first event and the first text already find their handlers.
        log.Attach(client);
        client.InstallChannel(channel);
    }
    // Disconnects in the destructor body, while all members still exist. Left to member
    // destruction, the channel and the texts would go first, being declared after the client,
    // while the client was still connected.
    ~TextClient() { client.Disconnect(); }
    // Returns a copy taken under the lock, so a test can compare it while the handler goes on
    // adding texts.
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> g(lock);
        return texts;
    }
};

/// A started server on a port the system chose, with its recorded handlers.
struct Service {
    EventLog log; // outlives the server, whose teardown still reports
    TCP::Server server;
    std::uint16_t port = 0;
    // With queued set, the server does not call its handlers immediately. The mode and the log are
    // in place before the start, so the first connection is already handled under both.
    explicit Service(bool queued = false)
    {
        log.Attach(server);
        server.immediate = !queued;
        // Port 0 lets the system choose, and the chosen number comes back through the last
        // argument. A failed start is recorded as a test failure, but the constructor still
        // completes.
        EXPECT_TRUE(server.StartService(0, 0, true, &port));
    }
    ~Service() { server.EndService(); }
    /// The server's peer of the i-th accepted client.
    std::shared_ptr<TCP::Peer> Client(std::uint64_t i)
    {
        // Stays null when fewer than i + 1 clients are listed. The pointer is copied under the
        // read lock, so the peer stays alive for the caller even if the server erases it right
        // afterwards.
        std::shared_ptr<TCP::Peer> p;
        server.clientMutex.BeginRead();
        if (i < server.clients.Count())
            p = server.clients[i];
        server.clientMutex.EndRead();
        return p;
    }
};

} // namespace

TEST(Server, PortZeroReportsTheBoundPortAndBothEndsSeeTheConnection)
{
    // Runs the same checks with immediate and with queued handlers, each time on a fresh service.
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "immediate");
        Service service(queued);
        ASSERT_NE(service.port, 0);
        EXPECT_TRUE(service.server.IsOnline());
        TextClient c;
        ASSERT_TRUE(c.client.Connect(Loopback(service.port)));
        // The server side reports the connection independently of the client's Connect, so it is
        // awaited. The client's own event is then expected without a further wait.
        ASSERT_TRUE(service.log.Await([&] { return service.log.Count("event", TCP::ConnectionEstablished) == 1; }));
        EXPECT_EQ(c.log.Count("event", TCP::ConnectionEstablished), 1u);
        EXPECT_EQ(service.server.CountClients(), 1u);
        const std::shared_ptr<TCP::Peer> accepted = service.Client(0);
        ASSERT_TRUE(accepted);
        // The first recorded event must carry the accepted peer, not the server's own localPeer.
        EXPECT_EQ(service.log.Snapshot()[0].peer, accepted.get());
        EXPECT_EQ(service.server.GetSharedPointerOfClient(accepted.get()), accepted);
        // The connecting end is a peer too, but not one of the server's list, so the lookup yields
        // null.
        EXPECT_EQ(service.server.GetSharedPointerOfClient(&c.client), nullptr);
        EXPECT_TRUE(accepted->IsLocal());
        EXPECT_STREQ(service.server.TakeError().c_str(), "");
    }
}

TEST(Server, ASecondStartWhileOnlineIsRefused)
{
    Service service;
    std::uint16_t other = 0;
    EXPECT_FALSE(service.server.StartService(0, 0, true, &other));
    // A refused start leaves the caller's port variable untouched.
    EXPECT_EQ(other, 0);
    EXPECT_STREQ(service.server.TakeError().c_str(), "connection already active");
    EXPECT_TRUE(service.server.IsOnline());
}

TEST(Server, TheSamePortIsServedAgainRightAfterTheServiceEnded)
{
    Service service;
    const std::uint16_t port = service.port;
    {
        TextClient c;
        ASSERT_TRUE(c.client.Connect(Loopback(port)));
        ASSERT_TRUE(service.log.Await([&] { return service.server.CountClients() == 1; }));
        // Ends the service with a client still connected, so the test covers both the client
        // noticing the closing and the port being usable again straight away.
        service.server.EndService();
        ASSERT_TRUE(c.log.Await([&] { return c.log.Count("event", TCP::ConnectionClosed) == 1; }));
    }
    EXPECT_FALSE(service.server.IsOnline());
    EXPECT_EQ(service.server.CountClients(), 0u);
    // Together with the total of one checked below, this shows that ending the service reports one
    // closing, for localPeer, and no separate one for the accepted client.
    EXPECT_EQ(service.log.Count("event", TCP::ConnectionClosed, &service.server.localPeer), 1u);
    service.server.EndService(); // a second end does nothing
    EXPECT_EQ(service.log.Count("event", TCP::ConnectionClosed), 1u);

    std::uint16_t again = 0;
    // Asks for the earlier port by number instead of 0, so a port still held by the ended service
    // would make the start fail here.
    ASSERT_TRUE(service.server.StartService(port, 0, true, &again)) << service.server.TakeError().c_str();
    EXPECT_EQ(again, port);
    EXPECT_EQ(service.server.Port(), port);
    TextClient c;
    EXPECT_TRUE(c.client.Connect(Loopback(port)));
}

TEST(Server, ABroadcastReachesOnlyTheQualifiedClients)
{
    Service service;
    std::vector<std::unique_ptr<TextClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TextClient>());
        ASSERT_TRUE(clients.back()->client.Connect(Loopback(service.port)));
        // Waiting after each connection fixes the list order, so index i below is the client just
        // made.
        ASSERT_TRUE(NetTest::WaitFor([&] { return service.server.CountClients() == static_cast<std::uint64_t>(i + 1); }));
        service.Client(i)->userLevel = static_cast<std::uint32_t>(i); // levels 0, 1, 2 in connection order
    }
    // The last argument is the lowest user level that receives the text: with levels 0, 1 and 2,
    // only the third client qualifies.
    EXPECT_TRUE(service.server.SendObject(textChannel, StringA("for level 2"), 2));
    // The peer given here is left out. Level 0 admits everyone else, so the second and third
    // clients get the text.
    EXPECT_TRUE(service.server.SendObject(textChannel, service.Client(0).get(), StringA("not for the first"), 0));
    // Sent last as a marker. Texts arrive in sending order, so a client holding this one already
    // has everything else meant for it, and the exact comparisons below also prove what was not
    // delivered.
    EXPECT_TRUE(service.server.SendObject(textChannel, StringA("for all"), 0));
    for (auto& c : clients)
        ASSERT_TRUE(NetTest::WaitFor([&] { return !c->Texts().empty() && c->Texts().back() == "for all"; }));
    EXPECT_EQ(clients[0]->Texts(), std::vector<std::string>{"for all"});
    EXPECT_EQ(clients[1]->Texts(), (std::vector<std::string>{"not for the first", "for all"}));
    EXPECT_EQ(clients[2]->Texts(), (std::vector<std::string>{"for level 2", "not for the first", "for all"}));
}

TEST(Server, LargeBroadcastsShareOneFormAndArriveWholeInOrder)
{
    // above the gather limit every client's queue refers to the one serial form
    Service service;
    std::vector<std::unique_ptr<TextClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TextClient>());
        ASSERT_TRUE(clients.back()->client.Connect(Loopback(service.port)));
    }
    ASSERT_TRUE(NetTest::WaitFor([&] { return service.server.CountClients() == 3; }));
    std::vector<std::string> sent;
    // Mixes sizes so that a short text travels between two long ones. A short one overtaking a
    // long one would show up as a wrong order.
    for (const std::size_t n : {std::size_t{100000}, std::size_t{5}, std::size_t{TCP::PeerWriter::gatherLimit + 1}}) {
        // The letter comes from the count before the insertion: 100000 times 'a', then 5 times
        // 'b', then 'c'. Mixed or cut texts therefore differ from what was sent.
        sent.emplace_back(n, static_cast<char>('a' + sent.size()));
        EXPECT_TRUE(service.server.SendObject(textChannel, StringA(sent.back().c_str(), n), 0));
    }
    // a ready serial form of a string is its characters
    sent.emplace_back(70000, 'z');
    Array<unsigned char> form(sent.back().size());
    std::memcpy(form.pointer(), sent.back().data(), sent.back().size());
    // The receiver's ordinary text channel must decode this ready form like any other text, so it
    // is compared as the fourth entry.
    service.server.SendSerializedObject(textChannel, form, 0);
    for (auto& c : clients) {
        ASSERT_TRUE(NetTest::WaitFor([&] { return c->Texts().size() == sent.size(); }, 10000));
        // Compared as a plain truth value, so a mismatch does not print the very long texts.
        EXPECT_TRUE(c->Texts() == sent);
    }
}

TEST(Server, AClientWhoseWriterStoppedIsErasedOnTheNextSend)
{
    Service service;
    std::vector<std::unique_ptr<TextClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TextClient>());
        ASSERT_TRUE(clients.back()->client.Connect(Loopback(service.port)));
    }
    ASSERT_TRUE(NetTest::WaitFor([&] { return service.server.CountClients() == 3; }));
    // This shared pointer keeps the peer alive after the server has erased it, so the checks on it
    // below remain valid.
    const std::shared_ptr<TCP::Peer> stopped = service.Client(1);
    // Stops only the writer. The peer is still listed until a send comes across it.
    stopped->writer.Terminate();
    // The send succeeds as a whole although one of the three clients is dropped during it.
    EXPECT_TRUE(service.server.SendObject(textChannel, StringA("after"), 0));
    // Checked without waiting: the erasure happens within the send itself.
    EXPECT_EQ(service.server.CountClients(), 2u);
    EXPECT_EQ(service.server.GetSharedPointerOfClient(stopped.get()), nullptr);
    EXPECT_TRUE(stopped->dropped);
    EXPECT_EQ(service.log.Count("event", TCP::ConnectionClosed, stopped.get()), 1u);
    for (int i : {0, 2})
        ASSERT_TRUE(NetTest::WaitFor([&] { return clients[i]->received == 1; }));
    // the erased client's connection was closed, so its own end notices
    ASSERT_TRUE(clients[1]->log.Await([&] { return clients[1]->log.Count("event", TCP::ConnectionClosed) == 1; }));
    EXPECT_EQ(clients[1]->received.load(), 0);
}

TEST(Server, AClientThatStopsReadingIsDroppedOnceItsQueuePassesTheLimitAndTheOthersKeepTheirs)
{
    Service service;
    // 1048576 bytes. Counting the text alone, 17 texts of 60000 characters fit (1020000) and the
    // 18th passes the limit. More sends than that can be needed, because the system's socket
    // buffers take up data first.
    service.server.maximumQueuedBytes = 1 << 20;
    TextClient reading;
    ASSERT_TRUE(reading.client.Connect(Loopback(service.port)));
    ASSERT_TRUE(NetTest::WaitFor([&] { return service.server.CountClients() == 1; }));
    const int stalled = Platform::CreateStreamSocket(Platform::addressFamilyIPv4); // never reads
    unsigned char address[Platform::addressCapacity];
    // The loopback address built for listening on this port serves equally well as the target to
    // connect to.
    const int length = Platform::MakeListenAddress(Platform::addressFamilyIPv4, true, service.port, address);
    ASSERT_TRUE(Platform::ConnectSocket(stalled, address, length));
    ASSERT_TRUE(NetTest::WaitFor([&] { return service.server.CountClients() == 2; }));
    // The reading client was awaited first, so index 1 is the stalled one. Holding the pointer
    // keeps its address valid for the event counts after the drop.
    const std::shared_ptr<TCP::Peer> stalledPeer = service.Client(1);
    const std::string text(60000, 'x');
    int sent = 0;
    // 120 MB if nothing stopped them; each waits for the reading client, which stays below the limit
    while (sent < 2000 && service.server.CountClients() == 2) {
        EXPECT_TRUE(service.server.SendObject(textChannel, StringA(text.c_str(), text.size()), 0));
        ++sent;
        ASSERT_TRUE(NetTest::WaitFor([&] { return reading.received.load() == sent; }, 10000));
    }
    ASSERT_TRUE(NetTest::WaitFor([&] { return service.server.CountClients() == 1; }, 10000));
    // Shows that the loop ended because the client was dropped, not because the texts ran out.
    EXPECT_LT(sent, 2000);
    EXPECT_NE(service.Client(0), stalledPeer);
    // A send that found the writer stopped erases the peer at once, while the peer's reader,
    // which closed it and still joins its writer, reports the loss: it may come a moment later.
    EXPECT_TRUE(service.log.Await([&] { return service.log.Count("event", TCP::ConnectionLost, stalledPeer.get()) > 0; }));
    // The wait above accepts any number of reports, while this demands exactly one.
    EXPECT_EQ(service.log.Count("event", TCP::ConnectionLost, stalledPeer.get()), 1u);
    EXPECT_TRUE(service.server.SendObject(textChannel, StringA("after"), 0));
    ASSERT_TRUE(NetTest::WaitFor([&] { return reading.received.load() == sent + 1; }));
    EXPECT_EQ(reading.Texts().back(), "after");
    Platform::CloseSocket(stalled);
}

TEST(Server, AClientThatLeavesIsRemovedFromTheList)
{
    Service service(true);
    TextClient c;
    ASSERT_TRUE(c.client.Connect(Loopback(service.port)));
    ASSERT_TRUE(service.log.Await([&] { return service.server.CountClients() == 1; }));
    const TCP::Peer* accepted = service.Client(0).get();
    c.client.Disconnect();
    ASSERT_TRUE(service.log.Await([&] { return service.log.Count("event", TCP::ConnectionClosed) == 1; }));
    // the handler hears of the closing before the peer is taken off the list, so wait for both
    EXPECT_TRUE(NetTest::WaitFor([&] { return service.server.CountClients() == 0; }));
    EXPECT_EQ(service.log.Count("event", TCP::ConnectionClosed, const_cast<TCP::Peer*>(accepted)), 1u);
}

TEST(Server, EndServiceFromAHandlerTakesEffectAfterIt)
{
    Service service(true);
    bool onlineInHandler = false;
    int endings = 0;
    // Replaces the handler the log had attached, so it has to record the events itself for the
    // counts below to work.
    service.server.eventHandler = [&](std::uint32_t e, TCP::Peer* p) {
        service.log.Add({"event", e, 0, p, {}});
        // The counter is raised only for an established connection, and only the first one ends
        // the service.
        if (e == TCP::ConnectionEstablished && endings++ == 0) {
            service.server.EndService();
            // Still online here: called from a handler of the running Resolve, the end is put off
            // until the handler has returned.
            onlineInHandler = service.server.IsOnline();
        }
    };
    TextClient c;
    ASSERT_TRUE(c.client.Connect(Loopback(service.port)));
    ASSERT_TRUE(service.log.Await([&] { return service.log.Count("event", TCP::ConnectionEstablished) == 1; }));
    EXPECT_TRUE(onlineInHandler);
    EXPECT_FALSE(service.server.IsOnline());
    EXPECT_FALSE(service.server.IsResolving());
    ASSERT_TRUE(service.log.Await([&] { return service.log.Count("event", TCP::ConnectionClosed) == 1; }));
    // The closing of the service itself is the last thing reported.
    EXPECT_EQ(service.log.Snapshot().back().peer, &service.server.localPeer);
}

TEST(Server, EndServiceFromAnotherThreadWhileTheOwnerResolvesIsNotDeferred)
{
    // only a handler of the running Resolve defers the end; any other thread ends it at once
    Service service(true);
    // Set after onlineAfterwards has been written, so once the test sees true it can read that
    // plain bool without a race.
    std::atomic<bool> endedElsewhere{false};
    bool onlineAfterwards = true;
    service.server.eventHandler = [&](std::uint32_t e, TCP::Peer* p) {
        service.log.Add({"event", e, 0, p, {}});
        if (e != TCP::ConnectionEstablished)
            return;
        // The same call made directly in this handler would be deferred, so it needs a thread of
        // its own.
        std::thread other([&] {
            service.server.EndService();
            onlineAfterwards = service.server.IsOnline();
            endedElsewhere = true;
        });
        // Joining inside the handler also shows that EndService does not wait for the running
        // handler; if it did, the two threads would block each other.
        other.join();
    };
    TextClient c;
    ASSERT_TRUE(c.client.Connect(Loopback(service.port)));
    ASSERT_TRUE(service.log.Await([&] { return endedElsewhere.load(); }));
    EXPECT_FALSE(onlineAfterwards);
    EXPECT_EQ(service.server.CountClients(), 0u);
}

TEST(Server, FailOnAListeningServerReportsTheLossAndKeepsItsText)
{
    Service service;
    Platform::FailSocketCall(Platform::SocketCall::Create, EMFILE, 1);
    Platform::CreateStreamSocket(Platform::addressFamilyIPv4); // leaves WSAEMFILE as this thread's last error
    // Called on the thread that holds the error, because the name in brackets is taken from that
    // thread's last socket error.
    service.server.Fail(StringA("given up"));
    EXPECT_FALSE(service.server.IsOnline());
    EXPECT_EQ(service.log.Count("event", TCP::ConnectionLost, &service.server.localPeer), 1u);
    EXPECT_EQ(service.log.Count("event", TCP::ConnectionClosed), 0u);
    EXPECT_STREQ(service.server.TakeError().c_str(), "given up (WSAEMFILE)");
    service.server.Fail(StringA("again")); // offline and shutting down: nothing changes
    // Empty because TakeError above already removed the first text and the second Fail stored
    // none.
    EXPECT_STREQ(service.server.TakeError().c_str(), "");
    EXPECT_EQ(service.log.Count("event"), 1u);
}

TEST(Server, EachStartUpStepReportsItsFailure)
{
    // Each row makes one step fail, in start-up order. For example, a failing Bind comes after the
    // socket was made, so it yields one ConnectionLost, while a failing Create yields no event.
    const struct {
        Platform::SocketCall call;
        int error;
        const char* text;
        std::size_t lostEvents; ///< ConnectionLost once a socket had been made
    } cases[] = {
        {Platform::SocketCall::Create, EMFILE, "socket creation failed (WSAEMFILE)", 0},
        {Platform::SocketCall::Bind, EADDRINUSE, "socket bind failed (WSAEADDRINUSE)", 1},
        {Platform::SocketCall::Listen, EADDRINUSE, "socket listen failed (WSAEADDRINUSE)", 1},
        {Platform::SocketCall::LocalAddress, ENOBUFS, "Unable to fetch sock-name on new socket (WSAENOBUFS)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EventLog log; // outlives the server, whose teardown still reports
        TCP::Server server;
        log.Attach(server);
        Platform::FailSocketCall(c.call, c.error, 1);
        std::uint16_t port = 0;
        EXPECT_FALSE(server.StartService(0, 0, true, &port));
        // Resets the planned failure, so that one not used up cannot hit the second start below.
        Platform::FailSocketCall(c.call, 0, 0);
        EXPECT_STREQ(server.TakeError().c_str(), c.text);
        EXPECT_EQ(log.Count("event", TCP::ConnectionLost), c.lostEvents);
        // Equal to the count of losses, so the failed start reported no other kind of event.
        EXPECT_EQ(log.Count("event"), c.lostEvents);
        EXPECT_FALSE(server.IsOnline());
        EXPECT_TRUE(server.StartService(0, 0, true, &port)); // the next start works
    }
    TCP::Server server;
    EXPECT_FALSE(server.StartService(0, 7, true, nullptr)); // no such IP version
    // Only the beginning is compared, which leaves the error name in the brackets open.
    EXPECT_EQ(std::string(server.TakeError().c_str()).rfind("socket creation failed (", 0), 0u);
}

TEST(Server, AFailedAcceptEndsTheServiceWhichCanStartAgain)
{
    EventLog log; // outlives the server, whose teardown still reports
    TCP::Server server;
    log.Attach(server);
    // Planned before the start, since accepting may begin as soon as the service runs.
    // StartService itself still succeeds, and no client is needed for the failure to appear.
    Platform::FailSocketCall(Platform::SocketCall::Accept, EMFILE, 1);
    std::uint16_t port = 0;
    ASSERT_TRUE(server.StartService(0, 0, true, &port));
    ASSERT_TRUE(NetTest::WaitFor([&] { return log.Count("event", TCP::ConnectionLost) == 1; }));
    // The loss can be reported before the service has fully wound down, so the end is awaited
    // separately before starting again.
    ASSERT_TRUE(NetTest::WaitFor([&] { return server.IsFinished(); }));
    EXPECT_FALSE(server.IsOnline());
    EXPECT_STREQ(server.TakeError().c_str(), "accept() call failed (WSAEMFILE)");
    ASSERT_TRUE(server.StartService(port, 0, true, &port));
    TextClient c;
    EXPECT_TRUE(c.client.Connect(Loopback(port)));
}

TEST(Server, SendsRacingTheEndOfTheServiceNeverEndTheProcess)
{
    // a send that finds a stopped writer may meet the list locked down by EndService
    for (int round = 0; round < 10; ++round) {
        Service service;
        std::vector<std::unique_ptr<TextClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<TextClient>());
            ASSERT_TRUE(clients.back()->client.Connect(Loopback(service.port)));
        }
        ASSERT_TRUE(NetTest::WaitFor([&] { return service.server.CountClients() == 4; }));
        // With all four writers stopped, the sends try to erase clients just as EndService is
        // clearing the same list.
        for (int i = 0; i < 4; ++i)
            service.Client(i)->writer.Terminate();
        // The results of the sends are ignored, since they depend on how far EndService has got.
        std::thread sender([&] {
            for (int i = 0; i < 50; ++i)
                service.server.SendObject(textChannel, StringA("x"), 0);
        });
        service.server.EndService();
        sender.join();
        // The list must be empty whichever thread removed the clients.
        EXPECT_EQ(service.server.CountClients(), 0u);
    }
}

TEST(Server, IPv6LoopbackWhenTheMachineHasIt)
{
    // a machine without ::1 cannot run this path
    const int probe = Platform::CreateStreamSocket(Platform::addressFamilyIPv6);
    unsigned char address[Platform::addressCapacity];
    const int length = Platform::MakeListenAddress(Platform::addressFamilyIPv6, true, 0, address);
    const bool available = probe != Platform::invalidSocket && Platform::BindSocket(probe, address, length);
    Platform::CloseSocket(probe);
    if (!available)
        GTEST_SKIP() << "::1 cannot be bound here";
    TCP::Server server;
    std::uint16_t port = 0;
    // The second argument selects the IP version: 1 for IPv6 here, 0 for IPv4 in the other tests.
    ASSERT_TRUE(server.StartService(0, 1, true, &port));
    // "host:port" texts cannot carry an IPv6 literal, so a plain socket connects
    const int s = Platform::CreateStreamSocket(Platform::addressFamilyIPv6);
    const int to = Platform::MakeNumericAddress("::1", port, address);
    ASSERT_TRUE(Platform::ConnectSocket(s, address, to));
    ASSERT_TRUE(NetTest::WaitFor([&] { return server.CountClients() == 1; }));
    // Reads the list directly, so it needs the read lock. The checks inside are EXPECT, not
    // ASSERT, because an ASSERT would return from the test with the lock still held.
    server.clientMutex.BeginRead();
    EXPECT_TRUE(server.clients[0]->IsLocal());
    // Only the beginning is compared, because the client's own port after the colon is chosen by
    // the system.
    EXPECT_EQ(std::string(server.clients[0]->GetAddress(true).c_str()).rfind("localhost:", 0), 0u);
    server.clientMutex.EndRead();
    server.EndService();
    Platform::CloseSocket(s);
}
