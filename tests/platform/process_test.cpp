// process_test.cpp - a child's standard streams sent to files, and how it ended as its exit
// status: an exit code, or 128 plus the signal (SIGTERM 15, SIGKILL 9).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "tests/support/temp_folder.h"

#ifndef QV_TEST_CHILD_PATH
#error "QV_TEST_CHILD_PATH names the helper program built under tests/helpers"
#endif

namespace {

using namespace FileSystemTest;

// Each test starts the helper program in the temporary folder with a mode word, then waits for its
// end and checks the status. Start returns the process number that the wait and signal calls need.
// Tests that send a signal first wait for the child's "ready" file, so the child is up before the
// signal arrives.
class ChildProcess : public TempFolderTest {
protected:
    std::int32_t Start(const char* mode, const Platform::ChildStreams& streams = {})
    {
        std::int32_t pid = 0;
        EXPECT_TRUE(Platform::SpawnProcess(u16(QV_TEST_CHILD_PATH), {u"child", u16(mode)}, u16(root.string()), pid, {},
                                           streams));
        return pid;
    }
    /// Waits (bounded) until the child wrote its "ready" mark.
    bool Ready() const
    {
        // 1000 waits of 10 ms bound this to about ten seconds; the file is looked for once more
        // afterwards.
        for (int i = 0; i < 1000 && !fs::exists(root / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(root / "ready");
    }
    // Widens byte by byte without decoding UTF-8, so the paths and words passed in must be plain
    // ASCII.
    static std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
};

TEST_F(ChildProcess, StandardOutputAndErrorGoToTheirFilesAndTheExitCodeIsReported)
{
    const Platform::ChildStreams streams{u16((root / "out.txt").string()), u16((root / "err.txt").string())};
    const std::int32_t pid = Start("speak", streams);
    std::int32_t status = -1;
    ASSERT_TRUE(Platform::WaitForChild(pid, 10000, status));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(ReadFile(root / "out.txt"), "to output\n");
    EXPECT_EQ(ReadFile(root / "err.txt"), "to error\n");
    // The files made for the streams are readable and writable by their owner alone, whatever the
    // umask would otherwise allow.
    EXPECT_EQ(fs::status(root / "out.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Reaped once: a second wait knows nothing more.
    EXPECT_TRUE(Platform::WaitForChild(pid, 0, status));
    // The second wait still succeeds, but -1 replaces the 3 of the first one, as the exit status
    // can be collected only once.
    EXPECT_EQ(status, -1);
}

TEST_F(ChildProcess, ASignalledChildReportsTheSignal)
{
    const struct {
        const char* mode;
        bool kill;
        std::int32_t status;
    } cases[] = {{"wait", false, 128 + 15}, {"stubborn", true, 128 + 9}};
    for (const auto& c : cases) {
        // The mark of the earlier case must go, or Ready would return at once and the signal could
        // reach a child that is still starting.
        fs::remove(root / "ready");
        const std::int32_t pid = Start(c.mode);
        ASSERT_TRUE(Ready()) << c.mode;
        // The polite request arrives as SIGTERM and gives 128 + 15 = 143; the kill signal can't be
        // caught and gives 128 + 9 = 137.
        EXPECT_TRUE(c.kill ? Platform::SendKillSignal(pid) : Platform::RequestChildEnd(pid));
        std::int32_t status = -1;
        ASSERT_TRUE(Platform::WaitForChild(pid, 10000, status)) << c.mode;
        EXPECT_EQ(status, c.status) << c.mode;
    }
}

TEST_F(ChildProcess, AStreamPathWithAZeroCharacterRefusesTheStart)
{
    // Starts at 1, so the 0 expected below must have been written by the refused call.
    std::int32_t pid = 1;
    EXPECT_FALSE(Platform::SpawnProcess(u16(QV_TEST_CHILD_PATH), {u"child", u"exit"}, u16(root.string()), pid, {},
                                        {std::u16string(u"a\0b", 3), {}}));
    EXPECT_EQ(pid, 0);
    EXPECT_FALSE(fs::exists(root / "starts.txt"));
}

} // namespace
