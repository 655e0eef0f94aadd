// aiGameScene.h - the frame of the end-to-end tests of games that AI players play: the launcher
// starts the server from the played games' data tree (tests/data/e2e/aiGame: the Nexus AI on, no
// round timer, a snapshot every second round) with the remote control on, and AI players are
// seated by tools/ai_seat, each with a per-user folder of its own.
//
// The tree's client folder holds the built client as "vantor.bin" and, in the AI program's place
// ("../client/vantor" from the server's folder), the exit recorder (support/exit_recorder.cpp):
// it runs "vantor.bin" as the server's Nexus player and records how each start of it ended, which
// otherwise only the server sees. The seats start "vantor.bin" themselves and pass its exit on.
//
// Every wait is bounded. The tear-down ends the seats (their client programs first) and the
// server's AI player before the server, so a failed test leaves no AI player behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/server/gameRun.h"
#include "support/server/launcherScene.h"
#include "support/tokenText.h"

#if !defined(QV_VANTOR_PATH) || !defined(QV_CLIENT_DATA_DIR) || !defined(QV_AI_SEAT_PATH) || \
    !defined(QV_EXIT_RECORDER_PATH)
#error "QV_VANTOR_PATH, QV_CLIENT_DATA_DIR, QV_AI_SEAT_PATH and QV_EXIT_RECORDER_PATH name the built client, its data, the seat tool and the exit recorder"
#endif

namespace E2ETest {

/// The server's line for a round that every player requested.
inline constexpr const char* committedPattern = R"(All players have requested a new round\. Commencing\.\.\.)";

class AIGameScene : public LauncherScene {
protected:
    void SetUp() override
    {
        LauncherScene::SetUp();
        if (HasFatalFailure())
            return;
        server = std::make_unique<ServerLauncher>(root / "game", QV_SERVER_PATH, QV_E2E_DATA_PATH "/aiGame");
        ASSERT_NE(server->BasePort(), 0) << "no free base port";
        const fs::path client = server->Root() / "tree" / "client";
        fs::copy_file(fs::path(QV_CLIENT_DATA_DIR) / "game.ini", client / "game.ini");
        for (const auto& [built, name] : {std::pair<fs::path, const char*>{QV_VANTOR_PATH, "vantor.bin"},
                                          std::pair<fs::path, const char*>{QV_EXIT_RECORDER_PATH, "vantor"}}) {
            std::error_code failed;
            fs::create_hard_link(built, client / name, failed);
            if (failed)
                fs::copy_file(built, client / name);
        }
        server->EnableRemoteControl();
    }
    void TearDown() override
    {
        if (HasFailure())
            ReportClients();
        seats.clear();
        if (server && server->IsRunning())
            for (std::int32_t recorder : ChildProcesses(server->ProcessId())) {
                for (std::int32_t client : ChildProcesses(recorder))
                    Platform::SendKillSignal(client);
                Platform::SendKillSignal(recorder); // the server reaps its own children
            }
        LauncherScene::TearDown();
    }

    /// The built client program in the tree.
    fs::path Vantor() const { return server->Root() / "tree" / "client" / "vantor.bin"; }

    /// A new seat for the running server, in a folder of its own below the test's; null when it
    /// did not start.
    SeatProcess* Seat(const std::string& name, const std::vector<std::string>& extra = {})
    {
        seats.push_back(std::make_unique<SeatProcess>());
        if (!seats.back()->Start(QV_AI_SEAT_PATH, server->BasePort(), Vantor(), server->Root() / name, extra))
            return nullptr;
        return seats.back().get();
    }

    /// Rounds committed by request so far.
    std::size_t Commits() { return server->CountLog(committedPattern); }
    /// Waits at most ms until n rounds in all were committed by request.
    bool WaitForCommits(std::size_t n, int ms) { return server->WaitForLog(committedPattern, ms, n); }

    /// The exit recorder in the server's AI program's place whose AI player runs; 0 when none.
    std::int32_t NexusRecorder()
    {
        for (std::int32_t recorder : ChildProcesses(server->ProcessId()))
            if (ChildOfProgram(recorder, "vantor.bin"))
                return recorder;
        return 0;
    }
    /// The server's AI player: the client program its exit recorder runs; 0 when none runs.
    std::int32_t NexusProcess()
    {
        for (std::int32_t recorder : ChildProcesses(server->ProcessId()))
            if (const std::int32_t client = ChildOfProgram(recorder, "vantor.bin"))
                return client;
        return 0;
    }
    /// How each ended start of the server's AI player ended, in order: its process id and its
    /// exit status (128 plus the signal when it was killed).
    std::vector<std::pair<std::int32_t, std::int32_t>> NexusEnds() const
    {
        std::vector<std::pair<std::int32_t, std::int32_t>> out;
        std::istringstream lines(FileSystemTest::ReadFile(server->Root() / "tree" / "client" / "vantor.ends"));
        std::int32_t pid = 0;
        std::int32_t status = 0;
        while (lines >> pid >> status)
            out.emplace_back(pid, status);
        return out;
    }
    /// Waits at most ms for an AI player process of the server other than old; its id, or 0.
    std::int32_t WaitForNexusProcess(std::int32_t old, int ms)
    {
        return WaitForAnotherProcess([this] { return NexusProcess(); }, old, ms);
    }

    /// The id of the world the server prepared; empty before that line.
    std::string WorldId()
    {
        static const std::regex prepared(R"(Preparation of world '.*'/([0-9a-f]{8}) completed\.)");
        for (const std::string& m : server->LogMessages()) {
            std::smatch found;
            if (std::regex_match(m, found, prepared))
                return found[1];
        }
        return {};
    }

    /// The first record of the server's game log with exactly this message and, when given,
    /// this faction in its client column.
    std::optional<LogRecord> FirstRecord(const std::string& message, const std::string& faction = {})
    {
        for (const LogRecord& r : ReadLogRecords(server->GameLog()))
            if (r.message == message && (faction.empty() || FactionOf(r.client) == faction))
                return r;
        return std::nullopt;
    }
    /// How many records of the server's game log have this message and this faction.
    std::size_t CountRecords(const std::string& message, const std::string& faction)
    {
        std::size_t n = 0;
        for (const LogRecord& r : ReadLogRecords(server->GameLog()))
            n += r.message == message && FactionOf(r.client) == faction ? 1 : 0;
        return n;
    }
    /// The one game log a client process holds open; empty (a failure) unless there is one.
    static fs::path ClientLogOf(std::int32_t pid)
    {
        const std::vector<fs::path> open = OpenFiles(pid, "client_", ".log");
        EXPECT_EQ(open.size(), 1u) << "the game logs process " << pid << " holds open";
        return open.empty() ? fs::path() : open.front();
    }

    /// The server's snapshots by round. While the server may rotate the series a file can be
    /// missing or not yet whole for a moment: lenient passes over what does not read, else that
    /// is a failure.
    std::map<std::uint32_t, SnapshotFacts> Snapshots(bool lenient = false) const
    {
        std::vector<fs::path> series;
        for (unsigned n = 0; n < 10; ++n)
            series.push_back(server->SnapshotPath(n));
        std::vector<std::string> faults;
        std::map<std::uint32_t, SnapshotFacts> out = ReadSnapshots(series, faults);
        if (!lenient) {
            EXPECT_EQ(faults, std::vector<std::string>{});
        }
        return out;
    }
    /// The round of the newest snapshot; 0 when there is none.
    std::uint32_t NewestSnapshotRound() const
    {
        const auto all = Snapshots(true);
        return all.empty() ? 0 : all.rbegin()->first;
    }

    /// The processes of the run that run now: the server, the recorder in its AI program's
    /// place and its AI player, every seat and its client program. Each is remembered in
    /// seenProcesses for the check that none is left at the end.
    std::vector<std::int32_t> RunProcesses()
    {
        std::vector<std::int32_t> out = ChildProcesses(server->ProcessId());
        out.insert(out.end(), {server->ProcessId(), NexusProcess()});
        for (const auto& seat : seats)
            out.insert(out.end(), {seat->ProcessId(), seat->ClientProcess()});
        out.erase(std::remove(out.begin(), out.end(), 0), out.end());
        seenProcesses.insert(out.begin(), out.end());
        return out;
    }
    /// Every socket of the run's processes stays on loopback now, and no command line of them
    /// holds one of the tokens.
    void ScanRun(const std::string& when, const std::vector<CryptographicID>& tokens)
    {
        SCOPED_TRACE(when);
        const std::vector<std::int32_t> pids = RunProcesses();
        const std::vector<ProcessSocket> sockets = SocketsOf(pids);
        EXPECT_FALSE(sockets.empty());
        EXPECT_EQ(OffLoopback(sockets), std::vector<std::string>{});
        for (std::int32_t pid : pids) {
            std::string line;
            for (const std::string& a : CommandLineOf(pid))
                line += a + " ";
            for (const CryptographicID& token : tokens)
                EXPECT_FALSE(TokenTest::ContainsToken(line, token)) << "process " << pid << ": " << line;
        }
    }

    /// The end of every client log of the run and of every seat's error output, for a failed test.
    void ReportClients()
    {
        std::vector<fs::path> documents{server->Documents()};
        for (const auto& seat : seats) {
            documents.push_back(seat->Documents());
            std::cerr << "seat stderr " << seat->Errors() << ":\n" << seat->ErrorText() << "\n";
        }
        ReportClientLogs(documents, 25);
    }

    std::vector<std::unique_ptr<SeatProcess>> seats;
    std::set<std::int32_t> seenProcesses; ///< every process of the run RunProcesses saw
};

} // namespace E2ETest
