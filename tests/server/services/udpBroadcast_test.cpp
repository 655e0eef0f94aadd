// udpBroadcast_test.cpp - the LAN announcement on loopback only: the loopback-only setting names
// the one target, a receiver there. The record's bytes, the bound port and its log line, about
// one datagram a second, the same record at the head of the server info, the bind warning on a
// taken port, and silence after Stop.
#include "server/services/udpBroadcast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"
#include "server/rules/phase.h"
#include "server/services/infoService.h"
#include "support/server/infoClient.h"
#include "support/server/serverFixture.h"
#include "support/session/scriptedClient.h"

namespace {

using SessionTest::WaitUntil;

class Announcement : public ServerTest::ServerFixture {
protected:
    static void SetUpTestSuite()
    {
        const char* saved = Platform::EnvironmentValue(Platform::loopbackOnlyVariable);
        hadSetting = saved != nullptr;
        savedSetting = saved ? saved : "";
        receiver = Platform::CreateDatagramSocket();
        ASSERT_TRUE(Platform::BindDatagramSocket(receiver, 0));
        const std::string target = "127.0.0.1:" + std::to_string(Platform::DatagramSocketPort(receiver));
        Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, target.c_str());
    }
    static void TearDownTestSuite()
    {
        Platform::CloseSocket(receiver);
        Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, hadSetting ? savedSetting.c_str() : nullptr);
    }
    void SetUp() override
    {
        ServerFixture::SetUp();
        Drain();
    }
    void TearDown() override
    {
        UDPBroadCast::Stop();
        ServerFixture::TearDown();
    }

    /// The host record as the start-up fills it, for base.
    static void FillHostRecord(std::uint16_t base)
    {
        Server::hostRecord = {};
        for (int i = 0; i < 16; ++i)
            Server::hostRecord.serverID[i] = static_cast<unsigned char>(0xC0 + i);
        std::strncpy(Server::hostRecord.version, Server::versionText, sizeof Server::hostRecord.version - 1);
        Server::hostRecord.port = base;
    }
    /// Runs the main loop's share for ms milliseconds; the datagrams that arrived meanwhile.
    static std::vector<std::vector<unsigned char>> UpdateFor(int ms)
    {
        std::vector<std::vector<unsigned char>> got;
        WaitUntil([] { return false; }, ms, [&] {
            UDPBroadCast::Update();
            unsigned char buffer[256];
            const std::int64_t n = Platform::ReceiveDatagram(receiver, buffer, sizeof buffer, 0);
            if (n > 0)
                got.emplace_back(buffer, buffer + n);
        });
        return got;
    }
    static void Drain()
    {
        unsigned char buffer[256];
        while (Platform::ReceiveDatagram(receiver, buffer, sizeof buffer, 0) > 0) {
        }
    }

    static inline int receiver = Platform::invalidSocket;
    static inline bool hadSetting = false;
    static inline std::string savedSetting;
};

TEST_F(Announcement, TheRecordGoesOutAboutOnceASecondFromTheBasePortPlusTwo)
{
    // A free base, not a fixed one: a port in use by another run on the machine fails the start.
    const std::uint16_t base = ServerTest::FreeAnnouncementBase();
    const std::uint16_t from = static_cast<std::uint16_t>(base + 2);
    FillHostRecord(base);
    ASSERT_TRUE(UDPBroadCast::Start());
    EXPECT_EQ(TextsOf("Uncommon"),
              std::vector<std::string>{"UDP broadcast online, broadcasting from port " + std::to_string(from)});
    const int held = Platform::CreateDatagramSocket();
    EXPECT_FALSE(Platform::BindDatagramSocket(held, from)); // the announcement holds it
    Platform::CloseSocket(held);
    ASSERT_EQ(UDPBroadCast::Targets().size(), 1u); // the loopback target alone: nothing else is scanned

    const auto got = UpdateFor(2600);
    ASSERT_GE(got.size(), 2u);
    ASSERT_LE(got.size(), 3u);
    for (const auto& d : got) {
        ASSERT_EQ(d.size(), 82u);
        EXPECT_EQ(d[80], base & 0xFF); // the base port, little-endian
        EXPECT_EQ(d[81], base >> 8);
        const std::string version = Server::versionText;
        EXPECT_EQ(std::string(d.begin() + 16, d.begin() + 16 + version.size()), version);
        for (std::size_t i = 16 + version.size(); i < 80; ++i)
            EXPECT_EQ(d[i], 0) << i;
        EXPECT_EQ(std::memcmp(d.data(), &Server::hostRecord, 82), 0);
    }

    // The information service's server info carries the same 82 bytes.
    Server::basePort = 0;
    Game::PublishGameInfo();
    ASSERT_TRUE(InformationProvider::Start(Network::StartFailure::Logged));
    InfoTest::InfoClient client;
    ASSERT_TRUE(client.Connect(InformationProvider::BoundPort()));
    ASSERT_TRUE(WaitUntil([&] { return !client.Infos().empty(); }, 3000));
    const Protocol::THostBroadcastPacket host = client.Infos()[0].info.host;
    EXPECT_EQ(std::memcmp(&host, got[0].data(), 82), 0);
    client.Disconnect();
    InformationProvider::Stop();
}

TEST_F(Announcement, ATakenPortIsAWarningAndTheAnnouncementStaysOff)
{
    const std::uint16_t base = ServerTest::FreeAnnouncementBase();
    const int holder = Platform::CreateDatagramSocket();
    ASSERT_TRUE(Platform::BindDatagramSocket(holder, static_cast<std::uint16_t>(base + 2)));
    FillHostRecord(base);
    EXPECT_FALSE(UDPBroadCast::Start());
    EXPECT_FALSE(UDPBroadCast::IsOnline());
    EXPECT_EQ(TextsOf("NonFatalError"),
              std::vector<std::string>{"Warning: Unable to bind UDP broadcast socket. Chances are, a server is already running."});
    EXPECT_TRUE(UpdateFor(1200).empty());
    Platform::CloseSocket(holder);
}

TEST_F(Announcement, AfterStopNothingIsScannedOrSent)
{
    FillHostRecord(ServerTest::FreeAnnouncementBase());
    ASSERT_TRUE(UDPBroadCast::Start());
    UDPBroadCast::Stop();
    EXPECT_FALSE(UDPBroadCast::IsOnline());
    const std::uint64_t scans = UDPBroadCast::ScanCount();
    const std::uint64_t sends = UDPBroadCast::SendCount();
    EXPECT_TRUE(UpdateFor(1300).empty());
    EXPECT_EQ(UDPBroadCast::ScanCount(), scans);
    EXPECT_EQ(UDPBroadCast::SendCount(), sends);
    // Start again: a new socket and a new scan.
    ASSERT_TRUE(UDPBroadCast::Start());
    EXPECT_EQ(UDPBroadCast::ScanCount(), scans + 1);
}

} // namespace
