// Data folder: the walk up from the program's folder, its log lines, and the end of the walk
// at the root and the current directory.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files.h"
#include "server/program/dataFolder.h"
#include "support/server/serverFixture.h"

namespace {

using FileSystemTest::N;
using FileSystemTest::W;

class DataFolderTest : public ServerTest::ServerFixture {
protected:
    std::size_t CountStartingWith(const std::string& prefix) const
    {
        const auto texts = Texts();
        // rfind with start position 0 can match only at the very beginning, which makes this a
        // prefix test.
        return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.rfind(prefix, 0) == 0;
        }));
    }
};

TEST_F(DataFolderTest, TwoLevelsBelowWalksUpTwice)
{
    std::filesystem::create_directories(root / "data/config");
    // The file that marks a data folder lies two levels above the program's folder, so the walk
    // goes from data/bin/x64 to data/bin and then to data.
    std::filesystem::create_directories(root / "data/bin/x64");
    FileSystemTest::WriteFile(root / "data/config/declaration.xml", "<declaration/>");
    // The last path component is the program's name and is cut off before the search; no such file
    // is created.
    const StringW found = Server::FindDataFolder(W((root / "data/bin/x64/server").string()));
    EXPECT_EQ(N(found), (root / "data").string());
    EXPECT_EQ(CountStartingWith("Walking up to "), 2u);
    const auto texts = Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Walking up to " + (root / "data").string()), texts.end());
    const std::string tested = (root / "data/bin/x64").string();
    // The candidate appears twice in the line, once by itself and once as the start of the tested
    // file's path.
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Checking server target directory candidate '" + tested + "'=>'" + tested +
                            "/config/declaration.xml'. Result=false"),
              texts.end());
}

TEST_F(DataFolderTest, TheProgramsOwnFolderNeedsNoWalk)
{
    std::filesystem::create_directories(root / "config");
    FileSystemTest::WriteFile(root / "config/declaration.xml", "<declaration/>");
    EXPECT_EQ(N(Server::FindDataFolder(W((root / "server").string()))), root.string());
    EXPECT_EQ(CountStartingWith("Walking up to "), 0u);
}

TEST_F(DataFolderTest, NoneUpToTheRootEndsInTheCurrentDirectory)
{
    std::filesystem::create_directories(root / "a/b");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root); // holds no config/declaration.xml
    const StringW found = Server::FindDataFolder(W((root / "a/b/server").string()));
    // The current directory belongs to the whole process, so it is restored right after the call,
    // before anything is checked.
    std::filesystem::current_path(before);
    // An empty string is the answer for "not found".
    EXPECT_EQ(found.Length(), 0u);
    const auto texts = Texts();
    // The last two log lines show that "." is tried after the root and that nothing follows it.
    EXPECT_EQ(texts[texts.size() - 2], "Walking up to .");
    EXPECT_EQ(texts.back(), "Checking server target directory candidate '.'=>'./config/declaration.xml'. Result=false");
}

TEST_F(DataFolderTest, TheCurrentDirectoryIsTheLastCandidate)
{
    std::filesystem::create_directories(root / "config");
    FileSystemTest::WriteFile(root / "config/declaration.xml", "<declaration/>");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root);
    const StringW found = Server::FindDataFolder(W("/proc/self/server")); // nothing on the way up
    std::filesystem::current_path(before);
    // The result is the relative ".", not the absolute path of root, so it is meaningful only
    // while the current directory stays the same.
    EXPECT_EQ(N(found), ".");
}

} // namespace
