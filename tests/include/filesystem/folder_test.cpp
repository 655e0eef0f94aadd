// folder_test.cpp - folder locations, path resolution, listing and look-ups.
#include <gtest/gtest.h>

#include <set>

#include "include/filesystem/filesystem.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace FileSystemTest;

// Builds root/p/q/sub/file.txt for each test and places the folder two levels below root, which
// leaves room for ".." steps.
class FolderTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines below build on root.
        TempFolderTest::SetUp();
        fs::create_directories(root / "p" / "q" / "sub");
        WriteFile(root / "p" / "q" / "sub" / "file.txt", "x");
        folder.SetPath(At("p/q"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // misplaced folder.
        ASSERT_TRUE(folder.IsValidLocation());
    }
    FileSystem::Folder folder; ///< placed at root/p/q
};

TEST(FolderStart, NewFolderIsAtTheWorkingDirectory)
{
    FileSystem::Folder f;
    EXPECT_TRUE(f.IsValidLocation());
    EXPECT_TRUE(f.GetLocation() == FileSystem::GetWorkingDirectory());
}

TEST_F(FolderTest, ResolvePathTable)
{
    // x lies beside q, not in it, so only a correctly folded ".." finds it from p/q.
    WriteFile(root / "p" / "x", "");
    struct Case {
        const char* input;
        std::string expected; ///< relative to root when it does not start with '/'
        bool exists;
    };
    // Resolution works on the text. For sub/./../sub\file.txt the "." is dropped, ".." removes the
    // first sub, and sub/file.txt remains below p/q. Doubled and trailing separators vanish,
    // except that the root keeps its single slash. The return value tells separately whether
    // something exists there.
    const Case cases[] = {
        {"../x", "p/x", true},
        {"..\\x", "p/x", true},
        {"./sub//file.txt", "p/q/sub/file.txt", true},
        {"sub/./../sub\\file.txt", "p/q/sub/file.txt", true},
        {"sub/", "p/q/sub", true},
        {"a//b", "p/q/a/b", false}, // text resolved even though nothing is there
        {"/", "/", true},
        {"//", "/", true},
    };
    for (const auto& c : cases) {
        StringW out;
        const bool found = folder.ResolvePath(W(c.input), nullptr, out);
        const std::string expected = c.expected[0] == '/' ? c.expected : (root / c.expected).string();
        EXPECT_EQ(N(out), expected) << c.input;
        EXPECT_EQ(found, c.exists) << c.input;
    }
    // An absolute path ignores the folder; '\' at the start is absolute as well.
    StringW out;
    // substr(1) removes the leading '/', so a root of /tmp/t gives the mixed path \tmp/t\p.
    EXPECT_TRUE(folder.ResolvePath(W("\\" + root.string().substr(1) + "\\p"), nullptr, out));
    EXPECT_EQ(N(out), (root / "p").string());
}

TEST_F(FolderTest, ResolvePathFailsAboveTheRootAndOnEmptyText)
{
    StringW out;
    EXPECT_FALSE(folder.ResolvePath(StringW(), nullptr, out));
    // Iterating an absolute path yields the root "/" as an element of its own. For /tmp/t/p/q that
    // makes five "../" for four folders, one step more than there is room for.
    std::string up;
    for (const auto& part : root / "p" / "q") {
        (void)part;
        up += "../";
    }
    EXPECT_FALSE(folder.ResolvePath(W(up + "x"), nullptr, out));
    // The failures leave no partly resolved path in the output.
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(folder.ResolvePath(W("/.."), nullptr, out));
    // Exactly up to the root still works.
    EXPECT_TRUE(folder.ResolvePath(W("/a/.."), nullptr, out));
    EXPECT_EQ(N(out), "/");
}

TEST_F(FolderTest, ResolvePathGivesTheFolderThatHoldsTheFinalName)
{
    StringW base, out;
    EXPECT_TRUE(folder.ResolvePath(W("sub/file.txt"), &base, out));
    EXPECT_EQ(N(base), (root / "p/q/sub").string());
    // "." and a trailing separator are not names, so file.txt is still the final one and its
    // folder does not change.
    EXPECT_TRUE(folder.ResolvePath(W("sub/file.txt/./"), &base, out));
    EXPECT_EQ(N(base), (root / "p/q/sub").string());
    EXPECT_TRUE(folder.ResolvePath(W(".."), &base, out));
    EXPECT_EQ(N(base), (root / "p/q").string()); // no name at all: the starting point
    // The holding folder is filled in even when the call returns false because nothing exists
    // there.
    EXPECT_FALSE(folder.ResolvePath(W("/nowhere/here"), &base, out));
    EXPECT_EQ(N(base), "/nowhere");
}

TEST_F(FolderTest, WithoutAWorkingDirectoryRelativePathsResolveToNothing)
{
    // A removed working directory has no path: relative names must not land in the root.
    const fs::path previous = fs::current_path();
    fs::create_directory(root / "gone");
    fs::current_path(root / "gone");
    // Linux lets a process stay in a removed folder, but asking for its path then fails.
    fs::remove(root / "gone");
    FileSystem::Folder here; // at the working directory, which has no path now
    StringW out;
    // An empty location joined with "tmp" would read /tmp, which normally exists, so a wrong join
    // would show up here as success.
    const bool resolved = here.ResolvePath(W("tmp"), nullptr, out);
    FileSystem::Entry e;
    const bool created = FileSystem::CreateDirectory(W("qv_never_made"), e);
    // The working directory belongs to the whole process. It is restored before the checks, which
    // is why the results are kept in variables.
    fs::current_path(previous);
    EXPECT_TRUE(here.GetLocation().IsEmpty());
    EXPECT_FALSE(resolved);
    EXPECT_FALSE(created);
    EXPECT_FALSE(fs::exists("/qv_never_made"));
}

TEST_F(FolderTest, ChangeTo)
{
    EXPECT_TRUE(folder.ChangeTo(W("sub")));
    EXPECT_EQ(N(folder.GetLocation()), (root / "p/q/sub").string());
    EXPECT_TRUE(folder.IsValidLocation());

    // A missing target leaves the folder where it was.
    EXPECT_FALSE(folder.ChangeTo(W("missing")));
    EXPECT_EQ(N(folder.GetLocation()), (root / "p/q/sub").string());

    // A file's path moves the folder to the folder holding it.
    EXPECT_TRUE(folder.ChangeTo(W("../sub/file.txt")));
    EXPECT_EQ(N(folder.GetLocation()), (root / "p/q/sub").string());
    EXPECT_TRUE(folder.IsValidLocation());

    // Two steps up from p/q/sub lead to p.
    EXPECT_TRUE(folder.ChangeTo(W("../..")));
    EXPECT_EQ(N(folder.GetLocation()), (root / "p").string());
}

TEST_F(FolderTest, SetPathDropsOneTrailingSeparatorAndTakesTextAsGiven)
{
    // Backslashes are stored as '/', and the one at the end is dropped.
    folder.SetPath(W(root.string() + "\\p\\"));
    EXPECT_EQ(N(folder.GetLocation()), (root / "p").string());
    EXPECT_TRUE(folder.IsValidLocation());
    // The root is the exception to the dropped separator: without it the location would be empty.
    folder.SetPath(W("/"));
    EXPECT_EQ(N(folder.GetLocation()), "/");
    // SetPath accepts a missing folder and only IsValidLocation tells, whereas ChangeTo refuses
    // such a target and keeps the old place.
    folder.SetPath(At("missing"));
    EXPECT_FALSE(folder.IsValidLocation());
}

TEST_F(FolderTest, EnumerationSkipsEveryDotName)
{
    WriteFile(root / "p" / "q" / "a.txt", "");
    WriteFile(root / "p" / "q" / ".hidden", "");
    fs::create_directory(root / "p" / "q" / ".git");
    // A set makes the check independent of the order in which the system lists names. It would
    // also hide a name reported twice, which the count of the second listing catches.
    std::set<std::pair<std::string, bool>> seen;
    folder.BeginEnumeration();
    FileSystem::Entry e;
    while (folder.NextEntry(e)) {
        seen.insert({N(e.GetName()), e.isFolder});
        EXPECT_EQ(N(e.GetLocation()), (root / "p/q" / N(e.GetName())).string());
    }
    const std::set<std::pair<std::string, bool>> expected{{"a.txt", false}, {"sub", true}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(folder.NextEntry(e)); // ended stays ended

    // Listing again starts over.
    folder.BeginEnumeration();
    int count = 0;
    while (folder.NextEntry(e))
        ++count;
    EXPECT_EQ(count, 2);
}

TEST_F(FolderTest, AFolderThatCannotBeListedYieldsNothing)
{
    FileSystem::Folder f;
    f.SetPath(At("p/q/sub/file.txt")); // a file, not a folder
    f.BeginEnumeration();
    FileSystem::Entry e;
    EXPECT_FALSE(f.NextEntry(e));
    FileSystem::Folder never; // no enumeration begun
    EXPECT_FALSE(never.NextEntry(e));
}

TEST_F(FolderTest, FindFileAndLocate)
{
    FileSystem::Entry e;
    EXPECT_TRUE(folder.FindFile(W("sub/file.txt"), e, true));
    EXPECT_EQ(N(e.name), "file.txt");
    EXPECT_FALSE(e.isFolder);
    EXPECT_EQ(N(e.GetFolder()), (root / "p/q/sub").string());
    EXPECT_EQ(N(e.GetNameWithoutExtension()), "file");

    // The last argument says whether the target must exist. With false the entry is filled in for
    // a name that is not there yet, as a later creation would need it.
    EXPECT_FALSE(folder.FindFile(W("nothing"), e, true));
    EXPECT_TRUE(folder.FindFile(W("nothing"), e, false));
    EXPECT_EQ(N(e.location), (root / "p/q/nothing").string());

    // The Locate calls return a pointer to one shared entry, or null when nothing of the requested
    // kind is there. The next look-up writes to the same entry, so keep a copy of whatever must
    // last.
    EXPECT_TRUE(folder.LocateFile(W("sub/file.txt")) == &FileSystem::lookupEntry);
    EXPECT_TRUE(folder.LocateFile(W("sub")) == nullptr);
    EXPECT_TRUE(folder.LocateFolder(W("sub")) == &FileSystem::lookupEntry);
    EXPECT_TRUE(FileSystem::lookupEntry.isFolder);
    EXPECT_TRUE(folder.LocateFolder(W("sub/file.txt")) == nullptr);

    FileSystem::Folder invalid;
    invalid.SetPath(At("missing"));
    // An invalid folder refuses even "/", an absolute path that exists and does not depend on the
    // folder's place.
    EXPECT_FALSE(invalid.FindFile(W("/"), e, false));
    EXPECT_TRUE(invalid.CreateFolder(W("x")) == nullptr);
}

TEST_F(FolderTest, CreateFolderBelowTheFolder)
{
    FileSystem::Entry* e = folder.CreateFolder(W("new/inner"));
    // Creation reports through resultEntry, not through the lookupEntry of the Locate calls, and
    // makes the missing parent "new" on the way.
    ASSERT_TRUE(e == &FileSystem::resultEntry);
    EXPECT_TRUE(e->isFolder);
    EXPECT_EQ(N(e->location), (root / "p/q/new/inner").string());
    EXPECT_TRUE(fs::is_directory(root / "p/q/new/inner"));
}

} // namespace
