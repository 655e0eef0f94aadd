// aiSeat_test.cpp - the seat tool against the built server: its command line, and a real join
// whose token reaches a stand-in client program in its environment only, while nothing the tool
// writes holds it; a console signal is passed on to the client program; a join turned away while
// a round is resolved asks again, and a client program that ends while its server plays on
// starts again; the seat and a client program still starting end within 20 s of the server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/client/scriptedServer.h"
#include "support/log_doubles.h"
#include "support/server/launcherScene.h"
#include "support/server/gameRun.h"
#include "support/tokenText.h"
#include "tools/ai_seat/seat.h"

#if !defined(QV_AI_SEAT_PATH) || !defined(QV_AI_STUB_PATH)
#error "QV_AI_SEAT_PATH names the built seat tool, QV_AI_STUB_PATH the stand-in client program"
#endif

namespace {

namespace fs = std::filesystem;
using E2ETest::replyMs;

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ArgumentCase {
    std::vector<std::string> arguments;
    bool accepted;
    std::uint16_t port;
    std::string error; ///< a part of the refusal's text
};

TEST(AiSeatArguments, TableOfCommandLines)
{
    const std::vector<ArgumentCase> cases = {
        {{"-p", "10300", "--vantor", "/x/vantor"}, true, 10300, ""},
        {{"--port", "10300", "--vantor", "v", "--name", "ann"}, true, 10300, ""},
        {{"--help"}, true, 0, ""},
        {{"-p", "10300"}, false, 0, "Both -p"},
        {{"--vantor", "v"}, false, 0, "Both -p"},
        {{"-p", "65535", "--vantor", "v"}, false, 0, "Invalid base port"},
        {{"-p", "0", "--vantor", "v"}, false, 0, "Invalid base port"},
        {{"-p", "12ab", "--vantor", "v"}, false, 0, "Invalid base port"},
        {{"-p", "10300", "--vantor", "v", "--name", ""}, false, 0, "1 to 32"},
        {{"-p", "10300", "--vantor", "v", "--bogus"}, false, 0, "Unknown or incomplete argument '--bogus'"},
        {{"-p"}, false, 0, "Unknown or incomplete argument '-p'"},
        {{"-p", "10300", "--vantor", "v", "--token-file", "/t/token"}, true, 10300, ""},
        {{"-p", "10300", "--vantor", "v", "--rejoin", "--token-file", "/t/token"}, true, 10300, ""},
        {{"-p", "10300", "--vantor", "v", "--rejoin"}, false, 0, "--rejoin needs --token-file"},
        {{"-p", "10300", "--vantor", "v", "--token-file", ""}, false, 0, "An empty token file path"},
        {{"-p", "10300", "--vantor", "v", "--token-file"}, false, 0, "Unknown or incomplete argument '--token-file'"},
    };
    for (const ArgumentCase& c : cases) {
        Seat::Options o;
        std::string error;
        EXPECT_EQ(Seat::ParseArguments(c.arguments, o, error), c.accepted) << c.arguments.front();
        if (c.accepted) {
            EXPECT_EQ(o.basePort, c.port);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    Seat::Options rejoin;
    std::string error;
    ASSERT_TRUE(Seat::ParseArguments({"-p", "1", "--vantor", "v", "--rejoin", "--token-file", "f"}, rejoin, error));
    EXPECT_EQ(rejoin.request, Protocol::ClientFactionRequest::continueToken);
    EXPECT_EQ(rejoin.tokenFile, "f");
    // the client starts in its own folder: a relative program path is made whole where it was typed
    EXPECT_EQ(rejoin.vantor.front(), '/');
    EXPECT_EQ(rejoin.vantor.substr(rejoin.vantor.size() - 2), "/v");
    Seat::Options o;
    o.basePort = 10300;
    EXPECT_EQ(Seat::ClientParameters(o), (std::vector<std::string>{"udpListen=false", "serverURL=localhost:10300"}));
}

// Promise 7: a faction request the server turns away while it resolves a round (no faction, a
// resolution phase, the connection ended) is asked again on a new connection, and the answer
// of a join phase is taken. Against a scripted session service that answers so.
TEST(AiSeatJoin, ARequestTurnedAwayWhileARoundIsResolvedIsAskedAgain)
{
    ClientTest::ScriptedServer service;
    ASSERT_NE(service.BasePort(), 0);
    Seat::Options options;
    options.basePort = service.BasePort();
    options.vantor = "unused";
    options.joinSeconds = 15;
    CryptographicID granted;
    granted.bytes[0] = 0x42;
    CryptographicID token;
    std::string error;
    bool joined = false;
    std::thread join([&] { joined = Seat::Join(options, token, error); });
    // The n-th connection's hello is answered, then its faction request with result and phase.
    const auto answer = [&](std::size_t n, unsigned result, RuntimeConfig::Phase phase) {
        ASSERT_TRUE(service.WaitForPackages(Protocol::Receive::Hello::id, n, replyMs));
        Protocol::Result hello;
        hello.success = true;
        ASSERT_TRUE(service.Send(Protocol::Send::HelloResult::id, hello));
        ASSERT_TRUE(service.WaitForPackages(Protocol::Receive::ClientFaction::id, n, replyMs));
        Protocol::ClientFactionResponse response;
        response.result = result;
        response.factionToken = result == 0 ? CryptographicID{} : granted;
        response.game.phase = static_cast<unsigned char>(phase);
        ASSERT_TRUE(service.Send(Protocol::Send::FactionResponse::id, response));
    };
    [&] {
        ASSERT_NO_FATAL_FAILURE(answer(1, Protocol::ClientFactionResponse::none, RuntimeConfig::Phase::MovementPhase));
        service.DropSessionClients();
        ASSERT_NO_FATAL_FAILURE(answer(2, Protocol::ClientFactionResponse::regular, RuntimeConfig::Phase::AnimationPhase));
        ASSERT_TRUE(service.SendRaw(Protocol::Signal::joinComplete, {}));
    }();
    join.join(); // a failed script leaves the join to its own deadline
    EXPECT_TRUE(joined) << error;
    EXPECT_TRUE(token == granted);
    const std::vector<ClientTest::ScriptedServer::Incoming> requests = service.On(Protocol::Receive::ClientFaction::id);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].payload, requests[0].payload) << "the same request asked again";
}

class AiSeat : public E2ETest::LauncherScene {};

TEST_F(AiSeat, JoinsAndHandsTheTokenToTheClientProgramInItsEnvironmentOnly)
{
    ASSERT_TRUE(StartOnline());
    // The stand-in records its arguments and environment in its working folder, the client's.
    const fs::path client = root / "seat" / "client";
    fs::create_directories(client);
    fs::copy_file(QV_AI_STUB_PATH, client / "vantor");
    fs::permissions(client / "vantor", fs::perms::owner_all);
    const fs::path out = root / "seat" / "stdout.txt";
    const fs::path err = root / "seat" / "stderr.txt";
    const std::string base = std::to_string(server->BasePort());
    const std::vector<std::string> args{QV_AI_SEAT_PATH, "-p", base, "--vantor", (client / "vantor").string()};
    std::vector<std::u16string> argv;
    for (const std::string& a : args)
        argv.push_back(Platform::FromUtf8(a));
    std::int32_t pid = 0;
    ASSERT_TRUE(Platform::SpawnProcess(argv.front(), argv, Platform::FromUtf8(root.string()), pid, {},
                                       {Platform::FromUtf8(out.string()), Platform::FromUtf8(err.string())}));

    const fs::path record = client / "ai_stub.txt";
    ASSERT_TRUE(SessionTest::WaitUntil([&] { return ReadAll(record).find("env ") != std::string::npos; }, replyMs))
        << ReadAll(err);
    EXPECT_TRUE(server->WaitForLog(R"(Created new faction\.)", replyMs)) << "the server logged no new faction";
    const std::string seen = ReadAll(record);
    EXPECT_NE(seen.find("arg udpListen=false\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("arg serverURL=localhost:" + base + "\n"), std::string::npos) << seen;
    std::smatch token;
    ASSERT_TRUE(std::regex_search(seen, token, std::regex("env aiAccessToken=([0-9a-f]{64})\n"))) << seen;
    const std::string hex = token[1];
    EXPECT_NE(hex, std::string(64, '0'));
    // Three arguments: the program and the two parameters; none holds the token.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 5) << seen;

    // A console signal to the seat reaches the client program; the seat answers its status.
    ASSERT_TRUE(Platform::RequestChildEnd(pid));
    std::int32_t status = -1;
    ASSERT_TRUE(Platform::WaitForChild(pid, 10000, status));
    EXPECT_EQ(status, 128 + 15) << "the stand-in ends by the SIGTERM passed on to it";
    for (const fs::path& p : {out, err})
        EXPECT_EQ(ReadAll(p).find(hex), std::string::npos) << p;
    EXPECT_NE(ReadAll(out).find("joined as a new faction"), std::string::npos);
    for (const std::string& m : server->LogMessages())
        EXPECT_EQ(m.find(hex), std::string::npos) << m;
}

TEST_F(AiSeat, NoServerIsARefusalWithAMessage)
{
    const std::string base = std::to_string(server->BasePort()); // nothing listens there
    std::vector<std::u16string> argv;
    for (const std::string& a : std::vector<std::string>{QV_AI_SEAT_PATH, "-p", base, "--vantor", "/nonexistent/vantor",
                                                         "--join-seconds", "2"})
        argv.push_back(Platform::FromUtf8(a));
    const fs::path err = root / "stderr.txt";
    std::int32_t pid = 0;
    ASSERT_TRUE(Platform::SpawnProcess(argv.front(), argv, Platform::FromUtf8(root.string()), pid, {},
                                       {Platform::FromUtf8((root / "stdout.txt").string()), Platform::FromUtf8(err.string())}));
    std::int32_t status = -1;
    ASSERT_TRUE(Platform::WaitForChild(pid, 30000, status));
    EXPECT_EQ(status, 1);
    EXPECT_NE(ReadAll(err).find("Unable to connect to the session service at 127.0.0.1:"), std::string::npos)
        << ReadAll(err);
}

using SeatRun = E2ETest::SeatProcess;

/// What the token-file options refuse before any server is asked: exit 1 with the reason, and a
/// file that was there stays as it was.
TEST_F(AiSeat, TokenFileRefusalsEndWithExitCodeOneAndLeaveTheFileAlone)
{
    const std::string base = std::to_string(server->BasePort()); // nothing listens there
    const std::string junk = "00112233445566778899aabbccddeeff00112233445566778899aabbccddee\n"; // 62 digits
    FileSystemTest::WriteFile(root / "existing", "theirs");
    FileSystemTest::WriteFile(root / "junk", junk);
    FileSystemTest::WriteFile(root / "zero", std::string(64, '0') + "\n");
    fs::create_symlink(root / "elsewhere", root / "dangling");
    struct Case {
        std::vector<std::string> extra;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--token-file", (root / "existing").string()}, "Unable to create the token file"},
        {{"--token-file", (root / "dangling").string()}, "Unable to create the token file"},
        {{"--token-file", (root / "no" / "folder").string()}, "Unable to create the token file"},
        {{"--rejoin", "--token-file", (root / "missing").string()}, "Unable to read the token file"},
        {{"--rejoin", "--token-file", (root / "junk").string()}, "does not hold a token"},
        {{"--rejoin", "--token-file", (root / "zero").string()}, "does not hold a token"},
        {{"--rejoin", "--token-file", (root / "existing").string()}, "does not hold a token"},
        {{"--rejoin"}, "--rejoin needs --token-file"},
        {{"--token-file"}, "Unknown or incomplete argument '--token-file'"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error + " " + c.extra.back());
        std::vector<std::string> args{"-p", base, "--vantor", "/nonexistent/vantor", "--join-seconds", "2"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SeatRun seat;
        ASSERT_TRUE(seat.Start(QV_AI_SEAT_PATH, root / ("run" + std::to_string(n++)), args));
        EXPECT_EQ(seat.Wait(30000), 1);
        EXPECT_NE(seat.ErrorText().find(c.error), std::string::npos) << seat.ErrorText();
        EXPECT_EQ(seat.ErrorText().find("00112233"), std::string::npos) << "no content of a file is shown";
        EXPECT_EQ(seat.OutputText(), "");
    }
    EXPECT_EQ(ReadAll(root / "existing"), "theirs");
    EXPECT_EQ(ReadAll(root / "junk"), junk);
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    EXPECT_FALSE(fs::exists(root / "missing"));
}

/// A join that writes the token file (mode 0600, the token's hex and a line feed, the token the
/// client program gets), a rejoin from it that takes the same faction back without making one, and
/// a rejoin with a token the server does not know, which it refuses. No output holds the token.
TEST_F(AiSeat, TheTokenFileKeepsTheFactionForARejoin)
{
    ASSERT_TRUE(StartOnline());
    const fs::path client = root / "client";
    fs::create_directories(client);
    fs::copy_file(QV_AI_STUB_PATH, client / "vantor");
    fs::permissions(client / "vantor", fs::perms::owner_all);
    const fs::path tokenFile = root / "seat.token";
    const fs::path record = client / "ai_stub.txt";
    const std::vector<std::string> common{"-p", std::to_string(server->BasePort()), "--vantor", (client / "vantor").string(),
                                          "--token-file", tokenFile.string()};
    const std::regex tokenLine("env aiAccessToken=([0-9a-f]{64})\n");
    auto tokens = [&] {
        std::vector<std::string> out;
        const std::string seen = ReadAll(record);
        for (auto it = std::sregex_iterator(seen.begin(), seen.end(), tokenLine); it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1]);
        return out;
    };
    std::vector<std::string> outputs;

    SeatRun first;
    ASSERT_TRUE(first.Start(QV_AI_SEAT_PATH, root / "first", common));
    ASSERT_TRUE(SessionTest::WaitUntil([&] { return tokens().size() == 1; }, replyMs)) << first.ErrorText();
    const std::string hex = tokens()[0];
    EXPECT_EQ(fs::status(tokenFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadAll(tokenFile), hex + "\n");
    ASSERT_TRUE(first.RequestEnd());
    EXPECT_EQ(first.Wait(replyMs), 128 + 15);
    outputs.push_back(first.OutputText() + first.ErrorText());
    EXPECT_NE(first.OutputText().find("joined as a new faction"), std::string::npos) << first.OutputText();

    SeatRun again;
    ASSERT_TRUE(again.Start(QV_AI_SEAT_PATH, root / "again", [&] {
        std::vector<std::string> a = common;
        a.push_back("--rejoin");
        return a;
    }()));
    ASSERT_TRUE(SessionTest::WaitUntil([&] { return tokens().size() == 2; }, replyMs)) << again.ErrorText();
    EXPECT_EQ(tokens()[1], hex) << "the client program plays the same faction";
    EXPECT_TRUE(server->WaitForLog(R"(Faction access token recognized\.)", replyMs));
    EXPECT_EQ(server->CountLog(R"(Created new faction\.)"), 1u);
    EXPECT_EQ(ReadAll(tokenFile), hex + "\n") << "a rejoin leaves the file as it is";
    ASSERT_TRUE(again.RequestEnd());
    EXPECT_EQ(again.Wait(replyMs), 128 + 15);
    outputs.push_back(again.OutputText() + again.ErrorText());
    EXPECT_NE(again.OutputText().find("rejoined its faction"), std::string::npos) << again.OutputText();

    const fs::path strange = root / "strange.token";
    FileSystemTest::WriteFile(strange, std::string(63, '7') + "1\n");
    SeatRun unknown;
    ASSERT_TRUE(unknown.Start(QV_AI_SEAT_PATH, root / "unknown",
                              {"-p", std::to_string(server->BasePort()), "--vantor", (client / "vantor").string(),
                               "--rejoin", "--token-file", strange.string()}));
    EXPECT_EQ(unknown.Wait(replyMs), 1);
    EXPECT_NE(unknown.ErrorText().find("The server refused the faction request (result 0)"), std::string::npos)
        << unknown.ErrorText();
    EXPECT_TRUE(server->WaitForLog(R"(Client chose to continue faction\. No faction found that can be continued\..*)", replyMs));
    EXPECT_EQ(server->CountLog(R"(Created new faction\.)"), 1u) << "a rejoin never makes a faction";
    EXPECT_EQ(tokens().size(), 2u) << "no client program for a refused rejoin";

    for (const std::string& m : server->LogMessages())
        outputs.push_back(m);
    outputs.push_back(server->Output() + server->Errors());
    for (const std::string& o : outputs)
        EXPECT_EQ(o.find(hex), std::string::npos) << o;
}

// Promise 7: a client program that ends by itself with 0 (an AI client turned away at its login
// while the server resolved a round quits so) is started again once the seat has taken the
// faction back; when the server is gone the seat ends with that 0. The program here is a script
// that records each start and ends at once the first time, later when the test says so.
TEST_F(AiSeat, AClientProgramThatEndsWhileItsServerPlaysOnStartsAgain)
{
    ASSERT_TRUE(StartOnline());
    const fs::path client = root / "client";
    fs::create_directories(client);
    FileSystemTest::WriteFile(client / "vantor", "#!/bin/sh\n"
                                                 "echo \"start $aiAccessToken\" >> starts.txt\n"
                                                 "[ \"$(wc -l < starts.txt)\" -eq 1 ] && exit 0\n"
                                                 "while [ ! -e go ]; do sleep 0.05; done\n");
    fs::permissions(client / "vantor", fs::perms::owner_all);
    const fs::path tokenFile = root / "seat.token";
    SeatRun seat;
    ASSERT_TRUE(seat.Start(QV_AI_SEAT_PATH, root / "seat",
                           {"-p", std::to_string(server->BasePort()), "--vantor", (client / "vantor").string(),
                            "--token-file", tokenFile.string()}));
    const auto starts = [&] { return LogTest::SplitLines(ReadAll(client / "starts.txt")); };
    ASSERT_TRUE(SessionTest::WaitUntil([&] { return starts().size() >= 2; }, replyMs)) << seat.ErrorText();
    EXPECT_EQ(starts()[1], starts()[0]) << "the same token";
    EXPECT_EQ(starts()[0], "start " + ReadAll(tokenFile).substr(0, 64));
    EXPECT_TRUE(server->WaitForLog(R"(Faction access token recognized\.)", replyMs)) << "the seat took the faction back";
    EXPECT_NE(seat.OutputText().find("starting it again"), std::string::npos) << seat.OutputText();

    // The server ends; the program ends by itself; no faction to take back: the seat ends with 0.
    EXPECT_EQ(TerminateAndWait(), 0);
    FileSystemTest::WriteFile(client / "go", "");
    EXPECT_EQ(seat.Wait(replyMs), 0) << seat.ErrorText();
    EXPECT_EQ(starts().size(), 2u);
}

// Promise 9: the server ends while the seat's client program is still starting (here a program
// that never connects and ignores SIGTERM, the worst a slow start can be): the seat asks it to
// end, kills it after the grace, starts no other and ends with 0, all within 20 s.
TEST_F(AiSeat, TheSeatAndAClientProgramStillStartingEndWithinTwentySecondsOfTheServer)
{
    ASSERT_TRUE(StartOnline());
    const fs::path client = root / "client";
    fs::create_directories(client);
    FileSystemTest::WriteFile(client / "vantor", "#!/bin/sh\n"
                                                 "trap '' TERM\n"
                                                 "echo $$ >> starts.txt\n"
                                                 "while :; do sleep 0.05; done\n");
    fs::permissions(client / "vantor", fs::perms::owner_all);
    SeatRun seat;
    ASSERT_TRUE(seat.Start(QV_AI_SEAT_PATH, root / "seat",
                           {"-p", std::to_string(server->BasePort()), "--vantor", (client / "vantor").string()}));
    const auto starts = [&] { return LogTest::SplitLines(ReadAll(client / "starts.txt")); };
    ASSERT_TRUE(SessionTest::WaitUntil([&] { return starts().size() == 1; }, replyMs)) << seat.ErrorText();
    const std::int32_t program = std::stoi(starts()[0]);
    EXPECT_EQ(TerminateAndWait(), 0);
    const auto serverEnd = std::chrono::steady_clock::now();
    EXPECT_EQ(seat.Wait(20000), 0) << seat.ErrorText() << seat.OutputText();
    EXPECT_TRUE(SessionTest::WaitUntil([&] { return !Platform::ProcessExists(program); }, 1000));
    EXPECT_LE(std::chrono::steady_clock::now() - serverEnd, std::chrono::seconds(20));
    EXPECT_EQ(starts().size(), 1u) << "no program starts once the server is gone";
}

} // namespace
