// stdio_file_test.cpp - the owning file handle: it closes on every path out of its owner, and no
// mode opens a folder as a file.
#include "platform/stdio_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

class FileHandleTest : public FileSystemTest::TempFolderTest {
protected:
    /// Opens a name below root.
    bool OpenIn(Platform::File& file, const std::string& name, const char* mode) const
    {
        const std::u16string path = std::u16string(At(name).data, At(name).length);
        return file.Open(path.data(), path.size(), mode);
    }
};

} // namespace

TEST_F(FileHandleTest, FolderIsRefusedInEveryMode)
{
    std::filesystem::create_directory(root / "folder");
    const std::size_t before = FileSystemTest::OpenDescriptorCount();
    for (const char* mode : {"rb", "r", "r+b", "wb", "ab"}) {
        SCOPED_TRACE(mode);
        Platform::File file;
        errno = 0;
        EXPECT_FALSE(OpenIn(file, "folder", mode));
        EXPECT_EQ(errno, EISDIR);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.Get(), nullptr);
    }
    EXPECT_EQ(FileSystemTest::OpenDescriptorCount(), before);
}

TEST_F(FileHandleTest, EveryWayOutClosesTheStreamOnce)
{
    FileSystemTest::WriteFile(root / "a.txt", "abc");
    FileSystemTest::WriteFile(root / "b.txt", "de");
    const std::size_t before = FileSystemTest::OpenDescriptorCount();
    {
        Platform::File file;
        ASSERT_TRUE(OpenIn(file, "a.txt", "rb"));
        EXPECT_EQ(file.Length(), 3);
        ASSERT_TRUE(OpenIn(file, "b.txt", "rb")); // reopening closes a.txt first
        EXPECT_EQ(file.Length(), 2);
        EXPECT_EQ(FileSystemTest::OpenDescriptorCount(), before + 1);

        Platform::File moved(std::move(file));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_TRUE(file.Close()); // nothing held: nothing to close
        Platform::File other;
        ASSERT_TRUE(OpenIn(other, "a.txt", "rb"));
        other = std::move(moved); // a.txt goes, b.txt stays open in other
        EXPECT_EQ(other.Length(), 2);
        EXPECT_EQ(FileSystemTest::OpenDescriptorCount(), before + 1);
    }
    EXPECT_EQ(FileSystemTest::OpenDescriptorCount(), before);

    try {
        Platform::File file;
        ASSERT_TRUE(OpenIn(file, "a.txt", "rb"));
        throw std::runtime_error("leaving by an exception");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(FileSystemTest::OpenDescriptorCount(), before);
}

TEST_F(FileHandleTest, CloseReportsBufferedDataThatCannotBeWritten)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    Platform::File file(u"/dev/full", 9, "wb");
    ASSERT_TRUE(file.IsOpen());
    ASSERT_GE(std::fputs("buffered", file.Get()), 0); // held in the stream's buffer until the close
    EXPECT_FALSE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Close());
}
