// aiProcess_test.cpp - the AI player process, with a stub program in its place that records its
// arguments and environment: the token only in the environment, the base port in the
// parameters, one process for two Begins, the restart of a killed one, the enableAI switch and
// the start failure's report without the token.
#include "server/services/aiProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "include/string/conversion.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "server/program/commandLine.h"
#include "include/string/cli/interpreter.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/program/compose.h"
#include "server/settings/settings.h"
#include "shared/objects/faction.h"
#include "support/server/serverFixture.h"
#include "tests/support/emulation.h"

#ifndef QV_AI_STUB_PATH
#error "QV_AI_STUB_PATH names the stub program built from tests/support/ai_stub.cpp"
#endif
#ifndef QV_VANTOR_PATH
#error "QV_VANTOR_PATH names the built client program"
#endif
#ifndef QV_CLIENT_DATA_DIR
#error "QV_CLIENT_DATA_DIR names the client's run-time data folder of the build"
#endif

namespace {

namespace fs = std::filesystem;
using FileSystemTest::W;

/// One start of the stub, as it recorded it.
struct StubStart {
    // Kept as text, since the tests only compare it to tell one process from another.
    std::string pid;
    std::vector<std::string> arguments;
    std::string environment; ///< "aiAccessToken=..." or "none"
};

class AIProcessTest : public ServerTest::ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        fs::create_directories(root / "client");
        // The location is global. TearDown puts the default paths back, which AIProgramTest relies
        // on when it asserts them.
        AIProcess::ProgramLocation() = {W((root / "client").string()), W(QV_AI_STUB_PATH)};
        // The bytes run from 0xA0 to 0xBF, which gives a distinctive hexadecimal text to search
        // for in arguments and messages.
        for (unsigned char i = 0; i < 32; ++i)
            token.bytes[i] = static_cast<unsigned char>(0xA0 + i);
        hex = Bin2Str<32>(token.bytes).c_str();
    }
    void TearDown() override
    {
        // The child is stopped while its working folder still exists, before the base fixture is
        // torn down.
        AIProcess::Stop();
        AIProcess::ProgramLocation() = {StringW(u"../client/"), StringW(u"../client/vantor")};
        ServerFixture::TearDown();
    }

    std::vector<StubStart> Starts() const
    {
        // The stub's file is read anew on each call. A "start" line opens a record, and the "arg"
        // and "env" lines after it go to the latest one; lines before the first start are ignored.
        // Without a file the result is an empty list.
        std::vector<StubStart> out;
        std::ifstream in(root / "client/ai_stub.txt");
        std::string line;
        while (std::getline(in, line)) {
            // Calling rfind with position 0 tests for a prefix, and substr(6) drops the six
            // characters of "start ".
            if (line.rfind("start ", 0) == 0)
                out.push_back({line.substr(6), {}, {}});
            else if (!out.empty() && line.rfind("arg ", 0) == 0)
                out.back().arguments.push_back(line.substr(4));
            else if (!out.empty() && line.rfind("env ", 0) == 0)
                out.back().environment = line.substr(4);
        }
        return out;
    }
    /// Waits (bounded) until the stub has recorded n complete starts.
    bool WaitForStarts(std::size_t n, int ms = 3000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const auto s = Starts();
            // The environment line counts as the end of a record, so a start that has only its pid
            // so far is not accepted. n counts from 1, as n - 1 is the index of the awaited start.
            if (s.size() >= n && !s[n - 1].environment.empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    CryptographicID token;
    std::string hex;
};

TEST_F(AIProcessTest, TheTokenTravelsInTheEnvironmentAndThePortInTheParameters)
{
    // The option and its value are passed in separate calls, as two words of a command line.
    ParameterConfig::Process("-p");
    ParameterConfig::Process("20123");
    Platform::SetEnvironmentValue(AIProcess::tokenVariable, "stale"); // replaced in the child, not doubled
    AIProcess::Begin(token);
    // Begin has already given the child its environment, so removing the parent's variable now
    // does not affect the child and keeps it from later tests.
    Platform::SetEnvironmentValue(AIProcess::tokenVariable, nullptr);
    ASSERT_TRUE(WaitForStarts(1));
    const StubStart s = Starts()[0];
    EXPECT_EQ(s.arguments, (std::vector<std::string>{QV_AI_STUB_PATH, "udpListen=false", "serverURL=localhost:20123"}));
    EXPECT_EQ(s.environment, "aiAccessToken=" + hex);
    EXPECT_EQ(hex.size(), 64u);
    // A process's arguments can be read by others in a process list, so the token must not appear
    // in any of them.
    for (const std::string& a : s.arguments)
        EXPECT_EQ(a.find(hex), std::string::npos);
    // The command line is a wide string; the low byte of each character is enough for the ASCII
    // text compared here.
    const StringW& commandLine = AIProcess::process().GetCommandLine();
    std::string narrow;
    for (std::uint64_t i = 0; i < commandLine.Length(); ++i)
        narrow += static_cast<char>(commandLine.c_str()[i] & 0xFF);
    // The program path is quoted so that one with spaces stays a single argument; the stub
    // receives it without the quotes.
    EXPECT_EQ(narrow, std::string("\"") + QV_AI_STUB_PATH + "\" udpListen=false serverURL=localhost:20123");
    for (const std::string& text : Texts())
        EXPECT_EQ(text.find(hex), std::string::npos) << text;
}

TEST_F(AIProcessTest, BeginTwiceStartsOneProcessAndAKilledOneIsBackWithinASecondAndAHalf)
{
    AIProcess::Begin(token);
    AIProcess::Begin(token);
    ASSERT_TRUE(WaitForStarts(1));
    // A second process, if the repeated Begin had started one, gets time to record itself before
    // the starts are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(Starts().size(), 1u);

    const std::int32_t first = AIProcess::process().GetProcessId();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(Platform::RequestChildEnd(first));
    // The limit is stretched by the time scale for emulated runs, where starting a process takes
    // longer.
    const auto end = killed + std::chrono::milliseconds(static_cast<int>(1500 * TestSupport::EmulatedTimeScale()));
    // The test calls Update itself, in place of a server loop, until the stub's file shows a
    // second start or the limit passes.
    while (Starts().size() < 2 && std::chrono::steady_clock::now() < end) {
        AIProcess::Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop above ends as soon as the second "start" line is there; this allows up to 200 ms
    // more for the rest of the record.
    ASSERT_TRUE(WaitForStarts(2, 200));
    const auto s = Starts();
    // A new pid with the same arguments and environment shows a real restart that passes the same
    // token and port again.
    EXPECT_NE(s[1].pid, s[0].pid);
    EXPECT_EQ(s[1].arguments, s[0].arguments);
    EXPECT_EQ(s[1].environment, s[0].environment);
    EXPECT_TRUE(AIProcess::IsRunning());
    EXPECT_THAT(TextsOf("Debug"), testing::Contains("AI player process restarted"));
}

TEST_F(AIProcessTest, TheEnableAISwitchStopsItAndStartsItWithTheNexusFactionsCurrentToken)
{
    // The switch reaches the process through the composition root's hooks, and only while the
    // session service is online.
    Server::hooks().startAI = &AIProcess::Begin;
    Server::hooks().stopAI = &AIProcess::Stop;
    Network::InstallChannels();
    Server::sessionPort = 0;
    ASSERT_TRUE(Network::StartServer(Network::StartFailure::Logged));
    CLI::ResetInterpreter();
    Reflection::Setup();
    Objects::Faction::CreateNexus();
    // The token has to be in place before the switch is turned on, because the start takes it from
    // the Nexus faction.
    Objects::Faction::nexus->accessToken = token;
    auto setting = CLI::GetInterpreter().FindVariable("/Rules/Nexus/enableAI");
    ASSERT_TRUE(setting);
    // A failed assertion in the lambda leaves only the lambda, so the test is marked as failed but
    // goes on.
    const auto Switch = [&](const char* value) { ASSERT_TRUE(setting->FromString(value)); };

    Switch("true");
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_TRUE(AIProcess::IsRunning());
    Switch("false");
    // There is no waiting here: the process must count as stopped by the time the setting has been
    // changed.
    EXPECT_FALSE(AIProcess::IsRunning());

    // The token changes while the process is off, so the second start shows that the current token
    // is used and not the one from the first start.
    CryptographicID::Generate(Objects::Faction::nexus->accessToken);
    Switch("true");
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_EQ(Starts()[1].environment,
              std::string("aiAccessToken=") + Bin2Str<32>(Objects::Faction::nexus->accessToken.bytes).c_str());
    // The process is switched off before the service ends, since the switch acts only while the
    // service is online. The lines after that reset the hooks, settings and interpreter, which
    // later tests share.
    Switch("false");
    Network::sessionServer().EndService();
    Server::hooks() = Server::Hooks{};
    Settings::GetValues() = Settings::Values{};
    CLI::ResetInterpreter();
}

TEST_F(AIProcessTest, AMissingProgramIsAFatalReportWithoutTheToken)
{
    // Only the program path is changed; the working folder exists, so the start fails because of
    // the missing file.
    AIProcess::ProgramLocation().program = W((root / "client/missing").string());
    const std::string expected = "process.Start(workingDirectory,path,parameterBuffer,false) (with workingDirectory='" +
        (root / "client").string() + "', path='" + (root / "client/missing").string() +
        "', and parameterBuffer='udpListen=false serverURL=localhost:10247') evaluates to false";
    // The report quotes the parameters in full, so the test asks both for the expected text and
    // for the absence of the token's digits.
    EXPECT_DEATH(AIProcess::Begin(token), testing::AllOf(testing::HasSubstr(expected), testing::Not(testing::HasSubstr(hex))));
}

/// The real client in the run-time tree's place, "../client/vantor" from the server's folder.
class AIProgramTest : public ServerTest::ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        fs::create_directories(root / "server");
        fs::create_directories(root / "client" / "resources");
        fs::copy(fs::path(QV_CLIENT_DATA_DIR) / "resources" / "nice", root / "client" / "resources" / "nice",
                 fs::copy_options::recursive);
        fs::copy_file(fs::path(QV_CLIENT_DATA_DIR) / "game.ini", root / "client" / "game.ini");
        // A hard link avoids copying the program but cannot cross file systems. The error code
        // keeps that failure from throwing, and the copy below takes over.
        std::error_code failed;
        fs::create_hard_link(QV_VANTOR_PATH, root / "client" / "vantor", failed);
        if (failed)
            fs::copy_file(QV_VANTOR_PATH, root / "client" / "vantor");
        // The value is copied into a string at once, because the setenv that follows may
        // invalidate the pointer from getenv.
        if (const char* old = std::getenv("XDG_DOCUMENTS_DIR"))
            savedDocuments = old;
        ::setenv("XDG_DOCUMENTS_DIR", (root / "documents").string().c_str(), 1);
        savedFolder = fs::current_path();
        // The default program path is relative, so "../client/vantor" leads to the folder built
        // above only from here. The current folder belongs to the whole process, hence the saved
        // one.
        fs::current_path(root / "server");
        for (unsigned char i = 0; i < 32; ++i)
            token.bytes[i] = static_cast<unsigned char>(0x5A ^ i);
    }
    void TearDown() override
    {
        AIProcess::Stop();
        // The process leaves the test's folder before the base fixture is torn down.
        fs::current_path(savedFolder);
        // An empty string means that no earlier value was saved, so the variable is removed again.
        if (savedDocuments.empty())
            ::unsetenv("XDG_DOCUMENTS_DIR");
        else
            ::setenv("XDG_DOCUMENTS_DIR", savedDocuments.c_str(), 1);
        ServerFixture::TearDown();
    }

    fs::path savedFolder;
    std::string savedDocuments;
    CryptographicID token;
};

TEST_F(AIProgramTest, TheNexusAIStartsTheRealClientAsTheAIPlayer)
{
    ASSERT_EQ(AIProcess::ProgramLocation().program, StringW(u"../client/vantor"));
    AIProcess::Begin(token);
    const fs::path logs = root / "documents" / "My Games" / "Quorvane" / "client" / "ai" / "logs";
    bool started = false;
    // The limit is generous because the real client has to start and get as far as its static
    // setup; the loop ends as soon as a log shows that line.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!started && std::chrono::steady_clock::now() < end) {
        // The client creates this folder itself, and iterating over it before it exists would
        // throw.
        if (fs::exists(logs))
            for (const auto& entry : fs::directory_iterator(logs))
                started = started || FileSystemTest::ReadFile(entry.path()).find("Structure static setup") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(started);
    EXPECT_TRUE(AIProcess::IsRunning());
    // Stopping the client first means the files searched below are no longer being written.
    AIProcess::Stop();
    EXPECT_FALSE(AIProcess::IsRunning());
    const std::string hex = Bin2Str<32>(token.bytes).c_str();
    // Every regular file under the documents folder is searched, not just the logs, so a token
    // saved in any other file there would be found too.
    for (const auto& entry : fs::recursive_directory_iterator(root / "documents")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(FileSystemTest::ReadFile(entry.path()).find(hex), std::string::npos) << entry.path();
        }
    }
}

} // namespace
