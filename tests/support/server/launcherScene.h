// launcherScene.h - the frame of the end-to-end tests: a folder of the test's own, the launcher
// over the built server and the test data tree (QV_SERVER_PATH, QV_E2E_DATA_PATH from the build),
// and scripted clients that greet and join over loopback. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "support/server/launcher.h"
#include "support/session/scriptedClient.h"
#include "support/temp_folder.h"

#if !defined(QV_SERVER_PATH) || !defined(QV_E2E_DATA_PATH)
#error "QV_SERVER_PATH names the built server, QV_E2E_DATA_PATH the test data tree"
#endif

namespace E2ETest {

/// Bounds of the waits, generous for the sanitizer builds on a shared machine.
inline constexpr int startMs = 90000;  ///< until the server is online
inline constexpr int replyMs = 20000;  ///< until a message or a log line arrives
inline constexpr int exitMs = 30000;   ///< until the server has ended

class LauncherScene : public FileSystemTest::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        server = std::make_unique<ServerLauncher>(root, QV_SERVER_PATH, QV_E2E_DATA_PATH);
        ASSERT_NE(server->BasePort(), 0) << "no free base port";
    }
    void TearDown() override
    {
        clients.clear(); // the clients leave before the server is killed
        if (HasFailure())
            Report();
        server.reset();
        TempFolderTest::TearDown();
    }

    /// Starts the server with the arguments and waits until it is online.
    bool StartOnline(const std::vector<std::string>& arguments = {})
    {
        return server->Start(arguments) && server->WaitForOnline(startMs);
    }

    /// A new scripted client connected to the session port that said hello with name and got
    /// the answer; null when one of those failed.
    SessionTest::ScriptedClient* Greeted(const std::string& name)
    {
        clients.push_back(std::make_unique<SessionTest::ScriptedClient>());
        SessionTest::ScriptedClient& c = *clients.back();
        if (!c.Connect(server->SessionPort()))
            return nullptr;
        if (!c.Send<Protocol::Receive::Hello>(Package::NetString<32>(StringTemplate<char>(name.c_str()))))
            return nullptr;
        if (!SessionTest::WaitUntil([&] { return c.Count(Protocol::Send::HelloResult::id) >= 1; }, replyMs))
            return nullptr;
        return &c;
    }

    /// Sends a faction request and waits for its response and, for a join, the join's end
    /// (signal 6); null when the response did not come.
    static std::shared_ptr<Protocol::ClientFactionResponse> Ask(SessionTest::ScriptedClient& c, unsigned request,
                                                                const CryptographicID& token = {})
    {
        const std::size_t before = c.Count(Protocol::Send::FactionResponse::id);
        const std::size_t joins = c.Count(Protocol::Signal::joinComplete);
        Protocol::ClientFactionRequest message;
        message.request = request;
        message.token = token;
        if (!c.Send<Protocol::Receive::ClientFaction>(message))
            return nullptr;
        if (!SessionTest::WaitUntil([&] { return c.Count(Protocol::Send::FactionResponse::id) > before; }, replyMs))
            return nullptr;
        const auto response = c.Received<Protocol::Send::FactionResponse>().back();
        if (response->result.value != 0) {
            EXPECT_TRUE(SessionTest::WaitUntil([&] { return c.Count(Protocol::Signal::joinComplete) > joins; }, replyMs));
        }
        return response;
    }

    /// Ends the server with SIGTERM and waits for its end; its exit status, -1 when it did not end.
    int TerminateAndWait()
    {
        if (!server->Terminate() || !server->WaitForExit(exitMs))
            return -1;
        return server->ExitStatus();
    }

    /// Shows the end of what the last start wrote, for a failed test.
    void Report()
    {
        const std::vector<std::string> messages = server->LogMessages();
        std::string tail;
        for (std::size_t i = messages.size() > 60 ? messages.size() - 60 : 0; i < messages.size(); ++i)
            tail += messages[i] + "\n";
        std::cerr << "stderr:\n" << server->Errors() << "\ngame log (end):\n" << tail;
    }

    std::unique_ptr<ServerLauncher> server;
    std::vector<std::unique_ptr<SessionTest::ScriptedClient>> clients;
};

} // namespace E2ETest
