// operations_test.cpp - creating folders, copying, moving and deleting on a temporary folder.
#include <gtest/gtest.h>

#include "include/filesystem/filesystem.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace FileSystemTest;

class OperationsTest : public TempFolderTest {};

// ---- CreateDirectory ----

TEST_F(OperationsTest, CreateDirectoryMakesEveryMissingParentAndMayRepeat)
{
    // The second round meets folders that are already there; that counts as success and gives the
    // same entry.
    for (int round = 0; round < 2; ++round) {
        // Both separators are mixed and one trails, yet the final name must be z and not empty.
        FileSystem::Entry* e = FileSystem::CreateDirectory(At("x/y\\z/"));
        ASSERT_TRUE(e == &FileSystem::resultEntry) << "round " << round;
        EXPECT_TRUE(e->isFolder);
        EXPECT_EQ(N(e->name), "z");
        EXPECT_EQ(N(e->location), (root / "x/y/z").string());
        EXPECT_TRUE(fs::is_directory(root / "x/y/z"));
    }
}

TEST_F(OperationsTest, CreateDirectoryOfARelativePathWorksBelowTheWorkingDirectory)
{
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    FileSystem::Entry e;
    const bool ok = FileSystem::CreateDirectory(W("x/y/z"), e);
    const bool again = FileSystem::CreateDirectory(W("x/y/z"), e);
    // The working directory is process-wide, so it goes back before any check and later tests
    // start from the usual place.
    fs::current_path(previous);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(again);
    // The entry holds the absolute path although the request was relative.
    EXPECT_EQ(N(e.location), (root / "x/y/z").string());
    EXPECT_TRUE(fs::is_directory(root / "x/y/z"));
}

TEST_F(OperationsTest, CreateDirectoryFailsOnEmptyTextAndWhereAFileIsInTheWay)
{
    FileSystem::Entry e;
    EXPECT_FALSE(FileSystem::CreateDirectory(StringW(), e));
    WriteFile(root / "f", "keep");
    // First the file has the very name wanted, then it stands where a parent folder would be
    // needed. Both must fail without touching its content.
    EXPECT_FALSE(FileSystem::CreateDirectory(At("f"), e));
    EXPECT_TRUE(FileSystem::CreateDirectory(At("f/below")) == nullptr);
    EXPECT_EQ(ReadFile(root / "f"), "keep");
}

// ---- Copy ----

TEST_F(OperationsTest, CopyMatrix)
{
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        bool overwrite;
        bool ok;
        const char* check;   ///< file whose content is then expected
        const char* content; ///< that content
    };
    // The rows run in order on one folder. Each overwriting row has an old file of its own, so no
    // row can pass on the result of an earlier one; old.txt is shared only by rows that must leave
    // it alone. A file copied onto an existing folder lands inside it under its own name.
    const Case cases[] = {
        {"file to new file", "src.txt", "new.txt", false, true, "new.txt", "source"},
        {"file onto file, no overwrite", "src.txt", "old.txt", false, false, "old.txt", "old"},
        {"file onto file, overwrite", "src.txt", "old2.txt", true, true, "old2.txt", "source"},
        {"file into folder", "src.txt", "box", false, true, "box/src.txt", "source"},
        {"file onto itself", "self.txt", "self.txt", true, false, "self.txt", "self"},
        {"missing source", "none.txt", "n.txt", true, false, nullptr, nullptr},
        {"device as source", "/dev/null", "dev.txt", true, false, nullptr, nullptr},
        // Reading this process's memory at offset 0 fails at once: the old file stays whole.
        {"source failing half-way, overwrite", "/proc/self/mem", "old4.txt", true, false, "old4.txt", "old"},
        {"folder onto file", "tree", "old.txt", false, false, "old.txt", "old"},
        {"folder onto file, overwrite", "tree", "old3.txt", true, false, "old3.txt", "old"},
    };
    WriteFile(root / "src.txt", "source");
    WriteFile(root / "self.txt", "self");
    for (const char* f : {"old.txt", "old2.txt", "old3.txt", "old4.txt"})
        WriteFile(root / f, "old");
    fs::create_directory(root / "box");
    fs::create_directory(root / "tree");
    for (const auto& c : cases) {
        FileSystem::Entry result;
        EXPECT_EQ(FileSystem::Copy(At(c.from), At(c.to), result, c.overwrite), c.ok) << c.what;
        // Rows without a check file expect no target at all; that is tested after the loop.
        if (c.check) {
            EXPECT_EQ(ReadFile(root / c.check), c.content) << c.what;
        }
        if (c.ok) { // the entry describes the target as given
            // For the row "file into folder" the entry names box, not box/src.txt, and isFolder is
            // therefore true.
            EXPECT_EQ(N(result.location), (root / c.to).string()) << c.what;
            EXPECT_EQ(N(result.name), c.to) << c.what;
            EXPECT_EQ(result.isFolder, fs::is_directory(root / c.to)) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(root / "n.txt"));
    EXPECT_FALSE(fs::exists(root / "dev.txt")); // a device has no end: never copied
    // A temporary file left behind by a failed copy would raise this count. The iterator does not
    // descend, so box/src.txt is not part of it.
    std::size_t names = 0; // no half-made copy left beside a target
    for (const auto& e : fs::directory_iterator(root)) {
        (void)e;
        ++names;
    }
    EXPECT_EQ(names, 9u); // src, self, old to old4, new, box and tree
}

TEST_F(OperationsTest, CopyOfAFolderIsRecursiveAndSkipsDotNames)
{
    // The tree has a dot name of each kind, a file and a folder with content, beside two ordinary
    // levels.
    fs::create_directories(root / "tree/inner/deep");
    fs::create_directories(root / "tree/.git");
    WriteFile(root / "tree/a.txt", "a");
    WriteFile(root / "tree/.hidden", "h");
    WriteFile(root / "tree/inner/b.txt", "b");
    WriteFile(root / "tree/inner/deep/c.txt", "c");
    WriteFile(root / "tree/.git/config", "g");

    // The parents copy and copy/of do not exist yet; the copy makes them.
    FileSystem::Entry* e = FileSystem::Copy(At("tree"), At("copy/of/tree"), false);
    ASSERT_TRUE(e == &FileSystem::resultEntry);
    EXPECT_TRUE(e->isFolder);
    EXPECT_EQ(ReadFile(root / "copy/of/tree/a.txt"), "a");
    EXPECT_EQ(ReadFile(root / "copy/of/tree/inner/b.txt"), "b");
    EXPECT_EQ(ReadFile(root / "copy/of/tree/inner/deep/c.txt"), "c");
    EXPECT_FALSE(fs::exists(root / "copy/of/tree/.hidden"));
    EXPECT_FALSE(fs::exists(root / "copy/of/tree/.git"));

    // Into an existing folder: existing files stay without overwrite, are replaced with it.
    WriteFile(root / "tree/a.txt", "a2");
    // A file that stays because overwrite is off does not make a folder copy fail, unlike the copy
    // of a single file onto an existing one. The changed text "a2" shows which of the two was
    // kept.
    EXPECT_TRUE(FileSystem::Copy(At("tree"), At("copy/of/tree"), false) != nullptr);
    EXPECT_EQ(ReadFile(root / "copy/of/tree/a.txt"), "a");
    EXPECT_TRUE(FileSystem::Copy(At("tree"), At("copy/of/tree"), true) != nullptr);
    EXPECT_EQ(ReadFile(root / "copy/of/tree/a.txt"), "a2");
}

TEST_F(OperationsTest, CopyOfAFolderIntoItselfIsRefused)
{
    fs::create_directories(root / "tree/inner");
    WriteFile(root / "tree/a.txt", "a");
    FileSystem::Entry result;
    EXPECT_FALSE(FileSystem::Copy(At("tree"), At("tree"), result, true));
    // A target below the source would be met again while the source is being listed, and the copy
    // would feed on its own output.
    EXPECT_FALSE(FileSystem::Copy(At("tree"), At("tree/inner/copy"), result, true));
    // This text folds to tree/x, so the refusal has to look at the resolved path and not at the
    // text as given.
    EXPECT_FALSE(FileSystem::Copy(At("tree"), At("tree/../tree/x"), result, false));
    EXPECT_FALSE(fs::exists(root / "tree/inner/copy"));
    EXPECT_FALSE(fs::exists(root / "tree/x"));
    // A sibling whose name merely begins with the folder's name is fine.
    EXPECT_TRUE(FileSystem::Copy(At("tree"), At("tree2"), result, false));
    EXPECT_EQ(ReadFile(root / "tree2/a.txt"), "a");
}

TEST_F(OperationsTest, CopyOfAFolderEndsAtLinksThatLeadBackOrIntoTheCopy)
{
    fs::create_directories(root / "tree/inner");
    WriteFile(root / "tree/a.txt", "a");
    WriteFile(root / "tree/inner/b.txt", "b");
    fs::create_directory_symlink(root / "tree", root / "tree/loop");    // back to the source
    // A relative link is read from the folder that holds it: ".." in tree/inner means tree.
    fs::create_directory_symlink("..", root / "tree/inner/up");         // back to an ancestor
    // out does not exist yet, so the link dangles for now. It leads into the copy as soon as the
    // copy has made its target folder.
    fs::create_directory_symlink(root / "out", root / "tree/exit");     // into the copy
    fs::create_directories(root / "other");
    WriteFile(root / "other/c.txt", "c");
    fs::create_directory_symlink(root / "other", root / "tree/shared"); // elsewhere: copied

    FileSystem::Entry result;
    // Links that would never end are left out and the copy still succeeds. The link to other is
    // followed, and what it holds arrives under out/shared.
    ASSERT_TRUE(FileSystem::Copy(At("tree"), At("out"), result, false));
    EXPECT_EQ(ReadFile(root / "out/a.txt"), "a");
    EXPECT_EQ(ReadFile(root / "out/inner/b.txt"), "b");
    EXPECT_EQ(ReadFile(root / "out/shared/c.txt"), "c");
    EXPECT_FALSE(fs::exists(root / "out/loop"));
    EXPECT_FALSE(fs::exists(root / "out/inner/up"));
    EXPECT_FALSE(fs::exists(root / "out/exit"));

    // A target reached through a link into the source is refused before anything is made.
    fs::create_directory_symlink(root / "tree/inner", root / "door");
    // By its text door/copy lies outside tree. Only following the link shows that it means
    // tree/inner/copy.
    EXPECT_FALSE(FileSystem::Copy(At("tree"), At("door/copy"), result, false));
    EXPECT_FALSE(fs::exists(root / "tree/inner/copy"));
}

TEST_F(OperationsTest, CopyOfAFolderSkipsNamesThatHoldABackslash)
{
    // '\' separates in this layer's paths, so such a name would be read as a path: here one
    // that climbs out of both the source and the target.
    fs::create_directories(root / "tree/x");
    WriteFile(root / "secret", "s");
    // To Linux this is one file name. Read as a path from tree it would climb over x and tree to
    // root/secret, and on the target side from deep/out to deep/secret. The real folder x makes
    // both readings resolvable.
    WriteFile(root / "tree/x\\..\\..\\secret", "e");
    WriteFile(root / "tree/plain", "p");
    FileSystem::Entry result;
    // The odd name is skipped without failing the copy; plain and x still arrive.
    ASSERT_TRUE(FileSystem::Copy(At("tree"), At("deep/out"), result, false));
    EXPECT_EQ(ReadFile(root / "deep/out/plain"), "p");
    EXPECT_TRUE(fs::is_directory(root / "deep/out/x"));
    EXPECT_FALSE(fs::exists(root / "deep/secret"));
    EXPECT_FALSE(fs::exists(root / "deep/out/x\\..\\..\\secret"));
}

TEST_F(OperationsTest, CopyOverALinkWritesTheFileItPointsTo)
{
    WriteFile(root / "src.txt", "new");
    WriteFile(root / "real.txt", "old");
    fs::create_symlink(root / "real.txt", root / "link.txt");
    ASSERT_TRUE(FileSystem::Copy(At("src.txt"), At("link.txt"), true) != nullptr);
    // Putting a new file in place of link.txt would turn the link into a plain file and leave
    // real.txt with the old text. The write has to reach the file behind the link.
    EXPECT_TRUE(fs::is_symlink(root / "link.txt"));
    EXPECT_EQ(ReadFile(root / "real.txt"), "new");
}

TEST_F(OperationsTest, CopyKeepsThePermissionBits)
{
    WriteFile(root / "tool", "#!/bin/sh\n");
    // These bits are 0740, which a newly created file would not normally get, so they must come
    // from the source.
    fs::permissions(root / "tool", fs::perms::owner_all | fs::perms::group_read);
    ASSERT_TRUE(FileSystem::Copy(At("tool"), At("tool2"), false) != nullptr);
    EXPECT_EQ(fs::status(root / "tool2").permissions(), fs::perms::owner_all | fs::perms::group_read);

    // Set-user and set-group bits stay behind, both on a new target and on one overwritten.
    fs::permissions(root / "tool", fs::perms::set_uid | fs::perms::set_gid, fs::perm_options::add);
    ASSERT_TRUE(FileSystem::Copy(At("tool"), At("tool3"), false) != nullptr);
    EXPECT_EQ(fs::status(root / "tool3").permissions(), fs::perms::owner_all | fs::perms::group_read);
    // tool2 exists from the first copy, so this one takes the overwriting path.
    ASSERT_TRUE(FileSystem::Copy(At("tool"), At("tool2"), true) != nullptr);
    EXPECT_EQ(fs::status(root / "tool2").permissions(), fs::perms::owner_all | fs::perms::group_read);
}

// ---- Move ----

TEST_F(OperationsTest, MoveOntoAnExistingTargetFailsAndLeavesBoth)
{
    WriteFile(root / "a", "A");
    WriteFile(root / "b", "B");
    // A plain POSIX rename would silently replace b, so the refusal has to come from Move itself.
    EXPECT_TRUE(FileSystem::Move(At("a"), At("b")) == nullptr);
    EXPECT_EQ(ReadFile(root / "a"), "A");
    EXPECT_EQ(ReadFile(root / "b"), "B");
    // An existing folder is refused as well. Copy would put the file into it; Move does not.
    fs::create_directory(root / "d");
    EXPECT_TRUE(FileSystem::Move(At("a"), At("d")) == nullptr);
    EXPECT_EQ(ReadFile(root / "a"), "A");
}

TEST_F(OperationsTest, MoveFilesAndFolders)
{
    WriteFile(root / "a", "A");
    // The target is given with a backslash, yet the entry reports it with '/'.
    FileSystem::Entry* e = FileSystem::Move(At("a"), W(root.string() + "\\c"));
    ASSERT_TRUE(e == &FileSystem::resultEntry);
    EXPECT_EQ(N(e->name), "c");
    EXPECT_EQ(N(e->location), (root / "c").string());
    EXPECT_FALSE(e->isFolder);
    EXPECT_FALSE(fs::exists(root / "a"));
    EXPECT_EQ(ReadFile(root / "c"), "A");

    // The inner folder shows that a moved folder takes its content along.
    fs::create_directories(root / "d/inner");
    e = FileSystem::Move(At("d"), At("e"));
    ASSERT_TRUE(e != nullptr);
    EXPECT_TRUE(e->isFolder);
    EXPECT_TRUE(fs::is_directory(root / "e/inner"));

    EXPECT_TRUE(FileSystem::Move(At("missing"), At("z")) == nullptr);
}

// ---- Delete ----

TEST_F(OperationsTest, DeleteRemovesFilesOnly)
{
    WriteFile(root / "f", "x");
    WriteFile(root / "ro", "x");
    // On POSIX systems removing a name depends on the rights to the folder that holds it, not on
    // those of the file, so a read-only file can go.
    fs::permissions(root / "ro", fs::perms::owner_read);
    fs::create_directory(root / "d");
    EXPECT_TRUE(FileSystem::Delete(At("f")));
    EXPECT_FALSE(fs::exists(root / "f"));
    EXPECT_TRUE(FileSystem::Delete(At("ro")));
    EXPECT_FALSE(fs::exists(root / "ro"));
    EXPECT_TRUE(FileSystem::Delete(At("d"))); // a folder counts as done and stays
    EXPECT_TRUE(fs::is_directory(root / "d"));
    // A missing name counts as done, so true does not prove that something was removed.
    EXPECT_TRUE(FileSystem::Delete(At("missing")));
}

TEST(OperationsFailure, DeleteThatKeepsFailingReportsTheSystemError)
{
    // Files of the process information folder cannot be removed, not even by the superuser.
    const StringW path = W("/proc/self/status");
    // Without this file Delete would return true for a missing name, and the failure below would
    // not be exercised. The check stands before the capture, so an early return leaves no capture
    // open.
    ASSERT_TRUE(FileSystem::IsFile(path));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FileSystem::Delete(path));
    const std::string shown = testing::internal::GetCapturedStderr();
    // Only the word "error" is required, since the rest of the message may vary; the captured text
    // is printed if it is absent.
    EXPECT_NE(shown.find("error"), std::string::npos) << shown;
}

} // namespace
