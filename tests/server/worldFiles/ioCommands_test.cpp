// ioCommands_test.cpp - the "/IO" console entries run by path: a snapshot now, save to and load
// from a given path, and the automatic snapshot by index (none, 0, a word that is no index).
#include <gtest/gtest.h>

#include <filesystem>

#include "server/program/consoleCommands.h"
#include "server/worldFiles/snapshotPath.h"
#include "include/string/cli/interpreter.h"
#include "support/server/perUserFolder.h"
#include "tests/server/worldFiles/worldFileScene.h"

namespace WorldFileTest {
namespace {

namespace fs = std::filesystem;
using FileSystemTest::N;

class IOCommands : public WorldFileScene {
protected:
    void SetUp() override
    {
        WorldFileScene::SetUp();
        folder = std::make_unique<ServerTest::PerUserFolder>(root / "docs");
        Commands::Register();
        UseGeneratedWorld();
    }
    void TearDown() override
    {
        folder.reset();
        WorldFileScene::TearDown();
    }
    static void Run(const char* path, const char* parameter = nullptr)
    {
        CLI::Interpreter& cli = CLI::GetInterpreter();
        const std::shared_ptr<CLI::Command> command = cli.FindCommand(path);
        ASSERT_TRUE(command) << path;
        StringList words;
        words.Append(path);
        if (parameter)
            words.Append(parameter);
        command->Invoke(words, cli.GetWordConfiguration());
    }
    /// Loads a snapshot of round 7 by the given index word and answers the round found after.
    std::uint32_t RoundAfterLoadAutoSave(const char* index)
    {
        RuntimeConfig::round.store(RoundNumber{7, 0});
        Run("/IO/autoSaveNow");
        RuntimeConfig::round.store(RoundNumber{2, 0});
        Run("/IO/loadAutoSave", index);
        return RuntimeConfig::round.load().round;
    }

    std::unique_ptr<ServerTest::PerUserFolder> folder;
};

TEST_F(IOCommands, SaveToAndLoadFromTakeThePathTheyAreGiven)
{
    RuntimeConfig::round.store(RoundNumber{5, 0});
    Run("/IO/saveTo", PathOf("given.qrz").c_str());
    ASSERT_TRUE(fs::exists(PathOf("given.qrz")));
    RuntimeConfig::round.store(RoundNumber{1, 0});
    Run("/IO/loadFrom", PathOf("given.qrz").c_str());
    EXPECT_EQ(RuntimeConfig::round.load().round, 5u);
}

TEST_F(IOCommands, AutoSaveNowWritesTheNewestSnapshotThatLoadAutoSaveReads)
{
    EXPECT_EQ(RoundAfterLoadAutoSave(nullptr), 7u);
    EXPECT_TRUE(fs::exists(N(FileIO::GetSnapshotPath(0))));
    EXPECT_EQ(RoundAfterLoadAutoSave("0"), 7u);
    EXPECT_EQ(RoundAfterLoadAutoSave("x"), 2u);
    EXPECT_TRUE(Logged("Unable to parse 'x' to index"));
}

} // namespace
} // namespace WorldFileTest
