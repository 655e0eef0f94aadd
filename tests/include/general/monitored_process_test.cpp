// monitored_process_test.cpp - starting, watching, restarting and stopping a child program.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "include/general/monitoredProcess.h"
#include "platform/process.h"
#include "tests/support/emulation.h"
#include "tests/support/temp_folder.h"

#ifndef QV_TEST_CHILD_PATH
#error "QV_TEST_CHILD_PATH names the helper program built under tests/helpers"
#endif

namespace {

using namespace FileSystemTest;
using Clock = std::chrono::steady_clock;

// Runs a real helper program through MonitoredProcess and checks both what the object reports and
// what the child did. The first word of the argument text selects the child's behaviour, and the
// child leaves text files (args.txt, starts.txt, files.txt, ready) in its working folder, which
// the tests poll with WaitForLines. Process ids are saved before a stop or restart, because the
// object forgets them, and are then looked up to prove that the child is gone and reaped. The
// watchdog tests measure from a moment before the object was created, so a slow machine ends a
// check early instead of failing it.
double SecondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

/// Lines of a text file.
std::vector<std::string> Lines(const fs::path& path)
{
    // A file that does not exist yet gives an empty list, because the first getline fails;
    // WaitForLines relies on that while the child has written nothing.
    std::vector<std::string> out;
    std::ifstream in(path);
    // A last line without a line end still counts as a line.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

/// Waits (at most 10 s, for a loaded machine) until the file has at least n lines.
bool WaitForLines(const fs::path& path, std::size_t n)
{
    for (int i = 0; i < 1000; ++i) {
        // The file is opened afresh on every try, so lines added since the last look are seen.
        if (Lines(path).size() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/// Stops a process of a test's own when the test ends, also after a failed assertion.
struct StopAtEnd {
    // Held by reference, so the guard must be declared after the process: locals are destroyed in
    // reverse order and Stop needs a living object.
    MonitoredProcess& process;
    ~StopAtEnd() { process.Stop(); }
};

class MonitoredProcessTest : public TempFolderTest {
protected:
    void TearDown() override
    {
        // Stops the child before the base class cleans up, since the child's working folder is the
        // test's own folder.
        process.Stop();
        TempFolderTest::TearDown();
    }
    // Starts the helper with the test's folder as working folder, which is why its files turn up
    // under root.
    bool StartChild(const char* arguments)
    {
        return process.Start(At(), W(QV_TEST_CHILD_PATH), W(arguments), false);
    }
    MonitoredProcess process; ///< the child under test
};

TEST(MonitoredProcessArguments, SplitTable)
{
    struct Case {
        const char16_t* text;
        std::vector<std::u16string> expected;
    };
    // The rules the table fixes: runs of spaces and tabs separate pieces, and none are empty.
    // Single or double quotes keep separators inside a piece and stay part of it; the other kind
    // of quote is an ordinary character within them. A backslash also stays, and keeps the next
    // character from separating or from closing the quote. A quote left open runs to the end of
    // the text.
    const Case cases[] = {
        {u"", {}},
        {u"a b", {u"a", u"b"}},
        {u"  a\t b  ", {u"a", u"b"}},
        {u"x='a b' y", {u"x='a b'", u"y"}},
        {u"\"c d\"e f", {u"\"c d\"e", u"f"}},
        {u"'it\"s' \"'\"", {u"'it\"s'", u"\"'\""}},
        {u"a\\ b c", {u"a\\ b", u"c"}},
        {u"'a\\' b' c", {u"'a\\' b'", u"c"}},
        {u"'open to the end", {u"'open to the end"}},
        {u"aiAccessToken='00ff' udpListen=false serverURL=localhost",
         {u"aiAccessToken='00ff'", u"udpListen=false", u"serverURL=localhost"}},
    };
    for (const auto& c : cases) {
        const std::vector<StringW> got = MonitoredProcess::SplitArguments(StringW(c.text));
        // Must be an ASSERT: the loop below indexes expected by the size of got.
        ASSERT_EQ(got.size(), c.expected.size()) << N(StringW(c.text));
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == c.expected[i].c_str()) << N(StringW(c.text)) << " piece " << i;
    }
}

TEST_F(MonitoredProcessTest, NothingStartedStopsAndUpdatesToNothing)
{
    EXPECT_FALSE(process.IsStarted());
    EXPECT_FALSE(process.IsRunning());
    process.Stop();
    process.Update();
    EXPECT_FALSE(process.IsStarted());
    // An id of 0 stands for no child.
    EXPECT_EQ(process.GetProcessId(), 0);
}

TEST_F(MonitoredProcessTest, RefusesAFolderOrAMissingProgramOrFolder)
{
    // A folder with the program's name: the path exists, yet it cannot be a program.
    fs::create_directory(root / "program");
    EXPECT_FALSE(process.Start(At(), W("program"), W("exit"), false));
    // A refused start leaves the object not started, unlike a file that exists but fails to run,
    // after which it stays started (see AFailedStartStaysStarted).
    EXPECT_FALSE(process.IsStarted());
    EXPECT_FALSE(process.Start(At(), W("missing"), W("exit"), false));
    EXPECT_FALSE(process.Start(At("nowhere"), W(QV_TEST_CHILD_PATH), W("exit"), false));
    EXPECT_FALSE(process.IsStarted());
    // The helper records its starts in this file, so its absence shows that no child ran.
    EXPECT_FALSE(fs::exists(root / "starts.txt"));
}

TEST_F(MonitoredProcessTest, TheArgumentTextArrivesAsTheArgumentVector)
{
    ASSERT_TRUE(StartChild("args  x='a b' \"c d\" plain"));
    // The command line is the quoted program path, a space and the argument text as given; both
    // spaces after args are kept, although the splitting drops them.
    EXPECT_EQ(N(process.GetCommandLine()),
              std::string("\"") + QV_TEST_CHILD_PATH + "\" args  x='a b' \"c d\" plain");
    ASSERT_TRUE(WaitForLines(root / "args.txt", 4)); // written in the working folder
    // The first word, args, selects the helper's mode and is missing from its report, so four
    // lines are the program name and three arguments, with their quotes intact.
    const std::vector<std::string> expected{QV_TEST_CHILD_PATH, "x='a b'", "\"c d\"", "plain"};
    EXPECT_EQ(Lines(root / "args.txt"), expected);
}

TEST_F(MonitoredProcessTest, AFolderAndProgramNamedRelativelyWithBackslashes)
{
    QV_SKIP_WHEN_EMULATED("a program that binfmt_misc hands to qemu gets its full path as argv[0], not the name it "
                          "was started by");
    // The server's form: folder and program named from its own folder, '\' separating.
    fs::create_directories(root / "server");
    fs::create_directories(root / "client");
    fs::copy_file(QV_TEST_CHILD_PATH, root / "client/vantor");
    fs::permissions(root / "client/vantor", fs::perms::owner_all);
    // The current folder belongs to the whole test process. It is put back before the first ASSERT
    // on the result, so a failed start cannot leave later tests in the wrong folder.
    const fs::path previous = fs::current_path();
    fs::current_path(root / "server");
    const bool started = process.Start(W("..\\client\\"), W("..\\client\\vantor"),
                                       W("args aiAccessToken='00ff' udpListen=false serverURL=localhost"), false);
    fs::current_path(previous);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitForLines(root / "client/args.txt", 4)); // it runs in its own folder
    // The child gets the program name exactly as it was given, backslashes included, although the
    // file was found through them.
    const std::vector<std::string> expected{"..\\client\\vantor", "aiAccessToken='00ff'",
                                            "udpListen=false", "serverURL=localhost"};
    EXPECT_EQ(Lines(root / "client/args.txt"), expected);
}

TEST_F(MonitoredProcessTest, OnlyTheStandardStreamsPassToTheChild)
{
    const fs::path mine = root / "held_open.txt";
    std::ofstream held(mine); // open in this process while the child starts
    ASSERT_TRUE(StartChild("files"));
    ASSERT_TRUE(WaitForLines(root / "files.txt", 3));
    // A descriptor inherited from this process would appear here as a target naming held_open.txt.
    for (const std::string& target : Lines(root / "files.txt"))
        EXPECT_NE(target, mine.string());
    EXPECT_EQ(Lines(root / "files.txt")[0], "/dev/null"); // standard input
}

TEST_F(MonitoredProcessTest, AnEndedChildIsRestartedOnlyAfterMoreThanOneSecond)
{
    // Taken before the constructor, so the time since created is never shorter than the time since
    // the object's last check. While it is at most 1.0 s, no restart can be due.
    const Clock::time_point created = Clock::now();
    MonitoredProcess watched; // last check: now, so not before created
    StopAtEnd stop{watched};
    ASSERT_TRUE(watched.Start(At(), W(QV_TEST_CHILD_PATH), W("exit"), false));
    const std::int32_t first = watched.GetProcessId();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForLines(root / "starts.txt", 1));
    // Every Update that has returned within a second of the creation must leave the ended
    // child alone (on a stalled machine the loop simply ends early).
    while (SecondsSince(created) < 0.8) {
        watched.Update();
        // Asked again after the Update, because a stall inside or just before it may have made a
        // restart legitimate.
        if (SecondsSince(created) > 1.0)
            break;
        ASSERT_EQ(watched.GetProcessId(), first) << "restarted within the first second";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The margin of 0.2 s puts the next Update clearly past the one-second limit. The Updates made
    // so far must not have moved the time of the last check: the latest may have run near 0.8 s,
    // which would leave only about 0.4 s.
    while (SecondsSince(created) < 1.2)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point beforeRestart = Clock::now();
    watched.Update(); // more than a second since the last check: restart
    EXPECT_TRUE(watched.IsStarted());
    const std::int32_t second = watched.GetProcessId();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    // Two lines mean two starts, so the new process id belongs to a child that really ran.
    ASSERT_TRUE(WaitForLines(root / "starts.txt", 2));

    // The restart counts as a check: no further start within the next second.
    while (SecondsSince(beforeRestart) < 0.5) {
        watched.Update();
        if (SecondsSince(beforeRestart) > 1.0)
            break;
        ASSERT_EQ(watched.GetProcessId(), second) << "restarted again within a second";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    watched.Stop();
    EXPECT_FALSE(watched.IsStarted());
    // Ending the child is not enough: until its parent has collected it, an ended process still
    // exists as a zombie.
    EXPECT_FALSE(Platform::ProcessExists(second)) << "ended child left as a zombie";
}

TEST_F(MonitoredProcessTest, AStartThatFailedIsTriedAgainByTheWatchdog)
{
    QV_SKIP_WHEN_EMULATED("qemu runs posix_spawn's child as a fork of its own memory, so the child's failed "
                          "exec does not reach the caller");
    const Clock::time_point created = Clock::now();
    MonitoredProcess watched;
    StopAtEnd stop{watched};
    // The file exists, so the start is attempted instead of refused, but its content cannot be
    // executed.
    WriteFile(root / "prog", "not yet a program");
    EXPECT_FALSE(watched.Start(At(), W("prog"), W("args again"), false));
    // Started with id 0 is the state the watchdog acts on: the program is meant to run and has no
    // child.
    EXPECT_TRUE(watched.IsStarted());
    EXPECT_EQ(watched.GetProcessId(), 0);
    fs::copy_file(QV_TEST_CHILD_PATH, root / "prog", fs::copy_options::overwrite_existing);
    fs::permissions(root / "prog", fs::perms::owner_all);

    watched.Update(); // within the first second: nothing
    // On a stalled machine the Update above may already have been allowed to start the program, so
    // the check applies only within the first second.
    if (SecondsSince(created) <= 1.0) {
        EXPECT_EQ(watched.GetProcessId(), 0);
    }
    while (SecondsSince(created) < 1.2)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watched.Update();
    EXPECT_GT(watched.GetProcessId(), 0);
    ASSERT_TRUE(WaitForLines(root / "args.txt", 2));
    // The retry uses the name and arguments of the failed Start; nothing is passed in again.
    const std::vector<std::string> expected{"prog", "again"};
    EXPECT_EQ(Lines(root / "args.txt"), expected);
}

TEST_F(MonitoredProcessTest, StartStopsTheChildItHolds)
{
    ASSERT_TRUE(StartChild("wait"));
    ASSERT_TRUE(WaitForLines(root / "ready", 1));
    // Saved now, because the second start replaces the id.
    const std::int32_t first = process.GetProcessId();
    ASSERT_TRUE(StartChild("wait"));
    // The old child must be ended and reaped by the time Start returns.
    EXPECT_FALSE(Platform::ProcessExists(first)) << "the first child still runs (or is a zombie)";
    EXPECT_NE(process.GetProcessId(), first);
    EXPECT_TRUE(process.IsRunning());
    // A refused start has stopped the child all the same.
    const std::int32_t second = process.GetProcessId();
    // The missing program is noticed only after the running child has been stopped, so a caller
    // loses the old child even when the new start is refused.
    EXPECT_FALSE(process.Start(At(), W("missing"), W("wait"), false));
    EXPECT_FALSE(process.IsStarted());
    EXPECT_FALSE(Platform::ProcessExists(second));
}

TEST_F(MonitoredProcessTest, StopOfAChildThatObeysReturnsAtOnce)
{
    ASSERT_TRUE(StartChild("wait"));
    // The ready file shows that the child has reached its waiting state, so the time measured
    // below covers the stop and not the child's start-up.
    ASSERT_TRUE(WaitForLines(root / "ready", 1));
    const std::int32_t pid = process.GetProcessId();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process.IsRunning());
    const Clock::time_point t = Clock::now();
    process.Stop();
    EXPECT_LT(SecondsSince(t), 1.5); // well before the 2 s of a child that ignores the request
    EXPECT_FALSE(process.IsStarted());
    EXPECT_EQ(process.GetProcessId(), 0);
    EXPECT_FALSE(Platform::ProcessExists(pid)) << "child left behind (or not reaped)";
}

TEST_F(MonitoredProcessTest, StopOfAChildThatIgnoresTheRequestEndsItAfterTwoSeconds)
{
    ASSERT_TRUE(StartChild("stubborn"));
    // Without this wait the request could reach the child before it has begun to ignore it; the
    // child would end early and the lower time limit would fail.
    ASSERT_TRUE(WaitForLines(root / "ready", 1));
    const std::int32_t pid = process.GetProcessId();
    const Clock::time_point t = Clock::now();
    process.Stop();
    const double took = SecondsSince(t);
    // Slightly under the 2 s of patience to allow for clock differences; the upper limit is wide
    // for a loaded machine.
    EXPECT_GT(took, 1.9);
    EXPECT_LT(took, 5.0);
    EXPECT_FALSE(Platform::ProcessExists(pid)) << "child left behind (or not reaped)";
}

TEST_F(MonitoredProcessTest, AChildThatEndsIsReapedByIsRunning)
{
    ASSERT_TRUE(StartChild("exit"));
    // Read before the polling, because IsRunning resets the id to 0 once it finds the child ended.
    const std::int32_t pid = process.GetProcessId();
    bool running = true;
    // At most 500 rounds of 10 ms, about 5 s. No Update is called, so the reaping checked below is
    // the work of IsRunning alone.
    for (int i = 0; i < 500 && running; ++i) {
        running = process.IsRunning();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(running);
    EXPECT_TRUE(process.IsStarted()); // still meant to run: the watchdog will restart it
    EXPECT_EQ(process.GetProcessId(), 0);
    EXPECT_FALSE(Platform::ProcessExists(pid)) << "ended child left as a zombie";
}

TEST_F(MonitoredProcessTest, AFailedStartStaysStarted)
{
    QV_SKIP_WHEN_EMULATED("qemu runs posix_spawn's child as a fork of its own memory, so the child's failed "
                          "exec does not reach the caller");
    // A plain text file passes the test for existence and fails only when it is executed.
    WriteFile(root / "not_a_program", "plain text");
    EXPECT_FALSE(process.Start(At(), W("not_a_program"), W(""), false));
    EXPECT_TRUE(process.IsStarted());
    EXPECT_EQ(process.GetProcessId(), 0);
}

// No temporary folder here: a death test's child process never reaches the fixture's clean-up.
TEST(MonitoredProcessDeathTest, RestartWhileStartedIsFatal)
{
    QV_SKIP_WHEN_EMULATED("qemu runs posix_spawn's child as a fork of its own memory, so the child's failed "
                          "exec does not reach the caller");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MonitoredProcess process;
    // A file that exists but cannot be run: the start fails and leaves the process started.
    EXPECT_FALSE(process.Start(W("/proc/self"), W("status"), W(""), false));
    ASSERT_TRUE(process.IsStarted());
    // Restart demands an object that is not started. The failed start above left it started
    // without a child, which is enough to trigger the assertion.
    EXPECT_DEATH(process.Restart(), "\\[!isStarted\\] evaluates to false");
    process.Stop();
}

TEST_F(MonitoredProcessTest, AnArgumentWithAZeroCharacterIsNotCutShort)
{
    // The length 8 is given explicitly because the zero character would otherwise end the text
    // after "args a". Such a text has to be refused as a whole, not passed on shortened.
    EXPECT_FALSE(process.Start(At(), W(QV_TEST_CHILD_PATH), StringW(u"args a\0b", 8), false));
    EXPECT_EQ(process.GetProcessId(), 0);
    // Gives a child started by mistake time to write args.txt before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(root / "args.txt"));
}

} // namespace
