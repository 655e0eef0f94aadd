// stdio_file_test.cpp - the owning file handle: it closes on every path out of its owner, and no
// mode opens a folder as a file; the save-crash hook kills at its byte limit, under "saves/" only.
#include "platform/stdio_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "platform/files.h"
#include "platform/thread.h"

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

TEST_F(FileHandleTest, FlushToDiskWritesTheBufferAndReportsWhatCannotBeWritten)
{
    const std::u16string path = Platform::FromUtf8((root / "world.bin").string());
    Platform::File file;
    EXPECT_FALSE(file.FlushToDisk()) << "no stream";
    ASSERT_TRUE(file.OpenPrivate(path.data(), path.size()));
    ASSERT_GE(std::fputs("buffered", file.Get()), 0);
    EXPECT_TRUE(file.FlushToDisk());
    EXPECT_EQ(FileSystemTest::ReadFile(root / "world.bin"), "buffered") << "on the file before the close";
    EXPECT_TRUE(file.Close());

    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    Platform::File full(u"/dev/full", 9, "wb");
    ASSERT_TRUE(full.IsOpen());
    ASSERT_GE(std::fputs("buffered", full.Get()), 0);
    EXPECT_FALSE(full.FlushToDisk());
}

TEST_F(FileHandleTest, CreatePrivateMakesOnlyNewFilesOfTheOwnerAlone)
{
    namespace fs = std::filesystem;
    const auto path = [&](const std::string& name) { return Platform::FromUtf8((root / name).string()); };
    const mode_t oldMask = ::umask(0277); // a mask that would leave the owner unable to read
    Platform::File file;
    const std::u16string fresh = path("token");
    const bool created = file.CreatePrivate(fresh.data(), fresh.size());
    ::umask(oldMask);
    ASSERT_TRUE(created);
    ASSERT_GE(std::fputs("secret", file.Get()), 0);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(fs::status(root / "token").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(FileSystemTest::ReadFile(root / "token"), "secret");

    // Whatever stands at the path already is refused and left as it was.
    FileSystemTest::WriteFile(root / "target", "theirs");
    fs::create_symlink(root / "target", root / "link");
    fs::create_symlink(root / "nowhere", root / "dangling");
    fs::create_directory(root / "folder");
    for (const char* name : {"token", "target", "link", "dangling", "folder"}) {
        SCOPED_TRACE(name);
        const std::u16string p = path(name);
        errno = 0;
        EXPECT_FALSE(file.CreatePrivate(p.data(), p.size()));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(FileSystemTest::ReadFile(root / "token"), "secret");
    EXPECT_EQ(FileSystemTest::ReadFile(root / "target"), "theirs");
    EXPECT_FALSE(fs::exists(root / "nowhere")) << "a dangling link is not followed";
}

namespace {

/// The save-crash hook's child: sets the hook, writes 30 bytes to "other.bin", 60 to
/// "saves/a.bin" (a private file) and 1000 to "game/saves/auto/b.bin", each closed after its
/// write, and then reads a back through a read-write stream; exit 0 when all that went through.
[[noreturn]] void WriteFilesWithHook(const FileSystemTest::fs::path& root, const char* setting)
{
    Platform::SetEnvironmentValue(Platform::killAfterSaveBytesVariable, setting);
    std::vector<char> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 251);
    auto write = [&](const std::string& name, std::size_t size, bool isPrivate) {
        const std::u16string path = Platform::FromUtf8((root / name).string());
        Platform::File file;
        const bool opened = isPrivate ? file.OpenPrivate(path.data(), path.size())
                                      : file.Open(path.data(), path.size(), "wb");
        if (!opened || std::fwrite(data.data(), 1, size, file.Get()) != size || !file.Close())
            std::exit(1);
    };
    write("other.bin", 30, false);
    write("saves/a.bin", 60, true);
    write("game/saves/auto/b.bin", 1000, false);
    const std::u16string path = Platform::FromUtf8((root / "saves/a.bin").string());
    Platform::File file(path.data(), path.size(), "r+b");
    char back[60];
    if (file.Length() != 60 || std::fread(back, 1, 60, file.Get()) != 60 ||
        std::string(back, 60) != std::string(data.data(), 60))
        std::exit(2);
    std::exit(0);
}

} // namespace

TEST_F(FileHandleTest, SaveCrashHookKillsAtItsLimitUnderSavesOnly)
{
    struct Case {
        const char* setting;
        bool killed;
        std::int64_t a, b; ///< lengths of saves/a.bin and game/saves/auto/b.bin, -1 when missing
    };
    const Case cases[] = {
        {"100", true, 60, 40},        // the count runs over both files; other.bin is not counted
        {"60", true, 60, -1},         // reaching the limit with a write's last byte kills too
        {"0", true, 0, -1},           // the first byte is never written
        {"100000", false, 60, 1000},  // armed, not reached: the counting streams read and write
        {"12x", false, 60, 1000},     // no decimal number: off
        {"", false, 60, 1000},        // empty: off
    };
    GTEST_FLAG_SET(death_test_style, "fast"); // forked, so the child writes into this root
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "saves");
        std::filesystem::create_directories(root / "game/saves/auto");
        // The parent never opens a file under "saves/", so each child reads the setting anew.
        if (c.killed)
            EXPECT_EXIT(WriteFilesWithHook(root, c.setting), ::testing::KilledBySignal(SIGKILL), "");
        else
            EXPECT_EXIT(WriteFilesWithHook(root, c.setting), ::testing::ExitedWithCode(0), "");
        auto length = [&](const char* name) -> std::int64_t {
            std::error_code ec;
            const auto size = std::filesystem::file_size(root / name, ec);
            return ec ? -1 : static_cast<std::int64_t>(size);
        };
        EXPECT_EQ(length("other.bin"), 30);
        EXPECT_EQ(length("saves/a.bin"), c.a);
        EXPECT_EQ(length("game/saves/auto/b.bin"), c.b);
        if (c.b > 0) {
            const std::string b = FileSystemTest::ReadFile(root / "game/saves/auto/b.bin");
            for (std::size_t i = 0; i < b.size(); ++i)
                ASSERT_EQ(static_cast<unsigned char>(b[i]), i % 251) << i;
        }
    }
}
