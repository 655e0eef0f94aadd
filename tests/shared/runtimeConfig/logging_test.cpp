// The game log written and read back: header, the eleven fields, folding, file and console
// rules, test mode, the forwarding hook, start and stop, and a fatal report inside a record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "platform/os.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "support/log_doubles.h"
#include "support/temp_folder.h"

namespace {

using namespace LogTest;
using Logging::MessageType;
using Logging::Severity;
namespace fs = std::filesystem;

const MessageType common{Severity::Common, 0};
const MessageType uncommon{Severity::Uncommon, 0};
const MessageType nonFatal{Severity::NonFatalError, 4};
const MessageType debug{Severity::Debug, 0};

// A log file of its own in a temporary folder, the console collected, round and phase reset.
class LoggingTest : public FileSystemTest::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Lines that earlier tests of this process queued before any start (a planet's set-up
        // logs) would reach this test's console: a stop drops them.
        Logging::Stop();
        Console::Instance().Reset();
        Logging::RedirectConsole(&Console::Collect);
        path = root / "server_test.log";
    }
    void TearDown() override
    {
        Logging::Stop();
        Logging::RedirectConsole(nullptr);
        Logging::SetForwardHook(nullptr);
        RuntimeConfig::testMode.store(false);
        RuntimeConfig::round.store(RoundNumber{});
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
        TempFolderTest::TearDown();
    }
    void Start() { Logging::Start(FileSystemTest::W(path.string())); }
    /// The file's lines after Stop.
    std::vector<std::string> FileLines()
    {
        Logging::Stop();
        return SplitLines(FileSystemTest::ReadFile(path));
    }
    /// The record lines of the file: the header and the "Logging to" record dropped.
    std::vector<std::string> Records()
    {
        std::vector<std::string> lines = FileLines();
        EXPECT_GE(lines.size(), 2u);
        if (lines.size() < 2)
            return {};
        EXPECT_EQ(lines[0], headerLine);
        EXPECT_NE(lines[1].find("Logging to '"), std::string::npos);
        return std::vector<std::string>(lines.begin() + 2, lines.end());
    }
    std::string LoggingToLine() const { return "[0,0] Logging to '" + path.string() + "'...\n"; }

    fs::path path;
};

TEST_F(LoggingTest, RecordFieldsForEverySubjectMix)
{
    RuntimeConfig::round.store(RoundNumber{12, 3});
    RuntimeConfig::phase.store(RuntimeConfig::Phase::AttackPhase);
    Start();

    Connection withRecord;
    withRecord.record = std::make_shared<ClientRecord>("3f2a9c01:'ann'");
    Connection bare;
    bare.address = "10.0.0.7:5000";
    Entity owned;
    owned.id = Id({0x3F, 0x2A, 0x9C, 0x01, 0xFF});
    owned.owner = std::make_shared<Faction>(Id({0xAB, 0xCD, 0xEF, 0x12}), "Blue");
    Entity ownerless;
    ownerless.typeName = "Mine";
    ownerless.id = Id({0x00, 0x00, 0x00, 0x09});

    Logging::Write(common, "plain", nullptr, nullptr);
    Logging::Write(common, "with client", &withRecord, nullptr);
    Logging::Write(common, "bare peer", &bare, nullptr);
    Logging::Write(common, "entity", nullptr, &owned);
    Logging::Write(common, "no owner", nullptr, &ownerless);
    Logging::Write(common, "", &withRecord, &owned);

    const std::vector<std::vector<std::string>> expected = {
        {"", "", "", "", "", "", "plain"},
        {"3f2a9c01:'ann'", "127.0.0.1:40123", "", "", "", "", "with client"},
        {"", "10.0.0.7:5000", "", "", "", "", "bare peer"},
        {"", "", "Tank", "3f2a9c01", "abcdef12:'Blue'", "(1234,-2)", "entity"},
        {"", "", "Mine", "00000009", "<NULL>", "(1234,-2)", "no owner"},
        {"3f2a9c01:'ann'", "127.0.0.1:40123", "Tank", "3f2a9c01", "abcdef12:'Blue'", "(1234,-2)", ""},
    };
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), expected.size());
    const std::regex time(R"(\d{4} [A-Z][a-z]+ \d{2}\. \d{2}:\d{2}:\d{2})");
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::vector<std::string> f = Fields(records[i]);
        ASSERT_EQ(f.size(), 11u) << records[i];
        EXPECT_EQ(f[0], "Common");
        EXPECT_TRUE(std::regex_match(f[1], time)) << f[1];
        EXPECT_EQ(f[2], "12,3");
        EXPECT_EQ(f[3], "AttackPhase");
        EXPECT_EQ(std::vector<std::string>(f.begin() + 4, f.end()), expected[i]) << records[i];
    }
}

TEST_F(LoggingTest, ConsoleLineFormat)
{
    RuntimeConfig::round.store(RoundNumber{12, 3});
    Start();
    Connection withRecord;
    withRecord.record = std::make_shared<ClientRecord>("[spectator]:'bo'");
    Connection bare;
    Entity entity;
    entity.id = Id({0x3F, 0x2A, 0x9C, 0x01});

    Logging::Write(uncommon, "text", nullptr, nullptr);
    Logging::Write(uncommon, "text", &withRecord, nullptr);
    Logging::Write(uncommon, "text", &bare, nullptr); // only the address, a colon and a blank
    Logging::Write(uncommon, "text", &withRecord, &entity);
    Logging::Write(uncommon, "a\r\nb", nullptr, nullptr); // line breaks kept on the console
    const std::vector<std::string> lines = Console::Instance().WaitFor(6);
    const std::vector<std::string> expected = {
        "[12,3] Logging to '" + path.string() + "'...\n",
        "[12,3] text\n",
        "[12,3] [spectator]:'bo' 127.0.0.1:40123: text\n",
        "[12,3] 127.0.0.1:40123: text\n",
        "[12,3] [spectator]:'bo' 127.0.0.1:40123: Tank 3f2a9c01 ((1234,-2)): text\n",
        "[12,3] a\r\nb\n",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(LoggingTest, LineBreaksAndTabsAreFoldedInEveryField)
{
    Start();
    Connection hostile;
    hostile.record = std::make_shared<ClientRecord>("[no faction]:'eve\n\tWarning\tforged'");
    Entity entity;
    entity.location = "x\ty";
    Logging::Write(common, "a\r\nb", nullptr, nullptr);
    Logging::Write(common, "one\ttwo\nthree\r", &hostile, &entity);
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 2u);
    const std::vector<std::string> first = Fields(records[0]);
    ASSERT_EQ(first.size(), 11u);
    EXPECT_EQ(first[10], "a  b"); // CR and LF each a blank
    const std::vector<std::string> second = Fields(records[1]);
    ASSERT_EQ(second.size(), 11u) << records[1];
    EXPECT_EQ(second[4], "[no faction]:'eve  Warning forged'");
    EXPECT_EQ(second[9], "x y");
    EXPECT_EQ(second[10], "one two three ");
}

TEST_F(LoggingTest, SeverityDecidesTheConsole)
{
    Start();
    struct Case {
        std::int32_t severity;
        const char* name;
        bool console;
    };
    const Case cases[] = {
        {0, "Common", false},
        {1, "Debug", false},
        {2, "PerformanceMeasurement", false},
        {3, "Uncommon", true},
        {4, "Important", true},
        {5, "NonFatalError", true},
        {6, "FactionFatal", true},
        {7, "ClientFatal", true},
        {8, "SystemFatal", true},
        {9, "<Invalid Enumeration Value>", true},   // unknown: named so, compared by number
        {-1, "<Invalid Enumeration Value>", false},
    };
    std::vector<std::string> consoleExpected = {LoggingToLine()};
    for (const Case& c : cases) {
        const std::string text = "severity " + std::to_string(c.severity);
        Logging::Write(MessageType{static_cast<Severity>(c.severity), 6}, StringA(text.c_str()), nullptr, nullptr);
        if (c.console)
            consoleExpected.push_back("[0,0] " + text + "\n");
    }
    EXPECT_EQ(Console::Instance().WaitFor(consoleExpected.size()), consoleExpected);
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), std::size(cases)); // every record reaches the file
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(Fields(records[i])[0], cases[i].name);
}

TEST_F(LoggingTest, TestModeKeepsOnlyErrorsOnTheConsole)
{
    Start();
    Logging::Write(common, "before the command line", nullptr, nullptr);
    RuntimeConfig::testMode.store(true);
    Logging::Write(debug, "dropped", nullptr, nullptr);
    Logging::Write(uncommon, "dropped too", nullptr, nullptr);
    Logging::Write(nonFatal, "shown", nullptr, nullptr);
    Logging::Write(MessageType{Severity::SystemFatal, 5}, "shown too", nullptr, nullptr);
    const std::vector<std::string> expected = {LoggingToLine(), "[0,0] shown\n", "[0,0] shown too\n"};
    EXPECT_EQ(Console::Instance().WaitFor(3), expected);
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 1u); // nothing after the switch reached the file
    EXPECT_EQ(Fields(records[0])[10], "before the command line");
}

TEST_F(LoggingTest, HeaderOncePerFileAlsoAfterEarlyRecords)
{
    // A record before Start has no file to go to; the file opened later still begins with
    // the header, and no later record repeats it.
    Logging::Write(common, "too early", nullptr, nullptr);
    Start();
    for (int i = 0; i < 3; ++i)
        Logging::Write(common, "record", nullptr, nullptr);
    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], headerLine);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i], headerLine);
    // Every line ends with LF and no CR.
    const std::string raw = FileSystemTest::ReadFile(path);
    EXPECT_EQ(raw.back(), '\n');
    EXPECT_EQ(raw.find('\r'), std::string::npos);
}

TEST_F(LoggingTest, RecordsKeptBeforeStartAreWrittenOnceAfterTheHeader)
{
    Logging::KeepEarlyRecords();
    Logging::Write(common, "before 1", nullptr, nullptr);
    Logging::Write(debug, "before 2", nullptr, nullptr);
    EXPECT_TRUE(Logging::IsRecorded(debug));
    Start();
    Logging::Write(common, "after", nullptr, nullptr);
    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], headerLine);
    EXPECT_EQ(Fields(lines[1]).back(), "before 1");
    EXPECT_EQ(Fields(lines[1]).front(), "Common");
    EXPECT_EQ(Fields(lines[2]).back(), "before 2");
    EXPECT_NE(lines[3].find("Logging to '"), std::string::npos);
    EXPECT_EQ(Fields(lines[4]).back(), "after");

    // Once started, nothing is kept any more: a second start gets no early lines.
    Logging::Write(common, "between", nullptr, nullptr);
    path = root / "second.log";
    Start();
    EXPECT_TRUE(Records().empty());
}

TEST_F(LoggingTest, OnlyTheFirstThousandEarlyRecordsAreKept)
{
    Logging::KeepEarlyRecords();
    for (std::size_t i = 0; i < Logging::earlyRecordLimit + 5; ++i)
        Logging::Write(common, ("early " + std::to_string(i)).c_str(), nullptr, nullptr);
    EXPECT_FALSE(Logging::IsRecorded(common));
    Start();
    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), Logging::earlyRecordLimit + 2);
    EXPECT_EQ(Fields(lines[Logging::earlyRecordLimit]).back(), "early " + std::to_string(Logging::earlyRecordLimit - 1));
}

TEST_F(LoggingTest, ANewLogOnATakenNameGetsTheFirstFreeSuffix)
{
    const fs::path stem = root / "client_2026 December 17 162500";
    FileSystemTest::WriteFile(stem.string() + ".log", "another run's log\n");
    FileSystemTest::WriteFile(stem.string() + "_2.log", "and another's\n");
    const StringTemplate<char16_t> taken = Logging::StartNew(FileSystemTest::W(stem.string()), u".log");
    path = stem.string() + "_3.log";
    EXPECT_EQ(std::string(StringTemplate<char>(taken).c_str()), path.string());
    Logging::Write(common, "third", nullptr, nullptr);
    EXPECT_EQ(Fields(Records().at(0)).back(), "third");
    EXPECT_EQ(FileSystemTest::ReadFile(stem.string() + ".log"), "another run's log\n");
    EXPECT_EQ(FileSystemTest::ReadFile(stem.string() + "_2.log"), "and another's\n");

    // A free name is taken as it is.
    const fs::path fresh = root / "server_fresh";
    EXPECT_EQ(std::string(StringTemplate<char>(Logging::StartNew(FileSystemTest::W(fresh.string()), u".log")).c_str()),
              fresh.string() + ".log");
    Logging::Stop();
    EXPECT_TRUE(fs::exists(fresh.string() + ".log"));
}

TEST_F(LoggingTest, TheLogFileIsPrivateToTheUserAlsoWhenItExisted)
{
    // Player names and addresses: readable by the owner only, whatever the umask allows.
    const ::mode_t before = ::umask(022);
    Start();
    Logging::Write(common, "record", nullptr, nullptr);
    Logging::Stop();
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(path, fs::perms::all);
    Start();
    Logging::Stop();
    ::umask(before);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LoggingTest, ConsoleLinesQueuedBeforeStartArePrintedByStart)
{
    Logging::Stop(); // an earlier test in this process may have left the log stopped
    Console::Instance().Reset();
    Start(); // a start after a stop takes records again
    Logging::Write(uncommon, "after restart", nullptr, nullptr);
    const std::vector<std::string> expected = {LoggingToLine(), "[0,0] after restart\n"};
    EXPECT_EQ(Console::Instance().WaitFor(2), expected);
}

TEST_F(LoggingTest, RecordsAfterStopReachNeitherFileNorConsole)
{
    Start();
    Logging::Write(uncommon, "kept", nullptr, nullptr);
    Console::Instance().WaitFor(2);
    Logging::Stop();
    Logging::Write(uncommon, "after stop", nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Console::Instance().Lines().size(), 2u);
    const std::vector<std::string> lines = SplitLines(FileSystemTest::ReadFile(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Fields(lines[2])[10], "kept");
}

// The console blocks on its first line until released, so later lines wait in the queue.
std::atomic<bool> gateEntered{false};
std::atomic<bool> gateOpen{false};
void GatedCollect(const char* line)
{
    gateEntered.store(true);
    for (int i = 0; i < 5000 && !gateOpen.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Console::Collect(line);
}

TEST_F(LoggingTest, LinesQueuedAtStopAreNeverPrinted)
{
    Start();
    Console::Instance().WaitFor(1);
    gateEntered.store(false);
    gateOpen.store(false);
    Logging::RedirectConsole(&GatedCollect);
    Logging::Write(uncommon, "printing", nullptr, nullptr);
    for (int i = 0; i < 5000 && !gateEntered.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(gateEntered.load());
    std::thread late([] { Logging::Write(uncommon, "queued", nullptr, nullptr); });
    std::thread opener([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gateOpen.store(true);
    });
    Logging::Stop();
    late.join();
    opener.join();
    const std::vector<std::string> lines = Console::Instance().Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[0,0] printing\n");
}

TEST_F(LoggingTest, UnopenableFileIsReportedAndTheLogRunsOn)
{
    path = root / "missing/folder/x.log";
    Start();
    Logging::Write(uncommon, "still running", nullptr, nullptr);
    const std::vector<std::string> lines = Console::Instance().WaitFor(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[0,0] No such file or directory\n");
    EXPECT_EQ(lines[1], LoggingToLine());
    EXPECT_EQ(lines[2], "[0,0] still running\n");
    EXPECT_FALSE(fs::exists(path));
}

// ---- the forwarding hook ----

struct Forwarded {
    bool connection;
    Severity severity;
    std::int32_t kind;
    const Logging::IEntity* entity;
    std::string text;
    std::size_t consoleLinesBefore;
};
std::vector<Forwarded> forwarded;
void Forward(const Logging::IConnection* connection, const MessageType& type, const Logging::IEntity* entity,
             const StringA& text)
{
    forwarded.push_back({connection != nullptr, type.severity, type.kind, entity, text.c_str(), 0});
}

TEST_F(LoggingTest, LogAndLogEntityForwardThenWrite)
{
    forwarded.clear();
    Logging::Log(uncommon, "unforwarded"); // no hook installed: written only
    EXPECT_TRUE(forwarded.empty());
    Logging::SetForwardHook(&Forward);
    Start();
    Entity entity;
    Logging::Log(MessageType{Severity::Important, 2}, "to all");
    Logging::LogEntity(MessageType{Severity::NonFatalError, 6}, &entity, "about it");
    ASSERT_EQ(forwarded.size(), 3u); // with the start's own record
    EXPECT_EQ(forwarded[0].text, "Logging to '" + path.string() + "'...");
    EXPECT_EQ(forwarded[1].severity, Severity::Important);
    EXPECT_EQ(forwarded[1].kind, 2);
    EXPECT_EQ(forwarded[1].entity, nullptr);
    EXPECT_FALSE(forwarded[1].connection);
    EXPECT_EQ(forwarded[2].entity, &entity);
    EXPECT_EQ(forwarded[2].kind, 6);
    EXPECT_EQ(forwarded[2].text, "about it");
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Fields(records[1])[6], "Tank");
}

// ---- texts ----

TEST(LoggingTexts, SeverityNamesAndTimeStamps)
{
    const char* names[] = {"Common", "Debug", "PerformanceMeasurement", "Uncommon", "Important",
                           "NonFatalError", "FactionFatal", "ClientFatal", "SystemFatal"};
    for (int i = 0; i < 9; ++i)
        EXPECT_STREQ(Logging::SeverityName(static_cast<Severity>(i)), names[i]);
    EXPECT_STREQ(Logging::SeverityName(static_cast<Severity>(9)), "<Invalid Enumeration Value>");
    EXPECT_TRUE(std::regex_match(Logging::TimeStamp(false).c_str(),
                                 std::regex(R"(\d{4} (January|February|March|April|May|June|July|August|September|October|November|December) \d{2}\. \d{2}:\d{2}:\d{2})")));
    EXPECT_TRUE(std::regex_match(Logging::TimeStamp(true).c_str(), std::regex(R"(\d{4} [A-Z][a-z]+ \d{2} \d{6})")));
}

TEST(LoggingTexts, EntityAndFactionDescriptions)
{
    EXPECT_STREQ(Logging::EntityName(nullptr).c_str(), "<NULL>");
    EXPECT_STREQ(Objects::DescribeFaction(nullptr).c_str(), "<NULL>");
    Entity entity;
    entity.id = Id({0x3F, 0x2A, 0x9C, 0x01, 0x55});
    EXPECT_STREQ(Logging::EntityName(&entity).c_str(), "Tank 3f2a9c01");
    const Faction faction(Id({0, 1, 2, 3}), "Red Dawn");
    EXPECT_STREQ(Objects::DescribeFaction(&faction).c_str(), "00010203:'Red Dawn'");
}

// A console thread destroyed while it runs stops before its queue goes away.
TEST(LoggingConsoleThread, DestroyedWhileRunning)
{
    Console::Instance().Reset();
    Logging::RedirectConsole(&Console::Collect);
    {
        Logging::ConsoleThread thread;
        thread.Start();
        for (int i = 0; i < 100; ++i) {
            StringA line("line\n");
            thread.queue.Push(line);
        }
    }
    Logging::RedirectConsole(nullptr);
    EXPECT_LE(Console::Instance().Lines().size(), 100u);
}

// An entity whose type name writes a record of its own: the inner record comes from the thread
// that holds the write lock, so it is skipped instead of waiting for that lock for ever.
class LoggingEntity : public Entity {
public:
    StringTemplate<char> GetTypeName() const override
    {
        Logging::Write(MessageType{Severity::NonFatalError, 0}, "inner", nullptr, nullptr);
        return StringTemplate<char>("Tank");
    }
};

TEST_F(LoggingTest, RecordWrittenWhileBuildingOneIsSkipped)
{
    Start();
    LoggingEntity entity;
    Logging::Write(common, "outer", nullptr, &entity);
    Logging::Write(common, "after", nullptr, nullptr);
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Fields(records[0])[10], "outer");
    EXPECT_EQ(Fields(records[1])[10], "after");
}

// ---- a fatal report raised while a record is being built ----

// An entity whose type name fails a check: the fatal report starts inside Logging::Write,
// while this thread holds the write lock.
class FailingEntity : public Entity {
public:
    StringTemplate<char> GetTypeName() const override
    {
        QV_FATAL("type name failed");
        return StringTemplate<char>();
    }
};

// Writes the report to the game log, as the server's handler does, then says it got through.
void LoggingFatalHandler(const Except::TFatalReport& report)
{
    Logging::Write(MessageType{Severity::SystemFatal, 5}, StringA(report.report), nullptr, nullptr);
    const char done[] = "handler returned\n";
    Platform::WriteStdErr(done, sizeof done - 1);
}

using LoggingDeathTest = LoggingTest;

TEST_F(LoggingDeathTest, FatalReportInsideARecordDoesNotWaitForItself)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Except::fatalHandler = &LoggingFatalHandler;
            FailingEntity entity;
            // Uncommon: a record that reaches the console even without a log file.
            Logging::Write(MessageType{Severity::Uncommon, 0}, "never written", nullptr, &entity);
        },
        "handler returned");
}

} // namespace

namespace {

// An entity whose type name stalls (bounded), so its record holds the write lock meanwhile.
std::atomic<bool> stallEntered{false};
class StallingEntity : public Entity {
public:
    StringTemplate<char> GetTypeName() const override
    {
        stallEntered.store(true);
        for (int i = 0; i < 20000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return StringTemplate<char>("Tank");
    }
};

// Another thread holds the write lock and does not let go (as a thread parked by its own failed
// check would): the fatal report's record gives up instead of waiting for the process to end.
TEST_F(LoggingDeathTest, FatalReportDoesNotWaitForAStuckRecord)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Except::fatalHandler = &LoggingFatalHandler;
            std::thread stuck([] {
                StallingEntity entity;
                Logging::Write(common, "stalled", nullptr, &entity);
            });
            stuck.detach();
            for (int i = 0; i < 5000 && !stallEntered.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            QV_FATAL("report while another thread builds a record");
        },
        "handler returned");
}

} // namespace
