// clientFixture.h - the common frame of the client's tests: a temporary folder, the game log in
// a file there read back record by record, the client's process-wide state put back before and
// after each test, and a recording stand-in of the client's networking.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/fatal.h"
#include "client/gameIni.h"
#include "client/net.h"
#include "client/runtimeParameters.h"
#include "client/startup.h"
#include "shared/runtimeConfig/logging.h"
#include "support/log_doubles.h"
#include "support/temp_folder.h"

namespace ClientTest {

/// Records every call of the program frame in order; Update may run a step of the test's.
class RecordingNet : public Client::Net {
public:
    void AddServer(const Network::ServerAddress& address) override
    {
        calls.push_back("AddServer " + std::string(address.ToString().c_str()));
    }
    void LoadWorldAccessMap() override { calls.push_back("LoadWorldAccessMap"); }
    void LoadHostsFile() override { calls.push_back("LoadHostsFile"); }
    void Setup() override { calls.push_back("Setup"); }
    void Update() override
    {
        calls.push_back("Update");
        if (onUpdate)
            onUpdate();
    }
    bool LogicLinkRunning() override
    {
        calls.push_back("LogicLinkRunning");
        return logicLinkRunning;
    }
    void ResolveLogicLink() override { calls.push_back("ResolveLogicLink"); }
    void UpdateLogicProgram() override { calls.push_back("UpdateLogicProgram"); }
    void ShutdownLogicLink() override { calls.push_back("ShutdownLogicLink"); }
    void DisconnectSession() override { calls.push_back("DisconnectSession"); }
    void CloseLanSocket() override { calls.push_back("CloseLanSocket"); }
    bool SendToServer(std::uint32_t channel, const SerializableObject& object) override
    {
        std::vector<std::uint8_t> bytes(object.GetSerialSize(false));
        ISerializable::serial_size_t written = 0;
        SerializeToMemory(object, bytes.data(), static_cast<ISerializable::serial_size_t>(bytes.size()), false,
                          &written);
        bytes.resize(written);
        sent.push_back({channel, std::move(bytes)});
        return connected;
    }
    bool SignalServer(std::uint32_t channel) override
    {
        sent.push_back({channel, {}});
        return connected;
    }

    /// One package the client queued for the server: its channel and payload (empty: a signal).
    struct Sent {
        std::uint32_t channel;
        std::vector<std::uint8_t> payload;
    };

    std::vector<std::string> calls;
    std::vector<Sent> sent;
    bool connected = true;
    bool logicLinkRunning = false;
    std::function<void()> onUpdate;
};

/// One record of the game log file.
struct Record {
    std::string severity; ///< "Common" ... "SystemFatal"
    std::string text;     ///< the Message column
};

/// Fresh client state and a log file per test.
class ClientFixture : public FileSystemTest::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ResetState();
        logPath = root / "game.log";
        ASSERT_TRUE(Logging::OpenLogFile(FileSystemTest::W(logPath.string())));
    }
    void TearDown() override
    {
        Logging::OpenLogFile(FileSystemTest::W((root / "after.log").string()));
        ResetState();
        TempFolderTest::TearDown();
    }
    static void ResetState()
    {
        Client::Runtime() = Client::RuntimeState{};
        Client::Settings() = Client::ClientSettings{};
        Client::ClientConfigurations& c = Client::Configurations();
        c.base.Clear();
        c.user.Clear();
        c.output.Clear();
        c.path = StringTemplate<char16_t>();
        c.rewrite = false;
        Client::QuitFlag().store(false);
        Client::hooks() = Client::Hooks{};
        Client::InstallNet(nullptr);
    }

    std::vector<Record> Records() const
    {
        std::vector<Record> out;
        const auto lines = LogTest::SplitLines(FileSystemTest::ReadFile(logPath));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto f = LogTest::Fields(lines[i]);
            if (f.size() == 11)
                out.push_back({f[0], f[10]});
        }
        return out;
    }
    std::vector<std::string> Texts() const { return LogTest::TextsOf(Records()); }
    std::vector<std::string> TextsOf(const std::string& severity) const
    {
        return LogTest::TextsOf(Records(), severity.c_str());
    }

    std::filesystem::path logPath;
};

} // namespace ClientTest
