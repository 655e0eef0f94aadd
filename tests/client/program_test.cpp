// program_test.cpp - the built vantor as a child process in a run-time tree of the test's own,
// without networking: "--help", a normal start ended by SIGTERM, the AI's per-user folder with
// an environment token, a refused command line (fatal.log, no game log, exit 1), tokens of the
// wrong length in the command line and the environment, the walk up to the data folder, the
// current folder as its last candidate and the fatal stop without one. Every wait is bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/client/clientProcess.h"
#include "support/temp_folder.h"

#ifndef QV_VANTOR_PATH
#error "QV_VANTOR_PATH names the built client program"
#endif
#ifndef QV_CLIENT_DATA_DIR
#error "QV_CLIENT_DATA_DIR names the client's run-time data folder of the build"
#endif

namespace {

namespace fs = std::filesystem;
using FileSystemTest::ReadFile;

const std::string token64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

/// The run-time tree: tree/client with the program, its word lists and game.ini; documents/.
class ProgramTest : public FileSystemTest::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        client = root / "tree" / "client";
        fs::create_directories(client / "resources");
        fs::copy(fs::path(QV_CLIENT_DATA_DIR) / "resources" / "nice", client / "resources" / "nice",
                 fs::copy_options::recursive);
        fs::copy_file(fs::path(QV_CLIENT_DATA_DIR) / "game.ini", client / "game.ini");
        fs::create_directories(root / "documents");
        InstallProgram(client);
    }
    void TearDown() override
    {
        child.Kill();
        TempFolderTest::TearDown();
    }

    /// The program, linked (or copied) into folder.
    static fs::path InstallProgram(const fs::path& folder) { return ClientTest::InstallClientProgram(QV_VANTOR_PATH, folder); }
    fs::path UserFolder(const char* profile) const { return root / "documents" / "My Games" / "Quorvane" / "client" / profile; }

    /// Starts program in folder with the arguments and these environment additions.
    void Start(const fs::path& program, const fs::path& folder, const std::vector<std::string>& arguments,
               std::vector<std::string> environment = {})
    {
        environment.push_back("XDG_DOCUMENTS_DIR=" + (root / "documents").string());
        ASSERT_TRUE(child.Start(program, folder, arguments, environment, root / "out.txt", root / "err.txt"));
    }
    /// Waits at most ms for the child's end; its exit status, or -1 when it still runs.
    int Wait(std::uint32_t ms) { return child.Wait(ms); }
    /// The game logs below the per-user folder.
    static std::vector<fs::path> GameLogs(const fs::path& user)
    {
        std::vector<fs::path> out;
        if (fs::exists(user / "logs"))
            for (const auto& entry : fs::directory_iterator(user / "logs"))
                if (entry.path().filename().string().rfind("client_", 0) == 0)
                    out.push_back(entry.path());
        return out;
    }
    /// Waits at most ms for a game log below user that holds text.
    bool WaitForLog(const fs::path& user, const std::string& text, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            for (const fs::path& log : GameLogs(user))
                if (ReadFile(log).find(text) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    /// Every text the run left: its output streams and each file below documents.
    std::string EverythingWritten() const
    {
        std::string all = ReadFile(root / "out.txt") + ReadFile(root / "err.txt");
        for (const auto& entry : fs::recursive_directory_iterator(root / "documents"))
            if (entry.is_regular_file())
                all += ReadFile(entry.path());
        return all;
    }
    /// A normal start in folder: the log names the start, SIGTERM ends it with 0 within a second.
    void RunUntilTerminated(const fs::path& user)
    {
        ASSERT_TRUE(WaitForLog(user, "Starting client v0.3.28.352", 20000)) << ReadFile(root / "err.txt");
        ASSERT_TRUE(WaitForLog(user, "Structure static setup", 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // into the loop
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(child.RequestEnd());
        EXPECT_EQ(Wait(5000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    }

    fs::path client;
    ClientTest::ClientProcess child;
};

TEST_F(ProgramTest, HelpAloneShowsTheUsageAndStartsNothing)
{
    Start(client / "vantor", client, {"--help"});
    EXPECT_EQ(Wait(10000), 0);
    const std::string out = ReadFile(root / "out.txt");
    for (const char* word : {"serverURL", "udpListen", "aiAccessToken"})
        EXPECT_NE(out.find(word), std::string::npos) << word;
    EXPECT_FALSE(fs::exists(root / "documents" / "My Games"));
}

TEST_F(ProgramTest, ANormalStartLogsUnderThePlayerAndEndsWithZeroOnSigterm)
{
    Start(client / "vantor", client, {"udpListen=false"});
    RunUntilTerminated(UserFolder("player"));
    EXPECT_EQ(GameLogs(UserFolder("player")).size(), 1u);
    EXPECT_TRUE(fs::exists(UserFolder("player") / "game.ini"));
    EXPECT_FALSE(fs::exists(UserFolder("player") / "fatal.log"));
}

TEST_F(ProgramTest, AnEnvironmentTokenMakesTheAIWhoseTokenNoFileShows)
{
    Start(client / "vantor", client, {"udpListen=false", "serverURL=localhost:10250"}, {"aiAccessToken=" + token64});
    RunUntilTerminated(UserFolder("ai"));
    EXPECT_FALSE(fs::exists(UserFolder("player")));
    EXPECT_EQ(EverythingWritten().find(token64.substr(0, 16)), std::string::npos);
}

TEST_F(ProgramTest, ARefusedCommandLineWritesFatalLogNoGameLogAndEndsWithOne)
{
    Start(client / "vantor", client, {"udpListen=maybe"});
    EXPECT_EQ(Wait(20000), 1);
    const std::string fatal = ReadFile(UserFolder("player") / "fatal.log");
    EXPECT_NE(fatal.find("While parsing `udpListen`='maybe': Unable to parse udpListen='maybe' to bool"),
              std::string::npos)
        << fatal;
    EXPECT_TRUE(GameLogs(UserFolder("player")).empty());
    EXPECT_NE(ReadFile(root / "err.txt").find("vantor: error"), std::string::npos);
    // The start-up ran on: the user's game.ini is seeded.
    EXPECT_TRUE(fs::exists(UserFolder("player") / "game.ini"));
}

TEST_F(ProgramTest, TokensOfTheWrongLengthFailWithoutShowingADigit)
{
    struct Case {
        std::string token;
        bool inEnvironment;
        const char* profile;
    };
    const Case cases[] = {{token64.substr(0, 63), false, "player"},
                          {token64 + "0", false, "player"},
                          {token64.substr(0, 63), true, "ai"},
                          {token64 + "0", true, "ai"}};
    for (const Case& c : cases) {
        fs::remove_all(root / "documents");
        fs::create_directories(root / "documents");
        if (c.inEnvironment)
            Start(client / "vantor", client, {}, {"aiAccessToken=" + c.token});
        else
            Start(client / "vantor", client, {"aiAccessToken=" + c.token});
        EXPECT_EQ(Wait(20000), 1) << c.token.size();
        const std::string fatal = ReadFile(UserFolder(c.profile) / "fatal.log");
        EXPECT_NE(fatal.find("While parsing `aiAccessToken`='<token>': Invalid length (" +
                             std::to_string(c.token.size()) + ")"),
                  std::string::npos)
            << fatal;
        EXPECT_EQ(EverythingWritten().find(token64.substr(0, 16)), std::string::npos);
    }
}

TEST_F(ProgramTest, TheProgramWalksUpToTheFolderThatHoldsResources)
{
    const fs::path program = InstallProgram(client / "bin" / "deep");
    Start(program, root, {"udpListen=false"});
    RunUntilTerminated(UserFolder("player"));
    const std::string log = ReadFile(GameLogs(UserFolder("player")).at(0));
    EXPECT_NE(log.find("Walking up to " + (client / "bin").string()), std::string::npos);
    EXPECT_NE(log.find("Walking up to " + client.string()), std::string::npos);
    EXPECT_NE(log.find("'" + client.string() + "'=>'" + (client / "resources").string() + "'. Result=true"),
              std::string::npos);
}

TEST_F(ProgramTest, TheCurrentFolderIsTheLastCandidate)
{
    const fs::path program = InstallProgram(root / "elsewhere");
    Start(program, client, {"udpListen=false"});
    RunUntilTerminated(UserFolder("player"));
    const std::string log = ReadFile(GameLogs(UserFolder("player")).at(0));
    EXPECT_NE(log.find("Walking up to ."), std::string::npos);
    EXPECT_NE(log.find("'.'=>'./resources'. Result=true"), std::string::npos);
}

TEST_F(ProgramTest, WithoutADataFolderTheClientStopsBeforeItsSettings)
{
    const fs::path program = InstallProgram(root / "elsewhere");
    Start(program, root / "elsewhere", {"udpListen=false"});
    const int status = Wait(20000);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_NE(ReadFile(UserFolder("player") / "fatal.log").find("Unable to find the client's data folder"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(UserFolder("player") / "game.ini"));
}

} // namespace
