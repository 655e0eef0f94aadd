// Tests of the plain log files: lazy opening, truncating and appending, indentation and line
// breaks, time stamps from a fixed clock, failures that silence a log, and the log stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "include/io/log.h"

namespace {

// Serves as the log's clock, so that every stamp shows the same moment. mktime takes the fields as
// local time, so the expected texts hold in any time zone as long as the log formats in local time
// too.
std::int64_t FixedTime()
{
    // 5 March 2016, 14:03:07 local time.
    std::tm t{};
    t.tm_year = 2016 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 7;
    // A negative value lets mktime find out about daylight saving; the 0 left by the initializer
    // would claim standard time.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

class LogFileTest : public FileSystemTest::TempFolderTest {
protected:
    StringW PathOf(const std::string& name) const { return StringW((root / name).string().c_str()); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(root / name); }
    std::string Content(const std::string& name = "test.log") const
    {
        // Binary mode keeps line breaks as written. A missing file reads as an empty string, so
        // Exists is the check for absence.
        std::ifstream in(root / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void Put(const std::string& content, const std::string& name = "test.log") const
    {
        // The temporary stream closes at the end of the statement, before a log opens the same
        // file.
        std::ofstream(root / name, std::ios::binary) << content;
    }

};

} // namespace

TEST_F(LogFileTest, OpensOnlyWhenWritten)
{
    {
        LogFile log(PathOf("test.log"), true, false);
        EXPECT_FALSE(log.IsOpen());
    }
    EXPECT_FALSE(Exists("test.log"));
}

TEST_F(LogFileTest, OverwriteWithCloseAfterWriteTruncatesOnceThenAppends)
{
    Put("old content\n");
    LogFile log(PathOf("test.log"), true, true);
    EXPECT_TRUE(log.Log("a"));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(Content(), "a\n");
    // This write has to reopen the file. Overwriting applies to the first opening alone, or the
    // content would be just b.
    EXPECT_TRUE(log.Log(StringA("b"), false));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(Content(), "a\nb\n");
}

TEST_F(LogFileTest, AppendingLogKeepsOldContentAndStaysOpen)
{
    Put("old\n");
    LogFile log(PathOf("test.log"), false, false);
    EXPECT_TRUE(log.Log("new"));
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(Content(), "old\nnew\n"); // flushed after the write
}

TEST_F(LogFileTest, LogThatCannotBeCreatedStaysSilent)
{
    LogFile log(PathOf("later/test.log"), true, true);
    EXPECT_FALSE(log.Log("first"));
    // Now the file could be created, so the failures below show that the first failed opening is
    // remembered and not retried.
    std::filesystem::create_directories(root / "later");
    EXPECT_FALSE(log.Log("second"));
    EXPECT_FALSE(log.Log(StringA("third"), true));
    log.EndLine();
    log.timeStamp();
    EXPECT_FALSE(Exists("later/test.log"));
}

TEST_F(LogFileTest, IndentationFollowsLineBreaksInTheText)
{
    struct Step {
        const char* text; // null: EndLine
    };
    struct Case {
        std::uint32_t indentation;
        std::vector<Step> steps;
        std::string expected;
    };
    // Indentation is owed after a break and written when more text follows: the last case gives a
    // break, then one tab and the second break, and no tab at the end of the file.
    const Case cases[] = {
        {2, {{"a\nb"}}, "a\n\t\tb\n"},
        {2, {{"x"}, {"y"}}, "x\ny\n"},                 // the break Log adds itself does not indent
        {1, {{"x"}, {nullptr}, {"y"}}, "x\n\n\ty\n"},  // EndLine does
        {1, {{"z\n"}, {"w"}}, "z\n\tw\n"},              // a text ending in a break gets no second one
        {3, {{"p\nq\nr"}}, "p\n\t\t\tq\n\t\t\tr\n"},
        {1, {{""}}, "\n"},
        {1, {{"\n"}, {"\n"}}, "\n\t\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "case" + std::to_string(n++) + ".log";
        {
            LogFile log(PathOf(name), true, false);
            log.indentation = c.indentation;
            for (const auto& s : c.steps) {
                // Null and empty differ: an empty text still goes through Log and yields a line
                // break.
                if (s.text)
                    EXPECT_TRUE(log.Log(s.text));
                else
                    log.EndLine();
            }
        }
        EXPECT_EQ(Content(name), c.expected) << name;
    }
}

TEST_F(LogFileTest, TimeStampFromAFixedClock)
{
    LogFile log(PathOf("test.log"), true, true);
    log.clock = &FixedTime;
    EXPECT_TRUE(log.Log(StringA("started"), true));
    // The tab goes before "lines", which follows a break inside the text; "plain" follows a break
    // added by Log and gets none.
    log.indentation = 1;
    EXPECT_TRUE(log.Log(StringA("two\nlines"), true)); // only the first line is stamped
    EXPECT_TRUE(log.Log(StringA("plain"), false));
    EXPECT_EQ(Content(), "[2016 March 05. 14:03:07] started\n"
                         "[2016 March 05. 14:03:07] two\n"
                         "\tlines\n"
                         "plain\n");
}

TEST_F(LogFileTest, TimeStampAloneIsWrittenWithoutLineBreak)
{
    {
        LogFile log(PathOf("test.log"), true, false);
        log.clock = &FixedTime;
        log.timeStampFormat = "%Y-%m-%d|";
        log.timeStamp();
        log.Log("x");
    }
    EXPECT_EQ(Content(), "2016-03-05|x\n");
}

TEST_F(LogFileTest, WriteFailuresReturnFalse)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Writes to /dev/full fail for lack of space although it opens, so the loss must be noticed
    // with the file kept open as well as closed after each write.
    for (bool closeAfterWrite : {false, true}) {
        LogFile log(StringW("/dev/full"), false, closeAfterWrite);
        EXPECT_FALSE(log.Log("lost")) << closeAfterWrite;
    }
}

TEST_F(LogFileTest, SynchronizedLogIsLockable)
{
    {
        SynchronizedLogFile log(PathOf("test.log"), true, false);
        // lock_guard needs lock and unlock to compile. Log runs while the lock is held, so it must
        // not wait for that same lock.
        std::lock_guard<SynchronizedLogFile> hold(log);
        EXPECT_TRUE(log.Log("shared"));
    }
    EXPECT_EQ(Content(), "shared\n");
}

TEST(LibraryLogs, AreNeverWrittenSoTheirFilesNeverAppear)
{
    Logs::Configuration();
    Logs::OpenGL();
    Logs::Network();
    EXPECT_FALSE(Logs::Configuration().IsOpen());
    EXPECT_FALSE(std::filesystem::exists("configuration.log"));
    EXPECT_FALSE(std::filesystem::exists("opengl.log"));
    EXPECT_FALSE(std::filesystem::exists("net.log"));
}

namespace {
// The output is a plain function without a context argument, so the text lands in a global that
// each test clears first.
std::string streamed;
// The bar marks the end of each hand-over and so makes the number of flushes visible.
void Collect(const StringA& text) { streamed += std::string(text.data, text.length) + "|"; }
} // namespace

TEST(LogStream, AssemblesTextAndHandsItToTheOutput)
{
    streamed.clear();
    LogStream stream(&Collect);
    stream << "a" << 'b' << StringA("c");
    EXPECT_EQ(streamed, "");
    stream.Flush();
    stream.Flush(); // nothing assembled: nothing handed on
    stream << "d";
    stream.Flush();
    EXPECT_EQ(streamed, "abc|d|");

    testing::internal::CaptureStdout();
    Logs::Console() << "hello\n";
    Logs::Console().Flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ">hello\n");
}

TEST(LogStream, ThreadsAppendingAtOnceLoseNoText)
{
    streamed.clear();
    LogStream stream(&Collect);
    constexpr int threads = 4;
    constexpr int pieces = 2000; // enough to grow the buffer several times while others append
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&stream, t] {
            for (int i = 0; i < pieces; ++i)
                stream << static_cast<char>('a' + t) << "xy";
        });
    for (auto& w : workers)
        w.join();
    stream.Flush();
    // 4 threads * 2000 pieces * 3 characters, plus one bar from the single flush, give 24001.
    ASSERT_EQ(streamed.size(), static_cast<std::size_t>(threads * pieces * 3 + 1));
    // Another thread may append between a letter and its "xy", so letters are counted and their
    // order is left open.
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(std::count(streamed.begin(), streamed.end(), static_cast<char>('a' + t)), pieces);
}
