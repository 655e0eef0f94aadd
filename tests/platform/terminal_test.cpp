// terminal_test.cpp - the close signals as bytes on a pipe, waits on several descriptors, and
// the width and raw mode when there is no terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "platform/descriptor.h"
#include "platform/terminal.h"

namespace {

TEST(Terminal, CloseSignalsSetTheFlagAndWriteTheirEventCode)
{
    static std::atomic<bool> flag{false};
    ASSERT_TRUE(Platform::InstallCloseSignalPipe(&flag));
    const int pipe = Platform::CloseSignalPipe();
    ASSERT_GE(pipe, 0);
    struct Case {
        int signal;
        unsigned char code;
    };
    for (const Case& c : {Case{SIGINT, 0}, Case{SIGHUP, 2}, Case{SIGTERM, 6}}) {
        flag = false;
        std::raise(c.signal);
        EXPECT_TRUE(flag.load());
        ASSERT_EQ(Platform::WaitReadable(&pipe, 1, 1000), 0);
        unsigned char code = 255;
        ASSERT_EQ(Platform::ReadDescriptor(pipe, &code, 1, false), 1);
        EXPECT_EQ(code, c.code);
    }
    for (int s : {SIGINT, SIGHUP, SIGTERM})
        std::signal(s, SIG_DFL); // the test program's own signals stay as they were
}

TEST(Terminal, WaitReadableNamesTheReadyDescriptorOrTheTimeout)
{
    int a[2], b[2];
    ASSERT_TRUE(Platform::CreatePipe(a[0], a[1]));
    ASSERT_TRUE(Platform::CreatePipe(b[0], b[1]));
    const int watched[2] = {a[0], b[0]};
    EXPECT_EQ(Platform::WaitReadable(watched, 2, 20), -2);
    ASSERT_TRUE(Platform::WriteDescriptor(b[1], "x", 1));
    EXPECT_EQ(Platform::WaitReadable(watched, 2, 1000), 1);
    EXPECT_EQ(Platform::WaitReadable(watched, 5, 0), -1);
    for (int fd : {a[0], a[1], b[0], b[1]})
        Platform::CloseDescriptor(fd);
}

TEST(Terminal, WithoutATerminalThereIsNoWidthAndNoRawMode)
{
    if (Platform::IsTerminal(0) || Platform::IsTerminal(1))
        GTEST_SKIP() << "run with a terminal attached";
    EXPECT_EQ(Platform::TerminalColumns(), 0u);
    EXPECT_FALSE(Platform::EnterRawMode());
    Platform::RestoreTerminal(); // nothing kept: nothing changes
}

} // namespace
