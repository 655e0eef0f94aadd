// aiSeat_test.cpp - the seat tool against the built server: its command line, and a real join
// whose token reaches a stand-in client program in its environment only, while nothing the tool
// writes holds it; a console signal is passed on to the client program.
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
#include "support/server/launcherScene.h"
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
    Seat::Options o;
    o.basePort = 10300;
    EXPECT_EQ(Seat::ClientParameters(o), (std::vector<std::string>{"udpListen=false", "serverURL=localhost:10300"}));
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

} // namespace
