// clientLink_test.cpp - the built client program against the built server, both children of the
// test on loopback only: an AI vantor that serverURL sends to the server joins its session and
// quits when the server ends; a vantor that names no server but listens on the LAN finds the
// server by its announcement (the loopback setting names the announcement's port) and contacts
// its information service, yet joins nothing; an AI vantor whose login meets a round being
// resolved (the movement phase held open for the test) asks again on its own, keeps its faction
// and plays the next round. Every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/lan_listen.h"
#include "platform/socket.h"
#include "support/client/clientProcess.h"
#include "support/remoteControl/listeners.h"
#include "include/string/conversion.h"
#include "support/temp_folder.h"
#include "support/server/launcherScene.h"
#ifdef QV_AI_SEAT_PATH
#include "tools/ai_seat/seat.h"
#endif

#ifndef QV_VANTOR_PATH
#error "QV_VANTOR_PATH names the built client program"
#endif
#ifndef QV_CLIENT_DATA_DIR
#error "QV_CLIENT_DATA_DIR names the client's run-time data folder of the build"
#endif

namespace {

namespace fs = std::filesystem;
using E2ETest::exitMs;
using E2ETest::replyMs;
using SessionTest::WaitUntil;

const std::string token64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

/// A UDP port on 127.0.0.1 that was free a moment ago; 0 when none was found.
std::uint16_t FreeDatagramPort()
{
    const int s = Platform::CreateDatagramSocket();
    if (s == Platform::invalidSocket)
        return 0;
    std::uint16_t port = 0;
    if (Platform::BindDatagramSocketTo(s, {0x7F000001u, 0}))
        port = Platform::DatagramSocketPort(s);
    Platform::CloseSocket(s);
    return port;
}

class ClientLinkLive : public E2ETest::LauncherScene {
protected:
    void SetUp() override
    {
        LauncherScene::SetUp();
        const fs::path client = root / "tree" / "client";
        fs::copy_file(fs::path(QV_CLIENT_DATA_DIR) / "game.ini", client / "game.ini");
        ClientTest::InstallClientProgram(QV_VANTOR_PATH, client);
    }
    void TearDown() override
    {
        child.Kill();
        if (HasFailure())
            std::cerr << "vantor stderr:\n" << FileSystemTest::ReadFile(root / "client_err.txt") << "\n";
        LauncherScene::TearDown();
    }

    /// Both programs send and listen for the announcement on 127.0.0.1:port only.
    void AnnounceOn(std::uint16_t port)
    {
        loopbackSetting = "127.0.0.1:" + std::to_string(port);
        server->SetEnvironment(Platform::loopbackOnlyVariable, loopbackSetting);
    }
    std::string Base() const { return std::to_string(server->BasePort()); }

    /// Starts vantor from its place in the tree with the arguments and these environment additions.
    void StartClient(const std::vector<std::string>& arguments, std::vector<std::string> environment = {})
    {
        environment.push_back("XDG_DOCUMENTS_DIR=" + server->Documents().string());
        environment.push_back(std::string(Platform::loopbackOnlyVariable) + "=" + loopbackSetting);
        const fs::path folder = root / "tree" / "client";
        ASSERT_TRUE(child.Start(folder / "vantor", folder, arguments, environment, root / "client_out.txt",
                                root / "client_err.txt"));
    }
    /// Waits at most ms for a client game log (any profile) that holds text.
    bool WaitForClientLog(const std::string& text, int ms)
    {
        const fs::path clients = server->Documents() / "My Games" / "Quorvane" / "client";
        return WaitUntil([&] {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(clients, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->path().filename().string().rfind("client_", 0) == 0 &&
                    FileSystemTest::ReadFile(it->path()).find(text) != std::string::npos)
                    return true;
            return false;
        }, ms);
    }

    std::string loopbackSetting = "1";
    ClientTest::ClientProcess child;
};

TEST_F(ClientLinkLive, AnAIClientJoinsTheServerItIsSentToAndQuitsWhenTheServerEnds)
{
    ASSERT_TRUE(StartOnline());
    ASSERT_NO_FATAL_FAILURE(StartClient({"serverURL=localhost:" + Base(), "udpListen=false"},
                                        {std::string("aiAccessToken=") + token64}));
    EXPECT_TRUE(server->WaitForLog(".*Client connected.*", replyMs));
    EXPECT_TRUE(server->WaitForLog(".*'<NexusAI>' joined the session", replyMs));
    EXPECT_TRUE(WaitForClientLog("Connection established to", replyMs));
    EXPECT_EQ(TerminateAndWait(), 0);
    EXPECT_EQ(child.Wait(exitMs), 0); // an AI client ends with its server
}

TEST_F(ClientLinkLive, AClientListeningOnTheLanFindsTheServerByItsAnnouncement)
{
    const std::uint16_t lanPort = FreeDatagramPort();
    ASSERT_NE(lanPort, 0);
    AnnounceOn(lanPort);
    ASSERT_TRUE(StartOnline());
    ASSERT_TRUE(server->WaitForLog("UDP broadcast online, broadcasting from port " +
                                       std::to_string(server->BasePort() + 2),
                                   replyMs));
    EXPECT_EQ(RemoteControlTest::KernelConnectionsServed(server->BasePort(), server->ProcessId()), 0u);
    // No server named: only the announcement tells the client where the information service is.
    ASSERT_NO_FATAL_FAILURE(StartClient({"udpListen=true"}));
    EXPECT_TRUE(WaitUntil([&] { return RemoteControlTest::KernelConnectionsServed(server->BasePort(), server->ProcessId()) >= 1; }, replyMs));
    EXPECT_FALSE(WaitForClientLog("Unable to initiate UDP listening", 100));
    EXPECT_EQ(server->CountLog(".*joined the session"), 0u); // found, but never joined
    EXPECT_TRUE(child.RequestEnd());
    EXPECT_EQ(child.Wait(exitMs), 0);
    EXPECT_EQ(TerminateAndWait(), 0);
}

#ifdef QV_AI_SEAT_PATH
TEST_F(ClientLinkLive, ASeatedAIPlayerLogsInWithItsTokenAndItsRequestsCommitThreeRounds)
{
    ASSERT_TRUE(StartOnline());
    std::string world;
    for (const std::string& m : server->LogMessages()) {
        std::smatch found;
        if (std::regex_match(m, found, std::regex(R"(Preparation of world '.*'/([0-9a-f]{8}) completed\.)")))
            world = found[1];
    }
    ASSERT_FALSE(world.empty());
    // The seat joins as a new faction and starts vantor as its AI player; nobody else plays, so
    // only the AI's own requests can commit the rounds.
    std::vector<std::u16string> argv;
    for (const std::string& a : {std::string(QV_AI_SEAT_PATH), std::string("-p"), Base(), std::string("--vantor"),
                                 (root / "tree" / "client" / "vantor").string()})
        argv.push_back(Platform::FromUtf8(a));
    std::int32_t seat = 0;
    ASSERT_TRUE(Platform::SpawnProcess(argv.front(), argv, Platform::FromUtf8(root.string()), seat,
                                       {"XDG_DOCUMENTS_DIR=" + server->Documents().string(),
                                        std::string(Platform::loopbackOnlyVariable) + "=" + loopbackSetting},
                                       {Platform::FromUtf8((root / "seat_out.txt").string()),
                                        Platform::FromUtf8((root / "seat_err.txt").string())}));
    EXPECT_TRUE(server->WaitForLog(R"(.*Created new faction\.)", replyMs));
    EXPECT_TRUE(WaitForClientLog("Attempting to log in to " + world + " with the AI's access token", replyMs));
    EXPECT_TRUE(server->WaitForLog(R"(.*Faction access token recognized\.)", replyMs));
    EXPECT_TRUE(server->WaitForLog(R"(All players have requested a new round\. Commencing\.\.\.)", 3 * replyMs, 3));
    for (const char* round : {"Begin round 1,0", "Begin round 2,0", "Begin round 3,0"})
        EXPECT_TRUE(WaitForClientLog(round, replyMs)) << round;
    EXPECT_TRUE(WaitForClientLog("AI: all done. requesting new round", replyMs));
    EXPECT_EQ(server->CountLog("Round timeout reached.*"), 0u);
    EXPECT_EQ(TerminateAndWait(), 0);
    std::int32_t status = -1;
    EXPECT_TRUE(Platform::WaitForChild(seat, exitMs, status));
    EXPECT_EQ(status, 0) << "the seat passes on its AI player's exit: an AI client quits with its server";
}

// The server turns a login away while it resolves a round. The movement phase is held open here
// (QV_HOLD_MOVEMENT, a file the server looks for) while the AI player starts: its login is turned
// away, the same program asks again with the same token once the round is resolved, takes the
// faction the seat's join made (no other is made) and plays the next round with the other player.
TEST_F(ClientLinkLive, AnAILoginThatMeetsARoundBeingResolvedKeepsItsFactionAndPlaysTheNextRound)
{
    const fs::path hold = root / "hold-movement";
    server->SetEnvironment("QV_HOLD_MOVEMENT", hold.string());
    ASSERT_TRUE(StartOnline());
    SessionTest::ScriptedClient* other = Greeted("other");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(Ask(*other, Protocol::ClientFactionRequest::regular));
    Seat::Options options;
    options.basePort = server->BasePort();
    options.vantor = "unused";
    CryptographicID token;
    std::string error;
    ASSERT_TRUE(Seat::Join(options, token, error)) << error;
    ASSERT_TRUE(server->WaitForLog(R"(Created new faction\.)", replyMs, 2));

    FileSystemTest::WriteFile(hold, "");
    ASSERT_TRUE(other->Signal(Protocol::Signal::requestNewRound));
    ASSERT_TRUE(server->WaitForLog(R"(Changing RuntimeConfig::phase to MovementPhase with time window -1)", replyMs));
    ASSERT_NO_FATAL_FAILURE(StartClient({"serverURL=localhost:" + Base(), "udpListen=false"},
                                        {std::string("aiAccessToken=") + Bin2Str<sizeof token.bytes>(token.bytes).c_str()}));
    EXPECT_TRUE(server->WaitForLog(R"(Cannot connect \(MovementPhase\) right now\. Disconnecting)", 3 * replyMs));
    EXPECT_TRUE(WaitForClientLog("The server is resolving a round (MovementPhase)", replyMs));
    EXPECT_TRUE(WaitForClientLog("Asking the server for the faction again in 1 second(s)", replyMs));
    fs::remove(hold);

    EXPECT_TRUE(server->WaitForLog(R"(Faction access token recognized\.)", 3 * replyMs));
    EXPECT_TRUE(WaitForClientLog("Joined the faction after 1 answer(s) that the server was resolving a round", replyMs));
    EXPECT_EQ(server->CountLog(R"(Created new faction\.)"), 2u) << "the faction kept, no other made";
    // The next round waits for the AI player's request as well as the other's.
    const std::string commit = R"(All players have requested a new round\. Commencing\.\.\.)";
    EXPECT_EQ(server->CountLog(commit), 1u);
    ASSERT_TRUE(other->Signal(Protocol::Signal::requestNewRound));
    EXPECT_TRUE(server->WaitForLog(commit, 3 * replyMs, 2));
    EXPECT_TRUE(WaitForClientLog("AI: all done. requesting new round", replyMs));
    EXPECT_EQ(child.Wait(0), -1) << "the same program plays on";
    EXPECT_EQ(TerminateAndWait(), 0);
    EXPECT_EQ(child.Wait(exitMs), 0);
}
#endif

} // namespace
