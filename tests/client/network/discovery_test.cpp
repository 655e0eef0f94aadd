// discovery_test.cpp - server discovery: the address forms, "hosts.txt", contact attempts on a
// scripted information service (compatible, another version, unreadable, one server under two
// addresses, a dropped link), the LAN announcements on a loopback port and the attempt limit.
#include "client/components/network/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "include/except/exception.h"
#include "platform/datagram.h"
#include "platform/lan_listen.h"
#include "platform/socket.h"
#include "platform/terminal.h"
#include "platform/thread.h"
#include "support/client/clientFixture.h"
#include "support/client/linkScene.h"
#include "support/client/scriptedServer.h"

namespace {

using ClientTest::ScriptedServer;
using testing::HasSubstr;

constexpr std::uint32_t loopback = 0x7F000001;

std::string Text(const StringTemplate<char>& s)
{
    return std::string(s.c_str());
}

// Attempts() lists the contact attempts as host:port in the order they were added, so tests can
// compare the whole list. The attempts go on in the background, which is why results are polled
// with a time bound. The scene is a member, so a test starts with no attempts of another.
class DiscoveryTest : public ClientTest::ClientFixture {
protected:
    std::vector<std::string> Attempts() const
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < scene.discovery.AttemptCount(); ++i) {
            const Network::ServerAddress& a = scene.discovery.Attempt(i).address;
            out.push_back(Text(a.host) + ":" + std::to_string(a.port));
        }
        return out;
    }
    StringTemplate<char16_t> HostsFile(const std::string& bytes)
    {
        const auto path = root / "hosts.txt";
        // Binary mode keeps the \r and \n bytes as the test wrote them. The temporary stream
        // closes at the end of the statement, so the content is written out before discovery opens
        // the file.
        std::ofstream(path, std::ios::binary) << bytes;
        return FileSystemTest::W(path.string());
    }
    /// Rebuilds until pred holds on the list (bounded).
    bool ListUntil(const std::function<bool(const std::vector<Network::ServerInfo>&)>& pred, int ms = 5000)
    {
        // ServerList() shows the state of the last rebuild, so a poll has to rebuild before it
        // looks.
        return SessionTest::WaitUntil([&] {
            scene.discovery.RebuildServerList();
            return pred(scene.discovery.ServerList());
        }, ms);
    }

    ClientTest::LinkScene scene;
};

TEST(ServerAddressForms, ParseTable)
{
    struct Case {
        const char* text;
        const char* host; ///< null: refused
        unsigned port;
    };
    // Without a colon the port is 10247. An empty host passes, an empty port does not. 65536 is
    // one past 16 bits, and 4294977543 is 2^32 + 10247, which a parser that wraps at 32 bits would
    // take for a valid 10247.
    const Case cases[] = {
        {"h", "h", 10247},       {"h:10300", "h", 10300}, {"h:0x2800", "h", 10240}, {":5", "", 5},
        {"h:", nullptr, 0},      {"h:65536", nullptr, 0}, {"h:4294977543", nullptr, 0},
    };
    for (const Case& c : cases) {
        if (c.host) {
            const Network::ServerAddress a = Network::ServerAddress::Parse(c.text);
            EXPECT_EQ(Text(a.host), c.host) << c.text;
            EXPECT_EQ(a.port, c.port) << c.text;
            continue;
        }
        try {
            Network::ServerAddress::Parse(c.text);
            ADD_FAILURE() << c.text;
        } catch (const Except::Program::ParameterFault& f) {
            // The message quotes what follows the colon and then the whole text, so for "h:" the
            // quoted port component is empty.
            const std::string text(c.text);
            EXPECT_EQ(std::string(f.Message()),
                      "Unable to parse port component '" + text.substr(text.find(':') + 1) + "' of '" + text + "'");
        }
    }
}

TEST_F(DiscoveryTest, HostsFileSkipsCommentsBlankLinesDuplicatesAndBadLines)
{
    scene.discovery.AddServer({"localhost", 1}); // serverURL first
    scene.discovery.LoadHostsFile(HostsFile("// servers\r\n"
                                            "localhost:1\r\n"
                                            "\r\n"
                                            "   \n"
                                            "# a note\n"
                                            "127.0.0.1:2 // the second\r"
                                            "localhost:65536\n"
                                            "/* two\nlines */ 127.0.0.2:3\n"
                                            "127.0.0.1:2"));
    EXPECT_THAT(Attempts(), testing::ElementsAre("localhost:1", "127.0.0.1:2", "127.0.0.2:3"));
    const auto errors = TextsOf("NonFatalError");
    // Just the port out of range is an error; comments, blank lines and duplicates are skipped
    // silently.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("Unable to parse port component '65536' of 'localhost:65536'"));
}

TEST_F(DiscoveryTest, NoHostsFileOrAnEmptyOneAddsNothing)
{
    scene.discovery.LoadHostsFile(FileSystemTest::W((root / "none.txt").string()));
    scene.discovery.LoadHostsFile(HostsFile(""));
    scene.discovery.LoadHostsFile(HostsFile("\r\n\n// nothing\n"));
    EXPECT_EQ(scene.discovery.AttemptCount(), 0u);
    EXPECT_TRUE(TextsOf("NonFatalError").empty());
}

TEST_F(DiscoveryTest, ServersAreJudgedByTheirDescription)
{
    struct Case {
        std::string version;
        bool unreadable;
        bool compatible;
        bool zeroID;
    };
    // A server of another version is listed with its id but as not compatible. An unreadable
    // description still gives an entry, with a zero id; its version text is the compatible one, so
    // the failed reading alone decides.
    const Case cases[] = {
        {ClientTest::compatibleVersionText, false, true, false},
        {"Quorvane v0.3.28.351omts", false, false, false},
        {ClientTest::compatibleVersionText, true, false, true},
    };
    for (const Case& c : cases) {
        ClientTest::LinkScene local;
        ScriptedServer server(c.version, c.unreadable);
        ASSERT_NE(server.BasePort(), 0);
        ASSERT_TRUE(local.discovery.AddServer({"127.0.0.1", server.BasePort()}));
        ASSERT_TRUE(local.WaitInformed(0)) << c.version;
        local.discovery.RebuildServerList();
        const auto& list = local.discovery.ServerList();
        ASSERT_EQ(list.size(), 1u) << c.version;
        EXPECT_EQ(list[0].compatible, c.compatible) << c.version;
        EXPECT_EQ(list[0].serverID == TUniqueID{}, c.zeroID) << c.version;
        if (!c.zeroID) {
            EXPECT_TRUE(list[0].info.game.world.value == server.World());
        }
        ASSERT_EQ(list[0].addresses.size(), 1u);
        EXPECT_EQ(list[0].addresses[0].port, server.BasePort());
    }
}

TEST_F(DiscoveryTest, OneServerUnderTwoAddressesIsOneEntryAndLeavesWhenItsLinkDrops)
{
    ScriptedServer server;
    ASSERT_NE(server.BasePort(), 0);
    // The two addresses differ as text, so both get an attempt and just the exact repeat is
    // refused. They become one entry once both descriptions bring the same server id.
    ASSERT_TRUE(scene.discovery.AddServer({"localhost", server.BasePort()}));
    ASSERT_TRUE(scene.discovery.AddServer({"127.0.0.1", server.BasePort()}));
    EXPECT_FALSE(scene.discovery.AddServer({"127.0.0.1", server.BasePort()}));
    ASSERT_TRUE(ListUntil([](const auto& list) { return list.size() == 1 && list[0].addresses.size() == 2; }));
    // This refers into the list that a rebuild renews, so it must not be read once the next
    // ListUntil has begun.
    const auto& entry = scene.discovery.ServerList()[0];
    EXPECT_TRUE(entry.compatible);
    EXPECT_TRUE(entry.serverID == server.ServerID());
    EXPECT_EQ(Text(entry.addresses[0].host), "localhost");
    EXPECT_EQ(Text(entry.addresses[1].host), "127.0.0.1");
    // The pings come back within a few rounds of 200 ms.
    EXPECT_TRUE(ListUntil([](const auto& list) {
        return list.size() == 1 && list[0].addresses.size() == 2 && list[0].addresses[0].ping > 0.0f &&
            list[0].addresses[1].ping > 0.0f;
    }));

    server.StopInformation();
    EXPECT_TRUE(ListUntil([](const auto& list) { return list.empty(); }));
}

/// A loopback host that accepts every connection and closes it at once, counting them.
class ClosingHost {
public:
    // Port 0 lets the system pick a free port, which is then read back. On a failure port stays 0,
    // which the test asserts against, and no thread is started.
    ClosingHost()
    {
        listener = Platform::CreateStreamSocket(Platform::addressFamilyIPv4);
        unsigned char address[Platform::addressCapacity];
        const int length = Platform::MakeListenAddress(Platform::addressFamilyIPv4, true, 0, address);
        int bound = Platform::addressCapacity;
        if (listener < 0 || !Platform::BindSocket(listener, address, length) || !Platform::ListenOnSocket(listener, 64) ||
            !Platform::SocketLocalAddress(listener, address, &bound))
            return;
        port = Platform::AddressPort(address, bound);
        thread = std::thread([this] {
            while (!stop.load()) {
                // Waits in slices of 20 ms so that stop is noticed soon. Going straight to the
                // accept could block with no connection pending, and the join in the destructor
                // would hang.
                if (Platform::WaitReadable(&listener, 1, 20) != 0)
                    continue;
                unsigned char remote[Platform::addressCapacity];
                int remoteLength = Platform::addressCapacity;
                const int accepted = Platform::AcceptOnSocket(listener, remote, &remoteLength);
                if (accepted >= 0) {
                    ++accepts;
                    Platform::CloseSocket(accepted);
                }
            }
        });
    }
    ~ClosingHost()
    {
        // Flag, join, then close: closing first would pull the listener from under the thread. The
        // two checks cover a constructor that gave up early.
        stop.store(true);
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            Platform::CloseSocket(listener);
    }
    std::uint16_t port = 0;
    std::atomic<int> accepts{0};

private:
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST_F(DiscoveryTest, AHostThatAcceptsAndClosesAtOnceIsContactedOnceASecond)
{
    ClosingHost host;
    ASSERT_NE(host.port, 0);
    ASSERT_TRUE(scene.discovery.AddServer({"127.0.0.1", host.port}));
    ASSERT_TRUE(SessionTest::WaitUntil([&] { return host.accepts.load() >= 1; }));
    const auto first = std::chrono::steady_clock::now();
    const int before = host.accepts.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The measured time counts, not the 2500 ms asked for, as a sleep can overrun. 2.5 s allows 2
    // + 1 = 3 connects, the extra one for a window that opens just before a retry.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    scene.discovery.StopAll();
    const int made = host.accepts.load() - before;
    // One connect a second at most; a loaded machine may make fewer.
    EXPECT_LE(made, static_cast<int>(seconds) + 1) << seconds << " s";
    EXPECT_GE(made, 1);
    scene.discovery.RebuildServerList();
    EXPECT_TRUE(scene.discovery.ServerList().empty());
}

class LanTest : public DiscoveryTest {
protected:
    void SetUp() override
    {
        DiscoveryTest::SetUp();
        ASSERT_TRUE(scene.discovery.OpenLan({loopback, 0}));
        port = scene.discovery.LanPort();
        ASSERT_NE(port, 0);
        sender = Platform::CreateDatagramSocket();
        ASSERT_NE(sender, Platform::invalidSocket);
    }
    void TearDown() override
    {
        Platform::CloseSocket(sender);
        DiscoveryTest::TearDown();
    }
    void Announce(std::size_t size, std::uint16_t announced)
    {
        std::vector<unsigned char> bytes(size, 0x41);
        // A whole announcement is 82 bytes with the port in the last two, low byte first: 20002 is
        // 0x4E22 and goes out as 0x22, 0x4E. A shorter datagram has no room for it.
        if (size >= 82) {
            bytes[80] = static_cast<unsigned char>(announced & 0xFF);
            bytes[81] = static_cast<unsigned char>(announced >> 8);
        }
        ASSERT_EQ(Platform::SendDatagram(sender, bytes.data(), bytes.size(), {loopback, port}),
                  static_cast<std::int64_t>(size));
    }

    std::uint16_t port = 0;
    int sender = Platform::invalidSocket;
};

TEST_F(LanTest, OnlyWholeAnnouncementsStartAttemptsUnderLocalhost)
{
    // The wrong sizes go first and use another port, 20001, so they have been passed over by the
    // time 20002 is read, and a longer one taken by mistake would show in the list.
    for (const std::size_t size : {81u, 83u, 100u})
        Announce(size, 20001);
    Announce(82, 20002);
    Announce(82, 20002); // a repeat adds nothing
    EXPECT_TRUE(SessionTest::WaitUntil([&] {
        scene.discovery.ReadLan();
        return scene.discovery.AttemptCount() >= 1;
    }));
    // The wait can end after the first announcement; this pass takes in the repeat if it came
    // later.
    scene.discovery.ReadLan();
    EXPECT_THAT(Attempts(), testing::ElementsAre("localhost:20002"));
}

TEST_F(LanTest, AnEmptyDatagramEndsThePass)
{
    Announce(0, 0);
    Announce(82, 20003);
    // Both datagrams must have arrived, or the count of 0 below could just mean that nothing had
    // come yet. The first pass stops at the empty one and leaves the other in the socket for the
    // second.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    scene.discovery.ReadLan();
    EXPECT_EQ(scene.discovery.AttemptCount(), 0u);
    scene.discovery.ReadLan();
    EXPECT_THAT(Attempts(), testing::ElementsAre("localhost:20003"));
}

TEST_F(LanTest, AThousandPortsStartAtMostSixtyFourAttemptsWithOneLine)
{
    for (std::uint16_t p = 0; p < 1000; ++p) {
        Announce(82, static_cast<std::uint16_t>(30000 + p));
        if (p % 100 == 99)
            scene.discovery.ReadLan(); // the socket's buffer holds only so many
    }
    // The predicate stays false on purpose, so this keeps reading for the full 200 ms and its
    // result is not used.
    SessionTest::WaitUntil([&] {
        scene.discovery.ReadLan();
        return false;
    }, 200);
    EXPECT_EQ(scene.discovery.AttemptCount(), Network::Discovery::attemptLimit);
    std::size_t lines = 0;
    for (const std::string& t : TextsOf("Uncommon"))
        lines += t.find("Contacting at most 64 servers") != std::string::npos;
    // The limit is reported once, although up to 1000 - 64 = 936 announcements are turned away.
    EXPECT_EQ(lines, 1u);
    // The attempts end within a wait slice of the quit flag.
    const auto before = std::chrono::steady_clock::now();
    // The wait that follows may take up to 2 s, but the time measured from before the flag is held
    // to 500 ms.
    scene.quit.store(true);
    EXPECT_TRUE(SessionTest::WaitUntil([&] {
        for (std::size_t i = 0; i < scene.discovery.AttemptCount(); ++i)
            if (scene.discovery.Attempt(i).IsRunning())
                return false;
        return true;
    }, 2000));
    // Far below the 1 s retry wait that a thread deaf to the flag would sleep out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}

TEST_F(DiscoveryTest, ASocketThatCannotBeMadeOrBoundTurnsListeningOff)
{
    const char* text = "Unable to initiate UDP listening for servers on the local area network (maybe another instance "
                       "of Quorvane is running already?). Listening will be disabled.";
    // The port is taken.
    const int holder = Platform::CreateDatagramSocket();
    ASSERT_TRUE(Platform::BindDatagramSocketTo(holder, {loopback, 0}));
    // The system chose this port for the holder, so it is surely in use, and the holder stays open
    // until OpenLan has been refused.
    const std::uint16_t taken = Platform::DatagramSocketPort(holder);
    EXPECT_FALSE(scene.discovery.OpenLan({loopback, taken}));
    EXPECT_FALSE(scene.discovery.LanOpen());
    Platform::CloseSocket(holder);
    // No socket at all.
    Platform::FailSocketCall(Platform::SocketCall::Create, 24, 1);
    EXPECT_FALSE(scene.discovery.OpenLan({loopback, 0}));
    Platform::FailSocketCall(Platform::SocketCall::Create, 0, 0);
    EXPECT_FALSE(scene.discovery.LanOpen());
    // Checked before the link's set-up below, so the two lines are those of the two failures
    // above.
    EXPECT_THAT(TextsOf("NonFatalError"), testing::ElementsAre(text, text));
    // The session link's set-up reports it to its caller, which turns udpListen off.
    Platform::FailSocketCall(Platform::SocketCall::Create, 24, 1);
    EXPECT_FALSE(scene.link.Setup(true, {loopback, 0}));
    Platform::FailSocketCall(Platform::SocketCall::Create, 0, 0);
    // With listening turned off the set-up succeeds, so a failed LAN socket need not keep the
    // session link from working.
    EXPECT_TRUE(scene.link.Setup(false, {loopback, 0}));
}

TEST(LanListenAddress, LoopbackSettingBindsTheAnnouncementPortItNames)
{
    const char* before = Platform::EnvironmentValue(Platform::loopbackOnlyVariable);
    // Copied because changing the variable may invalidate the pointer; before itself then serves
    // just to tell unset from set.
    const std::string saved = before ? before : "";
    // A value with an address names the port too, so 40111 replaces the 10246 passed in. The plain
    // "1" below keeps the port of the call.
    Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, "127.0.0.1:40111");
    EXPECT_EQ(Platform::LanListenAddress(10246), (Platform::DatagramTarget{loopback, 40111}));
    Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, "1");
    EXPECT_EQ(Platform::LanListenAddress(10246), (Platform::DatagramTarget{loopback, 10246}));
    Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, before ? saved.c_str() : nullptr);
    // The unrestricted form, address 0, can be checked just when the restored environment has no
    // loopback setting of its own.
    if (!Platform::ListenOnLoopbackOnly()) {
        EXPECT_EQ(Platform::LanListenAddress(10246), (Platform::DatagramTarget{0, 10246}));
    }
}

} // namespace
