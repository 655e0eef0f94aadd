// The logic program as the link launches and watches it, played by the stub program: its
// command line and environment, one program per service, its end with the link, its restart by
// the watchdog, and the fatal ends of a program that cannot start and a port that is taken.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/runtimeParameters.h"
#include "include/except/fatal.h"
#include "linkFixture.h"
#include "platform/process.h"

namespace {

using namespace LogicTest;
namespace fs = std::filesystem;

/// One start of the stub as it recorded it.
struct Start {
    // Read with atoi from behind "start ", so text that is not a number gives 0.
    int pid = 0;
    // The program path comes first and the port second, as the port test checks.
    std::vector<std::string> args;
    std::vector<std::string> env;
};

// Points the link at the stub program and reads back the record file that the stub writes. The
// link runs in the test's own thread, so a test has to keep ticking Step and UpdateProgram while
// it waits, as WaitReady does.
class ProcessTest : public LinkFixture {
protected:
    ProcessTest()
    {
        // Process id and serial together give each fixture object its own folder, so neither a
        // later test nor a second test process finds foreign starts in its record.
        static int serial = 0;
        folder = fs::temp_directory_path() / ("qv_logic_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::create_directories(folder);
        record = folder / "stub.txt";
        ::setenv("QV_LOGIC_STUB_RECORD", record.c_str(), 1);
        // Replaces the base fixture's setting, which launches no program. The record path is
        // already in the environment here, before any Create can start the stub.
        link.Configure(StringW(QV_LOGIC_STUB_PATH), true, 0);
    }
    ~ProcessTest() override
    {
        // Ends the stub before its folder goes, as it may still be writing there. The base
        // destructor calls Shutdown again.
        link.Shutdown();
        ::unsetenv("QV_LOGIC_STUB_RECORD");
        // The error_code form keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::vector<std::string> Lines() const
    {
        // Before the stub has written anything the file may not exist; the stream then yields no
        // lines, and a polling test simply sees no starts yet.
        std::ifstream in(record);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // Walks the record as blocks: "start 41", "arg a", "arg b", "end" gives one Start with pid 41
    // and two args. A block counts from its start line on, so a reader that comes too early can
    // see a Start with its args still lacking.
    std::vector<Start> Starts() const
    {
        std::vector<Start> out;
        bool open = false;
        for (const std::string& line : Lines()) {
            // rfind with position 0 is a prefix test; the 6 below skips "start ".
            if (line.rfind("start ", 0) == 0) {
                out.push_back({std::atoi(line.c_str() + 6), {}, {}});
                open = true;
            } else if (line == "end") {
                open = false;
            } else if (open && line.rfind("arg ", 0) == 0) {
                out.back().args.push_back(line.substr(4));
            } else if (open && line.rfind("env ", 0) == 0) {
                out.back().env.push_back(line.substr(4));
            }
        }
        return out;
    }
    // Counts lines that begin with the word and a space, so a line holding the bare word is not
    // counted.
    std::size_t Count(const std::string& word) const
    {
        std::size_t n = 0;
        for (const std::string& line : Lines())
            n += line.rfind(word + " ", 0) == 0;
        return n;
    }
    /// Logic peers of level 1 on the service.
    std::size_t ReadyPeers()
    {
        std::size_t n = 0;
        // Without the read lock the count stays 0, and a polling caller tries again on its next
        // tick.
        if (link.service.clientMutex.BeginRead()) {
            for (const auto& peer : link.service.clients)
                n += peer->userLevel.load() == KelmiteLogicLink::readyLevel;
            link.service.clientMutex.EndRead();
        }
        return n;
    }
    // Asks for exactly n: with n = 1, a second ready peer keeps it waiting until the time is up.
    bool WaitReady(std::size_t n, int ms = 5000)
    {
        return LogicTest::WaitFor([&] { return ReadyPeers() == n; }, [this] { Step(); link.UpdateProgram(); }, ms);
    }

    fs::path folder;
    fs::path record;
};

TEST_F(ProcessTest, TheProgramGetsTheBoundPortAndNoToken)
{
    // The client's start-up takes the token out of its environment before anything starts.
    ::setenv("aiAccessToken", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 1);
    ASSERT_TRUE(Client::TakeEnvironmentToken().has_value());
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitReady(1));
    const std::vector<Start> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].args.size(), 2u);
    EXPECT_EQ(starts[0].args[0], QV_LOGIC_STUB_PATH);
    EXPECT_EQ(starts[0].args[1], std::to_string(link.boundLogicPort));
    // The link was configured with port 0, so this tells the bound port from the configured one.
    EXPECT_NE(starts[0].args[1], "0");
    for (const std::string& entry : starts[0].env)
        EXPECT_NE(entry.rfind("aiAccessToken=", 0), 0u) << "the token reached the logic program";
    EXPECT_EQ(std::string(StringA(link.program.GetCommandLine()).c_str()),
              std::string("\"") + QV_LOGIC_STUB_PATH + "\" " + std::to_string(link.boundLogicPort));
}

TEST_F(ProcessTest, CreateTwiceKeepsOneServiceAndOneProgram)
{
    ASSERT_TRUE(Open());
    const std::uint16_t port = link.boundLogicPort;
    ASSERT_TRUE(WaitReady(1));
    ASSERT_TRUE(Open());
    EXPECT_EQ(link.boundLogicPort, port);
    EXPECT_TRUE(link.channelsRegistered);
    // Another second of watchdog ticks starts nothing more.
    LogicTest::WaitFor([] { return false; }, [this] { Step(); link.UpdateProgram(); }, 1100);
    EXPECT_EQ(Starts().size(), 1u);
    EXPECT_EQ(ReadyPeers(), 1u);
}

TEST_F(ProcessTest, ShutdownEndsTheProgramAndALaterCreateStartsAfresh)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitReady(1));
    // Kept now, because the check after Shutdown needs the pid of a program that is gone by then.
    const int pid = Starts().at(0).pid;
    link.Shutdown();
    EXPECT_FALSE(link.program.IsStarted());
    EXPECT_FALSE(Platform::ProcessExists(pid)); // ended and reaped
    EXPECT_EQ(Count("eof"), 1u);                // it saw the link close

    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitReady(1));
    const std::vector<Start> starts = Starts();
    // The record keeps the first run's lines, so the second start stands at index 1.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].args.at(1), std::to_string(link.boundLogicPort));
    EXPECT_EQ(Count("greeted"), 2u);
    const auto texts = log.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), " Elevating user level"), 2);
}

TEST_F(ProcessTest, AKilledProgramIsBackWithinASecondAndAHalf)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(WaitReady(1));
    const int pid = Starts().at(0).pid;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(LogicTest::WaitFor([&] { return Starts().size() == 2; }, [this] { Step(); link.UpdateProgram(); }, 1500));
    // The second greeting is awaited first, so the final check does not just find the killed
    // program's peer. That check wants exactly one ready peer, so the old one must no longer
    // count.
    ASSERT_TRUE(LogicTest::WaitFor([&] { return Count("greeted") == 2; }, [this] { Step(); link.UpdateProgram(); }, 3000));
    EXPECT_TRUE(WaitReady(1));
}

using ProcessDeathTest = ProcessTest;

TEST_F(ProcessDeathTest, AProgramThatCannotStartEndsTheClient)
{
    // The fixture's folder exists but holds no file of this name.
    link.Configure(StringW((folder / "missing").c_str()), true, 0);
    // The statement runs in a child process, so the fatal handler set inside it does not stay set
    // for later tests.
    EXPECT_DEATH(
        {
            Except::fatalHandler = &System::ShowFatalError;
            link.Create();
        },
        "KelmiteLogicLink::Create.*\n\"Failed to launch kelmite logic\"");
}

TEST_F(ProcessDeathTest, ATakenFixedPortEndsTheClient)
{
    // Holds a port open for the whole test; its number, instead of 0, becomes the link's fixed
    // port.
    TCP::Server holder;
    std::uint16_t taken = 0;
    ASSERT_TRUE(holder.StartService(0, 0, true, &taken));
    link.Configure(StringW(u""), false, taken);
    EXPECT_DEATH(
        {
            Except::fatalHandler = &System::ShowFatalError;
            link.Create();
        },
        "KelmiteLogicLink::Create.*\n\"socket bind failed");
    holder.EndService();
}

} // namespace
