// kelmiteGame_test.cpp - a real Kelmite game on loopback: the built server (AI off), the seat
// tool joining as a new Kelmite faction that spawns four units and starts the built vantor as
// that faction's AI, and vantor launching the built sample logic program, which plays eight
// rounds; the sample is killed in round 4 and comes back through the watchdog. A second game has
// the test itself as the logic program, ending each of twenty rounds with signal 15 alone. Every
// wait is bounded; the seat's command line for the Kelmite start is checked on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "support/client/clientProcess.h"
#include "support/kelmiteLogic/scriptedLogicPeer.h"
#include "support/server/gameRun.h"
#include "support/server/launcherScene.h"
#include "tools/ai_seat/kelmiteSeeds.h"
#include "tools/ai_seat/seat.h"

namespace {

namespace fs = std::filesystem;
using E2ETest::exitMs;
using E2ETest::replyMs;
using SessionTest::WaitUntil;

TEST(AiSeatKelmiteArguments, TableOfCommandLines)
{
    struct Case {
        std::vector<std::string> arguments;
        bool accepted;
        unsigned request;
        unsigned seeds;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"-p", "10300", "--vantor", "v", "--kelmite", "--seeds", "4"}, true, 16, 4, ""},
        {{"-p", "10300", "--vantor", "v", "--kelmite"}, true, 16, 0, ""},
        {{"-p", "10300", "--vantor", "v"}, true, 8, 0, ""},
        {{"-p", "10300", "--vantor", "v", "--seeds", "4"}, false, 0, 0, "--seeds needs --kelmite"},
        {{"-p", "10300", "--vantor", "v", "--kelmite", "--seeds", "0"}, false, 0, 0, "Invalid seed count '0'"},
        {{"-p", "10300", "--vantor", "v", "--kelmite", "--seeds", "65"}, false, 0, 0, "Invalid seed count '65'"},
        {{"-p", "10300", "--vantor", "v", "--kelmite", "--seeds", "x"}, false, 0, 0, "Invalid seed count 'x'"},
        {{"-p", "10300", "--vantor", "v", "--kelmite", "--seeds"}, false, 0, 0, "Unknown or incomplete argument '--seeds'"},
        {{"-p", "10300", "--vantor", "v", "--kelmite", "--seeds", "4", "--token-file", "/t/token", "--rejoin"},
         false, 0, 0, "--rejoin takes no --seeds"},
        {{"-p", "10300", "--vantor", "v", "--kelmite", "--token-file", "/t/token", "--rejoin"}, true, 0xFFFFFFFF, 0, ""},
    };
    for (const Case& c : cases) {
        Seat::Options o;
        std::string error;
        EXPECT_EQ(Seat::ParseArguments(c.arguments, o, error), c.accepted) << c.arguments.back();
        if (c.accepted) {
            EXPECT_EQ(o.request, c.request);
            EXPECT_EQ(o.seeds, c.seeds);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    EXPECT_NE(Seat::Usage().find("--seeds <n>"), std::string::npos);
}

TEST(AiSeatKelmiteSeeds, SeedsStandOnTheRichestSolidGroundUnderOpenSkyOnePerStack)
{
    Seat::KelmiteSeeds seeds;
    // A column: the given types from layer 0 up, Clear above them.
    const auto column = [&](std::uint32_t s, std::vector<std::uint8_t> types) {
        for (std::uint32_t l = 0; l < 32; ++l)
            seeds.terrain[s * 32 + l] = l < types.size() ? types[l] : 12;
    };
    column(3, {1, 1, 1, 1, 4});  // Rock on top: yield 7
    column(5, {});               // all Clear: no ground
    column(7, {1, 1, 11});       // Water on top: no seed
    column(9, {1, 1, 8});        // Road: yield 5
    column(12, {1, 12, 2});      // Earth over a cave: the seed stands on the Earth
    column(14, std::vector<std::uint8_t>(32, 1)); // solid to the top: no room
    column(16, {7, 7});          // Foundation: yield 10
    // Stacks never shown (Unknown) give none.
    const std::vector<TCellIdU> want = {{16, 2}, {3, 5}, {9, 3}, {12, 3}};
    EXPECT_EQ(seeds.Choose(8), want);
    EXPECT_EQ(seeds.Choose(2), std::vector<TCellIdU>(want.begin(), want.begin() + 2));
    const auto at = [&](std::uint32_t s, std::uint32_t l) -> std::uint8_t& { return seeds.terrain[s * 32 + l]; };
    // A world delta fills the terrain: family 1 starts at stack 1962, layer-major.
    Protocol::WorldDelta delta;
    delta.family = Package::Native<unsigned char>(1 | Protocol::lastOfSequence);
    delta.types.SetSize(2);
    delta.types[0] = Grid::TypeDeltaBlock{1040, {4}};
    delta.types[1] = Grid::TypeDeltaBlock{1040, {12}};
    seeds.Take(delta);
    EXPECT_EQ(at(1962, 0), 4);
    EXPECT_EQ(at(1962 + 1039, 1), 12);
    EXPECT_EQ(at(1962, 2), 0);
    delta.family = Package::Native<unsigned char>(41); // no such family: ignored
    seeds.Take(delta);
}

#if defined(QV_AI_SEAT_PATH) && defined(QV_VANTOR_PATH) && defined(QV_CLIENT_DATA_DIR)

using E2ETest::ProcessesOfProgram;

class KelmiteSampleProgram : public FileSystemTest::TempFolderTest {};

TEST_F(KelmiteSampleProgram, HelpAndRefusedCommandLines)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* file; ///< where the usage goes
    };
    for (const Case& c : std::vector<Case>{{{"--help"}, 0, "out.txt"},
                                           {{}, 1, "err.txt"},
                                           {{"0"}, 1, "err.txt"},
                                           {{"65536"}, 1, "err.txt"},
                                           {{"12x"}, 1, "err.txt"},
                                           {{"1", "2"}, 1, "err.txt"}}) {
        std::vector<std::u16string> argv{Platform::FromUtf8((fs::path(QV_CLIENT_DATA_DIR) / "KelmiteLogic" / "Client").string())};
        for (const std::string& a : c.arguments)
            argv.push_back(Platform::FromUtf8(a));
        std::int32_t pid = 0;
        ASSERT_TRUE(Platform::SpawnProcess(argv.front(), argv, Platform::FromUtf8(root.string()), pid, {},
                                           {Platform::FromUtf8((root / "out.txt").string()),
                                            Platform::FromUtf8((root / "err.txt").string())}));
        std::int32_t status = -1;
        ASSERT_TRUE(Platform::WaitForChild(pid, exitMs, status));
        EXPECT_EQ(status, c.status) << (c.arguments.empty() ? "" : c.arguments[0]);
        EXPECT_NE(FileSystemTest::ReadFile(root / c.file).find("Usage: Client <port>"), std::string::npos);
    }
}

class KelmiteGame : public E2ETest::LauncherScene {
protected:
    void SetUp() override
    {
        LauncherScene::SetUp();
        client = root / "tree" / "client";
        ClientTest::InstallClientProgram(QV_VANTOR_PATH, client);
        fs::create_directories(client / "KelmiteLogic");
        sample = client / "KelmiteLogic" / "Client";
        std::error_code linked;
        fs::create_hard_link(fs::path(QV_CLIENT_DATA_DIR) / "KelmiteLogic" / "Client", sample, linked);
        if (linked)
            fs::copy_file(fs::path(QV_CLIENT_DATA_DIR) / "KelmiteLogic" / "Client", sample);
        // The sample is launched on a port the system chooses.
        std::ofstream(client / "game.ini") << "[kelmites]\n\tautoStartClient = true\n\tfixedServerPort = false\n"
                                              "\tfixedServerPortNumber = 30000\n\tautoStartClientPath = \"KelmiteLogic/Client\"\n";
    }
    void TearDown() override
    {
        if (seat > 0)
            Platform::KillChild(seat);
        for (std::int32_t pid : ProcessesOfProgram(fs::canonical(client / "vantor")))
            Platform::SendKillSignal(pid);
        for (std::int32_t pid : ProcessesOfProgram(fs::canonical(sample)))
            Platform::SendKillSignal(pid);
        if (HasFailure())
            std::cerr << "seat stdout:\n" << FileSystemTest::ReadFile(root / "seat_out.txt") << "\nseat stderr:\n"
                      << FileSystemTest::ReadFile(root / "seat_err.txt") << "\nclient log (end):\n"
                      << ClientLog().substr(ClientLog().size() > 6000 ? ClientLog().size() - 6000 : 0) << "\n";
        LauncherScene::TearDown();
    }
    /// The AI client's game log, "" before it exists.
    std::string ClientLog() const
    {
        const fs::path logs = server->Documents() / "My Games" / "Quorvane" / "client";
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(logs, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().filename().string().rfind("client_", 0) == 0)
                return FileSystemTest::ReadFile(it->path());
        return {};
    }
    std::size_t CountInClientLog(const std::string& text) const
    {
        const std::string all = ClientLog();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
    bool WaitForClientLog(const std::string& text, int ms, std::size_t count = 1)
    {
        return WaitUntil([&] { return CountInClientLog(text) >= count; }, ms);
    }

    fs::path client;
    fs::path sample;
    std::int32_t seat = 0;
};

TEST_F(KelmiteGame, ASeatedKelmiteFactionPlaysEightRoundsWithTheSampleLogicProgram)
{
    ASSERT_TRUE(StartOnline());
    const std::string base = std::to_string(server->BasePort());
    std::vector<std::u16string> argv;
    for (const std::string& a : {std::string(QV_AI_SEAT_PATH), std::string("-p"), base, std::string("--kelmite"),
                                 std::string("--seeds"), std::string("4"), std::string("--vantor"),
                                 (client / "vantor").string()})
        argv.push_back(Platform::FromUtf8(a));
    ASSERT_TRUE(Platform::SpawnProcess(argv.front(), argv, Platform::FromUtf8(root.string()), seat,
                                       {"XDG_DOCUMENTS_DIR=" + server->Documents().string(),
                                        std::string(Platform::loopbackOnlyVariable) + "=1"},
                                       {Platform::FromUtf8((root / "seat_out.txt").string()),
                                        Platform::FromUtf8((root / "seat_err.txt").string())}));
    // The join: a new Kelmite faction whose four units the server shows before vantor starts.
    EXPECT_TRUE(server->WaitForLog(R"(.*Created new faction\.)", replyMs));
    EXPECT_TRUE(server->WaitForLog("Is kelmite faction", replyMs));
    ASSERT_TRUE(WaitUntil([&] {
        return FileSystemTest::ReadFile(root / "seat_out.txt").find("joined as a new faction") != std::string::npos;
    }, replyMs)) << FileSystemTest::ReadFile(root / "seat_err.txt");

    // Round 4: the sample is killed; the watchdog brings it back and it greets again.
    ASSERT_TRUE(WaitForClientLog("Begin round 4,0", 3 * replyMs));
    const std::vector<std::int32_t> first = ProcessesOfProgram(fs::canonical(sample));
    ASSERT_EQ(first.size(), 1u) << "one sample runs";
    const std::size_t outputAtKill = FileSystemTest::ReadFile(root / "seat_out.txt").size();
    ASSERT_TRUE(Platform::SendKillSignal(first[0]));
    EXPECT_TRUE(WaitForClientLog("KelmiteLogic: Peer connected: ", replyMs, 2));
    EXPECT_TRUE(WaitForClientLog(" Elevating user level", replyMs, 2)) << "the full transfer again";

    // The seat's own request and eight of vantor's: nine commits, all by request.
    EXPECT_TRUE(server->WaitForLog(R"(All players have requested a new round\. Commencing\.\.\.)", 3 * replyMs, 9));
    EXPECT_TRUE(WaitForClientLog("Begin round 9,0", replyMs));
    EXPECT_EQ(server->CountLog("Round timeout reached.*"), 0u);
    EXPECT_GE(server->CountLog("Receiving kelmite instruction chunk, containing .*"), 8u);
    EXPECT_EQ(server->CountLog(".*Received invalid kelmite instruction range.*"), 0u);
    const std::string log = ClientLog();
    const std::size_t instructed = log.find("All kelmites instructed");
    ASSERT_NE(instructed, std::string::npos);
    EXPECT_NE(log.find("Requested new round", instructed), std::string::npos);
    EXPECT_GE(CountInClientLog("All kelmites instructed"), 8u);
    // The first greeting got the states in its handshake. The relaunched sample may greet before
    // the client has the round's states, which then follow without a chunk line: its first round
    // counts the units all the same.
    EXPECT_GE(CountInClientLog(" Sending chunk containing "), 1u) << "the first greeting got the states";

    // The sample printed a line per round; its Kelmites multiplied.
    std::size_t most = 0;
    std::size_t lines = 0;
    const std::regex line(R"(round \d+,\d+: (\d+) units, replicate \d+, gather \d+, idle \d+)");
    const std::string out = FileSystemTest::ReadFile(root / "seat_out.txt");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        most = std::max<std::size_t>(most, std::stoul((*it)[1]));
        ++lines;
    }
    EXPECT_GE(lines, 8u);
    EXPECT_GT(most, 4u) << "the unit count rises above the four seeds";
    std::smatch relaunched;
    const std::string after = out.substr(std::min(outputAtKill, out.size()));
    ASSERT_TRUE(std::regex_search(after, relaunched, line)) << "the relaunched sample played a round";
    EXPECT_GT(std::stoul(relaunched[1]), 0u) << "the relaunched sample got the units' states";

    // SIGTERM: the server ends, its AI client with it, and the seat; no sample is left.
    EXPECT_EQ(TerminateAndWait(), 0);
    std::int32_t status = -1;
    EXPECT_TRUE(Platform::WaitForChild(seat, exitMs, status));
    seat = 0;
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOfProgram(fs::canonical(sample)).empty(); }, exitMs)) << "no sample left";
    EXPECT_TRUE(ProcessesOfProgram(fs::canonical(client / "vantor")).empty());
}

/// The same game with the test as the logic program, on a fixed port vantor does not launch
/// anything on: each round it instructs half its units and ends with signal 15 alone, so only
/// the signal can end a round.
class KelmiteGameBySignal : public KelmiteGame {
protected:
    void SetUp() override
    {
        KelmiteGame::SetUp();
        logicPort = E2ETest::FreeBasePort();
        ASSERT_NE(logicPort, 0);
        std::ofstream(client / "game.ini") << "[kelmites]\n\tautoStartClient = false\n\tfixedServerPort = true\n"
                                              "\tfixedServerPortNumber = " << logicPort
                                           << "\n\tautoStartClientPath = \"KelmiteLogic/Client\"\n";
    }
    /// The states of the last complete set the peer got (channel 3: a flags byte, 8 bytes a unit).
    static std::size_t StatesOfLastSet(const LogicTest::ScriptedLogicPeer& peer)
    {
        std::size_t collecting = 0, complete = 0;
        for (const auto& p : peer.On(KelmiteProtocol::Channel::kelmiteStates)) {
            if (p.payload.empty())
                continue;
            if (p.payload[0] & 1)
                collecting = 0;
            collecting += (p.payload.size() - 1) / 8;
            if (p.payload[0] & 2)
                complete = collecting;
        }
        return complete;
    }
    std::uint16_t logicPort = 0;
};

TEST_F(KelmiteGameBySignal, TwentyRoundsEachEndedBySignalFifteenPlayByRequest)
{
    constexpr std::size_t rounds = 20;
    ASSERT_TRUE(StartOnline());
    const std::string base = std::to_string(server->BasePort());
    std::vector<std::u16string> argv;
    for (const std::string& a : {std::string(QV_AI_SEAT_PATH), std::string("-p"), base, std::string("--kelmite"),
                                 std::string("--seeds"), std::string("4"), std::string("--vantor"),
                                 (client / "vantor").string()})
        argv.push_back(Platform::FromUtf8(a));
    ASSERT_TRUE(Platform::SpawnProcess(argv.front(), argv, Platform::FromUtf8(root.string()), seat,
                                       {"XDG_DOCUMENTS_DIR=" + server->Documents().string(),
                                        std::string(Platform::loopbackOnlyVariable) + "=1"},
                                       {Platform::FromUtf8((root / "seat_out.txt").string()),
                                        Platform::FromUtf8((root / "seat_err.txt").string())}));
    // vantor opens the link once the server grants the Kelmite faction.
    LogicTest::ScriptedLogicPeer logic;
    ASSERT_TRUE(WaitUntil([&] { return logic.Connect(logicPort); }, 3 * replyMs));
    ASSERT_TRUE(logic.Greet());

    // Every request is answered by orders for half the units and signal 15.
    std::size_t answered = 0;
    const bool played = WaitUntil([&] {
        const std::size_t asked = logic.On(KelmiteProtocol::Channel::instructKelmites).size();
        for (; answered < asked; ++answered) {
            Protocol::KelmiteInstructions orders;
            orders.first = Package::Native<unsigned int>(0);
            const std::size_t half = StatesOfLastSet(logic) / 2;
            orders.instructions.SetSize(half);
            for (std::size_t i = 0; i < half; ++i)
                orders.instructions[i] = Kelmites::Kelmite::TCompactInstruction{0, 0x1F, 0};
            logic.Send(KelmiteProtocol::Channel::instructions, orders);
            logic.SendRaw(KelmiteProtocol::Channel::logicDone, {});
        }
        return answered >= rounds + 1;
    }, 12 * replyMs);
    ASSERT_TRUE(played) << answered << " requests answered";

    // The seat's own request and vantor's twenty or more: all by request, none by the timer.
    EXPECT_TRUE(server->WaitForLog(R"(All players have requested a new round\. Commencing\.\.\.)", replyMs, rounds + 1));
    EXPECT_EQ(server->CountLog("Round timeout reached.*"), 0u);
    EXPECT_EQ(server->CountLog(".*Received invalid kelmite instruction range.*"), 0u);
    EXPECT_GE(CountInClientLog("Logic program done with its orders"), rounds);
    EXPECT_EQ(CountInClientLog("All kelmites instructed"), 0u) << "no chunk reached the last state";
    // The runtime parameters were set before the log started; their lines are in it all the same.
    EXPECT_EQ(CountInClientLog("Setting `serverURL` = 'localhost:" + base + "'"), 1u);
    EXPECT_EQ(CountInClientLog("Server address set to localhost:" + base), 1u);

    // A round's request to the server follows that round's orders, never the earlier round's signal.
    std::istringstream lines(ClientLog());
    std::string line;
    bool asked = false, forwarded = false;
    std::size_t checked = 0;
    while (std::getline(lines, line)) {
        if (line.find("ExecuteLogic(") != std::string::npos) {
            asked = true;
            forwarded = false;
        } else if (line.find("Forwarding kelmite instruction chunk") != std::string::npos) {
            forwarded = true;
        } else if (asked && line.find("Requested new round") != std::string::npos) {
            EXPECT_TRUE(forwarded) << "a new round was requested before the round's orders: " << line;
            asked = false;
            ++checked;
        }
    }
    EXPECT_GE(checked, rounds);

    EXPECT_EQ(TerminateAndWait(), 0);
    std::int32_t status = -1;
    EXPECT_TRUE(Platform::WaitForChild(seat, exitMs, status));
    seat = 0;
    EXPECT_EQ(status, 0);
}

#endif

} // namespace
