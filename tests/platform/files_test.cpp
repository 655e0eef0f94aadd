// files_test.cpp - a second name for a file: same bytes under both, and no existing name or
// missing file is ever linked over.
#include "platform/files.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

class LinkFileTest : public FileSystemTest::TempFolderTest {
protected:
    std::u16string Path(const std::string& name) const { return Platform::FromUtf8((root / name).string()); }
};

TEST_F(LinkFileTest, BothNamesReadTheSameFileAndNothingIsOverwritten)
{
    FileSystemTest::WriteFile(root / "a", "first");
    ASSERT_TRUE(Platform::LinkFile(Path("a"), Path("b")));
    EXPECT_EQ(FileSystemTest::ReadFile(root / "b"), "first");
    EXPECT_TRUE(std::filesystem::equivalent(root / "a", root / "b"));

    // Replacing one name leaves the other on the old bytes.
    FileSystemTest::WriteFile(root / "c", "second");
    ASSERT_TRUE(Platform::RenameReplace(Path("c"), Path("a")));
    EXPECT_EQ(FileSystemTest::ReadFile(root / "a"), "second");
    EXPECT_EQ(FileSystemTest::ReadFile(root / "b"), "first");

    EXPECT_FALSE(Platform::LinkFile(Path("a"), Path("b"))) << "an existing name";
    EXPECT_EQ(FileSystemTest::ReadFile(root / "b"), "first");
    EXPECT_FALSE(Platform::LinkFile(Path("missing"), Path("d")));
    EXPECT_FALSE(std::filesystem::exists(root / "d"));
}

} // namespace
