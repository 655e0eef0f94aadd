// missionGame_test.cpp - the mission game as processes on loopback: the built server with its
// Nexus AI player (the built vantor), a regular AI player seated by the seat tool with a token
// file, and the console program in batch mode at chosen rounds, which the test holds open by
// stopping the seat's player. The periodic snapshots and one asked for over the console hold the
// setting changed in round 3 (a later odd round on a busy machine) from then on; every snapshot of
// the run loads in a fresh offline server; after SIGTERM the server restores the newest one, the
// seat takes its faction back from its token file and two more rounds commit. The token files
// are the owner's alone and no output of the run holds a token. The soak (disabled here, run by
// the ctest label "soak") plays many rounds with the same checks of the end and the tokens.
// Every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <signal.h>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/string/conversion.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "support/client/clientProcess.h"
#include "support/log_doubles.h"
#include "support/server/gameRun.h"
#include "support/server/launcherScene.h"
#include "support/tokenText.h"
#include "tests/support/helmdesk/consoleProcess.h"

#if !defined(QV_VANTOR_PATH) || !defined(QV_CLIENT_DATA_DIR) || !defined(QV_AI_STUB_PATH)
#error "QV_VANTOR_PATH, QV_CLIENT_DATA_DIR and QV_AI_STUB_PATH come from the build"
#endif

namespace {

namespace fs = std::filesystem;
using E2ETest::exitMs;
using E2ETest::Literal;
using E2ETest::replyMs;
using E2ETest::startMs;
using SessionTest::WaitUntil;

/// The mission's settings: the Nexus AI plays, rounds end by request only, a snapshot every
/// second round.
const char* const missionSettings = "[Rules]\n"
                                    "    roundTimer = -1\n"
                                    "    [Nexus]\n"
                                    "        enableAI = true\n"
                                    "[Server]\n"
                                    "    saveEveryNRounds = 2\n";

const char* const committed = R"(All players have requested a new round\. Commencing\.\.\.)";

/// A world file of the run as read; read is false when it is missing or cut short.
struct Snapshot : E2ETest::SnapshotFacts {
    fs::path file;
    bool read = false;
};

Snapshot ReadSnapshot(const fs::path& path)
{
    Snapshot s{E2ETest::ReadSnapshot(path), path};
    s.read = s.fault.empty();
    return s;
}

/// Every file below folder whose name ends in one of the endings.
std::vector<fs::path> FilesBelow(const fs::path& folder, const std::vector<std::string>& endings)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const std::string& e : endings)
            if (it->is_regular_file() && name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
                out.push_back(it->path());
    }
    return out;
}

/// A process of the run: its command line (each part followed by a blank) and the AI access
/// token its environment hands it, if any.
struct RunProcess {
    std::string commandLine;
    std::string token;
};

/// The processes of the run, by process id: every process whose per-user folder is root or lies
/// below it, which the server's, the seats' and their AI players' do, and nothing else.
std::map<int, RunProcess> RunProcesses(const fs::path& root)
{
    std::map<int, RunProcess> out;
    for (std::int32_t pid : E2ETest::RunningProcesses()) {
        const std::string folder = E2ETest::EnvironmentValue(pid, "XDG_DOCUMENTS_DIR").value_or("");
        if (folder != root.string() && folder.rfind(root.string() + "/", 0) != 0)
            continue;
        out[pid] = {E2ETest::CommandTextOf(pid), E2ETest::EnvironmentValue(pid, "aiAccessToken").value_or("")};
    }
    return out;
}

bool OwnerOnly(const fs::path& p)
{
    return (fs::status(p).permissions() & fs::perms::all) == (fs::perms::owner_read | fs::perms::owner_write);
}

class MissionGame : public E2ETest::LauncherScene {
protected:
    void SetUp() override
    {
        LauncherScene::SetUp();
        FileSystemTest::WriteFile(server->UserFolder() / "config" / "server.ini", missionSettings);
        const fs::path client = root / "tree" / "client";
        fs::copy_file(fs::path(QV_CLIENT_DATA_DIR) / "game.ini", client / "game.ini");
        ClientTest::InstallClientProgram(QV_VANTOR_PATH, client);
        server->EnableRemoteControl();
    }
    void TearDown() override
    {
        if (HasFailure())
            E2ETest::ReportClientLogs({server->Documents(), SeatDocuments()}, 15);
        ReleaseSeatPlayer(); // a stopped process would outlive its server
        seats.clear();
        LauncherScene::TearDown();
    }

    /// Starts the server with its Nexus player and the regular seat with its token file; world is
    /// then "'<name>'/<id>" of the generated world.
    void StartGame()
    {
        ASSERT_TRUE(StartOnline());
        ASSERT_TRUE(server->WaitForLog(
            "Remote control server online on port " + std::to_string(server->RemoteControlPort()), replyMs));
        std::smatch found;
        for (const std::string& m : server->LogMessages())
            if (std::regex_match(m, found, std::regex(R"(Preparation of world ('.*'/([0-9a-f]{8})) completed\.)")))
                world = found[1];
        ASSERT_FALSE(world.empty());

        // The regular seat joins as a new faction; its token goes to its token file.
        ASSERT_TRUE(Seat({}));
        // The Kelmite seat ("ai_seat --kelmite --seeds 4" with a token file of its own) joins here.
    }

    /// Both players' logins: the server's lines and each player's log.
    void ExpectLogins()
    {
        const std::string worldID = world.substr(world.size() - 8);
        ASSERT_TRUE(server->WaitForLog(R"(Access to nexus faction permitted\.)", replyMs));
        ASSERT_TRUE(server->WaitForLog(R"(Created new faction\.)", replyMs)) << seats[0]->ErrorText();
        for (const fs::path& documents : {server->Documents(), SeatDocuments()})
            EXPECT_TRUE(WaitForClient(documents, {}, "Attempting to log in to " + worldID, replyMs)) << documents;
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(TokenFile()) && fs::file_size(TokenFile()) == 65; }, replyMs));
        EXPECT_TRUE(OwnerOnly(TokenFile()));
    }

    /// The two tokens of the game: the seat's from its token file, the Nexus player's from its
    /// environment (the one process of the run besides the seat's player that has one); the
    /// processes of the run hold neither on their command lines. count: the processes expected.
    void ReadTokens(std::size_t count)
    {
        ASSERT_EQ(FileSystemTest::ReadFile(TokenFile()).size(), 65u);
        Str2Bin(seatToken.bytes, 32, FileSystemTest::ReadFile(TokenFile()).c_str(), 64);
        const std::map<int, RunProcess> running = RunProcesses(root);
        EXPECT_EQ(running.size(), count);
        for (const auto& [pid, p] : running) {
            if (p.token.empty() || p.token == TokenTest::Hex(seatToken))
                continue;
            ASSERT_EQ(p.token.size(), 64u);
            EXPECT_TRUE(nexusToken == CryptographicID{}) << "two AI players besides the seat's";
            Str2Bin(nexusToken.bytes, 32, p.token.c_str(), 64);
        }
        EXPECT_FALSE(nexusToken == CryptographicID{});
        for (const auto& [pid, p] : running)
            for (const CryptographicID* t : {&seatToken, &nexusToken})
                EXPECT_FALSE(TokenTest::ContainsToken(p.commandLine, *t)) << p.commandLine;
    }

    /// No output of the run holds a token: game logs, standard outputs, fatal reports, the
    /// console's; the offline servers' folders are not the run's. The token file is still 0600.
    void ExpectNoTokenInOutputs()
    {
        EXPECT_TRUE(OwnerOnly(TokenFile()));
        std::vector<std::string> outputs{consoleOutput};
        for (const fs::path& p : FilesBelow(root, {".log", "stdout.txt", "stderr.txt"}))
            if (p.string().find(root.string() + "/offline") != 0)
                outputs.push_back(FileSystemTest::ReadFile(p));
        EXPECT_GE(outputs.size(), 6u); // the server's and the seat's outputs and the two players' logs
        for (const std::string& o : outputs)
            for (const CryptographicID* t : {&seatToken, &nexusToken})
                EXPECT_FALSE(TokenTest::ContainsToken(o, *t)) << o.substr(0, 2000);
    }

    /// SIGTERM to the server: it ends with 0, the seat with its player's 0, and no process of the
    /// run is left.
    void EndGame()
    {
        EXPECT_EQ(TerminateAndWait(), 0);
        EXPECT_EQ(seats.back()->Wait(exitMs), 0) << seats.back()->ErrorText();
        EXPECT_TRUE(WaitUntil([&] { return RunProcesses(root).empty(); }, exitMs)) << "no process of the run is left";
    }

    fs::path Vantor() const { return root / "tree" / "client" / "vantor"; }
    /// The per-user folder of the regular seat's AI player; the Nexus player's is the server's.
    fs::path SeatDocuments() const { return root / "seat" / "documents"; }
    fs::path TokenFile() const { return root / "seat" / "regular.token"; }

    /// Starts a seat with the token file in its run folder (run n), as a new faction or back.
    E2ETest::SeatProcess* Seat(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args{"--token-file", TokenFile().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        seats.push_back(std::make_unique<E2ETest::SeatProcess>());
        return seats.back()->Start(QV_AI_SEAT_PATH, server->BasePort(), Vantor(),
                                   root / "seat" / ("run" + std::to_string(seats.size())), args, SeatDocuments())
                   ? seats.back().get()
                   : nullptr;
    }

    /// The messages of the client logs below folder that were not there before (known).
    static std::vector<std::string> NewClientMessages(const fs::path& folder, const std::set<fs::path>& known)
    {
        std::vector<std::string> out;
        for (const fs::path& log : E2ETest::ClientLogs(folder))
            if (!known.count(log)) {
                const std::vector<std::string> messages = E2ETest::LogMessagesOf(log);
                out.insert(out.end(), messages.begin(), messages.end());
            }
        return out;
    }
    static std::set<fs::path> KnownLogs(const fs::path& folder)
    {
        const std::vector<fs::path> logs = E2ETest::ClientLogs(folder);
        return {logs.begin(), logs.end()};
    }
    /// Waits until a new client log below folder has a message that starts with text.
    static bool WaitForClient(const fs::path& folder, const std::set<fs::path>& known, const std::string& text, int ms)
    {
        return WaitUntil([&] {
            for (const std::string& m : NewClientMessages(folder, known))
                if (m.rfind(text, 0) == 0)
                    return true;
            return false;
        }, ms);
    }

    /// The console program in batch mode against base port base.
    HelmdeskTest::BatchResult Console(std::uint16_t base, const std::vector<std::string>& command)
    {
        std::vector<std::string> args{"-p", std::to_string(base)};
        args.insert(args.end(), command.begin(), command.end());
        HelmdeskTest::BatchResult r = HelmdeskTest::RunBatch(args, replyMs);
        consoleOutput += r.output + r.error;
        return r;
    }

    /// The snapshots now in the server's folder, newest first, as read.
    std::vector<Snapshot> Snapshots() const
    {
        std::vector<Snapshot> out;
        for (unsigned n = 0; n < 10 && fs::exists(server->SnapshotPath(n)); ++n)
            out.push_back(ReadSnapshot(server->SnapshotPath(n)));
        return out;
    }

    /// The raw text of the seat's AI player's game logs: read without parsing, as the hold below
    /// must be quick even in a sanitizer build.
    std::string SeatLogText() const
    {
        std::string text;
        for (const fs::path& p : E2ETest::ClientLogs(SeatDocuments()))
            text += FileSystemTest::ReadFile(p);
        return text;
    }
    /// The seat's AI player logged the message (a whole message column starts with the tab).
    bool SeatSaw(const std::string& message) const { return SeatLogText().find("\t" + message) != std::string::npos; }
    /// The seat's AI player asked for the end of round r.
    bool SeatRequestedIn(unsigned r) const
    {
        const std::string text = SeatLogText();
        const std::size_t begun = text.find("\tBegin round " + std::to_string(r) + ",0");
        return begun != std::string::npos && text.find("\tAI: all done. requesting new round", begun) != std::string::npos;
    }
    /// Holds a round open: the AI players would end a round within a moment, so the seat's is
    /// stopped (SIGSTOP) once it has asked for the end of round r - 1 and before it sees round r,
    /// which then cannot end (a round ends by every player's request). A busy machine may let the
    /// player see round r first; then it goes on and round r + step is tried, up to three times.
    /// Returns the round held (0: none) once the server is in its command phase.
    /// ReleaseSeatPlayer lets the round end.
    unsigned HoldRound(unsigned r, unsigned step)
    {
        for (int attempt = 0; attempt < 3; ++attempt, r += step) {
            if (!WaitUntil([&] { return SeatRequestedIn(r - 1); }, 3 * replyMs) || !HoldSeatPlayer())
                return 0;
            if (!SeatSaw("Begin round " + std::to_string(r) + ",0"))
                return WaitForCommandPhase(r) ? r : 0;
            ReleaseSeatPlayer();
        }
        return 0;
    }
    /// Waits until the server is in the command phase of round r, which its r-th commit began.
    bool WaitForCommandPhase(unsigned r)
    {
        return WaitUntil([&] {
            const std::vector<std::string> m = server->LogMessages();
            const std::regex commit(committed);
            auto after = std::find_if(m.begin(), m.end(), [&, n = 0u](const std::string& line) mutable {
                return std::regex_match(line, commit) && ++n == r;
            });
            return after != m.end() &&
                   std::find(after, m.end(), "Changing RuntimeConfig::phase to CommandPhase with time window -1") != m.end();
        }, 3 * replyMs);
    }
    /// Stops the seat's AI player (SIGSTOP) until ReleaseSeatPlayer or the test's end.
    bool HoldSeatPlayer()
    {
        for (const auto& [pid, p] : RunProcesses(SeatDocuments()))
            if (p.commandLine.rfind(Vantor().string() + " ", 0) == 0 && ::kill(pid, SIGSTOP) == 0) {
                held = pid;
                return true;
            }
        return false;
    }
    void ReleaseSeatPlayer()
    {
        if (held > 0)
            ::kill(held, SIGCONT);
        held = 0;
    }

    std::vector<std::unique_ptr<E2ETest::SeatProcess>> seats;
    std::string world;         ///< "'<name>'/<id>" of the game's world
    CryptographicID seatToken, nexusToken;
    int held = 0;              ///< the held AI player's process id
    std::string consoleOutput; ///< everything the console program wrote in the run
};

TEST_F(MissionGame, ConsoleSnapshotsRestartAndTokenFilesOfTheNexusAndARegularSeat)
{
    ASSERT_NO_FATAL_FAILURE(StartGame());
    const fs::path nexusDocuments = server->Documents();
    const unsigned first = HoldRound(1, 1); // the checks of the logins and the console take their time
    ASSERT_NE(first, 0u);
    ASSERT_NO_FATAL_FAILURE(ExpectLogins());

    // Round 1 (or soon after): a listing, an unknown command, a line too long to send.
    const HelmdeskTest::BatchResult listed = Console(server->BasePort(), {"ls", "/Rules"});
    EXPECT_EQ(listed.status, 0) << listed.output << listed.error;
    EXPECT_NE(listed.output.find("\n=\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("\n+"), std::string::npos) << listed.output;
    const HelmdeskTest::BatchResult unknown = Console(server->BasePort(), {"nosuch"});
    EXPECT_EQ(unknown.status, 1) << unknown.output << unknown.error;
    EXPECT_NE(unknown.output.find("\n-"), std::string::npos) << unknown.output;
    // A console's connection is logged before its line runs; its close may be logged later.
    const std::string connected = "RemoteControl: .*: Event::ConnectionEstablished";
    const std::size_t remoteEvents = server->CountLog(connected);
    const HelmdeskTest::BatchResult tooLong = Console(server->BasePort(), {std::string(2000, 'x')});
    EXPECT_EQ(tooLong.status, 1) << tooLong.output << tooLong.error;
    EXPECT_NE(tooLong.error.find("Line too long (2000 characters"), std::string::npos) << tooLong.error;
    EXPECT_EQ(server->CountLog(connected), remoteEvents) << "the console never connected";
    EXPECT_EQ(server->CountLog(".*xxxxxxxxxx.*"), 0u);
    // Where nothing listens the console gives up with 1.
    const std::uint16_t nobody = E2ETest::FreeBasePort();
    ASSERT_NE(nobody, 0);
    EXPECT_EQ(Console(nobody, {"ls", "/Rules"}).status, 1);
    ReleaseSeatPlayer();

    // Round 3 (or the next odd round that can be held): the setting changes over the console and
    // a snapshot is asked for. The periodic snapshots hold even rounds: the one before and the one
    // after it are looked at.
    const unsigned changed = HoldRound(first < 3 ? 3 : first + 1 + first % 2, 2);
    ASSERT_NE(changed, 0u);
    const std::size_t commitsBefore = server->CountLog(committed);
    const HelmdeskTest::BatchResult set = Console(server->BasePort(), {"set", "/Rules/bombsExplodeWhenDestroyed", "false"});
    EXPECT_EQ(set.status, 0) << set.output << set.error;
    const HelmdeskTest::BatchResult saved = Console(server->BasePort(), {"/IO/autoSaveNow"});
    EXPECT_EQ(saved.status, 0) << saved.output << saved.error;
    EXPECT_EQ(server->CountLog(committed), commitsBefore) << "the round ended while the console was at work";
    const Snapshot asked = ReadSnapshot(server->SnapshotPath(0));
    EXPECT_EQ(asked.round, changed);
    EXPECT_EQ(asked.Setting("Rules/bombsExplodeWhenDestroyed"), "false");
    ReleaseSeatPlayer();

    // The next round begins after the periodic snapshot of this one's end; held, so that no
    // later one renames the snapshots while they are read.
    const unsigned reading = HoldRound(changed + 1, 1);
    ASSERT_NE(reading, 0u);
    std::map<std::uint32_t, Snapshot> byRound;
    for (Snapshot s : Snapshots()) {
        EXPECT_TRUE(s.read) << s.file;
        // Copied: the next periodic snapshot renames them all.
        const fs::path copy = root / ("round" + std::to_string(s.round) + ".qrz");
        fs::copy_file(s.file, copy);
        EXPECT_TRUE(OwnerOnly(s.file)) << s.file;
        s.file = copy;
        byRound[s.round] = s;
    }
    // A snapshot of round 0 is there when the seat left after its join before the Nexus player
    // had joined: the last player had gone.
    // The setting was true in every snapshot before the change and is false in every one after.
    std::string rounds, expected = byRound.count(0) ? "0 " : "";
    for (unsigned r = 2; r <= reading; r += 2)
        expected += (r == changed + 1 ? std::to_string(changed) + " " : "") + std::to_string(r) + " ";
    for (const auto& [r, s] : byRound) {
        rounds += std::to_string(r) + " ";
        EXPECT_EQ(s.Setting("Rules/bombsExplodeWhenDestroyed"), r < changed ? "true" : "false") << "round " << r;
    }
    ASSERT_EQ(rounds, expected);
    ASSERT_TRUE(byRound.count(changed - 1) && byRound.count(changed + 1));

    // The tokens: the AI players have theirs in their environments; the seat's is in its file and
    // in every snapshot. The Nexus faction is written only while it owns something.
    ASSERT_NO_FATAL_FAILURE(ReadTokens(4)); // the server, the seat and the two AI players
    ReleaseSeatPlayer();
    for (const auto& [round, s] : byRound) {
        EXPECT_EQ(std::count_if(s.factions.begin(), s.factions.end(), [&](const auto& f) { return !f.nexus; }), 1)
            << round;
        for (const Snapshot::Faction& f : s.factions)
            EXPECT_TRUE(f.token == (f.nexus ? nexusToken : seatToken)) << "round " << round;
    }

    // Every snapshot of the run loads in a fresh offline server whose AI program is a stand-in.
    std::vector<std::unique_ptr<E2ETest::ServerLauncher>> offline;
    for (const auto& [round, s] : byRound) {
        const fs::path folder = root / ("offline" + std::to_string(round));
        fs::create_directories(folder);
        offline.push_back(std::make_unique<E2ETest::ServerLauncher>(folder, QV_SERVER_PATH, QV_E2E_DATA_PATH));
        FileSystemTest::WriteFile(offline.back()->UserFolder() / "config" / "server.ini", missionSettings);
        fs::copy_file(QV_AI_STUB_PATH, folder / "tree" / "client" / "vantor");
        fs::permissions(folder / "tree" / "client" / "vantor", fs::perms::owner_all);
        ASSERT_TRUE(offline.back()->Start({"--offline", "-l", s.file.string()}));
    }
    std::size_t i = 0;
    for (const auto& [round, s] : byRound) {
        E2ETest::ServerLauncher& o = *offline[i++];
        SCOPED_TRACE("the snapshot of round " + std::to_string(round));
        EXPECT_TRUE(o.WaitForOnline(startMs)) << o.Errors();
        EXPECT_EQ(o.CountLog("Restored world " + Literal(world) + " in round " + std::to_string(round) + ",0"), 1u);
        const bool nexus = std::any_of(s.factions.begin(), s.factions.end(), [](const auto& f) { return f.nexus; });
        EXPECT_EQ(o.CountLog("Loading nexus faction"), nexus ? 1u : 0u);
        const fs::path record = o.Root() / "tree" / "client" / "ai_stub.txt";
        EXPECT_TRUE(WaitUntil([&] { return FileSystemTest::ReadFile(record).find("env aiAccessToken=") != std::string::npos; },
                              replyMs));
        if (nexus) {
            EXPECT_NE(FileSystemTest::ReadFile(record).find("env aiAccessToken=" + TokenTest::Hex(nexusToken) + "\n"),
                      std::string::npos)
                << "the restored Nexus faction keeps its token";
        }
        EXPECT_TRUE(o.Terminate());
        EXPECT_TRUE(o.WaitForExit(exitMs));
        EXPECT_EQ(o.ExitStatus(), 0);
    }
    offline.clear();

    EndGame();
    const Snapshot newest = ReadSnapshot(server->SnapshotPath(0));
    ASSERT_TRUE(newest.read);

    // The server restores the newest snapshot, the seat takes its faction back from its file.
    const std::set<fs::path> nexusLogs = KnownLogs(nexusDocuments);
    const std::set<fs::path> seatLogs = KnownLogs(SeatDocuments());
    const std::string tokenText = FileSystemTest::ReadFile(TokenFile());
    ASSERT_TRUE(StartOnline({"-a", "0"}));
    EXPECT_TRUE(server->WaitForLog("Restored world " + Literal(world) + " in round " + std::to_string(newest.round) + ",0",
                                   replyMs));
    ASSERT_TRUE(Seat({"--rejoin"}));
    EXPECT_TRUE(server->WaitForLog(R"(Access to nexus faction permitted\.)", replyMs));
    // The Nexus player, the seat's own rejoin and its AI player's login.
    EXPECT_TRUE(server->WaitForLog(R"(Faction access token recognized\.)", replyMs, 3)) << seats[1]->ErrorText();
    EXPECT_TRUE(server->WaitForLog(committed, 3 * replyMs, 2)) << "two more rounds";
    EXPECT_EQ(server->CountLog(R"(Created new faction\.)"), 0u);
    EXPECT_EQ(server->CountLog("Round timeout reached.*"), 0u);
    // Each player plays rounds after the restored one. (The Nexus player may come late: a login
    // while the round is being resolved is refused, and the server starts its player again; the
    // seat's player alone ends rounds meanwhile.)
    for (const auto& [documents, known] : {std::pair{nexusDocuments, nexusLogs}, std::pair{SeatDocuments(), seatLogs}})
        EXPECT_TRUE(WaitUntil([&, &documents = documents, &known = known] {
            std::set<unsigned> begun;
            for (const std::string& m : NewClientMessages(documents, known))
                if (m.rfind("Begin round ", 0) == 0 && std::stoul(m.substr(12)) > newest.round)
                    begun.insert(static_cast<unsigned>(std::stoul(m.substr(12))));
            return begun.size() >= 2;
        }, 3 * replyMs)) << documents;
    EXPECT_EQ(FileSystemTest::ReadFile(TokenFile()), tokenText) << "a rejoin leaves the file as it was";
    EXPECT_TRUE(OwnerOnly(TokenFile()));

    EndGame();
    ExpectNoTokenInOutputs();
}

// The soak (ctest label "soak", not in CI): QV_SOAK_ROUNDS rounds (default 1000), each ended by
// the players' requests within its own bound; then the end of the game and the tokens as above.
TEST_F(MissionGame, DISABLED_SoakRoundsByRequest)
{
    const char* setting = std::getenv("QV_SOAK_ROUNDS");
    const std::size_t rounds = setting && *setting ? std::stoul(setting) : 1000;
    ASSERT_NO_FATAL_FAILURE(StartGame());
    ASSERT_NO_FATAL_FAILURE(ExpectLogins());
    ASSERT_NO_FATAL_FAILURE(ReadTokens(4));
    const auto start = std::chrono::steady_clock::now();
    auto progress = start;
    for (std::size_t done = 0; done < rounds;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the log grows: read it seldom
        const std::size_t now = server->CountLog(committed);
        if (now > done) {
            done = now;
            progress = std::chrono::steady_clock::now();
        }
        ASSERT_TRUE(server->IsRunning()) << "after " << done << " rounds";
        ASSERT_LT(std::chrono::steady_clock::now() - progress, std::chrono::milliseconds(3 * replyMs))
            << "round " << done << " did not end";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "soak: " << rounds << " rounds in " << seconds << " s\n";
    EXPECT_EQ(server->CountLog("Round timeout reached.*"), 0u);
    for (const fs::path& documents : {server->Documents(), SeatDocuments()})
        EXPECT_TRUE(WaitForClient(documents, {}, "Begin round " + std::to_string(rounds) + ",0", replyMs)) << documents;
    for (unsigned n = 0; n < 10 && fs::exists(server->SnapshotPath(n)); ++n)
        EXPECT_TRUE(OwnerOnly(server->SnapshotPath(n))) << n;
    EndGame();
    ExpectNoTokenInOutputs();
}

} // namespace
