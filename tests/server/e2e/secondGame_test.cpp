// secondGame_test.cpp - one game of the built programs on loopback: the server with its Nexus AI
// player and a second AI player seated by tools/ai_seat, watched by a scripted spectator and
// driven by a scripted remote console. Both players log in and their own requests commit the
// rounds; the snapshots hold the rounds and every saved setting, a change over remote control
// included; the Nexus player comes back after a kill and goes and comes with its setting; bad
// input from a client and a console is refused while every process plays on; SIGTERM ends every
// program with 0; no token shows on a command line or in any text of the run, the saves are the
// owner's alone and every socket of the run stays on loopback. Every wait is bounded.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/remoteControl/scriptedConsole.h"
#include "support/session/keepAlive.h"
#include "support/session/roundRecording.h"
#include "support/tokenText.h"

#if defined(QV_AI_SEAT_PATH) && defined(QV_VANTOR_PATH) && defined(QV_CLIENT_DATA_DIR) && defined(QV_EXIT_RECORDER_PATH)
#include "support/server/aiGameScene.h"

namespace {

namespace fs = std::filesystem;
namespace S = Protocol::Send;
using E2ETest::exitMs;
using E2ETest::replyMs;
using Request = Protocol::ClientFactionRequest;
using RemoteControlTest::ScriptedConsole;
using SessionTest::WaitUntil;

/// The bound of a round: the AI players request theirs within milliseconds and its animation
/// lasts a second and a half, so this is room for a loaded machine and the sanitizers.
constexpr int roundMs = 3 * E2ETest::replyMs;

class SecondGame : public E2ETest::AIGameScene {
protected:
    /// Sends a console line and waits for its end (signal 5); what came back until then.
    std::vector<ScriptedConsole::Package> Run(const std::string& line)
    {
        const std::size_t before = console.Signals();
        const std::size_t from = console.Count();
        EXPECT_TRUE(console.Command(line));
        EXPECT_TRUE(WaitUntil([&] { return console.Signals() > before; }, replyMs)) << line;
        const std::vector<ScriptedConsole::Package> all = console.Packages();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    /// No error text (channel 2) among the packages.
    static bool Succeeded(const std::vector<ScriptedConsole::Package>& packages)
    {
        for (const auto& p : packages)
            if (p.channel == 2 && !p.signal)
                return false;
        return true;
    }

    /// Every socket of the run stays on loopback and no command line holds either token.
    void ScanRun(const std::string& when) { AIGameScene::ScanRun(when, {nexusToken, seatToken}); }

    ScriptedConsole console;
    E2ETest::SeatProcess* seat = nullptr;
    CryptographicID nexusToken;
    CryptographicID seatToken;
};

/// The seat's vehicles as the spectator heard of them: id -> (start cell, latest cell).
std::map<std::string, std::pair<Grid::LCellIdI, Grid::LCellIdI>> VehicleCells(const SessionTest::ScriptedClient& c,
                                                                               const std::string& faction)
{
    std::map<std::string, std::pair<Grid::LCellIdI, Grid::LCellIdI>> out;
    for (const SessionTest::ScriptedClient::Message& m : c.Messages()) {
        if (!m.object)
            continue;
        if (m.channel == S::NewMobileEntity::id) {
            const auto& v = static_cast<const Protocol::NewMobileEntity&>(*m.object);
            const Grid::LCellIdI cell = v.state.state.location.cell;
            if (v.owner.value.ToString().c_str() == faction && cell != Grid::LCellIdI::Invalid)
                out.emplace(v.state.state.id.value.ToString().c_str(), std::make_pair(cell, cell));
        } else if (m.channel == S::Motion::id) {
            const auto& motion = static_cast<const Protocol::MobileEntityMotion&>(*m.object);
            const auto found = out.find(motion.id.value.ToString().c_str());
            if (found != out.end() && motion.to.cell != Grid::LCellIdI::Invalid)
                found->second.second = motion.to.cell;
        } else if (m.channel == S::MobileState::id) {
            const auto& state = static_cast<const Protocol::MobileState&>(*m.object);
            const auto found = out.find(state.state.id.value.ToString().c_str());
            if (found != out.end() && state.state.location.cell != Grid::LCellIdI::Invalid)
                found->second.second = state.state.location.cell;
        }
    }
    return out;
}

TEST_F(SecondGame, TwoAIPlayersPlayOnLoopbackThroughKillsSettingsAndBadInputAndEndWithTheServer)
{
    // ---- 1. both players log in ----
    ASSERT_TRUE(StartOnline());
    const std::string world = WorldId();
    ASSERT_FALSE(world.empty());
    ASSERT_TRUE(server->WaitForLog("Remote control server online on port " + std::to_string(server->RemoteControlPort()),
                                   replyMs));
    ASSERT_TRUE(console.Connect(server->RemoteControlPort()));
    // The spectator hears of every vehicle, the seat's from their creation on.
    SessionTest::ScriptedClient* watcher = Greeted("watcher");
    ASSERT_TRUE(watcher);
    const auto spectating = Ask(*watcher, Request::spectator);
    ASSERT_TRUE(spectating);
    ASSERT_EQ(spectating->result.value, Request::spectator);
    const SessionTest::KeepAlive keepWatching(*watcher); // the game outlasts the server's 30 s of patience

    ASSERT_TRUE(server->WaitForLog(R"(Access to nexus faction permitted\.)", replyMs));
    const std::int32_t nexus = NexusProcess();
    ASSERT_NE(nexus, 0) << "the server runs no AI player";
    // The AI player wipes its token out of its environment once read; the exit recorder in the
    // server's AI program's place was started with it and keeps it.
    EXPECT_EQ(E2ETest::EnvironmentValue(nexus, "aiAccessToken").value_or(""), "");
    ASSERT_TRUE(TokenTest::FromHex(E2ETest::EnvironmentValue(NexusRecorder(), "aiAccessToken"), nexusToken));
    seat = Seat("seat", {"--token-file", (root / "seat.token").string()});
    ASSERT_TRUE(seat);
    ASSERT_TRUE(server->WaitForLog(R"(Created new faction\.)", replyMs));
    const std::string seatFaction = E2ETest::FactionOf(FirstRecord("Created new faction.")->client);
    ASSERT_TRUE(WaitUntil([&] { return seat->ClientProcess() != 0; }, replyMs)) << FileSystemTest::ReadFile(seat->Errors());
    const std::int32_t seatClient = seat->ClientProcess();
    ASSERT_TRUE(WaitUntil([&] { return FileSystemTest::ReadFile(root / "seat.token").size() == 65; }, replyMs));
    ASSERT_TRUE(TokenTest::FromHex(FileSystemTest::ReadFile(root / "seat.token").substr(0, 64), seatToken));
    EXPECT_FALSE(seatToken == nexusToken);
    ASSERT_TRUE(WaitUntil([&] { return FirstRecord("Faction access token recognized.", seatFaction).has_value(); },
                          replyMs))
        << "the seat's AI player did not log in";
    EXPECT_EQ(E2ETest::EnvironmentValue(seatClient, "aiAccessToken").value_or(""), "") << "once logged in";
    const std::optional<E2ETest::LogRecord> nexusLogin = FirstRecord("Faction access token recognized.");
    ASSERT_TRUE(nexusLogin);
    const std::string nexusFaction = E2ETest::FactionOf(nexusLogin->client);
    EXPECT_NE(nexusFaction, seatFaction);
    const fs::path nexusLog = ClientLogOf(nexus);
    const fs::path seatLog = ClientLogOf(seatClient);
    ASSERT_FALSE(nexusLog.empty() || seatLog.empty());
    for (const fs::path& log : {nexusLog, seatLog})
        EXPECT_TRUE(E2ETest::WaitForMessage(log, "Attempting to log in to " + world + " with the AI's access token", replyMs))
            << log;
    ScanRun("both players logged in");

    // ---- 2. four rounds by the players' own requests ----
    ASSERT_TRUE(WaitForCommits(3, 3 * roundMs));
    // ---- 3. a setting changed over remote control in round 3 ----
    // The players request a round within milliseconds of its start. The Nexus player is held
    // (SIGSTOP) from the third commit, in round 2's animation, until the change is made: round
    // 3's command phase then lasts until its request, as it would for a player who thinks long.
    ASSERT_EQ(::kill(nexus, SIGSTOP), 0);
    const bool roundThree = WaitUntil(
        [&] {
            for (const E2ETest::LogRecord& r : E2ETest::ReadLogRecords(server->GameLog()))
                if (r.round == "3,0" && r.message.rfind("Changing RuntimeConfig::phase to CommandPhase", 0) == 0)
                    return true;
            return false;
        },
        roundMs);
    const auto changed = Run("set /Rules/bombsExplodeWhenDestroyed false");
    ::kill(nexus, SIGCONT);
    ASSERT_TRUE(roundThree) << "round 3 did not begin";
    EXPECT_TRUE(Succeeded(changed)) << ::testing::PrintToString(changed);
    const std::optional<E2ETest::LogRecord> echo = FirstRecord(">set /Rules/bombsExplodeWhenDestroyed false");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->round + " " + echo->phase, "3,0 CommandPhase") << "the change did not fall into round 3";
    ASSERT_TRUE(WaitForCommits(4, roundMs));

    for (const fs::path& log : {nexusLog, seatLog}) {
        SCOPED_TRACE(log.string());
        for (int round = 1; round <= 4; ++round)
            EXPECT_TRUE(E2ETest::WaitForMessage(log, "Begin round " + std::to_string(round) + ",0", roundMs)) << round;
        EXPECT_TRUE(E2ETest::WaitForMessage(log, "AI: all done. requesting new round", replyMs, 4));
    }
    EXPECT_EQ(server->CountLog("Round timeout reached.*"), 0u);
    EXPECT_GE(CountRecords("Requested new round", nexusFaction), 4u);
    EXPECT_GE(CountRecords("Requested new round", seatFaction), 4u);

    // The seat's vehicles: the start cells the spectator was told of, and where they stand now.
    const auto cells = VehicleCells(*watcher, seatFaction);
    EXPECT_EQ(cells.size(), 6u) << "the spectator did not hear of the seat's six start vehicles";
    // The seat's AI plays: a vehicle of it moves or fires. Its choices follow a random seed, and
    // an armed vehicle that has a target in reach fires each round without moving.
    std::size_t moved = 0;
    for (const auto& [id, where] : cells)
        moved += where.first.stackID != where.second.stackID ? 1 : 0;
    std::size_t shots = 0;
    for (const auto& shot : watcher->Received<S::PreciseAttack>())
        shots += cells.count(shot->attacker.value.ToString().c_str());
    EXPECT_GT(moved + shots, 0u) << "none of the seat's vehicles left its start cell or fired in four rounds";

    // The snapshots of rounds 2 and 4 hold every saved setting (persistence classes 2 to 4, as
    // the server's rewritten settings files name them), with the change in round 4's only.
    ASSERT_TRUE(WaitUntil([&] { return Snapshots(true).count(4) == 1; }, roundMs)) << "no snapshot of round 4";
    std::vector<E2ETest::WrittenSetting> written =
        E2ETest::ReadWrittenSettings(server->UserFolder() / "config" / "server.ini", "");
    std::string planet;
    for (const auto& s : written)
        if (s.path == "World/Planet/Type")
            planet = s.value;
    ASSERT_FALSE(planet.empty()) << "the rewritten settings file names no planet type";
    const auto planetSettings = E2ETest::ReadWrittenSettings(
        server->UserFolder() / "config" / "planets" / (planet + ".ini"), "World/Planet/Config");
    EXPECT_FALSE(planetSettings.empty());
    written.insert(written.end(), planetSettings.begin(), planetSettings.end());
    std::map<std::string, std::string> saved;
    std::set<int> classes;
    for (const auto& s : written) {
        EXPECT_NE(s.persistence, 0) << s.path << ": no persistence class in its comment block";
        classes.insert(s.persistence);
        if (s.persistence >= 2)
            saved[s.path] = s.value;
    }
    EXPECT_EQ(classes, (std::set<int>{1, 2, 3, 4})) << "the files should name every class";
    ASSERT_EQ(saved.count("Rules/bombsExplodeWhenDestroyed"), 1u);
    EXPECT_EQ(saved["Rules/bombsExplodeWhenDestroyed"], "true");
    const std::map<std::uint32_t, E2ETest::SnapshotFacts> snapshots = Snapshots();
    for (std::uint32_t round : {2u, 4u}) {
        SCOPED_TRACE("snapshot of round " + std::to_string(round));
        ASSERT_EQ(snapshots.count(round), 1u);
        const E2ETest::SnapshotFacts& s = snapshots.at(round);
        EXPECT_EQ(s.subRound, 0u);
        std::map<std::string, std::string> lines(s.settings.begin(), s.settings.end());
        EXPECT_EQ(lines.size(), s.settings.size()) << "a setting saved twice";
        std::map<std::string, std::string> expected = saved;
        if (round == 4)
            expected["Rules/bombsExplodeWhenDestroyed"] = "false";
        EXPECT_EQ(lines, expected);
    }
    ScanRun("four rounds");

    // ---- 4. the Nexus player killed comes back with its token and plays the next round ----
    const std::size_t nexusJoins = server->CountLog(R"(Access to nexus faction permitted\.)");
    seenProcesses.insert(nexus);
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(Platform::SendKillSignal(nexus));
    // The server's watchdog looks once a second: unloaded the player is back within 1.5 s. The
    // bound is that of a reply, against a hang; the time taken is printed.
    ASSERT_NE(WaitForNexusProcess(nexus, replyMs), 0) << "no AI player within " << replyMs << " ms of the kill";
    const auto relaunchMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killedAt).count();
    std::cout << "the AI player started again " << relaunchMs << " ms after the kill" << std::endl;
    RecordProperty("nexus_relaunch_ms", static_cast<int>(relaunchMs));
    // A start that meets a resolution phase is refused its join ("Cannot connect (<phase>) right
    // now") and quits, and the watchdog starts it again: the start that joined plays on.
    ASSERT_TRUE(server->WaitForLog(R"(Access to nexus faction permitted\.)", replyMs, nexusJoins + 1));
    const std::int32_t back = NexusProcess();
    ASSERT_NE(back, 0);
    CryptographicID token;
    EXPECT_EQ(E2ETest::EnvironmentValue(back, "aiAccessToken").value_or(""), "");
    EXPECT_TRUE(TokenTest::FromHex(E2ETest::EnvironmentValue(NexusRecorder(), "aiAccessToken"), token));
    EXPECT_TRUE(token == nexusToken) << "a restart with another token";
    std::size_t commits = Commits();
    const std::size_t nexusRequests = CountRecords("Requested new round", nexusFaction);
    ASSERT_TRUE(WaitForCommits(commits + 1, roundMs));
    EXPECT_TRUE(WaitUntil([&] { return CountRecords("Requested new round", nexusFaction) > nexusRequests; }, roundMs));
    ScanRun("the Nexus player back");

    // Switched off, it ends with 0 and the seat plays on alone.
    EXPECT_TRUE(Succeeded(Run("set /Rules/Nexus/enableAI false")));
    EXPECT_FALSE(E2ETest::ProcessRuns(back)) << "the AI player still runs when the setting's change is done";
    EXPECT_EQ(NexusProcess(), 0);
    commits = Commits();
    ASSERT_TRUE(WaitForCommits(commits + 2, 2 * roundMs)) << "the seat alone committed no rounds";
    EXPECT_EQ(NexusProcess(), 0);
    EXPECT_EQ(server->CountLog(R"(Access to nexus faction permitted\.)"), nexusJoins + 1);

    // Switched on, it starts with the same token and rejoins.
    EXPECT_TRUE(Succeeded(Run("set /Rules/Nexus/enableAI true")));
    ASSERT_NE(WaitForNexusProcess(0, replyMs), 0);
    ASSERT_TRUE(server->WaitForLog(R"(Access to nexus faction permitted\.)", replyMs, nexusJoins + 2));
    const std::int32_t again = NexusProcess();
    ASSERT_NE(again, 0);
    EXPECT_EQ(E2ETest::EnvironmentValue(again, "aiAccessToken").value_or(""), "");
    EXPECT_TRUE(TokenTest::FromHex(E2ETest::EnvironmentValue(NexusRecorder(), "aiAccessToken"), token));
    EXPECT_TRUE(token == nexusToken) << "a start with another token";
    commits = Commits();
    const std::size_t rejoinedRequests = CountRecords("Requested new round", nexusFaction);
    ASSERT_TRUE(WaitForCommits(commits + 1, roundMs));
    EXPECT_TRUE(WaitUntil([&] { return CountRecords("Requested new round", nexusFaction) > rejoinedRequests; }, roundMs));
    ScanRun("the Nexus player rejoined");

    // ---- 5. bad input mid-game: refused and logged, every process plays on ----
    const std::size_t roundOfBadInput = Commits();
    ASSERT_TRUE(watcher->SendRaw(Protocol::Receive::ClientFaction::id, {8, 0, 0})); // 36 bytes needed
    ASSERT_TRUE(watcher->SendRaw(Protocol::Receive::KelmiteInstructions::id,
                                 std::vector<std::uint8_t>(4 + 3 * 10001))); // at most 10000 units
    const std::string networkError = R"(Network error: .*: Deserialization failed on channel )";
    EXPECT_TRUE(server->WaitForLog(networkError + "8", replyMs));
    EXPECT_TRUE(server->WaitForLog(networkError + "56", replyMs));
    // Console lines the service's texts cannot hold: 2000 characters, and a control character.
    // Each would set the round timer if it were run.
    std::string longLine = "set /Rules/roundTimer 30";
    longLine.resize(2000, ' ');
    const std::string controlLine = "set /Rules/roundTimer 30\x07";
    for (const std::string& line : {longLine, controlLine}) {
        const std::vector<std::uint8_t> payload = SessionTest::PayloadOf(StringTemplate<char>(line.data(), line.size()));
        ASSERT_FALSE(payload.empty());
        ASSERT_TRUE(console.SendRaw(0, std::string(payload.begin(), payload.end())));
    }
    EXPECT_TRUE(server->WaitForLog(R"(RemoteControl: .*: Deserialization failed on channel 0)", replyMs, 2));
    EXPECT_EQ(server->CountLog(R"(.*>set /Rules/roundTimer.*)"), 0u) << "a refused line was run";
    commits = Commits();
    ASSERT_TRUE(WaitForCommits(commits + 1, roundMs)) << "no round after the bad input";
    EXPECT_TRUE(server->IsRunning());
    EXPECT_TRUE(E2ETest::ProcessRuns(again));
    EXPECT_TRUE(E2ETest::ProcessRuns(seat->ProcessId()));
    EXPECT_EQ(seat->ClientProcess(), seatClient);
    // The first snapshot after the bad input still has no round timer.
    ASSERT_TRUE(WaitUntil([&] { return NewestSnapshotRound() > roundOfBadInput; }, 3 * roundMs));
    const auto newest = Snapshots();
    ASSERT_FALSE(newest.empty());
    const auto& after = newest.rbegin()->second.settings;
    const std::map<std::string, std::string> settingsAfter(after.begin(), after.end());
    ASSERT_EQ(settingsAfter.count("Rules/roundTimer"), 1u);
    EXPECT_EQ(settingsAfter.at("Rules/roundTimer"), "-1");
    ScanRun("after the bad input");

    // ---- 6. SIGTERM: every program of the run ends with 0 ----
    EXPECT_EQ(TerminateAndWait(), 0);
    for (const char* line : {"Received close event. Terminating", "Closing down", "Terminating process"})
        EXPECT_EQ(server->CountLog(line), 1u) << line;
    EXPECT_FALSE(E2ETest::ProcessRuns(again));
    // Every start of the Nexus player but the killed one ended with 0: the one switched off,
    // the one that ended with the server, and any start that was refused its join.
    const std::vector<std::pair<std::int32_t, std::int32_t>> ends = NexusEnds();
    const std::map<std::int32_t, std::int32_t> endOf(ends.begin(), ends.end());
    for (const auto& [pid, status] : ends)
        EXPECT_EQ(status, pid == nexus ? 128 + 9 : 0) << "start " << pid;
    for (std::int32_t pid : {nexus, back, again})
        EXPECT_EQ(endOf.count(pid), 1u) << "no end recorded for start " << pid;
    EXPECT_EQ(seat->Wait(exitMs), 0) << "the seat passes on its AI player's exit: an AI client quits with its server";
    for (std::int32_t pid : seenProcesses)
        EXPECT_FALSE(E2ETest::ProcessRuns(pid)) << "process " << pid << " of the run is left";
    EXPECT_EQ(server->CountLog("Round timeout reached.*"), 0u) << "a round was forced";

    // ---- 7. no token in any text of the run; the saves are the owner's alone ----
    std::vector<fs::path> texts = E2ETest::ClientLogs(server->Documents());
    const std::vector<fs::path> seatLogs = E2ETest::ClientLogs(seat->Documents());
    texts.insert(texts.end(), seatLogs.begin(), seatLogs.end());
    EXPECT_GE(texts.size(), 4u) << "three starts of the Nexus player at least, and the seat's";
    texts.insert(texts.end(), {seat->Output(), seat->Errors()});
    for (const auto& run : server->Runs())
        texts.insert(texts.end(), {run.output, run.error, run.gameLog});
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename() == "fatal.log")
            texts.push_back(e.path());
    std::string consoleText;
    for (const auto& p : console.Packages())
        consoleText += p.text + "\n";
    EXPECT_NE(consoleText.find("World snapshot created in"), std::string::npos) << "the console was sent no log lines";
    for (const CryptographicID* t : {&nexusToken, &seatToken}) {
        EXPECT_FALSE(TokenTest::ContainsToken(consoleText, *t)) << "console output";
        for (const fs::path& p : texts)
            EXPECT_FALSE(TokenTest::ContainsToken(FileSystemTest::ReadFile(p), *t)) << p;
    }
    std::size_t saves = 0;
    for (const auto& e : fs::recursive_directory_iterator(server->UserFolder() / "saves"))
        if (e.is_regular_file()) {
            ++saves;
            EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
                << e.path();
        }
    EXPECT_GE(saves, 3u);
}

} // namespace

#endif
