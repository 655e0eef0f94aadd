// The game log under many writers: no line interleaved or lost, file order equals console order,
// and the forwarding hook called from every writer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "support/log_doubles.h"
#include "support/temp_folder.h"

namespace {

using namespace LogTest;
using Logging::MessageType;
using Logging::Severity;

std::atomic<int> forwardCalls{0};
void CountForward(const Logging::IConnection*, const MessageType&, const Logging::IEntity*, const StringA&)
{
    forwardCalls.fetch_add(1);
}

class LoggingStressTest : public FileSystemTest::TempFolderTest {
protected:
    void TearDown() override
    {
        Logging::Stop();
        Logging::RedirectConsole(nullptr);
        Logging::SetForwardHook(nullptr);
        TempFolderTest::TearDown();
    }
};

TEST_F(LoggingStressTest, ManyWritersNoInterleavedOrLostLines)
{
    constexpr int threads = 8;
    constexpr int perThread = 400;
    // Console lines another test of this program left queued (the queue takes lines before any
    // start) would be printed by this start: they are dropped first.
    Logging::Stop();
    Console::Instance().Reset();
    Logging::RedirectConsole(&Console::Collect);
    Logging::SetForwardHook(&CountForward);
    forwardCalls.store(0);
    const std::filesystem::path path = root / "stress.log";
    Logging::Start(FileSystemTest::W(path.string()));

    Connection connection;
    connection.record = std::make_shared<ClientRecord>("00000001:'p'");
    Entity entity;
    entity.owner = std::make_shared<Faction>(Id({1}), "F");

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, &connection, &entity] {
            for (int i = 0; i < perThread; ++i) {
                const std::string text = "w" + std::to_string(t) + " n" + std::to_string(i) + " " +
                                         std::string(static_cast<std::size_t>(i % 50), 'x');
                // Half reach the console; subjects vary so line lengths and paths differ.
                const MessageType type{(i % 2) ? Severity::Uncommon : Severity::Common, 0};
                switch (i % 3) {
                case 0: Logging::Log(type, StringA(text.c_str())); break;
                case 1: Logging::LogEntity(type, &entity, StringA(text.c_str())); break;
                default: Logging::Write(type, StringA(text.c_str()), &connection, &entity); break;
                }
            }
        });
    }
    for (std::thread& w : writers)
        w.join();

    constexpr std::size_t consoleRecords = threads * perThread / 2;
    const std::vector<std::string> console = Console::Instance().WaitFor(consoleRecords + 1);
    Logging::Stop();
    int forwardedPerThread = 0; // Log and LogEntity forward, Write alone does not
    for (int i = 0; i < perThread; ++i)
        forwardedPerThread += i % 3 != 2;
    EXPECT_EQ(forwardCalls.load(), 1 + threads * forwardedPerThread); // and the start's own record

    const std::vector<std::string> lines = SplitLines(FileSystemTest::ReadFile(path));
    ASSERT_EQ(lines.size(), 2u + threads * perThread);
    EXPECT_EQ(lines[0], headerLine);
    std::map<int, int> next; // per writer: the next record number expected (each writer's order kept)
    std::vector<std::string> fileConsoleTexts;
    for (std::size_t k = 2; k < lines.size(); ++k) {
        const std::vector<std::string> f = Fields(lines[k]);
        ASSERT_EQ(f.size(), 11u) << lines[k];
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(f[10].c_str(), "w%d n%d", &t, &i), 2) << lines[k];
        ASSERT_EQ(i, next[t]) << lines[k];
        ++next[t];
        const std::string tail = std::string(static_cast<std::size_t>(i % 50), 'x');
        EXPECT_EQ(f[10], "w" + std::to_string(t) + " n" + std::to_string(i) + " " + tail);
        if (f[0] == "Uncommon")
            fileConsoleTexts.push_back(f[10]);
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(next[t], perThread) << "writer " << t;

    // The console shows the same records in the same order, each line whole.
    ASSERT_EQ(console.size(), consoleRecords + 1);
    for (std::size_t k = 1; k < console.size(); ++k) {
        const std::string& line = console[k];
        ASSERT_EQ(line.back(), '\n');
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        const std::string& text = fileConsoleTexts[k - 1];
        ASSERT_GE(line.size(), text.size() + 1);
        EXPECT_EQ(line.substr(line.size() - text.size() - 1, text.size()), text) << "console line " << k;
    }
}

} // namespace
