// Tests of the TCP client on loopback: connecting, the failure texts of an attempt, and the
// events of Disconnect.
#include "include/net/client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <vector>

#include "include/net/network.h"
#include "include/net/server.h"
#include "platform/socket.h"
#include "tests/include/net/endpoint_support.h"

using NetTest::EventLog;
using NetTest::Loopback;

namespace {

/// A port nobody listens on: bound (so nobody else takes it meanwhile) but never listening.
struct ClosedPort {
    int socket = Platform::CreateStreamSocket(Platform::addressFamilyIPv4);
    std::uint16_t port = 0;
    ClosedPort()
    {
        unsigned char address[Platform::addressCapacity];
        // Port 0 lets the system choose a free port, which is read back from the bound socket
        // below.
        const int length = Platform::MakeListenAddress(Platform::addressFamilyIPv4, true, 0, address);
        // Fatal assertions return from the function and cannot be used in a constructor, so a
        // failure here is recorded and the code goes on.
        EXPECT_TRUE(Platform::BindSocket(socket, address, length));
        // It goes in as the capacity of the buffer, and its value after the call is used as the
        // length of the address.
        int n = sizeof address;
        EXPECT_TRUE(Platform::SocketLocalAddress(socket, address, &n));
        port = Platform::AddressPort(address, n);
    }
    // The port is reserved only while this object lives, so it has to outlast each attempt that
    // relies on it being closed.
    ~ClosedPort() { Platform::CloseSocket(socket); }
};

/// Connects and waits for the attempt's one outcome event.
std::uint32_t Outcome(TCP::Client& client, EventLog& log, const StringA& address)
{
    // The call does not wait for the result, which arrives through the log, so the log must be
    // attached to the client beforehand.
    client.ConnectAsync(address);
    EXPECT_TRUE(log.Await([&] { return log.Count("event") == 1; }));
    const std::vector<NetTest::Seen> seen = log.Snapshot();
    // If the wait ran out with nothing logged, 0 is returned and the log is not indexed.
    return seen.empty() ? 0 : seen[0].code;
}

} // namespace

TEST(Client, ConnectsAndNamesTheServerByItsAddress)
{
    TCP::Server server;
    std::uint16_t port = 0;
    // The service is started without a fixed port, and the one it got is written to port.
    ASSERT_TRUE(server.StartService(0, 0, true, &port));
    EventLog log; // outlives the client, whose teardown still reports
    TCP::Client client;
    log.Attach(client);
    const StringA address = StringA("localhost:") + StringA(static_cast<unsigned int>(port));
    ASSERT_TRUE(client.Connect(address));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_STREQ(client.GetAddress(true).c_str(), address.c_str());
    EXPECT_TRUE(client.IsLocal());
    // There is no wait here: the event must already have been delivered when Connect returns.
    EXPECT_EQ(log.Count("event", TCP::ConnectionEstablished), 1u);
    // the refused ::1 that "localhost" may name first is not reported once 127.0.0.1 answers
    EXPECT_STREQ(client.TakeError().c_str(), "");
    EXPECT_FALSE(client.IsAttempting());
}

TEST(Client, AnAttemptThatFailsSaysWhy)
{
    ClosedPort closed;
    // the expectation for the closed port is built from what the resolver returns for localhost
    const StringA portText(static_cast<unsigned int>(closed.port));
    std::vector<Platform::ResolvedAddress> list;
    ASSERT_TRUE(Platform::ResolveStreamAddresses("localhost", portText.c_str(), list));
    StringA tried;
    // The message names each address that was tried, in the resolver's order and joined by
    // slashes: for A and B it reads 'A/B' does not answer on port P.
    for (const Platform::ResolvedAddress& a : list) {
        if (tried.IsNotEmpty())
            tried.Append("/");
        tried += TCP::AddressToString(a.address, a.length, true);
    }
    // The first three rows fail on the text alone: no colon, a number above 65535, and nothing
    // after the colon. Only the last gets as far as connecting.
    const struct {
        StringA address;
        StringA text;
    } cases[] = {
        {StringA("localhost"), StringA("Missing port in address line 'localhost'")},
        {StringA("localhost:70000"), StringA("Failed to parse port number '70000'")},
        {StringA("localhost:"), StringA("Failed to parse port number ''")},
        {StringA("localhost:") + portText, StringA("'") + tried + "' does not answer on port " + portText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.c_str());
        EventLog log;
        TCP::Client client;
        log.Attach(client);
        EXPECT_EQ(Outcome(client, log, c.address), TCP::ConnectionFailed);
        EXPECT_STREQ(client.TakeError().c_str(), c.text.c_str());
        EXPECT_FALSE(client.IsConnected());
        // The blocking call must report the same failure by its result, and it shows that a failed
        // client accepts another attempt. It comes after the checks of the first attempt so that
        // it cannot disturb them.
        EXPECT_FALSE(client.Connect(c.address));
    }
}

TEST(Client, ANameTheResolverRefusesIsReported)
{
    EventLog log; // outlives the client, whose teardown still reports
    TCP::Client client;
    log.Attach(client);
    // The failure is injected, so the outcome does not depend on the machine's resolver, which
    // would normally know localhost.
    Platform::FailSocketCall(Platform::SocketCall::Resolve, EAI_NONAME, 1);
    EXPECT_EQ(Outcome(client, log, StringA("localhost:9")), TCP::ConnectionFailed);
    EXPECT_STREQ(client.TakeError().c_str(), "Unable to resolve address 'localhost'");
}

TEST(Client, ASocketThatCannotBeMadeFailsTheAttempt)
{
    EventLog log; // outlives the client, whose teardown still reports
    TCP::Client client;
    log.Attach(client);
    Platform::FailSocketCall(Platform::SocketCall::Create, EMFILE, 1);
    EXPECT_EQ(Outcome(client, log, StringA("127.0.0.1:9")), TCP::ConnectionFailed);
    // The error raised is the POSIX EMFILE, but the text uses the Winsock name, so messages read
    // alike on both platforms.
    EXPECT_STREQ(client.TakeError().c_str(), "Socket creation failed (WSAEMFILE)");
}

TEST(Client, DisconnectOfANeverConnectedClientReportsOneClose)
{
    for (const bool queued : {false, true}) {
        EventLog log;
        TCP::Client client;
        // With immediate set, the event is delivered during Disconnect; otherwise it waits for
        // Resolve. Both modes must end with the same single event.
        client.immediate = !queued;
        log.Attach(client);
        client.Disconnect();
        // In immediate mode this must find nothing left to deliver, or the close would be counted
        // twice.
        client.Resolve();
        EXPECT_EQ(log.Count("event"), 1u);
        EXPECT_EQ(log.Count("event", TCP::ConnectionClosed, &client), 1u);
    }
}

TEST(Client, DisconnectDropsTheQueuedEventsOfItsConnectionThenReportsTheClose)
{
    TCP::Server server;
    std::uint16_t port = 0;
    ASSERT_TRUE(server.StartService(0, 0, true, &port));
    EventLog log;
    TCP::Client client;
    client.immediate = false;
    log.Attach(client);
    ASSERT_TRUE(client.Connect(Loopback(port))); // ConnectionEstablished waits in the queue
    client.Disconnect();
    // Waiting for at least one event, not exactly one, lets the counts below expose a surplus
    // event.
    ASSERT_TRUE(log.Await([&] { return log.Count("event") >= 1; }));
    EXPECT_EQ(log.Count("event", TCP::ConnectionEstablished), 0u);
    EXPECT_EQ(log.Count("event", TCP::ConnectionClosed), 1u);
    EXPECT_FALSE(client.IsConnected());
    // the client can connect again
    ASSERT_TRUE(client.Connect(Loopback(port)));
    // The first connection's event was dropped and never logged, so a count of 1 can only come
    // from this second connection.
    ASSERT_TRUE(log.Await([&] { return log.Count("event", TCP::ConnectionEstablished) == 1; }));
}

TEST(Client, DisconnectFromAHandlerRunsAfterIt)
{
    TCP::Server server;
    std::uint16_t port = 0;
    ASSERT_TRUE(server.StartService(0, 0, true, &port));
    EventLog log;
    // It starts false and is set only in the handler, so a true value proves both that the handler
    // ran and that the connection was still up after Disconnect had been called there. It is
    // declared before the client because the handler refers to it.
    bool connectedInHandler = false;
    TCP::Client client;
    client.immediate = false;
    log.Attach(client);
    // This replaces the handler installed by Attach, so it has to come afterwards and must log the
    // events itself for the counts to work.
    client.eventHandler = [&](std::uint32_t e, TCP::Peer* p) {
        log.Add({"event", e, 0, p, {}});
        if (e == TCP::ConnectionEstablished) {
            client.Disconnect();
            connectedInHandler = client.IsConnected();
        }
    };
    ASSERT_TRUE(client.Connect(Loopback(port)));
    ASSERT_TRUE(log.Await([&] { return log.Count("event", TCP::ConnectionEstablished) == 1; }));
    EXPECT_TRUE(connectedInHandler);
    EXPECT_FALSE(client.IsConnected());
    ASSERT_TRUE(log.Await([&] { return log.Count("event", TCP::ConnectionClosed) == 1; }));
}

TEST(Client, ASecondConnectAsyncWhileAnAttemptRunsIsIgnored)
{
    TCP::Server server;
    std::uint16_t port = 0;
    ASSERT_TRUE(server.StartService(0, 0, true, &port));
    EventLog log; // outlives the client, whose teardown still reports
    // The handler holds a reference to this flag, so it is declared before the client and outlives
    // it.
    std::atomic<bool> release{false};
    TCP::Client client;
    log.Attach(client);
    // hold the attempt inside its event handler, so it is certainly still running
    client.eventHandler = [&](std::uint32_t e, TCP::Peer* p) {
        log.Add({"event", e, 0, p, {}});
        // The wait is bounded, so a test that fails before setting the flag does not hang.
        NetTest::WaitFor([&] { return release.load(); }, 3000);
    };
    client.ConnectAsync(Loopback(port));
    // Once the event is logged, the handler has been entered and is holding the attempt, so the
    // next call certainly meets a running one.
    ASSERT_TRUE(NetTest::WaitFor([&] { return log.Count("event") == 1; }));
    client.ConnectAsync(StringA("localhost")); // ignored: no "Missing port" failure follows
    // The flag must be set before the blocking Connect, which would otherwise wait on an attempt
    // that is still held.
    release = true;
    // This text has no port and would fail if it were parsed. The true result belongs to the
    // connection already being made to the server.
    EXPECT_TRUE(client.Connect(StringA("ignored as well")));
    EXPECT_EQ(log.Count("event"), 1u);
    EXPECT_EQ(log.Count("event", TCP::ConnectionEstablished), 1u);
}

TEST(Client, TheServerEndingTheConnectionIsSeenByTheClient)
{
    TCP::Server server;
    std::uint16_t port = 0;
    ASSERT_TRUE(server.StartService(0, 0, true, &port));
    EventLog log; // outlives the client, whose teardown still reports
    TCP::Client client;
    log.Attach(client);
    ASSERT_TRUE(client.Connect(Loopback(port)));
    // Connect can succeed on the client's side before the server has registered the connection.
    // Ending the service is only meaningful here once the server counts this client.
    ASSERT_TRUE(NetTest::WaitFor([&] { return server.CountClients() == 1; }));
    server.EndService();
    ASSERT_TRUE(log.Await([&] { return log.Count("event", TCP::ConnectionClosed) == 1; }));
    EXPECT_FALSE(client.IsConnected());
    // An orderly end by the other side is reported as a close, not as an error.
    EXPECT_STREQ(client.TakeError().c_str(), "");
}

/// Connects a client whose channel handler calls ConnectAsync on the client's own reader.
void ConnectAsyncFromTheReader()
{
    TCP::Server server;
    std::uint16_t port = 0;
    server.StartService(0, 0, true, &port);
    TCP::Client client;
    // The handler runs on the thread that reads from the connection. Starting an attempt from
    // there trips the check that the caller is not that same thread.
    TCP::Channel<StringA, 0, 1> channel{[&](StringA*) { client.ConnectAsync(StringA("localhost:1")); }};
    client.InstallChannel(channel);
    client.Connect(Loopback(port));
    // An object sent before the server knows the client would not reach it, and the handler would
    // never run.
    NetTest::WaitFor([&] { return server.CountClients() == 1; });
    server.SendObject(1, StringA("go"), 0);
    // The condition is never true, so this only keeps the process alive while the reader thread
    // hits the check. If it returns, the death test fails because nothing died.
    NetTest::WaitFor([] { return false; }, 3000);
}

using ClientDeathTest = ::testing::Test;

TEST_F(ClientDeathTest, ConnectAsyncFromItsOwnReaderIsFatal)
{
    // In this style the child process runs the test binary afresh instead of carrying on from a
    // bare fork, which is unreliable once threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is a regular expression matched against the child's error output, so the
    // brackets and parentheses of the message are escaped.
    EXPECT_DEATH(ConnectAsyncFromTheReader(), "\\[!IsSelf\\(\\)\\] evaluates to false");
}
