// The automatic snapshots in a per-user folder of the test's own: the rotation table, a failed
// write that leaves every snapshot, a leftover temporary file, and the snapshot paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "server/worldFiles/autoSave.h"
#include "server/worldFiles/snapshotPath.h"
#include "tests/server/worldFiles/worldFileScene.h"

namespace WorldFileTest {
namespace {

namespace fs = std::filesystem;
using FileSystemTest::N;
using FileSystemTest::ReadFile;
using FileSystemTest::WriteFile;

// Each test gets a documents folder below the scene's root through XDG_DOCUMENTS_DIR. The variable
// belongs to the whole process, so TearDown has to put back what SetUp found.
class AutoSaveTest : public WorldFileScene {
protected:
    void SetUp() override
    {
        WorldFileScene::SetUp();
        // The text is copied because the pointer from getenv may not outlive the setenv below.
        // hadDocs tells a variable that was unset from one that was set to an empty text.
        if (const char* docs = std::getenv("XDG_DOCUMENTS_DIR"))
            savedDocs = docs, hadDocs = true;
        ::setenv("XDG_DOCUMENTS_DIR", (root / "docs").string().c_str(), 1);
        fs::create_directories(root / "docs");
        RuntimeConfig::InitConfigDir("server");
        folder = fs::path(N(FileIO::GetSnapshotPath(0))).parent_path();
    }
    void TearDown() override
    {
        if (hadDocs)
            ::setenv("XDG_DOCUMENTS_DIR", savedDocs.c_str(), 1);
        else
            ::unsetenv("XDG_DOCUMENTS_DIR");
        WorldFileScene::TearDown();
    }

    static std::string Snapshot(std::uint64_t n) { return N(FileIO::GetSnapshotPath(n)); }
    /// The names in the snapshot folder.
    std::set<std::string> Names() const
    {
        // A missing folder gives an empty set, since directory_iterator would throw on it.
        std::set<std::string> out;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder))
                out.insert(e.path().filename().string());
        return out;
    }
    // rfind from position 0 can match only at the start, so this is a prefix test; "old 3" fails
    // it.
    static bool IsWorldFile(const std::string& path) { return ReadFile(path).rfind("RIFF", 0) == 0; }

    fs::path folder;
    std::string savedDocs;
    bool hadDocs = false;
};

TEST_F(AutoSaveTest, TheSeriesRotatesOnlyAfterTheNewSnapshotIsWritten)
{
    // In after, {1, 0} says that snapshot1.qrz must hold "old 0". With 0 to 9 present, "old 9"
    // drops out and no snapshot10.qrz may appear. With 0 absent, 1 to 3 keep their places, since 0
    // is already free.
    const struct {
        const char* label;
        std::vector<int> present;          ///< old snapshots before the save
        std::vector<std::pair<int, int>> after; ///< snapshot n holds old snapshot m (-1: the new one)
        bool failingWrite;
    } cases[] = {
        {"none", {}, {{0, -1}}, false},
        {"0 to 9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 8}}, false},
        {"0 and 1", {0, 1}, {{0, -1}, {1, 0}, {2, 1}}, false},
        {"1 to 3 without 0", {1, 2, 3}, {{0, -1}, {1, 1}, {2, 2}, {3, 3}}, false},
        {"a failing write", {0, 1, 2}, {{0, 0}, {1, 1}, {2, 2}}, true},
    };
    for (const auto& c : cases) {
        // No case may see the files of the one before. For "none" the folder stays missing, so
        // AutoSave has to create it.
        fs::remove_all(folder);
        if (!c.present.empty() || c.failingWrite)
            fs::create_directories(folder);
        for (const int n : c.present)
            WriteFile(Snapshot(n), "old " + std::to_string(n));
        // A directory under the temporary file's name cannot be opened as a file, which makes the
        // write fail.
        if (c.failingWrite)
            fs::create_directory(N(FileIO::GetPendingSnapshotPath()) + ".tmp");

        FileIO::AutoSave();

        std::set<std::string> expected;
        for (const auto& [n, m] : c.after) {
            expected.insert("snapshot" + std::to_string(n) + ".qrz");
            if (m < 0)
                EXPECT_TRUE(IsWorldFile(Snapshot(n))) << c.label << " " << n;
            else
                EXPECT_EQ(ReadFile(Snapshot(n)), "old " + std::to_string(m)) << c.label << " " << n;
        }
        if (c.failingWrite) {
            // The blocking directory is still there after the save, so it belongs to the expected
            // names.
            expected.insert(fs::path(N(FileIO::GetPendingSnapshotPath()) + ".tmp").filename().string());
            EXPECT_TRUE(Logged("Unable to write world to " + Snapshot(0))) << c.label;
        }
        // The whole set is compared, so a pending file left behind or a snapshot too many fails
        // the case as well.
        EXPECT_EQ(Names(), expected) << c.label;
    }
}

TEST_F(AutoSaveTest, ALeftoverTemporaryFileIsReplaced)
{
    fs::create_directories(folder);
    WriteFile(N(FileIO::GetPendingSnapshotPath()), "leftover");
    WriteFile(N(FileIO::GetPendingSnapshotPath()) + ".tmp", "leftover too");
    RuntimeConfig::round.store(RoundNumber{10, 0});
    FileIO::AutoSave();
    // Exactly one name may remain: neither of the two leftovers survives beside the new snapshot.
    EXPECT_EQ(Names(), (std::set<std::string>{"snapshot0.qrz"}));
    FileIO::Load(FileIO::GetSnapshotPath(0));
    EXPECT_EQ(RuntimeConfig::round.load().round, 10u);
}

TEST_F(AutoSaveTest, SnapshotPathsNameTheAgeInDecimal)
{
    // An index of two digits, beyond the ten that the rotation keeps, shows that the number is
    // written out in full.
    const std::string zero = Snapshot(0), twelve = Snapshot(12);
    EXPECT_TRUE(zero.ends_with("saves/auto/snapshot0.qrz")) << zero;
    EXPECT_TRUE(twelve.ends_with("saves/auto/snapshot12.qrz")) << twelve;
    EXPECT_EQ(fs::path(zero).parent_path(), root / "docs" / "My Games" / "Quorvane" / "server" / "saves" / "auto");
}

} // namespace
} // namespace WorldFileTest
