// serverFixture.h - the common frame of the server's tests: a temporary folder, the game log
// written into a file there and read back record by record, and the server's process-wide
// state (start-up values, settings, phase, clients) put back before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/datagram.h"
#include "platform/socket.h"
#include "server/program/mainLoop.h"
#include "server/sessionState/client.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "server/program/commandLine.h"
#include "shared/objects/faction.h"
#include "shared/objects/ruleValues.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/resource.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "support/log_doubles.h"
#include "support/temp_folder.h"

namespace ServerTest {

/// A text as a std::string, for comparisons that print readably.
inline std::string S(const StringTemplate<char>& text)
{
    return std::string(text.c_str(), text.Length());
}

/// A base port whose base + 2, the LAN announcement's port, was free a moment ago (UDP).
inline std::uint16_t FreeAnnouncementBase()
{
    const int s = Platform::CreateDatagramSocket();
    Platform::BindDatagramSocket(s, 0);
    const std::uint16_t port = Platform::DatagramSocketPort(s);
    Platform::CloseSocket(s);
    return static_cast<std::uint16_t>(port - 2);
}

/// One record of the game log file.
struct Record {
    std::string severity; ///< "Common" ... "SystemFatal"
    std::string client;   ///< the ClientName column
    std::string text;     ///< the Message column
};

/// Fresh server state and a log file per test.
class ServerFixture : public FileSystemTest::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ResetState();
        // The settings files a world load re-reads go to a per-user folder of the test's own.
        savedConfigDir = RuntimeConfig::configDir().GetLocation();
        std::filesystem::create_directories(root / "perUser");
        RuntimeConfig::configDir().SetPath(FileSystemTest::W((root / "perUser").string()));
        logPath = root / "game.log";
        ASSERT_TRUE(Logging::OpenLogFile(FileSystemTest::W(logPath.string())));
    }
    void TearDown() override
    {
        Logging::OpenLogFile(FileSystemTest::W((root / "after.log").string()));
        ResetState();
        RuntimeConfig::configDir().SetPath(savedConfigDir);
        TempFolderTest::TearDown();
    }
    static void ResetState()
    {
        Server::ResetStartupState();
        ParameterConfig::state = 0;
        RuntimeConfig::testMode.store(false);
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
        RuntimeConfig::round.store(RoundNumber{});
        Settings::GetValues() = Settings::Values{};
        Objects::GetRuleValues() = Objects::RuleValues{};
        // The planet's resource settings are bound to these; a settings file a test read must
        // not reach the next test.
        static const std::array<Grid::TResourceDistribution, 4> initialDistribution = [] {
            std::array<Grid::TResourceDistribution, 4> copy;
            std::copy(std::begin(Grid::resourceDistribution), std::end(Grid::resourceDistribution), copy.begin());
            return copy;
        }();
        std::copy(initialDistribution.begin(), initialDistribution.end(), std::begin(Grid::resourceDistribution));
        Objects::Faction::nexus.reset();
        Network::Clients().clear();
        Server::roundTimerPaused = true;
        Server::animationTime = 1.0f;
    }

    /// The records written so far, header skipped.
    std::vector<Record> Records() const
    {
        std::vector<Record> out;
        const auto lines = LogTest::SplitLines(FileSystemTest::ReadFile(logPath));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto f = LogTest::Fields(lines[i]);
            if (f.size() == 11)
                out.push_back({f[0], f[4], f[10]});
        }
        return out;
    }
    /// The message texts written so far.
    std::vector<std::string> Texts() const { return LogTest::TextsOf(Records()); }
    /// The texts of the records of one severity.
    std::vector<std::string> TextsOf(const std::string& severity) const
    {
        return LogTest::TextsOf(Records(), severity.c_str());
    }

    std::filesystem::path logPath;
    StringW savedConfigDir;
};

} // namespace ServerTest
